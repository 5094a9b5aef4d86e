// The CCITT row encoders: runs coded with the T.4 tables, two-dimensional coding by the
// procedure of T.4 section 4.2.1.3, whole bytes written per row.
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_ccitt_tables.h"

namespace tw {

namespace {

constexpr TFaxCode kEol{0b000000000001, 12};
constexpr TFaxCode kPass{0b0001, 4};
constexpr TFaxCode kHorizontal{0b001, 3};
// Vertical modes by a1 - b1 + 3.
constexpr TFaxCode kVertical[7] = {
    {0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {0b1, 1}, {0b011, 3}, {0b000011, 6}, {0b0000011, 7},
};

// Collects code bits, most significant first, into whole bytes in the coded bit order.
class TFaxWriter {
  public:
    TFaxWriter(int fillOrder, uint8_t pendingByte = 0, int pendingBits = 0)
        : reversed_(fillOrder == 2), byte_(pendingByte), bits_(pendingBits) {}

    void Put(TFaxCode code) {
        for (int i = code.Length - 1; i >= 0; --i) {
            byte_ = uint8_t((byte_ << 1) | ((code.Bits >> i) & 1));
            if (++bits_ == 8) {
                bytes_.push_back(reversed_ ? ReverseBits(byte_) : byte_);
                byte_ = 0;
                bits_ = 0;
            }
        }
    }

    // A run of one colour: make-up codes while 64 or more pixels remain, then the
    // terminating code.
    void PutRun(int64_t run, bool black) {
        while (run >= 64) {
            const int64_t makeUp = run > kFaxMaxMakeUp ? kFaxMaxMakeUp : run / 64 * 64;
            Put(FaxRunCode(black, int(makeUp)));
            run -= makeUp;
        }
        Put(FaxRunCode(black, int(run)));
    }

    void PadToByte() {
        while (bits_ != 0)
            Put(TFaxCode{0, 1});
    }

    // Writes the whole bytes; the bits of an unfinished byte go to the state.
    void Flush(TStream& stream, bool* abortFlag, TCcittEncodeState* state) {
        CheckedWrite(stream, abortFlag, bytes_.data(), int64_t(bytes_.size()));
        bytes_.clear();
        if (state) {
            state->PendingByte = uint8_t(byte_ << (8 - bits_));
            state->PendingBits = bits_;
        }
    }

  private:
    bool reversed_;
    uint8_t byte_; // pending bits in the low end
    int bits_;
    std::vector<uint8_t> bytes_;
};

// The runs of a row from its first pixel, starting with white (0 bits).
void Code1d(TFaxWriter& out, const uint8_t* row, int width) {
    int64_t a = 0;
    bool black = false;
    while (a < width) {
        const int64_t next = FaxFindBit(row, a, width, !black);
        out.PutRun(next - a, black);
        a = next;
        black = !black;
    }
}

// The row coded against the reference row (both with black = 1 bits).
void Code2d(TFaxWriter& out, const uint8_t* row, const uint8_t* ref, int width) {
    int64_t a0 = -1;
    bool black = false;
    while (a0 < width) {
        const int64_t start = a0 < 0 ? 0 : a0;
        const int64_t a1 = FaxFindBit(row, start, width, !black);
        // b1: the first change on the reference row after a0 to the other colour; b2: the
        // next change after b1.
        const int64_t from = a0 < 0 ? 0 : FaxFindBit(ref, a0, width, black);
        const int64_t b1 = FaxFindBit(ref, from, width, !black);
        const int64_t b2 = FaxFindBit(ref, b1, width, black);
        if (b2 < a1) {
            out.Put(kPass);
            a0 = b2;
        } else if (std::llabs(a1 - b1) <= 3) {
            out.Put(kVertical[a1 - b1 + 3]);
            a0 = a1;
            black = !black;
        } else {
            const int64_t a2 = FaxFindBit(row, a1, width, black);
            out.Put(kHorizontal);
            out.PutRun(a1 - start, black);
            out.PutRun(a2 - a1, !black);
            a0 = a2;
        }
    }
}

bool Usable(std::span<const uint8_t> row, int width) {
    return width > 0 && row.size() >= CcittRowBytes(width);
}

// The end of a compression 3 or 4 strip: the closing codes, the last byte padded.
void EndStrip(TStream& stream, int fillOrder, bool* abortFlag, TCcittEncodeState& state, int eols) {
    TFaxWriter out(fillOrder, uint8_t(state.PendingByte >> (8 - state.PendingBits)), state.PendingBits);
    for (int i = 0; i < eols; ++i)
        out.Put(kEol);
    out.PadToByte();
    out.Flush(stream, abortFlag, nullptr);
    state = TCcittEncodeState{};
}

TFaxWriter Resume(int fillOrder, const TCcittEncodeState& state) {
    return TFaxWriter(fillOrder, uint8_t(state.PendingByte >> (8 - state.PendingBits)), state.PendingBits);
}

} // namespace

void CcittEncodeMhRow(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag) {
    if (!Usable(row, width)) return;
    TFaxWriter out(fillOrder);
    Code1d(out, row.data(), width);
    out.PadToByte();
    out.Flush(stream, abortFlag, nullptr);
}

void CcittEncodeT4Row(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag, bool twoDimensional, TCcittEncodeState& state) {
    if (row.empty()) {
        EndStrip(stream, fillOrder, abortFlag, state, twoDimensional ? 1 : 0);
        return;
    }
    if (!Usable(row, width)) return;
    const size_t bytes = CcittRowBytes(width);
    TFaxWriter out = Resume(fillOrder, state);
    out.Put(kEol);
    if (!twoDimensional) {
        Code1d(out, row.data(), width);
    } else if (state.Reference.size() < bytes) {
        out.Put(TFaxCode{1, 1});
        Code1d(out, row.data(), width);
    } else {
        out.Put(TFaxCode{0, 1});
        Code2d(out, row.data(), state.Reference.data(), width);
    }
    if (twoDimensional) state.Reference.assign(row.begin(), row.begin() + std::ptrdiff_t(bytes));
    out.Flush(stream, abortFlag, &state);
}

void CcittEncodeT6Row(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag, TCcittEncodeState& state) {
    if (row.empty()) {
        EndStrip(stream, fillOrder, abortFlag, state, 2);
        return;
    }
    if (!Usable(row, width)) return;
    const size_t bytes = CcittRowBytes(width);
    if (state.Reference.size() < bytes) state.Reference.assign(bytes, 0); // all white
    TFaxWriter out = Resume(fillOrder, state);
    Code2d(out, row.data(), state.Reference.data(), width);
    state.Reference.assign(row.begin(), row.begin() + std::ptrdiff_t(bytes));
    out.Flush(stream, abortFlag, &state);
}

} // namespace tw
