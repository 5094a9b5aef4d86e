// The EXIF set of a TIFF structure: its tags in the first directory, the EXIF and GPS
// directories, and the two entries that read and write the TIFF structure of EXIF blocks.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_exifcarry.h"
#include "codecs/tiff/tiff_exiftags.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_page.h"
#include "codecs/tiff/tiff_writer.h"
#include "proc/imageproc.h"

namespace tw {

namespace {

// Gives false for an empty span as well as for all zeros, so callers leave out arrays such as the
// white point when every value is 0.
bool AnyNonZero(std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x != 0; });
}

// Each UTF-16 code unit becomes two little-endian bytes, followed by a two-byte zero terminator;
// u"Hi" gives 48 00 69 00 00 00, six bytes in all.
std::vector<uint8_t> Utf16Bytes(const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) PutLE16(b, c);
    PutLE16(b, 0);
    return b;
}

// One field of the table, written when it differs from its value after a reset.
void WriteField(TTiffIfdWriter& ifd, const TExifField& f, const TIOExifBlock& block) {
    // The default-constructed block is built once and shared by all calls. A member equal to its
    // counterpart here is skipped whatever its type.
    static const TIOExifBlock reset;
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(block.*member)>;
            const T& v = block.*member;
            if (v == reset.*member) return;
            if constexpr (std::is_same_v<T, double>) {
                // A double becomes one rational, signed only when the table marks the field
                // SRational.
                ifd.Rationals(f.Tag, {v}, f.Kind == TExifKind::SRational);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                // A negative integer is never written, even when it differs from the reset value.
                if (v < 0) return;
                switch (f.Kind) {
                case TExifKind::Long: ifd.Long(f.Tag, uint32_t(v)); break;
                case TExifKind::Byte: ifd.Raw(f.Tag, tiffBYTE, 1, {uint8_t(v)}); break;
                case TExifKind::Undefined: ifd.Raw(f.Tag, tiffUNDEFINED, 1, {uint8_t(v)}); break;
                // Short, and any other kind that reaches this branch, is capped at 65535, so 70000
                // is written as 65535. Byte and Undefined keep only one byte of the value.
                default: ifd.Short(f.Tag, uint16_t(std::min(v, 65535))); break;
                }
            } else {
                // Version text goes out as its raw bytes with no terminator, so "0220" gives four
                // UNDEFINED bytes. Every other string is written as ASCII.
                if (f.Kind == TExifKind::Version) ifd.Raw(f.Tag, tiffUNDEFINED, uint32_t(v.size()), {v.begin(), v.end()});
                else ifd.Ascii(f.Tag, v);
            }
        },
        f.Member);
}

// The maker note as a directory of the entries whose data is shorter than 1024 bytes,
// with its offsets counted from the header; its own bytes when it has no entries.
void WriteMakerNote(TTiffIfdWriter& exif, const TIEMakerNote& note) {
    // Entries of 1024 bytes or more, or of a type with no known size, are dropped from the rebuilt
    // note.
    std::vector<const TIEMakerNoteTag*> keep;
    for (const TIEMakerNoteTag& t : note.Tags)
        if (t.Data.size() < 1024 && TiffTypeSize(t.Type) > 0) keep.push_back(&t);
    // With nothing to rebuild, the note's own bytes are written unchanged. An empty note writes no
    // entry.
    if (keep.empty()) {
        if (!note.Data.empty()) exif.Raw(exifMakerNote, tiffUNDEFINED, uint32_t(note.Data.size()), note.Data);
        return;
    }
    // Even fills in at, the position the note's bytes will take, and the out-of-line offsets below
    // are counted from it. When it returns false, no maker note is written.
    uint32_t at = 0;
    if (!exif.Even(at)) return;
    // The entries are sorted by Id because TIFF directories list their tags in ascending order.
    std::sort(keep.begin(), keep.end(), [](auto a, auto b) { return a->Id < b->Id; });
    std::vector<uint8_t> head, data;
    // Out-of-line data starts after the 2-byte count, 12 bytes per entry and the 4-byte
    // next-directory offset. Three entries give 2 + 36 + 4 = 42.
    const uint32_t dataStart = uint32_t(2 + 12 * keep.size() + 4);
    PutLE16(head, uint32_t(keep.size()));
    for (const TIEMakerNoteTag* t : keep) {
        PutLE16(head, t->Id);
        PutLE16(head, t->Type);
        PutLE32(head, t->Count);
        // Values of up to 4 bytes sit in the entry itself, padded with zeros to 4 bytes.
        if (t->Data.size() <= 4) {
            std::vector<uint8_t> field = t->Data;
            field.resize(4, 0);
            head.insert(head.end(), field.begin(), field.end());
        } else {
            // A pad byte keeps each out-of-line value at an even position; after a 5-byte value,
            // the next one starts at 6.
            if (data.size() & 1) data.push_back(0);
            // With at = 1000 and three entries, the first out-of-line value points to 1000 + 42 +
            // 0 = 1042.
            PutLE32(head, at + dataStart + uint32_t(data.size()));
            data.insert(data.end(), t->Data.begin(), t->Data.end());
        }
    }
    // A next-directory offset of zero ends the note's chain.
    PutLE32(head, 0);
    head.insert(head.end(), data.begin(), data.end());
    exif.Raw(exifMakerNote, tiffUNDEFINED, uint32_t(head.size()), head);
}

