/*
 * Fills the bitmap and the parameters from a PNG stream through PngDecode. TakeInfo copies the
 * decoded file description into the parameters, either from the BeforeRows hook just before rows
 * arrive or after decoding once the header was read. PngCheckSignature only peeks at the stream.
 */
#include "codecs/png/png.h"

#include <png.h>

#include "codecs/png/png_decode.h"
#include "io/params.h"

namespace tw {

namespace {

// Lists and ColorMap are cleared first, so the two calls in one read leave identical parameters;
// PngBackground is only overwritten when the file has one.
void TakeInfo(const TPngFileInfo& info, TIOParamsVals& Params) {
    Params.PngTextKeys.clear();
    Params.PngTextValues.clear();
    for (const auto& [key, text] : info.Texts) {
        Params.PngTextKeys.push_back(key);
        Params.PngTextValues.push_back(text);
    }
    if (info.HasBackground) Params.PngBackground = info.Background;
    Params.Width = int32_t(info.Width);
    Params.Height = int32_t(info.Height);
    Params.BitsPerSample = info.BitDepth;
    Params.SamplesPerPixel = info.SamplesPerPixel;
    // A resolution that converts to 0 falls back to the default dpi.
    int dpiX = PngDpiFromPixelsPerMetre(info.XPixelsPerMetre);
    int dpiY = PngDpiFromPixelsPerMetre(info.YPixelsPerMetre);
    Params.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
    Params.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);
    Params.ColorMap.clear();
    if (info.ColorType == PNG_COLOR_TYPE_PALETTE) Params.ColorMap = info.Palette;
    Params.PngInterlaced = info.Interlaced;
}

} // namespace

void PngReadStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                   TIEProgressRecord& Progress, const std::function<void()>& beforeRows) {
    TPngDecodeOptions options;
    options.NativePixelFormat = Params.NativePixelFormat;
    options.HeaderOnly = ParamsOnly;
    TPngFileInfo info;
    // The hook is set only when progress streams rows, so parameters are ready before the first
    // row is shown.
    if (Progress.StreamsRows())
        options.BeforeRows = [&] {
            TakeInfo(info, Params);
            if (beforeRows) beforeRows();
            Progress.ImageReady();
        };
    PngDecode(Stream, Bitmap, options, info, Progress);
    // Params describe the file as far as it could be read, also when the rows failed.
    if (info.HeaderRead) TakeInfo(info, Params);
}

bool PngCheckSignature(TStream& Stream) {
    png_byte sig[8] = {};
    int64_t got = Stream.Read(sig, 8);
    // Seeks back by the bytes actually read, so a short stream keeps its position; only the first
    // four signature bytes are compared.
    Stream.Seek(-got, TSeekOrigin::Current);
    return got == 8 && png_sig_cmp(sig, 0, 4) == 0;
}

} // namespace tw
