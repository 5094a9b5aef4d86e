// Targa reader and writer.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor TgaCodec;

// The detection test: an 18-byte header with a known image type, depth and colour-map
// type, and both sides non-zero.
bool TgaProbe(TStream& stream);

} // namespace tw