// Builds the EXIF directory in the same stream, with the same base and abort flag as the caller.
// It returns the offset that Write gives, which the caller treats as absent when it is 0.
uint32_t WriteExifDir(TStream& stream, int64_t base, bool* flag, TIOParamsVals& p, const TExifCarry* carry) {
    TTiffIfdWriter exif(stream, base, flag);
    for (const TExifField& f : ExifDirFields()) WriteField(exif, f, p);
    // One or two ratings are written, each clamped to 0..65535, and the second only when it is
    // nonzero. {100, 0} gives one value; {0, 200} gives 0 and 200.
    if (p.ExifISOSpeedRatings[0] != 0 || p.ExifISOSpeedRatings[1] != 0) {
        std::vector<uint16_t> iso = {uint16_t(std::clamp(p.ExifISOSpeedRatings[0], 0, 65535))};
        if (p.ExifISOSpeedRatings[1] != 0) iso.push_back(uint16_t(std::clamp(p.ExifISOSpeedRatings[1], 0, 65535)));
        exif.Shorts(exifISOSpeedRatings, iso);
    }
    if (!p.ExifUserCommentCode.empty() || !p.ExifUserComment.empty()) {
        // The character code fills 8 bytes, so that the comment reads back where it was.
        std::vector<uint8_t> b(p.ExifUserCommentCode.begin(), p.ExifUserCommentCode.end());
        // A code longer than 8 bytes is cut to 8. A shorter one, such as five letters, is followed
        // by three zero bytes.
        b.resize(8, 0);
        b.insert(b.end(), p.ExifUserComment.begin(), p.ExifUserComment.end());
        exif.Raw(exifUserComment, tiffUNDEFINED, uint32_t(b.size()), b);
    }
    WriteMakerNote(exif, p.ExifMakerNote);
    // Carried entries are added after the record's own fields, so for a shared tag the block's
    // form replaces the rebuilt one.
    if (carry) {
        TiffAddCarried(exif, carry->Exif);
        if (!carry->Interop.empty()) {
            // The interoperability directory is written first, so that its offset is known when
            // the EXIF entry that points to it is added.
            TTiffIfdWriter interop(stream, base, flag);
            TiffAddCarried(interop, carry->Interop);
            if (const uint32_t at = interop.Write(0)) exif.Long(exifInteropIFD, at);
        }
    }
    return exif.Write(0);
}

uint32_t WriteGpsDir(TStream& stream, int64_t base, bool* flag, TIOParamsVals& p, const TExifCarry* carry) {
    TTiffIfdWriter gps(stream, base, flag);
    if (!p.ExifGPSVersionID.empty()) {
        std::vector<uint8_t> version(4, 0);
        std::stringstream parts(p.ExifGPSVersionID);
        std::string part;
        for (size_t i = 0; i < 4 && std::getline(parts, part, '.'); ++i) version[i] = uint8_t(std::atoi(part.c_str()));
        gps.Raw(gpsVersionID, tiffBYTE, 4, version);
    }
    if (!p.ExifGPSAltitudeRef.empty())
        gps.Raw(gpsAltitudeRef, tiffBYTE, 1, {uint8_t(std::atoi(p.ExifGPSAltitudeRef.c_str()))});
    for (const TExifField& f : GpsDirFields()) WriteField(gps, f, p);
    for (const TGpsTriple& t : GpsTripleFields()) {
        const std::array<double, 3>& v = p.*t.Member;
        // A triple is written only when at least one of its three values is nonzero, so a latitude
        // of {0, 0, 0} is left out.
        if (AnyNonZero(v)) gps.Rationals(t.Tag, {v[0], v[1], v[2]});
    }
    if (carry) TiffAddCarried(gps, carry->Gps);
    // An empty GPS directory is not written, and the 0 tells the caller to add no GPS pointer.
    if (gps.Count() == 0) return 0;
    return gps.Write(0);
}

} // namespace

