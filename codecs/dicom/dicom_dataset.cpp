// The walk over the data set: element after element up to the pixel data, every element
// kept in the tag list, the image's own elements interpreted.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/dicom/dicom_dictionary.h"
#include "codecs/dicom/dicom_internal.h"

namespace tw {

namespace {

// Item and delimitation tags all sit in group FFFE; the item, the item end and the sequence end
// differ only by element.
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemEnd = 0xE00D;
constexpr uint16_t kSequenceEnd = 0xE0DD;
// A 32-bit length with every bit set is the undefined length: the extent is then marked by
// delimitation elements instead.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// Sequences and items of undefined length nest no deeper than this; real files stay far
// below it, and a file that goes on nesting is refused at once.
constexpr size_t kMaxNesting = 100;

// Explicit representations whose length takes 4 bytes, after 2 reserved bytes.
bool HasLongLength(const char vr[2]) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ",
                                        "SV", "UC", "UN", "UR", "UT", "UV"};
    for (const char* l : kLong)
        if (vr[0] == l[0] && vr[1] == l[1]) return true;
    return false;
}

// Bytes 4 and 5 of a header count as an explicit representation outside group 2 only when both are
// capital letters.
bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Bytes of one number of a representation.
int NumberSize(const char vr[2]) {
    auto is = [&](const char* s) { return vr[0] == s[0] && vr[1] == s[1]; };
    if (is("SS") || is("US")) return 2;
    if (is("UL") || is("SL") || is("FL")) return 4;
    if (is("FD")) return 8;
    // Every other representation, text included, counts as one byte, so a one-byte value of it is
    // still read as a number in Interpret.
    return 1;
}

// Spaces and zero bytes are both padding in values; for example "MONOCHROME2 " becomes
// "MONOCHROME2".
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return s.substr(b, e - b);
}

std::string TagName(uint16_t group, uint16_t element) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "(%04X,%04X)", group, element);
    return buf;
}

// The text of a value, up to its first zero byte.
std::string TextOf(const std::vector<uint8_t>& value) {
    auto zero = std::find(value.begin(), value.end(), uint8_t(0));
    return std::string(value.begin(), zero);
}

// What one level of undefined-length nesting is.
enum class TLevel : uint8_t { Sequence, Item };

// Reads one element per call, keeping a stack of open undefined-length sequences and items. The
// transfer syntax read in group 2 switches the byte order and the implicit representation for
// every later element.
class TWalker {
  public:
    TWalker(TByteStreamReader& in, TIEDicomTags& tags, TDicomImageInfo& info) : in_(in), tags_(tags), info_(info) {}

    // Stops right after the pixel data header, so the reader is left at the start of that
    // element's value; reaching the end without pixel data is not an error here.
    std::string Run() {
        while (!in_.AtEnd()) {
            std::string err = Element();
            if (!err.empty()) return err;
            if (info_.HasPixelData) return {};
        }
        return {};
    }

