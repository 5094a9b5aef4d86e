// The content test of portable anymaps: the magic token and the two sizes after it.
#include <vector>

#include "codecs/pnm/pnm.h"
#include "io/probe.h"

namespace tw {

namespace {

// No header token of a real file comes near this; it bounds what the test reads.
constexpr int64_t kTokenBytes = 4096;

int DecimalOrMinus1(const std::string& s) {
    if (s.empty() || s.size() > 9) return -1;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

bool PnmProbe(TStream& stream) {
    TProbeReader p(stream);
    std::vector<std::string> tokens;
    for (int i = 0; i < 501 && tokens.size() < 3; ++i) {
        std::string t = PnmReadToken(p.Stream(), kTokenBytes);
        if (t.empty()) break;
        if (t[0] == '#') continue;
        if (tokens.empty() && !(t.size() == 2 && t[0] == 'P' && t[1] >= '1' && t[1] <= '6')) return false;
        tokens.push_back(t);
    }
    return tokens.size() == 3 && DecimalOrMinus1(tokens[1]) > 0 && DecimalOrMinus1(tokens[2]) > 0;
}

} // namespace tw
