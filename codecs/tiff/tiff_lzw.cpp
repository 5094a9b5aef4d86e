#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff.h"

namespace tw {

namespace {

constexpr int kClearCode = 256;
constexpr int kEndCode = 257;
constexpr int kFirstFree = 258;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;
constexpr int kTableSize = 1 << kMaxWidth; // codes 0..4095
// No string is longer than the table has entries.
constexpr size_t kMaxString = kTableSize;

// ---- Decoding --------------------------------------------------------------------

// A string of the table. Its first eight bytes are kept in the entry, so that the short
// strings of noisy images are written without reading the output back; a longer string is
// copied from where it was last written: every string is a string written before plus the
// first byte written after it, so it lies whole in the output since the last clear code.
// Positions count from that clear code.
struct TLzwEntry {
    uint64_t Head = 0; // the first bytes, the first in the lowest bits
    uint32_t Pos = 0;
    uint32_t Length = 0;
};

// Bytes after the output that a write may fill with garbage.
constexpr size_t kCopySlack = 8;

// Writes a string's first eight bytes (and garbage after a shorter string).
inline void StoreHead(uint8_t* to, uint64_t head) {
    if constexpr (std::endian::native == std::endian::big) head = __builtin_bswap64(head);
    std::memcpy(to, &head, 8);
}

// A string's first eight bytes with one more byte after it.
inline uint64_t Extend(uint64_t head, uint32_t length, uint8_t byte) {
    return length < 8 ? head | uint64_t(byte) << (8 * length) : head;
}

// Where decoding stands. Offsets count in the output buffer.
struct TLzwCursor {
    size_t BitPos = 0;
    size_t Filled = 0;     // the output ends here
    size_t ClearStart = 0; // the output since the last clear code starts here
    int Width = kMinWidth;
    int Previous = -1; // the last code, -1 after a clear code
    int NextFree = kFirstFree;
    uint32_t PreviousPos = 0; // where the last code's string was written
    uint32_t PreviousLength = 0;
    uint64_t PreviousHead = 0;
};

// Why a run of decoding stopped.
enum class TLzwStop { Target, Room, EndedEarly, Bad };

// The next code of data[0 .. size), most significant bit first, at bit bitPos, read byte
// by byte (the decoding loop reads codes far from the end with one 8-byte load); false
// when the data holds no whole code.
inline bool ReadCodeNearEnd(const uint8_t* data, size_t size, size_t& bitPos, int width, int& code) {
    const size_t byte = bitPos >> 3;
    if (bitPos + size_t(width) > size * 8) return false;
    uint32_t window = 0;
    for (size_t i = 0; i < 3; ++i)
        window = (window << 8) | (byte + i < size ? data[byte + i] : 0u);
    window <<= 8 + (bitPos & 7); // the code's first bit at bit 31
    code = int(window >> (32 - width));
    bitPos += size_t(width);
    return true;
}

// Writes a string of the table at out + filled. Roomy: the longest string and the copy
// slack fit after it. Otherwise no byte at or past `end` is written (the string is cut
// there; decoding stops with it).
template <bool Roomy>
inline void PutString(uint8_t* out, size_t filled, size_t end, const uint8_t* since, const TLzwEntry& e) {
    uint8_t* to = out + filled;
    if constexpr (Roomy) {
        StoreHead(to, e.Head);
        if (e.Length > 8) std::memcpy(to + 8, since + e.Pos + 8, e.Length - 8);
    } else {
        const size_t n = std::min<size_t>(e.Length, end - filled);
        for (size_t i = 0; i < n && i < 8; ++i) to[i] = uint8_t(e.Head >> (8 * i));
        for (size_t i = 8; i < n; ++i) to[i] = since[e.Pos + i];
    }
}

// Decodes codes into out until the output reaches target. Roomy: every string fits
// (with the copy slack) below room + kMaxString + kCopySlack, and the run stops with Room
// when the output passes room; otherwise nothing is written at or past target.
// One path for bytes and strings, without a branch between them (which photographs would
// make unpredictable). The cursor is copied into a local, which the compiler keeps in
// registers (the byte stores into out could alias the caller's copy). The table has room
// for one entry past the last code: the first code after a clear code writes an entry
// there or at the next free code without adding it.
template <bool Roomy>
TLzwStop DecodeRun(TLzwCursor& at, TLzwEntry* table, const uint8_t* data, size_t size, uint8_t* out, size_t target,
                   size_t room) {
    if (at.Filled >= target) return TLzwStop::Target;
    TLzwCursor c = at;
    TLzwStop stop = TLzwStop::Target;
    // One test per code: below `last` the output needs more and, when roomy, has room.
    const size_t last = Roomy ? std::min(target - 1, room) : target - 1;
    // Below this bit a code can be read with one 8-byte load.
    const size_t quick = size >= 8 ? (size - 8) * 8 : 0;
    // The width grows when the next free code reaches growAt.
    int growAt = c.Width < kMaxWidth ? (1 << c.Width) - 1 : kTableSize + 1;
    while (c.Filled <= last) {
        int code = 0;
        if (c.BitPos < quick) [[likely]] {
            uint64_t window;
            std::memcpy(&window, data + (c.BitPos >> 3), 8);
            if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
            code = int((window << (c.BitPos & 7)) >> (64 - c.Width));
            c.BitPos += size_t(c.Width);
        } else if (!ReadCodeNearEnd(data, size, c.BitPos, c.Width, code)) {
            stop = TLzwStop::EndedEarly;
            break;
        }
        TLzwEntry e;
        if (code < c.NextFree && code != kClearCode && code != kEndCode) [[likely]] {
            e = table[code];
            PutString<Roomy>(out, c.Filled, target, out + c.ClearStart, e);
        } else if (code == kClearCode) {
            c.NextFree = kFirstFree;
            c.Width = kMinWidth;
            growAt = (1 << kMinWidth) - 1;
            c.Previous = -1;
            c.ClearStart = c.Filled;
            continue;
        } else if (code == c.NextFree && c.Previous >= 0) {
            // The string being defined by this very code (KwKwK): the previous string
            // and its own first byte. The previous string lies just before this one: the
            // copy of the bytes after the first eight reaches only this string's first
            // byte, written with the first eight, and never overlaps what it writes.
            e = TLzwEntry{Extend(c.PreviousHead, c.PreviousLength, uint8_t(c.PreviousHead)), c.PreviousPos,
                          c.PreviousLength + 1};
            PutString<Roomy>(out, c.Filled, target, out + c.ClearStart, e);
        } else {
            stop = code == kEndCode ? TLzwStop::EndedEarly : TLzwStop::Bad;
            break;
        }
        // The previous string and the first byte of this one, which follows it; nothing
        // is added by the first code after a clear code.
        const int add = c.Previous >= 0 ? 1 : 0;
        if (c.NextFree + add > kTableSize) { // the table is full
            stop = TLzwStop::Bad;
            break;
        }
        table[c.NextFree] =
            TLzwEntry{Extend(c.PreviousHead, c.PreviousLength, uint8_t(e.Head)), c.PreviousPos, c.PreviousLength + 1};
        c.NextFree += add;
        // Early change: the width grows when the next free code needs one bit more than
        // the codes written so far, one code before the encoder's first wider code.
        if (c.NextFree == growAt) [[unlikely]] {
            ++c.Width;
            growAt = c.Width < kMaxWidth ? (1 << c.Width) - 1 : kTableSize + 1;
        }
        c.PreviousHead = e.Head;
        c.Previous = code;
        c.PreviousPos = uint32_t(c.Filled - c.ClearStart);
        c.PreviousLength = e.Length;
        c.Filled += e.Length;
    }
    if (stop == TLzwStop::Target && c.Filled < target) stop = TLzwStop::Room;
    at = c;
    return stop;
}

// The string table with its 256 single bytes.
void InitTable(TLzwEntry* table) {
    for (size_t c = 0; c < 256; ++c) table[c] = TLzwEntry{c, 0, 1};
}

class TLzwDecoder final : public TTiffLzwDecodeState {
  public:
    TLzwDecoder(const uint8_t* data, size_t size, size_t rowLength)
        : data_(data), size_(size), rowLength_(rowLength) {
        // A code of at least 9 bits gives at most kMaxString bytes: a row that the data
        // cannot fill is refused before its buffer is taken.
        const size_t codes = size_ * 8 / kMinWidth + 1;
        if (rowLength_ / kMaxString > codes) {
            Fail(true);
            return;
        }
        buffer_.resize(rowLength_ + 2 * (kMaxString + kCopySlack));
        InitTable(table_.data());
    }

