// TIFF reader: hand-built files for the directory chain, the photometric interpretations,
// the layouts (strips, tiles, planes) and the failures, each compared with values worked
// out by hand; libtiff's tiffcp re-encodes fixtures in every compression and layout it has,
// and the reader must give the fixture's pixels back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "tests/helpers.h"
#include "tests/tiff_builder.h"

using namespace tw;
using namespace twtest;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// Gathers everything one TiffReadStream call produces, so a test can look at the bitmap, the
// record, the mask and the abort state together.
struct TRead {
    TIEBitmap Bitmap;
    TIOParamsVals Params;
    // Stays null unless the reader keeps an alpha sample; AlphaSamplesGoToTheMask checks that
    // presence case by case.
    std::unique_ptr<TIEMask> Mask;
    bool Aborted = false;
    std::string Reason;
    // The reader fills this with the number of pages it found; the chain test expects it to stop
    // at the real page count even when the chain loops.
    int32_t Count = 0;
};

// Reads a file through TiffReadStream; setup may change the record or the options first.
std::unique_ptr<TRead> Read(const Bytes& file, const std::function<void(TIOParamsVals&, TTiffReadOptions&)>& setup = {}) {
    // The setup callback runs before the stream is built, so it can pick a page (SetImageIndex), a
    // sub-image (TiffSubIndex) or reader options such as IgnoreAlpha or ParamsOnly.
    auto r = std::make_unique<TRead>();
    TTiffReadOptions o;
    if (setup) setup(r->Params, o);
    TMemoryViewStream s(file.data(), file.size());
    TIEProgressRecord p;
    // The progress record points into r, so an abort raised inside TiffReadStream lands in the
    // returned TRead; tests check Aborted and print Reason before looking at pixels.
    p.AbortFlag = &r->Aborted;
    p.AbortReason = &r->Reason;
    TiffReadStream(r->Bitmap, s, r->Count, o, r->Mask, p, r->Params);
    return r;
}

// Gives the pixel as RGB whatever the bitmap's pixel format is, so cases of every bit depth
// compare through one helper.
TRGB Px(TRead& r, int x, int y) { return r.Bitmap.GetPixelRGB(x, y); }

// Turns a colour into text so a failed comparison prints all three channels at once.
std::string Str(TRGB c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// A page with the size, depth and one strip of data.
TiffPage Basic(uint32_t w, uint32_t h, std::vector<uint32_t> bits, uint32_t photometric, Bytes data,
               uint32_t compression = 1) {
    TiffPage p;
    // Tags 256 and 257 hold width and height, 258 one BitsPerSample entry per sample, 259 the
    // compression and 262 the photometric interpretation.
    p.Long(256, {w}).Long(257, {h}).Short(258, bits).Short(259, {compression}).Short(262, {photometric});
    // SamplesPerPixel (277) follows the length of bits, so {8, 8, 8} gives 3; RowsPerStrip (278)
    // equal to h puts every row into the single strip passed to Data.
    p.Short(277, {uint32_t(bits.size())}).Long(278, {h}).Data({std::move(data)});
    return p;
}

Bytes Deflate(const Bytes& raw) {
    // compressBound is zlib's worst-case output size; compress2 at level 9 writes a zlib stream
    // and replaces size with the real length, which the resize then keeps.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9);
    z.resize(size);
    return z;
}

// PackBits: a literal run for every row, except runs of 4 equal bytes or more.
Bytes PackBits(const Bytes& raw) {
    Bytes out;
    for (size_t i = 0; i < raw.size();) {
        // A run is counted up to 128 equal bytes, the longest a single PackBits repeat header can
        // express.
        size_t run = 1;
        while (i + run < raw.size() && run < 128 && raw[i + run] == raw[i]) ++run;
        // The header is 257 - run: a run of 4 gives 253, which is -3 as a signed byte and repeats
        // the next byte 1 + 3 = 4 times; a run of 128 gives 129, that is -127.
        if (run >= 4) {
            out.push_back(uint8_t(257 - run));
            out.push_back(raw[i]);
            i += run;
        } else {
            // Header 0 is a literal of one byte, so any byte outside a run of four or more costs
            // two bytes.
            out.push_back(0);
            out.push_back(raw[i]);
            ++i;
        }
    }
    return out;
}

} // namespace

// ---- the directory chain -----------------------------------------------------------------

TEST(TiffRead, ByteOrdersGiveTheSameImageAndRecord) {
    // 16-bit samples (gray with the predictor, CMYK) are where the byte order matters.
    struct TCase {
        const char* Name;
        std::function<TiffPage(bool bigEndian)> Page;
        std::vector<TRGB> Expected; // 2 x 1 pixels
    };
    // Writes each 16-bit value high byte first when be is true, else low byte first: 0x1234
    // becomes 12 34 or 34 12.
    auto be16 = [](bool be, std::vector<uint16_t> v) {
        Bytes b;
        for (uint16_t x : v)
            if (be) b.insert(b.end(), {uint8_t(x >> 8), uint8_t(x)});
            else b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
        return b;
    };
    const TCase cases[] = {
        {"8-bit RGB", [](bool) { return Basic(2, 1, {8, 8, 8}, 2, {10, 20, 30, 40, 50, 60}); },
         {MakeRGB(10, 20, 30), MakeRGB(40, 50, 60)}},
        // 0x1234 then a difference of 0x0100: 0x1334.
        {"16-bit gray, deflate, predictor",
         [&](bool be) { return Basic(2, 1, {16}, 1, Deflate(be16(be, {0x1234, 0x0100})), 8).Short(317, {2}); },
         {MakeRGB(0x12, 0x12, 0x12), MakeRGB(0x13, 0x13, 0x13)}},
        // Ink 0 everywhere but black 0xFF00 (high byte 255): full black ink.
        {"16-bit CMYK", [&](bool be) { return Basic(2, 1, {16, 16, 16, 16}, 5, be16(be, {0, 0, 0, 0, 0, 0, 0, 0xFF00})); },
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same page is built twice, differing only in byte order, with XResolution (282) of
        // 300/1 so the record's resolution is compared as well as the pixels.
        auto le = Read(BuildTiff({c.Page(false).Rational(282, {300, 1})}, false));
        auto be = Read(BuildTiff({c.Page(true).Rational(282, {300, 1})}, true));
        ASSERT_FALSE(le->Aborted) << le->Reason;
        ASSERT_FALSE(be->Aborted) << be->Reason;
        EXPECT_TRUE(le->Params.TiffLittleEndian);
        EXPECT_FALSE(be->Params.TiffLittleEndian);
        EXPECT_EQ(le->Params.DpiX(), 300);
        EXPECT_EQ(be->Params.DpiX(), 300);
        EXPECT_EQ(le->Params.BitsPerSample, be->Params.BitsPerSample);
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(Str(Px(*le, x, 0)), Str(Px(*be, x, 0)));
            // The CMYK case has no expected colours: only agreement between the two byte orders is
            // checked for it.
            if (!c.Expected.empty()) {
                EXPECT_EQ(Str(Px(*le, x, 0)), Str(c.Expected[size_t(x)]));
            }
        }
    }
    // The CMYK page natively: 255 minus the ink, from the high bytes.
    auto cmyk = Read(BuildTiff({cases[2].Page(true)}, true), [](TIOParamsVals& p, TTiffReadOptions&) {
        p.NativePixelFormat = true;
    });
    ASSERT_EQ(cmyk->Bitmap.PixelFormat(), ieCMYK);
    const uint8_t* row = cmyk->Bitmap.Scanline(0);
    EXPECT_EQ(Bytes(row, row + 8), (Bytes{255, 255, 255, 255, 255, 255, 255, 0}));
}

