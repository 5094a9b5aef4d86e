// TIFF compression codecs: LZW. Hand-packed code streams for the decoder's rules, the
// encoder's table clearing worked out by hand, and round trips through both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_lzw.h"
#include "io/params.h"
#include "io/stream.h"

using namespace tw;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- Independent bit packing ---------------------------------------------------------

struct TCode {
    int Value;
    int Width;
};

// Codes packed most significant bit first, the last byte padded with 0 bits.
Bytes PackCodes(const std::vector<TCode>& codes) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (const TCode& c : codes) {
        acc = (acc << c.Width) | uint32_t(c.Value);
        bits += c.Width;
        while (bits >= 8) {
            out.push_back(uint8_t(acc >> (bits - 8)));
            bits -= 8;
        }
        acc &= (1u << bits) - 1;
    }
    if (bits > 0) out.push_back(uint8_t(acc << (8 - bits)));
    return out;
}

// ---- LZW helpers --------------------------------------------------------------------

struct TLzwResult {
    Bytes Rows;          // the rows that decoded, one after another
    bool Failed = false; // a call returned nothing
    bool EndedEarly = false;
};

TLzwResult LzwDecodeRows(const Bytes& data, int rowLength, int rows) {
    TLzwResult r;
    std::unique_ptr<TTiffLzwDecodeState> state;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = TiffLzwDecode(data.data(), data.size(), rowLength, state);
        if (!row) {
            r.Failed = true;
            r.EndedEarly = state && state->EndedEarly();
            break;
        }
        r.Rows.insert(r.Rows.end(), row, row + rowLength);
    }
    TiffLzwDecode(nullptr, 0, 0, state);
    EXPECT_EQ(state, nullptr) << "the call without data releases the state";
    return r;
}

Bytes LzwEncodeRows(const Bytes& data, size_t rowLength, bool* abortFlag = nullptr) {
    TMemoryStream out;
    std::unique_ptr<TTiffLzwEncodeState> state;
    for (size_t at = 0; at < data.size(); at += rowLength) {
        const size_t n = std::min(rowLength, data.size() - at);
        TiffLzwEncode(data.data() + at, int(n), out, abortFlag, state);
    }
    TiffLzwEncode(nullptr, 0, out, abortFlag, state);
    EXPECT_EQ(state, nullptr);
    return out.Data();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A stream that takes at most limit bytes.
class TShortStream : public TMemoryStream {
  public:
    explicit TShortStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, limit_ - Size());
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

  private:
    int64_t limit_;
};

// The width of the i-th code after a clear code (i = 1 for the first): the decoder adds a
// string with every code but the first, and widens when its next free code reaches 511,
// 1023 and 2047; the encoder widens after the code written while the next free code was
// 511, 1023 or 2047. Worked out by hand: codes 1..254 have 9 bits, 255..766 10 bits,
// 767..1790 11 bits, then 12 bits.
int WidthOfCode(int i) { return i <= 254 ? 9 : i <= 766 ? 10 : i <= 1790 ? 11 : 12; }

// Literal bytes that never repeat a pair soon (so no string is matched by chance).
uint8_t Literal(int k) { return uint8_t(k * 7 + k / 256); }

} // namespace

// ---- LZW ----------------------------------------------------------------------------

