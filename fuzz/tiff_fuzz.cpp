// TIFF reader on arbitrary bytes: each input is read as a file (page 0 with its alpha),
// for its tags only (no pixels may appear), as another page or SubIFD chosen by the last
// byte with alpha ignored and the thumbnail rules, and as the TIFF structure of an EXIF
// block. Bad data must end in an abort or an EIEException, never a crash.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codecs/engine.h"
#include "codecs/tiff/tiff.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

namespace {

using namespace tw;

void ReadOnce(const uint8_t* data, size_t size, const TTiffReadOptions& options, int32_t page, int32_t sub) {
    TMemoryViewStream stream(data, size);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.SetImageIndex(page);
    params.TiffSubIndex = sub;
    fuzz::TFuzzProgress progress;
    std::unique_ptr<TIEMask> alpha;
    int32_t count = 0;
    try {
        TiffReadStream(bitmap, stream, count, options, alpha, progress.Record, params);
        if (count < 0) std::abort();
        if (options.ParamsOnly && !bitmap.IsEmpty()) std::abort();
        if (alpha && options.IgnoreAlpha) std::abort();
        if (alpha && !progress.Aborted && (alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height()))
            std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap) + fuzz::TouchRows(alpha.get()));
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
    TTiffReadOptions plain;
    ReadOnce(data, size, plain, 0, -1);

    TTiffReadOptions tags;
    tags.ParamsOnly = true;
    ReadOnce(data, size, tags, 0, -1);

    if (size > 0) {
        const uint8_t choice = data[size - 1];
        TTiffReadOptions other;
        other.IgnoreAlpha = true;
        other.Thumbnail = (choice & 0x80) != 0;
        ReadOnce(data, size, other, choice & 3, (choice & 0x04) ? (choice >> 3) & 3 : -1);
    }

    TIOParamsVals exif;
    try {
        if (tw::TiffReadExifBlock(std::span<const uint8_t>(data, size), exif))
            fuzz::Keep(uint32_t(exif.ExifThumbnail ? exif.ExifThumbnail->Width() : 0));
    } catch (const EIEException&) {
    }
    return 0;
}
