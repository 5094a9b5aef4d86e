// Formats that the format table lists but this system has no codec for: metafiles,
// PostScript and PDF output, camera raw files, and vector-object and layer files. Their
// loads and saves fail as an unknown format does.
#pragma once

#include "io/codec.h"

namespace tw {

extern const TIECodecDescriptor WmfFormat;
extern const TIECodecDescriptor EmfFormat;
extern const TIECodecDescriptor PsFormat;
extern const TIECodecDescriptor PdfFormat;
extern const TIECodecDescriptor RawFormat;
extern const TIECodecDescriptor IevFormat;
extern const TIECodecDescriptor LyrFormat;
extern const TIECodecDescriptor AllFormat;

} // namespace tw
