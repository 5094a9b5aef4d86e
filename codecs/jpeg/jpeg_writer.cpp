// JpegWriteStream: the parameter record mapped onto the encoding core, and the marker
// list brought up to date from the record before a save.
#include "codecs/jpeg/jpeg.h"

#include "codecs/jpeg/jpeg_encode.h"
#include "codecs/jpeg/jpeg_exif.h"
#include "io/params.h"

namespace tw {

// Brings the marker list in line with the record before a save. The IPTC block is rebuilt only
// when the user changed it, or when the record holds IPTC records but the list is empty; otherwise
// the APP13 entry read from the file is kept as it is.
void JpegPrepareMarkers(TIOParamsVals& params) {
    TIEMarkerList& list = params.JpegMarkerList;
    // IPTC records as the Photoshop resource block of APP13.
    if (params.IptcInfo.UserChanged || (params.IptcInfo.Count() > 0 && list.Empty())) {
        std::vector<uint8_t> payload = params.IptcInfo.SaveToBuffer(true);
        int i = list.IndexOf(ieMarkerAPP13);
        // An empty buffer removes an existing APP13 entry instead of writing an empty one.
        if (!payload.empty()) {
            if (i >= 0)
                list.Replace(i, ieMarkerAPP13, std::move(payload));
            else
                list.Add(ieMarkerAPP13, std::move(payload));
        } else if (i >= 0) {
            list.Delete(i);
        }
    }
    // The EXIF block rebuilt from the record's fields.
    JpegPrepareExif(params);
    // The XMP packet behind the namespace identifier, as the last APP1 entry.
    if (!params.XmpPacket.empty()) {
        std::vector<uint8_t> payload(JpegXmpNamespace, JpegXmpNamespace + JpegXmpNamespaceSize);
        payload.insert(payload.end(), params.XmpPacket.begin(), params.XmpPacket.end());
        // The earlier XMP entry is taken out first, so it is not left beside the new one.
        list.Delete(JpegIndexOfXmp(list));
        list.Add(ieMarkerAPP1, std::move(payload));
    }
}

void JpegWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool inkCmyk) {
    bool localFlag = false;
    // Abort states go through the caller's flag when progress carries one, else through a local
    // that only this call sees.
    bool* flag = progress.AbortFlag ? progress.AbortFlag : &localFlag;
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        *flag = true;
        progress.Abort("JPEG: an empty image cannot be saved");
        return;
    }
    TIEBitmap* source = &bitmap;
    std::unique_ptr<TIEBitmap> converted;
    // Any other pixel format is copied and converted, leaving the caller's bitmap unchanged;
    // AwaitAllRows comes first so the copy holds every row. The size and format check below
    // catches a conversion that did not succeed.
    if (bitmap.PixelFormat() != ie24RGB) {
        bitmap.AwaitAllRows();
        converted = std::make_unique<TIEBitmap>();
        converted->AssignImage(bitmap);
        converted->SetPixelFormat(ie24RGB);
        if (converted->PixelFormat() != ie24RGB || converted->Width() != bitmap.Width() ||
            converted->Height() != bitmap.Height()) {
            *flag = true;
            progress.Abort("JPEG: the image could not be converted to 24 bits per pixel");
            return;
        }
        source = converted.get();
    }

    TJpegEncodeOptions o;
    o.ColorSpace = params.JpegColorSpace;
    o.Quality = params.JpegQuality;
    o.DCTMethod = params.JpegDCTMethod;
    o.OptimizeCoding = params.JpegOptimizeCoding;
    o.Smoothing = params.JpegSmoothing;
    o.Progressive = params.JpegProgressive;
    // A resolution of 0 is replaced by the default values.
    o.DpiX = params.DpiX() == 0 ? DefaultDpiX : params.DpiX();
    o.DpiY = params.DpiY() == 0 ? DefaultDpiY : params.DpiY();
    o.Params = &params;
    o.InkCmyk = inkCmyk;
    params.JpegMarkerList.Sort();
    // The encoder options point into the list's buffers without copying them, so the list must not
    // change until JpegEncode returns.
    for (const TIEMarker& m : params.JpegMarkerList.Items())
        o.Markers.push_back({m.Code, m.Data.data(), m.Data.size()});
    JpegEncode(stream, *source, o, progress);
}

} // namespace tw
