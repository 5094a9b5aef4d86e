#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <array>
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

// A string of the table: the string of its prefix code followed by one byte. Codes 0..255
// are the one-byte strings; 256 and 257 hold none.
struct TLzwEntry {
    uint16_t Prefix = 0;
    uint16_t Length = 0;
    uint8_t Last = 0;
    uint8_t First = 0;
};

class TLzwDecoder final : public TTiffLzwDecodeState {
  public:
    TLzwDecoder(const uint8_t* data, size_t size, size_t rowLength)
        : data_(data), size_(size), rowLength_(rowLength) {
        for (int c = 0; c < 256; ++c)
            table_[size_t(c)] = TLzwEntry{0, 1, uint8_t(c), uint8_t(c)};
        // A code of at least 9 bits gives at most kMaxString bytes: a row that the data
        // cannot fill is refused before its buffer is taken.
        const size_t codes = size_ * 8 / kMinWidth + 1;
        if (rowLength_ / kMaxString > codes) {
            Fail(true);
            return;
        }
        buffer_.resize(rowLength_ + kMaxString);
    }

    bool EndedEarly() const override { return endedEarly_; }

    const uint8_t* NextRow() {
        if (failed_) return nullptr;
        // The bytes that the last string put beyond the previous row start this one.
        if (delivered_) {
            const size_t surplus = filled_ > rowLength_ ? filled_ - rowLength_ : 0;
            if (surplus) std::memmove(buffer_.data(), buffer_.data() + rowLength_, surplus);
            filled_ = surplus;
        }
        while (filled_ < rowLength_) {
            int code = 0;
            if (!ReadCode(code)) return Fail(true);
            if (code == kClearCode) {
                Clear();
                continue;
            }
            if (code == kEndCode) return Fail(true);
            if (previous_ < 0) {
                // The first code after a clear (or of data that starts without one) adds
                // no string.
                if (code >= nextFree_) return Fail(false);
                Append(code);
            } else if (code < nextFree_) {
                Append(code);
                if (!AddEntry(previous_, table_[size_t(code)].First)) return Fail(false);
            } else if (code == nextFree_) {
                // The string being defined by this very code (KwKwK).
                if (!AddEntry(previous_, table_[size_t(previous_)].First)) return Fail(false);
                Append(code);
            } else {
                return Fail(false);
            }
            previous_ = code;
        }
        delivered_ = true;
        return buffer_.data();
    }

  private:
    std::nullptr_t Fail(bool endedEarly) {
        failed_ = true;
        endedEarly_ = endedEarly;
        return nullptr;
    }

    void Clear() {
        nextFree_ = kFirstFree;
        width_ = kMinWidth;
        previous_ = -1;
    }

    // The next code, most significant bit first; false when the data holds no whole code.
    bool ReadCode(int& code) {
        if (bitPos_ + size_t(width_) > size_ * 8) return false;
        const size_t byte = bitPos_ >> 3;
        uint32_t window = 0;
        for (size_t i = 0; i < 3; ++i)
            window = (window << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
        window <<= 8 + (bitPos_ & 7); // the code's first bit at bit 31
        code = int(window >> (32 - width_));
        bitPos_ += size_t(width_);
        return true;
    }

    // Adds the previous string plus one byte; false when the table is full.
    bool AddEntry(int prefix, uint8_t byte) {
        if (nextFree_ >= kTableSize) return false;
        const TLzwEntry& p = table_[size_t(prefix)];
        table_[size_t(nextFree_)] = TLzwEntry{uint16_t(prefix), uint16_t(p.Length + 1), byte, p.First};
        ++nextFree_;
        // Early change: the width grows when the next free code needs one bit more than
        // the codes written so far, one code before the encoder's first wider code.
        if (nextFree_ + 1 == (1 << width_) && width_ < kMaxWidth) ++width_;
        return true;
    }

    // Puts the string of a defined code at the end of the buffer, written from its last
    // byte back along the prefix chain.
    void Append(int code) {
        const TLzwEntry& e = table_[size_t(code)];
        uint8_t* p = buffer_.data() + filled_ + e.Length;
        filled_ += e.Length;
        for (int c = code;;) {
            const TLzwEntry& x = table_[size_t(c)];
            *--p = x.Last;
            if (c < 256) break;
            c = x.Prefix;
        }
    }

    const uint8_t* data_;
    size_t size_;
    size_t bitPos_ = 0;
    size_t rowLength_;
    std::vector<uint8_t> buffer_; // one row plus the longest string
    size_t filled_ = 0;
    bool delivered_ = false;
    int width_ = kMinWidth;
    int previous_ = -1;
    int nextFree_ = kFirstFree;
    std::array<TLzwEntry, kTableSize> table_{};
    bool failed_ = false;
    bool endedEarly_ = false;
};

// ---- Encoding --------------------------------------------------------------------

constexpr int kHashSize = 5003; // prime, about 1.2 times the codes a table holds
constexpr int kHashShift = 4;
constexpr int kLastEntry = 4094; // the table is cleared instead of defining this code
constexpr size_t kPacketSize = 254;

class TLzwEncoder final : public TTiffLzwEncodeState {
  public:
    TLzwEncoder(TStream& stream, bool* abortFlag) : stream_(stream), abortFlag_(abortFlag) {
        keys_.fill(-1);
        PutCode(kClearCode);
    }

