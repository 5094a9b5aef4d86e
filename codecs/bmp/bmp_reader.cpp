// BmpReadStream: the parameter record on one side, the codec core on the other.
#include "codecs/bmp/bmp.h"

#include <cstring>

#include "codecs/bmp/bmp_internal.h"
#include "image/convert.h"
#include "quant/quantizer.h"

namespace tw {

// Runs in a fixed order: header parse, params filled, then an early return for header-only or
// zero-sized images, then pixel decoding, then a mask built from the collected alpha bytes; the
// return value is that mask or null.
std::unique_ptr<TIEMask> BmpReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                                       TIEProgressRecord& progress, bool headerOnly, bool useAlpha,
                                       int64_t lengthLimit) {
    TBmpInfo info;
    std::string err = BmpReadHeader(stream, info);
    // Clearing before the error check means a file rejected after a valid signature still leaves
    // no earlier colour map in params.
    if (info.HeaderSize != 0) params.ColorMap.clear(); // the signature was right
    if (!err.empty()) {
        progress.Abort(err);
        return nullptr;
    }

    params.Width = info.Width;
    params.Height = info.Height;
    // Core headers and files with zero pixels-per-metre give DpiX or DpiY of 0, so the defaults
    // stand in.
    params.SetDpiX(info.DpiX != 0 ? info.DpiX : DefaultDpiX);
    params.SetDpiY(info.DpiY != 0 ? info.DpiY : DefaultDpiY);
    params.ColorMap = info.ColorMap;
    params.BmpVersion = uint8_t(info.Version);
    // Any other compression code leaves BmpCompression at its previous value.
    if (info.Compression == bmpRGB || info.Compression == bmpBitFields)
        params.BmpCompression = 0;
    else if (info.Compression == bmpRLE8 || info.Compression == bmpRLE4)
        params.BmpCompression = 1;
    switch (info.BitCount) {
    case 1:
        params.BitsPerSample = 1, params.SamplesPerPixel = 1;
        break;
    case 4:
        params.BitsPerSample = 4, params.SamplesPerPixel = 1;
        break;
    case 8:
        params.BitsPerSample = 8, params.SamplesPerPixel = 1;
        break;
    case 16:
        // 16-bit pixels are reported as three 5-bit samples whatever the bit-field masks are.
        params.BitsPerSample = 5, params.SamplesPerPixel = 3;
        break;
    case 24:
        params.BitsPerSample = 8, params.SamplesPerPixel = 3;
        break;
    case 32:
        params.BitsPerSample = 8, params.SamplesPerPixel = 4;
        break;
    default:
        break;
    }
    if (headerOnly || info.Width == 0 || info.Height == 0) return nullptr;

    std::vector<uint8_t> alpha;
    BmpDecodeImage(stream, info, bitmap, progress, params.NativePixelFormat, useAlpha, lengthLimit, alpha);
    // Empty when alpha was not wanted, the pixels are not 32-bit, or every fourth byte was 0 or
    // every one was 255.
    if (alpha.empty()) return nullptr;
    auto mask = std::make_unique<TIEMask>(info.Width, info.Height, 8);
    if (mask->Width() != info.Width || mask->Height() != info.Height) return nullptr;
    // Alpha rows are Width bytes each, top row first, so row y starts at y * Width: with width 10,
    // row 3 begins at byte 30.
    for (int y = 0; y < info.Height; ++y)
        std::memcpy(mask->Scanline(y), alpha.data() + size_t(y) * size_t(info.Width), size_t(info.Width));
    mask->UpdateFull();
    mask->UpdateBoundingBox();
    return mask;
}

} // namespace tw
