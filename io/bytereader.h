// Bounded reading of file data: little- and big-endian integers out of byte arrays, a
// reader over a span of memory, and a reader over a stream. Neither reader ever moves
// past the end of its data, whatever count a file declares; a read that would is cut
// short (the stream reader) or fails and marks the reader (the span reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "io/stream.h"

namespace tw {

// ---- integers out of byte arrays ----------------------------------------------------

inline uint16_t LoadLE16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint16_t LoadBE16(const uint8_t* p) {
    return uint16_t((p[0] << 8) | p[1]);
}
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBE16(p) : LoadLE16(p);
}
inline uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? LoadBE32(p) : LoadLE32(p);
}

// ---- a span of memory -------------------------------------------------------------------

// Reads integers in one byte order from a span. A read past the end returns 0, reads
// nothing and marks the reader failed (Ok() false); the position stays where it was.
class TByteSpanReader {
  public:
    explicit TByteSpanReader(std::span<const uint8_t> data, bool bigEndian = false)
        : data_(data), bigEndian_(bigEndian) {}

    size_t Size() const { return data_.size(); }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return data_.size() - pos_; }
    bool Ok() const { return ok_; }
    bool BigEndian() const { return bigEndian_; }
    void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    // Moves to an absolute position; false (and failed) beyond the end.
    bool Seek(size_t position) {
        if (position > data_.size()) return Fail();
        pos_ = position;
        return true;
    }
    bool Skip(size_t count) { return count <= Remaining() ? Seek(pos_ + count) : Fail(); }

    uint8_t U8() { return Has(1) ? data_[pos_++] : 0; }
    uint16_t U16() { return Has(2) ? Take16() : 0; }
    uint32_t U32() { return Has(4) ? Take32() : 0; }
    // The next count bytes, or an empty span (and failed) when fewer remain.
    std::span<const uint8_t> Bytes(size_t count) {
        if (!Has(count)) return {};
        std::span<const uint8_t> s = data_.subspan(pos_, count);
        pos_ += count;
        return s;
    }

  private:
    bool Fail() {
        ok_ = false;
        return false;
    }
    bool Has(size_t n) { return n <= Remaining() || Fail(); }
    uint16_t Take16() {
        uint16_t v = Load16(data_.data() + pos_, bigEndian_);
        pos_ += 2;
        return v;
    }
    uint32_t Take32() {
        uint32_t v = Load32(data_.data() + pos_, bigEndian_);
        pos_ += 4;
        return v;
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool bigEndian_;
    bool ok_ = true;
};

// ---- a stream -----------------------------------------------------------------------------

// Reads a stream that does not grow while it is read. The size is taken once; every
// read and skip is cut to what remains, so no count from a file moves the position past
// the end. Integer reads that find too few bytes return 0 and mark the reader failed.
class TByteStreamReader {
  public:
    explicit TByteStreamReader(TStream& stream, bool bigEndian = false);

    TStream& Stream() { return stream_; }
    int64_t Position() const { return pos_; }
    int64_t Size() const { return size_; }
    int64_t Remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }
    bool Ok() const { return ok_; }
    void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    // The next byte, or -1 at the end.
    int Byte();
    // Reads up to count bytes; returns how many arrived.
    int64_t Read(void* buffer, int64_t count);
    // Reads exactly count bytes, or fails (marking the reader) and returns false.
    bool ReadExact(void* buffer, int64_t count);
    uint16_t U16();
    uint32_t U32();
    // Skips up to count bytes; returns how many were skipped.
    int64_t Skip(int64_t count);
    // Moves to a position, clamped to the data.
    void SeekTo(int64_t position);
    // Takes the position from the stream after someone else has read from it.
    void Resync();

  private:
    TStream& stream_;
    int64_t size_;
    int64_t pos_;
    bool bigEndian_;
    bool ok_ = true;
};

} // namespace tw
