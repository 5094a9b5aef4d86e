// DICOM reader (.dcm, .dic, .dicom): the data set with or without the 128-byte preamble,
// explicit and implicit value representation, little- and big-endian; native 8- and 16-bit
// gray and colour, RLE, baseline JPEG (through the JPEG codec) and lossless JPEG; every
// element kept in the parameter record's DicomTags.
#pragma once

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

// The format's descriptor: table row and the load adapter (there is no writer).
extern const TIECodecDescriptor DicomCodec;

// Reads the data set from the stream's position up to the pixel data and decodes one frame
// of it (the record's ImageIndex for encapsulated data) into bitmap. Fills DicomTags,
// BitsPerSample (bits stored), SamplesPerPixel, Width, Height and the image count; sets no
// resolution. With preview only the record is filled. Gray images are rescaled, windowed
// and stretched to the full range of ie8g or ie16g; MONOCHROME1 images are inverted. Bad
// or unsupported data is reported through progress.Abort.
void DicomReadStream(TStream& stream, TIOParamsVals& params, TIEBitmap& bitmap, bool preview,
                     TIEProgressRecord& progress);

} // namespace tw
