// TIFF reader and writer.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor TiffCodec;

// The detection test: a TIFF header whose first directory holds ImageWidth and ImageLength,
// and that is not a camera raw file.
bool TiffProbe(TStream& stream);

// Installs the TIFF LZW codec as the process-wide default procedures that every parameter
// record copies on reset (TiffLzwDecompressor, TiffLzwCompressor).
void TiffInstallLzwDefaults();

} // namespace tw