void TiffWriteExifSet(TTiffIfdWriter& ifd, TStream& stream, int64_t base, bool* flag, TIOParamsVals& p,
                      const TExifCarry* carry) {
    ifd.Ascii(tagImageDescription, p.ExifImageDescription);
    // Resolutions are truncated to whole numbers, so 72.9 is written as 72. A value below 1
    // truncates to 0 and is left out.
    if (std::trunc(p.ExifXResolution()) != 0) ifd.Rational(tagXResolution, std::trunc(p.ExifXResolution()));
    if (std::trunc(p.ExifYResolution()) != 0) ifd.Rational(tagYResolution, std::trunc(p.ExifYResolution()));
    // Out-of-range orientations are clamped, so 0 is written as 1 and 9 as 8.
    ifd.Short(tagOrientation, uint16_t(std::clamp(p.TiffOrientation, 1, 8)));
    // The unit is always written as 2, inches in TIFF.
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
    // Positioning is written only when positive, capped at 65535.
    if (p.ExifYCbCrPositioning > 0) ifd.Short(tagYCbCrPositioning, uint16_t(std::min(p.ExifYCbCrPositioning, 65535)));
    if (AnyNonZero(p.ExifPrimaryChromaticities))
        ifd.Rationals(tagPrimaryChromaticities, {p.ExifPrimaryChromaticities.begin(), p.ExifPrimaryChromaticities.end()});
    if (AnyNonZero(p.ExifYCbCrCoefficients))
        ifd.Rationals(tagYCbCrCoefficients, {p.ExifYCbCrCoefficients.begin(), p.ExifYCbCrCoefficients.end()});
    if (AnyNonZero(p.ExifReferenceBlackWhite))
        ifd.Rationals(tagReferenceBlackWhite, {p.ExifReferenceBlackWhite.begin(), p.ExifReferenceBlackWhite.end()});
    ifd.Ascii(tagCopyright, p.ExifRights);

    // The first directory's carried entries come after the record's own fields.
    if (carry) TiffAddCarried(ifd, carry->Ifd0);

    // The sub-directories are written before their pointer entries are added, and a pointer is
    // added only for a nonzero offset.
    if (const uint32_t exif = WriteExifDir(stream, base, flag, p, carry)) ifd.Long(tagExifIFD, exif);
    // The GPS directory also when the block had one without a VersionID: its other entries
    // would be lost otherwise.
    if (!p.ExifGPSVersionID.empty() || (carry && !carry->Gps.empty()))
        if (const uint32_t gps = WriteGpsDir(stream, base, flag, p, carry)) ifd.Long(tagGPSIFD, gps);
}

namespace {

// The first directory, parameters only, into a fresh record; the number of directories of
// the chain (0 when the bytes are not a TIFF structure).
int32_t ReadFirstDirectory(TStream& stream, TIOParamsVals& first) {
    TTiffHeader header;
    // Gives 0 when the header fails to read or points at no directory.
    if (!TiffReadHeader(stream, true, header) || header.FirstIfd == 0) return 0;
    // Only parameters are read, so the bitmap none stays empty.
    TTiffReadOptions o;
    o.ParamsOnly = true;
    o.IgnoreAlpha = true;
    TIELocalProgress local;
    TIEBitmap none;
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    // The header read moved the stream, so it is rewound for the full reader.
    stream.SetPosition(0);
    // The reader fills count with the number of directories in the chain.
    TiffReadStream(none, stream, count, o, mask, local.Record, first);
    return count;
}

} // namespace

bool TiffReadExifFields(std::span<const uint8_t> tiff, TIOParamsVals& params) {
    TMemoryViewStream stream(tiff.data(), tiff.size());
    // Success needs at least one directory.
    return ReadFirstDirectory(stream, params) > 0;
}

