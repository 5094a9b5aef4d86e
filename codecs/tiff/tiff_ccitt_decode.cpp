// The CCITT row decoders: run codes looked up in a window of the coded bits, modes of
// two-dimensional coding matched in the order of T.4 Table 4, changing elements found on
// packed rows.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_ccitt_tables.h"

namespace tw {

namespace {

// Reads the coded bits in the order of the fill order; bits beyond the data read as 0 and
// are never consumed.
class TFaxReader {
  public:
    TFaxReader(std::span<const uint8_t> data, int fillOrder, size_t bitPos)
        : data_(data), reversed_(fillOrder == 2), total_(data.size() * 8), pos_(bitPos) {}

    size_t Position() const { return pos_; }
    void SetPosition(size_t pos) { pos_ = pos; }
    size_t Left() const { return pos_ < total_ ? total_ - pos_ : 0; }
    void Skip(size_t bits) { pos_ += std::min(bits, Left()); }

    // The next 32 bits, the first of them in bit 31.
    uint32_t Peek() const {
        if (pos_ >= total_) return 0;
        const size_t byte = pos_ >> 3;
        uint64_t window = 0;
        for (size_t i = 0; i < 5; ++i) {
            uint8_t b = byte + i < data_.size() ? data_[byte + i] : 0;
            if (reversed_) b = ReverseBits(b);
            window = (window << 8) | b;
        }
        return uint32_t(window >> (8 - (pos_ & 7)));
    }

