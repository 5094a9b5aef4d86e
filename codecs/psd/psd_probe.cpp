// The content test of Photoshop files: the fields of the 26-byte header. Large documents
// (version 2) are recognised too, so that the reader can refuse them by name rather than
// the file being taken for an unknown format.
#include <cstring>

#include "codecs/psd/psd.h"
#include "io/probe.h"

namespace tw {

bool PsdProbe(TStream& stream) {
    TProbeReader p(stream);
    uint8_t h[26];
    if (!p.Bytes(0, h, 26)) return false;
    if (std::memcmp(h, "8BPS", 4) != 0) return false;
    const int version = LoadBE16(h + 4), channels = LoadBE16(h + 12), depth = LoadBE16(h + 22),
              mode = LoadBE16(h + 24);
    return (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode <= 9;
}

} // namespace tw
