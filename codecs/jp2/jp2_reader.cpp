// J2kReadStream: our own look at the headers and the limits, then OpenJPEG decodes the
// whole image, and its components become the rows of the bitmap.
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "codecs/jp2/jp2.h"
#include "codecs/jp2/jp2_header.h"
#include "codecs/jp2/jp2_lib.h"
#include "codecs/jp2/jp2_samples.h"
#include "image/rows.h"
#include "image/threadpool.h"
#include "io/params.h"

namespace tw {

namespace {

// The reason of a failed library call: OpenJPEG's first error message, said to be a
// truncation when OpenJPEG asked for bytes beyond the end of the file.
std::string FailureReason(const TJ2kContext& context, const char* step) {
    // Without a library message, the step's name is used, so "decoding" gives "decoding failed".
    const std::string reason =
        context.Error.empty() ? std::string(step) + " failed" : "OpenJPEG: " + context.Error;
    // Whenever OpenJPEG asked for bytes past the end, the failure is reported as a truncation,
    // whatever the message says.
    if (context.HitEnd) return "JPEG2000: the file ends before the image is complete (" + reason + ")";
    return "JPEG2000: " + reason;
}

void FillParams(TIOParamsVals& params, const TJ2kHeader& header, int bitsPerSample, int samplesPerPixel) {
    params.Width = int32_t(header.Width());
    params.Height = int32_t(header.Height());
    params.BitsPerSample = bitsPerSample;
    params.SamplesPerPixel = samplesPerPixel;
    // A resolution that rounds to 0 (none was read) falls back to the engine defaults.
    const int dpiX = int(std::lround(header.DpiX));
    const int dpiY = int(std::lround(header.DpiY));
    params.SetDpiX(dpiX > 0 ? dpiX : DefaultDpiX);
    params.SetDpiY(dpiY > 0 ? dpiY : DefaultDpiY);
    // Cleared so that a palette from an earlier read does not stay in the record.
    params.ColorMap.clear();
}

// Writes the decoded image into the bitmap in bands of rows, side by side when the bitmap
// hands out its rows at once; progress goes on in row order on the calling thread.
void StoreRows(const opj_image_t& image, const TJ2kLayout& layout, TIEBitmap& bitmap, TIEProgressRecord& progress) {
    const int width = bitmap.Width(), height = bitmap.Height();
    const int channels = layout.ColourCount();
    TJ2kRowSampler samplers[3], alphaSampler;
    std::string reason;
    for (int i = 0; i < channels; ++i)
        if (!samplers[i].Init(image, layout.Colour[i], reason)) return progress.Abort(reason);
    TIEBitmap* alpha = nullptr;
    if (layout.Alpha >= 0) {
        if (!alphaSampler.Init(image, layout.Alpha, reason)) return progress.Abort(reason);
        alpha = bitmap.AlphaChannel();
        if (!alpha || alpha->IsEmpty()) return progress.Abort("JPEG2000: not enough memory for the alpha channel");
        alpha->Full = false;
    }
    const TIERows rows(bitmap);
    std::optional<TIERows> alphaRows;
    if (alpha) alphaRows.emplace(*alpha);
    // In ie1g rows, a non-zero sample sets its bit, most significant bit first: x = 10 sets mask
    // 0x20 in byte 1.
    const bool bits = bitmap.PixelFormat() == ie1g;
    // Bands are sized from three bytes per pixel, the scratch buffer each row needs.
    const TIEBands bands(height, int64_t(width) * 3);
    const auto work = [&](int band) {
        // Each band has its own scratch buffer, and Row is const, so bands can run side by side.
        std::vector<uint8_t> buffer(size_t(width) * 3);
        uint8_t* c[3] = {buffer.data(), buffer.data() + width, buffer.data() + 2 * size_t(width)};
        for (int64_t y = bands.First(band); y < bands.End(band); ++y) {
            for (int i = 0; i < channels; ++i)
                samplers[i].Row(int(y), c[i]);
            uint8_t* dst = rows[y];
            if (bits) {
                std::fill(dst, dst + (width + 7) / 8, uint8_t(0));
                for (int x = 0; x < width; ++x)
                    if (c[0][x]) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
            } else if (layout.Model == TJ2kColorModel::Gray) {
                J2kGrayToBgr(c[0], width, dst);
            } else if (layout.Model == TJ2kColorModel::RGB) {
                J2kRgbToBgr(c[0], c[1], c[2], width, dst);
            } else {
                J2kYCbCrToBgr(c[0], c[1], c[2], width, dst);
            }
            // Alpha bypasses the scratch buffer: the sampler writes 8-bit values straight into the
            // alpha row.
            if (alphaRows) alphaSampler.Row(int(y), (*alphaRows)[y]);
        }
    };
    struct TStopped {};
    // done runs in band order on the calling thread; throwing TStopped unwinds out of RunOrdered
    // or the plain loop as soon as progress is aborted.
    const auto done = [&](int band) {
        for (int64_t y = bands.First(band); y < bands.End(band); ++y) progress.Step();
        if (progress.Aborted()) throw TStopped{};
    };
    progress.Begin(height);
    try {
        // When rows cannot be handed out at once, the same work and done run one band after
        // another.
        if (CanShareRows({&rows, alphaRows ? &*alphaRows : &rows})) {
            EngineThreadPool().RunOrdered(bands.Count, INT32_MAX, work, done);
        } else {
            for (int band = 0; band < bands.Count; ++band) {
                work(band);
                done(band);
            }
        }
    } catch (const TStopped&) {
    }
}

} // namespace

void J2kReadStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TIEProgressRecord& Progress) {
    // The start is kept so the stream can be rewound after our own header reads.
    const int64_t start = Stream.Position();
    const bool jp2 = J2kIsJp2(Stream);
    if (!jp2 && !J2kIsCodestream(Stream))
        return Progress.Abort("JPEG2000: neither a JP2 signature nor a codestream at the start of the file");

    // Our own reading of the headers comes first: OpenJPEG allocates from them.
    TJ2kHeader header;
    std::string reason = J2kReadHeader(Stream, jp2, header);
    if (reason.empty()) reason = J2kCheckHeader(header);
    // The completeness check runs only when pixels will be decoded, so a truncated file can still
    // report its parameters.
    if (reason.empty() && !ParamsOnly) reason = J2kCheckComplete(Stream, start, header);
    if (!reason.empty()) return Progress.Abort(reason);
    // Rewinding matters because J2kOpenInput takes OpenJPEG's position 0 from the stream's current
    // position.
    Stream.SetPosition(start);

    TJ2kContext context;
    context.Stream = &Stream;
    TOpjCodec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    TOpjStream input = codec ? J2kOpenInput(context) : nullptr;
    if (!codec || !input) return Progress.Abort("JPEG2000: cannot create the decoder");
    J2kInstallHandlers(codec.get(), context);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Strict mode makes OpenJPEG fail on a truncated codestream instead of returning a partial
    // image.
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE) ||
        !J2kSetThreads(codec.get()))
        return Progress.Abort("JPEG2000: cannot set up the decoder");

    opj_image_t* raw = nullptr;
    const bool headerRead = opj_read_header(input.get(), codec.get(), &raw);
    // The image is owned before RethrowPending, so it is freed when a parked exception is
    // rethrown.
    TOpjImage image(raw);
    // An engine exception takes precedence over OpenJPEG's own failure report.
    context.RethrowPending();
    if (!headerRead || !image)
        return Progress.Abort(FailureReason(context, "reading the header"));
    // Our limits were checked on our own reading of SIZ; if OpenJPEG read different values, those
    // checks would not cover what it allocates.
    if (image->x0 != header.X0 || image->y0 != header.Y0 || image->x1 != header.X1 || image->y1 != header.Y1 ||
        image->numcomps != header.Components.size())
        return Progress.Abort("JPEG2000: the decoder's header differs from the SIZ marker");

    if (ParamsOnly) {
        // Without decoding, alpha is inferred from the count: 2 or 4 components give one alpha, so
        // 4 gives 3 + 1 samples and 5 gives 3.
        const int alphaCount = (image->numcomps == 2 || image->numcomps == 4) ? 1 : 0;
        const int colourCount = image->numcomps >= 3 ? 3 : 1;
        FillParams(Params, header, header.Components[0].Precision, colourCount + alphaCount);
        return;
    }

    // End-of-decompression runs only after a successful decode, because of the short-circuit &&.
    const bool decoded = opj_decode(codec.get(), input.get(), image.get()) &&
                         opj_end_decompress(codec.get(), input.get());
    context.RethrowPending();
    if (!decoded) return Progress.Abort(FailureReason(context, "decoding"));

    TJ2kLayout layout;
    reason = J2kChooseLayout(*image, layout);
    if (!reason.empty()) return Progress.Abort(reason);
    // The depth reported is that of the first colour component; the rows themselves are always
    // scaled to 8 bits.
    const int bitsPerSample = int(image->comps[layout.Colour[0]].prec);
    const int samplesPerPixel = layout.ColourCount() + (layout.Alpha >= 0 ? 1 : 0);
    FillParams(Params, header, bitsPerSample, samplesPerPixel);

    const int width = int(header.Width()), height = int(header.Height());
    // Only one 1-bit colour component without alpha gives a bilevel bitmap; everything else
    // becomes 24-bit BGR.
    const TIEPixelFormat format = bitsPerSample == 1 && samplesPerPixel == 1 ? ie1g : ie24RGB;
    if (!Bitmap.Allocate(width, height, format))
        return Progress.Abort("JPEG2000: not enough memory for " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
    // Allocate may succeed with another pixel format, so the format is checked separately.
    if (Bitmap.PixelFormat() != format)
        return Progress.Abort(std::string("JPEG2000: the bitmap cannot hold ") + PixelFormatName(format) +
                              " pixels");
    StoreRows(*image, layout, Bitmap, Progress);
}

} // namespace tw
