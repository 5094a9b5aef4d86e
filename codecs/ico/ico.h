// Icon and cursor reader, icon writer (.ico, .cur): a directory of images, each a bitmap
// without file header whose height covers the colour (XOR) rows and the 1-bit AND mask,
// or a PNG image. The reader picks one image; the writer stores one image per size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor IcoCodec;
extern const TIECodecDescriptor CurCodec;

// The detection tests: an icon (resource type 1) or cursor (type 2) directory whose
// entries are plausible.
bool IcoProbe(TStream& stream);
bool CurProbe(TStream& stream);

// Reads the icon IcoImageIndex (counting the directory entries that have a size) into
// bitmap and fills the record: size, depth, resolution, colour map, and the sizes and
// depths of the directory in IcoImageSizes / IcoImageDepths. A file that starts with
// "BM" is read as a bitmap file. Unless ignoreAlpha is set the transparency comes back
// as an 8-bit mask (255 = opaque), or, for PNG images, in the bitmap's alpha channel.
// preview fills the record and reads no pixels. Bad data is reported through
// progress.Abort.
std::unique_ptr<TIEMask> IcoReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                       bool ignoreAlpha, TIEProgressRecord& progress, bool preview);

// Reads the cursor CurImageIndex (counting every entry) and its hot spot
// (CurHotSpotX / CurHotSpotY); otherwise as IcoReadStream.
std::unique_ptr<TIEMask> CurReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                       bool ignoreAlpha, TIEProgressRecord& progress, bool preview);

// Writes an icon holding one image per size, each resampled from bitmap (ie24RGB or
// ie1g; its alpha channel gives the AND mask) and stored at the bit count of the same
// slot of depths (1, 4, 8, 24, 32; 0 follows BitsPerSample / SamplesPerPixel). Sizes
// run from 1 to 256 pixels per side. A short write aborts.
void IcoWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::span<const int32_t> depths,
                    std::span<const TIEIcoImageSize> sizes, TIEProgressRecord& progress);

} // namespace tw