  private:
    std::span<const uint8_t> data_;
    bool reversed_;
    size_t total_;
    size_t pos_;
};

// ---- Run codes --------------------------------------------------------------------

enum class TRunKind {
    Run,     // a terminating or make-up code
    Eol,     // eleven or more 0 bits and a 1 bit
    Ignored, // eight to ten 0 bits and a 1 bit: consumed, no run
    Invalid, // the bits start no code: skip one bit
    End,     // the data ends before a whole code
};

struct TRunCode {
    TRunKind Kind;
    size_t Length = 0; // bits
    int Run = 0;
};

TRunCode ReadRun(const TFaxReader& r, bool black) {
    const size_t left = r.Left();
    if (left == 0) return {TRunKind::End};
    const uint32_t w = r.Peek();
    const int zeros = std::countl_zero(w);
    if (zeros >= 8) {
        // Bits beyond the data read as 0, so a 1 bit seen here lies inside the data.
        if (zeros == 32) return {left <= 32 ? TRunKind::End : TRunKind::Invalid, 1};
        return {zeros >= 11 ? TRunKind::Eol : TRunKind::Ignored, size_t(zeros) + 1};
    }
    const TFaxLookup code = FaxLookupRun(black, w >> (32 - kFaxLookupBits));
    if (code.Length == 0) return {TRunKind::Invalid, 1};
    if (code.Length > left) return {TRunKind::End};
    return {TRunKind::Run, code.Length, code.Run};
}

// The length of one run of one colour: make-up codes summed up to the terminating code.
// Returns -1 at an EOL (left unread) and -2 at the end of the data.
int64_t ReadRunLength(TFaxReader& r, bool black) {
    int64_t sum = 0;
    for (;;) {
        const TRunCode c = ReadRun(r, black);
        switch (c.Kind) {
        case TRunKind::End: return -2;
        case TRunKind::Eol: return -1;
        case TRunKind::Ignored:
        case TRunKind::Invalid: r.Skip(c.Length); break;
        case TRunKind::Run:
            r.Skip(c.Length);
            sum += c.Run;
            if (c.Run < 64) return sum;
            break;
        }
    }
}

// One row coded one-dimensionally. False when the data ends before the row is complete.
bool Decode1d(TFaxReader& r, uint8_t* row, int width) {
    int64_t a = 0;
    bool black = false, makeUp = false, started = false;
    while (a < width || makeUp) {
        const TRunCode c = ReadRun(r, black);
        switch (c.Kind) {
        case TRunKind::End: return false;
        case TRunKind::Invalid: r.Skip(c.Length); break;
        case TRunKind::Eol:
            r.Skip(c.Length);
            if (!started) break; // an EOL before the row's codes
            if (black) FaxFillBits(row, a, width, width, false);
            return true;
        case TRunKind::Ignored:
            r.Skip(c.Length);
            started = true;
            break;
        case TRunKind::Run:
            r.Skip(c.Length);
            started = true;
            if (black) FaxFillBits(row, a, a + c.Run, width, false);
            a += c.Run;
            makeUp = c.Run >= 64;
            if (!makeUp) black = !black;
            break;
        }
    }
    return true;
}

// ---- Two-dimensional modes (T.4 Table 4, T.6 Table 1) -----------------------------

enum class TMode { Zeros, Pass, Horizontal, Vertical, Extension, Eol, Invalid, End };

struct TModeCode {
    TMode Mode;
    size_t Length = 0;
    int Offset = 0; // vertical modes: a1 - b1
};

TModeCode ReadMode(const TFaxReader& r) {
    struct TEntry {
        uint16_t Bits;
        uint8_t Length;
        TMode Mode;
        int Offset;
    };
    static constexpr TEntry kModes[] = {
        {0b000000000000, 12, TMode::Zeros, 0},      {0b0001, 4, TMode::Pass, 0},
        {0b001, 3, TMode::Horizontal, 0},           {0b0000010, 7, TMode::Vertical, -3},
        {0b000010, 6, TMode::Vertical, -2},         {0b010, 3, TMode::Vertical, -1},
        {0b1, 1, TMode::Vertical, 0},               {0b011, 3, TMode::Vertical, 1},
        {0b000011, 6, TMode::Vertical, 2},          {0b0000011, 7, TMode::Vertical, 3},
        {0b0000001111, 10, TMode::Extension, 0},    {0b000000001111, 12, TMode::Extension, 0},
        {0b000000000001, 12, TMode::Eol, 0},
    };
    const size_t left = r.Left();
    if (left == 0) return {TMode::End};
    const uint32_t w = r.Peek();
    for (const TEntry& e : kModes) {
        if ((w >> (32 - e.Length)) != e.Bits) continue;
        if (e.Length > left) return {TMode::End};
        return {e.Mode, e.Length, e.Offset};
    }
    return {TMode::Invalid, 1};
}

// Consumes 0 bits up to and including the next 1 bit; false when the data ends first.
bool SkipFill(TFaxReader& r) {
    for (;;) {
        const size_t left = r.Left();
        if (left == 0) return false;
        const uint32_t w = r.Peek();
        if (w == 0) {
            if (left <= 32) return false;
            r.Skip(32);
            continue;
        }
        const size_t length = size_t(std::countl_zero(w)) + 1;
        r.Skip(length);
        return true;
    }
}

// The reference row's changing elements for a0 (-1: before the row) in the current
// colour: b1, the first pixel after a0 that starts a run of the other colour, and b2, the
// first pixel after b1 that starts a run of the current colour. White is 1 here.
void FindB1B2(const uint8_t* ref, int64_t a0, bool black, int width, int64_t& b1, int64_t& b2) {
    const bool current = !black, other = black;
    const int64_t start = a0 < 0 ? 0 : FaxFindBit(ref, a0, width, current);
    b1 = FaxFindBit(ref, start, width, other);
    b2 = FaxFindBit(ref, b1, width, current);
}

// Uncompressed mode (T.4 Table 5), from pixel pos: n - 1 white pixels and a black one for
// the codes of n = 1..5 bits, five white pixels for n = 6, and an exit code of n = 7..11
// bits (n - 7 white pixels) followed by the colour of the next pixel. Ends at the exit
// code, or at a code that is none of these once the row is full. False when the data ends.
bool DecodeUncompressed(TFaxReader& r, uint8_t* row, int width, int64_t& pos, bool& black) {
    for (;;) {
        const size_t left = r.Left();
        if (left == 0) return false;
        const uint32_t w = r.Peek();
        const int zeros = std::countl_zero(w);
        const size_t n = size_t(zeros) + 1;
        if (zeros >= 11 || (pos >= width && n < 7)) return true; // not ours: back to the modes
        if (n > left) return false;
        r.Skip(n);
        if (n <= 5) {
            FaxFillBits(row, pos + int64_t(n) - 1, pos + int64_t(n), width, false);
            pos += int64_t(n);
        } else if (n == 6) {
            pos += 5;
        } else {
            pos += int64_t(n) - 7;
            if (r.Left() == 0) return false;
            black = (r.Peek() >> 31) != 0;
            r.Skip(1);
            return true;
        }
    }
}

// One row coded two-dimensionally against ref. False when the data ends before the row is
// complete.
bool Decode2d(TFaxReader& r, uint8_t* row, const uint8_t* ref, int width, bool fillBits) {
    int64_t a0 = -1;
    bool black = false, started = false;
    while (a0 < width) {
        const size_t at = r.Position();
        const TModeCode m = ReadMode(r);
        switch (m.Mode) {
        case TMode::End: return false;
        case TMode::Invalid: r.Skip(m.Length); continue;
        case TMode::Zeros:
            r.Skip(m.Length);
            if (!fillBits) continue; // no meaning without fill bits
            if (!SkipFill(r)) return false;
            break; // an EOL after fill bits
        case TMode::Eol: r.Skip(m.Length); break;
        case TMode::Pass: {
            r.Skip(m.Length);
            started = true;
            int64_t b1 = 0, b2 = 0;
            FindB1B2(ref, a0, black, width, b1, b2);
            if (black) FaxFillBits(row, a0, b2, width, false);
            a0 = b2;
            continue;
        }
        case TMode::Horizontal: {
            r.Skip(m.Length);
            started = true;
            const int64_t first = ReadRunLength(r, black);
            const int64_t second = first < 0 ? first : ReadRunLength(r, !black);
            if (second == -2) return false;
            if (second == -1) continue; // the EOL, left unread, is the next mode code
            const int64_t start = std::max<int64_t>(a0, 0);
            if (black) {
                FaxFillBits(row, start, start + first, width, false);
            } else {
                FaxFillBits(row, start + first, start + first + second, width, false);
            }
            a0 = start + first + second;
            continue;
        }
        case TMode::Vertical: {
            r.Skip(m.Length);
            started = true;
            int64_t b1 = 0, b2 = 0;
            FindB1B2(ref, a0, black, width, b1, b2);
            const int64_t a1 = std::clamp<int64_t>(b1 + m.Offset, 0, width);
            if (black) FaxFillBits(row, a0, a1, width, false);
            a0 = a1;
            black = !black;
            continue;
        }
        case TMode::Extension: {
            r.Skip(m.Length);
            started = true;
            int64_t pos = std::max<int64_t>(a0, 0);
            if (!DecodeUncompressed(r, row, width, pos, black)) return false;
            a0 = pos;
            continue;
        }
        }
        // An EOL (the modes above that did not continue).
        if (started) {
            // Inside the row: the row ends here and the EOL starts the next one.
            if (black) FaxFillBits(row, a0, width, width, false);
            r.SetPosition(at);
            return true;
        }
        if (r.Left() == 0) return false;
        const bool oneDimensional = (r.Peek() >> 31) != 0;
        r.Skip(1);
        if (oneDimensional) return Decode1d(r, row, width);
    }
    return true;
}

bool Usable(std::span<uint8_t> row, int width) {
    return width > 0 && row.size() >= CcittRowBytes(width);
}

} // namespace

TCcittDecoded CcittDecodeMhRow(std::span<uint8_t> dest, std::span<const uint8_t> data, int fillOrder,
                               int width) {
    if (!Usable(dest, width)) return {0, true};
    std::memset(dest.data(), 0xFF, CcittRowBytes(width));
    TFaxReader r(data, fillOrder, 0);
    const bool complete = Decode1d(r, dest.data(), width);
    return {(r.Position() + 7) / 8, !complete};
}

TCcittDecoded CcittDecodeT4Row(std::span<uint8_t> dest, std::span<const uint8_t> data, int fillOrder,
                               size_t bitPos, int width) {
    if (!Usable(dest, width)) return {bitPos, true};
    std::memset(dest.data(), 0xFF, CcittRowBytes(width));
    TFaxReader r(data, fillOrder, bitPos);
    const bool complete = Decode1d(r, dest.data(), width);
    return {r.Position(), !complete};
}

TCcittDecoded CcittDecode2dRow(std::span<uint8_t> dest, std::span<const uint8_t> data, bool fillBits,
                               int fillOrder, size_t bitPos, std::span<uint8_t> reference, int width) {
    if (!Usable(dest, width) || !Usable(reference, width)) return {bitPos, true};
    const size_t bytes = CcittRowBytes(width);
    std::memset(dest.data(), 0xFF, bytes);
    TFaxReader r(data, fillOrder, bitPos);
    const bool complete = Decode2d(r, dest.data(), reference.data(), width, fillBits);
    std::memmove(reference.data(), dest.data(), bytes);
    return {r.Position(), !complete};
}

} // namespace tw
