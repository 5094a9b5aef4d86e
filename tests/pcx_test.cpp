// PCX and DCX: the reader on hand-built files of every layout, hostile headers and data
// that ends early, the run-length coder, the writer's header and lines, round trips in
// every depth, and DCX containers read and extended page by page.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_internal.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/imageio.h"
#include "io/params.h"
#include "io/stream.h"
#include "tests/helpers.h"

using namespace tw;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- hand-built files ---------------------------------------------------------------------

struct PcxLayout {
    // The defaults form a valid header: manufacturer 10, version 5, run-length coded, one plane of
    // 8 bits. Each case changes only the fields it tests.
    uint8_t manufacturer = 10, version = 5, encoding = 1, bpp = 8, planes = 1;
    // The window is inclusive, so width is xmax - xmin + 1 and height is ymax - ymin + 1; xmin 100
    // and xmax 101 give 2 pixels. bpl is the byte count of one plane's line and stays 0 until a
    // case sets it.
    uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, hdpi = 72, vdpi = 72, bpl = 0;
    std::vector<TRGB> palette16;  // header palette (up to 16 entries)
    Bytes data;                   // pixel data as stored
    std::vector<TRGB> palette256; // when set: marker 12 and the 768 bytes after the data
};

// Writes v little-endian, low byte first. b must already hold at least at + 2 bytes.
void Le16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Lays out the 128-byte header at fixed offsets: bytes 0-3 are the id, encoding and depth; 4-11
// the window; 12-15 the resolution; 16-63 the 16-entry palette; 65 the planes; 66 the bytes per
// line. Every byte not set stays 0. The stored data follows, then the optional 256-colour palette.
Bytes BuildPcx(const PcxLayout& s) {
    Bytes b(128, 0);
    b[0] = s.manufacturer;
    b[1] = s.version;
    b[2] = s.encoding;
    b[3] = s.bpp;
    Le16(b, 4, s.xmin);
    Le16(b, 6, s.ymin);
    Le16(b, 8, s.xmax);
    Le16(b, 10, s.ymax);
    Le16(b, 12, s.hdpi);
    Le16(b, 14, s.vdpi);
    // Entries beyond the sixteenth are dropped, and header slots that no entry fills stay zero.
    for (size_t i = 0; i < s.palette16.size() && i < 16; ++i) {
        b[16 + 3 * i] = s.palette16[i].r;
        b[17 + 3 * i] = s.palette16[i].g;
        b[18 + 3 * i] = s.palette16[i].b;
    }
    b[65] = s.planes;
    Le16(b, 66, s.bpl);
    // The palette-info word at offset 68 is always written as 1.
    Le16(b, 68, 1);
    b.insert(b.end(), s.data.begin(), s.data.end());
    // An empty palette256 writes no marker, so a file can be built that lacks its trailing
    // palette. A shorter palette is padded to 256 default entries.
    if (!s.palette256.empty()) {
        b.push_back(12);
        for (size_t i = 0; i < 256; ++i) {
            TRGB c = i < s.palette256.size() ? s.palette256[i] : TRGB{};
            b.insert(b.end(), {c.r, c.g, c.b});
        }
    }
    return b;
}

// A 256-entry palette whose entry i is (i, 255 - i, 3 i mod 256).
std::vector<TRGB> TestPalette256() {
    std::vector<TRGB> p;
    for (int i = 0; i < 256; ++i)
        p.push_back(MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(3 * i)));
    return p;
}

// Gathers everything one read produces. aborted and reason are filled through the pointers that
// ReadPcx places in the progress record.
struct TReadResult {
    bool aborted = false;
    std::string reason;
    TIEBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TIEMask> alpha;
};

// The progress record points at r's own fields, so a failed read shows up in r.aborted and
// r.reason. The returned mask is the alpha channel, which is nullptr for the files here that have
// none. The last argument passes the whole file length.
void ReadPcx(const Bytes& file, TReadResult& r, bool preview = false) {
    TMemoryViewStream s(file.data(), file.size());
    TIEProgressRecord p;
    p.AbortFlag = &r.aborted;
    p.AbortReason = &r.reason;
    r.alpha = PcxReadStream(s, r.bitmap, r.params, preview, p, int64_t(file.size()));
}

