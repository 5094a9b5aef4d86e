// J2kWriteStream: the bitmap's samples into an OpenJPEG image, the parameter record's
// options into OpenJPEG's compression parameters.
#include <algorithm>
#include <cmath>
#include <string>

#include "codecs/jp2/jp2.h"
#include "codecs/jp2/jp2_lib.h"
#include "codecs/jp2/jp2_options.h"
#include "io/params.h"

namespace tw {

namespace {

// An alpha channel that is not opaque everywhere.
TIEBitmap* PartialAlpha(TIEBitmap& bitmap) {
    // Returns null, so the writer makes three colour components, when the bitmap has no alpha
    // channel, when the channel is empty or differs in size from the bitmap, or when it reports
    // Full after UpdateFull.
    if (!bitmap.HasAlphaChannel()) return nullptr;
    TIEBitmap* alpha = bitmap.AlphaChannel();
    if (!alpha || alpha->IsEmpty() || alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())
        return nullptr;
    alpha->UpdateFull();
    return alpha->Full ? nullptr : alpha;
}

// Fills the image's components from the bitmap, reporting a row at a time.
void FillSamples(TIEBitmap& bitmap, TIEBitmap* alpha, opj_image_t& image, int bits, bool gray,
                 TIEProgressRecord& progress) {
    const int width = bitmap.Width(), height = bitmap.Height();
    // With bits = 8, maxval is 255 and the table is the identity. With bits = 4, maxval is 15 and
    // byte 128 becomes 128 * 15 / 255 = 7.
    const uint32_t maxval = (uint32_t(1) << bits) - 1;
    // trunc(v / 255 * maxval) for every byte value.
    OPJ_INT32 scale[256];
    for (uint32_t v = 0; v < 256; ++v)
        scale[v] = OPJ_INT32(v * maxval / 255);
    // 1-bit rows hold eight pixels per byte, leftmost in the top bit. Their samples are the bits
    // themselves (0 or 1) and never go through the scale table.
    const bool bitsOnly = bitmap.PixelFormat() == ie1g;
    progress.Begin(height);
    // An abort stops the loop between rows. The caller checks Aborted afterwards and does not
    // encode a partly filled image.
    for (int y = 0; y < height && !progress.Aborted(); ++y) {
        const uint8_t* src = bitmap.Scanline(y);
        // Every component is at full resolution (dx = dy = 1), so its samples form a row-major
        // width x height plane and row y starts at y * width.
        const size_t at = size_t(y) * size_t(width);
        if (bitsOnly) {
            OPJ_INT32* g = image.comps[0].data + at;
            for (int x = 0; x < width; ++x)
                g[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        } else if (gray) {
            OPJ_INT32* g = image.comps[0].data + at;
            for (int x = 0; x < width; ++x, src += 3)
                g[x] = scale[(21 * src[2] + 71 * src[1] + 8 * src[0]) / 100];
        } else {
            OPJ_INT32* r = image.comps[0].data + at;
            OPJ_INT32* g = image.comps[1].data + at;
            OPJ_INT32* b = image.comps[2].data + at;
            for (int x = 0; x < width; ++x, src += 3) {
                b[x] = scale[src[0]];
                g[x] = scale[src[1]];
                r[x] = scale[src[2]];
            }
            if (alpha) {
                const uint8_t* a = alpha->Scanline(y);
                OPJ_INT32* out = image.comps[3].data + at;
                for (int x = 0; x < width; ++x)
                    out[x] = scale[a[x]];
            }
        }
        progress.Step();
    }
}

} // namespace

void J2kWriteStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, int Format,
                    TIEProgressRecord& Progress) {
    const int width = Bitmap.Width(), height = Bitmap.Height();
    if (width <= 0 || height <= 0) return Progress.Abort("JPEG2000: the image is empty");
    if (Format != J2kFormatJp2 && Format != J2kFormatCodestream)
        return Progress.Abort("JPEG2000: unknown format identifier " + std::to_string(Format));
    const TIEPixelFormat pf = Bitmap.PixelFormat();
    if (pf != ie24RGB && pf != ie1g)
        return Progress.Abort(std::string("JPEG2000: the writer takes 24-bit or 1-bit images, not ") +
                              PixelFormatName(pf));
    // These values are written into the caller's record before J2kWriteOptionsOf reads it, so a
    // 1-bit image is always encoded at one bit per sample.
    if (pf == ie1g) {
        Params.BitsPerSample = 1;
        Params.Jp2ColorSpace = 0;
    }
    const TJ2kWriteOptions options = J2kWriteOptionsOf(Params, width, height, pf == ie1g);
    const bool gray = options.Gray;
    // A gray image has no alpha component even when the bitmap carries a partial alpha channel.
    TIEBitmap* alpha = gray ? nullptr : PartialAlpha(Bitmap);
    const int components = gray ? 1 : (alpha ? 4 : 3);

    // Zero-initialised, so the entries past components stay empty. opj_image_create reads only as
    // many entries as the count it is given.
    opj_image_cmptparm_t parms[4] = {};
    for (int i = 0; i < components; ++i) {
        parms[i].dx = parms[i].dy = 1;
        parms[i].w = OPJ_UINT32(width);
        parms[i].h = OPJ_UINT32(height);
        parms[i].prec = OPJ_UINT32(options.Bits);
        parms[i].sgnd = 0;
    }
    TOpjImage image(opj_image_create(OPJ_UINT32(components), parms, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
    if (!image) return Progress.Abort("JPEG2000: not enough memory for the image's samples");
    // The image area starts at the origin and has exactly the bitmap's size, matching the
    // component sizes set above.
    image->x0 = image->y0 = 0;
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    if (alpha) image->comps[3].alpha = 1; // becomes an opacity channel definition in a JP2 file

    FillSamples(Bitmap, alpha, *image, options.Bits, gray, Progress);
    if (Progress.Aborted()) return;

    TJ2kContext context;
    context.Stream = &Stream;
    context.AbortFlag = Progress.AbortFlag;
    TOpjCodec codec(opj_create_compress(Format == J2kFormatJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    TOpjStream output = codec ? J2kOpenOutput(context) : nullptr;
    if (!codec || !output) return Progress.Abort("JPEG2000: cannot create the encoder");
    J2kInstallHandlers(codec.get(), context);
    opj_cparameters_t parameters = J2kEncoderParameters(options, components);
    // A failure to set the thread count is reported with the same message as rejected parameters.
    if (!opj_setup_encoder(codec.get(), &parameters, image.get()) || !J2kSetThreads(codec.get())) {
        context.RethrowPending();
        return Progress.Abort("JPEG2000: the encoder refuses the parameters" +
                              (context.Error.empty() ? std::string() : " (OpenJPEG: " + context.Error + ")"));
    }
    // The three calls short-circuit, so the compression is ended only after the encoding step has
    // succeeded.
    const bool encoded = opj_start_compress(codec.get(), image.get(), output.get()) &&
                         opj_encode(codec.get(), output.get()) && opj_end_compress(codec.get(), output.get());
    context.RethrowPending();
    // A short write is checked before the encoder's verdict, so an incomplete file gets its own
    // message even when OpenJPEG also reports a failure.
    if (context.ShortWrite) return Progress.Abort("JPEG2000: the file could not be written completely");
    if (!encoded)
        return Progress.Abort("JPEG2000: encoding failed" +
                              (context.Error.empty() ? std::string() : " (OpenJPEG: " + context.Error + ")"));
    // The stream stands where OpenJPEG's position stands (it may have gone back to fill
    // in a length); the file ends at the furthest byte written.
    Stream.Seek(context.Base + context.Length, TSeekOrigin::Begin);
}

} // namespace tw