    bool EndedEarly() const override { return endedEarly_; }

    const uint8_t* NextRow() {
        if (failed_) return nullptr;
        if (delivered_) rowStart_ += rowLength_; // the caller is done with the last row
        for (;;) {
            const size_t room = buffer_.size() - (kMaxString + kCopySlack); // any string fits below this
            const TLzwStop stop =
                DecodeRun<true>(at_, table_.data(), data_, size_, buffer_.data(), rowStart_ + rowLength_, room);
            if (stop == TLzwStop::Target) break;
            if (stop != TLzwStop::Room) return Fail(stop == TLzwStop::EndedEarly);
            if (!Reserve()) return Fail(false);
        }
        delivered_ = true;
        return buffer_.data() + rowStart_;
    }

  private:
    std::nullptr_t Fail(bool endedEarly) {
        failed_ = true;
        endedEarly_ = endedEarly;
        return nullptr;
    }

    // Room for the longest string (and the copy slack) after the output. The bytes before
    // both the row being filled and the last clear code are no longer needed and go
    // first; the buffer grows while what is kept fills more than half of it, so that each
    // byte is moved about once. What is kept is bounded: less than 4096 strings of at most
    // kMaxString bytes since the clear code, and the row. False past that bound.
    bool Reserve() {
        const size_t keep = std::min(at_.ClearStart, rowStart_);
        if (keep > 0) {
            std::memmove(buffer_.data(), buffer_.data() + keep, at_.Filled - keep);
            at_.Filled -= keep;
            rowStart_ -= keep;
            at_.ClearStart -= keep;
        }
        // What is kept now starts the buffer: the part of the row decoded so far, or the
        // strings since the clear code.
        const size_t need = at_.Filled + kMaxString + kCopySlack;
        if (need > rowLength_ + size_t(kTableSize) * kMaxString + kMaxString + kCopySlack) return false;
        if (need > buffer_.size() / 2) buffer_.resize(std::max(2 * need, buffer_.size() + buffer_.size() / 2));
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t rowLength_;
    std::vector<uint8_t> buffer_; // the output: strings since the clear code, the row, bytes ahead
    TLzwCursor at_;
    size_t rowStart_ = 0; // the row being filled (or last delivered) starts here
    bool delivered_ = false;
    std::array<TLzwEntry, kTableSize + 1> table_{};
    bool failed_ = false;
    bool endedEarly_ = false;
};

// ---- Encoding --------------------------------------------------------------------

// The strings of the table are found through an open hash of (byte, prefix code) keys;
// a slot holds the key and the string's code in one word, 0 when empty (no string has the
// code 0). The hash is eight times the largest table, so that a lookup seldom probes
// further than its first slot (on photographs most lookups find nothing, and each extra
// probe is a dependent load); a clear code empties only the slots in use, which are listed.
constexpr int kHashBits = 15; // 32768 slots, at most 3838 in use: few probes
constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
static_assert(kHashBits <= 16, "slots are listed as 16-bit numbers");
constexpr int kLastEntry = 4094; // the table is cleared instead of defining this code
constexpr size_t kPacketSize = 254;

class TLzwEncoder final : public TTiffLzwEncodeState {
  public:
    TLzwEncoder(TStream& stream, bool* abortFlag) : stream_(stream), abortFlag_(abortFlag) {
        slots_.fill(0);
        TCoder k = coder_;
        PutCode(k, kClearCode);
        coder_ = k;
    }