// Colours are compared as strings so that a failed EXPECT_EQ prints readable components.
std::string Rgb(TRGB c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// ---- the reader ---------------------------------------------------------------------------

struct TReadCase {
    const char* name;
    PcxLayout layout;
    // The pixel format the bitmap must come back in: ie1g only for the one-bit single plane,
    // ie24RGB for the others.
    TIEPixelFormat format;
    // The BitsPerSample and SamplesPerPixel the reader must report. For a palette image this is
    // the stored index depth, even though the bitmap is 24-bit.
    int bitsPerSample, samplesPerPixel;
    std::vector<std::vector<TRGB>> rows; // expected pixels, top row first
};

const TRGB K = MakeRGB(0, 0, 0), W = MakeRGB(255, 255, 255);

std::vector<TReadCase> ReadCases() {
    std::vector<TReadCase> cases;
    {
        // Raw coding lets bytes 0xAA and 0xC0 stand as data. xmax 9 gives 10 pixels, so each
        // line's second byte holds 2 pixels and 6 pad bits. 0xAA is 10101010, which reads W K W K
        // W K W K, and 0x40 puts white on the last pixel of row 1.
        TReadCase c{"1 bit, one plane, raw: bit 1 is white", {}, ie1g, 1, 1, {}};
        c.layout.encoding = 0;
        c.layout.bpp = 1;
        c.layout.xmax = 9;
        c.layout.ymax = 1;
        c.layout.bpl = 2;
        c.layout.palette16 = {MakeRGB(200, 0, 0), MakeRGB(0, 0, 200)}; // the header palette is not used
        c.layout.data = {0xAA, 0xC0, 0x00, 0x40};
        c.rows = {{W, K, W, K, W, K, W, K, W, W}, {K, K, K, K, K, K, K, K, K, W}};
        cases.push_back(c);
    }
    {
        TReadCase c{"2 bits, one plane, run-length: header palette, bytes of 0xC0 and more as runs of 1", {},
                    ie24RGB, 2, 1, {}};
        c.layout.bpp = 2;
        c.layout.xmax = 4;
        c.layout.bpl = 2;
        c.layout.palette16 = {MakeRGB(10, 20, 30), MakeRGB(40, 50, 60), MakeRGB(70, 80, 90), MakeRGB(100, 110, 120)};
        // 0xC1 0xE4 is a run of one 0xE4 = 11 10 01 00, giving indices 3 2 1 0. 0xE4 could not
        // stand alone, because any byte of 0xC0 or more is a run count.
        c.layout.data = {0xC1, 0xE4, 0xC1, 0xC0}; // indices 3 2 1 0 | 3
        const auto& p = c.layout.palette16;
        c.rows = {{p[3], p[2], p[1], p[0], p[3]}};
        cases.push_back(c);
    }
    {
        TReadCase c{"4 bits, one plane, raw: high nibble first", {}, ie24RGB, 4, 1, {}};
        c.layout.encoding = 0;
        c.layout.bpp = 4;
        c.layout.xmax = 2;
        c.layout.bpl = 2;
        for (int i = 0; i < 16; ++i)
            c.layout.palette16.push_back(MakeRGB(uint8_t(16 * i), uint8_t(i), uint8_t(255 - i)));
        // 0xF0 gives 15 then 0, and 0x70 gives 7. The last nibble pads the line to bpl 2.
        c.layout.data = {0xF0, 0x70};
        const auto& p = c.layout.palette16;
        c.rows = {{p[15], p[0], p[7]}};
        cases.push_back(c);
    }
    {
        TReadCase c{"8 bits, palette at the end, a run crossing into the next line", {}, ie24RGB, 8, 1, {}};
        c.layout.xmax = 2;
        c.layout.ymax = 1;
        c.layout.bpl = 4;
        // Row 0 takes 1 2 3 plus its pad byte, which is the first 5 of the run 0xC4 0x05. The
        // run's other three 5s start row 1, so the decoder must carry an unfinished run over the
        // line boundary.
        c.layout.data = {0x01, 0x02, 0x03, 0xC4, 0x05, 0x00}; // 1 2 3 5 | 5 5 5 0
        c.layout.palette256 = TestPalette256();
        const auto& p = c.layout.palette256;
        c.rows = {{p[1], p[2], p[3]}, {p[5], p[5], p[5]}};
        cases.push_back(c);
    }
    {
        TReadCase c{"4 planes of 1 bit: a 16-colour index, plane k giving bit k", {}, ie24RGB, 4, 1, {}};
        c.layout.bpp = 1;
        c.layout.planes = 4;
        c.layout.xmax = 2;
        c.layout.bpl = 2;
        for (int i = 0; i < 16; ++i)
            c.layout.palette16.push_back(MakeRGB(uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)));
        // Indices 1, 10, 15.
        c.layout.data = {0xA0, 0x00, 0x60, 0x00, 0x20, 0x00, 0x60, 0x00};
        const auto& p = c.layout.palette16;
        c.rows = {{p[1], p[10], p[15]}};
        cases.push_back(c);
    }
    {
        TReadCase c{"3 planes of 8 bits: red, green, blue, a run crossing planes", {}, ie24RGB, 8, 3, {}};
        c.layout.xmax = 1;
        c.layout.bpl = 2;
        c.layout.planes = 3;
        // The decoded bytes 200 7 7 7 7 9 are split into planes of bpl 2. The run 0xC4 0x07 ends
        // the red line and fills the green one.
        c.layout.data = {0xC1, 0xC8, 0xC4, 0x07, 0x09}; // red 200 7 | green 7 7 | blue 7 9
        c.rows = {{MakeRGB(200, 7, 7), MakeRGB(7, 7, 9)}};
        cases.push_back(c);
    }
    {
        TReadCase c{"a window that does not start at 0", {}, ie24RGB, 8, 3, {}};
        c.layout.encoding = 0;
        c.layout.xmin = 100;
        c.layout.xmax = 101;
        c.layout.ymin = 7;
        c.layout.ymax = 7;
        c.layout.bpl = 2;
        c.layout.planes = 3;
        // Raw planes: red is 1 2, green 3 4, blue 5 6. The pixels come back at (0,0) even though
        // the window starts at (100,7).
        c.layout.data = {1, 2, 3, 4, 5, 6};
        c.rows = {{MakeRGB(1, 3, 5), MakeRGB(2, 4, 6)}};
        cases.push_back(c);
    }
    return cases;
}

