// The EXIF set of a TIFF structure: its tags in the first directory, the EXIF and GPS
// directories, and the two entries that read and write the TIFF structure of EXIF blocks.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_exiftags.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_page.h"
#include "codecs/tiff/tiff_writer.h"
#include "proc/imageproc.h"

namespace tw {

namespace {

bool AnyNonZero(std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x != 0; });
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) PutLE16(b, c);
    PutLE16(b, 0);
    return b;
}

// One field of the table, written when it differs from its value after a reset.
void WriteField(TTiffIfdWriter& ifd, const TExifField& f, const TIOExifBlock& block) {
    static const TIOExifBlock reset;
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(block.*member)>;
            const T& v = block.*member;
            if (v == reset.*member) return;
            if constexpr (std::is_same_v<T, double>) {
                ifd.Rationals(f.Tag, {v}, f.Kind == TExifKind::SRational);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                if (v < 0) return;
                switch (f.Kind) {
                case TExifKind::Long: ifd.Long(f.Tag, uint32_t(v)); break;
                case TExifKind::Byte: ifd.Raw(f.Tag, tiffBYTE, 1, {uint8_t(v)}); break;
                case TExifKind::Undefined: ifd.Raw(f.Tag, tiffUNDEFINED, 1, {uint8_t(v)}); break;
                default: ifd.Short(f.Tag, uint16_t(std::min(v, 65535))); break;
                }
            } else {
                if (f.Kind == TExifKind::Version) ifd.Raw(f.Tag, tiffUNDEFINED, uint32_t(v.size()), {v.begin(), v.end()});
                else ifd.Ascii(f.Tag, v);
            }
        },
        f.Member);
}

// The maker note as a directory of the entries whose data is shorter than 1024 bytes,
// with its offsets counted from the header; its own bytes when it has no entries.
void WriteMakerNote(TTiffIfdWriter& exif, const TIEMakerNote& note) {
    std::vector<const TIEMakerNoteTag*> keep;
    for (const TIEMakerNoteTag& t : note.Tags)
        if (t.Data.size() < 1024 && TiffTypeSize(t.Type) > 0) keep.push_back(&t);
    if (keep.empty()) {
        if (!note.Data.empty()) exif.Raw(exifMakerNote, tiffUNDEFINED, uint32_t(note.Data.size()), note.Data);
        return;
    }
    uint32_t at = 0;
    if (!exif.Even(at)) return;
    std::sort(keep.begin(), keep.end(), [](auto a, auto b) { return a->Id < b->Id; });
    std::vector<uint8_t> head, data;
    const uint32_t dataStart = uint32_t(2 + 12 * keep.size() + 4);
    PutLE16(head, uint32_t(keep.size()));
    for (const TIEMakerNoteTag* t : keep) {
        PutLE16(head, t->Id);
        PutLE16(head, t->Type);
        PutLE32(head, t->Count);
        if (t->Data.size() <= 4) {
            std::vector<uint8_t> field = t->Data;
            field.resize(4, 0);
            head.insert(head.end(), field.begin(), field.end());
        } else {
            if (data.size() & 1) data.push_back(0);
            PutLE32(head, at + dataStart + uint32_t(data.size()));
            data.insert(data.end(), t->Data.begin(), t->Data.end());
        }
    }
    PutLE32(head, 0);
    head.insert(head.end(), data.begin(), data.end());
    exif.Raw(exifMakerNote, tiffUNDEFINED, uint32_t(head.size()), head);
}

uint32_t WriteExifDir(TStream& stream, int64_t base, bool* flag, TIOParamsVals& p) {
    TTiffIfdWriter exif(stream, base, flag);
    for (const TExifField& f : ExifDirFields()) WriteField(exif, f, p);
    if (p.ExifISOSpeedRatings[0] != 0 || p.ExifISOSpeedRatings[1] != 0) {
        std::vector<uint16_t> iso = {uint16_t(std::clamp(p.ExifISOSpeedRatings[0], 0, 65535))};
        if (p.ExifISOSpeedRatings[1] != 0) iso.push_back(uint16_t(std::clamp(p.ExifISOSpeedRatings[1], 0, 65535)));
        exif.Shorts(exifISOSpeedRatings, iso);
    }
    if (!p.ExifUserCommentCode.empty() || !p.ExifUserComment.empty()) {
        // The character code fills 8 bytes, so that the comment reads back where it was.
        std::vector<uint8_t> b(p.ExifUserCommentCode.begin(), p.ExifUserCommentCode.end());
        b.resize(8, 0);
        b.insert(b.end(), p.ExifUserComment.begin(), p.ExifUserComment.end());
        exif.Raw(exifUserComment, tiffUNDEFINED, uint32_t(b.size()), b);
    }
    WriteMakerNote(exif, p.ExifMakerNote);
    return exif.Write(0);
}

uint32_t WriteGpsDir(TStream& stream, int64_t base, bool* flag, TIOParamsVals& p) {
    TTiffIfdWriter gps(stream, base, flag);
    std::vector<uint8_t> version(4, 0);
    std::stringstream parts(p.ExifGPSVersionID);
    std::string part;
    for (size_t i = 0; i < 4 && std::getline(parts, part, '.'); ++i) version[i] = uint8_t(std::atoi(part.c_str()));
    gps.Raw(gpsVersionID, tiffBYTE, 4, version);
    if (!p.ExifGPSAltitudeRef.empty())
        gps.Raw(gpsAltitudeRef, tiffBYTE, 1, {uint8_t(std::atoi(p.ExifGPSAltitudeRef.c_str()))});
    for (const TExifField& f : GpsDirFields()) WriteField(gps, f, p);
    for (const TGpsTriple& t : GpsTripleFields()) {
        const std::array<double, 3>& v = p.*t.Member;
        if (AnyNonZero(v)) gps.Rationals(t.Tag, {v[0], v[1], v[2]});
    }
    return gps.Write(0);
}

} // namespace

