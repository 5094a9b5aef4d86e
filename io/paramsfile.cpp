// The parameters file: the stored form of a TIOParamsVals record. All numbers are
// little-endian; a version number at the start decides which groups of members follow.
// Newer versions only add members at the places shown below, so one layout function
// serves every version; it is used both to read and to write, which keeps the two in step.
//
// Reading is bounded: every count and length is checked against the bytes that remain
// in the stream before anything is allocated or read, and a file that does not hold
// what it declares raises EIEParamsFileError. Members are read into a copy of the
// record, which replaces the record only when the whole block has been read.

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "io/bytereader.h"
#include "io/params.h"
#include "io/stream.h"

namespace tw {

namespace {

// Smallest stored size of one list entry, used to refuse counts the file cannot hold.
constexpr int64_t kTextEntryMin = 4;   // int32 length
// The code byte and the int32 payload length; the payload itself may be empty, so five bytes is
// the least one marker can take.
constexpr int64_t kMarkerEntryMin = 5; // code byte + int32 length
// Record, data set and data length, each an int32, with possibly no data after them.
constexpr int64_t kIptcEntryMin = 12;  // three int32
// The sixteen bytes the reader takes as one block per tag: group, element, VR, six unread bytes,
// then the int32 data length.
constexpr int64_t kDicomEntryMin = 16; // the entry head
constexpr int64_t kColorEntrySize = 3; // one TRGB

// Reads the layout from a stream, checking every read against its own position and end. Both are
// taken once from the stream, and after that only Raw advances the position.
class TParamsReader {
  public:
    // Lets the layout choose, at compile time, steps that only a reader may take, such as
    // assigning defaults to members of a record that the writer sees as const.
    static constexpr bool Reading = true;

    explicit TParamsReader(TStream& stream) : stream_(stream) {
        pos_ = stream.Position();
        // Taking the larger of size and position keeps Remaining from going negative when the
        // stream starts past its end; in that case every read of one or more bytes fails at once.
        end_ = std::max(stream.Size(), pos_);
    }

    int64_t Remaining() const { return end_ - pos_; }

    // Never returns, so each check can be followed straight by the read it guards. The offset
    // given is where the damaged field starts, not where reading stopped.
    [[noreturn]] void Damaged(const std::string& what, int64_t offset) const {
        throw EIEParamsFileError("Parameters file is damaged: " + what + " at offset " +
                                 std::to_string(offset));
    }

    // Every byte the reader takes passes through here, so this check is the one that bounds all
    // reads; pos_ then advances by the requested count.
    void Raw(void* target, int64_t count, const char* what) {
        if (count > Remaining())
            Damaged(std::string(what) + " needs " + std::to_string(count) + " bytes but only " +
                        std::to_string(Remaining()) + " remain",
                    pos_);
        stream_.ReadBuffer(target, count);
        pos_ += count;
    }

    int32_t ReadInt32(const char* what) {
        uint8_t b[4];
        Raw(b, 4, what);
        // Assembles the four bytes as little-endian and then takes them as signed, so the bytes FF
        // FF FF FF give -1.
        return int32_t(LoadLE32(b));
    }

    uint8_t ReadByte(const char* what) {
        uint8_t b;
        Raw(&b, 1, what);
        return b;
    }

    // A count or length of entries of at least entryMin bytes each: must not be
    // negative and must fit in what remains.
    int32_t ReadCount(const char* what, int64_t entryMin) {
        // The offset is kept before reading, so an error points at the count itself.
        int64_t at = pos_;
        int32_t n = ReadInt32(what);
        if (n < 0) Damaged("negative " + std::string(what) + " count " + std::to_string(n), at);
        // The product is taken in 64 bits, so even the largest int32 count times 16 cannot
        // overflow. Example: a TextList count of 1000 needs at least 4000 bytes; with 100 left it
        // is refused before anything is resized.
        if (int64_t(n) * entryMin > Remaining())
            Damaged(std::string(what) + " count " + std::to_string(n) + " exceeds the " +
                        std::to_string(Remaining()) + " bytes that remain",
                    at);
        return n;
    }