// Every case must decode without abort, report the header's version 5, return no alpha mask, and
// match each expected pixel.
TEST(PcxRead, EveryLayoutDecodesToItsPixels) {
    for (const TReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        TReadResult r;
        ReadPcx(BuildPcx(c.layout), r);
        ASSERT_FALSE(r.aborted) << r.reason;
        ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
        ASSERT_EQ(r.bitmap.Height(), int(c.rows.size()));
        ASSERT_EQ(r.bitmap.Width(), int(c.rows[0].size()));
        EXPECT_EQ(r.params.Width, r.bitmap.Width());
        EXPECT_EQ(r.params.Height, r.bitmap.Height());
        EXPECT_EQ(r.params.BitsPerSample, c.bitsPerSample);
        EXPECT_EQ(r.params.SamplesPerPixel, c.samplesPerPixel);
        EXPECT_EQ(r.params.PcxVersion, 5);
        EXPECT_EQ(r.alpha, nullptr);
        for (int y = 0; y < r.bitmap.Height(); ++y)
            for (int x = 0; x < r.bitmap.Width(); ++x)
                EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(x, y)), Rgb(c.rows[size_t(y)][size_t(x)])) << x << "," << y;
    }
}

TEST(PcxRead, ColourMapAndResolution) {
    // The 256-colour palette, the first 2^bits header entries, the 16 entries of a
    // four-plane image; 72 x 0 dpi gives the default resolution on both axes.
    const auto cases = ReadCases();
    // cases[3] has 8 bits and a trailing palette, so the colour map must be exactly those 256
    // entries.
    TReadResult eight;
    ReadPcx(BuildPcx(cases[3].layout), eight);
    EXPECT_EQ(eight.params.ColorMap, cases[3].layout.palette256);
    EXPECT_EQ(eight.params.DpiX(), 72);
    EXPECT_EQ(eight.params.DpiY(), 72);

    // cases[1] has 2 bits, so only the first 4 header entries form the colour map. A vertical
    // resolution of 0 resets both axes, even though the horizontal one is valid.
    PcxLayout two = cases[1].layout;
    two.hdpi = 72;
    two.vdpi = 0;
    TReadResult r2;
    ReadPcx(BuildPcx(two), r2);
    EXPECT_EQ(r2.params.ColorMap, two.palette16);
    EXPECT_EQ(r2.params.DpiX(), DefaultDpiX);
    EXPECT_EQ(r2.params.DpiY(), DefaultDpiY);

    TReadResult planar;
    // The 4-plane, 1-bit case takes all 16 header entries.
    ReadPcx(BuildPcx(cases[4].layout), planar);
    EXPECT_EQ(planar.params.ColorMap, cases[4].layout.palette16);

    // Preview: the record without pixels.
    TReadResult preview;
    // The preview read fills the parameters (width 2 from cases[5]) but allocates no pixels.
    ReadPcx(BuildPcx(cases[5].layout), preview, true);
    EXPECT_FALSE(preview.aborted);
    EXPECT_EQ(preview.params.Width, 2);
    EXPECT_TRUE(preview.bitmap.IsEmpty());
}

TEST(PcxRead, FourPlanesOfEightBitsGiveAlpha) {
    PcxLayout s;
    s.encoding = 0;
    s.planes = 4;
    s.xmax = 1;
    s.bpl = 2;
    // Raw planes of bpl 2: red 1 2, green 3 4, blue 5 6, and a fourth plane 255 0 that becomes the
    // alpha mask.
    s.data = {1, 2, 3, 4, 5, 6, 255, 0};
    TReadResult r;
    ReadPcx(BuildPcx(s), r);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(1, 0)), Rgb(MakeRGB(2, 4, 6)));
    ASSERT_NE(r.alpha, nullptr);
    EXPECT_EQ(r.alpha->GetPixel(0, 0), 255);
    EXPECT_EQ(r.alpha->GetPixel(1, 0), 0);

    // An unused fourth plane (all 0) is no alpha.
    s.data = {1, 2, 3, 4, 5, 6, 0, 0};
    TReadResult unused;
    ReadPcx(BuildPcx(s), unused);
    ASSERT_FALSE(unused.aborted) << unused.reason;
    EXPECT_EQ(unused.alpha, nullptr);
}

