// Icon and cursor reader, icon writer.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor IcoCodec;
extern const TIECodecDescriptor CurCodec;

// The detection tests: an icon (resource type 1) or cursor (type 2) directory whose
// entries are plausible.
bool IcoProbe(TStream& stream);
bool CurProbe(TStream& stream);

} // namespace tw
