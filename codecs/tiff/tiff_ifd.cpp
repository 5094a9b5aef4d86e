// The TIFF directory reader: header, directory chain and entry values, all bounded by
// the size of the data.
#include "codecs/tiff/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "io/bytereader.h"

namespace tw {

// Sizes follow the field-type enum. A 0 marks an unknown type, which Bytes, Ints and Text treat as
// having no values.
int TiffTypeSize(uint16_t type) {
    switch (type) {
    case tiffBYTE:
    case tiffASCII:
    case tiffSBYTE:
    case tiffUNDEFINED: return 1;
    case tiffSHORT:
    case tiffSSHORT: return 2;
    case tiffLONG:
    case tiffSLONG:
    case tiffFLOAT:
    case tiffIFD: return 4;
    case tiffRATIONAL:
    case tiffSRATIONAL:
    case tiffDOUBLE: return 8;
    default: return 0;
    }
}

// ---- the source -----------------------------------------------------------------------

TTiffSource::TTiffSource(TStream& stream, int64_t base, bool bigEndian)
    : stream_(stream), base_(base), size_(std::max<int64_t>(0, stream.Size() - base)), bigEndian_(bigEndian) {}

// Bounds are checked before the seek, so a request reaching past the data moves nothing and
// returns false. A zero count inside the data succeeds without touching the stream.
bool TTiffSource::Read(uint64_t offset, void* buffer, uint64_t count) {
    if (!Contains(offset, count)) return false;
    if (count == 0) return true;
    stream_.SetPosition(base_ + int64_t(offset));
    return stream_.Read(buffer, int64_t(count)) == int64_t(count);
}

std::vector<uint8_t> TTiffSource::ReadUpTo(uint64_t offset, uint64_t count) {
    std::vector<uint8_t> out;
    ReadUpTo(offset, count, out);
    return out;
}

void TTiffSource::ReadUpTo(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
    out.clear();
    // An offset at or past the end gives an empty out. Otherwise the count is trimmed to what
    // remains, so 100 bytes asked at offset 950 of 1000 give at most 50.
    if (offset >= uint64_t(size_)) return;
    count = std::min<uint64_t>(count, uint64_t(size_) - offset);
    if (count == 0) return;
    out.resize(size_t(count));
    // The seek and the read share the stream's one position, so they run under the lock as a
    // single step for callers on other threads.
    std::lock_guard<std::mutex> lock(readMutex_);
    stream_.SetPosition(base_ + int64_t(offset));
    // The vector is shrunk to what the stream delivered, and a negative result from Read leaves it
    // empty.
    out.resize(size_t(std::max<int64_t>(0, stream_.Read(out.data(), int64_t(count)))));
}

uint16_t TTiffSource::U16(const uint8_t* p) const { return Load16(p, bigEndian_); }
uint32_t TTiffSource::U32(const uint8_t* p) const { return Load32(p, bigEndian_); }

// ---- a directory ----------------------------------------------------------------------

bool TTiffDir::Load(TTiffSource& source, uint32_t offset) {
    source_ = &source;
    offset_ = offset;
    next_ = 0;
    entries_.clear();
    uint8_t cnt[2];
    if (!source.Read(offset, cnt, 2)) return false;
    uint64_t n = source.U16(cnt);
    // No more entries than the data holds.
    const uint64_t room = (uint64_t(source.Size()) - offset - 2) / 12;
    // room cannot wrap, because the two-byte read above proves offset + 2 lies inside the data.
    // With 1000 bytes and offset 900, room is 98 / 12 = 8, so a declared count of 20 keeps 8
    // entries and complete becomes false.
    const bool complete = n <= room;
    n = std::min(n, room);
    // Each entry is 12 bytes: tag, type, count, then the 4-byte value field copied as stored.
    std::vector<uint8_t> raw(size_t(n) * 12);
    if (n && !source.Read(uint64_t(offset) + 2, raw.data(), raw.size())) return false;
    entries_.reserve(size_t(n));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = raw.data() + i * 12;
        TTiffEntry e;
        e.Tag = source.U16(p);
        e.Type = source.U16(p + 2);
        e.Count = source.U32(p + 4);
        std::copy(p + 8, p + 12, e.Field);
        entries_.push_back(e);
    }
    uint8_t nx[4];
    // The next offset follows the last entry, so it is read only when every declared entry was
    // inside the data. A truncated directory keeps next_ at 0.
    if (complete && source.Read(uint64_t(offset) + 2 + n * 12, nx, 4)) next_ = source.U32(nx);
    return true;
}

const TTiffEntry* TTiffDir::Find(uint16_t tag) const {
    for (const TTiffEntry& e : entries_)
        if (e.Tag == tag) return &e;
    return nullptr;
}