TEST(PcxRead, BadFilesFailWithTheirReason) {
    const auto cases = ReadCases();
    struct TBad {
        const char* name;
        std::function<void(PcxLayout&)> change;
        // The cut is applied after BuildPcx, so the header case keeps 33 of its 133 bytes.
        size_t cut; // bytes cut from the end of the file
        const char* reason;
    };
    const TBad bad[] = {
        {"manufacturer 11", [](PcxLayout& s) { s.manufacturer = 11; }, 0, "manufacturer byte 11, expected 10"},
        {"encoding 2", [](PcxLayout& s) { s.encoding = 2; }, 0, "PCX: unknown encoding 2"},
        {"16 bits per pixel", [](PcxLayout& s) { s.bpp = 16; }, 0, "PCX: 16 bits per pixel and plane (at most 8)"},
        {"x max below x min", [](PcxLayout& s) { s.xmin = 5, s.xmax = 4; }, 0, "PCX: the image window 5..4 x 0..0"},
        {"lines too short for the width", [](PcxLayout& s) { s.xmax = 87; }, 0,
         "PCX: 2 bytes per line cannot hold 88 pixels of 8 bits"},
        {"two planes of 8 bits", [](PcxLayout& s) { s.planes = 2; }, 0,
         "PCX: unsupported layout of 2 planes of 8 bits"},
        {"five bits per pixel", [](PcxLayout& s) { s.bpp = 5, s.planes = 1; }, 0,
         "PCX: unsupported layout of 1 plane of 5 bits"},
        {"the data ends in the last row", [](PcxLayout& s) { s.data.pop_back(); }, 0,
         "PCX: the data ends early, in row 1 of 1"},
        {"a run count without its value", [](PcxLayout& s) { s.data = {0xC1, 0xC8, 0xC4, 0x07, 0xC1}; }, 0,
         "PCX: the data ends early, in row 1 of 1"},
        {"a header cut short", [](PcxLayout&) {}, 100, "PCX: the file ends inside the 128-byte header"},
        {"3 x 2000 pixels from 5 bytes", [](PcxLayout& s) { s.ymax = 1999; }, 0,
         "PCX: the data ends early: 2 x 2000 pixels need 12000 bytes of lines"},
    };
    for (const TBad& b : bad) {
        SCOPED_TRACE(b.name);
        // The base file is 128 + 5 bytes: runs that decode to 200 7 | 7 7 | 7 9 in three planes.
        PcxLayout s = cases[5].layout; // 3 planes of 8 bits, 2 x 1
        b.change(s);
        Bytes file = BuildPcx(s);
        // std::min keeps the resize from wrapping when the cut exceeds the file size.
        file.resize(file.size() - std::min(b.cut, file.size()));
        TReadResult r;
        ReadPcx(file, r);
        EXPECT_TRUE(r.aborted);
        EXPECT_NE(r.reason.find(b.reason), std::string::npos) << r.reason;
    }

    // An 8-bit file too short to hold its palette, and one whose rows need bytes of it.
    PcxLayout eight = cases[3].layout;
    // Without the palette, the file is the 128-byte header plus 6 data bytes, too short for the
    // marker and 768 bytes.
    eight.palette256.clear();
    TReadResult noPalette;
    ReadPcx(BuildPcx(eight), noPalette);
    EXPECT_TRUE(noPalette.aborted);
    EXPECT_NE(noPalette.reason.find("PCX: the file ends before its 256-colour palette"), std::string::npos)
        << noPalette.reason;
    eight = cases[3].layout;
    // The data keeps 1 2 3 and the run count 0xC4. Its value and row 1 would then have to come
    // from the marker and palette bytes, which the reader does not take as pixel data.
    eight.data.resize(4); // row 1 then lies in the palette's place
    TReadResult shortData;
    ReadPcx(BuildPcx(eight), shortData);
    EXPECT_TRUE(shortData.aborted);
    EXPECT_NE(shortData.reason.find("PCX: the data ends early"), std::string::npos) << shortData.reason;
}

// ---- the run-length coder --------------------------------------------------------------------

