// The content test of icon and cursor files: the directory header and its entries.
#include "codecs/ico/ico.h"
#include "io/probe.h"

namespace tw {

namespace {

// Resource type 1 is an icon, 2 a cursor.
bool IconDirectory(TStream& stream, uint32_t type) {
    TProbeReader p(stream);
    if (p.Size() <= 22) return false;
    uint32_t reserved, resource, count;
    if (!p.LE16(0, reserved) || !p.LE16(2, resource) || !p.LE16(4, count)) return false;
    if (reserved != 0 || resource != type || count < 1) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[16];
        const int64_t at = 6 + int64_t(i) * 16;
        if (!p.Bytes(at, e, 16)) return false;
        const uint32_t size = LoadLE32(e + 8), offset = LoadLE32(e + 12);
        if (e[3] != 0 || size == 0 || int64_t(offset) < p.Start() + at + 16) return false;
    }
    return true;
}

} // namespace

bool IcoProbe(TStream& stream) {
    return IconDirectory(stream, 1);
}

bool CurProbe(TStream& stream) {
    return IconDirectory(stream, 2);
}

} // namespace tw
