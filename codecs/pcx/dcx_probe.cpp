// The content test of multi-page PCX files: the signature and the page table.
#include "codecs/pcx/pcx.h"
#include "io/probe.h"

namespace tw {

bool DcxProbe(TStream& stream) {
    TProbeReader p(stream);
    uint32_t magic;
    if (!p.LE32(0, magic) || magic != 0x3ADE68B1) return false;
    for (int i = 0; i < 1024; ++i) {
        uint32_t offset;
        if (!p.LE32(4 + int64_t(i) * 4, offset) || offset == 0) break;
        if (int64_t(offset) >= p.Size()) return false;
    }
    return true;
}

} // namespace tw