    void Encode(const uint8_t* data, size_t count) {
        // A local copy of the coder, which the compiler keeps in registers (the byte
        // stores into the packet could alias any member).
        TCoder k = coder_;
        uint32_t* const slots = slots_.data();
        size_t i = 0;
        if (k.Prefix < 0) {
            if (count == 0) return;
            k.Prefix = data[0];
            i = 1;
        }
        for (; i < count; ++i) {
            const uint32_t c = data[i];
            const uint32_t key = (c << kMaxWidth) | uint32_t(k.Prefix); // 20 bits
            uint32_t slot = (key * 0x9E3779B1u) >> (32 - kHashBits);
            uint32_t v;
            while ((v = slots[slot]) != 0 && (v >> kMaxWidth) != key) slot = (slot + 1) & kHashMask;
            if (v != 0) {
                k.Prefix = int(v & (kTableSize - 1));
                continue;
            }
            PutCode(k, k.Prefix);
            k.Prefix = int(c);
            if (k.NextFree < kLastEntry) {
                used_[size_t(k.NextFree - kFirstFree)] = uint16_t(slot);
                slots[slot] = key << kMaxWidth | uint32_t(k.NextFree++);
            } else {
                for (int j = 0; j < k.NextFree - kFirstFree; ++j) slots[used_[size_t(j)]] = 0;
                k.NextFree = kFirstFree;
                k.ClearPending = true;
                PutCode(k, kClearCode);
            }
        }
        coder_ = k;
    }

