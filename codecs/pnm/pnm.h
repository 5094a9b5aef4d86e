// Portable anymap (PBM, PGM, PPM: "P1" to "P6", ASCII and binary, 8- and 16-bit
// samples) and wireless bitmap (WBMP type 0) codecs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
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

// Reads one portable anymap from the stream's position into bitmap (ie1g for bitmaps,
// ie24RGB otherwise; ieRGB48 for 16-bit pixmaps when NativePixelFormat is set) and fills
// the record: size, depth, the default resolution, PnmComments (the header's comment
// lines). Preview fills the record and reads no pixels. Bad data and a raster that ends
// early are reported through progress.Abort.
void PnmReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                   TIEProgressRecord& progress);

// Writes bitmap (ie1g, ie24RGB or ieRGB48) as "P4", "P5" or "P6" (8 or 16 bits), as
// BitsPerSample / SamplesPerPixel and the pixel format choose, with PnmComments in the
// header. A short write aborts.
void PnmWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress);

// One WBMP multi-byte integer (at most 4 bytes, 7 value bits each); -1 when the stream
// ends first.
int32_t WbmpReadInteger(TStream& stream);

// Reads one type-0 wireless bitmap into an ie1g bitmap and fills the record.
void WbmpReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                    TIEProgressRecord& progress);

// Writes bitmap as a type-0 wireless bitmap; an image over 255 pixels on a side is cut to
// fit (its top-left part is kept). A short write aborts.
void WbmpWriteStream(TStream& stream, TIEBitmap& bitmap, TIEProgressRecord& progress);

} // namespace tw
