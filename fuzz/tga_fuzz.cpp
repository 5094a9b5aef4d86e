// Targa reader on arbitrary bytes: read with alpha, with alpha ignored (no alpha may come
// back) and as a preview (no pixels may appear). An image that decodes is written again
// by the Targa writer, with its alpha, and must read back at its size. Bad data must end
// in an abort or an EIEException, never a crash.
#include <cstdint>
#include <cstdlib>

#include "codecs/engine.h"
#include "codecs/tga/tga.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

void WriteAndReadBack(TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha) {
    if (int64_t(bitmap.Width()) * bitmap.Height() > 100000) return; // keep executions fast
    TMemoryStream out;
    fuzz::TFuzzProgress written;
    TgaWriteStream(out, bitmap, params, alpha, written.Record);
    if (written.Aborted) std::abort(); // an image that decoded can always be written
    TMemoryViewStream in(out.Data().data(), out.Data().size());
    TIEBitmap again;
    TIOParamsVals record;
    fuzz::TFuzzProgress read;
    std::unique_ptr<TIEMask> back = TgaReadStream(in, again, record, false, false, read.Record);
    if (read.Aborted || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) std::abort();
    fuzz::Keep(fuzz::TouchRows(back.get()));
}

void ReadOnce(const uint8_t* data, size_t size, bool ignoreAlpha, bool preview) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    fuzz::TFuzzProgress progress;
    try {
        std::unique_ptr<TIEMask> alpha = TgaReadStream(stream, bitmap, params, ignoreAlpha, preview, progress.Record);
        if (preview && !bitmap.IsEmpty()) std::abort();
        if (alpha && ignoreAlpha) std::abort();
        if (alpha && (alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap) + fuzz::TouchRows(alpha.get()));
        if (!preview && !ignoreAlpha && !progress.Aborted) WriteAndReadBack(bitmap, params, alpha.get());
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
    ReadOnce(data, size, false, false);
    ReadOnce(data, size, true, false);
    ReadOnce(data, size, false, true);
    return 0;
}