TEST(TiffRead, ChainLoopsEndTheWalkAndPagesAreCounted) {
    auto page = [](uint8_t v) { return Basic(1, 1, {8}, 1, {v}); };
    // Three pages; then the last page's next offset pointed at itself, and at the first.
    std::vector<uint32_t> dirs;
    // dirs receives the offset of each directory as written; the three pages hold the gray values
    // 10, 20 and 30.
    Bytes three = BuildTiff({page(10), page(20), page(30)}, false, &dirs);
    struct TCase {
        const char* Name;
        uint32_t LastNext; // written into the third directory's next field
        int32_t Count;
    };
    // Every case expects three pages: a pointer back into the chain or past the file ends the walk
    // after the third page without adding or repeating one.
    const TCase cases[] = {{"ends with 0", 0, 3}, {"points at itself", dirs[2], 3}, {"points at the first", dirs[0], 3},
                           {"points at the second", dirs[1], 3}, {"points beyond the file", 0x7FFFFF00, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes f = three;
        // The next-directory offset follows the 2-byte entry count and the 12-byte entries of the
        // third directory.
        const size_t next = dirs[2] + 2 + 12 * 8; // eight entries
        // Written lowest byte first, matching the little-endian file that BuildTiff was asked for
        // with false.
        for (int i = 0; i < 4; ++i) f[next + size_t(i)] = uint8_t(c.LastNext >> (8 * i));
        // Index 3 is one past the last page and must fail for every kind of chain end.
        for (int32_t index = 0; index < 4; ++index) {
            auto r = Read(f, [&](TIOParamsVals& p, TTiffReadOptions&) { p.SetImageIndex(index); });
            EXPECT_EQ(r->Count, c.Count);
            EXPECT_EQ(r->Params.TiffImageCount, c.Count);
            if (index < 3) {
                ASSERT_FALSE(r->Aborted) << r->Reason;
                // Page values were 10, 20, 30, so page index reads 10 * (index + 1).
                EXPECT_EQ(Px(*r, 0, 0).r, 10 * (index + 1));
            } else {
                EXPECT_TRUE(r->Aborted);
                EXPECT_NE(r->Reason.find("page 3 does not exist"), std::string::npos) << r->Reason;
            }
        }
    }
}

TEST(TiffRead, SubIfdReplacesThePageWhenAsked) {
    TiffPage main = Basic(1, 1, {8}, 1, {10});
    TiffPage sub = Basic(2, 1, {8}, 1, {200, 100});
    sub.InChain = false;
    // Tag 330 (SubIFDs) links to sub, which InChain = false keeps out of the main chain, so the
    // file still counts one page.
    main.Link(330, 1);
    const Bytes f = BuildTiff({main, sub});
    auto plain = Read(f);
    ASSERT_FALSE(plain->Aborted) << plain->Reason;
    EXPECT_EQ(plain->Bitmap.Width(), 1);
    EXPECT_EQ(plain->Count, 1);
    // TiffSubIndex 0 swaps the 2 x 1 sub-image in for the page; its first pixel is 200.
    auto chosen = Read(f, [](TIOParamsVals& p, TTiffReadOptions&) { p.TiffSubIndex = 0; });
    ASSERT_FALSE(chosen->Aborted) << chosen->Reason;
    ASSERT_EQ(chosen->Bitmap.Width(), 2);
    EXPECT_EQ(Px(*chosen, 0, 0).r, 200);
    // A sub-image the page does not have leaves the page itself.
    auto missing = Read(f, [](TIOParamsVals& p, TTiffReadOptions&) { p.TiffSubIndex = 3; });
    EXPECT_EQ(missing->Bitmap.Width(), 1);
}

// ---- photometric interpretations -------------------------------------------------------

TEST(TiffRead, PhotometricInterpretationsGiveHandWorkedColours) {
    struct TCase {
        const char* Name;
        TiffPage Page;
        std::vector<TRGB> Expected; // the first pixels of row 0
    };
    auto gray = [](uint8_t v) { return MakeRGB(v, v, v); };
    const TRGB white = gray(255), black = gray(0);
    // The map holds 16 red values, then 16 green, then 16 blue: map16[1] is red of entry 1
    // (0xFFFF, so 255) and map16[32 + 15] is blue of entry 15 (0x8000, so 128).
    std::vector<uint32_t> map16(3 * 16, 0); // 4-bit palette: entry 1 red, entry 15 blue (16-bit values)
    map16[1] = 0xFFFF;
    map16[32 + 15] = 0x8000;
    // Red of entry 1 is 100 and green of entry 0 is 200; the test expects these small values
    // unscaled.
    std::vector<uint32_t> map8(3 * 2, 0); // 1-bit palette with 8-bit values: 0 green 200, 1 red 100
    map8[1] = 100;
    map8[2] = 200;
    // Worked values: 0x0F is bits 00001111, so pixels 0-3 are zero; 4-bit 0xF0 0x81 gives nibbles
    // 15, 0, 8, 1, times 17 that is 255, 0, 136, 17, inverted 0, 255, 119, 238; 2-bit 0x1B gives
    // 0, 1, 2, 3 times 85; 12-bit FF F8 00 gives 0xFFF and 0x800, whose top 8 bits are 255 and
    // 128; palette 0x1F gives indexes 1 and 15; 5-5-5 reads 0x7C1F as 11111 00000 11111, and 31
    // scaled by 8 is 248.
    const TCase cases[] = {
        // 1-bit: with Photometric 2 (and no tag) white is zero.
        {"bilevel, photometric 2", Basic(8, 1, {1}, 2, {0x0F}), {white, white, white, white, black, black}},
        {"bilevel, white is zero", Basic(8, 1, {1}, 0, {0x0F}), {white, white, white, white, black, black}},
        {"bilevel, black is zero", Basic(8, 1, {1}, 1, {0x0F}), {black, black, black, black, white, white}},
        {"4-bit gray", Basic(4, 1, {4}, 1, {0xF0, 0x81}), {gray(255), gray(0), gray(136), gray(17)}},
        {"4-bit gray, white is zero", Basic(4, 1, {4}, 0, {0xF0, 0x81}), {gray(0), gray(255), gray(119), gray(238)}},
        {"2-bit gray", Basic(4, 1, {2}, 1, {0x1B}), {gray(0), gray(85), gray(170), gray(255)}},
        {"3-bit gray", Basic(2, 1, {3}, 1, {0xE4}), {gray(255), gray(36)}}, // 111 001: 7 and 1 of 7
        {"12-bit gray", Basic(2, 1, {12}, 1, {0xFF, 0xF8, 0x00}), {gray(255), gray(128)}},
        {"16-bit gray", Basic(1, 1, {16}, 1, {0x34, 0x12}), {gray(0x12)}},
        {"8-bit gray, white is zero", Basic(2, 1, {8}, 0, {0, 200}), {gray(255), gray(55)}},
        {"4-bit palette, 16-bit map", Basic(2, 1, {4}, 3, {0x1F}).Short(320, map16), {MakeRGB(255, 0, 0), MakeRGB(0, 0, 128)}},
        {"1-bit palette", Basic(3, 1, {1}, 3, {0x40}).Short(320, map8), {MakeRGB(0, 200, 0), MakeRGB(100, 0, 0), MakeRGB(0, 200, 0)}},
        {"RGB 4-bit", Basic(1, 1, {4, 4, 4}, 2, {0xF8, 0x00}), {MakeRGB(255, 136, 0)}},
        {"RGB 16-bit, high bytes", Basic(1, 1, {16, 16, 16}, 2, {0xFF, 0x01, 0x00, 0x80, 0x34, 0x12}), {MakeRGB(1, 128, 0x12)}},
        // One 16-bit sample of RGB: 5-5-5 bits, little-endian.
        {"RGB 5-5-5", Basic(1, 1, {16}, 2, {0x1F, 0x7C}), {MakeRGB(248, 0, 248)}},
        {"YCbCr 1 x 1, gray", Basic(1, 1, {8, 8, 8}, 6, {77, 128, 128}).Short(530, {1, 1}), {gray(77)}},
    };
    // Further worked values: RGB 4-bit 0xF8 gives nibbles 15 and 8, so 255 and 136, and 0 for
    // blue; the 16-bit RGB samples 0x01FF, 0x8000, 0x1234 keep their high bytes 1, 128, 0x12;
    // YCbCr luma 77 with neutral chroma 128 is gray 77.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Read(BuildTiff({c.Page}));
        ASSERT_FALSE(r->Aborted) << r->Reason;
        // Only the pixels listed in Expected are checked, so a case may cover part of a row.
        for (size_t x = 0; x < c.Expected.size(); ++x) EXPECT_EQ(Str(Px(*r, int(x), 0)), Str(c.Expected[x])) << "x " << x;
    }
}

