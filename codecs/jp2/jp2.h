// JPEG 2000 reader and writer on OpenJPEG: JP2 files and raw codestreams.
#pragma once

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

class TIOParamsVals;

// The formats' descriptors: the JP2 file format and the bare codestream.
extern const TIECodecDescriptor Jp2Codec;
extern const TIECodecDescriptor J2kCodec;

// Format identifiers of J2kWriteStream.
constexpr int J2kFormatJp2 = 0;        // the JP2 file format (.jp2)
constexpr int J2kFormatCodestream = 1; // a bare codestream (.j2k, .jpc, .j2c)

// Reads a JP2 file or a codestream from the stream's position into Bitmap (ie24RGB, or
// ie1g for 1-bit gray; an alpha component goes into its alpha channel) and fills Params:
// size, BitsPerSample (precision of the first colour component), SamplesPerPixel (1 or
// 3, plus one for alpha), resolution (the res box of a JP2 file, else the default) and
// an empty ColorMap. ParamsOnly stops after the header. Bad data, an unsupported colour
// space and a header beyond the image limits set the abort flag with a reason.
void J2kReadStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TIEProgressRecord& Progress);

// Writes Bitmap (ie24RGB or ie1g) in the given format (J2kFormatJp2 or
// J2kFormatCodestream): gray when Jp2ColorSpace is 0, else RGB (with an alpha component
// when the alpha channel is not fully opaque), BitsPerSample bits per sample (8 when it
// lies outside 1..16, or below 8 after a palette image: see jp2_options.h), lossless
// when Jp2Rate is 1 or more and lossy at that fraction of the uncompressed size below
// it, in the progression order Jp2ScalableBy selects. An ie1g bitmap is written as
// 1-bit gray and leaves BitsPerSample 1 and Jp2ColorSpace 0 in Params.
void J2kWriteStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, int Format,
                    TIEProgressRecord& Progress);

// True when the next 12 bytes are the JP2 signature box; the position is restored.
bool J2kIsJp2(TStream& Stream);
// True when the next 4 bytes are the SOC and SIZ markers; the position is restored.
bool J2kIsCodestream(TStream& Stream);

} // namespace tw
