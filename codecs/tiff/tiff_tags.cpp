// A page's directory read into the page description and into the parameter record.
#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/tiff/tiff_exiftags.h"
#include "codecs/tiff/tiff_page.h"
#include "io/params.h"

namespace tw {

namespace {

// A double rounded half to even into the int32 range.
int32_t RoundToInt32(double v) {
    // NaN is the only value not equal to itself, so it maps to 0. Clamping before nearbyint keeps
    // the int32_t conversion in range: 3e10 gives 2147483647 and 2.5 gives 2.
    if (!(v == v)) return 0;
    v = std::nearbyint(std::clamp(v, -2147483648.0, 2147483647.0));
    return int32_t(v);
}

// Truncates toward zero, with NaN as 0 and the result clamped to the int32 range: -1.7 gives -1
// and 1e12 gives 2147483647.
int32_t TruncToInt32(double v) {
    if (!(v == v)) return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// The colour map: 3 x 2^bits 16-bit values, all reds, then greens, then blues. Values
// all below 256 are taken as 8-bit values, otherwise their high bytes.
std::vector<TRGB> ReadColorMap(const TTiffDir& dir, uint32_t bits) {
    std::vector<TRGB> map;
    // Only palettes of 1 to 8 bits get a map; for other depths, or without the tag, the map is
    // empty.
    if (!dir.Has(tagColorMap) || bits == 0 || bits > 8) return map;
    const std::vector<uint64_t> v = dir.Ints(tagColorMap);
    const size_t n = size_t(1) << bits;
    if (v.size() < 3) return map;
    // The values are read as three planes of v.size() / 3 each. For 4 bits (n = 16) and 48 values,
    // each plane has 16 entries; a shorter tag fills only the first entries, and the rest of the n
    // entries stay value-initialized.
    const size_t have = std::min(n, v.size() / 3);
    const size_t stride = v.size() / 3;
    // One value above 255 anywhere makes every value count as 16-bit, so 0xFF00 gives 0xFF. In a
    // map whose values are all up to 255, the value 200 stays 200.
    const bool wide = std::any_of(v.begin(), v.end(), [](uint64_t x) { return x > 255; });
    map.resize(n);
    for (size_t i = 0; i < have; ++i) {
        auto c = [&](size_t plane) {
            const uint64_t x = v[plane * stride + i] & 0xFFFF;
            return uint8_t(wide ? x >> 8 : x);
        };
        map[i] = MakeRGB(c(0), c(1), c(2));
    }
    return map;
}

// The first text of an entry, only when it could be read.
void TakeText(const TTiffDir& dir, uint16_t tag, std::string& target) {
    // An entry that is missing or unreadable leaves target as it was, so an earlier value is not
    // cleared.
    bool found = false;
    std::string s = dir.Text(tag, &found);
    if (found) target = std::move(s);
}

// UTF-16 little-endian text of count / 2 characters, without its terminating zeros.
std::u16string Utf16Text(const std::vector<uint8_t>& b) {
    std::u16string s;
    // Pairs are read low byte first and an odd last byte is dropped. Trailing zero characters are
    // removed, so the bytes 'A', 0, 0, 0 give "A".
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(char16_t(b[i] | (b[i + 1] << 8)));
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// A maker note that is laid out as a directory: its entries with their data.
std::vector<TIEMakerNoteTag> MakerNoteTags(TTiffSource& source, const TTiffEntry& e) {
    std::vector<TIEMakerNoteTag> tags;
    const uint64_t length = e.Count;
    // At least 14 bytes are needed: the 2-byte entry count and one 12-byte entry.
    if (length < 14 || length <= 4) return tags;
    // The entry's field holds the offset of the note's data, which is then loaded as a directory
    // at that offset.
    const uint32_t at = source.U32(e.Field);
    TTiffDir dir;
    if (!dir.Load(source, at)) return tags;
    const size_t n = dir.Entries().size();
    // A directory whose entries would not fit in the note's length is not taken as one.
    if (n == 0 || 2 + 12 * uint64_t(n) > length) return tags;
    for (const TTiffEntry& t : dir.Entries()) {
        // One entry of a type with no known size makes the whole note count as not a directory, so
        // no tags at all are returned.
        if (TiffTypeSize(t.Type) == 0) return {}; // not a directory after all
        TIEMakerNoteTag tag;
        tag.Id = t.Tag;
        tag.Type = t.Type;
        tag.Count = t.Count;
        // Each entry's data is capped at 1 MiB. An entry with a nonzero count whose data could not
        // be read is left out rather than kept empty.
        tag.Data = dir.Bytes(t, 1 << 20);
        if (tag.Data.empty() && t.Count != 0) continue;
        tags.push_back(std::move(tag));
    }
    return tags;
}

} // namespace

// Maps the Compression tag to the record's compression selector. CCITT T.4 with bit 0 of T4Options
// set (two-dimensional coding) gives 3 instead of 2, and any unlisted compression gives 11.
uint8_t TiffCompressionSelector(uint32_t compression, uint32_t t4Options) {
    switch (compression) {
    case tcNone: return 0;
    case tcCcittRle: return 1;
    case tcCcittT4: return (t4Options & 1) ? 3 : 2;
    case tcCcittT6: return 4;
    case tcLzw: return 5;
    case tcOJpeg: return 6;
    case tcJpeg: return 7;
    case tcPackBits: return 8;
    case tcDeflate: return 9;
    case tcAdobeDeflate: return 10;
    default: return 11;
    }
}

std::string TiffDescribePage(const TTiffDir& dir, TTiffPage& page) {
    TTiffSource& source = *dir.Source();
    // The page is reset first, so nothing from an earlier page survives in fields whose tags are
    // absent.
    page = TTiffPage{};
    page.BigEndian = source.BigEndian();
    page.Width = dir.Int(tagImageWidth, 0);
    page.Height = dir.Int(tagImageLength, 0);
    page.Samples = dir.Int(tagSamplesPerPixel, 1);
    // Values beyond the samples of a pixel do not count.
    const std::vector<uint64_t> bits = dir.Ints(tagBitsPerSample);
    if (!bits.empty()) {
        // The first value stands for all samples and is capped at 0xFFFF. Any later value within
        // the pixel's samples that differs clears BitsConsistent, which fails the page at the end.
        page.Bits = uint32_t(std::min<uint64_t>(bits[0], 0xFFFF));
        for (size_t i = 0; i < bits.size() && i < page.Samples; ++i)
            if (bits[i] != bits[0]) page.BitsConsistent = false;
    }
    page.SampleFormat = dir.Int(tagSampleFormat, 1);
    page.Compression = dir.Int(tagCompression, tcNone);
    page.Planar = dir.Int(tagPlanarConfig, 1);
    page.Orientation = dir.Int(tagOrientation, 1);
    page.Predictor = dir.Int(tagPredictor, 1);
    page.FillOrder = dir.Int(tagFillOrder, 1);
    page.T4Options = dir.Int(tagT4Options, 0);
    page.T6Options = dir.Int(tagT6Options, 0);
    page.HasExtraSamples = dir.Has(tagExtraSamples);
    page.ExtraSample = dir.Int(tagExtraSamples, 0);
    page.YCbCrH = dir.Int(tagYCbCrSubSampling, 2, 0);
    page.YCbCrV = dir.Int(tagYCbCrSubSampling, 2, 1);
    // A zero subsampling factor is replaced by the default 2.
    if (page.YCbCrH == 0) page.YCbCrH = 2;
    if (page.YCbCrV == 0) page.YCbCrV = 2;
    page.JpegProc = dir.Int(tagJPEGProc, 0);
    page.JpegIF = dir.Int(tagJPEGInterchangeFormat, 0);
    page.JpegIFLength = dir.Int(tagJPEGInterchangeFormatLength, 0);
    page.JpegTables = dir.Bytes(tagJPEGTables, uint64_t(1) << 24);
    page.Software = dir.Text(tagSoftware);

    // The photometric interpretation; a missing tag counts as 2 (RGB), which for a
    // bilevel page means white is zero. A single-sample page without the tag is gray.
    const bool bilevel = page.Samples == 1 && page.Bits == 1 && page.Compression >= tcNone &&
                         page.Compression <= tcCcittT6;
    // StoredPhotometric keeps the tag as read (2 when absent), while Photometric is the
    // interpretation used. One 8-bit sample without the tag becomes BlackIsZero. One uncompressed
    // 1-bit sample without the tag stays RGB here and then becomes WhiteIsZero. An explicit RGB on
    // a single sample becomes WhiteIsZero for 1 bit, and BlackIsZero for every depth except 16.
    page.StoredPhotometric = dir.Int(tagPhotometric, tpRGB);
    page.Photometric = page.StoredPhotometric;
    if (!dir.Has(tagPhotometric) && page.Samples == 1 && !bilevel) page.Photometric = tpBlackIsZero;
    if (page.Photometric == tpRGB && page.Samples == 1 && page.Bits == 1) page.Photometric = tpWhiteIsZero;
    if (page.Photometric == tpRGB && page.Samples == 1 && page.Bits != 16) page.Photometric = tpBlackIsZero;
    // With one sample the chunky and planar layouts are the same, so the planar value is
    // normalized to 1.
    if (page.Samples == 1) page.Planar = 1;

    const uint32_t rps = dir.Int(tagRowsPerStrip, page.Height);
    // A zero count, or one beyond the height, means one strip for the whole image: height 100 with
    // 4294967295 gives 100.
    page.RowsPerStrip = (rps == 0 || rps > page.Height) ? page.Height : rps;

    const uint32_t tw = dir.Int(tagTileWidth, 0), tl = dir.Int(tagTileLength, 0);
    // Any one of the three tile tags marks the page as tiled. The tile offset and count tags are
    // used only when TileOffsets exists; otherwise the strip tags are read.
    page.Tiled = dir.Has(tagTileWidth) || dir.Has(tagTileLength) || dir.Has(tagTileOffsets);
    page.TileWidth = tw;
    page.TileLength = tl;

    uint16_t offsetsTag = tagStripOffsets, countsTag = tagStripByteCounts;
    if (page.Tiled && dir.Has(tagTileOffsets)) {
        offsetsTag = tagTileOffsets;
        countsTag = tagTileByteCounts;
    }
    const char* what = page.Tiled ? "tile" : "strip";
    if (const TTiffEntry* e = dir.Find(offsetsTag)) {
        page.Offsets = dir.Ints(offsetsTag);
        // Ints gives nothing when the values cannot be read, so a nonempty entry with no values
        // means its data lies outside the file.
        if (page.Offsets.empty() && e->Count > 0)
            return std::string("the ") + what + " offsets (" + std::to_string(e->Count) +
                   " values) do not lie inside the file";
    }
    if (const TTiffEntry* e = dir.Find(countsTag)) {
        page.ByteCounts = dir.Ints(countsTag);
        page.HasByteCounts = !page.ByteCounts.empty();
        if (page.ByteCounts.empty() && e->Count > 0)
            return std::string("the ") + what + " byte counts (" + std::to_string(e->Count) +
                   " values) do not lie inside the file";
    }
    // The colour map is read and the page filled in before the bit-depth check, so the caller
    // still gets the description along with that error.
    page.ColorMap = ReadColorMap(dir, page.Bits);
    if (!page.BitsConsistent) return "the BitsPerSample values differ from sample to sample";
    return {};
}

void TiffPageToParams(const TTiffDir& dir, const TTiffPage& page, TIOParamsVals& params) {
    // Widths and heights above INT32_MAX are clamped to it.
    params.Width = int32_t(std::min<uint32_t>(page.Width, INT32_MAX));
    params.Height = int32_t(std::min<uint32_t>(page.Height, INT32_MAX));
    params.BitsPerSample = int32_t(page.Bits);
    params.SamplesPerPixel = int32_t(std::min<uint32_t>(page.Samples, INT32_MAX));
    params.TiffLittleEndian = !page.BigEndian;
    params.TiffCompression = TiffCompressionSelector(page.Compression, page.T4Options);
    // A derived WhiteIsZero is reported as such; otherwise the stored tag is reported, so a
    // missing tag shows as 2. Values up to 6 pass unchanged and CIELab becomes 7. Any other value
    // leaves the record's selector as it was.
    const uint32_t ph = page.Photometric == tpWhiteIsZero ? tpWhiteIsZero : page.StoredPhotometric;
    if (ph <= 6) params.TiffPhotometric = uint8_t(ph);
    else if (ph == tpCIELab) params.TiffPhotometric = 7;
    params.TiffPlanarConfig = int32_t(dir.Int(tagPlanarConfig, 1));
    params.TiffFillOrder = int32_t(page.FillOrder);

    TakeText(dir, tagDocumentName, params.TiffDocumentName);
    TakeText(dir, tagImageDescription, params.TiffImageDescription);
    // The image description goes to both the TIFF field and the Exif field.
    TakeText(dir, tagImageDescription, params.ExifImageDescription);
    TakeText(dir, tagPageName, params.TiffPageName);
    TakeText(dir, tagMake, params.ExifMake);
    TakeText(dir, tagModel, params.ExifModel);
    TakeText(dir, tagDateTime, params.ExifDateTime);
    TakeText(dir, tagSoftware, params.ExifSoftware);
    TakeText(dir, tagArtist, params.ExifArtist);
    TakeText(dir, tagCopyright, params.ExifRights);
    params.SetTiffOrientation(int32_t(page.Orientation));

    // Resolution: per inch, or per centimetre with unit 3.
    const uint32_t unit = dir.Int(tagResolutionUnit, 2);
    // Unit 3 is centimetres, so values are scaled to inches: 118.11 per cm gives 300 dpi. Any
    // other unit is used unscaled, and the unit itself is stored as read.
    const double f = unit == 3 ? 2.54 : 1.0;
    const double xres = dir.Real(tagXResolution) * f, yres = dir.Real(tagYResolution) * f;
    params.ExifResolutionUnit = int32_t(unit);
    params.SetExifXResolution(xres);
    params.SetExifYResolution(yres);
    const int32_t dpiX = RoundToInt32(xres), dpiY = RoundToInt32(yres);
    // A resolution that rounds to 0, as a missing tag does, gives the default dpi.
    params.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
    params.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);
    // Positions are scaled by the same factor, then truncated.
    params.TiffXPos = TruncToInt32(dir.Real(tagXPosition) * f);
    params.TiffYPos = TruncToInt32(dir.Real(tagYPosition) * f);
    // PageNumber holds two values: the page's number, then the page count.
    params.TiffPageNumber = int32_t(dir.Int(tagPageNumber, 0, 0));
    params.TiffPageCount = int32_t(dir.Int(tagPageNumber, 0, 1));

    // Each array element reads the value at its own index.
    for (size_t i = 0; i < params.ExifWhitePoint.size(); ++i) params.ExifWhitePoint[i] = dir.Real(tagWhitePoint, uint32_t(i));
    for (size_t i = 0; i < params.ExifPrimaryChromaticities.size(); ++i)
        params.ExifPrimaryChromaticities[i] = dir.Real(tagPrimaryChromaticities, uint32_t(i));
    for (size_t i = 0; i < params.ExifYCbCrCoefficients.size(); ++i)
        params.ExifYCbCrCoefficients[i] = dir.Real(tagYCbCrCoefficients, uint32_t(i));
    params.ExifYCbCrPositioning = int32_t(dir.Int(tagYCbCrPositioning, 0));
    for (size_t i = 0; i < params.ExifReferenceBlackWhite.size(); ++i)
        params.ExifReferenceBlackWhite[i] = dir.Real(tagReferenceBlackWhite, uint32_t(i));

    params.ColorMap = page.ColorMap;

    // Metadata blocks.
    if (dir.Has(tagIPTC)) {
        const std::vector<uint8_t> b = dir.Bytes(tagIPTC);
        params.IptcInfo.LoadFromBuffer(b.data(), b.size());
    } else {
        params.IptcInfo.Clear();
    }
    if (const TTiffEntry* e = dir.Find(tagXMP)) {
        // An XMP entry of any type other than BYTE or UNDEFINED clears the packet.
        if (e->Type == tiffBYTE || e->Type == tiffUNDEFINED) {
            const std::vector<uint8_t> b = dir.Bytes(*e);
            params.XmpPacket.assign(b.begin(), b.end());
        } else {
            params.XmpPacket.clear();
        }
    }
    if (dir.Has(tagAnnotations)) params.ImagingAnnot.Data = dir.Bytes(tagAnnotations);
    if (dir.Has(tagICCProfile)) params.InputIccProfile.LoadFromBuffer(dir.Bytes(tagICCProfile));
    // Each tag is paired with the UTF-16 member it fills, so one loop reads all five.
    const std::pair<uint16_t, std::u16string TIOExifBlock::*> xp[] = {
        {tagXPTitle, &TIOExifBlock::ExifXPTitle},       {tagXPComment, &TIOExifBlock::ExifXPComment},
        {tagXPAuthor, &TIOExifBlock::ExifXPAuthor},     {tagXPKeywords, &TIOExifBlock::ExifXPKeywords},
        {tagXPSubject, &TIOExifBlock::ExifXPSubject},
    };
    for (const auto& [tag, member] : xp)
        if (dir.Has(tag)) params.*member = Utf16Text(dir.Bytes(tag));

    TTiffSource& source = *dir.Source();
    // An offset of 0 means there is no Exif or GPS directory.
    if (const uint32_t exif = dir.Int(tagExifIFD, 0); exif > 0) TiffReadExifDir(source, exif, params);
    if (const uint32_t gps = dir.Int(tagGPSIFD, 0); gps > 0) TiffReadGpsDir(source, gps, params);
}

namespace {

// A missing tag leaves the member unchanged. Otherwise the member's type picks how the value is
// read: a double through Real, an int32_t through Int with default 0, and text only when it could
// be read.
void ReadField(const TTiffDir& dir, const TExifField& f, TIOExifBlock& block) {
    if (!dir.Has(f.Tag)) return;
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(block.*member)>;
            if constexpr (std::is_same_v<T, double>) {
                block.*member = dir.Real(f.Tag);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                block.*member = int32_t(dir.Int(f.Tag, 0));
            } else {
                bool found = false;
                std::string s = dir.Text(f.Tag, &found);
                if (found) block.*member = std::move(s);
            }
        },
        f.Member);
}

} // namespace