TEST(TiffRead, CmykAndLabReachTheirExtremes) {
    struct TCase {
        const char* Name;
        TiffPage Page;
        TRGB Expected;
    };
    // The fifth sample of the third CMYK case must not change the colour; for Lab, L at 255 with a
    // and b at 0 is white, and L at 0 is black.
    const TCase cases[] = {
        {"CMYK, no ink", Basic(1, 1, {8, 8, 8, 8}, 5, {0, 0, 0, 0}), MakeRGB(255, 255, 255)},
        {"CMYK, black ink", Basic(1, 1, {8, 8, 8, 8}, 5, {0, 0, 0, 255}), MakeRGB(0, 0, 0)},
        {"CMYK with a fifth sample", Basic(1, 1, {8, 8, 8, 8, 8}, 5, {0, 0, 0, 0, 9}), MakeRGB(255, 255, 255)},
        {"Lab white", Basic(1, 1, {8, 8, 8}, 8, {255, 0, 0}), MakeRGB(255, 255, 255)},
        {"Lab black", Basic(1, 1, {8, 8, 8}, 8, {0, 0, 0}), MakeRGB(0, 0, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Read(BuildTiff({c.Page}));
        ASSERT_FALSE(r->Aborted) << r->Reason;
        const TRGB p = Px(*r, 0, 0);
        // A tolerance of 2 allows for rounding in the colour conversions while still pinning each
        // extreme.
        EXPECT_NEAR(p.r, c.Expected.r, 2);
        EXPECT_NEAR(p.g, c.Expected.g, 2);
        EXPECT_NEAR(p.b, c.Expected.b, 2);
    }
}

TEST(TiffRead, SubsampledYCbCrMatchesItsRgbCounterpart) {
    // Four pixels in two 2 x 1 (or one 2 x 2) units: each unit shares one chroma pair, so
    // pixels of a unit differ in luma only. RGB from Y, Cb, Cr by the JFIF equations.
    struct TUnit {
        uint8_t Y0, Y1, Y2, Y3, Cb, Cr;
    };
    const TUnit u[2] = {{50, 60, 70, 80, 100, 170}, {200, 180, 160, 140, 150, 90}};
    // int() truncates before the clamp: rgb(50, 100, 170) gives r = 50 + 1.402 * 42 = 108.9, so
    // 108, g = 50 + 9.64 - 29.99 = 29.6, so 29, and b = 50 - 49.6 = 0.4, so 0.
    auto rgb = [](int y, int cb, int cr) {
        auto c = [](double v) { return uint8_t(std::clamp(int(v), 0, 255)); };
        return MakeRGB(c(y + 1.402 * (cr - 128)), c(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)),
                       c(y + 1.772 * (cb - 128)));
    };
    // 2 x 1: a 4 x 1 image, units Y0 Y1 Cb Cr.
    Bytes h21 = {u[0].Y0, u[0].Y1, u[0].Cb, u[0].Cr, u[1].Y0, u[1].Y1, u[1].Cb, u[1].Cr};
    // YCbCrSubsampling (530) of 2, 1: each 4-byte unit carries two pixels of one row, so eight
    // bytes give the 4 x 1 image.
    auto r = Read(BuildTiff({Basic(4, 1, {8, 8, 8}, 6, h21).Short(530, {2, 1})}));
    ASSERT_FALSE(r->Aborted) << r->Reason;
    const TRGB e21[4] = {rgb(50, 100, 170), rgb(60, 100, 170), rgb(200, 150, 90), rgb(180, 150, 90)};
    for (int x = 0; x < 4; ++x) {
        const TRGB p = Px(*r, x, 0);
        EXPECT_NEAR(p.r, e21[x].r, 1) << x;
        EXPECT_NEAR(p.g, e21[x].g, 1) << x;
        EXPECT_NEAR(p.b, e21[x].b, 1) << x;
    }
    // 2 x 2: a 3 x 2 image (the right unit is cut), units Y00 Y01 Y10 Y11 Cb Cr.
    Bytes h22 = {u[0].Y0, u[0].Y1, u[0].Y2, u[0].Y3, u[0].Cb, u[0].Cr,
                 u[1].Y0, u[1].Y1, u[1].Y2, u[1].Y3, u[1].Cb, u[1].Cr};
    // Width 3 needs two units across; column 2 comes from the second unit, whose second column
    // falls outside the image and is dropped.
    r = Read(BuildTiff({Basic(3, 2, {8, 8, 8}, 6, h22).Short(530, {2, 2})}));
    ASSERT_FALSE(r->Aborted) << r->Reason;
    // Row 0 takes Y00, Y01 of unit 0 and Y00 of unit 1; row 1 takes Y10, Y11 of unit 0 and Y10 of
    // unit 1.
    const int ys[2][3] = {{50, 60, 200}, {70, 80, 160}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Columns 0 and 1 share the first unit's chroma, column 2 the second's.
            const TUnit& unit = u[x / 2];
            const TRGB e = rgb(ys[y][x], unit.Cb, unit.Cr);
            const TRGB p = Px(*r, x, y);
            EXPECT_NEAR(p.r, e.r, 1) << x << "," << y;
            EXPECT_NEAR(p.g, e.g, 1) << x << "," << y;
            EXPECT_NEAR(p.b, e.b, 1) << x << "," << y;
        }
}

TEST(TiffRead, AlphaSamplesGoToTheMask) {
    struct TCase {
        const char* Name;
        TiffPage Page;
        bool IgnoreAlpha;
        bool HasMask;
        TRGB Colour;   // pixel 0
        uint8_t Alpha; // pixel 0
    };
    std::vector<uint32_t> map(3 * 256, 0);
    // Red of entry 7 is 255 * 257 = 0xFFFF, which reads as 255; its green and blue stay 0.
    map[7] = 255 * 257;
    // ExtraSamples (338) is 2 for unassociated, 1 for associated, 0 for unspecified alpha;
    // associated values divide back as 20 * 255 / 40 = 127.5 and 30 * 255 / 40 = 191.25, truncated
    // to 127 and 191; 16-bit bytes 0, 10 form 0x0A00, whose high byte is 10, and 0, 200 give alpha
    // 200.
    const TCase cases[] = {
        {"RGBA unassociated", Basic(1, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 40}).Short(338, {2}), false, true,
         MakeRGB(10, 20, 30), 40},
        {"RGBA read with IgnoreAlpha", Basic(1, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 40}).Short(338, {2}), true, false,
         MakeRGB(10, 20, 30), 255},
        // Associated alpha: the colours are divided back by alpha (10 * 255 / 40 = 63).
        {"RGBA associated", Basic(1, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 40}).Short(338, {1}), false, true,
         MakeRGB(63, 127, 191), 40},
        {"RGB with an unspecified extra sample", Basic(1, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 40}).Short(338, {0}), false,
         false, MakeRGB(10, 20, 30), 255},
        {"RGBA without ExtraSamples", Basic(1, 1, {8, 8, 8, 8}, 2, {10, 20, 30, 40}), false, true, MakeRGB(10, 20, 30), 40},
        {"gray and alpha", Basic(1, 1, {8, 8}, 1, {90, 7}), false, true, MakeRGB(90, 90, 90), 7},
        {"16-bit RGBA", Basic(1, 1, {16, 16, 16, 16}, 2, {0, 10, 0, 20, 0, 30, 0, 200}).Short(338, {2}), false, true,
         MakeRGB(10, 20, 30), 200},
        // The alpha of a palette image is the sample itself, as for every other kind.
        {"palette and alpha", Basic(1, 1, {8, 8}, 3, {7, 60}).Short(320, map).Short(338, {2}), false, true,
         MakeRGB(255, 0, 0), 60},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // IgnoreAlpha comes from each case, so the same RGBA page is read both with and without
        // its mask.
        auto r = Read(BuildTiff({c.Page}), [&](TIOParamsVals&, TTiffReadOptions& o) { o.IgnoreAlpha = c.IgnoreAlpha; });
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(Str(Px(*r, 0, 0)), Str(c.Colour));
        // The mask must exist exactly when the case expects one, before its value is read.
        ASSERT_EQ(r->Mask != nullptr, c.HasMask);
        if (r->Mask) {
            EXPECT_EQ(r->Mask->Width(), 1);
            EXPECT_EQ(r->Mask->GetPixel(0, 0), c.Alpha);
        }
    }
}