TEST(PcxRle, EncoderWritesRunsOfAtMost63AndEscapesHighBytes) {
    struct TCase {
        const char* name;
        Bytes line, coded;
    };
    // Runs hold at most 63 (0xC0 | 63 = 0xFF), so 100 bytes split as 63 and 37 (0xE5). A single
    // byte below 0xC0 is written bare, as the trailing 0 of "64 zeros" shows, while one of 0xC0 or
    // more needs a run of one.
    const TCase cases[] = {
        {"100 equal bytes: runs of 63 and 37", Bytes(100, 0x11), {0xFF, 0x11, 0xE5, 0x11}},
        {"a single 0xC5", {0xC5, 0x01}, {0xC1, 0xC5, 0x01}},
        {"odd length: one 0 byte more", {1, 2, 3}, {1, 2, 3, 0}},
        {"literals and a run", {7, 9, 9, 9, 0xBF, 0xC0}, {7, 0xC3, 9, 0xBF, 0xC1, 0xC0}},
        {"64 zeros", Bytes(64, 0), {0xFF, 0x00, 0x00}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        // PcxLineBytes rounds an odd length up to even, so {1, 2, 3} is coded as 4 bytes with a 0
        // pad.
        PcxEncodeLine(c.line.data(), c.line.size(), PcxLineBytes(c.line.size()), out);
        EXPECT_EQ(out, c.coded);
        // And the decoder gives the line back (with the pad byte of an odd line).
        TPcxLineReader reader(out, true);
        // The buffer is the line rounded up to even, so the 3-byte case asks for 4. Next must
        // report every byte of it decoded.
        Bytes back(c.line.size() + (c.line.size() & 1));
        EXPECT_EQ(reader.Next(back.data(), back.size()), back.size());
        // Only the original bytes are compared; the pad byte takes no part.
        EXPECT_TRUE(std::equal(c.line.begin(), c.line.end(), back.begin()));
    }
}

// ---- the writer -------------------------------------------------------------------------------

struct TWritten {
    bool aborted = false;
    std::string reason;
    Bytes file;
};

// Writes into a memory stream and returns a copy of its bytes, with the progress record pointing
// at the result's own failure fields.
TWritten WritePcx(TIEBitmap& bitmap, TIOParamsVals& params) {
    TWritten w;
    TMemoryStream s;
    TIEProgressRecord p;
    p.AbortFlag = &w.aborted;
    p.AbortReason = &w.reason;
    PcxWriteStream(s, bitmap, params, p);
    w.file = s.Data();
    return w;
}

// The ASSERT_TRUE returns only from Fill, not from the calling test, so a failed allocation is
// reported and the test goes on.
void Fill(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixels_ie24RGB(x, y, colour(x, y));
}

TEST(PcxWrite, ThreePixelWideEightBitImageHasFourBytesPerLine) {
    TIEBitmap b;
    const TRGB colours[3] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255)};
    Fill(b, 3, 1, [&](int x, int) { return colours[x]; });
    TIOParamsVals params;
    // One sample of 8 bits asks for a palette image: one index byte per pixel and the 256-entry
    // palette at the end.
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.PcxCompression = 1;
    params.SetDpiX(150);
    params.SetDpiY(75);
    TWritten w = WritePcx(b, params);
    ASSERT_FALSE(w.aborted) << w.reason;
    const Bytes& f = w.file;
    ASSERT_EQ(f.size(), 128u + 4u + 769u); // three index bytes below 0xC0 and the pad byte
    EXPECT_EQ(f[0], 10);
    EXPECT_EQ(f[1], 5);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 8);
    // The header stores xmax and ymax, which are width - 1 and height - 1: 3 x 1 gives 2 and 0.
    EXPECT_EQ(f[8] | (f[9] << 8), 2);   // x max
    EXPECT_EQ(f[10] | (f[11] << 8), 0); // y max
    EXPECT_EQ(f[12] | (f[13] << 8), 150);
    EXPECT_EQ(f[14] | (f[15] << 8), 75);
    EXPECT_EQ(f[65], 1);
    // The line holds 3 index bytes, rounded up to the even 4.
    EXPECT_EQ(f[66] | (f[67] << 8), 4);
    EXPECT_EQ(f[68] | (f[69] << 8), 1);
    EXPECT_EQ(f[128 + 3], 0) << "the fourth byte is an encoded 0";
    EXPECT_EQ(f[128 + 4], 12) << "the palette marker";
    for (int x = 0; x < 3; ++x) {
        // Palette bytes start at 128 + 4 + 1 = 133, so entry n begins at 133 + 3n. Each stored
        // index is looked up there.
        const size_t entry = 128 + 5 + 3 * size_t(f[128 + size_t(x)]);
        EXPECT_EQ(Rgb(MakeRGB(f[entry], f[entry + 1], f[entry + 2])), Rgb(colours[x])) << x;
    }
    // The writer also records its 256-entry palette in params.
    EXPECT_EQ(params.ColorMapCount(), 256);
}

