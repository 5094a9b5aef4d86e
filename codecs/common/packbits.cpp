/*
 * Encodes and decodes PackBits byte rows and reverses the bit order of bytes through a lookup
 * table. The decoder resumes at a caller-held input offset, so successive rows can be decoded from
 * one buffer. The encoder appends its packets to the caller's vector.
 */
#include "codecs/common/packbits.h"

#include <algorithm>
#include <array>

namespace tw {

uint8_t ReverseBits(uint8_t b) {
    // Built once, on the first call: bit k moves to bit 7 - k, so 0x01 becomes 0x80 and 0x06
    // becomes 0x60.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (i & (1 << bit)) r |= 0x80 >> bit;
            t[size_t(i)] = uint8_t(r);
        }
        return t;
    }();
    return table[b];
}

size_t PackBitsDecode(std::span<const uint8_t> in, size_t& consumed, std::span<uint8_t> out,
                      bool reverseBits) {
    auto next = [&]() -> uint8_t {
        const uint8_t b = in[consumed++];
        return reverseBits ? ReverseBits(b) : b;
    };
    size_t produced = 0;
    while (produced < out.size() && consumed < in.size()) {
        const int8_t n = int8_t(next());
        if (n >= 0) {
            // A literal stops early when the input runs out.
            for (int i = 0; i <= n && consumed < in.size(); ++i) {
                const uint8_t b = next();
                if (produced < out.size()) out[produced++] = b;
            }
        } else if (n != -128) {
            if (consumed >= in.size()) break;
            const uint8_t b = next();
            // With n = -3 the byte repeats 4 times, cut to the space left in out; the byte is
            // consumed either way.
            const size_t count = std::min<size_t>(size_t(1 - n), out.size() - produced);
            std::fill_n(out.begin() + std::ptrdiff_t(produced), count, b);
            produced += count;
        }
    }
    return produced;
}

void PackBitsEncode(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
    const size_t n = row.size();
    size_t pos = 0, literal = 0;
    auto flushLiteral = [&](size_t end) {
        if (end > literal) {
            out.push_back(uint8_t(end - literal - 1));
            out.insert(out.end(), row.begin() + std::ptrdiff_t(literal), row.begin() + std::ptrdiff_t(end));
        }
    };
    while (pos < n) {
        size_t run = 1;
        while (run < 128 && pos + run < n && row[pos + run] == row[pos])
            ++run;
        // Shorter runs stay in the literal: AAAB becomes one literal packet, header 3, then A A A
        // B.
        if (run >= 4) {
            flushLiteral(pos);
            // A run of 128 gives the header -127, written as 0x81.
            out.push_back(uint8_t(int8_t(1 - int(run))));
            out.push_back(row[pos]);
            pos += run;
            literal = pos;
        } else if (pos - literal == 128) {
            flushLiteral(pos);
            literal = pos;
        } else {
            ++pos;
        }
    }
    flushLiteral(n);
}

} // namespace tw
