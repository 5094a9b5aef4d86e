// The content test of Targa files: the plausibility of the 18-byte header.
#include "codecs/tga/tga.h"
#include "io/probe.h"

namespace tw {

bool TgaProbe(TStream& stream) {
    TProbeReader p(stream);
    uint8_t h[18];
    if (!p.Bytes(0, h, 18)) return false;
    const int type = h[2], depth = h[16], colorMap = h[1];
    const bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && (colorMap == 0 || colorMap == 1) && LoadLE16(h + 12) != 0 &&
           LoadLE16(h + 14) != 0;
}

} // namespace tw