TEST(PcxWrite, OneBitImagesAndTheirHeaderPalette) {
    struct TCase {
        const char* name;
        bool oneBitSource;
        TRGB dark, light;      // the source's two colours
        TRGB entry0, entry1;   // the header palette written
    };
    const TCase cases[] = {
        {"ie1g image: black and white", true, K, W, K, W},
        {"two colours: darker first", false, MakeRGB(30, 30, 20), MakeRGB(200, 30, 30), MakeRGB(30, 30, 20),
         MakeRGB(200, 30, 30)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIEBitmap b;
        // A width of 11 needs 2 bytes per line; that count is already even, so the rows carry no
        // further pad.
        const int w = 11, h = 3;
        if (c.oneBitSource) {
            ASSERT_TRUE(b.Allocate(w, h, ie1g));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    b.SetPixels_ie1(x, y, (x + y) % 3 == 0);
        } else {
            // The light colour goes on the pixels where (x + y) % 3 == 0, the same pixels set in
            // the ie1g source.
            Fill(b, w, h, [&](int x, int y) { return (x + y) % 3 == 0 ? c.light : c.dark; });
        }
        TIOParamsVals params;
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        params.PcxCompression = 0;
        TWritten out = WritePcx(b, params);
        ASSERT_FALSE(out.aborted) << out.reason;
        const Bytes& f = out.file;
        // Raw coding: the header plus 3 rows of 2 bytes, and no palette after the data.
        ASSERT_EQ(f.size(), 128u + 2u * h);
        EXPECT_EQ(f[3], 1);
        EXPECT_EQ(f[65], 1);
        EXPECT_EQ(f[66] | (f[67] << 8), 2);
        EXPECT_EQ(Rgb(MakeRGB(f[16], f[17], f[18])), Rgb(c.entry0));
        EXPECT_EQ(Rgb(MakeRGB(f[19], f[20], f[21])), Rgb(c.entry1));
        // Row 0: pixels 0, 3, 6, 9 are set (white, or the lighter colour); the bits past the
        // width are 0.
        EXPECT_EQ(f[128], 0x92);
        EXPECT_EQ(f[129], 0x40);
    }
}

// Reads our own output back.
void ReadBack(const Bytes& file, TReadResult& r) {
    // The ASSERT returns only from ReadBack, so the caller's later size checks stop the test on a
    // failed read.
    ReadPcx(file, r);
    ASSERT_FALSE(r.aborted) << r.reason;
}

TEST(PcxWrite, EveryDepthReadsBack) {
    // A 16-colour picture: exact in 4, 8 and 24 bits, raw and run-length encoded, with an
    // odd width so that every line has its pad byte.
    TIEBitmap b;
    const int w = 37, h = 9;
    auto colour = [](int x, int y) {
        // Each colour index covers 3 columns and shifts by one per row, so all 16 colours appear
        // in 37 x 9 pixels.
        const int i = (x / 3 + y) % 16;
        return MakeRGB(uint8_t(17 * i), uint8_t(255 - 13 * i), uint8_t(i < 8 ? 40 : 210));
    };
    Fill(b, w, h, colour);
    struct TCase {
        int bitsPerSample, samplesPerPixel, bits, planes;
    };
    // Each case is the requested bits and samples, then the bits and planes expected in the
    // header. 2 bits is written as 4. Four samples give 3 planes for this bitmap, which has no
    // alpha. 5, 16 or 0 bits all give three planes of 8.
    const TCase cases[] = {{4, 1, 4, 1}, {2, 1, 4, 1}, {8, 1, 8, 1}, {8, 3, 8, 3},
                           {8, 4, 8, 3}, {5, 3, 8, 3}, {16, 3, 8, 3}, {0, 0, 8, 3}};
    for (const TCase& c : cases) {
        for (int compression : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.bitsPerSample) + " x " + std::to_string(c.samplesPerPixel) +
                         (compression ? ", run-length" : ", raw"));
            TIOParamsVals params;
            params.BitsPerSample = c.bitsPerSample;
            params.SamplesPerPixel = c.samplesPerPixel;
            params.PcxCompression = uint8_t(compression);
            TWritten out = WritePcx(b, params);
            ASSERT_FALSE(out.aborted) << out.reason;
            // Header byte 2 must equal the compression asked for, 0 or 1.
            EXPECT_EQ(out.file[2], compression);
            EXPECT_EQ(out.file[3], c.bits);
            EXPECT_EQ(out.file[65], c.planes);
            TReadResult r;
            ReadBack(out.file, r);
            ASSERT_EQ(r.bitmap.Width(), w);
            ASSERT_EQ(r.bitmap.Height(), h);
            // Counting mismatches keeps one failure line per run instead of one per each of 333
            // pixels.
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    wrong += !(r.bitmap.GetPixelRGB(x, y) == colour(x, y));
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(PcxWrite, FailuresAreReported) {
    TIEBitmap empty;
    TIOParamsVals params;
    // A bitmap that was never allocated must abort with its own reason, not with a stream error.
    TWritten w = WritePcx(empty, params);
    EXPECT_TRUE(w.aborted);
    EXPECT_EQ(w.reason, "PCX: cannot write an empty image");

    // A stream that takes only 100 bytes: the header's write is short.
    class TShortStream : public TMemoryStream {
      public:
        int64_t Write(const void* buffer, int64_t count) override {
            // room falls to 0 once 100 bytes are stored. The 128-byte header write therefore
            // returns 100, and every later write returns 0.
            const int64_t room = std::max<int64_t>(0, 100 - Position());
            return TMemoryStream::Write(buffer, std::min(count, room));
        }
    };
    TIEBitmap b;
    Fill(b, 4, 4, [](int x, int y) { return MakeRGB(uint8_t(x), uint8_t(y), 0); });
    TShortStream s;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    p.AbortReason = &reason;
    PcxWriteStream(s, b, params, p);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(reason, "PCX: the output stream accepted fewer bytes than written");
}

// ---- DCX -------------------------------------------------------------------------------------

// A 2 x 1 image of one colour.
void Plain(TIEBitmap& b, TRGB c) {
    // A 2 x 1 page, so a read page can be checked at pixel (1, 0).
    Fill(b, 2, 1, [c](int, int) { return c; });
}

// Holds one DCX stream that grows across Insert calls. Page reads the stream's current bytes. The
// write failure fields are shared by every Insert and are checked once after a series of inserts.
struct TContainer {
    TMemoryStream stream;
    bool aborted = false;
    std::string reason;

    // Writes a 2 x 1 page of one colour at position index of the container already in stream; an
    // empty stream gets a new container.
    void Insert(TRGB colour, int index) {
        TIEBitmap b;
        Plain(b, colour);
        TIOParamsVals params;
        params.SetImageIndex(index);
        TIEProgressRecord p;
        p.AbortFlag = &aborted;
        p.AbortReason = &reason;
        DcxWriteStream(stream, b, params, p);
    }

    // The colour of page index, or "failed: reason".
    std::string Page(int index, int* indexRead = nullptr) {
        // Reading goes through a view of the current bytes, so it never moves or alters the
        // container stream. Each read gets its own failure fields.
        TMemoryViewStream view(stream.Data().data(), stream.Data().size());
        TIEBitmap b;
        TIOParamsVals params;
        params.SetImageIndex(index);
        bool failed = false;
        std::string why;
        TIEProgressRecord p;
        p.AbortFlag = &failed;
        p.AbortReason = &why;
        DcxReadStream(view, b, params, false, p);
        // DcxImageIndex is the page actually read, after out-of-range indices are brought into
        // range.
        if (indexRead) *indexRead = params.DcxImageIndex;
        if (failed) return "failed: " + why;
        return Rgb(b.GetPixelRGB(1, 0));
    }

    // Collects the little-endian 32-bit offsets that follow the 4-byte signature, up to and
    // including the first 0 entry, or to the end of the data.
    std::vector<uint32_t> Table() const {
        std::vector<uint32_t> t;
        const Bytes& d = stream.Data();
        for (size_t at = 4; at + 4 <= d.size(); at += 4) {
            // The top byte is widened to uint32_t first, so that shifting a byte of 0x80 or more
            // into bit 31 does not overflow int.
            uint32_t v = uint32_t(d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24));
            t.push_back(v);
            if (v == 0) break;
        }
        return t;
    }
};

const TRGB kRed = MakeRGB(200, 0, 0), kGreen = MakeRGB(0, 200, 0), kBlue = MakeRGB(0, 0, 200);

TEST(Dcx, PagesAreInsertedAndReadByIndex) {
    TContainer c;
    c.Insert(kRed, 0);   // an empty stream: a container with one page
    c.Insert(kGreen, 1); // appended
    c.Insert(kBlue, 0);  // inserted before the first page
    ASSERT_FALSE(c.aborted) << c.reason;
    const Bytes& d = c.stream.Data();
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0xB1, 0x68, 0xDE, 0x3A}));
    const std::vector<uint32_t> table = c.Table();
    ASSERT_EQ(table.size(), 4u); // three pages and the closing 0
    // The first page starts after the signature and 4 table entries: 4 + 16 = 20.
    EXPECT_EQ(table[0], 4u + 4u * 4u) << "the table has (old) pages + 2 entries";
    EXPECT_EQ(table[3], 0u);
    EXPECT_EQ(c.Page(0), Rgb(kBlue));
    EXPECT_EQ(c.Page(1), Rgb(kRed));
    EXPECT_EQ(c.Page(2), Rgb(kGreen));
    int read = -1;
    // 7 is past the last page, so page 2 is read; -3 is read as page 0.
    EXPECT_EQ(c.Page(7, &read), Rgb(kGreen)) << "an index past the last page reads the last";
    EXPECT_EQ(read, 2);
    EXPECT_EQ(c.Page(-3, &read), Rgb(kBlue));
    EXPECT_EQ(read, 0);

    // An index beyond the pages appends.
    c.Insert(kRed, 10);
    ASSERT_FALSE(c.aborted) << c.reason;
    EXPECT_EQ(c.Page(3), Rgb(kRed));
    EXPECT_EQ(c.Table().size(), 5u);
}

