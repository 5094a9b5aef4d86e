// Carrying the entries that the record has no field for from an EXIF block into its rebuilt
// form: read in the block's byte order, kept little-endian as the writer writes.
#include "codecs/tiff/tiff_exifcarry.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "codecs/tiff/tiff_exiftags.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_ifdwriter.h"
#include "codecs/tiff/tiff_page.h"
#include "io/params.h"
#include "io/stream.h"

namespace tw {

namespace {

// No single value of a carried entry may exceed what one JPEG segment can hold.
constexpr uint64_t MaxCarriedBytes = 65535;

// Tags of the first directory that locate data elsewhere in the block (image data, other
// directories), which a copy could not follow, or whose data the record keeps outside the
// EXIF set (XMP, IPTC, ICC profile).
bool Structural(uint16_t tag) {
    static constexpr uint16_t tags[] = {
        tagStripOffsets, tagStripByteCounts, tagTileOffsets, tagTileByteCounts, tagSubIFDs,
        tagJPEGInterchangeFormat, tagJPEGInterchangeFormatLength, 288 /* FreeOffsets */, 289 /* FreeByteCounts */,
        tagExifIFD, tagGPSIFD, exifInteropIFD, tagXMP, tagIPTC, tagICCProfile,
    };
    return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

// For a tag the record holds: whether the record still has the value the block gave (the
// block's own entry is then written, in its own form). Tags the record does not hold: nullopt.
using TSame = std::optional<bool>;

TSame SameInFirst(uint16_t tag, const TIOParamsVals& now, const TIOParamsVals& was) {
    switch (tag) {
    case tagImageDescription: return now.ExifImageDescription == was.ExifImageDescription;
    case tagMake: return now.ExifMake == was.ExifMake;
    case tagModel: return now.ExifModel == was.ExifModel;
    case tagSoftware: return now.ExifSoftware == was.ExifSoftware;
    case tagDateTime: return now.ExifDateTime == was.ExifDateTime;
    case tagArtist: return now.ExifArtist == was.ExifArtist;
    case tagCopyright: return now.ExifRights == was.ExifRights;
    case tagOrientation: return now.TiffOrientation == was.TiffOrientation;
    case tagXResolution:
    case tagYResolution:
    case tagResolutionUnit:
        return now.ExifXResolution() == was.ExifXResolution() && now.ExifYResolution() == was.ExifYResolution() &&
               now.ExifResolutionUnit == was.ExifResolutionUnit;
    case tagWhitePoint: return now.ExifWhitePoint == was.ExifWhitePoint;
    case tagPrimaryChromaticities: return now.ExifPrimaryChromaticities == was.ExifPrimaryChromaticities;
    case tagYCbCrCoefficients: return now.ExifYCbCrCoefficients == was.ExifYCbCrCoefficients;
    case tagYCbCrPositioning: return now.ExifYCbCrPositioning == was.ExifYCbCrPositioning;
    case tagReferenceBlackWhite: return now.ExifReferenceBlackWhite == was.ExifReferenceBlackWhite;
    case tagXPTitle: return now.ExifXPTitle == was.ExifXPTitle;
    case tagXPComment: return now.ExifXPComment == was.ExifXPComment;
    case tagXPAuthor: return now.ExifXPAuthor == was.ExifXPAuthor;
    case tagXPKeywords: return now.ExifXPKeywords == was.ExifXPKeywords;
    case tagXPSubject: return now.ExifXPSubject == was.ExifXPSubject;
    default: return std::nullopt;
    }
}

TSame SameField(std::span<const TExifField> fields, uint16_t tag, const TIOParamsVals& now, const TIOParamsVals& was) {
    for (const TExifField& f : fields)
        if (f.Tag == tag) return std::visit([&](auto member) { return now.*member == was.*member; }, f.Member);
    return std::nullopt;
}

TSame SameInExif(uint16_t tag, const TIOParamsVals& now, const TIOParamsVals& was) {
    switch (tag) {
    case exifISOSpeedRatings: return now.ExifISOSpeedRatings == was.ExifISOSpeedRatings;
    case exifUserComment:
        return now.ExifUserCommentCode == was.ExifUserCommentCode && now.ExifUserComment == was.ExifUserComment;
    // The maker note's offsets count from the block's header: the writer rebuilds it for its
    // new place.
    case exifMakerNote: return false;
    default: return SameField(ExifDirFields(), tag, now, was);
    }
}

TSame SameInGps(uint16_t tag, const TIOParamsVals& now, const TIOParamsVals& was) {
    switch (tag) {
    case gpsVersionID: return now.ExifGPSVersionID == was.ExifGPSVersionID;
    case gpsAltitudeRef: return now.ExifGPSAltitudeRef == was.ExifGPSAltitudeRef;
    default: break;
    }
    for (const TGpsTriple& t : GpsTripleFields())
        if (t.Tag == tag) return now.*t.Member == was.*t.Member;
    return SameField(GpsDirFields(), tag, now, was);
}

// The size of the units whose byte order a type's values have.
int UnitSize(uint16_t type) {
    switch (type) {
    case tiffSHORT:
    case tiffSSHORT: return 2;
    case tiffLONG:
    case tiffSLONG:
    case tiffFLOAT:
    case tiffIFD:
    case tiffRATIONAL:
    case tiffSRATIONAL: return 4;
    case tiffDOUBLE: return 8;
    default: return 1;
    }
}

// The entries of dir to carry: those the record does not hold, and those whose value the
// record still has.
template <class Same>
std::vector<TExifCarriedEntry> Carried(const TTiffDir& dir, bool bigEndian, Same same) {
    std::vector<TExifCarriedEntry> out;
    for (const TTiffEntry& e : dir.Entries()) {
        if (Structural(e.Tag) || !same(e.Tag).value_or(true) || TiffTypeSize(e.Type) == 0 || e.Count == 0) continue;
        if (std::any_of(out.begin(), out.end(), [&](const TExifCarriedEntry& c) { return c.Tag == e.Tag; })) continue;
        if (uint64_t(e.Count) * uint64_t(TiffTypeSize(e.Type)) > MaxCarriedBytes) continue;
        std::vector<uint8_t> bytes = dir.Bytes(e, MaxCarriedBytes);
        if (bytes.size() != size_t(e.Count) * size_t(TiffTypeSize(e.Type))) continue;
        const int unit = UnitSize(e.Type);
        if (bigEndian && unit > 1)
            for (size_t i = 0; i + size_t(unit) <= bytes.size(); i += size_t(unit))
                std::reverse(bytes.begin() + ptrdiff_t(i), bytes.begin() + ptrdiff_t(i) + unit);
        out.push_back({e.Tag, e.Type, e.Count, std::move(bytes)});
    }
    return out;
}

} // namespace

TExifCarry TiffExifCarry(std::span<const uint8_t> tiff, const TIOParamsVals& now) {
    TExifCarry carry;
    if (tiff.empty()) return carry;
    TIOParamsVals was;
    if (!TiffReadExifFields(tiff, was)) return carry;
    TMemoryViewStream stream(tiff.data(), tiff.size());
    TTiffHeader header;
    if (!TiffReadHeader(stream, true, header) || header.FirstIfd == 0 || header.Version != 42) return carry;
    TTiffSource source(stream, header.Base, header.BigEndian);
    const bool be = header.BigEndian;
    TTiffDir first;
    if (!first.Load(source, header.FirstIfd)) return carry;
    carry.Ifd0 = Carried(first, be, [&](uint16_t tag) { return SameInFirst(tag, now, was); });

    // The three directories below the first; each is visited at most once, so offsets that
    // point back at one another cannot make a loop.
    const uint32_t exifAt = first.Int(tagExifIFD, 0), gpsAt = first.Int(tagGPSIFD, 0);
    TTiffDir exif;
    if (exifAt > 0 && exifAt != header.FirstIfd && exif.Load(source, exifAt)) {
        carry.Exif = Carried(exif, be, [&](uint16_t tag) { return SameInExif(tag, now, was); });
        const uint32_t interopAt = exif.Int(exifInteropIFD, 0);
        TTiffDir interop;
        if (interopAt > 0 && interopAt != exifAt && interopAt != header.FirstIfd && interop.Load(source, interopAt))
            carry.Interop = Carried(interop, be, [](uint16_t) { return TSame(); });
    }
    TTiffDir gps;
    if (gpsAt > 0 && gpsAt != header.FirstIfd && gps.Load(source, gpsAt))
        carry.Gps = Carried(gps, be, [&](uint16_t tag) { return SameInGps(tag, now, was); });
    return carry;
}

void TiffAddCarried(TTiffIfdWriter& ifd, const std::vector<TExifCarriedEntry>& entries) {
    for (const TExifCarriedEntry& e : entries) ifd.Raw(e.Tag, e.Type, e.Count, e.Bytes);
}

} // namespace tw