    // Returns exactly count bytes; a count of zero gives an empty vector without touching the
    // stream.
    std::vector<uint8_t> ReadBytes(int64_t count, const char* what) {
        // Checked before the allocation, so that nothing larger than the stream is reserved.
        if (count < 0 || count > Remaining())
            Damaged(std::string(what) + " needs " + std::to_string(count) + " bytes but only " +
                        std::to_string(Remaining()) + " remain",
                    pos_);
        std::vector<uint8_t> data(static_cast<size_t>(count));
        if (count > 0) Raw(data.data(), count, what);
        return data;
    }

    void Int32(int32_t& v, const char* what) { v = ReadInt32(what); }
    void Byte(uint8_t& v, const char* what) { v = ReadByte(what); }
    // The stored byte widens to 0..255; files before version 2 keep FileType this way.
    void ByteInt32(int32_t& v, const char* what) { v = ReadByte(what); }
    // Any nonzero byte counts as true; the writer only ever stores 0 or 1.
    void Bool(bool& v, const char* what) { v = ReadByte(what) != 0; }
    // Reads and discards in chunks of up to eight bytes into a scratch buffer, so skipping needs
    // no allocation; 8 bytes take one read, 10 take two.
    void Skip(int64_t count, const char* what) {
        uint8_t b[8];
        while (count > 0) {
            int64_t n = std::min<int64_t>(count, sizeof b);
            Raw(b, n, what);
            count -= n;
        }
    }

    void Double(double& v, const char* what) {
        uint8_t b[8];
        Raw(b, 8, what);
        uint64_t bits = 0;
        // Going from b[7] down to b[0] puts b[0] in the lowest byte, matching the writer's
        // low-byte-first order; the bits are then copied unchanged into the double.
        for (int i = 7; i >= 0; --i)
            bits = (bits << 8) | b[i];
        std::memcpy(&v, &bits, sizeof v);
    }

    void Rgb(TRGB& v, const char* what) {
        uint8_t b[3];
        Raw(b, 3, what);
        // The three stored bytes are handed to TRGB in the order they appear in the file.
        v = TRGB{b[0], b[1], b[2]};
    }

    void Text(std::string& v, const char* what) {
        int64_t at = pos_;
        int32_t n = ReadInt32(what);
        if (n < 0) Damaged("negative length " + std::to_string(n) + " of " + what, at);
        // Checked before the string is allocated, so a damaged length never reserves more than the
        // stream holds.
        if (n > Remaining())
            Damaged(std::string(what) + " length " + std::to_string(n) + " exceeds the " +
                        std::to_string(Remaining()) + " bytes that remain",
                    at);
        std::string s(size_t(n), '\0');
        if (n > 0) Raw(s.data(), n, what);
        // v changes only after the whole text has been read; on failure it keeps its former value.
        v = std::move(s);
    }

    void TextList(std::vector<std::string>& v, const char* what) {
        // Each entry holds at least its int32 length, hence four bytes per entry as the minimum.
        int32_t n = ReadCount(what, kTextEntryMin);
        v.clear();
        v.resize(size_t(n));
        for (auto& s : v)
            Text(s, what);
    }

