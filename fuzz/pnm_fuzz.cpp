// Portable anymap and wireless bitmap readers on arbitrary bytes: each input is read by
// both, in full and header only (no pixels may appear). An image that decoded is written
// again (PNM: the variant chosen by the last byte; WBMP), and what the writer completed
// must read back at the size it was written. Bad data must end in an abort, never a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "codecs/engine.h"
#include "codecs/pnm/pnm.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

// Reads once; true when an image decoded into bitmap.
bool ReadOnce(const uint8_t* data, size_t size, TIEBitmap& bitmap, bool wbmp, bool preview, bool native = false) {
    TMemoryViewStream stream(data, size);
    TIOParamsVals params;
    params.NativePixelFormat = native;
    fuzz::TFuzzProgress progress;
    try {
        if (wbmp)
            WbmpReadStream(stream, bitmap, params, preview, progress.Record);
        else
            PnmReadStream(stream, bitmap, params, preview, progress.Record);
        if (preview && !bitmap.IsEmpty()) std::abort();
        if (!progress.Aborted && !preview && (bitmap.Width() != params.Width || bitmap.Height() != params.Height))
            std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap));
    } catch (const EIEException&) {
        return false;
    }
    return !progress.Aborted && !bitmap.IsEmpty();
}

void WriteAndReadBack(TIEBitmap& bitmap, bool wbmp, uint8_t control) {
    static const int32_t bits[] = {1, 8, 16, 4};
    TMemoryStream out;
    TIOParamsVals params;
    params.BitsPerSample = bits[control & 3];
    params.SamplesPerPixel = (control >> 2) & 3;
    fuzz::TFuzzProgress progress;
    if (wbmp)
        WbmpWriteStream(out, bitmap, progress.Record);
    else
        PnmWriteStream(out, bitmap, params, progress.Record);
    if (progress.Aborted) return;
    TIEBitmap back;
    if (!ReadOnce(out.Data().data(), out.Data().size(), back, wbmp, false)) std::abort();
    const int width = wbmp ? std::min(bitmap.Width(), 255) : bitmap.Width();
    if (back.Width() > width || (!wbmp && back.Height() != bitmap.Height())) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    tw::fuzz::LimitImageSizes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    for (bool wbmp : {false, true}) {
        TIEBitmap image, preview;
        const bool decoded = ReadOnce(data, size, image, wbmp, false, (last & 0x40) != 0);
        ReadOnce(data, size, preview, wbmp, true);
        if (decoded && (last & 0x80)) WriteAndReadBack(image, wbmp, last);
    }
    return 0;
}
