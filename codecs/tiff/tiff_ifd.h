// The TIFF directory reader: the header, the chain of image file directories (IFDs) and
// the values of their entries. Every offset and count taken from the file is checked
// against the file's size before anything is read or allocated; a value that does not
// lie inside the file is reported as absent.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "io/stream.h"

namespace tw {

// Field types of a directory entry.
enum : uint16_t {
    tiffBYTE = 1,
    tiffASCII = 2,
    tiffSHORT = 3,
    tiffLONG = 4,
    tiffRATIONAL = 5,
    tiffSBYTE = 6,
    tiffUNDEFINED = 7,
    tiffSSHORT = 8,
    tiffSLONG = 9,
    tiffSRATIONAL = 10,
    tiffFLOAT = 11,
    tiffDOUBLE = 12,
    tiffIFD = 13,
};

// Bytes per value of a field type (0 for unknown types).
int TiffTypeSize(uint16_t type);

// The bytes of a TIFF structure: a stream from a base position on, in one byte order.
// Offsets are relative to the base; reads never go past the stream's end.
class TTiffSource {
  public:
    TTiffSource(TStream& stream, int64_t base, bool bigEndian);

    TStream& Stream() { return stream_; }
    int64_t Base() const { return base_; }
    bool BigEndian() const { return bigEndian_; }
    // Bytes from the base to the end of the stream.
    int64_t Size() const { return size_; }
    // True when [offset, offset + count) lies inside the data.
    bool Contains(uint64_t offset, uint64_t count) const {
        return offset <= uint64_t(size_) && count <= uint64_t(size_) - offset;
    }
    // Reads exactly count bytes at offset; false (nothing read) when they are not all there.
    bool Read(uint64_t offset, void* buffer, uint64_t count);
    // Up to count bytes at offset (fewer at the end of the data).
    std::vector<uint8_t> ReadUpTo(uint64_t offset, uint64_t count);
    // The same into out, whose buffer is kept from one call to the next. Threads that
    // decode strips side by side may call this one at the same time.
    void ReadUpTo(uint64_t offset, uint64_t count, std::vector<uint8_t>& out);

    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;

  private:
    TStream& stream_;
    int64_t base_;
    int64_t size_;
    bool bigEndian_;
    std::mutex readMutex_;
};

// One 12-byte entry: tag, type, count and the value field as stored.
struct TTiffEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Field[4] = {0, 0, 0, 0};
};

// One directory and typed access to its entries' values.
class TTiffDir {
  public:
    TTiffDir() = default;
    // Loads the directory at offset: its entry count, the entries (as many as the data
    // holds) and the offset of the next directory (0 when the data ends first). False
    // when not even the entry count can be read.
    bool Load(TTiffSource& source, uint32_t offset);

    uint32_t Offset() const { return offset_; }
    uint32_t Next() const { return next_; }
    const std::vector<TTiffEntry>& Entries() const { return entries_; }
    TTiffSource* Source() const { return source_; }

    const TTiffEntry* Find(uint16_t tag) const;
    bool Has(uint16_t tag) const { return Find(tag) != nullptr; }

    // The bytes of an entry's values (count x type size): from the value field when they
    // fit in 4 bytes, else from the offset it holds. Empty when they do not lie inside the
    // data or exceed maxBytes.
    std::vector<uint8_t> Bytes(const TTiffEntry& e, uint64_t maxBytes = uint64_t(1) << 30) const;
    std::vector<uint8_t> Bytes(uint16_t tag, uint64_t maxBytes = uint64_t(1) << 30) const;

    // Integer values of an entry (BYTE, SHORT, LONG, IFD and their signed forms; RATIONAL
    // values as their integer part). Empty when the tag is missing or its values are not
    // inside the data.
    std::vector<uint64_t> Ints(uint16_t tag) const;
    // The value at index, or def when the tag or the index is missing.
    uint32_t Int(uint16_t tag, uint32_t def, uint32_t index = 0) const;
    // A rational value as a double (a zero denominator counts as 1); integer types are
    // taken as they are. 0 when missing.
    double Real(uint16_t tag, uint32_t index = 0) const;
    // Text: the value bytes up to the first zero byte; strings longer than 1048575 bytes
    // are not read (found is then false, as for a missing tag).
    std::string Text(uint16_t tag, bool* found = nullptr) const;

  private:
    TTiffSource* source_ = nullptr;
    uint32_t offset_ = 0;
    uint32_t next_ = 0;
    std::vector<TTiffEntry> entries_;
};

// The header of a TIFF structure at the stream's position.
struct TTiffHeader {
    int64_t Base = 0; // stream position that offsets count from
    bool BigEndian = false;
    uint16_t Version = 0; // 42; 43 marks a BigTIFF file
    uint32_t FirstIfd = 0;
};

// Reads the 8-byte header at the stream's position; false unless it starts with "II" or
// "MM". With relativeOffsets the base is that position, else 0.
bool TiffReadHeader(TStream& stream, bool relativeOffsets, TTiffHeader& header);

// The directories of the main chain: their number, and (when wanted is not null) the
// directory whose number is wantedIndex. The walk ends at a count of 0, at a next offset
// of 0, below 8 or beyond the data, at a directory already visited (a loop), or after
// TiffMaxDirectories directories.
constexpr uint32_t TiffMaxDirectories = 1u << 16;
int32_t TiffWalkChain(TTiffSource& source, uint32_t first, int32_t wantedIndex, TTiffDir* wanted,
                      bool* found);

} // namespace tw