    // The palette: a non-positive count leaves the record without palette.
    void ColorMap(std::vector<TRGB>& v, const char* what) {
        int64_t at = pos_;
        int32_t n = ReadInt32("ColorMapCount");
        v.clear();
        // A zero or negative count is accepted and leaves the palette empty; the writer stores
        // zero for an empty palette.
        if (n <= 0) return;
        // Example: 256 colours need 768 bytes. This check gives a message naming the count, before
        // ReadBytes would refuse the same case with a length message.
        if (int64_t(n) * kColorEntrySize > Remaining())
            Damaged("ColorMapCount " + std::to_string(n) + " exceeds the " + std::to_string(Remaining()) +
                        " bytes that remain",
                    at);
        std::vector<uint8_t> raw = ReadBytes(int64_t(n) * kColorEntrySize, what);
        v.resize(size_t(n));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = TRGB{raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
    }

    void Markers(TIEMarkerList& v, const char* what) {
        // Matches the zero byte the writer puts first.
        ReadByte(what); // not used
        int32_t n = ReadCount(what, kMarkerEntryMin);
        v.Clear();
        for (int32_t i = 0; i < n; ++i) {
            uint8_t code = ReadByte(what);
            // A payload length must fit in what remains, counted at one byte per unit.
            int32_t length = ReadCount("JpegMarkerList payload", 1);
            v.Add(code, ReadBytes(length, what));
        }
    }

    void Iptc(TIEIPTCInfoList& v, const char* what) {
        // Matches the zero int32 the writer puts first.
        ReadInt32(what); // not used
        int32_t n = ReadCount(what, kIptcEntryMin);
        v.Clear();
        for (int32_t i = 0; i < n; ++i) {
            int32_t record = ReadInt32(what);
            int32_t dataSet = ReadInt32(what);
            int32_t length = ReadCount("IptcInfo data", 1);
            // Record and data set are stored as int32 but kept as one byte each, so only their low
            // eight bits survive.
            v.Add(uint8_t(record), uint8_t(dataSet), ReadBytes(length, what));
        }
        // Read records count as the user's: the JPEG writer stores them in the next file.
        v.UserChanged = true;
    }

    // DICOM tags are added to those already present.
    void Dicom(TIEDicomTags& v, const char* what) {
        // A zero flag byte means no count follows; the writer always stores 1.
        if (ReadByte(what) == 0) return;
        int32_t n = ReadCount(what, kDicomEntryMin);
        for (int32_t i = 0; i < n; ++i) {
            uint8_t head[16];
            Raw(head, sizeof head, what);
            TIEDicomTag tag;
            tag.Group = LoadLE16(head);
            tag.Element = LoadLE16(head + 2);
            tag.VR = {char(head[4]), char(head[5])};
            // Bytes 6 to 11 of the head are not read; the writer leaves them zero.
            tag.Length = int32_t(LoadLE32(head + 12));
            // A zero or negative length, such as the -1 the writer keeps for an undefined length,
            // reads no data.
            if (tag.Length > 0) {
                // pos_ - 4 is the offset of the length field, which is the last four bytes of the
                // head just read.
                if (tag.Length > Remaining())
                    Damaged("DicomTags data length " + std::to_string(tag.Length) + " exceeds the " +
                                std::to_string(Remaining()) + " bytes that remain",
                            pos_ - 4);
                tag.Data = ReadBytes(tag.Length, what);
            }
            v.Add(std::move(tag));
        }
    }

    void Icc(TIEICC& v, const char* what) {
        // The profile length must fit in what remains; a length of zero passes an empty buffer to
        // LoadFromBuffer.
        int32_t length = ReadCount(what, 1);
        v.LoadFromBuffer(ReadBytes(length, what));
    }

  private:
    TStream& stream_;
    int64_t pos_ = 0;
    int64_t end_ = 0;
};

// Builds the whole file in memory and mirrors each reader method byte for byte, so a failure while
// building leaves the stream unwritten.
class TParamsWriter {
  public:
    static constexpr bool Reading = false;

    // The bytes written so far; SaveToStream hands them to the stream in one call.
    std::vector<uint8_t> Out;

    void Raw(const void* data, size_t count) {
        const auto* b = static_cast<const uint8_t*>(data);
        Out.insert(Out.end(), b, b + count);
    }
    void PutInt32(int32_t v) {
        uint32_t u = uint32_t(v);
        uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        Raw(b, 4);
    }
    // Counts and lengths above the largest int32 cannot be stored in four bytes, so they raise
    // EWriteError rather than wrapping.
    void PutCount(size_t n, const char* what) {
        if (n > size_t(std::numeric_limits<int32_t>::max()))
            throw EWriteError(std::string("Parameters file: ") + what + " is too large to store");
        PutInt32(int32_t(n));
    }