TEST(Dcx, ALargerTableIsRewrittenShorter) {
    // A container whose table has all 1024 entries (as some writers make it) shrinks to
    // the pages it needs when a small page is added.
    TContainer one;
    one.Insert(kRed, 0);
    // small is a reference into one's stream, which stays alive and unchanged while big is built.
    const Bytes& small = one.stream.Data();
    // With no old pages, the table has 2 entries: the page's offset and the closing 0.
    const uint32_t pageStart = 4 + 4 * 2; // a table of (no old pages) + 2 entries
    // The big table has 1024 entries, all 0 except the first, so the file still holds one page.
    Bytes big(4 + 4 * 1024, 0);
    std::copy(small.begin(), small.begin() + 4, big.begin());
    const uint32_t at = uint32_t(big.size());
    for (int i = 0; i < 4; ++i)
        big[4 + size_t(i)] = uint8_t(at >> (8 * i));
    big.insert(big.end(), small.begin() + pageStart, small.end());

    TContainer c;
    c.stream.Write(big.data(), int64_t(big.size()));
    c.Insert(kGreen, 1);
    ASSERT_FALSE(c.aborted) << c.reason;
    // The expected size has the 4-byte signature, 3 table entries, and two pages of the red page's
    // length.
    EXPECT_EQ(c.stream.Size(), int64_t(4 + 4 * 3 + 2 * (small.size() - pageStart)));
    EXPECT_EQ(c.Page(0), Rgb(kRed));
    EXPECT_EQ(c.Page(1), Rgb(kGreen));
}

