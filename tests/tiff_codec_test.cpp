// TIFF compression codecs: LZW and the CCITT fax codings. Hand-packed code streams for the
// decoders' rules, the encoders' exact output where it can be worked out by hand, and round
// trips through both directions. The cross-checks with libtiff are in
// tiff_codec_libtiff_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_ccitt.h"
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

// "0001 1" -> the bits, most significant first, padded with 0 bits; spaces are ignored.
Bytes BitsFromText(const std::string& text) {
    Bytes out;
    int bits = 0;
    for (char ch : text) {
        if (ch != '0' && ch != '1') continue;
        if (bits % 8 == 0) out.push_back(0);
        if (ch == '1') out.back() |= uint8_t(0x80 >> (bits % 8));
        ++bits;
    }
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

    // The whole-strip entry gives the same rows and the same verdict, and writes nothing
    // past its buffer (which is exactly the strip's size, between guard bytes).
    const size_t want = size_t(rowLength) * size_t(rows);
    if (rowLength > 0 && want <= (size_t(1) << 24)) {
        constexpr size_t kGuard = 4200;
        Bytes out(kGuard + want + kGuard, 0xA5);
        bool endedEarly = false;
        const size_t got = TiffLzwDecodeAll(data.data(), data.size(), out.data() + kGuard, want, endedEarly);
        EXPECT_EQ(got / size_t(rowLength) * size_t(rowLength), r.Rows.size()) << "whole rows from the strip entry";
        EXPECT_TRUE(std::equal(r.Rows.begin(), r.Rows.end(), out.begin() + kGuard));
        EXPECT_EQ(got < want, r.Failed);
        if (r.Failed) {
            EXPECT_EQ(endedEarly, r.EndedEarly);
        }
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kGuard, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(std::all_of(out.end() - kGuard, out.end(), [](uint8_t b) { return b == 0xA5; }));
    }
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
        int Kind; // 0 random, 1 zeros, 2 period 3, 3 gradient with noise, 4 period 997
    };
    const TCase cases[] = {
        {"random rows of 100", 100, 300, 0},  {"zeros: long strings", 1000, 80, 1},
        {"period three", 7, 500, 2},          {"gradient", 5000, 12, 3},
        {"rows of one byte", 1, 200, 0},      {"one long random row", 70000, 1, 0},
        // Strings of a few hundred bytes, far longer than 50 rows.
        {"zeros in rows of two bytes", 2, 20000, 1},
        // Strings of every length up to hundreds, the output since a clear code many times
        // a row.
        {"period 997 in rows of five", 5, 30000, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes input(c.RowLength * c.Rows);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = c.Kind == 0   ? uint8_t(rng())
                       : c.Kind == 1 ? 0
                       : c.Kind == 2 ? uint8_t("xyz"[i % 3])
                       : c.Kind == 3 ? uint8_t(i % c.RowLength / 20 + (rng() & 3))
                                     : uint8_t(i % 997 * 31 / 7);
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

// ---- CCITT --------------------------------------------------------------------------

namespace {

// A packed row from pixels written as '.' (white) and 'X' (black). Decoder rows have
// white = 1 and padding bits 1 (the row starts white); encoder rows white = 0, padding 0.
Bytes DecodedRow(const std::string& pixels) {
    Bytes row(CcittRowBytes(int(pixels.size())), 0xFF);
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] == 'X') row[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
    return row;
}

Bytes EncoderRow(const std::string& pixels) {
    Bytes row(CcittRowBytes(int(pixels.size())), 0);
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] == 'X') row[i / 8] |= uint8_t(0x80 >> (i % 8));
    return row;
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Packed rows of random runs: density picks how often the colour changes.
std::vector<Bytes> RandomRows(std::mt19937& rng, int width, int rows, int meanRun) {
    std::vector<Bytes> out;
    std::string previous = Repeat('.', size_t(width));
    for (int y = 0; y < rows; ++y) {
        std::string pixels = previous;
        // Mostly small changes against the previous row, sometimes a fresh row.
        if (rng() % 4 == 0) {
            bool black = rng() & 1;
            for (int x = 0; x < width;) {
                const int run = 1 + int(rng() % uint32_t(2 * meanRun));
                for (int i = 0; i < run && x < width; ++i, ++x)
                    pixels[size_t(x)] = black ? 'X' : '.';
                black = !black;
            }
        } else {
            for (int k = 0; k < 1 + width / 50; ++k) {
                const size_t at = rng() % size_t(width);
                pixels[at] = pixels[at] == 'X' ? '.' : 'X';
            }
        }
        out.push_back(EncoderRow(pixels));
        previous = pixels;
    }
    return out;
}

enum class TFax { Mh, T4, T4TwoD, T6 };

const char* FaxName(TFax f) {
    switch (f) {
    case TFax::Mh: return "MH";
    case TFax::T4: return "T.4 1-D";
    case TFax::T4TwoD: return "T.4 2-D";
    case TFax::T6: return "T.6";
    }
    return "";
}

// Encodes the rows as one strip.
Bytes FaxEncode(TFax fax, const std::vector<Bytes>& rows, int width, int fillOrder) {
    TMemoryStream out;
    TCcittEncodeState state;
    for (const Bytes& row : rows) {
        switch (fax) {
        case TFax::Mh: CcittEncodeMhRow(row, width, out, fillOrder, nullptr); break;
        case TFax::T4: CcittEncodeT4Row(row, width, out, fillOrder, nullptr, false, state); break;
        case TFax::T4TwoD: CcittEncodeT4Row(row, width, out, fillOrder, nullptr, true, state); break;
        case TFax::T6: CcittEncodeT6Row(row, width, out, fillOrder, nullptr, state); break;
        }
    }
    if (fax == TFax::T4 || fax == TFax::T4TwoD) CcittEncodeT4Row({}, width, out, fillOrder, nullptr, fax == TFax::T4TwoD, state);
    if (fax == TFax::T6) CcittEncodeT6Row({}, width, out, fillOrder, nullptr, state);
    return out.Data();
}

struct TFaxRows {
    std::vector<Bytes> Rows;
    bool DataEnded = false;
    size_t Position = 0; // after the last row: bytes (MH) or bits
};

// Decodes rows of one strip the way the TIFF reader does.
TFaxRows FaxDecode(TFax fax, const Bytes& data, int width, int rows, int fillOrder, bool fillBits = true) {
    TFaxRows r;
    Bytes reference(CcittRowBytes(width), 0xFF);
    size_t pos = 0;
    for (int y = 0; y < rows; ++y) {
        Bytes row(CcittRowBytes(width), 0x5A);
        TCcittDecoded d;
        switch (fax) {
        case TFax::Mh: {
            const std::span<const uint8_t> rest(data.data() + std::min(pos, data.size()),
                                                data.size() - std::min(pos, data.size()));
            d = CcittDecodeMhRow(row, rest, fillOrder, width);
            d.Position += pos;
            break;
        }
        case TFax::T4: d = CcittDecodeT4Row(row, data, fillOrder, pos, width); break;
        case TFax::T4TwoD: d = CcittDecode2dRow(row, data, fillBits, fillOrder, pos, reference, width); break;
        case TFax::T6: d = CcittDecode2dRow(row, data, false, fillOrder, pos, reference, width); break;
        }
        pos = d.Position;
        r.Rows.push_back(row);
        if (d.DataEnded) {
            r.DataEnded = true;
            break;
        }
    }
    r.Position = pos;
    return r;
}

// The decoder's form of an encoder row: every bit inverted.
Bytes Inverted(Bytes row, int width) {
    for (uint8_t& b : row)
        b = uint8_t(~b);
    if (width % 8) row.back() |= uint8_t(0xFF >> (width % 8)); // padding stays white
    return row;
}

} // namespace

