/*
 * Splits portable anymap text into tokens. Bytes that are neither '#' nor ASCII letters or digits
 * are skipped. Then either a comment is read to its line end and trimmed, or a run of letters and
 * digits is taken. Every byte read, the skipped ones and the one ending a token included, counts
 * against one budget.
 */
#include <cctype>

#include "codecs/pnm/pnm.h"

namespace tw {

namespace {

// Bytes 128 and up are refused before isalnum sees them, so only ASCII letters and digits can form
// a token.
bool IsAlnum(int c) {
    return c < 128 && std::isalnum(c) != 0;
}

// Reads one byte while the budget lasts.
bool NextByte(TStream& stream, int64_t& budget, uint8_t& c) {
    if (budget <= 0) return false;
    --budget;
    return stream.Read(&c, 1) == 1;
}

} // namespace

std::string PnmReadToken(TStream& stream, int64_t maxBytes) {
    std::string result;
    int64_t budget = maxBytes;
    uint8_t c;
    // Skip to a comment or the start of a token.
    for (;;) {
        if (!NextByte(stream, budget, c)) return result;
        if (c == '#' || IsAlnum(c)) break;
    }
    if (c == '#') {
        std::string text;
        while (NextByte(stream, budget, c) && c != 10 && c != 13)
            text += char(c);
        // Bytes 32 and below are trimmed from both ends: "#  hello  " followed by a line end comes
        // back as "#hello".
        size_t b = 0, e = text.size();
        while (b < e && uint8_t(text[b]) <= 32)
            ++b;
        while (e > b && uint8_t(text[e - 1]) <= 32)
            --e;
        return "#" + text.substr(b, e - b);
    }
    // The byte that ends the run is read and dropped, so a caller never sees the separator after a
    // token.
    result += char(c);
    while (NextByte(stream, budget, c) && IsAlnum(c))
        result += char(c);
    return result;
}

} // namespace tw
