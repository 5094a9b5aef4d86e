/*
 * Defines the process-wide LZW codec and resolution defaults, a date helper, and the lifecycle of
 * TIOParamsVals. Reset rebuilds the record from default member values, then fills the members
 * whose defaults are only known at run time from these globals and the owner hook. ResetInfo and
 * ResetExif clear only file-specific data. Assign deep-copies everything except a few members that
 * stay with the owner. The coupled setters keep each pair of mirrored members equal and then
 * report the resolution through OwnerLink.DpiChanged.
 */
#include "io/params.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace tw {

// The process-wide default codecs, installed at start-up with the codecs themselves.
TGifLzwDecompressor DefaultGifLzwDecompressor = nullptr;
TGifLzwCompressor DefaultGifLzwCompressor = nullptr;
TTiffLzwDecompressor DefaultTiffLzwDecompressor = nullptr;
TTiffLzwCompressor DefaultTiffLzwCompressor = nullptr;

int32_t DefaultDpiX = 300;
int32_t DefaultDpiY = 300;

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls last; e.g. 1970-01-01 gives y=1969, era 4, yoe
    // 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// Truncation toward zero, limited to the int32 range (NaN gives 0).
int32_t TruncToInt32(double v) {
    // NaN is tested first because every comparison with NaN is false, and converting it to int32_t
    // is undefined.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

} // namespace

double IEToday() {
    // SOURCE_DATE_EPOCH (seconds since 1970, UTC) stands for the present, so that files
    // stamped with the date can be made reproducibly.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(epoch, &end, 10);
        // The whole string must be a non-negative number; integer division drops the time of day,
        // and subtracting DaysFromCivil(1899,12,30) (-25569) shifts the epoch, so 86400 seconds
        // gives 25570.
        if (errno == 0 && *end == '\0' && seconds >= 0)
            return double(seconds / 86400 - DaysFromCivil(1899, 12, 30));
    }
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // When the local time cannot be found, 0 is returned, which stands for 30 December 1899
    // itself.
    if (!localtime_r(&now, &local)) return 0;
    return double(DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday)) -
                  DaysFromCivil(1899, 12, 30));
}

TIOParamsVals::TIOParamsVals(TImageIO* owner) : Owner(owner) {
    Reset();
}

TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::Reset() {
    // Width and Height survive the reset; they become the owner's size only when the ImageSize
    // hook returns true.
    int32_t width = Width, height = Height;
    // Assigning a default-built TIOParamsFields over the base also resets the EXIF block,
    // including exifXResolution_ to 0.
    static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
    Width = width;
    Height = height;
    if (OwnerLink.ImageSize) {
        int32_t w = 0, h = 0;
        if (OwnerLink.ImageSize(w, h)) {
            Width = w;
            Height = h;
        }
    }
    // The members are written directly, so no DpiChanged notification is sent and the EXIF
    // resolutions stay 0.
    dpiX_ = DefaultDpiX;
    dpiY_ = DefaultDpiY;
    TgaDate = IEToday();
    TiffLzwDecompressor = DefaultTiffLzwDecompressor;
    TiffLzwCompressor = DefaultTiffLzwCompressor;
    GifLzwDecompressor = DefaultGifLzwDecompressor;
    GifLzwCompressor = DefaultGifLzwCompressor;
    IptcInfo.Clear();
    ExifThumbnail.reset();
}

void TIOParamsVals::ResetInfo() {
    IptcInfo.Clear();
    ImagingAnnot.Clear();
    JpegMarkerList.Clear();
    ResetExif();
    GifComments.clear();
    DicomTags.Clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    PnmComments.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TgaDescription.clear();
    TgaAuthor.clear();
    TgaImageName.clear();
    XmpPacket.clear();
    InputIccProfile.Clear();
}

void TIOParamsVals::ResetExif() {
    static_cast<TIOExifBlock&>(*this) = TIOExifBlock{};
    ExifThumbnail.reset();
    // The explicit length 6 keeps both null bytes as part of the identifier.
    JpegMarkerList.Delete(JpegMarkerList.IndexOf(ieMarkerAPP1, std::string_view("Exif\0\0", 6)));
}

void TIOParamsVals::Assign(const TIOParamsVals& source) {
    if (&source == this) return;
    // These three belong to this record and must be restored after the wholesale field copy
    // overwrites them.
    const bool nativePixelFormat = NativePixelFormat;
    const int32_t mediaFrameCount = MediaFrameCount;
    const int32_t mediaFrameValue = MediaFrameValue;

    static_cast<TIOParamsFields&>(*this) = static_cast<const TIOParamsFields&>(source);
    if (source.ExifThumbnail) {
        auto copy = std::make_unique<TIEBitmap>();
        copy->Assign(*source.ExifThumbnail);
        ExifThumbnail = std::move(copy);
    } else {
        ExifThumbnail.reset();
    }

    NativePixelFormat = nativePixelFormat;
    MediaFrameCount = mediaFrameCount;
    MediaFrameValue = mediaFrameValue;
    // Overrides the six copied index members, so all of them equal the source's CurImageIndex.
    SetImageIndex(source.CurImageIndex);
}

void TIOParamsVals::SetImageIndex(int32_t value) {
    ImageIndex = value;
    TiffImageIndex = value;
    GifImageIndex = value;
    DcxImageIndex = value;
    IcoImageIndex = value;
    CurImageIndex = value;
}

void TIOParamsVals::SetImageCount(int32_t value) {
    ImageCount = value;
    TiffImageCount = value;
    GifImageCount = value;
    VideoFrameCount = value;
    MediaFrameCount = value;
}

void TIOParamsVals::SetDpiX(int32_t value) {
    dpiX_ = value;
    exifXResolution_ = value;
    NotifyDpi();
}

void TIOParamsVals::SetDpiY(int32_t value) {
    dpiY_ = value;
    exifYResolution_ = value;
    NotifyDpi();
}

void TIOParamsVals::SetExifXResolution(double value) {
    exifXResolution_ = value;
    // Truncates toward zero and clamps, e.g. 299.9 gives 299, NaN gives 0, and 1e12 gives
    // INT32_MAX.
    dpiX_ = TruncToInt32(value);
    NotifyDpi();
}

void TIOParamsVals::SetExifYResolution(double value) {
    exifYResolution_ = value;
    dpiY_ = TruncToInt32(value);
    NotifyDpi();
}

void TIOParamsVals::SetTiffOrientation(int32_t value) {
    TiffOrientation = value;
    ExifOrientation = value;
}

void TIOParamsVals::SetReadThumbnail(bool value) {
    ReadThumbnail = value;
    JpegLoadExifThumbnail = value;
}

void TIOParamsVals::NotifyDpi() {
    // The hook is optional; without it the new resolution only stays in the record.
    if (OwnerLink.DpiChanged) OwnerLink.DpiChanged(dpiX_, dpiY_);
}

} // namespace tw
