// Targa reader and writer.
//
// The reader takes colour-mapped, true-colour and gray images (types 1, 2, 3) and their
// run-length variants (9, 10, 11) with 1, 4, 8, 16, 24 or 32 bits per pixel, colour maps
// of 15/16-, 24- and 32-bit entries, either row order and either column order, alpha from
// 32-bit pixels, 32-bit map entries and 16-bit gray pixels, and the text, date, key
// colour, aspect ratio and gamma of the extension area. The writer produces 1-, 4-, 8-,
// 24- or 32-bit files, top row first, optionally run-length encoded, always with the
// extension area and the footer. Bad data is reported through progress.Abort("TGA: ...");
// a file whose data ends before the image is complete is a failure.
#pragma once

#include <memory>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor TgaCodec;

// The detection test: an 18-byte header with a known image type, depth and colour-map
// type, and both sides non-zero.
bool TgaProbe(TStream& stream);

// Reads the Targa image that starts at the stream's position into bitmap (ie1g for 1-bit
// images, ie24RGB otherwise) and fills the record's size, depth, resolution, colour map
// and Targa fields; with preview set reads no pixels. Returns the image's alpha as an
// 8-bit mask (255 = opaque), or none when the file has none, when every value is 0 or
// when ignoreAlpha is set.
std::unique_ptr<TIEMask> TgaReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                                       bool preview, TIEProgressRecord& progress);

// Writes bitmap (ie24RGB or ie1g) as one Targa file at the stream's position, in the
// depth the record asks for (BitsPerSample 1, 4 or 8 with SamplesPerPixel 1, else 24, or
// 32 when alpha is given and not entirely opaque). alpha, when given, is the bitmap's
// alpha channel as an 8-bit mask of the bitmap's size.
void TgaWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha,
                    TIEProgressRecord& progress);

} // namespace tw
