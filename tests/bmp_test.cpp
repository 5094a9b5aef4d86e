// BMP reader and writer: hand-made files for every header, depth and compression,
// RLE escapes, hostile input, and round trips through the writer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_internal.h"
#include "io/stream.h"
#include "tests/bmp_helpers.h"

using namespace tw;
using namespace twtest;

namespace {

// Colours most tests compare against; black also marks pixels a reader never wrote.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};

// The colours of a whole bitmap, top row first.
std::vector<TRGB> Colors(TIEBitmap& b) {
    std::vector<TRGB> out;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            out.push_back(Px(b, x, y));
    return out;
}

// Palette indices of an ie8p bitmap as hex digits, one string per row, top row first.
std::vector<std::string> IndexRows(TIEBitmap& b) {
    std::vector<std::string> rows;
    const char* hex = "0123456789ABCDEF";
    for (int y = 0; y < b.Height(); ++y) {
        std::string s;
        const uint8_t* r = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x)
            s += r[x] < 16 ? hex[r[x]] : '?';
        rows.push_back(s);
    }
    return rows;
}

// Entry i is (10i, 10i + 1, 10i + 2) in red, green and blue. The uint8_t casts wrap past index 25,
// so in a 256-entry list entry 128 repeats entry 0.
std::vector<TRGB> GrayPalette(int n) {
    std::vector<TRGB> p;
    for (int i = 0; i < n; ++i)
        p.push_back(Rgb(uint8_t(i * 10), uint8_t(i * 10 + 1), uint8_t(i * 10 + 2)));
    return p;
}

// ---- headers ---------------------------------------------------------------------------

// A 2 x 2 8-bit image with a three-colour table, in every header size.
TEST(BmpRead, EveryHeaderSize) {
    // Three distinct colours let the want list show which index each pixel was read with.
    const std::vector<TRGB> pal = {Rgb(10, 20, 30), Rgb(40, 50, 60), Rgb(70, 80, 90)};
    struct Row {
        uint32_t headerSize;
        int version;
        int dpiX, dpiY;
    };
    // Each row gives the BmpVersion and resolution expected for one header size: 12 reads as
    // version 2, 40 as 1, 64 as 3 and the rest as 0. The 12- and 16-byte headers are too short to
    // reach the pixels-per-metre fields and report 300 dpi.
    const Row rows[] = {{12, 2, 300, 300}, {16, 0, 300, 300}, {40, 1, 96, 72},
                        {52, 0, 96, 72},   {56, 0, 96, 72},   {64, 3, 96, 72},
                        {66, 0, 96, 72},   {108, 0, 96, 72},  {124, 0, 96, 72}};
    for (const Row& r : rows) {
        SCOPED_TRACE("header size " + std::to_string(r.headerSize));
        BmpLayout s;
        s.headerSize = r.headerSize;
        s.width = 2;
        s.height = 2;
        s.bitCount = 8;
        // These are the 96 and 72 dpi the longer headers must report.
        s.xPelsPerMeter = 3780;
        s.yPelsPerMeter = 2835;
        s.palette = pal;
        // colorsUsed lives at offsets 32..35 of the info header, so only headers of 36 bytes or
        // more can say the table is short. Shorter headers need all 256 entries, padded with zero
        // entries past the three real ones.
        if (r.headerSize == 12)
            s.palette.resize(256); // core tables always have 2^bits entries
        else if (r.headerSize >= 36)
            s.colorsUsed = 3;
        else
            s.palette.resize(256);
        s.pixels = PadRows({{1, 2}, {2, 0}}); // bottom row first
        auto d = DecodeBmp(BuildBmp(s));
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->params.BmpVersion, r.version);
        EXPECT_EQ(d->params.DpiX(), r.dpiX);
        EXPECT_EQ(d->params.DpiY(), r.dpiY);
        EXPECT_EQ(d->params.Width, 2);
        EXPECT_EQ(d->params.Height, 2);
        // Without native mode, an 8-bit palette file is expanded to ie24RGB.
        ASSERT_EQ(d->bitmap.PixelFormat(), ie24RGB);
        // Top row first: the file's second row {2, 0}, then its first row {1, 2}.
        std::vector<TRGB> want = {pal[2], pal[0], pal[1], pal[2]};
        EXPECT_EQ(Colors(d->bitmap), want);
    }
}

// dpi is pixels per metre times 0.0254, rounded: 3780 gives 96.012, so 96, and 11811 gives
// 299.9994, so 300. A zero result, from 0 ppm or from 1 ppm (0.0254), reads as 300, and a negative
// field keeps its sign.
TEST(BmpRead, ResolutionFromPixelsPerMetre) {
    struct Row {
        int32_t ppm;
        int dpi;
    };
    // 2500 ppm is 63.5 dpi and 7500 ppm 190.5 dpi: ties go to the even neighbour.
    const Row rows[] = {{0, 300},   {3780, 96},  {2835, 72},   {11811, 300},
                        {2500, 64}, {7500, 190}, {-3780, -96}, {1, 300}};
    for (const Row& r : rows) {
        SCOPED_TRACE("ppm " + std::to_string(r.ppm));
        BmpLayout s;
        s.xPelsPerMeter = r.ppm;
        s.yPelsPerMeter = r.ppm;
        s.pixels = PadRows({{1, 2, 3}});
        // A header-only read is enough for the resolution.
        auto d = DecodeBmp(BuildBmp(s), {.headerOnly = true});
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->params.DpiX(), r.dpi);
        EXPECT_EQ(d->params.DpiY(), r.dpi);
        EXPECT_EQ(d->params.ExifXResolution(), double(r.dpi));
    }
}

