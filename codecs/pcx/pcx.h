// PCX reader and writer, and multi-page DCX files.
//
// The reader takes 1-, 2-, 4- and 8-bit single-plane images, 16-colour images in two to
// four 1-bit planes, 24-bit images in three 8-bit planes and 32-bit images in four (the
// fourth plane is alpha), raw or run-length encoded. The writer produces 1-, 4-, 8- or
// 24-bit images. A DCX container holds PCX pages behind a table of their offsets; its
// reader hands one page to the PCX reader, its writer inserts the image as a new page.
// Bad data is reported through progress.Abort("PCX: ...") or ("DCX: ..."); a file whose
// data ends before the image is complete is a failure.
#pragma once

#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor PcxCodec;
extern const TIECodecDescriptor DcxCodec;

// The detection test of multi-page PCX files: the signature and a page table inside the
// stream.
bool DcxProbe(TStream& stream);

// Reads the PCX image that starts at the stream's position and is length bytes long (the
// rest of the stream for a file, the page size inside a DCX container; never more than
// the stream holds). Fills Width, Height, BitsPerSample, SamplesPerPixel, DpiX, DpiY,
// ColorMap and PcxVersion; with preview set reads no pixels. Loads ie1g for 1-bit
// single-plane images, ie24RGB otherwise; a four-plane 32-bit image returns its fourth
// plane as an 8-bit mask (255 = opaque), every other image none.
std::unique_ptr<TIEMask> PcxReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                       TIEProgressRecord& progress, int64_t length);

// Writes bitmap (ie24RGB or ie1g) as one PCX image at the stream's position: 1 bit when
// BitsPerSample is 1, else by BitsPerSample x SamplesPerPixel 4 bits (up to 4), 8 bits
// (up to 8) or 24 bits; run-length encoded when PcxCompression is not 0. Palette images
// get their colours from the palette quantiser and leave them in ColorMap.
void PcxWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress);

// Reads page DcxImageIndex (clamped to the pages present) of the DCX container that
// starts at the stream's position, and sets the image index fields to the page read.
std::unique_ptr<TIEMask> DcxReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                       TIEProgressRecord& progress);

// Rewrites the whole stream as a DCX container: the pages it already holds (an empty
// stream holds none) with bitmap inserted as a new page before old page DcxImageIndex,
// or appended when DcxImageIndex equals the number of old pages. A stream that is not
// empty must be a valid container.
void DcxWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress);

} // namespace tw