TEST(TiffRead, SixteenBitGrayOfLookAtMolliKeepsTwelveBits) {
    // Plain 16-bit reading keeps the high byte, 0x0F; with the Software tag (305) naming that
    // writer the test expects 12-bit values, 0x0F00 >> 4 = 0xF0 and 0x0FFF >> 4 = 0xFF.
    const Bytes data = {0x00, 0x0F, 0xFF, 0x0F}; // 0x0F00 and 0x0FFF
    auto plain = Read(BuildTiff({Basic(2, 1, {16}, 1, data)}));
    auto molli = Read(BuildTiff({Basic(2, 1, {16}, 1, data).Ascii(305, "Look@Molli v1.1 (build 7)")}));
    ASSERT_FALSE(plain->Aborted);
    ASSERT_FALSE(molli->Aborted);
    EXPECT_EQ(Px(*plain, 1, 0).r, 0x0F);
    EXPECT_EQ(Px(*molli, 0, 0).r, 0xF0);
    EXPECT_EQ(Px(*molli, 1, 0).r, 0xFF);
}

// ---- layouts ------------------------------------------------------------------------------

namespace {

// The test image: 8-bit RGB whose samples follow the position.
uint8_t Sample(int x, int y, int c) { return uint8_t(x * 11 + y * 7 + c * 83); }

// Interleaved RGB for a w x h rectangle at x0, y0; samples outside imageW x imageH are zero, which
// pads edge tiles to their full size.
Bytes RgbRows(int x0, int y0, int w, int h, int imageW, int imageH) {
    Bytes b;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) b.push_back(x < imageW && y < imageH ? Sample(x, y, c) : 0);
    return b;
}