void TiffReadExifDir(TTiffSource& source, uint32_t offset, TIOParamsVals& params) {
    TTiffDir dir;
    if (!dir.Load(source, offset)) return;
    // ExifPresent is set only once the directory has loaded; a failed load leaves the record
    // untouched.
    params.ExifPresent = true;
    for (const TExifField& f : ExifDirFields()) ReadField(dir, f, params);
    if (dir.Has(exifISOSpeedRatings)) {
        // Only the first two ISO speed values are kept.
        params.ExifISOSpeedRatings[0] = int32_t(dir.Int(exifISOSpeedRatings, 0, 0));
        params.ExifISOSpeedRatings[1] = int32_t(dir.Int(exifISOSpeedRatings, 0, 1));
    }
    if (dir.Has(exifUserComment)) {
        // Trailing zeros are dropped. The first 8 bytes (or fewer) are the character code, with
        // its own trailing zeros removed, and the rest is the comment. For example, ASCII followed
        // by three zero bytes, then Hi and a zero, gives code ASCII and comment Hi.
        std::vector<uint8_t> b = dir.Bytes(exifUserComment);
        while (!b.empty() && b.back() == 0) b.pop_back();
        const size_t code = std::min<size_t>(8, b.size());
        params.ExifUserCommentCode.assign(b.begin(), b.begin() + ptrdiff_t(code));
        while (!params.ExifUserCommentCode.empty() && params.ExifUserCommentCode.back() == 0)
            params.ExifUserCommentCode.pop_back();
        params.ExifUserComment.assign(b.begin() + ptrdiff_t(code), b.end());
    }
    if (const TTiffEntry* e = dir.Find(exifMakerNote)) {
        // The raw note is always kept; its tags are filled only when it parses as a directory.
        params.ExifMakerNote.Data = dir.Bytes(*e);
        params.ExifMakerNote.Tags = MakerNoteTags(source, *e);
    }
}

void TiffReadGpsDir(TTiffSource& source, uint32_t offset, TIOParamsVals& params) {
    TTiffDir dir;
    if (!dir.Load(source, offset)) return;
    if (dir.Has(gpsVersionID)) {
        const std::vector<uint8_t> b = dir.Bytes(gpsVersionID);
        std::string v;
        for (size_t i = 0; i < b.size() && i < 4; ++i) v += (i ? "." : "") + std::to_string(b[i]);
        params.ExifGPSVersionID = v;
    }
    // The altitude reference is stored as decimal text.
    if (dir.Has(gpsAltitudeRef)) params.ExifGPSAltitudeRef = std::to_string(dir.Int(gpsAltitudeRef, 0));
    for (const TExifField& f : GpsDirFields()) ReadField(dir, f, params);
    for (const TGpsTriple& t : GpsTripleFields())
        if (dir.Has(t.Tag))
            for (uint32_t i = 0; i < 3; ++i) (params.*t.Member)[i] = dir.Real(t.Tag, i);
}

} // namespace tw
