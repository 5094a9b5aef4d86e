/*
 * Builds the T.4 run-length code tables for white and black at compile time from their printed bit
 * strings, and serves them in both directions. FaxRunCode picks the code an encoder writes for a
 * run length. FaxLookupRun maps a window of the next kFaxLookupBits stream bits to the code that
 * starts it, for a decoder. Each colour's list holds its 64 terminating and 27 make-up codes,
 * followed by the 13 extended make-up codes both colours share, so every index has a fixed run.
 * Lookup checks that order and that no code is the prefix of another while it builds, so a bad
 * table stops the build.
 */
#include <array>

#include "codecs/tiff/tiff_ccitt_tables.h"

namespace tw {

namespace {

// The codes as T.4 prints them.
struct TCodeText {
    // The code as a string of '0' and '1' characters, first-sent bit first; Parse reads any
    // character other than '1' as a 0 bit.
    const char* Bits;
    // Pixels the code stands for; Lookup checks this against the code's index.
    int Run;
};

// Index i holds run i below 64 and (i - 63) * 64 after that, the order Lookup enforces and
// FaxRunCode indexes by; e.g. run 192 sits at index 66.
constexpr TCodeText kWhite[] = {
    // Terminating codes 0..63.
    {"00110101", 0}, {"000111", 1}, {"0111", 2}, {"1000", 3}, {"1011", 4}, {"1100", 5},
    {"1110", 6}, {"1111", 7}, {"10011", 8}, {"10100", 9}, {"00111", 10}, {"01000", 11},
    {"001000", 12}, {"000011", 13}, {"110100", 14}, {"110101", 15}, {"101010", 16},
    {"101011", 17}, {"0100111", 18}, {"0001100", 19}, {"0001000", 20}, {"0010111", 21},
    {"0000011", 22}, {"0000100", 23}, {"0101000", 24}, {"0101011", 25}, {"0010011", 26},
    {"0100100", 27}, {"0011000", 28}, {"00000010", 29}, {"00000011", 30}, {"00011010", 31},
    {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35}, {"00010101", 36},
    {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46},
    {"00001010", 47}, {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51},
    {"01010101", 52}, {"00100100", 53}, {"00100101", 54}, {"01011000", 55}, {"01011001", 56},
    {"01011010", 57}, {"01011011", 58}, {"01001010", 59}, {"01001011", 60}, {"00110010", 61},
    {"00110011", 62}, {"00110100", 63},
    // Make-up codes 64..1728.
    {"11011", 64}, {"10010", 128}, {"010111", 192}, {"0110111", 256}, {"00110110", 320},
    {"00110111", 384}, {"01100100", 448}, {"01100101", 512}, {"01101000", 576},
    {"01100111", 640}, {"011001100", 704}, {"011001101", 768}, {"011010010", 832},
    {"011010011", 896}, {"011010100", 960}, {"011010101", 1024}, {"011010110", 1088},
    {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664}, {"010011011", 1728},
};

// Laid out exactly as kWhite, so the same index arithmetic serves both colours.
constexpr TCodeText kBlack[] = {
    // Terminating codes 0..63.
    {"0000110111", 0}, {"010", 1}, {"11", 2}, {"10", 3}, {"011", 4}, {"0011", 5},
    {"0010", 6}, {"00011", 7}, {"000101", 8}, {"000100", 9}, {"0000100", 10},
    {"0000101", 11}, {"0000111", 12}, {"00000100", 13}, {"00000111", 14}, {"000011000", 15},
    {"0000010111", 16}, {"0000011000", 17}, {"0000001000", 18}, {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23},
    {"00000010111", 24}, {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    // Make-up codes 64..1728.
    {"0000001111", 64}, {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448},
    {"0000001101100", 512}, {"0000001101101", 576}, {"0000001001010", 640},
    {"0000001001011", 704}, {"0000001001100", 768}, {"0000001001101", 832},
    {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216},
    {"0000001010010", 1280}, {"0000001010011", 1344}, {"0000001010100", 1408},
    {"0000001010101", 1472}, {"0000001011010", 1536}, {"0000001011011", 1600},
    {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes 1792..2560, the same for both colours.
constexpr TCodeText kExtended[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Counts of the table parts; the static_asserts tie them to the arrays, so a row added or dropped
// fails the build.
constexpr size_t kTerminating = 64;
constexpr size_t kColourCodes = 64 + 27;
constexpr size_t kExtendedCodes = 13;
static_assert(std::size(kWhite) == kColourCodes && std::size(kBlack) == kColourCodes);
static_assert(std::size(kExtended) == kExtendedCodes);

// Reads the text left to right and shifts each bit in from the right, so the first character
// becomes the most significant of Length bits; e.g. "0111" gives Bits 7 and Length 4.
constexpr TFaxCode Parse(const char* text) {
    TFaxCode c{0, 0};
    for (const char* p = text; *p; ++p) {
        c.Bits = uint16_t((c.Bits << 1) | (*p == '1' ? 1 : 0));
        ++c.Length;
    }
    return c;
}

// Every code of one colour, in the order terminating, make-up, extended make-up.
using TCodeList = std::array<TFaxCode, kColourCodes + kExtendedCodes>;

// Parses one colour's 91 codes, then the 13 shared extended codes, giving the 104-entry list whose
// positions FaxRunCode relies on.
constexpr TCodeList Codes(const TCodeText (&colour)[kColourCodes]) {
    TCodeList list{};
    for (size_t i = 0; i < kColourCodes; ++i)
        list[i] = Parse(colour[i].Bits);
    for (size_t i = 0; i < kExtendedCodes; ++i)
        list[kColourCodes + i] = Parse(kExtended[i].Bits);
    return list;
}

// The run of list entry i, read from the colour table or, past its end, from the shared extended
// table.
constexpr int RunOf(const TCodeText (&colour)[kColourCodes], size_t i) {
    return i < kColourCodes ? colour[i].Run : kExtended[i - kColourCodes].Run;
}

// Every window of kFaxLookupBits bits mapped to the code it starts with. The build fails
// when two codes of one colour would claim the same window (a code that is the prefix of
// another), or when a run is out of place in its table.
constexpr std::array<TFaxLookup, 1u << kFaxLookupBits> Lookup(const TCodeText (&colour)[kColourCodes]) {
    // Zero-initialised, so an untouched slot has Length 0, which means the bits start no code; the
    // prefix check below also relies on that zero.
    std::array<TFaxLookup, 1u << kFaxLookupBits> table{};
    const TCodeList codes = Codes(colour);
    for (size_t i = 0; i < codes.size(); ++i) {
        const int run = RunOf(colour, i);
        // The run each index must carry: i itself for terminating codes, multiples of 64 from 64
        // for make-up codes, then 1792 upward in steps of 64 for extended ones; e.g. index 91
        // expects 1792 and index 103 expects 2560.
        const int expected = i < kTerminating ? int(i)
                             : i < kColourCodes ? int(i - kTerminating + 1) * 64
                                                : 1792 + int(i - kColourCodes) * 64;
        // Throwing during constant evaluation makes the constexpr tables below fail to compile.
        if (run != expected) throw "a run is out of place in its code table";
        const TFaxCode c = codes[i];
        // A code of Length bits claims every window that begins with it, with the free bits taking
        // all 2^free values; e.g. a 4-bit code fills 2^9 = 512 consecutive slots, starting at its
        // bits shifted left by 9.
        const int free = kFaxLookupBits - c.Length;
        for (uint32_t tail = 0; tail < (1u << free); ++tail) {
            TFaxLookup& slot = table[(uint32_t(c.Bits) << free) | tail];
            // A slot that is already filled means one code is a prefix of another, which would
            // make decoding ambiguous.
            if (slot.Length != 0) throw "one code is the prefix of another";
            slot = TFaxLookup{c.Length, uint16_t(run)};
        }
    }
    return table;
}

// Computed once at compile time, with 8192 entries per table.
constexpr auto kWhiteLookup = Lookup(kWhite);
constexpr auto kBlackLookup = Lookup(kBlack);
constexpr TCodeList kWhiteCodes = Codes(kWhite);
constexpr TCodeList kBlackCodes = Codes(kBlack);

} // namespace

// Runs below 64 index the terminating codes directly, and a negative run is treated as 0. Larger
// runs are clamped to 2560 and then rounded down to a multiple of 64 by the division; e.g. black
// run 200 gives index 64 + 3 - 1 = 66, the code for 192, and the caller still owes the terminating
// code for 8.
TFaxCode FaxRunCode(bool black, int run) {
    const TCodeList& codes = black ? kBlackCodes : kWhiteCodes;
    if (run < 64) return codes[size_t(run < 0 ? 0 : run)];
    if (run > kFaxMaxMakeUp) run = kFaxMaxMakeUp;
    // Make-up runs up to 1728 come from the colour's own make-up section, and larger ones from the
    // shared extended section; e.g. 2560 maps to 91 + 768 / 64 = 103, the last entry.
    return run <= 1728 ? codes[kTerminating + size_t(run / 64) - 1]
                       : codes[kColourCodes + size_t(run - 1792) / 64];
}

// Masks topBits to its low 13 bits, so any higher bits are ignored and the next code must begin at
// bit 12 of the window; a returned Length of 0 means no run code starts there.
TFaxLookup FaxLookupRun(bool black, uint32_t topBits) {
    return (black ? kBlackLookup : kWhiteLookup)[topBits & ((1u << kFaxLookupBits) - 1)];
}

} // namespace tw
