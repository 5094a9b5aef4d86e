// The EXIF and GPS field tables.
#include "codecs/tiff/tiff_exiftags.h"

namespace tw {

namespace {

using B = TIOExifBlock;
using K = TExifKind;

// The EXIF table is listed in ascending tag order, each tag once, because lookups by tag take the
// first match. The kind decides how WriteField stores the member: Version text as raw bytes,
// Undefined and Byte integers as one byte, Short integers capped at 65535.
const TExifField kExif[] = {
    {33434, K::Rational, &B::ExifExposureTime},
    {33437, K::Rational, &B::ExifFNumber},
    {34850, K::Short, &B::ExifExposureProgram},
    {36864, K::Version, &B::ExifExifVersion},
    {36867, K::Ascii, &B::ExifDateTimeOriginal},
    {36868, K::Ascii, &B::ExifDateTimeDigitized},
    {37122, K::Rational, &B::ExifCompressedBitsPerPixel},
    {37377, K::SRational, &B::ExifShutterSpeedValue},
    {37378, K::Rational, &B::ExifApertureValue},
    {37379, K::SRational, &B::ExifBrightnessValue},
    {37380, K::SRational, &B::ExifExposureBiasValue},
    {37381, K::Rational, &B::ExifMaxApertureValue},
    {37382, K::Rational, &B::ExifSubjectDistance},
    {37383, K::Short, &B::ExifMeteringMode},
    {37384, K::Short, &B::ExifLightSource},
    {37385, K::Short, &B::ExifFlash},
    {37386, K::Rational, &B::ExifFocalLength},
    {37520, K::Ascii, &B::ExifSubsecTime},
    {37521, K::Ascii, &B::ExifSubsecTimeOriginal},
    {37522, K::Ascii, &B::ExifSubsecTimeDigitized},
    {40960, K::Version, &B::ExifFlashPixVersion},
    {40961, K::Short, &B::ExifColorSpace},
    {40962, K::Long, &B::ExifPixelXDimension},
    {40963, K::Long, &B::ExifPixelYDimension},
    {40964, K::Ascii, &B::ExifRelatedSoundFile},
    {41486, K::Rational, &B::ExifFocalPlaneXResolution},
    {41487, K::Rational, &B::ExifFocalPlaneYResolution},
    {41488, K::Short, &B::ExifFocalPlaneResolutionUnit},
    {41493, K::Rational, &B::ExifExposureIndex},
    {41495, K::Short, &B::ExifSensingMethod},
    {41728, K::Undefined, &B::ExifFileSource},
    {41729, K::Undefined, &B::ExifSceneType},
    {41986, K::Short, &B::ExifExposureMode},
    {41987, K::Short, &B::ExifWhiteBalance},
    {41988, K::Rational, &B::ExifDigitalZoomRatio},
    {41989, K::Short, &B::ExifFocalLengthIn35mmFilm},
    {41990, K::Short, &B::ExifSceneCaptureType},
    {41991, K::Short, &B::ExifGainControl},
    {41992, K::Short, &B::ExifContrast},
    {41993, K::Short, &B::ExifSaturation},
    {41994, K::Short, &B::ExifSharpness},
    {41996, K::Short, &B::ExifSubjectDistanceRange},
    {42016, K::Ascii, &B::ExifImageUniqueID},
};

// Tags 0 and 5 are handled apart from this table, and 2, 4, 7, 20 and 22 are in the triple table.
// Other GPS tags, such as 27 or 28, have no member and reach a rebuilt block only as carried
// entries.
const TExifField kGps[] = {
    {1, K::Ascii, &B::ExifGPSLatitudeRef},
    {3, K::Ascii, &B::ExifGPSLongitudeRef},
    {6, K::Rational, &B::ExifGPSAltitude},
    {8, K::Ascii, &B::ExifGPSSatellites},
    {9, K::Ascii, &B::ExifGPSStatus},
    {10, K::Ascii, &B::ExifGPSMeasureMode},
    {11, K::Rational, &B::ExifGPSDOP},
    {12, K::Ascii, &B::ExifGPSSpeedRef},
    {13, K::Rational, &B::ExifGPSSpeed},
    {14, K::Ascii, &B::ExifGPSTrackRef},
    {15, K::Rational, &B::ExifGPSTrack},
    {16, K::Ascii, &B::ExifGPSImgDirectionRef},
    {17, K::Rational, &B::ExifGPSImgDirection},
    {18, K::Ascii, &B::ExifGPSMapDatum},
    {19, K::Ascii, &B::ExifGPSDestLatitudeRef},
    {21, K::Ascii, &B::ExifGPSDestLongitudeRef},
    {23, K::Ascii, &B::ExifGPSDestBearingRef},
    {24, K::Rational, &B::ExifGPSDestBearing},
    {25, K::Ascii, &B::ExifGPSDestDistanceRef},
    {26, K::Rational, &B::ExifGPSDestDistance},
    {29, K::Ascii, &B::ExifGPSDateStamp},
};

// Each member holds three values written as three rationals, and the whole triple is skipped when
// all three are zero.
const TGpsTriple kGpsTriples[] = {
    {2, &B::ExifGPSLatitude},
    {4, &B::ExifGPSLongitude},
    {7, &B::ExifGPSTimeStamp},
    {20, &B::ExifGPSDestLatitude},
    {22, &B::ExifGPSDestLongitude},
};

} // namespace

// The spans cover static arrays and stay valid for the whole program, so callers may keep them.
std::span<const TExifField> ExifDirFields() { return kExif; }
std::span<const TExifField> GpsDirFields() { return kGps; }
std::span<const TGpsTriple> GpsTripleFields() { return kGpsTriples; }

} // namespace tw