bool TiffReadExifBlock(std::span<const uint8_t> tiff, TIOParamsVals& params) {
    TMemoryViewStream stream(tiff.data(), tiff.size());
    TIOParamsVals first;
    // Reading into a separate record leaves params unchanged when the bytes are not a TIFF
    // structure.
    int32_t count = ReadFirstDirectory(stream, first);
    if (count == 0) return false;
    // Only the EXIF block part of the record is overwritten; the rest of params keeps its values.
    static_cast<TIOExifBlock&>(params) = static_cast<const TIOExifBlock&>(first);
    // Any earlier thumbnail is dropped, even when the block holds none.
    params.ExifThumbnail.reset();

    // The thumbnail: the second directory.
    if (count >= 2) {
        // Image index 1 selects the second directory of the chain.
        TIOParamsVals second;
        second.SetImageIndex(1);
        TTiffReadOptions o;
        o.Thumbnail = true;
        o.IgnoreAlpha = true;
        TIELocalProgress local;
        std::unique_ptr<TIEMask> mask;
        auto thumb = std::make_unique<TIEBitmap>();
        // The stream is rewound, since the first read left it elsewhere.
        stream.SetPosition(0);
        TiffReadStream(*thumb, stream, count, o, mask, local.Record, second);
        // A thumbnail is kept only if the read was not aborted and gave pixels.
        if (!local.Aborted && !thumb->IsEmpty()) {
            // Orientations 2 to 8 are applied to make the thumbnail upright. 1 and out-of-range
            // values leave it as read.
            if (params.ExifOrientation > 1 && params.ExifOrientation <= 8) {
                TImageProc proc(thumb.get());
                proc.ApplyOrientation(params.ExifOrientation);
            }
            params.ExifThumbnail = std::move(thumb);
        }
    }
    return true;
}

std::vector<uint8_t> TiffWriteExifBlock(TIOParamsVals& params, std::span<const uint8_t> original) {
    // Without EXIF data in the record, the result is an empty block.
    if (!params.ExifPresent) return {};
    TIELocalProgress local;

    // The first directory with the EXIF set, and what the original block had beyond it.
    const TExifCarry carry = TiffExifCarry(original, params);
    TMemoryStream mem;
    // A little-endian header whose first-directory offset is still zero, so that directories land
    // at offset 8 or later. It is patched once the first directory's offset is known.
    const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (mem.Write(placeholder, 8) != 8) return {};
    // Base 0 counts every offset from the start of mem, which is the TIFF header.
    TTiffIfdWriter ifd(mem, 0, &local.Aborted);
    TiffWriteExifSet(ifd, mem, 0, &local.Aborted, params, &carry);
    // The first directory is written last, after the sub-directories that TiffWriteExifSet wrote
    // while adding their pointers.
    const uint32_t dir = ifd.Write(0);
    if (dir == 0 || local.Aborted) return {};
    // The offset is stored little-endian, so 0x1234 gives 34 12 00 00.
    const uint8_t header[8] = {'I', 'I', 42, 0, uint8_t(dir), uint8_t(dir >> 8), uint8_t(dir >> 16), uint8_t(dir >> 24)};
    mem.SetPosition(0);
    if (mem.Write(header, 8) != 8) return {};
    mem.Seek(0, TSeekOrigin::End);
    std::vector<uint8_t> block = mem.Data();

    // The thumbnail as a second page in old-style JPEG, when the block still fits an APP1
    // segment with it (65533 bytes, "Exif" and two zero bytes included).
    if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
        TIOParamsVals thumb;
        thumb.TiffCompression = 6;
        // Index 1 makes the thumbnail the second page, as the reader expects.
        thumb.SetImageIndex(1);
        thumb.SetDpiX(72);
        thumb.SetDpiY(72);
        mem.SetPosition(0);
        // The reader turned the thumbnail upright; stored, it lies as the block's orientation
        // says, like the image. Written upright, every load would turn it once more.
        TIEBitmap stored;
        stored.Assign(*params.ExifThumbnail);
        const int orientation = std::clamp(params.TiffOrientation, 1, 8);
        if (orientation > 1) {
            TImageProc proc(&stored);
            // This undoes the reader's turn. 6 and 8 are each other's inverse, and the other
            // orientations are their own, so orientation 6 applies 8.
            proc.ApplyOrientation(orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
        }
        // 65527 is 65533 less the six bytes of "Exif" and two zeros. A larger result keeps the
        // block without the thumbnail.
        if (TiffWriteStream(mem, true, &stored, local.Record, thumb) > 0 && !local.Aborted &&
            mem.Data().size() <= 65527)
            block = mem.Data();
    }
    return block;
}

} // namespace tw
