// JpegReadStream: the parameter record mapped onto the decoding core, and the metadata
// kept in the record (markers, ICC, IPTC, EXIF, XMP).
#include "codecs/jpeg/jpeg.h"

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_exif.h"
#include "io/params.h"

namespace tw {

namespace {

// Resolution from the JFIF density: unit 0 (aspect ratio only) and 1 (per inch) as
// they stand, unit 2 (per centimetre) converted; other units leave it alone.
void TakeDensity(const TJpegDecodeResult& r, TIOParamsVals& params) {
    switch (r.DensityUnit) {
    case 0:
    case 1:
        params.SetDpiX(r.XDensity);
        params.SetDpiY(r.YDensity);
        break;
    case 2:
        params.SetDpiX(int32_t(r.XDensity * 2.54));
        params.SetDpiY(int32_t(r.YDensity * 2.54));
        break;
    default: break;
    }
}

void TakeIptc(TIOParamsVals& params) {
    const TIEMarkerList& list = params.JpegMarkerList;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Code(i) != ieMarkerAPP13) continue;
        const std::vector<uint8_t>& data = list.Data(i);
        if (params.IptcInfo.LoadFromBuffer(data.data(), data.size())) break;
    }
}

void TakeXmp(TIOParamsVals& params) {
    int i = JpegIndexOfXmp(params.JpegMarkerList);
    if (i < 0) return;
    const std::vector<uint8_t>& data = params.JpegMarkerList.Data(i);
    auto zero = std::find(data.begin(), data.end(), uint8_t(0));
    if (zero == data.end()) return;
    params.XmpPacket.assign(zero + 1, data.end());
}

} // namespace

void JpegReadIccProfile(TStream& stream, TIOParamsVals& params) {
    std::vector<uint8_t> profile = JpegCollectIccProfile(stream);
    if (!profile.empty()) params.InputIccProfile.LoadFromBuffer(std::move(profile));
}

int32_t JpegReadStream(TStream& stream, TStream* tablesStream, TIEBitmap& bitmap, bool nativeFormat,
                       int32_t maxRows, bool readIcc, bool invertCmyk, bool readMetadata, bool rawYCbCr,
                       bool paramsOnly, TIEProgressRecord& progress, TIOParamsVals& params) {
    if (params.JpegLoadExifThumbnail && JpegLoadExifThumbnail(stream, bitmap, progress, params)) return 0;
    params.JpegWarningCount = 0;
    params.JpegLastWarning = 0;
    const int64_t start = JpegFindStart(stream);
    if (start < 0) {
        progress.Abort("JPEG: no start-of-image marker within the first 100 bytes");
        return 0;
    }
    stream.SetPosition(start);
    if (readIcc) JpegReadIccProfile(stream, params);

    TJpegDecodeOptions o;
    o.NativeFormat = nativeFormat;
    o.MaxRows = maxRows;
    o.InvertCmyk = invertCmyk;
    o.RawYCbCr = rawYCbCr;
    o.ParamsOnly = paramsOnly;
    o.DCTMethod = params.JpegDCTMethod;
    o.Scale = params.JpegScale;
    o.RequestWidth = params.Width;
    o.RequestHeight = params.Height;
    o.Params = &params;
    TJpegDecodeResult r;
    // The record from what the decoder found; with metadata, the segments read as well.
    auto takeResult = [&](bool decoded) {
        if (r.HeaderRead) {
            params.BitsPerSample = 8;
            if (r.ColorSpace >= 0) {
                params.JpegColorSpace = uint8_t(r.ColorSpace);
                params.SamplesPerPixel = r.SamplesPerPixel;
            }
            TakeDensity(r, params);
            params.ColorMap.clear();
            params.JpegProgressive = r.Progressive;
            params.JpegOriginalWidth = r.OriginalWidth;
            params.JpegOriginalHeight = r.OriginalHeight;
            params.JpegScaleUsed = r.ScaleUsed;
            if (r.Width > 0 && r.Height > 0) {
                params.Width = r.Width;
                params.Height = r.Height;
            }
        }
        params.JpegMarkerList.Clear();
        for (TJpegSegment& s : r.Markers) params.JpegMarkerList.Add(s.Code, std::move(s.Data));
        if (readMetadata) {
            TakeIptc(params);
            JpegTakeExif(bitmap, decoded, params);
            TakeXmp(params);
        }
    };
    // Rows may go out before the end when nothing after them changes the record: the
    // orientation turn works on the whole image.
    bool tookEarly = false;
    if (progress.StreamsRows() && !paramsOnly && !(readMetadata && params.JpegAutoRotate))
        o.BeforeRows = [&] {
            takeResult(false);
            tookEarly = true;
            progress.ImageReady();
        };
    JpegDecode(stream, tablesStream, bitmap, o, progress, r);

    if (!tookEarly) takeResult(!paramsOnly && !progress.Aborted());
    if (r.WarningCount > 0) {
        params.JpegWarningCount = r.WarningCount;
        params.JpegLastWarning = r.LastWarning;
    }
    return r.Rows;
}

} // namespace tw
