// Writing one TIFF directory and the values its entries point at.
#include "codecs/tiff/tiff_ifdwriter.h"

#include <algorithm>
#include <cmath>

#include "codecs/tiff/tiff_ifd.h"

namespace tw {

TTiffIfdWriter::TTiffIfdWriter(TStream& stream, int64_t base, bool* abortFlag)
    : stream_(stream), base_(base), abort_(abortFlag) {}

void TTiffIfdWriter::Put(const void* data, size_t size) {
    // A zero size writes nothing. Other sizes go through CheckedWrite with the shared abort flag.
    if (size) CheckedWrite(stream_, abort_, data, int64_t(size));
}

// A position before the base counts as 0.
uint64_t TTiffIfdWriter::Here() { return uint64_t(std::max<int64_t>(0, stream_.Position() - base_)); }

bool TTiffIfdWriter::Even(uint32_t& offset) {
    uint64_t here = Here();
    // An odd position gets one zero pad byte, so 1001 becomes offset 1002.
    if (here & 1) {
        const uint8_t zero = 0;
        Put(&zero, 1);
        ++here;
    }
    // Past this limit the offset no longer fits comfortably in 32 bits. The writer then marks
    // itself too large and sets the abort flag, and Write returns 0 from then on.
    if (here > 0xFFFFFFF0u) {
        tooLarge_ = true;
        if (abort_) *abort_ = true;
        return false;
    }
    offset = uint32_t(here);
    return true;
}

bool TTiffIfdWriter::Has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const TEntry& e) { return e.Tag == tag; });
}

void TTiffIfdWriter::Add(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
    TEntry e{tag, type, count, {0, 0, 0, 0}};
    // Up to 4 bytes sit left-aligned in the value field with zeros after them. Larger values go to
    // the stream now, at an even offset, and the field holds that offset little-endian.
    if (bytes.size() <= 4) {
        std::copy(bytes.begin(), bytes.end(), e.Field);
    } else {
        uint32_t at = 0;
        // When the offset would overflow, the entry is not added.
        if (!Even(at)) return;
        Put(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) e.Field[i] = uint8_t(at >> (8 * i));
    }
    // Adding a tag again replaces its entry, but out-of-line bytes written for the old one stay in
    // the stream.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const TEntry& x) { return x.Tag == tag; }),
                   entries_.end());
    entries_.push_back(e);
}

void TTiffIfdWriter::Shorts(uint16_t tag, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) PutLE16(b, v);
    Add(tag, tiffSHORT, uint32_t(values.size()), b);
}

void TTiffIfdWriter::Longs(uint16_t tag, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) PutLE32(b, v);
    Add(tag, tiffLONG, uint32_t(values.size()), b);
}

void TTiffIfdWriter::ToRational(double value, bool isSigned, uint32_t& numerator, uint32_t& denominator) {
    // Non-finite values, and negative values for unsigned rationals, become 0.
    if (!std::isfinite(value)) value = 0;
    if (!isSigned && value < 0) value = 0;
    const double limit = 2147483640.0;
    double d = 1000000;
    while (d > 1 && std::fabs(value * d) > limit) d /= 10;
    const double n = std::nearbyint(std::clamp(value * d, isSigned ? -limit : 0.0, limit));
    // A negative signed numerator is stored in two's complement.
    numerator = isSigned ? uint32_t(int32_t(n)) : uint32_t(n);
    denominator = uint32_t(d);
}

void TTiffIfdWriter::Rationals(uint16_t tag, const std::vector<double>& values, bool isSigned) {
    std::vector<uint8_t> b;
    for (double v : values) {
        uint32_t n, d;
        ToRational(v, isSigned, n, d);
        PutLE32(b, n);
        PutLE32(b, d);
    }
    Add(tag, isSigned ? tiffSRATIONAL : tiffRATIONAL, uint32_t(values.size()), b);
}

void TTiffIfdWriter::Ascii(uint16_t tag, const std::string& text) {
    if (text.empty()) return;
    // Text is cut at an embedded zero and one terminator is appended, so "ab" becomes 3 bytes and
    // fits inline.
    const std::string s = text.substr(0, text.find('\0'));
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    Add(tag, tiffASCII, uint32_t(b.size()), b);
}

void TTiffIfdWriter::Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes) {
    Add(tag, type, count, bytes);
}

uint32_t TTiffIfdWriter::Write(uint32_t next) {
    uint32_t at = 0;
    if (!Even(at)) return 0;
    // Entries go out in ascending tag order, whatever order they were added in.
    std::sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    std::vector<uint8_t> b;
    // Layout: a 2-byte entry count, 12 bytes per entry, then the 4-byte next-directory offset.
    PutLE16(b, uint32_t(entries_.size()));
    for (const TEntry& e : entries_) {
        PutLE16(b, e.Tag);
        PutLE16(b, e.Type);
        PutLE32(b, e.Count);
        b.insert(b.end(), e.Field, e.Field + 4);
    }
    PutLE32(b, next);
    Put(b.data(), b.size());
    // An offset overflow at any earlier Add or here makes the whole directory report failure.
    return tooLarge_ ? 0 : at;
}

} // namespace tw