TEST(TiffLzw, DecodesHandPackedCodeStreams) {
    struct TCase {
        const char* Name;
        std::vector<TCode> Codes;
        int RowLength, Rows;
        std::string Expected; // the rows, one after another
        bool Fails, EndedEarly;
    };
    auto w9 = [](std::initializer_list<int> codes) {
        std::vector<TCode> v;
        for (int c : codes)
            v.push_back({c, 9});
        return v;
    };
    const TCase cases[] = {
        {"literals between clear and end", w9({256, 'A', 'B', 'C', 257}), 3, 1, "ABC", false, false},
        {"KwKwK: a code equal to the next free code", w9({256, 'A', 258, 257}), 3, 1, "AAA", false, false},
        // A, B (258 = AB), AB (259 = BA), BA (260 = ABB): the string AB crosses the rows.
        {"a string crossing the row end is carried over", w9({256, 'A', 'B', 258, 259, 257}), 3, 2,
         "ABABBA", false, false},
        {"data without a leading clear code", w9({'A', 'B', 258, 257}), 4, 1, "ABAB", false, false},
        {"a clear code resets the table", w9({256, 'A', 'B', 256, 'C', 'D', 258, 257}), 6, 1, "ABCDCD",
         false, false},
        {"the end code right after a clear", w9({256, 257}), 1, 1, "", true, true},
        {"an end code before the row is full", w9({256, 'A', 257}), 2, 1, "", true, true},
        {"the bytes end before the row is full", w9({256, 'A'}), 2, 1, "", true, true},
        {"the second row has no data", w9({256, 'A', 'B', 257}), 2, 2, "AB", true, true},
        {"a code above the next free code", w9({256, 'A', 259, 257}), 3, 1, "", true, false},
        {"an undefined code after a clear", w9({256, 258, 257}), 2, 1, "", true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLzwResult r = LzwDecodeRows(PackCodes(c.Codes), c.RowLength, c.Rows);
        EXPECT_EQ(r.Rows, Text(c.Expected));
        EXPECT_EQ(r.Failed, c.Fails);
        EXPECT_EQ(r.EndedEarly, c.EndedEarly);
    }
}

TEST(TiffLzw, CodeWidthsGrowOneCodeEarlyUpToAFullTable) {
    // Literal codes after a clear, each but the first adding one string; code 300 at k = 500
    // is the string of codes 42 and 43; the last code, 4093, the string of codes 3835 and
    // 3836 (it was added by code 3836, which made the next free code 4094). Then a clear
    // at 12 bits and a literal at 9 bits.
    std::vector<TCode> codes = {{256, 9}};
    std::string expected;
    const int last = 3836;
    for (int k = 0; k <= last; ++k) {
        const int width = WidthOfCode(k + 1);
        if (k == 500) {
            codes.push_back({300, width});
            expected += char(Literal(42));
            expected += char(Literal(43));
        } else {
            codes.push_back({Literal(k), width});
            expected += char(Literal(k));
        }
    }
    codes.push_back({4093, 12});
    expected += char(Literal(last - 1));
    expected += char(Literal(last));
    codes.push_back({256, 12});
    codes.push_back({'Z', 9});
    codes.push_back({257, 9});
    expected += 'Z';
    const Bytes data = PackCodes(codes);

    const TLzwResult whole = LzwDecodeRows(data, int(expected.size()), 1);
    EXPECT_FALSE(whole.Failed);
    EXPECT_EQ(whole.Rows, Text(expected));
    const TLzwResult byRows = LzwDecodeRows(data, 7, int(expected.size() / 7));
    EXPECT_FALSE(byRows.Failed);
    EXPECT_EQ(byRows.Rows, Text(expected.substr(0, expected.size() / 7 * 7)));

    // Without the clear the table is full after two more strings (4094 and 4095); the code
    // after them would add string 4096 and is refused.
    std::vector<TCode> overflow(codes.begin(), codes.begin() + 1 + last + 1);
    std::string prefix = expected.substr(0, expected.size() - 3);
    for (int k = last + 1; k <= last + 2; ++k) {
        overflow.push_back({Literal(k), 12});
        prefix += char(Literal(k));
    }
    overflow.push_back({'Q', 12});
    const TLzwResult full = LzwDecodeRows(PackCodes(overflow), int(prefix.size()), 1);
    EXPECT_FALSE(full.Failed);
    EXPECT_EQ(full.Rows, Text(prefix));
    const TLzwResult over = LzwDecodeRows(PackCodes(overflow), int(prefix.size()) + 1, 1);
    EXPECT_TRUE(over.Failed);
    EXPECT_FALSE(over.EndedEarly);
}

TEST(TiffLzw, EncoderClearsTheTableAfterCode4093) {
    std::mt19937 rng(5);
    Bytes input(40000);
    for (uint8_t& b : input)
        b = uint8_t(rng());
    const Bytes coded = LzwEncodeRows(input, 997);

    // Read the codes back with the widths worked out by hand.
    size_t bitPos = 0;
    auto read = [&](int width) {
        int v = 0;
        for (int i = 0; i < width; ++i, ++bitPos)
            v = (v << 1) | ((coded[bitPos / 8] >> (7 - bitPos % 8)) & 1);
        return v;
    };
    ASSERT_EQ(read(9), 256);
    int clears = 0, i = 1;
    for (;;) {
        ASSERT_LE(bitPos + size_t(WidthOfCode(i)), coded.size() * 8);
        const int code = read(WidthOfCode(i));
        if (code == 257) break;
        if (code == 256) {
            ASSERT_EQ(i, 3838) << "the clear follows the 3837th code of the table";
            ++clears;
            i = 1;
            continue;
        }
        ASSERT_LT(code, 258 + i - 1) << "code " << i << " refers to a string not yet added";
        ++i;
    }
    EXPECT_GE(clears, 2);
    EXPECT_EQ((bitPos + 7) / 8, coded.size()) << "the end code is the last code";
    const TLzwResult back = LzwDecodeRows(coded, int(input.size()), 1);
    EXPECT_EQ(back.Rows, input);
}

TEST(TiffLzw, RoundTripsRowByRow) {
    std::mt19937 rng(11);
    struct TCase {
        const char* Name;
        size_t RowLength, Rows;
        int Kind; // 0 random, 1 zeros, 2 period 3, 3 gradient with noise
    };
    const TCase cases[] = {
        {"random rows of 100", 100, 300, 0},  {"zeros: long strings", 1000, 80, 1},
        {"period three", 7, 500, 2},          {"gradient", 5000, 12, 3},
        {"rows of one byte", 1, 200, 0},      {"one long random row", 70000, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes input(c.RowLength * c.Rows);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = c.Kind == 0   ? uint8_t(rng())
                       : c.Kind == 1 ? 0
                       : c.Kind == 2 ? uint8_t("xyz"[i % 3])
                                     : uint8_t(i % c.RowLength / 20 + (rng() & 3));
        const Bytes coded = LzwEncodeRows(input, c.RowLength);
        const TLzwResult back = LzwDecodeRows(coded, int(c.RowLength), int(c.Rows));
        EXPECT_FALSE(back.Failed);
        EXPECT_EQ(back.Rows, input);
    }
}

TEST(TiffLzw, RefusesRowsTheDataCannotFillAndFailsForGood) {
    // 10 bytes hold at most 9 codes of at most 4096 bytes each.
    const Bytes data = PackCodes({{256, 9}, {'A', 9}, {258, 9}, {259, 9}, {257, 9}});
    const TLzwResult huge = LzwDecodeRows(data, 1 << 30, 1);
    EXPECT_TRUE(huge.Failed);
    EXPECT_TRUE(huge.EndedEarly);

    std::unique_ptr<TTiffLzwDecodeState> state;
    const Bytes bad = PackCodes({{256, 9}, {'A', 9}, {300, 9}, {'B', 9}, {257, 9}});
    const uint8_t* first = TiffLzwDecode(bad.data(), bad.size(), 1, state);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 'A');
    EXPECT_EQ(TiffLzwDecode(bad.data(), bad.size(), 1, state), nullptr) << "300 is above the next free code";
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->EndedEarly());
    EXPECT_EQ(TiffLzwDecode(bad.data(), bad.size(), 1, state), nullptr) << "no decoding after a failure";
    EXPECT_EQ(TiffLzwDecode(bad.data(), bad.size(), 0, state), nullptr);
    TiffLzwDecode(nullptr, 0, 1, state);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(TiffLzwDecode(data.data(), data.size(), 0, state), nullptr) << "a row length of 0";
}