    void Finish() {
        TCoder k = coder_;
        if (k.Prefix >= 0) PutCode(k, k.Prefix);
        PutCode(k, kEndCode);
        if (k.Bits > 0) packet_[k.PacketLength++] = uint8_t(k.Accumulator >> 24);
        k.Bits = 0;
        FlushPacket(k);
        coder_ = k;
    }

  private:
    struct TCoder {
        uint32_t Accumulator = 0; // pending bits from the most significant end
        int Bits = 0;
        size_t PacketLength = 0;
        int Width = kMinWidth;
        int MaxCode = (1 << kMinWidth) - 1;
        int NextFree = kFirstFree;
        bool ClearPending = false;
        int Prefix = -1; // the code of the string matched so far, -1 before the first byte
    };

    void PutCode(TCoder& k, int code) {
        k.Accumulator |= uint32_t(code) << (32 - k.Bits - k.Width);
        k.Bits += k.Width;
        while (k.Bits >= 8) {
            packet_[k.PacketLength++] = uint8_t(k.Accumulator >> 24);
            k.Accumulator <<= 8;
            k.Bits -= 8;
            if (k.PacketLength == kPacketSize) FlushPacket(k);
        }
        if (k.ClearPending) {
            k.ClearPending = false;
            k.Width = kMinWidth;
            k.MaxCode = (1 << kMinWidth) - 1;
        } else if (k.NextFree >= k.MaxCode && k.Width < kMaxWidth) {
            ++k.Width;
            k.MaxCode = (1 << k.Width) - 1;
        }
    }

    void FlushPacket(TCoder& k) {
        CheckedWrite(stream_, abortFlag_, packet_.data(), int64_t(k.PacketLength));
        k.PacketLength = 0;
    }

    TStream& stream_;
    bool* abortFlag_;
    TCoder coder_;
    std::array<uint8_t, kPacketSize> packet_{};
    std::array<uint32_t, size_t(1) << kHashBits> slots_{}; // key << 12 | code
    std::array<uint16_t, kLastEntry - kFirstFree> used_{};  // the slot of every code defined since the clear
};

} // namespace

const uint8_t* TiffLzwDecode(const uint8_t* data, size_t dataSize, int rowLength,
                             std::unique_ptr<TTiffLzwDecodeState>& state) {
    if (!data) {
        state.reset();
        return nullptr;
    }
    if (!state) {
        if (rowLength <= 0) return nullptr;
        state = std::make_unique<TLzwDecoder>(data, dataSize, size_t(rowLength));
    }
    auto* decoder = dynamic_cast<TLzwDecoder*>(state.get());
    return decoder ? decoder->NextRow() : nullptr;
}

void TiffLzwEncode(const uint8_t* data, int count, TStream& stream, bool* abortFlag,
                   std::unique_ptr<TTiffLzwEncodeState>& state) {
    if (!data) {
        if (auto* encoder = dynamic_cast<TLzwEncoder*>(state.get())) encoder->Finish();
        state.reset();
        return;
    }
    if (!state) state = std::make_unique<TLzwEncoder>(stream, abortFlag);
    if (auto* encoder = dynamic_cast<TLzwEncoder*>(state.get()))
        encoder->Encode(data, count > 0 ? size_t(count) : 0);
}

size_t TiffLzwDecodeAll(const uint8_t* data, size_t dataSize, uint8_t* out, size_t outSize, bool& endedEarly) {
    endedEarly = false;
    if (outSize == 0 || !out) return 0;
    static constexpr uint8_t kNone = 0;
    if (!data) { // no data at all: it ends before the first row
        data = &kNone;
        dataSize = 0;
    }
    const auto table = std::make_unique_for_overwrite<TLzwEntry[]>(kTableSize + 1);
    InitTable(table.get());
    TLzwCursor c;
    TLzwStop stop = TLzwStop::Room;
    // Straight into out while the longest string fits, then string by string up to its end.
    if (outSize > kMaxString + kCopySlack)
        stop = DecodeRun<true>(c, table.get(), data, dataSize, out, outSize, outSize - (kMaxString + kCopySlack));
    if (stop == TLzwStop::Room) stop = DecodeRun<false>(c, table.get(), data, dataSize, out, outSize, 0);
    if (stop == TLzwStop::Target) return outSize;
    endedEarly = stop == TLzwStop::EndedEarly;
    return std::min(c.Filled, outSize);
}

void TiffInstallLzwDefaults() {
    DefaultTiffLzwDecompressor = TiffLzwDecode;
    DefaultTiffLzwCompressor = TiffLzwEncode;
}

} // namespace tw