    void Int32(const int32_t& v, const char*) { PutInt32(v); }
    void Byte(const uint8_t& v, const char*) { Out.push_back(v); }
    // Keeps only the low byte, the inverse of the reader's widening.
    void ByteInt32(const int32_t& v, const char*) { Out.push_back(uint8_t(v)); }
    void Bool(const bool& v, const char*) { Out.push_back(v ? 1 : 0); }
    // Writes zeros where the reader discards bytes.
    void Skip(int64_t count, const char*) { Out.insert(Out.end(), size_t(count), 0); }
    void Double(const double& v, const char*) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 8; ++i)
            Out.push_back(uint8_t(bits >> (8 * i)));
    }
    // Stored as b, g, r, one byte each.
    void Rgb(const TRGB& v, const char*) { Out.insert(Out.end(), {v.b, v.g, v.r}); }
    void Text(const std::string& v, const char* what) {
        PutCount(v.size(), what);
        Raw(v.data(), v.size());
    }
    void TextList(const std::vector<std::string>& v, const char* what) {
        PutCount(v.size(), what);
        for (const auto& s : v)
            Text(s, what);
    }
    void ColorMap(const std::vector<TRGB>& v, const char* what) {
        PutCount(v.size(), what);
        for (const TRGB& c : v)
            Rgb(c, what);
    }
    void Markers(const TIEMarkerList& v, const char* what) {
        // The placeholder byte that the reader ignores.
        Out.push_back(0);
        PutCount(size_t(v.Count()), what);
        for (const TIEMarker& m : v.Items()) {
            Out.push_back(m.Code);
            PutCount(m.Data.size(), what);
            Raw(m.Data.data(), m.Data.size());
        }
    }
    void Iptc(const TIEIPTCInfoList& v, const char* what) {
        // The placeholder int32 that the reader ignores.
        PutInt32(0);
        PutCount(size_t(v.Count()), what);
        for (const TIEIPTCInfo& item : v.Items()) {
            PutInt32(item.Record);
            PutInt32(item.DataSet);
            PutCount(item.Data.size(), what);
            Raw(item.Data.data(), item.Data.size());
        }
    }
    void Dicom(const TIEDicomTags& v, const char* what) {
        // The flag the reader tests before it reads a count.
        Out.push_back(1);
        PutCount(size_t(v.Count()), what);
        for (const TIEDicomTag& tag : v.Items()) {
            // Six bytes of group, element and VR, then six zero bytes; with the int32 written
            // next, they make up the reader's sixteen-byte head.
            uint8_t head[12] = {uint8_t(tag.Group),        uint8_t(tag.Group >> 8), uint8_t(tag.Element),
                                uint8_t(tag.Element >> 8), uint8_t(tag.VR[0]),      uint8_t(tag.VR[1])};
            Raw(head, sizeof head);
            if (tag.Data.empty()) {
                PutInt32(std::min(tag.Length, 0)); // 0, or -1 for an undefined length
            } else {
                // When data is present, the stored length is the size of the data, not tag.Length.
                PutCount(tag.Data.size(), what);
                Raw(tag.Data.data(), tag.Data.size());
            }
        }
    }
    void Icc(const TIEICC& v, const char* what) {
        // The size is written as the count, then that many bytes from Bytes.
        PutCount(v.Size(), what);
        Raw(v.Bytes().data(), v.Size());
    }
};

} // namespace

