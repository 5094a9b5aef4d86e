// PSD reader on arbitrary bytes: each input is read as the load path reads it (the
// composite, and the transparency of a document's only layer), with every layer entry,
// and for the record only (no pixels may appear). A decoded image is written back by the
// writer and read again: the pixels must survive. Bad data must end in an abort or an
// EIEException, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codecs/engine.h"
#include "codecs/psd/psd.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

// The stored bytes of row y (the padding of 1-bit rows left out).
bool SameRow(TIEBitmap& a, TIEBitmap& b, int y) {
    const size_t bits = size_t(a.Width()) * size_t(a.BitsPerPixel());
    const uint8_t* ra = a.Scanline(y);
    const uint8_t* rb = b.Scanline(y);
    if (std::memcmp(ra, rb, bits / 8) != 0) return false;
    if (bits % 8 == 0) return true;
    const uint8_t mask = uint8_t(0xFF00 >> (bits % 8));
    return (ra[bits / 8] & mask) == (rb[bits / 8] & mask);
}

void WriteAndReadBack(TIEBitmap& image) {
    if (image.IsEmpty() || int64_t(image.Width()) * image.Height() > 65536) return;
    TMemoryStream file;
    TIOParamsVals params;
    TPsdLayerList none;
    fuzz::TFuzzProgress written;
    PsdWriteStream(file, params, written.Record, none, image);
    if (written.Aborted) std::abort(); // every format the reader produces can be written
    file.SetPosition(0);
    TIEBitmap back;
    TIOParamsVals backParams;
    backParams.NativePixelFormat = true;
    fuzz::TFuzzProgress read;
    PsdReadStream(file, &back, backParams, nullptr, false, read.Record);
    if (read.Aborted || back.PixelFormat() != image.PixelFormat() || back.Width() != image.Width() ||
        back.Height() != image.Height())
        std::abort();
    for (int y = 0; y < image.Height(); ++y)
        if (!SameRow(image, back, y)) std::abort();
}

void ReadOnce(const uint8_t* data, size_t size, bool withBitmap, bool readLayers, bool native) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = native;
    TPsdLayerList layers;
    fuzz::TFuzzProgress progress;
    try {
        PsdReadStream(stream, withBitmap ? &bitmap : nullptr, params, &layers, readLayers, progress.Record);
        if (!withBitmap && !bitmap.IsEmpty()) std::abort();
        uint32_t sum = fuzz::TouchRows(bitmap);
        for (PsdLayerEntry& e : layers) {
            if (!e.Bitmap || e.Bitmap->IsEmpty()) std::abort(); // empty entries are removed
            sum += fuzz::TouchRows(*e.Bitmap);
        }
        if (!progress.Aborted) {
            PsdApplySingleLayerAlpha(bitmap, layers);
            sum += fuzz::TouchRows(bitmap);
            if (native && withBitmap) WriteAndReadBack(bitmap);
        }
        fuzz::Keep(sum);
    } catch (const EIEException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    tw::fuzz::LimitImageSizes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadOnce(data, size, true, false, true);
    ReadOnce(data, size, true, true, false);
    ReadOnce(data, size, false, false, false);
    return 0;
}