    void Encode(const uint8_t* data, size_t count) {
        size_t i = 0;
        if (prefix_ < 0) {
            if (count == 0) return;
            prefix_ = data[0];
            i = 1;
        }
        for (; i < count; ++i) {
            const int c = data[i];
            const int32_t key = (int32_t(c) << kMaxWidth) + prefix_;
            int slot = (c << kHashShift) ^ prefix_;
            if (keys_[size_t(slot)] == key) {
                prefix_ = codes_[size_t(slot)];
                continue;
            }
            if (keys_[size_t(slot)] >= 0) {
                // Secondary probing; the table never fills, so an empty slot ends it.
                const int step = slot == 0 ? 1 : kHashSize - slot;
                bool found = false;
                do {
                    slot -= step;
                    if (slot < 0) slot += kHashSize;
                    if (keys_[size_t(slot)] == key) {
                        found = true;
                        break;
                    }
                } while (keys_[size_t(slot)] >= 0);
                if (found) {
                    prefix_ = codes_[size_t(slot)];
                    continue;
                }
            }
            PutCode(prefix_);
            prefix_ = c;
            if (nextFree_ < kLastEntry) {
                codes_[size_t(slot)] = uint16_t(nextFree_++);
                keys_[size_t(slot)] = key;
            } else {
                keys_.fill(-1);
                nextFree_ = kFirstFree;
                clearPending_ = true;
                PutCode(kClearCode);
            }
        }
    }

    void Finish() {
        if (prefix_ >= 0) PutCode(prefix_);
        PutCode(kEndCode);
        if (bits_ > 0) packet_[packetLength_++] = uint8_t(accumulator_ >> 24);
        bits_ = 0;
        FlushPacket();
    }

  private:
    void PutCode(int code) {
        accumulator_ |= uint32_t(code) << (32 - bits_ - width_);
        bits_ += width_;
        while (bits_ >= 8) {
            packet_[packetLength_++] = uint8_t(accumulator_ >> 24);
            accumulator_ <<= 8;
            bits_ -= 8;
            if (packetLength_ == kPacketSize) FlushPacket();
        }
        if (clearPending_) {
            clearPending_ = false;
            width_ = kMinWidth;
            maxCode_ = (1 << kMinWidth) - 1;
        } else if (nextFree_ >= maxCode_ && width_ < kMaxWidth) {
            ++width_;
            maxCode_ = (1 << width_) - 1;
        }
    }

    void FlushPacket() {
        CheckedWrite(stream_, abortFlag_, packet_.data(), int64_t(packetLength_));
        packetLength_ = 0;
    }

    TStream& stream_;
    bool* abortFlag_;
    uint32_t accumulator_ = 0; // pending bits from the most significant end
    int bits_ = 0;
    std::array<uint8_t, kPacketSize> packet_{};
    size_t packetLength_ = 0;
    int width_ = kMinWidth;
    int maxCode_ = (1 << kMinWidth) - 1;
    int nextFree_ = kFirstFree;
    bool clearPending_ = false;
    std::array<int32_t, kHashSize> keys_{};  // (byte << 12) + prefix, -1 when empty
    std::array<uint16_t, kHashSize> codes_{};
    int prefix_ = -1; // the code of the string matched so far, -1 before the first byte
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

void TiffInstallLzwDefaults() {
    DefaultTiffLzwDecompressor = TiffLzwDecode;
    DefaultTiffLzwCompressor = TiffLzwEncode;
}

} // namespace tw