void TiffWriteExifSet(TTiffIfdWriter& ifd, TStream& stream, int64_t base, bool* flag, TIOParamsVals& p) {
    ifd.Ascii(tagImageDescription, p.ExifImageDescription);
    if (std::trunc(p.ExifXResolution()) != 0) ifd.Rational(tagXResolution, std::trunc(p.ExifXResolution()));
    if (std::trunc(p.ExifYResolution()) != 0) ifd.Rational(tagYResolution, std::trunc(p.ExifYResolution()));
    ifd.Short(tagOrientation, uint16_t(std::clamp(p.TiffOrientation, 1, 8)));
    ifd.Short(tagResolutionUnit, 2);
    ifd.Ascii(tagSoftware, p.ExifSoftware);
    const std::pair<uint16_t, const std::u16string*> xp[] = {
        {tagXPTitle, &p.ExifXPTitle},       {tagXPComment, &p.ExifXPComment}, {tagXPAuthor, &p.ExifXPAuthor},
        {tagXPKeywords, &p.ExifXPKeywords}, {tagXPSubject, &p.ExifXPSubject},
    };
    for (const auto& [tag, text] : xp)
        if (!text->empty()) {
            const std::vector<uint8_t> b = Utf16Bytes(*text);
            ifd.Raw(tag, tiffBYTE, uint32_t(b.size()), b);
        }
    ifd.Ascii(tagArtist, p.ExifArtist);
    ifd.Ascii(tagMake, p.ExifMake);
    ifd.Ascii(tagModel, p.ExifModel);
    ifd.Ascii(tagDateTime, p.ExifDateTime);
    if (AnyNonZero(p.ExifWhitePoint)) ifd.Rationals(tagWhitePoint, {p.ExifWhitePoint.begin(), p.ExifWhitePoint.end()});
    if (p.ExifYCbCrPositioning > 0) ifd.Short(tagYCbCrPositioning, uint16_t(std::min(p.ExifYCbCrPositioning, 65535)));
    if (AnyNonZero(p.ExifPrimaryChromaticities))
        ifd.Rationals(tagPrimaryChromaticities, {p.ExifPrimaryChromaticities.begin(), p.ExifPrimaryChromaticities.end()});
    if (AnyNonZero(p.ExifYCbCrCoefficients))
        ifd.Rationals(tagYCbCrCoefficients, {p.ExifYCbCrCoefficients.begin(), p.ExifYCbCrCoefficients.end()});
    if (AnyNonZero(p.ExifReferenceBlackWhite))
        ifd.Rationals(tagReferenceBlackWhite, {p.ExifReferenceBlackWhite.begin(), p.ExifReferenceBlackWhite.end()});
    ifd.Ascii(tagCopyright, p.ExifRights);

    if (const uint32_t exif = WriteExifDir(stream, base, flag, p)) ifd.Long(tagExifIFD, exif);
    if (!p.ExifGPSVersionID.empty())
        if (const uint32_t gps = WriteGpsDir(stream, base, flag, p)) ifd.Long(tagGPSIFD, gps);
}

bool TiffReadExifBlock(std::span<const uint8_t> tiff, TIOParamsVals& params) {
    TMemoryViewStream stream(tiff.data(), tiff.size());
    TTiffHeader header;
    if (!TiffReadHeader(stream, true, header) || header.FirstIfd == 0) return false;

    // The first directory, parameters only. Its size is not needed here.
    TIOParamsVals first;
    TTiffReadOptions o;
    o.ParamsOnly = true;
    o.IgnoreAlpha = true;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    TIEBitmap none;
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    stream.SetPosition(0);
    TiffReadStream(none, stream, count, o, mask, progress, first);
    if (count == 0) return false;
    static_cast<TIOExifBlock&>(params) = static_cast<const TIOExifBlock&>(first);
    params.ExifThumbnail.reset();

    // The thumbnail: the second directory.
    if (count >= 2) {
        TIOParamsVals second;
        second.SetImageIndex(1);
        o = TTiffReadOptions{};
        o.Thumbnail = true;
        o.IgnoreAlpha = true;
        aborted = false;
        auto thumb = std::make_unique<TIEBitmap>();
        stream.SetPosition(0);
        TiffReadStream(*thumb, stream, count, o, mask, progress, second);
        if (!aborted && !thumb->IsEmpty()) {
            if (params.ExifOrientation > 1 && params.ExifOrientation <= 8) {
                TImageProc proc(thumb.get());
                proc.ApplyOrientation(params.ExifOrientation);
            }
            params.ExifThumbnail = std::move(thumb);
        }
    }
    return true;
}

std::vector<uint8_t> TiffWriteExifBlock(TIOParamsVals& params) {
    if (!params.ExifPresent) return {};
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    TMemoryStream mem;
    if (TiffWriteStream(mem, false, nullptr, progress, params) == 0) return {};
    std::vector<uint8_t> block = mem.Data();

    // The thumbnail as a second page in old-style JPEG, when the block still fits an APP1
    // segment with it (65533 bytes, "Exif" and two zero bytes included).
    if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
        TIOParamsVals thumb;
        thumb.TiffCompression = 6;
        thumb.SetImageIndex(1);
        thumb.SetDpiX(72);
        thumb.SetDpiY(72);
        mem.SetPosition(0);
        if (TiffWriteStream(mem, true, params.ExifThumbnail.get(), progress, thumb) > 0 && !aborted &&
            mem.Data().size() <= 65527)
            block = mem.Data();
    }
    return block;
}

} // namespace tw