// What the reader leaves in the parameter record for each kind of file.
TEST(BmpRead, RecordFields) {
    struct Row {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        int bitsPerSample, samplesPerPixel, bmpCompression, colorMapCount;
    };
    // 16-bit files read as 5 bits in three samples and 32-bit files as 8 bits in four. Both RLE
    // kinds set BmpCompression to 1, and colorMapCount is 2^bits for palette depths and 0
    // otherwise.
    const Row rows[] = {
        {"1 bit", 1, 0, 1, 1, 0, 2},
        {"4 bits", 4, 0, 4, 1, 0, 16},
        {"4 bits RLE", 4, 2, 4, 1, 1, 16},
        {"8 bits", 8, 0, 8, 1, 0, 256},
        {"8 bits RLE", 8, 1, 8, 1, 1, 256},
        {"16 bits", 16, 0, 5, 3, 0, 0},
        {"16 bit fields", 16, 3, 5, 3, 0, 0},
        {"24 bits", 24, 0, 8, 3, 0, 0},
        {"32 bits", 32, 0, 8, 4, 0, 0},
        // Unknown compressions and depths leave the fields as they were (then fail).
        {"24 bits, compression 4", 24, 4, 8, 3, 7, 0},
        {"2 bits", 2, 0, 99, 99, 0, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.width = 1;
        s.bitCount = r.bits;
        s.compression = r.compression;
        if (r.compression == 3) s.masks = {0xF800, 0x07E0, 0x001F};
        // Palette depths get a full table. At 16, 24 and 32 bits the table is empty, so the reader
        // must replace the three-entry sentinel map with an empty one.
        s.palette = GrayPalette(r.colorMapCount);
        // One pixel padded to 4 bytes is enough data for every depth here, since a 32-bit pixel is
        // itself 4 bytes.
        s.pixels = {0, 1, 0, 0};
        auto file = BuildBmp(s);
        // Each file is read twice, header only and whole, and both reads must leave the same
        // record.
        for (bool headerOnly : {true, false}) {
            SCOPED_TRACE(headerOnly ? "header only" : "whole image");
            TIOParamsVals params;
            // Sentinel values: a field the reader leaves alone shows up as 99, 7 or a three-entry
            // map.
            params.BitsPerSample = params.SamplesPerPixel = 99;
            params.BmpCompression = 7;
            params.ColorMap = GrayPalette(3);
            TIEBitmap bitmap;
            TMemoryStream stream(file.data(), file.size());
            bool aborted = false;
            TIEProgressRecord progress;
            progress.AbortFlag = &aborted;
            BmpReadStream(stream, bitmap, params, progress, headerOnly, false);
            EXPECT_EQ(params.Width, 1);
            EXPECT_EQ(params.Height, 1);
            EXPECT_EQ(params.BitsPerSample, r.bitsPerSample);
            EXPECT_EQ(params.SamplesPerPixel, r.samplesPerPixel);
            EXPECT_EQ(params.BmpCompression, r.bmpCompression);
            EXPECT_EQ(params.ColorMapCount(), r.colorMapCount);
            EXPECT_EQ(params.ColorMap, s.palette);
            // Only a whole, successful read may leave pixels.
            EXPECT_EQ(bitmap.IsEmpty(), headerOnly || aborted);
        }
    }
}

// Progress is reported before each row as 100 * row / 3, truncated: 0, 33 and 66, with no final
// 100.
TEST(BmpRead, ReportsProgressPerRow) {
    BmpLayout s;
    s.width = 1;
    s.height = 3;
    s.pixels = PadRows({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    auto d = DecodeBmp(BuildBmp(s));
    ASSERT_TRUE(d->ok);
    EXPECT_EQ(d->progress, (std::vector<int>{0, 33, 66}));
}

// A file that is not BMP at all leaves the caller's record as it was: fields set before the call
// survive it.
TEST(BmpRead, SignatureFailureKeepsTheRecord) {
    TIOParamsVals params;
    params.ColorMap = GrayPalette(3);
    params.Width = 5;
    TIEBitmap bitmap;
    const char text[] = "just some text, not an image";
    // sizeof includes the terminating zero; the text still does not start with BM.
    TMemoryStream stream(text, sizeof text);
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    EXPECT_EQ(BmpReadStream(stream, bitmap, params, progress, false, true), nullptr);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(reason, "BMP: no \"BM\" signature");
    EXPECT_EQ(params.ColorMapCount(), 3);
    EXPECT_EQ(params.Width, 5);
}

// ---- palette depths ----------------------------------------------------------------------

TEST(BmpRead, OneBitTables) {
    // Ten pixels 1010000011.
    const std::vector<uint8_t> row = {0xA0, 0xC0};
    const TRGB red = Rgb(255, 0, 0), blue = Rgb(0, 0, 255);
    struct Row {
        const char* name;
        uint32_t headerSize;
        std::vector<TRGB> table;
        TIEPixelFormat format;
        TRGB one, zero; // colours of bits 1 and 0
    };
    // The format shows how each table is treated: black then white keeps ie1g, and white then
    // black keeps ie1g with the bits inverted. Any other pair, or a one-entry table, expands to
    // ie24RGB.
    const Row rows[] = {
        {"black, white", 40, {kBlack, kWhite}, ie1g, kWhite, kBlack},
        {"white, black: inverted", 40, {kWhite, kBlack}, ie1g, kBlack, kWhite},
        {"red, blue: colours kept", 40, {red, blue}, ie24RGB, blue, red},
        {"one entry: index 1 lies beyond the table", 40, {red}, ie24RGB, kBlack, red},
        {"core header, black, white", 12, {kBlack, kWhite}, ie1g, kWhite, kBlack},
        {"core header, white, black", 12, {kWhite, kBlack}, ie1g, kBlack, kWhite},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.headerSize = r.headerSize;
        s.width = 10;
        s.height = 1;
        s.bitCount = 1;
        s.palette = r.table;
        s.colorsUsed = uint32_t(r.table.size());
        s.pixels = PadRows({row});
        auto d = DecodeBmp(BuildBmp(s));
        ASSERT_TRUE(d->ok) << d->reason;
        ASSERT_EQ(d->bitmap.PixelFormat(), r.format);
        const char* bits = "1010000011";
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(Px(d->bitmap, x, 0), bits[x] == '1' ? r.one : r.zero) << "x=" << x;
        // Pixels 8 and 9 sit in the top two bits of byte 1; mask 0x3F covers the six bits after
        // them.
        if (r.format == ie1g) {
            // Bits past the width are cleared, also after inversion.
            EXPECT_EQ(d->bitmap.Scanline(0)[1] & 0x3F, 0);
        }
    }
}

// A colour 1-bit table cannot be ie1g, so native mode yields ie8p with the stored bits as indexes.
TEST(BmpRead, ColourOneBitInNativeModeKeepsIndices) {
    BmpLayout s;
    s.width = 3;
    s.bitCount = 1;
    s.palette = {Rgb(255, 0, 0), Rgb(0, 0, 255)};
    s.pixels = PadRows({{0x40}}); // 010
    auto d = DecodeBmp(BuildBmp(s), {.native = true});
    ASSERT_TRUE(d->ok) << d->reason;
    ASSERT_EQ(d->bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(IndexRows(d->bitmap), std::vector<std::string>{"010"});
    EXPECT_EQ(d->bitmap.PaletteColor(1), Rgb(0, 0, 255));
}

TEST(BmpRead, FourBitsWithShortTable) {
    // Pixels 1 2 0 5 2; index 5 lies beyond the three-entry table and reads as black.
    const std::vector<TRGB> pal = {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9)};
    BmpLayout s;
    s.width = 5;
    s.height = 1;
    s.bitCount = 4;
    s.colorsUsed = 3;
    s.palette = pal;
    // Nibbles are read high first; the low nibble of 0x20 lies past the fifth pixel and is
    // ignored.
    s.pixels = PadRows({{0x12, 0x05, 0x20}});
    auto d = DecodeBmp(BuildBmp(s));
    ASSERT_TRUE(d->ok) << d->reason;
    std::vector<TRGB> want = {pal[1], pal[2], pal[0], kBlack, pal[2]};
    EXPECT_EQ(Colors(d->bitmap), want);

    // In native mode the out-of-table index 5 stays as stored, and no black is substituted.
    auto n = DecodeBmp(BuildBmp(s), {.native = true});
    ASSERT_TRUE(n->ok) << n->reason;
    ASSERT_EQ(n->bitmap.PixelFormat(), ie8p);
    EXPECT_EQ(IndexRows(n->bitmap), std::vector<std::string>{"12052"});
    EXPECT_EQ(n->bitmap.PaletteColor(2), pal[2]);
}

// A negative height means rows are stored top first: info.Height is the magnitude, and the index
// rows come back in file order.
TEST(BmpRead, EightBitsNativeAndTopDown) {
    const auto pal = GrayPalette(4);
    BmpLayout s;
    s.width = 3;
    s.height = -2; // top-down
    s.bitCount = 8;
    s.colorsUsed = 4;
    s.palette = pal;
    s.pixels = PadRows({{0, 1, 2}, {3, 2, 1}});
    auto d = DecodeBmp(BuildBmp(s), {.native = true});
    ASSERT_TRUE(d->ok) << d->reason;
    EXPECT_TRUE(d->info.TopDown);
    EXPECT_EQ(d->info.Height, 2);
    EXPECT_EQ(IndexRows(d->bitmap), (std::vector<std::string>{"012", "321"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->bitmap.PaletteColor(i), pal[size_t(i)]);
}

// The working image of the program lives in a device bitmap, and very large images in
// a temporary file; decoding into either gives the same pixels whatever format the
// bitmap settles on.
TEST(BmpRead, IntoDeviceAndFileBitmaps) {
    const auto pal = GrayPalette(4);
    BmpLayout plain;
    plain.width = 3;
    plain.height = 2;
    plain.bitCount = 8;
    plain.colorsUsed = 4;
    plain.palette = pal;
    plain.pixels = PadRows({{0, 1, 2}, {3, 2, 1}});
    BmpLayout rle = plain;
    rle.compression = 1;
    // The same two rows in escape-coded form, bottom row first, ending with an end-of-bitmap code.
    rle.pixels = {1, 0, 1, 1, 1, 2, 0, 0, 1, 3, 1, 2, 1, 1, 0, 1};
    // The plain rows are bottom row first, so the top row reads {3, 2, 1}, giving pal[3], pal[2],
    // pal[1], then pal[0], pal[1], pal[2].
    const std::vector<TRGB> want = {pal[3], pal[2], pal[1], pal[0], pal[1], pal[2]};
    for (bool device : {true, false})
        for (const BmpLayout* s : {&plain, &rle})
            for (bool native : {false, true}) {
                SCOPED_TRACE(std::string(device ? "device" : "file") + (s == &rle ? " RLE" : "") +
                             (native ? " native" : ""));
                // The two placement options are set opposite each other, so each decode uses
                // exactly one placement.
                auto d = DecodeBmp(BuildBmp(*s),
                                   {.native = native, .deviceBitmap = device, .fileBitmap = !device});
                ASSERT_TRUE(d->ok) << d->reason;
                EXPECT_EQ(d->bitmap.Location(), device ? ieTBitmap : ieFile);
                EXPECT_EQ(Colors(d->bitmap), want);
            }
    BmpLayout one;
    one.width = 10;
    one.bitCount = 1;
    // With a white-then-black table the reader keeps ie1g and inverts, so the set first bit of
    // 0xA0 comes back black.
    one.palette = {kWhite, kBlack};
    one.pixels = PadRows({{0xA0, 0xC0}});
    for (bool device : {true, false}) {
        auto d = DecodeBmp(BuildBmp(one), {.deviceBitmap = device, .fileBitmap = !device});
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->bitmap.PixelFormat(), ie1g);
        EXPECT_EQ(Px(d->bitmap, 0, 0), kBlack);
        EXPECT_EQ(Px(d->bitmap, 1, 0), kWhite);
    }
}

// ---- 16, 24 and 32 bits ---------------------------------------------------------------------

TEST(BmpRead, SixteenBitMasks) {
    struct Pixel {
        uint16_t word;
        TRGB want;
    };
    struct Row {
        const char* name;
        uint32_t headerSize;
        uint32_t compression;
        std::vector<uint32_t> masks;
        std::vector<Pixel> pixels;
    };
    // Channels widen by a left shift, without copying high bits down: a 5-bit 31 gives 248, a
    // 6-bit 63 gives 252, and 0x4210 holds 16 in each 5-bit field, giving 128. In 4-4-4, 0x0ABC
    // splits into 10, 11 and 12, each times 16: 160, 176 and 192. Bits under an alpha mask
    // (0x8000, 0xF000) add nothing to the colour, so 0xF000 reads black.
    const Row rows[] = {
        {"5-5-5 default",
         40,
         0,
         {},
         {{0x7C00, Rgb(248, 0, 0)},
          {0x03E0, Rgb(0, 248, 0)},
          {0x001F, Rgb(0, 0, 248)},
          {0x4210, Rgb(128, 128, 128)},
          {0xFFFF, Rgb(248, 248, 248)}}},
        {"5-6-5 after a 40-byte header",
         40,
         3,
         {0xF800, 0x07E0, 0x001F},
         {{0xF800, Rgb(248, 0, 0)},
          {0x07E0, Rgb(0, 252, 0)},
          {0x001F, Rgb(0, 0, 248)},
          {0x8410, Rgb(128, 128, 128)}}},
        {"5-6-5 inside a V4 header",
         108,
         3,
         {0xF800, 0x07E0, 0x001F},
         {{0xF800, Rgb(248, 0, 0)}, {0x07E0, Rgb(0, 252, 0)}, {0x001F, Rgb(0, 0, 248)}}},
        {"5-5-5 inside a V3 header",
         56,
         3,
         {0x7C00, 0x03E0, 0x001F, 0x8000},
         {{0xFC00, Rgb(248, 0, 0)}, {0x03E0, Rgb(0, 248, 0)}}},
        {"4-4-4",
         56,
         3,
         {0x0F00, 0x00F0, 0x000F, 0xF000},
         {{0x0F00, Rgb(240, 0, 0)}, {0x0ABC, Rgb(160, 176, 192)}, {0xF000, Rgb(0, 0, 0)}}},
        {"blue high, red low",
         40,
         3,
         {0x001F, 0x03E0, 0x7C00},
         {{0x001F, Rgb(248, 0, 0)}, {0x7C00, Rgb(0, 0, 248)}}},
        {"no green mask", 40, 3, {0xF800, 0, 0x001F}, {{0xFFFF, Rgb(248, 0, 248)}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.headerSize = r.headerSize;
        // One pixel per entry, all in a single row.
        s.width = int32_t(r.pixels.size());
        s.bitCount = 16;
        s.compression = r.compression;
        s.masks = r.masks;
        std::vector<uint8_t> row;
        for (const Pixel& p : r.pixels) {
            // Words are stored low byte first.
            row.push_back(uint8_t(p.word));
            row.push_back(uint8_t(p.word >> 8));
        }
        s.pixels = PadRows({row});
        auto d = DecodeBmp(BuildBmp(s));
        ASSERT_TRUE(d->ok) << d->reason;
        for (size_t x = 0; x < r.pixels.size(); ++x)
            EXPECT_EQ(Show(Px(d->bitmap, int(x), 0)), Show(r.pixels[x].want)) << "x=" << x;
    }
}

TEST(BmpRead, SixteenBitMasksBeforeColourTable) {
    // A 40-byte header with bit fields and a colour table: masks come first.
    BmpLayout s;
    s.width = 1;
    s.bitCount = 16;
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    s.colorsUsed = 2;
    s.palette = {Rgb(1, 1, 1), Rgb(2, 2, 2)};
    // 0xF800 stored low byte first has every red bit set, which gives 248.
    s.pixels = PadRows({{0x00, 0xF8}});
    auto d = DecodeBmp(BuildBmp(s));
    ASSERT_TRUE(d->ok) << d->reason;
    EXPECT_EQ(Px(d->bitmap, 0, 0), Rgb(248, 0, 0));
    // The table must be found after the 12 mask bytes.
    EXPECT_EQ(d->info.ColorMap, s.palette);
}

TEST(BmpRead, TwentyFourBits) {
    for (int32_t h : {2, -2}) {
        SCOPED_TRACE(h < 0 ? "top-down" : "bottom-up");
        BmpLayout s;
        s.width = 3;
        s.height = h;
        // B, G, R per pixel; stride 12.
        std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        std::vector<uint8_t> second = {11, 12, 13, 14, 15, 16, 17, 18, 19};
        s.pixels = PadRows({first, second});
        auto d = DecodeBmp(BuildBmp(s));
        ASSERT_TRUE(d->ok) << d->reason;
        // A bottom-up file stores image row 1 first; a top-down file stores row 0 first.
        int firstRow = h < 0 ? 0 : 1;
        EXPECT_EQ(Px(d->bitmap, 0, firstRow), Rgb(3, 2, 1));
        EXPECT_EQ(Px(d->bitmap, 2, firstRow), Rgb(9, 8, 7));
        // Pixel 1 of the other file row, bytes 14, 15 and 16 in B, G, R order.
        EXPECT_EQ(Px(d->bitmap, 1, 1 - firstRow), Rgb(16, 15, 14));
    }
}

TEST(BmpRead, ThirtyTwoBitsAndAlpha) {
    // 2 x 2 pixels, B G R A.
    struct Row {
        const char* name;
        int32_t height;
        std::vector<uint8_t> fourth; // per pixel in file order
        bool useAlpha;
        std::vector<uint8_t> wantAlpha; // top row first; empty = no plane
    };
    // An alpha plane comes back only when asked for and when the fourth bytes vary: all 255 or all
    // 0 gives none. In the bottom-up file the first pair, 10 and 20, is the bottom row, so
    // top-first order is 30, 40, 10, 20.
    const Row rows[] = {
        {"mixed, bottom-up", 2, {10, 20, 30, 40}, true, {30, 40, 10, 20}},
        {"mixed, top-down", -2, {10, 20, 30, 40}, true, {10, 20, 30, 40}},
        {"mixed, alpha not asked for", 2, {10, 20, 30, 40}, false, {}},
        {"all 255", 2, {255, 255, 255, 255}, true, {}},
        {"all 0", 2, {0, 0, 0, 0}, true, {}},
        {"0 and 255", -2, {0, 255, 255, 0}, true, {0, 255, 255, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.width = 2;
        s.height = r.height;
        s.bitCount = 32;
        // The colour bytes are fixed; only each pixel's fourth byte varies.
        s.pixels = {1, 2, 3, r.fourth[0], 4,  5,  6,  r.fourth[1],
                    7, 8, 9, r.fourth[2], 10, 11, 12, r.fourth[3]};
        auto d = DecodeBmp(BuildBmp(s), {.useAlpha = r.useAlpha});
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->alpha, r.wantAlpha);
        int firstRow = r.height < 0 ? 0 : 1;
        EXPECT_EQ(Px(d->bitmap, 0, firstRow), Rgb(3, 2, 1));
        EXPECT_EQ(Px(d->bitmap, 1, 1 - firstRow), Rgb(12, 11, 10));
    }
}

TEST(BmpRead, ThirtyTwoBitFields) {
    struct Row {
        const char* name;
        uint32_t headerSize;
        std::vector<uint32_t> masks;
        uint32_t pixel;
        TRGB want;
        bool alpha; // the fourth byte (0x80 here) comes back as alpha
    };
    // 11-11-10 for 0x801FFE00: red is bits 31..21, 0x400 = 1024 of 11 bits, giving 1024 >> 3 =
    // 128; green's bits 20..10 are all set, giving 255; blue is 0x200 = 512 of 10 bits, giving 512
    // >> 2 = 128. Those masks use all 32 bits, so no alpha comes back, while three 8-bit masks
    // leave the top byte to be read as alpha.
    const Row rows[] = {
        {"standard order", 40, {0xFF0000, 0xFF00, 0xFF}, 0x80112233, Rgb(0x11, 0x22, 0x33), true},
        {"red in the low byte",
         124,
         {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
         0x80112233,
         Rgb(0x33, 0x22, 0x11),
         true},
        {"11-11-10", 40, {0xFFE00000, 0x001FFC00, 0x000003FF}, 0x801FFE00, Rgb(128, 255, 128), false},
        {"in a V2 header", 52, {0xFF0000, 0xFF00, 0xFF}, 0x80445566, Rgb(0x44, 0x55, 0x66), true},
        {"alpha mask in the third byte",
         56,
         {0xFF000000, 0xFF00, 0xFF, 0xFF0000},
         0x11802233,
         Rgb(0x11, 0x22, 0x33),
         true},
        {"alpha mask of 4 bits",
         124,
         {0xFF0000, 0xFF00, 0xFF, 0x0F000000},
         0x08112233,
         Rgb(0x11, 0x22, 0x33),
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.headerSize = r.headerSize;
        s.width = 2;
        s.height = 1;
        s.bitCount = 32;
        s.compression = 3;
        s.masks = r.masks;
        // The second pixel is opaque: every alpha bit set.
        const uint32_t opaque = r.masks.size() > 3 ? r.masks[3] : 0xFF000000u;
        for (int i = 0; i < 2; ++i)
            for (int b = 0; b < 4; ++b)
                s.pixels.push_back(uint8_t((i == 0 ? r.pixel : opaque) >> (8 * b)));
        auto d = DecodeBmp(BuildBmp(s), {.useAlpha = true});
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(Show(Px(d->bitmap, 0, 0)), Show(r.want));
        // A 4-bit alpha of 8 widens to 128 and 15 to 240, as colour channels do.
        const uint8_t full = r.masks.size() > 3 && r.masks[3] == 0x0F000000 ? 240 : 255;
        EXPECT_EQ(d->alpha, (r.alpha ? std::vector<uint8_t>{0x80, full} : std::vector<uint8_t>{}));
    }
}

// ---- RLE ----------------------------------------------------------------------------------

struct RleCase {
    const char* name;
    bool rle4;
    // The heights are positive, so the data starts with the bottom row while want lists the top
    // row first.
    int width, height;
    std::vector<uint8_t> data;
    std::vector<std::string> want; // palette indices, top row first
    bool cutShort = false;         // the data ends before the image does: the load fails
};

// BMP escapes: a zero count byte is followed by 0 (end of line), 1 (end of bitmap), 2 (a delta of
// two bytes, right and up) or n >= 3 (a literal of n indexes, padded to an even byte count). In
// RLE4 a run byte holds two indexes used alternately, and literals pack two indexes per byte.
TEST(BmpRead, RleEscapes) {
    const RleCase cases[] = {
        {"RLE8 runs, literal with padding, end of line, end of bitmap",
         false,
         5,
         3,
         {3, 1, 2, 2, 0, 0, 0, 3, 5, 6, 7, 0, 1, 8, 1, 9, 0, 0, 5, 4, 0, 1},
         {"44444", "56789", "11122"}},
        {"RLE8 delta in the middle of a row",
         false,
         5,
         2,
         {1, 1, 0, 2, 2, 0, 1, 2, 0, 0, 2, 3, 0, 1},
         {"33000", "10020"}},
        {"RLE8 delta to the next row", false, 4, 3, {1, 1, 0, 2, 1, 1, 1, 2, 0, 1}, {"0000", "0020", "1000"}},
        {"RLE8 literal past the right edge lands on the last pixel",
         false,
         3,
         1,
         {2, 1, 0, 3, 4, 5, 6, 0, 0, 1},
         {"116"}},
        {"RLE8 run past the right edge", false, 3, 1, {2, 1, 5, 7, 0, 1}, {"117"}},
        {"RLE8 delta past the right edge", false, 3, 1, {0, 2, 10, 0, 1, 5, 0, 1}, {"005"}},
        {"RLE8 delta below the image stops", false, 2, 2, {1, 1, 0, 2, 0, 5, 1, 2, 0, 1}, {"00", "10"}},
        {"RLE8 rows beyond the height are ignored", false, 2, 1, {1, 1, 0, 0, 1, 2, 0, 0}, {"10"}},
        {"RLE8 run without its value", false, 3, 1, {3}, {"000"}, true},
        {"RLE8 literal cut short", false, 3, 1, {0, 5, 1, 2}, {"120"}, true},
        {"RLE8 delta cut short", false, 3, 1, {1, 3, 0, 2, 1}, {"300"}, true},
        {"RLE8 without end of bitmap", false, 2, 2, {2, 1, 0, 0, 2, 2}, {"22", "11"}},
        {"RLE4 runs alternate, literal of 5 with padding",
         true,
         5,
         2,
         {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
         {"34567", "12121"}},
        {"RLE4 run past the right edge is dropped", true, 3, 1, {2, 0x11, 4, 0x23, 0, 1}, {"112"}},
        {"RLE4 literal past the right edge is dropped", true, 3, 1, {0, 4, 0x12, 0x34, 0, 1}, {"123"}},
        {"RLE4 literal of 3 without padding",
         true,
         4,
         2,
         {0, 3, 0x12, 0x30, 0, 0, 1, 0x50, 0, 1},
         {"5000", "1230"}},
        {"RLE4 rows beyond the height are ignored", true, 2, 1, {2, 0x11, 0, 0, 2, 0x22, 0, 1}, {"11"}},
        {"RLE4 delta", true, 4, 2, {1, 0x10, 0, 2, 2, 1, 1, 0x20, 0, 1}, {"0002", "1000"}},
        {"RLE4 delta below the image stops", true, 2, 1, {0, 2, 0, 1, 1, 0x20}, {"00"}},
    };
    for (const RleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = c.width;
        s.height = c.height;
        s.bitCount = c.rle4 ? 4 : 8;
        s.compression = c.rle4 ? 2 : 1;
        // A 16-entry table keeps every index printable as one hex digit.
        s.colorsUsed = 16;
        s.palette = GrayPalette(16);
        s.pixels = c.data;
        // Native decoding keeps the indexes, and pixels the data never sets read as 0.
        auto d = DecodeBmp(BuildBmp(s), {.native = true});
        if (c.cutShort) {
            EXPECT_FALSE(d->ok);
            // Cut-short data must fail with exactly this reason.
            EXPECT_EQ(d->reason, "BMP: the data ends early: the RLE data stops before the end of the image");
            continue;
        }
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(IndexRows(d->bitmap), c.want);
    }
}

TEST(BmpRead, RleSkippedPixelsStayBlack) {
    // Colour entry 0 is not black; pixels a delta skips keep the bitmap's zero.
    BmpLayout s;
    s.width = 4;
    s.height = 1;
    s.bitCount = 8;
    s.compression = 1;
    s.colorsUsed = 2;
    s.palette = {Rgb(9, 9, 9), Rgb(200, 0, 0)};
    s.pixels = {1, 1, 0, 2, 2, 0, 1, 0, 0, 1};
    auto d = DecodeBmp(BuildBmp(s));
    ASSERT_TRUE(d->ok) << d->reason;
    // Pixel 0 takes index 1. Pixels 1 and 2 are jumped over by the delta and read black, although
    // entry 0 is (9, 9, 9), and pixel 3 takes index 0.
    std::vector<TRGB> want = {Rgb(200, 0, 0), kBlack, kBlack, Rgb(9, 9, 9)};
    EXPECT_EQ(Colors(d->bitmap), want);
}

// The data size comes from the file-size field; a field that points before the data
// falls back to the image-size field, then to what the file holds.
TEST(BmpRead, RleDataSize) {
    BmpLayout s;
    s.width = 4;
    s.height = 1;
    s.bitCount = 8;
    s.compression = 1;
    s.colorsUsed = 16;
    s.palette = GrayPalette(16);
    s.pixels = {2, 1, 2, 3, 0, 1};
    struct Row {
        const char* name;
        int64_t fileSize;
        uint32_t imageSize;
        std::string want;
    };
    // Data starts after the 14-byte file header, the 40-byte info header and 16 four-byte table
    // entries: 118.
    const size_t dataStart = 14 + 40 + 64;
    // A file size of dataStart + 2 admits only the first run, so the row cannot be finished. An
    // image size of 2, given alone or after a file size that points before the data, does the
    // same. Zero in both fields, or a file size far past the end, lets the data run to the file's
    // end.
    const Row rows[] = {
        {"file size covers everything", -1, 0, "1133"},
        // A size that ends the data inside the row: the image is cut short.
        {"file size cuts the second run", int64_t(dataStart + 2), 0, ""},
        {"file size 0, image size 2", 0, 2, ""},
        {"file size before the data, image size 2", 10, 2, ""},
        {"file size and image size 0", 0, 0, "1133"},
        {"file size far beyond the end", 0x7FFFFFFF, 0, "1133"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // s is reused, so each row overwrites both size fields.
        s.fileSize = r.fileSize;
        s.imageSize = r.imageSize;
        auto d = DecodeBmp(BuildBmp(s), {.native = true});
        if (r.want.empty()) {
            EXPECT_FALSE(d->ok);
            EXPECT_NE(d->reason.find("the data ends early"), std::string::npos) << d->reason;
            continue;
        }
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(IndexRows(d->bitmap), std::vector<std::string>{r.want});
    }
}

// ---- hostile input -------------------------------------------------------------------------

TEST(BmpRead, RejectsBadHeaders) {
    // A valid 2 x 2 file that every case starts from, so only the field under test is wrong.
    auto base = [] {
        BmpLayout s;
        s.width = 2;
        s.height = 2;
        s.bitCount = 8;
        s.colorsUsed = 2;
        s.palette = {kBlack, kWhite};
        s.pixels = PadRows({{0, 1}, {1, 0}});
        return s;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    std::vector<Row> rows;
    // Reasons are matched as substrings, so some rows give only the distinctive part of the
    // message.
    rows.push_back({"empty file", {}, "BMP: no \"BM\" signature"});
    rows.push_back({"text",
                    {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'},
                    "BMP: no \"BM\" signature"});
    {
        auto f = BuildBmp(base());
        // 10 bytes stop inside the 14-byte file header.
        f.resize(10);
        rows.push_back({"cut inside the file header", f, "BMP: the file ends inside the file header"});
    }
    {
        auto f = BuildBmp(base());
        // 30 bytes leave only 16 of the 40 info-header bytes.
        f.resize(30);
        rows.push_back(
            {"cut inside the info header", f, "BMP: info header size 40 runs past the end of the file"});
    }
    for (uint32_t hs : {0u, 4u, 11u, 13u, 15u}) {
        auto f = BuildBmp(base());
        // Byte 14 is the low byte of the header size and the other three stay 0, so the size
        // becomes 0, 4, 11, 13 or 15, and each is refused as too small.
        f[14] = uint8_t(hs);
        rows.push_back({"tiny header size", f, "is too small"});
    }
    {
        auto f = BuildBmp(base());
        f[14] = 0;
        f[15] = 0;
        f[16] = 0;
        // Header size 0xF0000000, read little-endian from bytes 14..17.
        f[17] = 0xF0;
        rows.push_back({"huge header size", f, "runs past the end of the file"});
    }
    {
        auto s = base();
        s.width = -2;
        rows.push_back({"negative width", BuildBmp(s), "BMP: negative width -2"});
    }
    {
        auto s = base();
        s.height = INT32_MIN;
        rows.push_back({"height -2^31", BuildBmp(s), "BMP: height -2147483648 is out of range"});
    }
    {
        auto s = base();
        s.dataOffset = 5000;
        // BuildBmp pads out to offset 5000; the file is then cut to 200 bytes.
        auto f = BuildBmp(s);
        f.resize(200);
        rows.push_back({"pixel offset beyond the end", f,
                        "BMP: pixel data offset 5000 lies beyond the end of the file"});
    }
    {
        auto s = base();
        s.pixels.clear();
        // With no pixels the file ends exactly at the offset, 14 + 40 + 2 * 4 = 62, and an offset
        // equal to the file size counts as beyond the end.
        rows.push_back(
            {"no pixel data", BuildBmp(s), "BMP: pixel data offset 62 lies beyond the end of the file"});
        auto f = BuildBmp(s);
        // 62 fits in byte 10 alone, so this makes the whole offset 0.
        f[10] = 0; // no offset: the data would follow the colour table
        rows.push_back({"no pixel data, no offset", f, "BMP: the file ends before the pixel data"});
    }
    // None of these is among the depths the other tests read (1, 4, 8, 16, 24 and 32).
    for (uint16_t bits : {0, 2, 3, 7, 30000}) {
        auto s = base();
        s.bitCount = bits;
        rows.push_back({"odd depth", BuildBmp(s), "BMP: unsupported bit depth"});
    }
    struct Comp {
        uint16_t bits;
        uint32_t compression;
    };
    // RLE8 (1) is paired with depths other than 8, RLE4 (2) with a depth other than 4, and bit
    // fields (3) with 8 bits. Codes 4, 5 and 6 are paired with 24, 32 and 16 bits, and every pair
    // must fail.
    for (Comp c : {Comp{1, 1}, Comp{4, 1}, Comp{8, 2}, Comp{8, 3}, Comp{24, 4}, Comp{24, 1}, Comp{32, 5},
                   Comp{16, 6}}) {
        auto s = base();
        s.bitCount = c.bits;
        s.compression = c.compression;
        rows.push_back(
            {"compression that does not fit the depth", BuildBmp(s), "BMP: unsupported compression"});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = DecodeBmp(r.file);
        EXPECT_FALSE(d->ok);
        EXPECT_NE(d->reason.find(r.reason), std::string::npos) << d->reason;
        // A failed read must leave the bitmap empty.
        EXPECT_TRUE(d->bitmap.IsEmpty());
    }
}

// Headers that claim far more pixels than the file could hold fail before anything is
// allocated.
TEST(BmpRead, RefusesImpossibleSizes) {
    struct Row {
        const char* name;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
        const char* reason;
    };
    // 100000 x 100000 at 24 bits needs about 3 * 10^10 bytes against the 100 stored, and 8000 x
    // 8000 at 8 bits needs 64000000. The RLE rows report the RLE data size, and the 2^31 - 1 rows
    // report the pixel count.
    const Row rows[] = {
        {"100000 x 100000 at 24 bits", 100000, 100000, 24, 0, "BMP: image of 100000 x 100000 pixels exceeds"},
        {"16000 x 16000 at 1 bit", 16000, 16000, 1, 0, "the file holds"},
        {"8000 x 8000 at 8 bits", 8000, 8000, 8, 0, "the file holds"},
        {"16000 x 16000 RLE8", 16000, 16000, 8, 1, "bytes of RLE data"},
        {"16000 x 16000 RLE4", 16000, 16000, 4, 2, "bytes of RLE data"},
        {"2^31-1 wide", INT32_MAX, 1, 8, 0, "BMP: image of 2147483647 x 1 pixels exceeds"},
        {"2^31-1 high", 1, INT32_MAX, 8, 0, "BMP: image of 1 x 2147483647 pixels exceeds"},
        {"top-down 2^31-1 high", 1, -INT32_MAX, 32, 0, "BMP: image of 1 x 2147483647 pixels exceeds"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        BmpLayout s;
        s.width = r.width;
        // A height of -INT32_MAX is top-down with magnitude 2^31 - 1; INT32_MIN has no positive
        // counterpart and is refused with its own reason in RejectsBadHeaders.
        s.height = r.height;
        s.bitCount = r.bits;
        s.compression = r.compression;
        // Palette depths get a full white table, so only the size is wrong.
        if (r.bits <= 8) s.palette.assign(size_t(1) << r.bits, kWhite);
        s.pixels.assign(100, 0);
        s.pixels.back() = 1; // an end of bitmap for the RLE rows
        auto d = DecodeBmp(BuildBmp(s));
        EXPECT_FALSE(d->ok);
        EXPECT_NE(d->reason.find(r.reason), std::string::npos) << d->reason;
        EXPECT_TRUE(d->bitmap.IsEmpty());
    }
}

TEST(BmpRead, AbsurdColourCounts) {
    // 257 is just past the limit, and 0xFFFFFFFF is the largest value the field can hold.
    for (uint32_t used : {257u, 305402420u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(used);
        BmpLayout s;
        s.width = 2;
        s.bitCount = 8;
        s.colorsUsed = used;
        s.palette = GrayPalette(256); // a count above 256 reads as 0, that is 2^8 entries
        s.pixels = PadRows({{3, 255}});
        auto d = DecodeBmp(BuildBmp(s));
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->info.ColorMap.size(), 256u);
        // Index 3 still reads entry 3, which equals GrayPalette(4)[3] since both lists follow the
        // same rule.
        EXPECT_EQ(Px(d->bitmap, 0, 0), GrayPalette(4)[3]);
    }
}

// A zero width or a zero height is not an error: the header is read and the bitmap stays empty.
TEST(BmpRead, WidthOrHeightZeroGivesHeaderOnly) {
    for (int32_t w : {0, 3}) {
        BmpLayout s;
        s.width = w;
        s.height = w == 0 ? 3 : 0;
        s.pixels.assign(12, 0);
        auto d = DecodeBmp(BuildBmp(s));
        EXPECT_TRUE(d->ok) << d->reason;
        EXPECT_TRUE(d->bitmap.IsEmpty());
    }
}

// Valid files of every kind cut at every length: no crash, and each pixel either has
// its value from the whole file or is still zero (or the load fails with a reason).
TEST(BmpRead, TruncatedFiles) {
    // A fixed seed, so every run cuts the same files.
    std::mt19937 rng(7);
    auto bytes = [&rng](size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = uint8_t(rng());
        return v;
    };
    std::vector<std::pair<std::string, BmpLayout>> files;
    auto add = [&](const std::string& name, uint16_t bits, uint32_t headerSize, int32_t height) {
        BmpLayout s;
        s.headerSize = headerSize;
        s.width = 7;
        s.height = height;
        s.bitCount = bits;
        if (bits <= 8) {
            s.palette = GrayPalette(1 << bits);
            for (auto& c : s.palette)
                c.r = uint8_t(c.r + 1); // no entry is black
        }
        // Row stride rounded up to 4 bytes: for width 7, 1 and 4 bits give 4, 8 bits 8, 16 bits
        // 16, 24 bits 24 and 32 bits 28.
        int64_t stride = ((7 * bits + 31) / 32) * 4;
        s.pixels = bytes(size_t(stride * (height < 0 ? -height : height)));
        files.push_back({name, s});
    };
    // Depths, header sizes and row order vary, so each reading path is cut at every point.
    add("1 bit", 1, 40, 5);
    add("4 bits", 4, 40, 5);
    add("8 bits, core header", 8, 12, 5);
    add("16 bits", 16, 40, 5);
    add("24 bits, top-down", 24, 40, -5);
    add("32 bits", 32, 124, 5);
    {
        BmpLayout s;
        s.width = 7;
        s.height = 5;
        s.bitCount = 8;
        s.compression = 1;
        s.palette = GrayPalette(256);
        // Hand-made RLE data for the same 7 x 5 size, valid so that the whole file decodes.
        s.pixels = {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 2, 7, 9, 1, 0, 0, 0, 2, 2, 1, 0, 0, 7, 8, 0, 1};
        files.push_back({"RLE8", s});
        s.bitCount = 4;
        s.compression = 2;
        s.palette = GrayPalette(16);
        s.pixels = {3, 0x12, 0, 3, 0x45, 0x60, 0, 0, 0, 2, 7, 1, 1, 0x90, 0, 2, 2, 1, 0, 0, 7, 0x8A, 0, 1};
        files.push_back({"RLE4", s});
    }
    for (auto& [name, layout] : files) {
        SCOPED_TRACE(name);
        auto whole = BuildBmp(layout);
        auto full = DecodeBmp(whole, {.useAlpha = true});
        ASSERT_TRUE(full->ok) << full->reason;
        auto fullColors = Colors(full->bitmap);
        // Every length short of the full file, from 0 bytes up.
        for (size_t len = 0; len < whole.size(); ++len) {
            SCOPED_TRACE("length " + std::to_string(len));
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(len));
            auto d = DecodeBmp(cut, {.useAlpha = true});
            // A failure is accepted only with a reason.
            if (!d->ok) {
                EXPECT_FALSE(d->reason.empty());
                continue;
            }
            // A read that succeeds without pixels is accepted as well.
            if (d->bitmap.IsEmpty()) continue;
            auto colors = Colors(d->bitmap);
            ASSERT_EQ(colors.size(), fullColors.size());
            for (size_t i = 0; i < colors.size(); ++i) {
                if (colors[i] == fullColors[i]) continue;
                // At palette depths no entry is black, so black can only mean a pixel the cut data
                // never reached.
                EXPECT_EQ(colors[i], kBlack) << "pixel " << i;
            }
        }
    }
}

// A file cut inside its pixel rows is a failure, also for a bitmap that held an image
// before; a file that only lacks the padding after its last row is complete.
TEST(BmpRead, ShortFileFailsAndAMissingLastPadDoesNot) {
    BmpLayout s;
    s.width = 2;
    s.height = 2;
    s.pixels = PadRows({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    auto whole = BuildBmp(s);
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "device" : "memory");
        // One bitmap is reused across all cuts, so failed reads land in a bitmap that already
        // holds an image.
        TIEBitmap bitmap;
        if (device) bitmap.SetLocation(ieTBitmap);
        struct TCut {
            size_t Length;
            bool Complete;
        };
        // Rows of 6 pixel bytes and 2 pad bytes; the top row is stored last.
        for (TCut cut : {TCut{whole.size(), true}, TCut{whole.size() - 2, true}, TCut{whole.size() - 3, false},
                         TCut{whole.size() - 8, false}}) {
            SCOPED_TRACE(cut.Length);
            TIOParamsVals params;
            TMemoryStream stream(whole.data(), cut.Length);
            bool aborted = false;
            std::string reason;
            TIEProgressRecord progress;
            progress.AbortFlag = &aborted;
            progress.AbortReason = &reason;
            BmpReadStream(stream, bitmap, params, progress, false, false);
            EXPECT_EQ(aborted, !cut.Complete) << reason;
            if (cut.Complete) {
                // Pixel (1, 0) comes from the last three bytes of the second file row, 10, 11 and
                // 12.
                EXPECT_EQ(Px(bitmap, 1, 0), Rgb(12, 11, 10));
            } else {
                EXPECT_NE(reason.find("the data ends early"), std::string::npos) << reason;
            }
        }
    }
}

// Random bytes after a valid header: nothing may crash or write outside the image.
TEST(BmpRead, RandomRleData) {
    std::mt19937 rng(11);
    // Bit 0 of the round picks RLE4 or RLE8 and bit 1 picks native decoding, so all four
    // combinations recur.
    for (int round = 0; round < 400; ++round) {
        BmpLayout s;
        s.width = 1 + int(rng() % 9);
        s.height = 1 + int(rng() % 9);
        bool rle4 = round & 1;
        s.bitCount = rle4 ? 4 : 8;
        s.compression = rle4 ? 2 : 1;
        s.palette = GrayPalette(rle4 ? 16 : 256);
        s.pixels.resize(rng() % 64);
        for (auto& b : s.pixels)
            b = uint8_t(rng() % 4 == 0 ? rng() % 3 : rng());
        auto d = DecodeBmp(BuildBmp(s), {.native = (round & 2) != 0});
        // Either outcome is fine, but a failure must explain itself.
        EXPECT_TRUE(d->ok || !d->reason.empty());
    }
}

// ---- the RLE encoders ---------------------------------------------------------------------

TEST(BmpRle, EncodesRows) {
    struct Row {
        const char* name;
        bool rle4;
        std::vector<uint8_t> indices;
        std::vector<uint8_t> want;
    };
    // Every row ends with 0, 0, end of line. RLE8 codes isolated pixels as runs of one, since a
    // literal needs at least three, and an odd literal gets a zero pad byte. An RLE4 literal of 3
    // indexes already fills two bytes and needs no pad, and an RLE4 pair is a run of two whose
    // byte holds both indexes.
    const Row rows[] = {
        {"RLE8 run then literal", false, {5, 5, 5, 1, 2, 3, 4}, {3, 5, 0, 4, 1, 2, 3, 4, 0, 0}},
        {"RLE8 two singles", false, {1, 2}, {1, 1, 1, 2, 0, 0}},
        {"RLE8 one pixel", false, {7}, {1, 7, 0, 0}},
        {"RLE8 odd literal is padded", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
        {"RLE8 pair before a run", false, {1, 2, 3, 3}, {1, 1, 1, 2, 2, 3, 0, 0}},
        {"RLE8 empty row", false, {}, {0, 0}},
        {"RLE4 literal of 5", true, {1, 2, 3, 4, 5}, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
        {"RLE4 literal of 3, two bytes, no padding", true, {1, 2, 3}, {0, 3, 0x12, 0x30, 0, 0}},
        {"RLE4 run", true, {3, 3, 3}, {3, 0x33, 0, 0}},
        {"RLE4 single", true, {1}, {1, 0x10, 0, 0}},
        {"RLE4 pair", true, {1, 2}, {2, 0x12, 0, 0}},
        {"RLE4 pair, run, single", true, {1, 2, 9, 9, 4}, {2, 0x12, 2, 0x99, 1, 0x40, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> out;
        if (r.rle4)
            BmpEncodeRle4Row(r.indices.data(), int(r.indices.size()), out);
        else
            BmpEncodeRle8Row(r.indices.data(), int(r.indices.size()), out);
        EXPECT_EQ(out, r.want);
    }
}

TEST(BmpRle, LongRunsAndLiteralsAreSplit) {
    std::vector<uint8_t> same(300, 9);
    std::vector<uint8_t> out;
    BmpEncodeRle8Row(same.data(), 300, out);
    // 300 equal pixels become a run of 255 and a run of 45, since a run count fits in one byte.
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 9, 45, 9, 0, 0}));

    // 260 pixels without two equal neighbours: when 256 literals are pending they go
    // out as 255 (padded) and a single; the last four follow as one literal.
    std::vector<uint8_t> distinct(260);
    for (size_t i = 0; i < distinct.size(); ++i)
        distinct[i] = uint8_t(i);
    out.clear();
    BmpEncodeRle8Row(distinct.data(), 260, out);
    // 2 + 255 + 1 bytes for the first literal and its pad, 2 for the single, 2 + 4 for the last
    // literal and 2 for the end of line: 268 bytes.
    ASSERT_EQ(out.size(), (2 + 255 + 1) + 2 + (2 + 4) + 2u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    // The literal's last value, 254, sits at byte 2 + 254.
    EXPECT_EQ(out[2 + 254], 254);
    EXPECT_EQ(out[2 + 255], 0); // padding
    // Value 255 follows as a run of one; then 0, 1, 2 and 3 are pixels 256..259, wrapped by the
    // uint8_t cast.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 258, out.end()),
              (std::vector<uint8_t>{1, 255, 0, 4, 0, 1, 2, 3, 0, 0}));
}

// Whatever a row holds, decoding its encoding gives the row back.
TEST(BmpRle, DecodeOfEncodeIsIdentity) {
    struct Sink : TBmpIndexSink {
        std::vector<std::vector<uint8_t>> rows;
        int row = 0;
        void Row(int r) override { row = r; }
        // Put writes into the row last named by Row.
        void Put(int x, uint8_t v) override { rows[size_t(row)][size_t(x)] = v; }
        bool Continue(int) override { return true; }
    };
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        bool rle4 = round & 1;
        // Widths up to 600 force runs and literals past 255 to be split.
        int width = 1 + int(rng() % 600), height = 1 + int(rng() % 3);
        std::vector<uint8_t> data;
        std::vector<std::vector<uint8_t>> want;
        for (int y = 0; y < height; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(width));
            uint8_t v = 0;
            for (auto& p : row) {
                // A new value on about one pixel in three mixes runs with literals; RLE4 values
                // stay below 16.
                if (rng() % 3 == 0) v = uint8_t(rng() % (rle4 ? 16 : 256));
                p = v;
            }
            if (rle4)
                BmpEncodeRle4Row(row.data(), width, data);
            else
                BmpEncodeRle8Row(row.data(), width, data);
            want.push_back(row);
        }
        // End of bitmap after the last row.
        data.push_back(0);
        data.push_back(1);
        Sink sink;
        // Rows are filled with 0xEE, so a pixel the decoder never sets differs from want unless
        // want also holds 0xEE there.
        sink.rows.assign(size_t(height), std::vector<uint8_t>(size_t(width), 0xEE));
        BmpDecodeRle(data.data(), data.size(), rle4, width, height, sink);
        ASSERT_EQ(sink.rows, want) << "round " << round;
    }
}

// ---- the writer ---------------------------------------------------------------------------

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | (uint32_t(f[at + 1]) << 8) | (uint32_t(f[at + 2]) << 16) |
           (uint32_t(f[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) {
    return uint16_t(f[at] | (f[at + 1] << 8));
}

struct Written {
    bool ok = false;
    std::string reason;
    std::vector<uint8_t> file;
};

// The bytes are kept even on failure, so a test can inspect what was written before the stop.
Written WriteCore(int width, int height, const TBmpWriteOptions& options, const TBmpRowSource& rows) {
    TMemoryStream stream;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    Written w;
    // Success needs both a true return and no abort flag.
    w.ok = BmpWriteImage(stream, width, height, options, rows, progress) && !aborted;
    w.reason = reason;
    w.file = stream.Data();
    return w;
}

TEST(BmpWrite, HeaderFields) {
    struct Row {
        const char* name;
        int depth, version;
        bool rle;
        uint32_t headerSize, compression, colorsUsed, important;
    };
    // Versions 0 and 1 give a 40-byte header and version 3 a 64-byte one. RLE applies only at 4
    // and 8 bits, so 24 bits with RLE asked for is stored with compression 0; colorsUsed is
    // 2^depth at palette depths and 0 otherwise.
    const Row rows[] = {
        {"1 bit", 1, 1, false, 40, 0, 2, 2},
        {"4 bits RLE", 4, 1, true, 40, 2, 16, 16},
        {"8 bits RLE, 64-byte header", 8, 3, true, 64, 1, 256, 256},
        {"8 bits, version 0", 8, 0, false, 40, 0, 256, 256},
        {"24 bits RLE asked", 24, 1, true, 40, 0, 0, 16777216},
        {"32 bits", 32, 1, false, 40, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TBmpWriteOptions o;
        o.Depth = r.depth;
        o.Version = r.version;
        o.Rle = r.rle;
        o.DpiX = 300;
        o.DpiY = 72;
        // Full tables at palette depths, none at 24 and 32 bits.
        o.Palette = GrayPalette(r.depth <= 8 ? 1 << r.depth : 0);
        const int w = 5, h = 3;
        auto out = WriteCore(w, h, o, [&](int, uint8_t* p) {
            // The row source gets one byte per pixel index at depths 1, 4 and 8, and 3 or 4 bytes
            // per pixel at 24 and 32 bits.
            std::memset(p, 1, size_t(w) * size_t(r.depth >= 24 ? r.depth / 8 : 1));
        });
        ASSERT_TRUE(out.ok) << out.reason;
        const auto& f = out.file;
        // Four bytes per table entry: 4 << 8 = 1024 at 8 bits.
        const size_t table = r.depth <= 8 ? size_t(4) << r.depth : 0;
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(Le32(f, 2), f.size());
        // The data offset is the sum of both headers and the table.
        EXPECT_EQ(Le32(f, 10), 14 + r.headerSize + table);
        EXPECT_EQ(Le32(f, 14), r.headerSize);
        EXPECT_EQ(Le32(f, 18), uint32_t(w));
        EXPECT_EQ(Le32(f, 22), uint32_t(h));
        EXPECT_EQ(Le16(f, 26), 1);
        EXPECT_EQ(Le16(f, 28), r.depth);
        EXPECT_EQ(Le32(f, 30), r.compression);
        // The image-size field counts every byte after the data offset.
        EXPECT_EQ(Le32(f, 34), f.size() - Le32(f, 10));
        // 300 dpi becomes 11811 ppm and 72 dpi becomes 2835.
        EXPECT_EQ(Le32(f, 38), 11811u);
        EXPECT_EQ(Le32(f, 42), 2835u);
        EXPECT_EQ(Le32(f, 46), r.colorsUsed);
        EXPECT_EQ(Le32(f, 50), r.important);
        if (r.compression != 0) {
            // Compressed data ends with the end-of-bitmap code 0, 1.
            EXPECT_EQ(f[f.size() - 2], 0);
            EXPECT_EQ(f[f.size() - 1], 1);
        } else {
            // Plain rows of 5 pixels at 8 bits have a stride of (40 + 31) / 32 * 4 = 8 bytes, so
            // 24 bytes for the 3 rows.
            size_t stride = size_t(((w * r.depth + 31) / 32) * 4);
            EXPECT_EQ(f.size(), 14 + r.headerSize + table + stride * h);
        }
    }
}

TEST(BmpWrite, ResolutionFields) {
    struct Row {
        int dpi;
        uint32_t ppm;
    };
    // 0.5 pixels per metre is 0.0127 dpi, so no integer resolution lands on a tie.
    const Row rows[] = {{300, 11811},
                        {72, 2835},
                        {96, 3780},
                        {1, 39},
                        {0, 0},
                        {-96, uint32_t(-3780)},
                        {60000000, uint32_t(INT32_MAX)},
                        {-60000000, uint32_t(INT32_MIN)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dpi);
        TBmpWriteOptions o;
        o.DpiX = o.DpiY = r.dpi;
        // A 1 x 1 24-bit row is 3 bytes.
        auto out = WriteCore(1, 1, o, [](int, uint8_t* p) { std::memset(p, 0, 3); });
        ASSERT_TRUE(out.ok) << out.reason;
        EXPECT_EQ(Le32(out.file, 38), r.ppm);
        EXPECT_EQ(Le32(out.file, 42), r.ppm);
    }
}

TEST(BmpWrite, CoreHeaderIgnoresRle) {
    TBmpWriteOptions o;
    o.Depth = 8;
    o.Version = 2;
    o.Rle = true;
    o.Palette = GrayPalette(256);
    auto out = WriteCore(3, 2, o, [](int, uint8_t* p) { std::memset(p, 7, 3); });
    ASSERT_TRUE(out.ok) << out.reason;
    const auto& f = out.file;
    // Version 2 gives the 12-byte core header. 256 entries of 3 bytes make 768 table bytes, and
    // the two rows of 3 bytes are each padded to 4.
    EXPECT_EQ(f.size(), 14u + 12 + 768 + 2 * 4);
    EXPECT_EQ(Le32(f, 14), 12u);
    // The core header's fields are 16-bit: width at 18, height at 20, planes at 22 and depth at
    // 24.
    EXPECT_EQ(Le16(f, 18), 3);
    EXPECT_EQ(Le16(f, 20), 2);
    EXPECT_EQ(Le16(f, 22), 1);
    EXPECT_EQ(Le16(f, 24), 8);
    EXPECT_EQ(Le32(f, 10), 14u + 12 + 768);
    // The colour table has three bytes per entry; the rows are plain, without an end code.
    EXPECT_EQ(f[26 + 3 * 5 + 0], GrayPalette(6)[5].b);
    EXPECT_EQ(f[26 + 3 * 5 + 2], GrayPalette(6)[5].r);
    // The last 4 bytes are the top row, written last in bottom-up order.
    EXPECT_EQ(std::vector<uint8_t>(f.end() - 4, f.end()), (std::vector<uint8_t>{7, 7, 7, 0}));

    // 70000 exceeds what a 16-bit width field can hold (65535).
    auto big = WriteCore(70000, 1, o, [](int, uint8_t*) {});
    EXPECT_FALSE(big.ok);
    EXPECT_NE(big.reason.find("core header"), std::string::npos);
}

// Every depth in every header and compression, read back by the reader.
TEST(BmpWrite, RoundTrips) {
    std::mt19937 rng(3);
    for (int depth : {1, 4, 8, 24, 32})
        for (int version : {0, 1, 2, 3})
            for (bool rle : {false, true}) {
                SCOPED_TRACE("depth " + std::to_string(depth) + " version " + std::to_string(version) +
                             (rle ? " RLE" : ""));
                // 37 is not a multiple of 8 or 4, so partial bytes and row padding occur at every
                // depth.
                const int w = 37, h = 6;
                // Bytes per pixel in the rows handed to the writer: one index at palette depths.
                const int unit = depth == 32 ? 4 : depth == 24 ? 3 : 1;
                std::vector<std::vector<uint8_t>> image(h, std::vector<uint8_t>(size_t(w * unit)));
                for (auto& row : image) {
                    uint8_t v = 0;
                    for (auto& p : row) {
                        // The value changes on about one byte in four, so rows hold runs for RLE
                        // to find.
                        if (rng() % 4 == 0) v = uint8_t(rng());
                        // At palette depths the value is kept below 2^depth so that it is a valid
                        // index.
                        p = depth <= 8 ? uint8_t(v % (1 << depth)) : v;
                    }
                }
                TBmpWriteOptions o;
                o.Depth = depth;
                o.Version = version;
                o.Rle = rle;
                o.DpiX = 150;
                o.DpiY = 600;
                // The 1-bit table is black and white, so the reader gives ie1g.
                if (depth == 1) {
                    o.Palette = {kBlack, kWhite};
                } else if (depth <= 8) {
                    for (int i = 0; i < (1 << depth); ++i)
                        o.Palette.push_back(Rgb(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
                }
                auto out = WriteCore(w, h, o, [&](int y, uint8_t* p) {
                    std::memcpy(p, image[size_t(y)].data(), image[0].size());
                });
                ASSERT_TRUE(out.ok) << out.reason;
                auto d = DecodeBmp(out.file, {.useAlpha = true});
                ASSERT_TRUE(d->ok) << d->reason;
                // Versions 0 and 1 both read back as version 1.
                EXPECT_EQ(d->params.BmpVersion, version == 2 ? 2 : version == 3 ? 3 : 1);
                // The core header has no resolution or compression field, so those checks are
                // skipped for version 2.
                if (version != 2) {
                    EXPECT_EQ(d->params.DpiX(), 150);
                    EXPECT_EQ(d->params.DpiY(), 600);
                    EXPECT_EQ(d->info.Compression,
                              rle && (depth == 4 || depth == 8) ? (depth == 4 ? 2u : 1u) : 0u);
                }
                ASSERT_EQ(d->bitmap.Width(), w);
                ASSERT_EQ(d->bitmap.Height(), h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = image[size_t(y)].data() + size_t(x * unit);
                        // Palette depths compare the table colour; 24 and 32 bits compare the
                        // bytes as given, blue first.
                        TRGB want = depth <= 8 ? o.Palette[p[0]] : TRGB{p[0], p[1], p[2]};
                        ASSERT_EQ(Px(d->bitmap, x, y), want) << x << "," << y;
                        if (depth == 32) {
                            // Alpha comes back, top row first, as the fourth byte handed to the
                            // writer.
                            ASSERT_EQ(d->alpha[size_t(y * w + x)], p[3]);
                        }
                    }
            }
}

// A stream that takes only so many bytes.
class TShortStream : public TMemoryStream {
  public:
    // Accepts bytes only up to capacity_, counted from the stream position. A write past it stores
    // nothing and returns 0, so the writer sees fewer bytes than it asked for.
    explicit TShortStream(int64_t capacity) : capacity_(capacity) {}
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t room = std::max<int64_t>(0, capacity_ - Position());
        return TMemoryStream::Write(buffer, std::min(count, room));
    }

  private:
    int64_t capacity_;
};

TEST(BmpWrite, ShortWritesAbort) {
    TBmpWriteOptions o;
    o.Depth = 8;
    o.Palette = GrayPalette(256);
    // A 10 x 5 8-bit file is 14 + 40 + 1024 = 1078 bytes of headers and table plus 5 rows of 12
    // bytes, 1138 in all. The capacities stop it before anything, inside the file header, at its
    // end, inside the info header, right after the table, after one row and inside the second row.
    for (int64_t cap : {0, 5, 14, 40, 1078, 1090, 1100}) {
        SCOPED_TRACE(cap);
        TShortStream stream(cap);
        bool aborted = false;
        std::string reason;
        TIEProgressRecord progress;
        progress.AbortFlag = &aborted;
        progress.AbortReason = &reason;
        EXPECT_FALSE(BmpWriteImage(
            stream, 10, 5, o, [](int, uint8_t* p) { std::memset(p, 1, 10); }, progress));
        EXPECT_TRUE(aborted);
        EXPECT_EQ(reason, "BMP: the output stream accepted fewer bytes than written");
    }
}

TEST(BmpWrite, AbortFromProgressLeavesHeadersUnpatched) {
    TBmpWriteOptions o;
    o.Depth = 24;
    TMemoryStream stream;
    bool aborted = false;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    std::vector<int> reports;
    // Progress is reported before each of the 4 rows as 0, 25, 50 and 75; raising the abort at 50
    // stops the write before the third row.
    progress.Handler = [&](void*, int percent) {
        reports.push_back(percent);
        if (percent >= 50) aborted = true;
    };
    EXPECT_FALSE(BmpWriteImage(
        stream, 4, 4, o, [](int, uint8_t* p) { std::memset(p, 9, 12); }, progress));
    EXPECT_EQ(reports, (std::vector<int>{0, 25, 50}));
    // The size fields are patched at the end, which an abort skips, so offset 2 still holds 0.
    EXPECT_EQ(Le32(stream.Data(), 2), 0u);
    // Both headers plus the two rows written, 12 bytes each (4 pixels * 3, no padding).
    EXPECT_EQ(stream.Data().size(), 14u + 40 + 2 * 12);
}

} // namespace

// ---- the writer through its entry point ------------------------------------------------------

namespace {

struct Saved {
    bool ok = false;
    std::string reason;
    std::vector<uint8_t> file;
};

// Goes through BmpWriteStream, which takes the depth and palette choices from params and writes
// ColorMap back into it; the tests read that afterwards.
Saved Save(TIEBitmap& bitmap, TIOParamsVals& params, bool useAlpha = false) {
    TMemoryStream stream;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    BmpWriteStream(stream, bitmap, params, progress, useAlpha);
    return Saved{!aborted, reason, stream.Data()};
}

// A w x h ie24RGB image whose pixel (x, y) is colors[pattern(x, y)].
std::unique_ptr<TIEBitmap> Image24(int w, int h, const std::vector<TRGB>& colors, int (*pattern)(int, int)) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(b->Scanline(y));
        for (int x = 0; x < w; ++x)
            row[x] = colors[size_t(pattern(x, y)) % colors.size()];
    }
    return b;
}

int Diagonal(int x, int y) {
    return x + y;
}
int Checker(int x, int y) {
    return (x + y) & 1;
}
// Only pixel (0, 0) gets colour 0, so that colour occurs once.
int FirstPixelOdd(int x, int y) {
    return (x == 0 && y == 0) ? 0 : 1;
}

} // namespace

TEST(BmpWrite, DepthFromTheRecord) {
    struct Row {
        const char* name;
        int bitsPerSample, samplesPerPixel;
        bool alpha;
        int depth;
    };
    // BitsPerSample 1 or 4 is used as given, even with alpha. 8 bits in 1 sample gives 8, in 3
    // samples 24, or 32 when the image carries alpha. 5 bits in 3 samples, as a 16-bit read leaves
    // them, writes 24.
    const Row rows[] = {
        {"BitsPerSample 1", 1, 3, false, 1},
        {"BitsPerSample 4", 4, 1, true, 4},
        {"one sample", 8, 1, false, 8},
        {"three samples", 8, 3, false, 24},
        {"three samples and alpha", 8, 3, true, 32},
        {"16-bit file read before", 5, 3, false, 24},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto b = Image24(5, 4, {Rgb(10, 20, 30), Rgb(200, 100, 0), Rgb(1, 2, 3)}, Diagonal);
        // This alpha value is expected back as the first alpha byte.
        if (r.alpha) b->AlphaChannel()->Scanline(0)[0] = 7;
        TIOParamsVals params;
        params.BitsPerSample = r.bitsPerSample;
        params.SamplesPerPixel = r.samplesPerPixel;
        // useAlpha is on for every row, so only the record and the alpha channel decide on 32
        // bits.
        auto saved = Save(*b, params, true);
        ASSERT_TRUE(saved.ok) << saved.reason;
        EXPECT_EQ(Le16(saved.file, 28), r.depth);
        auto d = DecodeBmp(saved.file, {.useAlpha = true});
        ASSERT_TRUE(d->ok) << d->reason;
        // Three colours survive every depth but 1 (thresholded, see OneBitPalettes).
        for (int y = 0; y < 4 && r.depth != 1; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(Px(d->bitmap, x, y), Px(*b, x, y)) << x << "," << y;
        // An alpha plane comes back only from the 32-bit file.
        EXPECT_EQ(d->alpha.empty(), !r.alpha || r.depth != 32);
        if (!d->alpha.empty()) {
            EXPECT_EQ(d->alpha[0], 7);
        }
    }
}

TEST(BmpWrite, OneBitPalettes) {
    const TRGB red = Rgb(255, 0, 0), white = kWhite, blue = Rgb(0, 0, 255);
    struct Row {
        const char* name;
        std::vector<TRGB> colors;
        int (*pattern)(int, int);
        std::vector<TRGB> palette; // as written
    };
    // With exactly two colours the darker one becomes entry 0: red before white whichever came
    // first, and blue before red. One colour, or more than two, falls back to a black and white
    // threshold.
    const Row rows[] = {
        {"red first, red is darker", {red, white}, Checker, {red, white}},
        {"white first, red is darker", {white, red}, Checker, {red, white}},
        {"blue and red: red is lighter", {blue, red}, FirstPixelOdd, {blue, red}},
        {"three colours: thresholded", {red, white, blue}, Diagonal, {kBlack, kWhite}},
        {"one colour: thresholded", {red}, Checker, {kBlack, kWhite}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto b = Image24(9, 3, r.colors, r.pattern);
        TIOParamsVals params;
        params.BitsPerSample = 1;
        auto saved = Save(*b, params);
        ASSERT_TRUE(saved.ok) << saved.reason;
        EXPECT_EQ(Le16(saved.file, 28), 1);
        EXPECT_EQ(params.ColorMap, r.palette);
        // The table starts at 54, after both headers, with four bytes per entry in TRGB's byte
        // order, so entry 1 starts at 58.
        EXPECT_EQ(TRGB({saved.file[54], saved.file[55], saved.file[56]}), r.palette[0]);
        EXPECT_EQ(TRGB({saved.file[58], saved.file[59], saved.file[60]}), r.palette[1]);
        auto d = DecodeBmp(saved.file);
        ASSERT_TRUE(d->ok) << d->reason;
        // Only two-colour images come back exactly.
        if (r.colors.size() == 2) {
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 9; ++x)
                    ASSERT_EQ(Px(d->bitmap, x, y), Px(*b, x, y)) << x << "," << y;
        }
    }
}

TEST(BmpWrite, OneBitImageAsStored) {
    TIEBitmap b(10, 2, ie1g);
    b.Scanline(0)[0] = 0xA5;
    b.Scanline(0)[1] = 0xFF; // the bits past the width are written as 0
    b.Scanline(1)[0] = 0x0F;
    TIOParamsVals params;
    params.BitsPerSample = 1;
    auto saved = Save(b, params);
    ASSERT_TRUE(saved.ok) << saved.reason;
    // An ie1g image is written with a black, white table.
    EXPECT_EQ(params.ColorMap, (std::vector<TRGB>{kBlack, kWhite}));
    // Rows are 2 bytes padded to 4. The top row's second byte, 0xFF, is written as 0xC0, keeping
    // only pixels 8 and 9.
    const size_t data = Le32(saved.file, 10);
    // Bottom row first.
    EXPECT_EQ(std::vector<uint8_t>(saved.file.begin() + ptrdiff_t(data), saved.file.end()),
              (std::vector<uint8_t>{0x0F, 0, 0, 0, 0xA5, 0xC0, 0, 0}));
}

TEST(BmpWrite, PaletteImages) {
    const std::vector<TRGB> six = {Rgb(1, 2, 3),   Rgb(200, 0, 0), Rgb(0, 200, 0),
                                   Rgb(0, 0, 200), kWhite,         kBlack};
    for (int bits : {4, 8})
        for (int compression : {0, 1})
            for (int version : {1, 2, 3}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, compression " + std::to_string(compression) +
                             ", version " + std::to_string(version));
                // 23 x 5 with six colours along the diagonal. The first row meets them in order
                // 0..5, so first appearance matches the order of six.
                auto b = Image24(23, 5, six, Diagonal);
                TIOParamsVals params;
                params.BitsPerSample = bits;
                params.SamplesPerPixel = 1;
                params.BmpCompression = uint8_t(compression);
                params.BmpVersion = uint8_t(version);
                auto saved = Save(*b, params);
                ASSERT_TRUE(saved.ok) << saved.reason;
                // Six colours: the exact list, in order of first appearance.
                ASSERT_EQ(params.ColorMapCount(), 1 << bits);
                EXPECT_EQ(std::vector<TRGB>(params.ColorMap.begin(), params.ColorMap.begin() + 6), six);
                auto d = DecodeBmp(saved.file);
                ASSERT_TRUE(d->ok) << d->reason;
                // The core header of version 2 has no compression field and reads back 0; in the
                // other versions both RLE kinds read back as 1.
                EXPECT_EQ(d->params.BmpCompression, version == 2 ? 0 : compression);
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 23; ++x)
                        ASSERT_EQ(Px(d->bitmap, x, y), Px(*b, x, y)) << x << "," << y;
            }
}

// A gradient with thousands of colours goes through the box (16 colours) or neural (256
// colours) quantiser; what comes back stays near the original.
TEST(BmpWrite, ManyColoursAreQuantised) {
    TIEBitmap b(64, 64, ie24RGB);
    // Every pixel has its own colour: red steps by 4 with x, green by 4 with y, and blue falls by
    // 2 with x, giving 4096 distinct colours.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            reinterpret_cast<TRGB*>(b.Scanline(y))[x] =
                Rgb(uint8_t(x * 4), uint8_t(y * 4), uint8_t(255 - x * 2));
    struct Row {
        int bits;
        double mean; // largest mean channel error allowed
    };
    for (Row r : {Row{8, 6.0}, Row{4, 24.0}}) {
        SCOPED_TRACE(r.bits);
        TIOParamsVals params;
        params.BitsPerSample = r.bits;
        params.SamplesPerPixel = 1;
        auto saved = Save(b, params);
        ASSERT_TRUE(saved.ok) << saved.reason;
        auto d = DecodeBmp(saved.file);
        ASSERT_TRUE(d->ok) << d->reason;
        double sum = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                TRGB got = Px(d->bitmap, x, y), want = Px(b, x, y);
                // Channels are promoted to int before subtracting, so a difference can be
                // negative.
                sum += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
            }
        // The mean error per channel over the 64 * 64 * 3 values.
        EXPECT_LE(sum / (64 * 64 * 3), r.mean);
    }
}

TEST(BmpWrite, PaletteSourceKeepsItsIndices) {
    TIEBitmap b(4, 2, ie8p);
    // All 256 entries differ, so changing an index would change the colour too.
    for (int i = 0; i < 256; ++i)
        b.SetPaletteColor(i, Rgb(uint8_t(i), 0, uint8_t(255 - i)));
    // The indexes include 0 and 255 and repeat, while most entries go unused.
    const uint8_t indices[2][4] = {{3, 200, 3, 0}, {9, 9, 255, 1}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(b.Scanline(y), indices[y], 4);
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    auto saved = Save(b, params);
    ASSERT_TRUE(saved.ok) << saved.reason;
    auto d = DecodeBmp(saved.file, {.native = true});
    ASSERT_TRUE(d->ok) << d->reason;
    ASSERT_EQ(d->bitmap.PixelFormat(), ie8p);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            // The raw index must survive, not just the colour.
            EXPECT_EQ(d->bitmap.Scanline(y)[x], indices[y][x]);
            EXPECT_EQ(Px(d->bitmap, x, y), Px(b, x, y));
        }
}

TEST(BmpWrite, GrayImageToEightBits) {
    // All 256 gray levels appear and each must come back exactly, so every level needs its own
    // table entry.
    TIEBitmap b(256, 1, ie8g);
    for (int x = 0; x < 256; ++x)
        b.Scanline(0)[x] = uint8_t(x);
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    auto saved = Save(b, params);
    ASSERT_TRUE(saved.ok) << saved.reason;
    auto d = DecodeBmp(saved.file, {.native = true});
    ASSERT_TRUE(d->ok) << d->reason;
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(Px(d->bitmap, x, 0), TRGB({uint8_t(x), uint8_t(x), uint8_t(x)}));
}

TEST(BmpWrite, TrueColourFromOtherFormats) {
    // An ie1g image, an ie8p image and a device-held image, written as 24 bits.
    TIEBitmap one(10, 2, ie1g);
    // The first four pixels of the top row are set.
    one.Scanline(0)[0] = 0xF0;
    one.Scanline(1)[1] = 0x80;
    TIEBitmap pal(3, 1, ie8p);
    pal.SetPaletteColor(5, Rgb(1, 2, 3));
    pal.Scanline(0)[1] = 5;
    TIEBitmap device;
    device.SetLocation(ieTBitmap);
    ASSERT_TRUE(device.Allocate(3, 2, ie24RGB));
    reinterpret_cast<TRGB*>(device.Scanline(1))[2] = Rgb(9, 8, 7);
    // With default params each of the three is written as 24 bits.
    for (TIEBitmap* b : {&one, &pal, &device}) {
        SCOPED_TRACE(PixelFormatName(b->PixelFormat()));
        TIOParamsVals params;
        auto saved = Save(*b, params);
        ASSERT_TRUE(saved.ok) << saved.reason;
        EXPECT_EQ(Le16(saved.file, 28), 24);
        auto d = DecodeBmp(saved.file);
        ASSERT_TRUE(d->ok) << d->reason;
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x)
                ASSERT_EQ(Px(d->bitmap, x, y), Px(*b, x, y)) << x << "," << y;
    }
}

TEST(BmpWrite, AlphaOnlyWithTheFlag) {
    auto b = Image24(3, 2, {Rgb(10, 20, 30)}, Diagonal);
    TIEBitmap* a = b->AlphaChannel();
    // Two alpha values are set: (0, 0) to 0 and (2, 1) to 128.
    a->Scanline(0)[0] = 0;
    a->Scanline(1)[2] = 128;
    for (bool useAlpha : {false, true}) {
        SCOPED_TRACE(useAlpha);
        TIOParamsVals params;
        auto saved = Save(*b, params, useAlpha);
        ASSERT_TRUE(saved.ok) << saved.reason;
        // The alpha channel makes the file 32-bit whether or not the flag is set; only the content
        // of the fourth byte follows the flag.
        ASSERT_EQ(Le16(saved.file, 28), 32);
        const size_t data = Le32(saved.file, 10);
        // Bottom row first: the last pixel of the bottom row is the fourth pixel written.
        EXPECT_EQ(saved.file[data + 2 * 4 + 3], useAlpha ? 128 : 255);
        // Rows are 12 bytes with no padding, so pixel 3 written is (0, 0), the first of the top
        // row, whose alpha was set to 0.
        EXPECT_EQ(saved.file[data + 3 * 4 + 3], useAlpha ? 0 : 255);
        auto d = DecodeBmp(saved.file, {.useAlpha = true});
        ASSERT_TRUE(d->ok) << d->reason;
        EXPECT_EQ(d->alpha.empty(), !useAlpha);
    }
}

// An image with no pixels fails before anything reaches the stream.
TEST(BmpWrite, EmptyImageFails) {
    TIEBitmap b;
    TIOParamsVals params;
    auto saved = Save(b, params);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.reason, "BMP: cannot write an empty image");
    EXPECT_TRUE(saved.file.empty());
}
