// Portable anymap (PBM, PGM, PPM) and wireless bitmap codecs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor PnmCodec;
extern const TIECodecDescriptor WbmpCodec;

// The next header token of a portable anymap: a run of letters and digits (the byte
// that ends it is consumed), or "#" plus a trimmed comment line; empty at the end.
// At most maxBytes bytes are read for the token, skipped bytes and comment included;
// a token cut there is returned as far as it got.
std::string PnmReadToken(TStream& stream, int64_t maxBytes = std::numeric_limits<int64_t>::max());

// The detection test: "P1" to "P6" followed by a width and a height above 0.
bool PnmProbe(TStream& stream);

} // namespace tw