TEST(Ccitt, EncodersWriteTheCodesWorkedOutByHand) {
    struct TCase {
        const char* Name;
        TFax Fax;
        std::vector<std::string> Rows;
        Bytes Expected;
    };
    const std::string white1728 = Repeat('.', 1728);
    const TCase cases[] = {
        // Make-up 1728 (010011011), terminating 0 (00110101): 17 bits, padded to 3 bytes.
        {"MH: 1728 white", TFax::Mh, {white1728}, {0x4D, 0x9A, 0x80}},
        // White make-up 2560 (000000011111), make-up 384 (00110111), terminating 56
        // (01011001).
        {"MH: 3000 white", TFax::Mh, {Repeat('.', 3000)}, {0x01, 0xF3, 0x75, 0x90}},
        // White 0 (00110101), black 2560 (000000011111), black 384 (000000110100), black 56
        // (000000101000).
        {"MH: 3000 black", TFax::Mh, {Repeat('X', 3000)}, BitsFromText("00110101 000000011111 000000110100 000000101000")},
        // V0 against the white reference, then two EOLs, padded.
        {"T.6: 1728 white", TFax::T6, {white1728}, {0x80, 0x08, 0x00, 0x80}},
        // White 3 (1000), black 2 (11), white 3 (1000).
        {"T.4 1-D: EOL before every row", TFax::T4, {"...XX...", "........"},
         BitsFromText("000000000001 1000 11 1000 000000000001 10011")},
        // Row 1: EOL, 1, runs; row 2: EOL, 0, V0 (a1 = b1 = 3), VR1 (a1 = 6, b1 = 5), V0.
        {"T.4 2-D: first row 1-D, then 2-D, EOL at the end", TFax::T4TwoD, {"...XX...", "...XXX.."},
         BitsFromText("000000000001 1 1000 11 1000 000000000001 0 1 011 1 000000000001")},
        // Row 1: horizontal (white 1, black 2), V0. Row 2, all white: pass (b2 = 3 is left
        // of a1 = 8), V0.
        {"T.6: pass mode", TFax::T6, {".XX.....", "........"},
         BitsFromText("001 000111 11 1  0001 1  000000000001 000000000001")},
        // Horizontal: white 3 (1000), black 5 (0011); then V0.
        {"T.6: horizontal mode", TFax::T6, {"...XXXXX........"},
         BitsFromText("001 1000 0011 1 000000000001 000000000001")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Bytes> rows;
        for (const std::string& r : c.Rows)
            rows.push_back(EncoderRow(r));
        const int width = int(c.Rows[0].size());
        EXPECT_EQ(FaxEncode(c.Fax, rows, width, 1), c.Expected);
        // Fill order 2: the same bits, each byte reversed.
        Bytes reversed = c.Expected;
        for (uint8_t& b : reversed)
            b = ReverseBits(b);
        EXPECT_EQ(FaxEncode(c.Fax, rows, width, 2), reversed);
    }
}

TEST(Ccitt, OneDimensionalDecodingFollowsTheRunCodes) {
    struct TCase {
        const char* Name;
        std::string Bits;
        std::string Row;
        size_t Position; // bits used
        bool DataEnded;
    };
    const TCase cases[] = {
        {"white 3, black 2, white 11", "1000 11 01000", "...XX...........", 11, false},
        {"a row that starts black", "00110101 011 001000", "XXXX............", 17, false},
        {"an EOL before the row is skipped", "000000000001 1000 11 01000", "...XX...........", 23, false},
        {"fill bits and an EOL before the row", "0000 000000000001 1000 11 01000", "...XX...........", 27, false},
        {"an EOL inside a black run: black to the end", "1000 000000000001", "...XXXXXXXXXXXXX", 16, false},
        {"an EOL inside a white run", "1000 11 000000000001", "...XX...........", 18, false},
        {"the data ends inside the row", "1000 11", "...XX...........", 6, true},
        {"only fill bits", "0000000000", "................", 0, true},
        // Eight 0 bits and a 1 bit code nothing and are passed over.
        {"a code of eight 0 bits and a 1 bit", "000000001 1000 11 01000", "...XX...........", 20, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes data = BitsFromText(c.Bits);
        Bytes row(2, 0);
        const TCcittDecoded d = CcittDecodeT4Row(row, data, 1, 0, 16);
        EXPECT_EQ(row, DecodedRow(c.Row));
        EXPECT_EQ(d.Position, c.Position);
        EXPECT_EQ(d.DataEnded, c.DataEnded);
    }
}

TEST(Ccitt, MhRowsUseWholeBytes) {
    // Two rows of 1728 white: each 17 bits, so each takes 3 bytes and the second row
    // starts at the fourth byte.
    const Bytes data = {0x4D, 0x9A, 0x80, 0x4D, 0x9A, 0x80};
    const TFaxRows r = FaxDecode(TFax::Mh, data, 1728, 2, 1);
    ASSERT_EQ(r.Rows.size(), 2u);
    EXPECT_FALSE(r.DataEnded);
    EXPECT_EQ(r.Position, 6u);
    EXPECT_EQ(r.Rows[1], DecodedRow(Repeat('.', 1728)));
    Bytes row(CcittRowBytes(1728));
    const TCcittDecoded first = CcittDecodeMhRow(row, data, 1, 1728);
    EXPECT_EQ(first.Position, 3u);
    // A make-up code reaching the row's end still needs its terminating code.
    const Bytes cut = {0x4D, 0x9A};
    EXPECT_TRUE(CcittDecodeMhRow(row, cut, 1, 1728).DataEnded);
}

TEST(Ccitt, TwoDimensionalDecodingFollowsTheModes) {
    struct TCase {
        const char* Name;
        std::string Reference, Bits, Row;
        size_t Position;
        bool DataEnded;
        bool FillBits = true;
    };
    const std::string white = Repeat('.', 16);
    const TCase cases[] = {
        {"V0 on a white reference", white, "1", white, 1, false},
        {"V0 three times copies the reference", "....XXXX........", "1 1 1", "....XXXX........", 3, false},
        {"VR1, VL1, V0", "....XXXX........", "011 010 1", ".....XX.........", 7, false},
        {"VR3, VL3, V0", "....XXXXXXXX....", "0000011 0000010 1", ".......XX.......", 15, false},
        {"VR2, VL2, V0", "....XXXXXXXX....", "000011 000010 1", "......XXXX......", 13, false},
        {"pass mode in white", ".XX.............", "0001 1", white, 5, false},
        {"pass mode in black", "XX..XX..........", "1 0001 000011 1", "XXXXXXXX........", 12, false},
        {"horizontal mode", white, "001 1000 0011 1", "...XXXXX........", 12, false},
        {"horizontal mode with make-up codes", Repeat('.', 200),
         "001 0111 0000001111 0000110111 1", ".." + Repeat('X', 64) + Repeat('.', 134), 28, false},
        {"an EOL inside a black run: black to the end, the EOL left for the next row",
         "...XXXXX........", "1 000000000001", "...XXXXXXXXXXXXX", 1, false},
        {"an EOL, then 1: the row is coded one-dimensionally", white,
         "000000000001 1 1000 11 01000", "...XX...........", 24, false},
        {"an EOL, then 0: two-dimensional coding", "..X.............", "000000000001 0 1 1 1",
         "..X.............", 16, false},
        {"fill bits before an EOL", white, "000 000000000001 1 1000 11 01000", "...XX...........", 27, false},
        {"twelve 0 bits without fill bits are passed over", white, "000000000000 1", white, 13, false, false},
        {"a horizontal pair holding an EOL is ignored", white, "001 1000 000000000001", white, 7, false},
        // Uncompressed mode: 1 (black), 001 (two white, black), 000001 (five white), exit
        // 00000001 (one white) with the next colour 0 (white); then V0.
        {"uncompressed mode", white, "0000001111 1 001 000001 00000001 0 1", "X..X............", 30, false},
        {"the data ends inside the row", "....XXXX........", "1", white, 1, true},
        {"no data at all", white, "", white, 0, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int width = int(c.Reference.size());
        Bytes reference = DecodedRow(c.Reference);
        const Bytes data = BitsFromText(c.Bits);
        Bytes row(CcittRowBytes(width), 0);
        const TCcittDecoded d = CcittDecode2dRow(row, data, c.FillBits, 1, 0, reference, width);
        EXPECT_EQ(row, DecodedRow(c.Row));
        EXPECT_EQ(reference, row) << "the decoded row becomes the reference";
        EXPECT_EQ(d.Position, c.Position);
        EXPECT_EQ(d.DataEnded, c.DataEnded);
    }
}

TEST(Ccitt, RoundTripsEveryCodingAndFillOrder) {
    std::mt19937 rng(21);
    const int widths[] = {1, 7, 8, 9, 63, 64, 65, 1728, 1800, 2561, 5000};
    for (TFax fax : {TFax::Mh, TFax::T4, TFax::T4TwoD, TFax::T6}) {
        for (int fillOrder : {1, 2}) {
            for (int width : widths) {
                for (int meanRun : {1, 5, 300}) {
                    SCOPED_TRACE(std::string(FaxName(fax)) + " fill order " + std::to_string(fillOrder) +
                                 " width " + std::to_string(width) + " mean run " + std::to_string(meanRun));
                    std::vector<Bytes> rows = RandomRows(rng, width, 24, meanRun);
                    rows.push_back(EncoderRow(Repeat('X', size_t(width))));
                    rows.push_back(EncoderRow(Repeat('.', size_t(width))));
                    const Bytes coded = FaxEncode(fax, rows, width, fillOrder);
                    const TFaxRows back = FaxDecode(fax, coded, width, int(rows.size()), fillOrder);
                    EXPECT_FALSE(back.DataEnded);
                    ASSERT_EQ(back.Rows.size(), rows.size());
                    for (size_t y = 0; y < rows.size(); ++y)
                        ASSERT_EQ(back.Rows[y], Inverted(rows[y], width)) << "row " << y;
                    // Nothing of the strip is left but the closing codes and padding.
                    const size_t used = fax == TFax::Mh ? back.Position : (back.Position + 7) / 8;
                    EXPECT_LE(coded.size() - used, fax == TFax::T6 ? 3u : fax == TFax::T4TwoD ? 2u : 0u);
                }
            }
        }
    }
}

TEST(Ccitt, EncodersSkipUnusableRowsAndReportShortWrites) {
    TMemoryStream out;
    TCcittEncodeState state;
    const Bytes shortRow(2, 0);
    CcittEncodeMhRow(shortRow, 17, out, 1, nullptr);
    CcittEncodeT6Row(shortRow, 0, out, 1, nullptr, state);
    CcittEncodeT4Row(shortRow, 17, out, 1, nullptr, true, state);
    EXPECT_EQ(out.Size(), 0);

    const Bytes row = EncoderRow(".X.X.X.X.X.X.X.X.X.X.X.X.X.X.X.X");
    for (TFax fax : {TFax::Mh, TFax::T4, TFax::T6}) {
        SCOPED_TRACE(FaxName(fax));
        TShortStream limited(3);
        bool aborted = false;
        TCcittEncodeState s;
        for (int y = 0; y < 4; ++y) {
            if (fax == TFax::Mh) CcittEncodeMhRow(row, 32, limited, 1, &aborted);
            if (fax == TFax::T4) CcittEncodeT4Row(row, 32, limited, 1, &aborted, false, s);
            if (fax == TFax::T6) CcittEncodeT6Row(row, 32, limited, 1, &aborted, s);
        }
        EXPECT_TRUE(aborted);
    }
}

TEST(Ccitt, DecodersStayInsideShortOrUnusableBuffers) {
    // Rows and data of exact size (the sanitizer build catches any access beyond them).
    std::mt19937 rng(8);
    for (int trial = 0; trial < 400; ++trial) {
        const int width = 1 + int(rng() % 300);
        Bytes data(rng() % 40);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        Bytes row(CcittRowBytes(width)), reference(CcittRowBytes(width), 0xFF);
        size_t pos = 0;
        for (int y = 0; y < 8; ++y) {
            const TCcittDecoded d = CcittDecode2dRow(row, data, trial & 1, 1 + (trial & 2) / 2, pos, reference, width);
            EXPECT_LE(d.Position, data.size() * 8);
            pos = d.Position;
        }
        EXPECT_LE(CcittDecodeT4Row(row, data, 1, 0, width).Position, data.size() * 8);
        EXPECT_LE(CcittDecodeMhRow(row, data, 2, width).Position, data.size());
    }
    Bytes small(1), data = {0xFF};
    EXPECT_TRUE(CcittDecodeMhRow(small, data, 1, 9).DataEnded) << "a row of 9 pixels needs 2 bytes";
    EXPECT_TRUE(CcittDecodeT4Row(small, data, 1, 0, 0).DataEnded);
    Bytes ref(1);
    EXPECT_TRUE(CcittDecode2dRow(small, data, true, 1, 0, ref, 9).DataEnded);
}