// The layout, in file order. "v >= n" marks members that versions before n do not carry;
// members a version does not carry are left untouched when reading.
struct TIOParamsFileLayout {
    // One function drives both directions. IO is the reader or the writer and P is the record,
    // const when writing, so each member's kind and position are written once for both sides.
    template <class IO, class P> static void Transfer(IO& io, P& p, int32_t v) {
// The member's name becomes the what string, so damage messages name the member that failed.
#define TW_FIELD(kind, member) io.kind(p.member, #member)
        TW_FIELD(Text, FileName); // 8-bit text; on this system it is kept as it is (UTF-8)
        // Before version 2, FileType took one byte.
        if (v >= 2)
            TW_FIELD(Int32, FileType);
        else
            TW_FIELD(ByteInt32, FileType);
        TW_FIELD(Int32, BitsPerSample);
        TW_FIELD(Int32, SamplesPerPixel);
        TW_FIELD(Int32, Width);
        TW_FIELD(Int32, Height);
        // Stored directly: reading the resolution does not touch the EXIF resolution.
        io.Int32(p.dpiX_, "DpiX");
        io.Int32(p.dpiY_, "DpiY");
        TW_FIELD(ColorMap, ColorMap);
        if (v >= 25) {
            TW_FIELD(Int32, ImageIndex);
            TW_FIELD(Int32, ImageCount);
            TW_FIELD(Bool, ReadThumbnail);
        }
        if (v >= 38) TW_FIELD(Bool, SpareFlag);

        // TIFF
        TW_FIELD(Byte, TiffCompression);
        TW_FIELD(Int32, TiffImageIndex);
        TW_FIELD(Byte, TiffPhotometric);
        TW_FIELD(Int32, TiffPlanarConfig);
        TW_FIELD(Int32, TiffXPos);
        TW_FIELD(Int32, TiffYPos);
        TW_FIELD(Text, TiffDocumentName);
        TW_FIELD(Text, TiffImageDescription);
        TW_FIELD(Text, TiffPageName);
        TW_FIELD(Int32, TiffPageNumber);
        TW_FIELD(Int32, TiffPageCount);
        if (v >= 4) TW_FIELD(Int32, TiffImageCount);
        if (v >= 6) TW_FIELD(Int32, TiffOrientation);
        if (v >= 10) TW_FIELD(Int32, TiffJpegQuality);
        if (v >= 16) TW_FIELD(Byte, TiffJpegColorSpace);
        if (v >= 26) TW_FIELD(Int32, TiffFillOrder);
        if (v >= 30) TW_FIELD(Int32, TiffZipCompression);
        if (v >= 31) TW_FIELD(Int32, TiffSubIndex);
        if (v >= 32) TW_FIELD(Bool, TiffLittleEndian);

        // GIF
        TW_FIELD(Text, GifVersion);
        TW_FIELD(Int32, GifImageIndex);
        TW_FIELD(Int32, GifXPos);
        TW_FIELD(Int32, GifYPos);
        TW_FIELD(Int32, GifDelayTime);
        TW_FIELD(Bool, GifHasTransparency);
        TW_FIELD(Rgb, GifTransparentColor);
        TW_FIELD(Bool, GifInterlaced);
        TW_FIELD(Int32, GifScreenWidth);
        TW_FIELD(Int32, GifScreenHeight);
        TW_FIELD(Rgb, GifBackground);
        TW_FIELD(Int32, GifAspectByte);
        if (v >= 4) TW_FIELD(Int32, GifImageCount);
        if (v >= 9) TW_FIELD(TextList, GifComments);
        if (v >= 12) TW_FIELD(Byte, GifDisposal);

        // JPEG
        TW_FIELD(Byte, JpegColorSpace);
        TW_FIELD(Int32, JpegQuality);
        TW_FIELD(Byte, JpegDCTMethod);
        TW_FIELD(Bool, JpegOptimizeCoding);
        TW_FIELD(Int32, JpegSmoothing);
        TW_FIELD(Bool, JpegProgressive);
        if (v >= 1) TW_FIELD(Byte, JpegScale);
        if (v >= 4) TW_FIELD(Markers, JpegMarkerList);
        if (v >= 7) {
            TW_FIELD(Int32, JpegOriginalWidth);
            TW_FIELD(Int32, JpegOriginalHeight);
        }
        if (v >= 20) {
            TW_FIELD(Bool, JpegAutoRotate);
            TW_FIELD(Bool, JpegLoadExifThumbnail);
        }

        // JPEG 2000
        if (v >= 8) {
            TW_FIELD(Byte, Jp2ColorSpace);
            TW_FIELD(Double, Jp2Rate);
            TW_FIELD(Byte, Jp2ScalableBy);
        }

        // PCX, BMP
        TW_FIELD(Int32, PcxVersion);
        TW_FIELD(Byte, PcxCompression);
        TW_FIELD(Byte, BmpVersion);
        TW_FIELD(Byte, BmpCompression);
        if (v >= 28) TW_FIELD(Bool, BmpUseAlpha);

        // ICO and CUR. Version 0 holds two unused numbers in place of each group.
        if (v >= 1) {
            TW_FIELD(Int32, IcoImageIndex);
        } else {
            io.Skip(8, "IcoImageIndex");
            // The writer's record is const, so the default can only be assigned on the reading
            // side; if constexpr keeps that assignment out of the writer's instantiation.
            if constexpr (IO::Reading) p.IcoImageIndex = 0;
        }
        if (v >= 3) TW_FIELD(Rgb, IcoBackground);
        if (v >= 11) {
            // No count is stored here. Both sides walk the record's own containers, so those must
            // hold the same number of entries when writing and when reading.
            for (auto& size : p.IcoImageSizes) {
                io.Int32(size.Width, "IcoImageSizes");
                io.Int32(size.Height, "IcoImageSizes");
            }
            for (auto& depth : p.IcoImageDepths)
                io.Int32(depth, "IcoImageDepths");
        }
        if (v >= 1) {
            TW_FIELD(Int32, CurImageIndex);
            TW_FIELD(Int32, CurHotSpotX);
            TW_FIELD(Int32, CurHotSpotY);
        } else {
            io.Skip(8, "CurImageIndex");
            // Version 0 carries no cursor values, so all three are reset to zero on reading.
            if constexpr (IO::Reading) p.CurImageIndex = p.CurHotSpotX = p.CurHotSpotY = 0;
        }
        if (v >= 3) TW_FIELD(Rgb, CurBackground);

        // PNG
        TW_FIELD(Bool, PngInterlaced);
        TW_FIELD(Rgb, PngBackground);
        TW_FIELD(Byte, PngFilter);
        TW_FIELD(Int32, PngCompression);
        if (v >= 23) {
            TW_FIELD(TextList, PngTextKeys);
            TW_FIELD(TextList, PngTextValues);
        }

        // DICOM, PSD
        if (v >= 37) TW_FIELD(Dicom, DicomTags);
        if (v >= 27) TW_FIELD(Bool, PsdReadLayers);
        if (v >= 34) TW_FIELD(Bool, PsdLayerOption);
        if (v >= 36) TW_FIELD(Bool, PsdSpareFlag);

        // Targa
        if (v >= 3) {
            TW_FIELD(Int32, TgaXPos);
            TW_FIELD(Int32, TgaYPos);
            TW_FIELD(Bool, TgaCompressed);
            TW_FIELD(Text, TgaDescription);
            TW_FIELD(Text, TgaAuthor);
            TW_FIELD(Double, TgaDate);
            TW_FIELD(Text, TgaImageName);
            TW_FIELD(Rgb, TgaBackground);
            TW_FIELD(Double, TgaAspectRatio);
            TW_FIELD(Double, TgaGamma);
            TW_FIELD(Bool, TgaGrayscale);
        }

        // The list that is read is marked as changed by the user; see Iptc.
        if (v >= 4) TW_FIELD(Iptc, IptcInfo);
        if (v >= 5) TW_FIELD(TextList, PnmComments);
        if (v >= 6) {
            TW_FIELD(Int32, VideoFrameCount);
            TW_FIELD(Int32, VideoFrameDelay);
        }

        // PostScript and PDF
        if (v >= 14) {
            TW_FIELD(Int32, PsPaperWidth);
            TW_FIELD(Int32, PsPaperHeight);
            TW_FIELD(Byte, PsCompression);
            TW_FIELD(Text, PsTitle);
            TW_FIELD(Int32, PdfPaperWidth);
            TW_FIELD(Int32, PdfPaperHeight);
            TW_FIELD(Byte, PdfCompression);
        }
        if (v >= 15) {
            TW_FIELD(Text, PdfTitle);
            TW_FIELD(Text, PdfAuthor);
            TW_FIELD(Text, PdfSubject);
            TW_FIELD(Text, PdfKeywords);
            TW_FIELD(Text, PdfCreator);
            TW_FIELD(Text, PdfProducer);
        }

        // From here on the order is fixed even where the versions do not ascend.
        if (v >= 18) TW_FIELD(Int32, DcxImageIndex);
        // v >= 13: the annotations take no bytes.
        if (v >= 17) {
            TW_FIELD(Icc, InputIccProfile);
            TW_FIELD(Icc, OutputIccProfile);
        }
        if (v >= 33) TW_FIELD(Icc, DefaultIccProfile);
        if (v >= 18) {
            TW_FIELD(Bool, RawOption1);
            TW_FIELD(Double, RawOption2);
            TW_FIELD(Double, RawOption3);
            TW_FIELD(Double, RawOption4);
            TW_FIELD(Double, RawOption5);
            TW_FIELD(Bool, RawOption6);
            TW_FIELD(Bool, RawOption7);
            TW_FIELD(Bool, RawOption8);
            TW_FIELD(Bool, RawOption9);
            TW_FIELD(Text, RawOption10);
            TW_FIELD(Bool, RawOption11);
        }
        if (v >= 22) TW_FIELD(Bool, RawOption12);
        if (v >= 35) TW_FIELD(Text, RawOption13);
        if (v >= 21) {
            TW_FIELD(Int32, MediaFrameCount);
            TW_FIELD(Int32, MediaFrameValue);
        }
        if (v >= 23) {
            TW_FIELD(Bool, RawOption14);
            TW_FIELD(Bool, RawOption15);
            TW_FIELD(Int32, RawOption16);
            TW_FIELD(Int32, RawOption17);
        }
#undef TW_FIELD
    }
};