TEST(Dcx, BadContainersFail) {
    struct TCase {
        const char* name;
        Bytes file;
        const char* reason;
    };
    TContainer one;
    one.Insert(kRed, 0);
    Bytes beyond = one.stream.Data();
    // The red page's offset 12 fits in byte 4 alone, so setting bytes 4 and 5 makes 0x0000FFFF =
    // 65535, far past the short file.
    beyond[4] = 0xFF;
    beyond[5] = 0xFF;
    const TCase cases[] = {
        {"no signature", {1, 2, 3, 4, 0, 0, 0, 0}, "DCX: not a multi-page PCX file"},
        {"no pages", {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0}, "DCX: the container holds no pages"},
        {"a page beyond the end", beyond, "DCX: page 0 starts at 65535, beyond the end of the file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TContainer t;
        t.stream.Write(c.file.data(), int64_t(c.file.size()));
        // Page returns "failed: " and the reason, so the search finds the expected text in it.
        const std::string page = t.Page(0);
        EXPECT_NE(page.find(c.reason), std::string::npos) << page;
        // Adding a page to anything but a container fails too and leaves it as it was.
        if (std::string(c.name) != "no pages") {
            t.Insert(kBlue, 0);
            EXPECT_TRUE(t.aborted);
            // The stream must still hold exactly the bytes written into it, so the failed insert
            // changed nothing.
            EXPECT_EQ(t.stream.Data(), c.file);
        }
    }
}

TEST(Dcx, TheProgramReadsAPageAndWritesAContainer) {
    // Through the I/O component: a .dcx file is detected by its content and page
    // DcxImageIndex is read; saving to .dcx makes a one-page container.
    TContainer c;
    c.Insert(kRed, 0);
    c.Insert(kGreen, 1);
    twtest::TempDir dir;
    twtest::WriteFile(dir.file("two.dcx"), c.stream.Data());
    TImageIO io;
    // Page index 1 is the green page, so only a reader that honours the index gets green back.
    io.Params.SetImageIndex(1);
    io.LoadFromFile(dir.file("two.dcx"));
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    EXPECT_EQ(io.Params.FileType, ioDCX);
    EXPECT_EQ(Rgb(io.Bitmap().GetPixelRGB(0, 0)), Rgb(kGreen));
    // The copy is saved with the loaded parameters.
    io.SaveToFile(dir.file("copy.dcx"));
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    TImageIO back;
    // No index is set here, so page 0 is read. It is green only if the copy was written holding
    // that single page.
    back.LoadFromFile(dir.file("copy.dcx"));
    ASSERT_FALSE(back.Aborted) << back.AbortReason;
    EXPECT_EQ(back.Params.FileType, ioDCX);
    EXPECT_EQ(Rgb(back.Bitmap().GetPixelRGB(1, 0)), Rgb(kGreen));
}

} // namespace