  private:
    std::string Element() {
        const int64_t start = in_.Position();
        uint8_t head[8];
        if (in_.Read(head, 8) != 8)
            return "DICOM: the data ends early, inside the element header at offset " + std::to_string(start);
        // Group 2 is always little-endian, so the group is first read little-endian; group and
        // element are re-read big-endian only outside it.
        uint16_t group = LoadLE16(head), element = LoadLE16(head + 2);
        const bool big = info_.BigEndian && group != 2;
        if (big) {
            group = LoadBE16(head);
            element = LoadBE16(head + 2);
        }
        // The first element outside group 2 ends the file meta information; a deflated data set
        // would be compressed from here on, so it is refused at this point.
        if (group != 2 && !metaDone_) {
            metaDone_ = true;
            if (info_.TransferSyntax == DicomDeflated)
                return std::string("DICOM: the deflated transfer syntax ") + DicomDeflated + " is not supported";
        }

        const char* dictVR = DicomDictionaryVR(group, element);
        char vr[2] = {dictVR[0], dictVR[1]};
        char fileVR[2] = {0, 0};
        uint32_t length;
        const bool delimiter = dictVR[0] == '!';
        // The file's representation is taken in group 2, or elsewhere when the syntax is not
        // implicit and the two bytes look like one; otherwise bytes 4..7 are a 32-bit length. The
        // dictionary's representation wins unless it is "xs", where the file's fills in.
        const bool implicitData = implicit_ && group != 2;
        if (!delimiter && !implicitData && (group == 2 || (IsCapital(head[4]) && IsCapital(head[5])))) {
            fileVR[0] = char(head[4]);
            fileVR[1] = char(head[5]);
            if (vr[0] == 'x') {
                vr[0] = fileVR[0];
                vr[1] = fileVR[1];
            }
            // Long form: bytes 6..7 are reserved and the length is in the next 4 bytes, a 12-byte
            // header; the short form keeps a 2-byte length in bytes 6..7.
            if (HasLongLength(fileVR)) {
                uint8_t l[4];
                if (in_.Read(l, 4) != 4)
                    return "DICOM: the data ends early, inside the element header at offset " +
                           std::to_string(start);
                length = Load32(l, big);
            } else {
                length = Load16(head + 6, big);
            }
        } else {
            length = Load32(head + 4, big);
        }

        // Only pixel data outside every undefined-length level ends the walk; its value is not
        // read, it is not added to the tags, and fileVR stays zero for implicit data.
        if (group == 0x7FE0 && element == 0x0010 && levels_.empty()) {
            info_.HasPixelData = true;
            info_.PixelDataLength = length == kUndefinedLength ? -1 : int64_t(length);
            info_.PixelDataVR[0] = fileVR[0];
            info_.PixelDataVR[1] = fileVR[1];
            return {};
        }

        // An undefined length stores the element with no data and length -1, then opens a level:
        // an item opens an Item, anything else a Sequence. A delimiter with this length only
        // closes.
        if (length == kUndefinedLength) {
            tags_.Add(group, element, vr, nullptr, -1);
            if (group == kItemGroup && (element == kItemEnd || element == kSequenceEnd)) {
                Close(element);
                return {};
            }
            levels_.push_back(group == kItemGroup && element == kItem ? TLevel::Item : TLevel::Sequence);
            if (levels_.size() > kMaxNesting)
                return "DICOM: sequences nest deeper than " + std::to_string(kMaxNesting) + " levels at offset " +
                       std::to_string(start);
            return {};
        }
        // Delimiters of defined length close their level too and are then stored like any other
        // element.
        if (group == kItemGroup && (element == kItemEnd || element == kSequenceEnd)) Close(element);

        std::vector<uint8_t> value;
        if (length > 0) {
            // Checked before resizing, so a declared length larger than the remaining data fails
            // without allocating it.
            if (int64_t(length) > in_.Remaining())
                return "DICOM: the data ends early: element " + TagName(group, element) + " declares " +
                       std::to_string(length) + " bytes, " + std::to_string(in_.Remaining()) + " remain";
            value.resize(length);
            in_.ReadExact(value.data(), int64_t(length));
        }
        std::string err;
        // Only top-level elements with a value are interpreted. Elements inside undefined-length
        // levels are stored only, and a sequence of defined length is kept as one opaque value.
        // The tag is stored even when interpretation reports an error.
        if (levels_.empty() && length > 0) err = Interpret(group, element, vr, value, big);
        TIEDicomTag tag;
        tag.Group = group;
        tag.Element = element;
        tag.VR = {vr[0], vr[1]};
        tag.Length = int32_t(value.size());
        tag.Data = std::move(value);
        tags_.Add(std::move(tag));
        return err;
    }

    // An item or sequence delimitation closes what it delimits.
    void Close(uint16_t element) {
        // An item end pops only an Item on top of the stack, so one without an open item changes
        // nothing.
        if (element == kItemEnd) {
            if (!levels_.empty() && levels_.back() == TLevel::Item) levels_.pop_back();
            return;
        }
        // A sequence end pops up to and including the nearest Sequence, closing items left open;
        // [Sequence, Item] becomes empty.
        while (!levels_.empty()) {
            TLevel l = levels_.back();
            levels_.pop_back();
            if (l == TLevel::Sequence) break;
        }
    }

