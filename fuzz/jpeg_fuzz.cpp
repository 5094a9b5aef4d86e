// JPEG reader on arbitrary bytes, with its EXIF handling: the block parsed on every read,
// the thumbnail read in place of the image, and the block rebuilt for a save.
//
// Input layout: bytes 0 and 1 choose the options, the rest is the file. Bit 0 of byte 0 sets
// NativePixelFormat (CMYK and grey images keep their own format); ((byte 0 >> 1) & 7) % 5
// is JpegScale (0 automatic, for which a 64 x 64 image is asked for; 1 full, 2 half,
// 3 quarter, 4 eighth); bit 4 inverts CMYK, bit 5 asks for raw YCbCr, bit 6 reads the
// parameters only and bit 7 stops after 3 rows. Byte 1: bit 0 sets JpegLoadExifThumbnail
// (the EXIF thumbnail is read instead of the image when there is one), bit 1 JpegAutoRotate,
// bit 2 prepares the markers for a save (the EXIF block rebuilt from what was read, with
// the entries carried over from the file's block) and writes a small image to memory. Bad
// data must end in an abort or an EIEException, never a crash.
#include <cstdint>
#include <cstdlib>

#include "codecs/engine.h"
#include "codecs/jpeg/jpeg.h"
#include "fuzz/harness.h"
#include "image/errors.h"
#include "io/params.h"
#include "io/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    tw::fuzz::LimitImageSizes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tw;
    if (size < 2) return 0;
    const bool native = (data[0] & 1) != 0;
    const uint8_t scale = uint8_t(((data[0] >> 1) & 7) % 5);
    const bool invertCmyk = (data[0] & 16) != 0;
    const bool rawYCbCr = (data[0] & 32) != 0;
    const bool paramsOnly = (data[0] & 64) != 0;
    const int32_t maxRows = (data[0] & 128) != 0 ? 3 : -1;
    const bool thumbnail = (data[1] & 1) != 0;
    const bool autoRotate = (data[1] & 2) != 0;
    const bool resave = (data[1] & 4) != 0;

    TMemoryViewStream stream(data + 2, size - 2);
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = native;
    params.JpegScale = scale;
    params.SetReadThumbnail(thumbnail);
    params.JpegAutoRotate = autoRotate;
    if (scale == 0) {
        params.Width = 64;
        params.Height = 64;
    }
    fuzz::TFuzzProgress progress;
    try {
        const int32_t rows = JpegReadStream(stream, nullptr, bitmap, native, maxRows, true, invertCmyk, true,
                                            rawYCbCr, paramsOnly, progress.Record, params);
        if (paramsOnly && !thumbnail && !bitmap.IsEmpty()) std::abort();
        if (rows < 0) std::abort();
        fuzz::Keep(fuzz::TouchRows(bitmap));
        if (params.ExifThumbnail) fuzz::Keep(fuzz::TouchRows(*params.ExifThumbnail));
        if (resave) {
            JpegPrepareMarkers(params);
            for (int i = 0; i < params.JpegMarkerList.Count(); ++i)
                if (params.JpegMarkerList.Data(i).size() > 65533) std::abort();
            if (!bitmap.IsEmpty() && int64_t(bitmap.Width()) * bitmap.Height() <= 64 * 64) {
                TMemoryStream out;
                fuzz::TFuzzProgress saving;
                JpegWriteStream(out, bitmap, params, saving.Record);
            }
        }
    } catch (const EIEException&) {
    }
    return 0;
}
