// DICOM reader on arbitrary bytes: each input is read as a whole image, as frame 1 and 5 of
// encapsulated data, and for the record only (no pixels may appear). Bad data must end in
// an abort with a reason or an EIEException, never a crash; a read that does not abort
// must have decoded an image.
#include <cstdint>
#include <cstdlib>

#include "codecs/dicom/dicom.h"
#include "codecs/engine.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

void ReadOnce(const uint8_t* data, size_t size, int32_t index, bool preview) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.SetImageIndex(index);
    fuzz::TFuzzProgress progress;
    try {
        DicomReadStream(stream, params, bitmap, preview, progress.Record);
        if (preview && !bitmap.IsEmpty()) std::abort();
        if (progress.Aborted && progress.Reason.empty()) std::abort();
        if (!progress.Aborted && !preview && bitmap.IsEmpty()) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap));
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
    ReadOnce(data, size, 0, false);
    ReadOnce(data, size, 1, false);
    ReadOnce(data, size, 5, false);
    ReadOnce(data, size, 0, true);
    return 0;
}
