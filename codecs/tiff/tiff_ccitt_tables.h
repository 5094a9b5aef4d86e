// The code tables of T.4 and T.6 shared by the CCITT decoders and encoders, and the bit
// scanning of packed rows that both directions use.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tw {

// ---- Run-length codes (T.4 Tables 2 and 3) ---------------------------------------

// A code: its bits right-aligned, and their count.
struct TFaxCode {
    uint16_t Bits;
    uint8_t Length;
};

constexpr int kFaxMaxMakeUp = 2560; // the longest make-up code

// The code of a terminating run (0..63) or of a make-up run (a multiple of 64 up to 2560)
// of one colour.
TFaxCode FaxRunCode(bool black, int run);

// Decoding: the code that the next kFaxLookupBits bits of a window start with. No run code
// has more bits, and none starts with more than seven 0 bits.
constexpr int kFaxLookupBits = 13;
struct TFaxLookup {
    uint8_t Length; // 0: the bits start no code
    uint16_t Run;   // 0..63 terminating, 64..2560 make-up
};
TFaxLookup FaxLookupRun(bool black, uint32_t topBits);

// ---- Packed rows ------------------------------------------------------------------

// The first pixel at or after start whose bit equals one; width when there is none. Whole
// bytes of the other value are skipped at once; bits beyond width are never reported.
inline int64_t FaxFindBit(const uint8_t* row, int64_t start, int width, bool one) {
    if (start < 0) start = 0;
    if (start >= width) return width;
    const uint8_t flip = one ? 0x00 : 0xFF;
    size_t byte = size_t(start) >> 3;
    uint8_t b = uint8_t((row[byte] ^ flip) & (0xFF >> (start & 7)));
    while (b == 0) {
        ++byte;
        if (byte * 8 >= size_t(width)) return width;
        b = uint8_t(row[byte] ^ flip);
    }
    const int64_t pos = int64_t(byte * 8) + std::countl_zero(b);
    return pos < width ? pos : width;
}

// Sets (one) or clears the bits of pixels from..to-1, clipped to 0..width.
inline void FaxFillBits(uint8_t* row, int64_t from, int64_t to, int width, bool one) {
    if (from < 0) from = 0;
    if (to > width) to = width;
    while (from < to && (from & 7)) {
        const uint8_t mask = uint8_t(0x80 >> (from & 7));
        row[from >> 3] = one ? uint8_t(row[from >> 3] | mask) : uint8_t(row[from >> 3] & ~mask);
        ++from;
    }
    if (from + 8 <= to) {
        const int64_t bytes = (to - from) >> 3;
        std::memset(row + (from >> 3), one ? 0xFF : 0x00, size_t(bytes));
        from += bytes * 8;
    }
    while (from < to) {
        const uint8_t mask = uint8_t(0x80 >> (from & 7));
        row[from >> 3] = one ? uint8_t(row[from >> 3] | mask) : uint8_t(row[from >> 3] & ~mask);
        ++from;
    }
}

} // namespace tw
