// PackBits: the packets of hand-worked rows, and round trips.
#include <gtest/gtest.h>

#include <random>

#include "codecs/common/packbits.h"

using namespace tw;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& row) {
    Bytes out;
    PackBitsEncode(row, out);
    return out;
}

} // namespace

// A run header is a signed byte n from -1 to -127 meaning 1 - n copies: 0xFD is -3, four bytes;
// 0x81 is -127, 128 bytes; 0xB9 is -71, 72 bytes. A literal header n from 0 to 127 announces n + 1
// bytes, so a run of three equal bytes stays inside a literal.
TEST(PackBits, EncodesRunsOfFourOrMoreAndKeepsShorterRunsInLiterals) {
    struct TCase {
        const char* Name;
        Bytes Row, Packed;
    };
    const Bytes b200(200, 9);
    Bytes twoRuns = {0x81, 9, 0xB9, 9}; // 128 then 72 equal bytes
    const TCase cases[] = {
        {"four equal bytes", {7, 7, 7, 7}, {0xFD, 7}},
        {"three equal, three different: one literal of 6", {5, 5, 5, 1, 2, 3}, {5, 5, 5, 5, 1, 2, 3}},
        {"200 equal bytes: runs of 128 and 72", b200, twoRuns},
        {"literal, run, literal", {1, 2, 3, 3, 3, 3, 4}, {1, 1, 2, 0xFD, 3, 0, 4}},
        {"one byte", {42}, {0, 42}},
        {"empty row", {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Encode(c.Row), c.Packed);
    }
}

// Neighbouring bytes differ by 7 or 8 modulo 256, so the row holds no runs. It becomes literals of
// 128, 128 and 44 bytes, with headers 127, 127 and 43 at offsets 0, 129 and 258, making 303 bytes
// in all.
TEST(PackBits, LiteralsHoldAtMost128Bytes) {
    Bytes row(300);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = uint8_t(i * 7 + i / 3);
    const Bytes packed = Encode(row);
    ASSERT_EQ(packed.size(), 300u + 3u);
    EXPECT_EQ(packed[0], 127);
    EXPECT_EQ(packed[129], 127);
    EXPECT_EQ(packed[258], 300 - 256 - 1);
}

// Header 0x80 (-128) is skipped and a run is cut at the row's end. A literal is consumed whole
// even past the row, and input that ends early leaves the rest of the row as it was.
TEST(PackBits, DecodesWithinTheRowAndTheInput) {
    struct TCase {
        const char* Name;
        Bytes In;
        size_t RowLength;
        Bytes Row;
        size_t Consumed;
    };
    const TCase cases[] = {
        {"run -3 of 7 expands to four bytes", {0xFD, 7}, 4, {7, 7, 7, 7}, 2},
        {"-128 is skipped", {0x80, 0xFF, 1}, 2, {1, 1}, 3},
        {"a run longer than the row is cut", {0x81, 5}, 3, {5, 5, 5}, 2},
        {"a literal longer than the row is consumed whole", {3, 1, 2, 3, 4, 0, 9}, 2, {1, 2}, 5},
        {"input that ends early gives what arrived", {4, 1, 2}, 5, {1, 2, 0, 0, 0}, 3},
        {"a run header at the very end", {0xFE}, 2, {0, 0}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes row(c.RowLength, 0);
        size_t consumed = 0;
        PackBitsDecode(c.In, consumed, row);
        EXPECT_EQ(row, c.Row);
        EXPECT_EQ(consumed, c.Consumed);
    }
}

// With the flag each byte is bit-reversed before use: 0xFD repeats 0x01 four times, then literal
// header 0x00 brings one byte, 0x80.
TEST(PackBits, ReversedBitOrderDecodesTheMirroredBytes) {
    const Bytes in = {ReverseBits(0xFD), ReverseBits(0x01), ReverseBits(0x00), ReverseBits(0x80)};
    Bytes row(5, 0);
    size_t consumed = 0;
    PackBitsDecode(in, consumed, row, true);
    EXPECT_EQ(row, (Bytes{1, 1, 1, 1, 0x80}));
}

TEST(PackBits, RoundTripsRowsOfEveryShape) {
    std::mt19937 gen(7);
    for (int t = 0; t < 200; ++t) {
        // Rows of 0 to 699 bytes over 1, 2, 3 or 256 values: the small alphabets make long runs,
        // the full one mostly literals.
        Bytes row(size_t(gen() % 700));
        const int alphabet = 1 + int(gen() % 4 == 0 ? 255 : gen() % 3);
        for (auto& b : row)
            b = uint8_t(gen() % unsigned(alphabet));
        const Bytes packed = Encode(row);
        // Filled with 0xEE so any byte the decoder fails to write shows in the compare. The
        // decoder must report the whole row and consume exactly the packed bytes.
        Bytes back(row.size(), 0xEE);
        size_t consumed = 0;
        EXPECT_EQ(PackBitsDecode(packed, consumed, back), row.size());
        EXPECT_EQ(consumed, packed.size());
        ASSERT_EQ(back, row) << "row " << t;
    }
}