    std::string Interpret(uint16_t group, uint16_t element, const char vr[2], const std::vector<uint8_t>& value,
                          bool big) {
        // The value as one number, when it holds exactly one.
        const int size = NumberSize(vr);
        // Any size other than 1, 2 or 4 bytes matching the representation leaves 0.
        uint32_t number = 0;
        if (value.size() == size_t(size)) {
            if (size == 1) number = value[0];
            else if (size == 2) number = Load16(value.data(), big);
            else if (size == 4) number = Load32(value.data(), big);
        }
        const uint32_t tag = (uint32_t(group) << 16) | element;
        double d;
        switch (tag) {
        // The transfer syntax sets BigEndian and implicit_ for the elements that follow; group 2
        // itself stays explicit little-endian.
        case 0x00020010:
            info_.TransferSyntax = Trim(TextOf(value));
            if (info_.TransferSyntax == DicomExplicitBig) info_.BigEndian = true;
            implicit_ = info_.TransferSyntax == DicomImplicitLittle;
            break;
        case 0x00280002: info_.SamplesPerPixel = int(number); break;
        case 0x00280004: {
            std::string s = Trim(TextOf(value));
            std::transform(s.begin(), s.end(), s.begin(), [](char c) { return char(std::toupper(uint8_t(c))); });
            info_.Photometric = s;
            break;
        }
        case 0x00280006: info_.PlanarConfiguration = int(number); break;
        case 0x00280008: {
            int64_t frames;
            const std::string text = Trim(TextOf(value));
            // The number of frames is an integer string; a value outside the 32-bit range is
            // refused like one that is not a number.
            if (!DicomParseInteger(text, frames) || frames > INT32_MAX || frames < INT32_MIN)
                return "DICOM: the number of frames \"" + text + "\" is not a whole number";
            info_.Frames = int32_t(frames);
            break;
        }
        case 0x00280010: info_.Rows = int(number); break;
        case 0x00280011: info_.Columns = int(number); break;
        case 0x00280100:
            // Bits allocated and bits stored stand in for each other until the other is read: only
            // (0028,0100) = 16 gives 16 for both.
            info_.BitsAllocated = int(number);
            info_.BitsAllocatedKnown = true;
            if (!info_.BitsStoredKnown) info_.BitsStored = int(number);
            break;
        case 0x00280101:
            info_.BitsStored = int(number);
            info_.BitsStoredKnown = true;
            if (!info_.BitsAllocatedKnown) info_.BitsAllocated = int(number);
            break;
        case 0x00280103: info_.PixelRepresentation = int(number); break;
        case 0x00281101:
        case 0x00281102:
        case 0x00281103:
            // Entries (0 for 65536), first value, bits per entry.
            if (value.size() >= 6) {
                // Elements 0x1101..0x1103 select red, green and blue as 0, 1 and 2.
                TDicomLut& lut = info_.Palette[element - 0x1101];
                const int entries = Load16(value.data(), big);
                lut.Entries = entries == 0 ? 65536 : entries;
                lut.First = Load16(value.data() + 2, big);
                // Under SS the first value is sign-extended: 0xFFFF becomes -1.
                if (vr[0] == 'S' && vr[1] == 'S') lut.First = int16_t(lut.First);
                lut.Bits = Load16(value.data() + 4, big);
                lut.Described = true;
            }
            break;
        case 0x00281201:
        case 0x00281202:
        case 0x00281203: info_.Palette[element - 0x1201].Data = value; break;
        case 0x00281050:
            // A centre of 0, or one that is not a number, leaves -1, the value that turns
            // windowing off.
            info_.WindowCenter = DicomParseDecimal(TextOf(value), d) && d != 0 ? d : -1;
            break;
        case 0x00281051: info_.WindowWidth = DicomParseDecimal(TextOf(value), d) ? d : -1; break;
        // A rescale value that is not a number leaves the identity in force.
        case 0x00281052:
            if (DicomParseDecimal(TextOf(value), d)) info_.RescaleIntercept = d;
            break;
        case 0x00281053:
            if (DicomParseDecimal(TextOf(value), d)) info_.RescaleSlope = d;
            break;
        default: break;
        }
        return {};
    }

    TByteStreamReader& in_;
    TIEDicomTags& tags_;
    TDicomImageInfo& info_;
    std::vector<TLevel> levels_;
    bool implicit_ = false; // the transfer syntax says implicit VR little-endian
    // Set by the first element outside group 2, so the deflated check runs only once.
    bool metaDone_ = false;
};

// The first value, trimmed; "+" dropped (from_chars does not take it).
std::string FirstValue(const std::string& text) {
    // Multi-valued strings are split at backslashes; for example " +40\400" gives "40".
    std::string s = Trim(text.substr(0, text.find('\\')));
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    return s;
}

} // namespace

// from_chars must consume the whole first value, so "40 mm" fails; out-of-range and non-finite
// results fail too, leaving value untouched.
bool DicomParseDecimal(const std::string& text, double& value) {
    const std::string s = FirstValue(text);
    if (s.empty()) return false;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// The whole value must be digits after an optional minus sign: "3.0" fails because parsing stops
// at the point.
bool DicomParseInteger(const std::string& text, int64_t& value) {
    const std::string s = FirstValue(text);
    if (s.empty()) return false;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    value = v;
    return true;
}

std::string DicomWalkDataSet(TByteStreamReader& in, TIEDicomTags& tags, TDicomImageInfo& info) {
    return TWalker(in, tags, info).Run();
}

} // namespace tw