void ExpectTestImage(TRead& r, int w, int h) {
    ASSERT_FALSE(r.Aborted) << r.Reason;
    ASSERT_EQ(r.Bitmap.Width(), w);
    ASSERT_EQ(r.Bitmap.Height(), h);
    // Counts mismatches but reports only the first three, so a wrong layout gives a short failure
    // list.
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB p = Px(r, x, y);
            if (p.r != Sample(x, y, 0) || p.g != Sample(x, y, 1) || p.b != Sample(x, y, 2))
                if (bad++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << ": " << Str(p);
        }
}

} // namespace

TEST(TiffRead, StripsTilesAndPlanesGiveTheSameImage) {
    // Neither 21 nor 13 divides by 4 or 16, so the last strip has one row and both tiles are cut
    // at the image edge.
    const int w = 21, h = 13;
    struct TCase {
        const char* Name;
        TiffPage Page;
    };
    // PlanarConfiguration (284) is 1 for interleaved samples and 2 for separate planes; each case
    // adds its own strip or tile tags and data.
    auto head = [&](uint32_t planar) {
        TiffPage p;
        p.Long(256, {uint32_t(w)}).Long(257, {uint32_t(h)}).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2});
        p.Short(277, {3}).Short(284, {planar});
        return p;
    };
    std::vector<Bytes> strips, tiles, planes, planeTiles, packed, deflated;
    // Four strips, rows 0-3, 4-7, 8-11 and 12.
    for (int y = 0; y < h; y += 4) strips.push_back(RgbRows(0, y, w, std::min(4, h - y), w, h));
    // Two tiles of 16 x 16 x 3 = 768 bytes, padded right and below.
    for (int ty = 0; ty < h; ty += 16)
        for (int tx = 0; tx < w; tx += 16) tiles.push_back(RgbRows(tx, ty, 16, 16, w, h));
    // Each plane is 21 x 13 = 273 bytes; plane tiles are stored plane by plane, both tiles of red,
    // then green, then blue.
    for (int c = 0; c < 3; ++c) {
        Bytes plane;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) plane.push_back(Sample(x, y, c));
        planes.push_back(plane);
        for (int ty = 0; ty < h; ty += 16)
            for (int tx = 0; tx < w; tx += 16) {
                Bytes t;
                for (int y = ty; y < ty + 16; ++y)
                    for (int x = tx; x < tx + 16; ++x) t.push_back(x < w && y < h ? Sample(x, y, c) : 0);
                planeTiles.push_back(t);
            }
    }
    for (const Bytes& s : strips) packed.push_back(PackBits(s));
    // Horizontal differencing, then deflate.
    for (const Bytes& s : strips) {
        Bytes d = s;
        // Predictor 2 for 8-bit RGB: each byte minus the same channel of the previous pixel in its
        // row, reading from s so write order does not matter; i stops at 3, so the first pixel of
        // a row stays whole.
        for (size_t row = 0; row < d.size() / (3 * w); ++row)
            for (size_t i = 3 * size_t(w) - 1; i >= 3; --i) d[row * 3 * w + i] = uint8_t(s[row * 3 * w + i] - s[row * 3 * w + i - 3]);
        deflated.push_back(Deflate(d));
    }
    // 32773 is PackBits, 8 and 32946 deflate, 322 and 323 tile width and height, and RowsPerStrip
    // 0xFFFFFFFF keeps the whole image in one strip.
    const TCase cases[] = {
        {"strips of 4 rows", head(1).Long(278, {4}).Data(strips)},
        {"strips, PackBits", head(1).Short(259, {32773}).Long(278, {4}).Data(packed)},
        {"strips, deflate with the predictor", head(1).Short(259, {8}).Short(317, {2}).Long(278, {4}).Data(deflated)},
        {"strips, old deflate tag", head(1).Short(259, {32946}).Short(317, {2}).Long(278, {4}).Data(deflated)},
        {"16 x 16 tiles, cut at the edges", head(1).Short(322, {16}).Short(323, {16}).Data(tiles, true)},
        {"planes in strips", head(2).Long(278, {uint32_t(h)}).Data(planes)},
        {"planes in tiles", head(2).Short(322, {16}).Short(323, {16}).Data(planeTiles, true)},
        {"rows per strip -1", head(1).Long(278, {0xFFFFFFFF}).Data({RgbRows(0, 0, w, h, w, h)})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every layout is read from both a little-endian and a big-endian file.
        for (bool be : {false, true}) {
            auto r = Read(BuildTiff({c.Page}, be));
            ExpectTestImage(*r, w, h);
        }
    }
}

