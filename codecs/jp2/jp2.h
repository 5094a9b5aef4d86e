// JPEG 2000 reader and writer: JP2 files and raw codestreams.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor Jp2Codec;
extern const TIECodecDescriptor J2kCodec;

} // namespace tw