std::vector<uint8_t> TTiffDir::Bytes(const TTiffEntry& e, uint64_t maxBytes) const {
    const int size = TiffTypeSize(e.Type);
    if (size == 0 || !source_) return {};
    // Count times type size in 64 bits cannot overflow, and maxBytes is checked before anything is
    // allocated. For example, 2 SHORTs are 4 bytes and come from Field itself, while 3 SHORTs are
    // 6 bytes and Field holds their offset.
    const uint64_t total = uint64_t(e.Count) * uint64_t(size);
    if (total > maxBytes) return {};
    if (total <= 4) return std::vector<uint8_t>(e.Field, e.Field + total);
    // The offset is decoded in the file's byte order and checked against the data before the
    // buffer is sized.
    const uint32_t at = source_->U32(e.Field);
    if (!source_->Contains(at, total)) return {};
    std::vector<uint8_t> out(static_cast<size_t>(total));
    if (!source_->Read(at, out.data(), total)) return {};
    return out;
}

std::vector<uint8_t> TTiffDir::Bytes(uint16_t tag, uint64_t maxBytes) const {
    const TTiffEntry* e = Find(tag);
    return e ? Bytes(*e, maxBytes) : std::vector<uint8_t>();
}

std::vector<uint64_t> TTiffDir::Ints(uint16_t tag) const {
    const TTiffEntry* e = Find(tag);
    if (!e) return {};
    // Values come from Bytes with its default cap, so an entry whose values lie outside the data
    // gives an empty vector.
    const std::vector<uint8_t> b = Bytes(*e);
    const int size = TiffTypeSize(e->Type);
    std::vector<uint64_t> v;
    if (b.empty() || size == 0) return v;
    const size_t n = b.size() / size_t(size);
    v.reserve(n);
    const bool be = source_->BigEndian();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = b.data() + i * size_t(size);
        switch (e->Type) {
        case tiffBYTE:
        case tiffUNDEFINED:
        case tiffASCII: v.push_back(p[0]); break;
        // Signed types are sign-extended, so an SBYTE of -1 becomes all ones in 64 bits, and
        // callers cast back to recover the sign.
        case tiffSBYTE: v.push_back(uint64_t(int64_t(int8_t(p[0])))); break;
        case tiffSHORT: v.push_back(Load16(p, be)); break;
        case tiffSSHORT: v.push_back(uint64_t(int64_t(int16_t(Load16(p, be))))); break;
        case tiffLONG:
        case tiffIFD: v.push_back(Load32(p, be)); break;
        case tiffSLONG: v.push_back(uint64_t(int64_t(int32_t(Load32(p, be))))); break;
        // RATIONAL keeps the integer part of numerator / denominator: 7/2 gives 3, and a zero
        // denominator gives the numerator itself.
        case tiffRATIONAL: {
            const uint32_t den = Load32(p + 4, be);
            v.push_back(Load32(p, be) / (den ? den : 1));
            break;
        }
        // SRATIONAL, FLOAT, DOUBLE and unknown types give no integers at all, even for earlier
        // values.
        default: return {};
        }
    }
    return v;
}

uint32_t TTiffDir::Int(uint16_t tag, uint32_t def, uint32_t index) const {
    const TTiffEntry* e = Find(tag);
    // index is checked against the declared count before any value is decoded.
    if (!e || index >= e->Count) return def;
    const int size = TiffTypeSize(e->Type);
    // The common case, a single inline value, without building a vector.
    if (index == 0 && size > 0 && size <= 4 && uint64_t(e->Count) * size <= 4) {
        const bool be = source_->BigEndian();
        switch (e->Type) {
        case tiffBYTE:
        case tiffUNDEFINED: return e->Field[0];
        case tiffSHORT:
        case tiffSSHORT: return Load16(e->Field, be);
        case tiffLONG:
        case tiffSLONG:
        case tiffIFD: return Load32(e->Field, be);
        default: break;
        }
    }
    const std::vector<uint64_t> v = Ints(tag);
    // The cast keeps the low 32 bits, so a sign-extended SLONG of -1 comes back as 0xFFFFFFFF.
    return index < v.size() ? uint32_t(v[index]) : def;
}