TEST(TiffRead, BilevelTilesAndFillOrder) {
    // 20 x 3, 1-bit, black is zero: pixel x is white when x % 3 == 0.
    const int w = 20, h = 3;
    // With photometric 1 a set bit is white, so pixels 0, 3, ..., 18 are white.
    auto bit = [](int x) { return x % 3 == 0; };
    // Three bytes per row, most significant bit first: bits 0, 3 and 6 of byte 0 give 0x80 | 0x10
    // | 0x02 = 0x92.
    Bytes rows;
    for (int y = 0; y < h; ++y)
        for (int byte = 0; byte < 3; ++byte) {
            uint8_t v = 0;
            for (int k = 0; k < 8; ++k)
                if (byte * 8 + k < w && bit(byte * 8 + k)) v |= uint8_t(0x80 >> k);
            rows.push_back(v);
        }
    // Each byte is bit-mirrored for FillOrder 2 (tag 266): 0x92 becomes 0x49.
    Bytes reversed = rows;
    for (uint8_t& b : reversed) {
        uint8_t r = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (1 << k)) r |= uint8_t(0x80 >> k);
        b = r;
    }
    std::vector<Bytes> tiles;
    // Two 16-pixel tiles, 2 bytes per tile row: tile 0 takes bytes 0-1, tile 1 byte 2 and a zero
    // for byte 3, which lies past the row; rows 3 to 15 are zero.
    for (int tx = 0; tx < 32; tx += 16) {
        Bytes t;
        for (int y = 0; y < 16; ++y)
            for (int byte = tx / 8; byte < tx / 8 + 2; ++byte) t.push_back(y < h && byte < 3 ? rows[size_t(y) * 3 + size_t(byte)] : 0);
        tiles.push_back(t);
    }
    struct TCase {
        const char* Name;
        TiffPage Page;
    };
    // The tiled case removes the strip tags 273 and 279 that Basic and Data add, so only the tile
    // data describes the image.
    const TCase cases[] = {
        {"strip", Basic(w, h, {1}, 1, rows)},
        {"fill order 2", Basic(w, h, {1}, 1, reversed).Short(266, {2})},
        {"16 x 16 tiles", Basic(w, h, {1}, 1, {}).Remove(273).Remove(279).Short(322, {16}).Short(323, {16}).Data(tiles, true)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Read(BuildTiff({c.Page}));
        ASSERT_FALSE(r->Aborted) << r->Reason;
        ASSERT_EQ(r->Bitmap.PixelFormat(), ie1g);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) EXPECT_EQ(r->Bitmap.Pixels_ie1(x, y), bit(x)) << x << "," << y;
    }
}

// ---- failures ---------------------------------------------------------------------------

TEST(TiffRead, BadFilesFailWithTheirReason) {
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Reason;
    };
    // A 2 x 2 RGB image: 6 bytes per row, 12 in all.
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The strip moved to the last 9 bytes of the file: a row and a half.
    const size_t size = BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb)}).size();
    // One LONG strip offset (type 4, count 1) pointing at the last 9 bytes: a full 6-byte row and
    // half of the next.
    Bytes shortStrip = BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb).Forced(273, 4, 1, uint32_t(size - 9))});
    Bytes deflateCut = Deflate(rgb);
    // Half a zlib stream, so inflation runs out before both rows are produced.
    deflateCut.resize(deflateCut.size() / 2);
    // A valid header whose first directory offset is 0.
    Bytes noIfd = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Each file breaks one rule: version 43, mixed 8 and 16 bits, width 0, compression 34925, an
    // offset past the end, RowsPerStrip 1 with one strip for 2 rows, SampleFormat (339) 3 or 2,
    // palette without map 320, photometric 32844, predictor 3, a count of 2^30 offsets, or tile
    // width 0.
    const TCase cases[] = {
        {"no byte order", {'X', 'X', 42, 0, 8, 0, 0, 0}, "does not start with"},
        {"no directory", noIfd, "no image directory"},
        {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, "BigTIFF"},
        {"bits per sample differ", BuildTiff({Basic(2, 2, {8, 8, 16}, 2, rgb)}), "BitsPerSample"},
        {"no size", BuildTiff({Basic(0, 2, {8}, 1, {1})}), "no size"},
        {"compression 34925", BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb, 34925)}), "compression 34925 is not supported"},
        {"uncompressed strip ends early", shortStrip, "ends after 1 of 2 rows"},
        {"deflate strip ends early", BuildTiff({Basic(2, 2, {8, 8, 8}, 2, deflateCut, 8)}), "ends"},
        {"strip beyond the file", BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb).Forced(273, 4, 1, 0x10000)}), "beyond the end"},
        {"fewer strips than rows", BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb).Long(278, {1})}), "1 strips, 2 are needed"},
        {"floating-point samples", BuildTiff({Basic(1, 1, {32}, 1, {0, 0, 0, 0}).Short(339, {3})}), "32 bits per sample"},
        {"signed samples", BuildTiff({Basic(1, 1, {8}, 1, {0}).Short(339, {2})}), "signed"},
        {"palette without a map", BuildTiff({Basic(1, 1, {8}, 3, {0})}), "no colour map"},
        {"unknown photometric", BuildTiff({Basic(1, 1, {8}, 32844, {0})}), "photometric interpretation 32844"},
        {"predictor 3", BuildTiff({Basic(1, 1, {8}, 1, Deflate({0}), 8).Short(317, {3})}), "predictor 3"},
        {"2^30 strip offsets", BuildTiff({Basic(2, 2, {8, 8, 8}, 2, rgb).Forced(273, 4, 1u << 30, 8)}),
         "do not lie inside the file"},
        {"tiles without a size", BuildTiff({Basic(2, 2, {8}, 1, {1, 2, 3, 4}).Short(322, {0}).Short(323, {16})}),
         "tiles have no size"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = Read(c.File);
        EXPECT_TRUE(r->Aborted);
        // rfind anchored at position 0 checks that every reason begins with the "TIFF: " prefix.
        EXPECT_EQ(r->Reason.rfind("TIFF: ", 0), 0u) << r->Reason;
        EXPECT_NE(r->Reason.find(c.Reason), std::string::npos) << r->Reason;
    }
}

// ---- the record ---------------------------------------------------------------------------

