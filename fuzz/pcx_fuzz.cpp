// PCX and DCX readers on arbitrary bytes. Each input is read as a PCX image (pixels, then
// the record only: no pixels may appear) and as a DCX container at pages 0 and 1. An image
// that decodes is written again by the PCX writer and must read back at its size, and a
// small image is inserted into the input as a new DCX page: where that succeeds, the new
// page must read back. Bad data must end in an abort or an EIEException, never a crash.
#include <cstdint>
#include <cstdlib>

#include "codecs/engine.h"
#include "codecs/pcx/pcx.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

// Writes the decoded image with the record the reader left and reads it back.
void WriteAndReadBack(TIEBitmap& bitmap, TIOParamsVals& params) {
    if (int64_t(bitmap.Width()) * bitmap.Height() > 100000) return; // keep executions fast
    TMemoryStream out;
    fuzz::TFuzzProgress written;
    PcxWriteStream(out, bitmap, params, written.Record);
    if (written.Aborted) std::abort(); // an image that decoded can always be written
    TMemoryViewStream in(out.Data().data(), out.Data().size());
    TIEBitmap again;
    TIOParamsVals record;
    fuzz::TFuzzProgress read;
    PcxReadStream(in, again, record, false, read.Record, in.Size());
    if (read.Aborted || again.Width() != bitmap.Width() || again.Height() != bitmap.Height()) std::abort();
}

void ReadPcx(const uint8_t* data, size_t size, bool preview) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    fuzz::TFuzzProgress progress;
    try {
        std::unique_ptr<TIEMask> alpha = PcxReadStream(stream, bitmap, params, preview, progress.Record, int64_t(size));
        if (preview && !bitmap.IsEmpty()) std::abort();
        if (alpha && (alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap) + fuzz::TouchRows(alpha.get()));
        if (!preview && !progress.Aborted) WriteAndReadBack(bitmap, params);
    } catch (const EIEException&) {
    }
}

void ReadDcx(const uint8_t* data, size_t size, int page) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.SetImageIndex(page);
    fuzz::TFuzzProgress progress;
    try {
        std::unique_ptr<TIEMask> alpha = DcxReadStream(stream, bitmap, params, false, progress.Record);
        if (alpha && (alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height())) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap) + fuzz::TouchRows(alpha.get()));
    } catch (const EIEException&) {
    }
}

// Inserts a 3 x 2 image as page 1 of the input taken as a container.
void InsertPage(const uint8_t* data, size_t size) {
    TMemoryStream container(data, size);
    TIEBitmap page;
    if (!page.Allocate(3, 2, ie24RGB)) return;
    page.Fill(0.5);
    TIOParamsVals params;
    params.SetImageIndex(1);
    fuzz::TFuzzProgress progress;
    DcxWriteStream(container, page, params, progress.Record);
    if (progress.Aborted) return;
    TMemoryViewStream view(container.Data().data(), container.Data().size());
    TIEBitmap back;
    TIOParamsVals record;
    record.SetImageIndex(params.DcxImageIndex);
    fuzz::TFuzzProgress read;
    DcxReadStream(view, back, record, false, read.Record);
    if (read.Aborted || back.Width() != 3 || back.Height() != 2) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    tw::fuzz::LimitImageSizes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadPcx(data, size, false);
    ReadPcx(data, size, true);
    ReadDcx(data, size, 0);
    ReadDcx(data, size, 1);
    InsertPage(data, size);
    return 0;
}
