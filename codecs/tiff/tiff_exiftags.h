// The fields of the EXIF and GPS directories that the parameter record keeps: one table
// each, read by the TIFF reader and written by the TIFF writer's EXIF mode.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "io/params.h"

namespace tw {

// How a field is stored in the file.
enum class TExifKind : uint8_t {
    Rational,  // RATIONAL, kept as a double
    SRational, // SRATIONAL, kept as a double
    Short,     // SHORT, kept as an int32
    Long,      // LONG, kept as an int32
    Byte,      // BYTE, kept as an int32
    Undefined, // one UNDEFINED byte, kept as an int32
    Ascii,     // ASCII, kept as text
    Version,   // four UNDEFINED bytes, kept as text ("0220")
};

using TExifMember = std::variant<double TIOExifBlock::*, int32_t TIOExifBlock::*, std::string TIOExifBlock::*>;

struct TExifField {
    uint16_t Tag;
    TExifKind Kind;
    TExifMember Member;
};

// Fields of the EXIF directory (tag 34665) held in one member each. ISOSpeedRatings,
// UserComment and MakerNote have their own handling.
std::span<const TExifField> ExifDirFields();
// Fields of the GPS directory (tag 34853) held in one member each. VersionID,
// AltitudeRef and the three-value fields have their own handling.
std::span<const TExifField> GpsDirFields();

// The GPS fields of three rationals: tag and member.
struct TGpsTriple {
    uint16_t Tag;
    std::array<double, 3> TIOExifBlock::*Member;
};
std::span<const TGpsTriple> GpsTripleFields();

// Tags of the EXIF set outside the table.
enum : uint16_t {
    exifISOSpeedRatings = 34855,
    exifMakerNote = 37500,
    exifUserComment = 37510,
    gpsVersionID = 0,
    gpsAltitudeRef = 5,
};

} // namespace tw