TEST(TiffRead, TagsFillTheRecord) {
    TiffPage exif;
    exif.InChain = false;
    // The reader is expected to turn 1/250 into 0.004 and 28/10 into 2.8.
    exif.Rational(33434, {1, 250}).Rational(33437, {28, 10}).Short(34855, {200, 400}).Bytes(36864, 7, {'0', '2', '2', '0'});
    exif.Ascii(36867, "2021:06:01 10:00:00").Short(37385, {16}).Short(41986, {1});
    // The user comment has an 8-byte code, "ASCII" padded with zeros, followed by the text "hi".
    exif.Bytes(37510, 7, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'});
    TiffPage gps;
    gps.InChain = false;
    gps.Bytes(0, 1, {2, 3, 0, 0}).Ascii(1, "N").Rational(2, {48, 1, 30, 1, 1530, 100}).Bytes(5, 1, {1});
    gps.Rational(6, {1234, 10});
    TiffPage page = Basic(1, 1, {8}, 1, {5});
    page.Ascii(269, "document").Ascii(270, "description").Ascii(285, "page").Ascii(271, "maker").Ascii(272, "model");
    page.Ascii(306, "2020:01:02 03:04:05").Ascii(305, "software").Ascii(315, "artist").Ascii(33432, "rights");
    // ResolutionUnit (296) 3 means centimetres, so the resolutions and the positions 286 and 287
    // are converted with 2.54.
    page.Short(274, {6}).Short(297, {2, 5}).Rational(282, {11811, 100}).Rational(283, {300, 1}).Short(296, {3});
    page.Rational(286, {10, 1}).Rational(287, {5, 4});
    page.Bytes(700, 1, {'<', 'x', '/', '>'}).Bytes(32932, 1, {9, 8, 7});
    // Little-endian UTF-16 of "Ti" with a closing zero.
    page.Bytes(40091, 1, {'T', 0, 'i', 0, 0, 0});
    // One IPTC dataset: marker 0x1C, record 2, dataset 5, length 3, then "abc".
    const Bytes iptc = {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
    page.Bytes(33723, 7, iptc);
    // A 132-byte profile whose big-endian size field in bytes 0-3 says 132 and whose signature
    // sits in bytes 36-39.
    Bytes icc(132, 0);
    icc[3] = 132;
    icc[36] = 'a', icc[37] = 'c', icc[38] = 's', icc[39] = 'p';
    page.Bytes(34675, 7, icc);
    // 34665 points at the Exif directory and 34853 at the GPS one, the second and third pages
    // given to BuildTiff.
    page.Link(34665, 1).Link(34853, 2);

    // The record must be filled the same way whether or not pixels are decoded.
    for (bool paramsOnly : {false, true}) {
        SCOPED_TRACE(paramsOnly ? "parameters only" : "full read");
        auto r = Read(BuildTiff({page, exif, gps}), [&](TIOParamsVals&, TTiffReadOptions& o) { o.ParamsOnly = paramsOnly; });
        ASSERT_FALSE(r->Aborted) << r->Reason;
        // ParamsOnly leaves the bitmap empty; a full read does not.
        EXPECT_EQ(r->Bitmap.IsEmpty(), paramsOnly);
        const TIOParamsVals& p = r->Params;
        EXPECT_EQ(p.Width, 1);
        EXPECT_EQ(p.BitsPerSample, 8);
        EXPECT_EQ(p.SamplesPerPixel, 1);
        EXPECT_EQ(p.TiffImageCount, 1);
        EXPECT_EQ(p.TiffDocumentName, "document");
        EXPECT_EQ(p.TiffImageDescription, "description");
        EXPECT_EQ(p.TiffPageName, "page");
        EXPECT_EQ(p.ExifMake, "maker");
        EXPECT_EQ(p.ExifModel, "model");
        EXPECT_EQ(p.ExifDateTime, "2020:01:02 03:04:05");
        EXPECT_EQ(p.ExifSoftware, "software");
        EXPECT_EQ(p.ExifArtist, "artist");
        EXPECT_EQ(p.ExifRights, "rights");
        EXPECT_EQ(p.TiffOrientation, 6);
        EXPECT_EQ(p.ExifOrientation, 6);
        EXPECT_EQ(p.TiffPageNumber, 2);
        EXPECT_EQ(p.TiffPageCount, 5);
        // 118.11 per centimetre is 299.9994 per inch: 300 dots per inch.
        EXPECT_EQ(p.DpiX(), 300);
        EXPECT_EQ(p.DpiY(), 762); // 300 per centimetre
        EXPECT_EQ(p.TiffXPos, 25); // trunc(10 x 2.54)
        EXPECT_EQ(p.TiffYPos, 3);  // trunc(1.25 x 2.54)
        EXPECT_EQ(p.XmpPacket, "<x/>");
        EXPECT_EQ(p.ImagingAnnot.Data, (Bytes{9, 8, 7}));
        EXPECT_EQ(p.ExifXPTitle, u"Ti");
        ASSERT_EQ(p.IptcInfo.Count(), 1);
        EXPECT_EQ(p.IptcInfo[0].DataSet, 5);
        EXPECT_EQ(p.InputIccProfile.Size(), 132u);
        EXPECT_TRUE(p.ExifPresent);
        EXPECT_DOUBLE_EQ(p.ExifExposureTime, 0.004);
        EXPECT_DOUBLE_EQ(p.ExifFNumber, 2.8);
        EXPECT_EQ(p.ExifISOSpeedRatings[0], 200);
        EXPECT_EQ(p.ExifISOSpeedRatings[1], 400);
        EXPECT_EQ(p.ExifExifVersion, "0220");
        EXPECT_EQ(p.ExifDateTimeOriginal, "2021:06:01 10:00:00");
        EXPECT_EQ(p.ExifFlash, 16);
        EXPECT_EQ(p.ExifExposureMode, 1);
        EXPECT_EQ(p.ExifWhiteBalance, -1); // not in the file: its reset value
        EXPECT_EQ(p.ExifUserCommentCode, "ASCII");
        EXPECT_EQ(p.ExifUserComment, "hi");
        EXPECT_EQ(p.ExifGPSVersionID, "2.3.0.0");
        EXPECT_EQ(p.ExifGPSLatitudeRef, "N");
        EXPECT_DOUBLE_EQ(p.ExifGPSLatitude[2], 15.3);
        EXPECT_EQ(p.ExifGPSAltitudeRef, "1");
        EXPECT_DOUBLE_EQ(p.ExifGPSAltitude, 123.4);
    }
}

// ---- libtiff's encodings -----------------------------------------------------------------

namespace {

bool HaveTool(const char* tool) {
    // The shell's command -v exits with 0 only when the tool is found; its output is discarded.
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(TiffRead, EveryEncodingOfTiffcpGivesTheFixtureBack) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
    TempDir dir;
    // Odd sizes leave partial strips and tiles, and 45 bilevel pixels need 6 bytes a row with 3
    // unused bits.
    const int w = 45, h = 37;
    // Fixtures: 8-bit RGB, 8-bit gray, 16-bit RGB, 1-bit, 8-bit palette.
    struct TFixture {
        const char* Name;
        Bytes File;
        std::function<void(TRead&)> Check;
    };
    Bytes gray, rgb16, bilevel, indexes;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            gray.push_back(Sample(x, y, 1));
            // Each 16-bit sample is written low byte x, then Sample, so in the little-endian file
            // its high byte is Sample and ExpectTestImage applies.
            for (int c = 0; c < 3; ++c) rgb16.insert(rgb16.end(), {uint8_t(x), Sample(x, y, c)});
            indexes.push_back(uint8_t((x + y) % 4));
        }
        for (int byte = 0; byte < (w + 7) / 8; ++byte) {
            uint8_t v = 0;
            for (int k = 0; k < 8; ++k)
                if ((byte * 8 + k) % 5 == y % 5 && byte * 8 + k < w) v |= uint8_t(0x80 >> k);
            bilevel.push_back(v);
        }
    }
    std::vector<uint32_t> map(3 * 256, 0);
    // Entry i has red i * 60 * 257 and green (255 - i * 60) * 257; times 257 makes both bytes
    // equal, e.g. 60 * 257 = 0x3C3C, whose high byte is 60.
    for (int i = 0; i < 4; ++i) map[size_t(i)] = uint32_t(i * 60 * 257), map[256 + size_t(i)] = uint32_t((255 - i * 60) * 257);
    const TFixture fixtures[] = {
        {"RGB", BuildTiff({Basic(w, h, {8, 8, 8}, 2, RgbRows(0, 0, w, h, w, h))}), [&](TRead& r) { ExpectTestImage(r, w, h); }},
        {"gray", BuildTiff({Basic(w, h, {8}, 1, gray)}),
         [&](TRead& r) {
             for (int y = 0; y < h; ++y)
                 for (int x = 0; x < w; ++x) ASSERT_EQ(Px(r, x, y).g, Sample(x, y, 1)) << x << "," << y;
         }},
        {"RGB 16", BuildTiff({Basic(w, h, {16, 16, 16}, 2, rgb16)}), [&](TRead& r) { ExpectTestImage(r, w, h); }},
        {"bilevel", BuildTiff({Basic(w, h, {1}, 1, bilevel)}),
         [&](TRead& r) {
             ASSERT_EQ(r.Bitmap.PixelFormat(), ie1g);
             for (int y = 0; y < h; ++y)
                 for (int x = 0; x < w; ++x) ASSERT_EQ(r.Bitmap.Pixels_ie1(x, y), x % 5 == y % 5) << x << "," << y;
         }},
        {"palette", BuildTiff({Basic(w, h, {8}, 3, indexes).Short(320, map)}),
         [&](TRead& r) {
             for (int y = 0; y < h; ++y)
                 for (int x = 0; x < w; ++x) {
                     const int i = (x + y) % 4;
                     ASSERT_EQ(Str(Px(r, x, y)), Str(MakeRGB(uint8_t(i * 60), uint8_t(255 - i * 60), 0))) << x << "," << y;
                 }
         }},
    };
    struct TEncoding {
        const char* Options;
        std::vector<const char*> Fixtures; // empty: all but the bilevel one
    };
    // lzw:2 and zip:2 add predictor 2 and list only the multi-bit direct-colour fixtures; -B
    // writes big-endian, -f lsb2msb reverses fill order, -t -w -l make tiles, -p separate splits
    // planes, -r sets rows per strip, and the g3 and g4 fax codings take only the bilevel fixture.
    const TEncoding encodings[] = {
        {"-c none", {}},
        {"-c lzw", {}},
        {"-c lzw:2", {"RGB", "gray", "RGB 16"}},
        {"-c zip", {}},
        {"-c zip:2", {"RGB", "gray", "RGB 16"}},
        {"-c packbits", {}},
        {"-c lzw -B", {}},
        {"-c lzw -f lsb2msb", {}},
        {"-f lsb2msb", {"gray", "bilevel"}},
        {"-c lzw:2 -B", {"RGB", "gray", "RGB 16"}},
        {"-c zip -t -w 16 -l 16", {}},
        {"-c lzw -p separate", {"RGB"}},
        {"-c zip:2 -p separate -t -w 32 -l 16", {"RGB"}},
        {"-r 5", {}},
        {"-c g3", {"bilevel"}},
        {"-c g3:2d", {"bilevel"}},
        {"-c g3:2d:fill", {"bilevel"}},
        {"-c g4", {"bilevel"}},
        {"-c g4 -f lsb2msb", {"bilevel"}},
        {"-c g3 -f lsb2msb -B", {"bilevel"}},
        {"-c lzw", {"bilevel"}},
        {"-c packbits -t -w 16 -l 16", {"bilevel"}},
        {"-c g4 -t -w 16 -l 16", {"bilevel"}},
    };
    for (const TFixture& f : fixtures) {
        const std::string in = dir.file("in.tif");
        WriteFile(in, f.File);
        for (const TEncoding& e : encodings) {
            // An empty fixture list means every fixture but the bilevel one; otherwise only the
            // fixtures named in the list are run.
            const bool wanted = e.Fixtures.empty()
                                    ? std::string(f.Name) != "bilevel"
                                    : std::find_if(e.Fixtures.begin(), e.Fixtures.end(),
                                                   [&](const char* n) { return std::string(n) == f.Name; }) != e.Fixtures.end();
            if (!wanted) continue;
            SCOPED_TRACE(std::string(f.Name) + " through tiffcp " + e.Options);
            const std::string out = dir.file("out.tif");
            // The old output is removed first so a read can never pick up the previous encoding's
            // file.
            fs::remove(out);
            const std::string cmd = std::string("tiffcp ") + e.Options + " " + in + " " + out + " 2>/dev/null";
            // A non-zero exit status from tiffcp fails the case before its output is read.
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            auto r = Read(ReadFile(out));
            // Each fixture's own check compares the decoded pixels with the values used to build
            // it.
            f.Check(*r);
        }
    }
}