double TTiffDir::Real(uint16_t tag, uint32_t index) const {
    const TTiffEntry* e = Find(tag);
    if (!e || index >= e->Count) return 0;
    const bool be = source_->BigEndian();
    if (e->Type == tiffRATIONAL || e->Type == tiffSRATIONAL) {
        uint8_t p[8];
        // A rational is 8 bytes, so it always sits out of line at the offset in Field, and only
        // the one value at index is read. For example, 72/1 gives 72.0.
        const uint32_t at = source_->U32(e->Field);
        if (!source_->Read(uint64_t(at) + uint64_t(index) * 8, p, 8)) return 0;
        const uint32_t num = Load32(p, be), den = Load32(p + 4, be);
        if (e->Type == tiffSRATIONAL)
            return double(int32_t(num)) / double(den ? int32_t(den) : 1);
        return double(num) / double(den ? den : 1);
    }
    if (e->Type == tiffFLOAT || e->Type == tiffDOUBLE) {
        // FLOAT and DOUBLE values are read through Bytes capped at 1 MiB, and non-finite results
        // come back as 0.
        const std::vector<uint8_t> b = Bytes(*e, 1 << 20);
        const size_t size = size_t(TiffTypeSize(e->Type));
        if (b.size() < (index + 1) * size) return 0;
        const uint8_t* p = b.data() + index * size;
        if (e->Type == tiffFLOAT) {
            const uint32_t bits = Load32(p, be);
            float f;
            std::memcpy(&f, &bits, 4);
            return std::isfinite(f) ? double(f) : 0;
        }
        // Each 32-bit half is loaded in the file's byte order. Big-endian files hold the high half
        // first and little-endian files the low half first, and the halves are joined before the
        // bit pattern is copied into the double.
        const uint64_t hi = Load32(p + (be ? 0 : 4), be), lo = Load32(p + (be ? 4 : 0), be);
        const uint64_t bits = (hi << 32) | lo;
        double d;
        std::memcpy(&d, &bits, 8);
        return std::isfinite(d) ? d : 0;
    }
    const std::vector<uint64_t> v = Ints(tag);
    if (index >= v.size()) return 0;
    // Ints sign-extended the signed types, so the cast back to int64 restores negative values.
    const bool isSigned = e->Type == tiffSBYTE || e->Type == tiffSSHORT || e->Type == tiffSLONG;
    return isSigned ? double(int64_t(v[index])) : double(v[index]);
}

std::string TTiffDir::Text(uint16_t tag, bool* found) const {
    if (found) *found = false;
    const TTiffEntry* e = Find(tag);
    if (!e || TiffTypeSize(e->Type) != 1) return {};
    // The cap is checked before reading, so a huge declared count allocates nothing.
    if (e->Count > 1048575) return {};
    const std::vector<uint8_t> b = Bytes(*e);
    // A short result, from values outside the data, counts as missing; found is set only when
    // every declared byte was read.
    if (b.size() != e->Count) return {};
    if (found) *found = true;
    // Text ends at the first zero byte, or at the last byte when there is none. found can be true
    // with an empty result.
    const auto zero = std::find(b.begin(), b.end(), uint8_t(0));
    return std::string(b.begin(), zero);
}

// ---- the header and the chain ---------------------------------------------------------------

bool TiffReadHeader(TStream& stream, bool relativeOffsets, TTiffHeader& header) {
    header = TTiffHeader{};
    // With relative offsets, every later offset counts from the header's stream position rather
    // than from the stream's start.
    header.Base = relativeOffsets ? stream.Position() : 0;
    uint8_t h[8];
    stream.SetPosition(header.Base);
    if (stream.Read(h, 8) != 8) return false;
    if (h[0] == 'I' && h[1] == 'I')
        header.BigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M')
        header.BigEndian = true;
    else
        return false;
    // Version is stored but not checked here, so any value after a valid byte-order mark is
    // accepted.
    header.Version = Load16(h + 2, header.BigEndian);
    header.FirstIfd = Load32(h + 4, header.BigEndian);
    return true;
}

int32_t TiffWalkChain(TTiffSource& source, uint32_t first, int32_t wantedIndex, TTiffDir* wanted, bool* found) {
    if (found) *found = false;
    // Offsets already visited are remembered, so a chain that points back ends instead of running
    // on.
    std::unordered_set<uint32_t> seen;
    uint32_t offset = first;
    int32_t count = 0;
    while (offset != 0 && uint64_t(count) < TiffMaxDirectories) {
        if (!seen.insert(offset).second) break; // a loop back to a directory already read
        uint8_t cnt[2];
        if (!source.Read(offset, cnt, 2)) break;
        const uint32_t n = source.U16(cnt);
        // A directory with no entries ends the walk and is not counted.
        if (n == 0) break;
        // The walk goes on counting after the wanted directory is loaded, and found stays false
        // when the chain has no more than wantedIndex directories.
        if (count == wantedIndex && wanted) {
            wanted->Load(source, offset);
            if (found) *found = true;
        }
        ++count;
        uint8_t nx[4];
        // Only the next offset is read here; the entries of directories that are not wanted are
        // never loaded.
        if (!source.Read(uint64_t(offset) + 2 + uint64_t(n) * 12, nx, 4)) break;
        const uint32_t next = source.U32(nx);
        // The next offset must lie inside the data, at or past 8, below 2^31 and differ from the
        // current one. Anything else ends the walk with the count so far.
        if (next == offset || next >= 0x80000000u || next < 8 || next >= uint64_t(source.Size())) break;
        offset = next;
    }
    return count;
}

} // namespace tw