// Reads the version, then the members that version carries, into a copy of the record.
void TIOParamsVals::LoadFromStream(TStream& stream) {
    TParamsReader reader(stream);
    // Equal to the reader's starting position, and used to report a bad version.
    const int64_t start = stream.Position();
    int32_t version = reader.ReadInt32("version");
    // Example: a file whose version is two above ParamsFileVersion is read with the
    // ParamsFileVersion layout, and its trailing bytes stay unread.
    if (version < 0) reader.Damaged("negative version " + std::to_string(version), start);
    // A version above the highest known one is read in the layout of the highest: newer
    // versions only append members, so what follows them is simply not read.
    version = std::min(version, ParamsFileVersion);

    // Reading into a copy means an EIEParamsFileError leaves this record as it was, and members
    // the version lacks keep their current values.
    TIOParamsFields loaded = static_cast<const TIOParamsFields&>(*this);
    TIOParamsFileLayout::Transfer(reader, loaded, version);
    // Only the TIOParamsFields part is replaced; whatever else TIOParamsVals holds is kept.
    static_cast<TIOParamsFields&>(*this) = std::move(loaded);
}

void TIOParamsVals::LoadFromFile(const std::string& fileName) {
    // Opened for shared reading.
    TIEWideFileStream file(fileName, fmOpenReadShared);
    LoadFromStream(file);
}

// The file is always written in the layout of the current version.
void TIOParamsVals::SaveToStream(TStream& stream) const {
    TParamsWriter writer;
    writer.PutInt32(ParamsFileVersion);
    TIOParamsFileLayout::Transfer(writer, static_cast<const TIOParamsFields&>(*this), ParamsFileVersion);
    // Reached only if Transfer did not throw, so an oversized member leaves the stream untouched.
    stream.WriteBuffer(writer.Out.data(), int64_t(writer.Out.size()));
}

void TIOParamsVals::SaveToFile(const std::string& fileName) const {
    // Opened with fmCreate; SaveToStream then writes the whole content.
    TIEWideFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

} // namespace tw