TEST(TiffLzw, ShortWritesSetTheAbortFlag) {
    Bytes input(20000);
    std::mt19937 rng(3);
    for (uint8_t& b : input)
        b = uint8_t(rng());
    const size_t full = LzwEncodeRows(input, 500).size();
    for (int64_t limit : {int64_t(0), int64_t(253), int64_t(full - 1)}) {
        SCOPED_TRACE(limit);
        TShortStream out(limit);
        bool aborted = false;
        std::unique_ptr<TTiffLzwEncodeState> state;
        TiffLzwEncode(input.data(), int(input.size()), out, &aborted, state);
        TiffLzwEncode(nullptr, 0, out, &aborted, state);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(out.Size(), limit);
    }
    TShortStream out(10);
    std::unique_ptr<TTiffLzwEncodeState> state;
    TiffLzwEncode(input.data(), int(input.size()), out, nullptr, state); // no flag to set
    TiffLzwEncode(nullptr, 0, out, nullptr, state);
    EXPECT_EQ(out.Size(), 10);
}

TEST(TiffLzw, IsTheDefaultOfEveryParameterRecord) {
    TIOParamsVals params;
    EXPECT_EQ(params.TiffLzwDecompressor, &TiffLzwDecode);
    EXPECT_EQ(params.TiffLzwCompressor, &TiffLzwEncode);
    EXPECT_EQ(DefaultTiffLzwDecompressor, &TiffLzwDecode);
    EXPECT_EQ(DefaultTiffLzwCompressor, &TiffLzwEncode);
}

