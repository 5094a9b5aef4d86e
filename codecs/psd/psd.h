// Photoshop (PSD) reader and writer.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor PsdCodec;

// The detection test: the signature and plausible header fields.
bool PsdProbe(TStream& stream);

} // namespace tw
