// PCX reader and writer, and multi-page DCX files.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor PcxCodec;
extern const TIECodecDescriptor DcxCodec;

// The detection test of multi-page PCX files: the signature and a page table inside the
// stream.
bool DcxProbe(TStream& stream);

} // namespace tw
