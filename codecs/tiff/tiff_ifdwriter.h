// Writing one TIFF directory: values that do not fit in an entry go to the stream as they
// are added (each at an even offset), the entries are written last, sorted by tag. All
// values are little-endian; offsets count from the position of the file's header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/stream.h"

namespace tw {

class TTiffIfdWriter {
  public:
    // base: the stream position of the header; abortFlag is set by a short write.
    TTiffIfdWriter(TStream& stream, int64_t base, bool* abortFlag);

    void Short(uint16_t tag, uint16_t value) { Shorts(tag, {value}); }
    void Shorts(uint16_t tag, const std::vector<uint16_t>& values);
    void Long(uint16_t tag, uint32_t value) { Longs(tag, {value}); }
    void Longs(uint16_t tag, const std::vector<uint32_t>& values);
    void Rational(uint16_t tag, double value) { Rationals(tag, {value}); }
    void Rationals(uint16_t tag, const std::vector<double>& values, bool isSigned = false);
    // Text with its terminating zero; an empty text writes no entry.
    void Ascii(uint16_t tag, const std::string& text);
    // Raw values of the given type (count values, bytes of them).
    void Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes);

    bool Has(uint16_t tag) const;
    size_t Count() const { return entries_.size(); }

    // The offset (from the header) the stream is at, padded to an even offset first. False
    // when the file has grown beyond what 32-bit offsets reach.
    bool Even(uint32_t& offset);
    // Offset of the stream position, from the header.
    uint64_t Here();

    // Writes the directory at the next even offset with the given next-directory offset;
    // returns its offset (0 on failure).
    uint32_t Write(uint32_t next);

    // A rational as TIFF stores it: numerator and denominator for a value (denominator
    // 1000000 divided by 10 while the numerator would not fit).
    static void ToRational(double value, bool isSigned, uint32_t& numerator, uint32_t& denominator);

  private:
    struct TEntry {
        uint16_t Tag, Type;
        uint32_t Count;
        uint8_t Field[4];
    };
    void Add(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes);
    void Put(const void* data, size_t size);

    TStream& stream_;
    int64_t base_;
    bool* abort_;
    bool tooLarge_ = false;
    std::vector<TEntry> entries_;
};

// Byte by byte: GCC 12 misreads an initializer-list insert into an empty vector at -O3 as
// an overflow.
inline void PutLE16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutLE32(std::vector<uint8_t>& b, uint32_t v) {
    PutLE16(b, v);
    PutLE16(b, v >> 16);
}

} // namespace tw
