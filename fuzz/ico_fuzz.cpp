// Icon and cursor reader on arbitrary bytes: each input is read as an icon (the first
// image and one chosen by the last byte), as a cursor, and header only (no pixels may
// appear). An icon that decoded is written again at two sizes and depths chosen by the
// last bytes, and what the writer completed must read back at its first size. Bad data
// must end in an abort or an EIEException, never a crash.
#include <cstdint>
#include <cstdlib>

#include "codecs/engine.h"
#include "codecs/ico/ico.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

// Reads once; true when an image decoded into bitmap.
bool ReadOnce(const uint8_t* data, size_t size, TIEBitmap& bitmap, bool cursor, int index, bool preview) {
    TMemoryViewStream stream(data, size);
    TIOParamsVals params;
    params.SetImageIndex(index);
    fuzz::TFuzzProgress progress;
    try {
        std::unique_ptr<TIEMask> alpha = cursor ? CurReadStream(stream, bitmap, params, false, progress.Record, preview)
                                                : IcoReadStream(stream, bitmap, params, false, progress.Record, preview);
        if (preview && !bitmap.IsEmpty()) std::abort();
        if (alpha && (alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap) + fuzz::TouchRows(alpha.get()));
        if (alpha) bitmap.AlphaChannel()->CopyFromMask(alpha.get());
    } catch (const EIEException&) {
        return false;
    }
    return !progress.Aborted && !bitmap.IsEmpty();
}

void WriteAndReadBack(TIEBitmap& bitmap, const uint8_t* c) {
    static const int32_t depths[] = {0, 1, 4, 8, 24, 32, 7, 16};
    const int32_t depth[2] = {depths[c[0] & 7], depths[(c[0] >> 3) & 7]};
    const TIEIcoImageSize sizes[2] = {{c[1] % 48 + 1, c[2] % 48 + 1}, {(c[1] >> 4) + 1, (c[2] >> 4) + 1}};
    if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie1g) bitmap.SetPixelFormat(ie24RGB);
    TMemoryStream out;
    TIOParamsVals params;
    params.BitsPerSample = (c[0] & 64) ? 1 : 8;
    params.SamplesPerPixel = (c[0] & 128) ? 4 : 1;
    fuzz::TFuzzProgress progress;
    try {
        IcoWriteStream(out, bitmap, params, depth, sizes, progress.Record);
    } catch (const EIEException&) {
        return;
    }
    if (progress.Aborted) return;
    TIEBitmap back;
    if (!ReadOnce(out.Data().data(), out.Data().size(), back, false, 0, false)) std::abort();
    if (back.Width() != sizes[0].Width || back.Height() != sizes[0].Height) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    tw::fuzz::LimitImageSizes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    TIEBitmap icon;
    const bool decoded = ReadOnce(data, size, icon, false, 0, false);
    if (last & 0x0C) {
        TIEBitmap other;
        ReadOnce(data, size, other, false, (last >> 2) & 3, false);
    }
    TIEBitmap cursor, preview;
    ReadOnce(data, size, cursor, true, last & 3, false);
    ReadOnce(data, size, preview, false, 0, true);
    if (decoded && size >= 4 && (last & 0x80)) WriteAndReadBack(icon, data + size - 4);
    return 0;
}
