// EXIF blocks in JPEG files. The TIFF structure inside the block is read and written by the
// TIFF codec; this file finds the block among the markers, applies what it says to the
// image, and puts the rebuilt block back into the marker list.
#include "codecs/jpeg/jpeg_exif.h"

#include <cmath>
#include <cstring>
#include <span>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "io/markers.h"
#include "io/params.h"
#include "proc/imageproc.h"

namespace tw {

namespace {

constexpr uint8_t ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// The largest payload a segment holds (its length field counts itself).
constexpr size_t MaxSegmentPayload = 65533;

int32_t Trunc(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return int32_t(std::trunc(v));
}

} // namespace

bool JpegIsExifPayload(const std::vector<uint8_t>& payload) {
    return payload.size() >= sizeof ExifHeader && std::memcmp(payload.data(), ExifHeader, sizeof ExifHeader) == 0;
}

int JpegIndexOfExif(const TIEMarkerList& list) {
    for (int i = 0; i < list.Count(); ++i)
        if (list.Code(i) == ieMarkerAPP1 && JpegIsExifPayload(list.Data(i))) return i;
    return -1;
}

void JpegTakeExif(TIEBitmap& bitmap, bool decoded, TIOParamsVals& params) {
    const int first = params.JpegMarkerList.IndexOf(ieMarkerAPP1);
    if (first < 0) return;
    const std::vector<uint8_t>& payload = params.JpegMarkerList.Data(first);
    if (!JpegIsExifPayload(payload)) return;
    const int32_t dpiX = params.DpiX(), dpiY = params.DpiY();
    if (!TiffReadExifBlock(std::span(payload).subspan(sizeof ExifHeader), params)) return;

    // The block's orientation is the one a rebuilt block writes.
    if (params.ExifOrientation >= 1 && params.ExifOrientation <= 8) params.SetTiffOrientation(params.ExifOrientation);

    // 1 x 1 is what the decoder reports for a file without JFIF density: the EXIF block's
    // resolution then stands. The TIFF reader gives it per inch already, whatever the unit
    // of the block, so it is not converted again. Otherwise the density stands, and the
    // block keeps its own resolution.
    const double exifX = params.ExifXResolution(), exifY = params.ExifYResolution();
    if (dpiX == 1 && dpiY == 1 && Trunc(exifX) > 0 && Trunc(exifY) > 0) {
        params.SetExifXResolution(exifX);
        params.SetExifYResolution(exifY);
    } else {
        params.SetDpiOnly(dpiX, dpiY);
    }

    const int orientation = params.ExifOrientation;
    if (params.JpegAutoRotate && decoded && orientation >= 2 && orientation <= 8 && !bitmap.IsEmpty()) {
        TImageProc proc(&bitmap);
        proc.ApplyOrientation(orientation);
        params.Width = bitmap.Width();
        params.Height = bitmap.Height();
        // The pixels are upright now: a block written from this record must not turn
        // them a second time.
        params.SetTiffOrientation(1);
    }
}

bool JpegLoadExifThumbnail(TStream& stream, TIEBitmap& bitmap, TIEProgressRecord& progress, TIOParamsVals& params) {
    params.ExifThumbnail.reset();
    params.JpegLoadExifThumbnail = false;
    const int32_t width = params.Width, height = params.Height;
    const int64_t start = stream.Position();
    {
        TIEBitmap none;
        JpegReadStream(stream, nullptr, none, false, -1, false, false, true, false, true, progress, params);
    }
    stream.SetPosition(start);
    params.JpegLoadExifThumbnail = true;
    if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
        bitmap.Assign(*params.ExifThumbnail);
        return true;
    }
    params.Width = width;
    params.Height = height;
    return false;
}

void JpegPrepareExif(TIOParamsVals& params) {
    if (!params.ExifPresent) return;
    TIEMarkerList& list = params.JpegMarkerList;
    const int old = JpegIndexOfExif(list);
    std::span<const uint8_t> original;
    if (old >= 0) original = std::span(list.Data(old)).subspan(sizeof ExifHeader);
    const std::vector<uint8_t> tiff = TiffWriteExifBlock(params, original);
    // A block that cannot be made, or that no segment holds, leaves the file's own block.
    if (tiff.empty() || tiff.size() > MaxSegmentPayload - sizeof ExifHeader) return;
    std::vector<uint8_t> payload(ExifHeader, ExifHeader + sizeof ExifHeader);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    list.Delete(old);
    list.Add(ieMarkerAPP1, std::move(payload));
}

} // namespace tw
