// Targa: the reader on hand-built files of every type, depth and row order, the footer
// and extension area, hostile headers and data that ends early; the writer's header,
// extension area and run-length packets, and round trips in every depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_internal.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/imageio.h"
#include "io/params.h"
#include "io/stream.h"
#include "tests/helpers.h"
#include "tests/refimage.h"

using namespace tw;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v little-endian, low byte first, as every 16-bit Targa field is stored: 0x1234 goes out
// as 0x34 then 0x12.
void Le16(Bytes& b, uint16_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
// Reads the little-endian 16-bit value at offset at; the caller keeps at + 1 inside b.
uint16_t Get16(const Bytes& b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
// Joins two little-endian halves, the one at at being the low 16 bits, so bytes 1,0,0,0 read as 1.
uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(Get16(b, at)) | (uint32_t(Get16(b, at + 2)) << 16);
}

// One test file's header fields and bodies. The defaults describe a 1 x 1, uncompressed
// true-colour (type 2), 24-bit picture, bottom row first, with no ID, map or data.
struct TgaLayout {
    std::string id;
    uint8_t mapType = 0, type = 2;
    uint16_t mapFirst = 0, mapLength = 0;
    uint8_t mapEntry = 0;
    uint16_t w = 1, h = 1;
    uint8_t depth = 24, desc = 0;
    Bytes map, data;
    Bytes extension;       // appended after the data when not empty
    bool footer = false;   // a version 2 footer pointing at the extension area (0 without one)
};

// Lays out the 18-byte header, then the ID, map, pixel data, extension area and the optional
// 26-byte footer. Nothing checks that the parts agree, so a case can build an inconsistent or
// short file on purpose.
Bytes BuildTga(const TgaLayout& s) {
    // The ID length is a single byte, so an ID size is stored modulo 256.
    Bytes b = {uint8_t(s.id.size()), s.mapType, s.type};
    Le16(b, s.mapFirst);
    Le16(b, s.mapLength);
    b.push_back(s.mapEntry);
    // The x and y origin are always written as 0.
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, s.w);
    Le16(b, s.h);
    b.push_back(s.depth);
    b.push_back(s.desc);
    b.insert(b.end(), s.id.begin(), s.id.end());
    b.insert(b.end(), s.map.begin(), s.map.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    // Taken before the extension is appended, this is the file offset where the extension area
    // starts: 18 + 12 = 30 for a 2 x 2, 24-bit picture with no ID or map.
    const uint32_t extOffset = s.extension.empty() ? 0 : uint32_t(b.size());
    b.insert(b.end(), s.extension.begin(), s.extension.end());
    if (s.footer) {
        // The extension offset as four little-endian bytes, then four zero bytes for the footer's
        // second offset.
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(extOffset >> (8 * i)));
        b.insert(b.end(), 4, 0);
        // The literal's 17 characters plus its closing 0 make the 18 signature bytes copied below.
        const char sig[] = "TRUEVISION-XFILE.";
        b.insert(b.end(), sig, sig + 18);
    }
    return b;
}

// Collects what the reader produced. aborted and reason are filled through the progress record
// that ReadTga points at them.
struct TReadResult {
    bool aborted = false;
    std::string reason;
    TIEBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TIEMask> alpha;
};

// Reads the bytes from memory. A failure shows as r.aborted with r.reason, and the returned mask
// is null when the reader gives no alpha.
void ReadTga(const Bytes& file, TReadResult& r) {
    TMemoryViewStream s(file.data(), file.size());
    TIEProgressRecord p;
    p.AbortFlag = &r.aborted;
    p.AbortReason = &r.reason;
    r.alpha = TgaReadStream(s, r.bitmap, r.params, false, false, p);
}

// Colours are compared as "r,g,b" text so that a failing EXPECT_EQ prints readable values.
std::string Rgb(TRGB c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

const TRGB K = MakeRGB(0, 0, 0), W = MakeRGB(255, 255, 255);

// ---- the reader -----------------------------------------------------------------------------

struct TReadCase {
    const char* name;
    TgaLayout layout;
    // The pixel format the bitmap must have after reading.
    TIEPixelFormat format;
    // What the reader must record in params.BitsPerSample and params.SamplesPerPixel.
    int bitsPerSample, samplesPerPixel;
    std::vector<std::vector<TRGB>> rows;      // expected colours, top row first
    std::vector<std::vector<int>> alphaRows; // expected alpha, none when empty
};

// A 2 x 2 picture: top row (9,8,7) (12,11,10), bottom row (3,2,1) (6,5,4).
const std::vector<std::vector<TRGB>> kPicture = {{MakeRGB(9, 8, 7), MakeRGB(12, 11, 10)},
                                                 {MakeRGB(3, 2, 1), MakeRGB(6, 5, 4)}};

// Later tests pick entries by index: 0 (24 bits, bottom row first), 5 (the map from index 2) and 6
// (8-bit gray). New cases therefore go at the end.
std::vector<TReadCase> ReadCases() {
    std::vector<TReadCase> cases;
    {
        // Pixels are stored blue, green, red, and descriptor 0 means bottom row first. Bytes 1,2,3
        // are the bottom-left pixel (3,2,1), and bytes 7..12 form the top row.
        TReadCase c{"24 bits, bottom row first", {}, ie24RGB, 8, 3, kPicture, {}};
        c.layout.w = c.layout.h = 2;
        c.layout.data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        cases.push_back(c);
    }
    {
        TReadCase c{"24 bits, top row first", {}, ie24RGB, 8, 3, kPicture, {}};
        c.layout.w = c.layout.h = 2;
        // Descriptor bit 5 (0x20) puts the top row first, so the top row's bytes 7..12 lead.
        c.layout.desc = 0x20;
        c.layout.data = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
        cases.push_back(c);
    }
    {
        TReadCase c{"24 bits, right to left, bottom row first", {}, ie24RGB, 8, 3, kPicture, {}};
        c.layout.w = c.layout.h = 2;
        // Descriptor bit 4 (0x10) stores each row right to left. The first stored pixel, bytes
        // 4,5,6, is therefore the bottom row's rightmost (6,5,4).
        c.layout.desc = 0x10;
        c.layout.data = {4, 5, 6, 1, 2, 3, 10, 11, 12, 7, 8, 9};
        cases.push_back(c);
    }
    {
        const TRGB p = MakeRGB(3, 2, 1);
        TReadCase c{"run-length packet spanning two rows", {}, ie24RGB, 8, 3,
                    {{p, p, p}, {p, MakeRGB(6, 5, 4), MakeRGB(9, 8, 7)}}, {}};
        c.layout.type = 10;
        c.layout.w = 3;
        c.layout.h = 2;
        c.layout.desc = 0x20;
        // Type 10 is run-length true colour. 0x83 has bit 7 set, giving a run of (0x83 & 0x7F) + 1
        // = 4 pixels of (3,2,1). Three of them fill the top row of width 3 and the fourth starts
        // row 2. 0x01 is then a raw packet of 2 literal pixels that ends the picture.
        c.layout.data = {0x83, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};
        cases.push_back(c);
    }
    {
        TReadCase c{"16 bits: 5 bits per channel times 8, bit 15 not looked at", {}, ie24RGB, 5, 3,
                    {{MakeRGB(248, 248, 248), MakeRGB(0, 0, 248), MakeRGB(0, 248, 0), MakeRGB(16, 16, 24)}}, {}};
        c.layout.w = 4;
        // Each pixel holds red in bits 10-14, green in 5-9 and blue in 0-4, each channel times 8.
        // 0x0843 gives 2, 2, 3 and so (16,16,24). 0x83E0 has bit 15 set yet reads as plain green.
        c.layout.depth = 16;
        c.layout.data = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x83, 0x43, 0x08}; // 0x7FFF 0x001F 0x83E0 0x0843
        cases.push_back(c);
    }
    {
        // Map entries from index 2 on; index 0 keeps the 3-3-2 ramp's first entry.
        TReadCase c{"8-bit colour map of 16-bit entries from index 2", {}, ie24RGB, 8, 1,
                    {{MakeRGB(248, 0, 0), MakeRGB(0, 248, 0), MakeRGB(28, 28, 60)}}, {}};
        // Map type 1 with image type 1: uncompressed colour-mapped pixels.
        c.layout.mapType = 1;
        c.layout.type = 1;
        // The file's 2 entries fill palette indices 2 and 3 only. Pixel value 0 falls outside
        // them, so its colour does not come from the file.
        c.layout.mapFirst = 2;
        c.layout.mapLength = 2;
        c.layout.mapEntry = 16;
        // Two little-endian 5-5-5 entries. 0x7C00 is red 31, read as 248, and 0x03E0 is green 31,
        // read as 248.
        c.layout.map = {0x00, 0x7C, 0xE0, 0x03};
        c.layout.w = 3;
        c.layout.depth = 8;
        c.layout.data = {2, 3, 0};
        cases.push_back(c);
    }
    {
        TReadCase c{"8-bit gray without a map, right to left", {}, ie24RGB, 8, 1,
                    {{MakeRGB(255, 255, 255), MakeRGB(128, 128, 128), MakeRGB(0, 0, 0)}}, {}};
        c.layout.type = 3;
        c.layout.w = 3;
        c.layout.depth = 8;
        // 0x30 sets both order bits. With a single row only right to left matters, so the stored
        // 0,128,255 reads back as 255,128,0.
        c.layout.desc = 0x30;
        c.layout.data = {0, 128, 255};
        cases.push_back(c);
    }
    {
        TReadCase c{"1-bit gray: bit 1 is white", {}, ie1g, 1, 1, {{W, K, W, K, W, K, W, K, W, W}}, {}};
        c.layout.type = 3;
        c.layout.w = 10;
        c.layout.depth = 1;
        // Bits are read most significant first. 0xAA gives 1,0,1,0,1,0,1,0, and the top two bits
        // of 0xC0 give 1,1 for pixels 9 and 10. Its 6 low bits pad the row.
        c.layout.data = {0xAA, 0xC0};
        cases.push_back(c);
    }
    {
        TReadCase c{"4-bit colour map of 24-bit entries: high nibble first", {}, ie24RGB, 4, 1, {}, {}};
        c.layout.mapType = 1;
        c.layout.type = 1;
        c.layout.mapLength = 16;
        c.layout.mapEntry = 24;
        for (int i = 0; i < 16; ++i)
            c.layout.map.insert(c.layout.map.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
        c.layout.w = 3;
        c.layout.depth = 4;
        // 0xF0 gives indices 15 then 0, and 0x70 gives 7. The last nibble pads the row.
        c.layout.data = {0xF0, 0x70};
        c.rows = {{MakeRGB(215, 115, 15), MakeRGB(200, 100, 0), MakeRGB(207, 107, 7)}};
        cases.push_back(c);
    }
    {
        TReadCase c{"16-bit gray and alpha", {}, ie24RGB, 8, 2,
                    {{MakeRGB(100, 100, 100), MakeRGB(50, 50, 50)}}, {{255, 0}}};
        c.layout.type = 11;
        c.layout.w = 2;
        c.layout.depth = 16;
        // Type 11 is run-length gray. 0x01 is a raw packet of 2 pixels, each a gray byte followed
        // by an alpha byte: gray 100 with alpha 255, then gray 50 with alpha 0.
        c.layout.data = {0x01, 100, 255, 50, 0};
        cases.push_back(c);
    }
    {
        TReadCase c{"32-bit map entries give alpha to 8-bit pixels", {}, ie24RGB, 8, 1,
                    {{MakeRGB(3, 2, 1), MakeRGB(6, 5, 4)}}, {{0, 128}}};
        c.layout.mapType = 1;
        c.layout.type = 1;
        c.layout.mapLength = 2;
        c.layout.mapEntry = 32;
        // Entries are blue, green, red, alpha. Entry 0 gives (3,2,1) with alpha 0, and entry 1
        // gives (6,5,4) with alpha 128.
        c.layout.map = {1, 2, 3, 0, 4, 5, 6, 128};
        c.layout.w = 2;
        c.layout.depth = 8;
        c.layout.data = {0, 1};
        cases.push_back(c);
    }
    {
        TReadCase c{"32 bits, right to left, with alpha", {}, ie24RGB, 8, 4,
                    {{MakeRGB(6, 5, 4), MakeRGB(3, 2, 1)}}, {{7, 0}}};
        c.layout.w = 2;
        c.layout.depth = 32;
        // 0x10 for right to left, plus 8 in the low nibble for the alpha bits per pixel. The
        // second stored pixel (6,5,4, alpha 7) becomes the left one.
        c.layout.desc = 0x18;
        c.layout.data = {1, 2, 3, 0, 4, 5, 6, 7};
        cases.push_back(c);
    }
    {
        TReadCase c{"32 bits, every alpha 255: an opaque alpha channel", {}, ie24RGB, 8, 4,
                    {{MakeRGB(3, 2, 1), MakeRGB(6, 5, 4)}}, {{255, 255}}};
        c.layout.w = 2;
        c.layout.depth = 32;
        // An alpha of 255 throughout still yields a mask. In the next case, an alpha of 0
        // throughout yields none.
        c.layout.data = {1, 2, 3, 255, 4, 5, 6, 255};
        cases.push_back(c);
    }
    {
        TReadCase c{"32 bits, every alpha 0: no alpha", {}, ie24RGB, 8, 4, {{MakeRGB(3, 2, 1), MakeRGB(6, 5, 4)}},
                    {}};
        c.layout.w = 2;
        c.layout.depth = 32;
        c.layout.data = {1, 2, 3, 0, 4, 5, 6, 0};
        cases.push_back(c);
    }
    return cases;
}

// Builds, reads and checks each case: format and size first, then the recorded depth and
// compressed flag, every pixel and the mask. The size checks are ASSERTs, so a wrong size stops
// the case before any pixel is indexed. TgaCompressed must be set for image types 9 and up, which
// here means 10 and 11.
TEST(TgaRead, EveryTypeDepthAndOrderDecodesToItsPixels) {
    for (const TReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        TReadResult r;
        ReadTga(BuildTga(c.layout), r);
        ASSERT_FALSE(r.aborted) << r.reason;
        ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
        ASSERT_EQ(r.bitmap.Height(), int(c.rows.size()));
        // Every case has at least one expected row, so rows[0] exists.
        ASSERT_EQ(r.bitmap.Width(), int(c.rows[0].size()));
        EXPECT_EQ(r.params.BitsPerSample, c.bitsPerSample);
        EXPECT_EQ(r.params.SamplesPerPixel, c.samplesPerPixel);
        EXPECT_EQ(r.params.TgaCompressed, c.layout.type >= 9);
        for (int y = 0; y < r.bitmap.Height(); ++y)
            for (int x = 0; x < r.bitmap.Width(); ++x)
                EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(x, y)), Rgb(c.rows[size_t(y)][size_t(x)])) << x << "," << y;
        // With no expected alpha, the reader must return no mask at all, not an opaque one.
        if (c.alphaRows.empty()) {
            EXPECT_EQ(r.alpha, nullptr);
            continue;
        }
        ASSERT_NE(r.alpha, nullptr);
        for (int y = 0; y < r.bitmap.Height(); ++y)
            for (int x = 0; x < r.bitmap.Width(); ++x)
                EXPECT_EQ(r.alpha->GetPixel(x, y), c.alphaRows[size_t(y)][size_t(x)]) << x << "," << y;
    }
}

TEST(TgaRead, RecordFieldsOfTheHeader) {
    auto cases = ReadCases();
    // cases[6] is the 8-bit gray row read right to left.
    TgaLayout gray = cases[6].layout;
    // A 9-byte ID with a 0 byte inside it. The length constructor keeps the bytes after that 0.
    gray.id = std::string("scan\0junk", 9);
    TReadResult r;
    ReadTga(BuildTga(gray), r);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_TRUE(r.params.TgaGrayscale);
    EXPECT_EQ(r.params.TgaDescription, "scan") << "the ID up to its first 0 byte";
    // Without an extension area the resolution stays at DefaultDpiX.
    EXPECT_EQ(r.params.DpiX(), DefaultDpiX);
    EXPECT_TRUE(r.params.ColorMap.empty());

    TReadResult mapped;
    // cases[5] is the 8-bit map of two 16-bit entries starting at index 2.
    ReadTga(BuildTga(cases[5].layout), mapped);
    EXPECT_FALSE(mapped.params.TgaGrayscale);
    // As many entries as the map's length, from the working palette's start.
    ASSERT_EQ(mapped.params.ColorMapCount(), 2);
    // Index 1 lies before the file's entries, so this value is the reader's palette at that index,
    // not a colour from the file.
    EXPECT_EQ(Rgb(mapped.params.ColorMap[1]), Rgb(MakeRGB(28, 28, 124)));
}

// An extension area of 495 bytes with the given fields.
Bytes Extension(const char* author, const char* job, const uint16_t date[6], TRGB key, uint16_t an, uint16_t ad,
                uint16_t gn, uint16_t gd) {
    // Field offsets: size at 0, author at 2, six date words at 367, job name at 379 and key colour
    // at 470. The aspect ratio is at 474 and gamma at 478, each a numerator then a denominator.
    Bytes a(495, 0);
    // The area's size, 0x01EF = 495, stored little-endian.
    a[0] = 0xEF;
    a[1] = 0x01;
    // Copies without a closing 0, so the zero fill ends the string. Author and job must therefore
    // be shorter than their fields.
    std::memcpy(a.data() + 2, author, std::strlen(author));
    for (int i = 0; i < 6; ++i) {
        a[367 + 2 * size_t(i)] = uint8_t(date[i]);
        a[368 + 2 * size_t(i)] = uint8_t(date[i] >> 8);
    }
    std::memcpy(a.data() + 379, job, std::strlen(job));
    // Byte 470 stays 0, and red, green and blue follow it.
    a[471] = key.r;
    a[472] = key.g;
    a[473] = key.b;
    const uint16_t ratios[4] = {an, ad, gn, gd};
    for (int i = 0; i < 4; ++i) {
        a[474 + 2 * size_t(i)] = uint8_t(ratios[i]);
        a[475 + 2 * size_t(i)] = uint8_t(ratios[i] >> 8);
    }
    return a;
}

// Each case reads the 2 x 2 file of ReadCases()[0] with the given extension area and footer. It
// then checks the recorded author, job, date, key colour, aspect ratio and gamma.
TEST(TgaRead, TheExtensionAreaFillsTheRecord) {
    // 29 February 2024 is day 45351 after 30 December 1899; 13:45:30 is 49530 seconds.
    const uint16_t leapDay[6] = {2, 29, 2024, 13, 45, 30};
    const uint16_t noDay[6] = {2, 30, 2024, 13, 45, 30};
    const uint16_t late[6] = {1, 1, 2500, 0, 0, 0};
    // Cases whose date is missing or rejected expect the reader to record today's date.
    const double today = IEToday();
    struct TCase {
        const char* name;
        Bytes extension;
        bool footer;
        std::string author, job;
        double date;
        TRGB key;
        double aspect, gamma;
    };
    // Each ratio is its numerator over its denominator: 3 / 2 = 1.5 and 18 / 10 = 1.8. A zero in
    // the ratio (0 / 2, 5 / 0) falls back to 1.0 and 2.2, while 1 / 1 gives 1.0 for both. Day 30
    // of February and the year 2500 both leave the date at today.
    const TCase cases[] = {
        {"no footer: the defaults", {}, false, "", "", today, K, 1.0, 2.2},
        {"a footer without an extension area (offset 0)", {}, true, "", "", today, K, 1.0, 2.2},
        {"every field", Extension("Ann", "Job", leapDay, MakeRGB(10, 20, 30), 3, 2, 18, 10), true, "Ann", "Job",
         45351.0 + 49530.0 / 86400.0, MakeRGB(10, 20, 30), 1.5, 1.8},
        {"a date the calendar refuses, ratios with a zero", Extension("", "", noDay, K, 0, 2, 5, 0), true, "", "",
         today, K, 1.0, 2.2},
        {"the year 2500", Extension("", "", late, K, 1, 1, 1, 1), true, "", "", today, K, 1.0, 1.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TgaLayout s = ReadCases()[0].layout;
        s.extension = c.extension;
        s.footer = c.footer;
        TReadResult r;
        // Non-default values set before reading show that the reader overwrites them, with
        // defaults when the file lacks the field.
        r.params.TgaAuthor = "someone else";
        r.params.TgaGamma = 1.0;
        ReadTga(BuildTga(s), r);
        ASSERT_FALSE(r.aborted) << r.reason;
        EXPECT_EQ(r.params.TgaAuthor, c.author);
        EXPECT_EQ(r.params.TgaImageName, c.job);
        EXPECT_NEAR(r.params.TgaDate, c.date, 1e-9);
        EXPECT_EQ(Rgb(r.params.TgaBackground), Rgb(c.key));
        EXPECT_DOUBLE_EQ(r.params.TgaAspectRatio, c.aspect);
        EXPECT_DOUBLE_EQ(r.params.TgaGamma, c.gamma);
        // The extension area sits between the pixel data and the footer, and the picture must
        // still decode from the right bytes.
        EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(0, 0)), Rgb(kPicture[0][0]));
    }
}

// Every bad file must abort with a reason containing the expected text. The check is a substring
// search, so only the start of the limit message is given for the 65535 case.
TEST(TgaRead, BadFilesFailWithTheirReason) {
    struct TBad {
        const char* name;
        std::function<void(TgaLayout&)> change;
        size_t cut; // bytes cut from the end of the file
        const char* reason;
    };
    // In the run-length case, 0x81 is a run of 2 that fills row 1, and the second packet has only
    // 2 of its 3 colour bytes. The short map case asks for 200 three-byte entries and supplies
    // none.
    const TBad bad[] = {
        {"image type 0", [](TgaLayout& s) { s.type = 0; }, 0, "TGA: unsupported image type 0"},
        {"image type 4", [](TgaLayout& s) { s.type = 4; }, 0, "TGA: unsupported image type 4"},
        {"depth 7", [](TgaLayout& s) { s.depth = 7; }, 0, "TGA: unsupported pixel depth 7"},
        {"colour-mapped 24-bit pixels", [](TgaLayout& s) { s.type = 1; }, 0,
         "TGA: colour-mapped pixels of 24 bits are not supported"},
        {"8-bit map entries",
         [](TgaLayout& s) { s.mapType = 1, s.mapLength = 2, s.mapEntry = 8, s.map = {1, 2}; }, 0,
         "TGA: unsupported colour map entry size 8"},
        {"colour map type 2", [](TgaLayout& s) { s.mapType = 2; }, 0, "TGA: unknown colour map type 2"},
        {"a header cut short", [](TgaLayout&) {}, 5 + 12, "TGA: the file ends inside the 18-byte header"},
        {"an ID cut short", [](TgaLayout& s) { s.id = std::string(40, 'x'), s.data.clear(); }, 1,
         "TGA: the data ends early, in the image ID"},
        {"a map cut short",
         [](TgaLayout& s) { s.mapType = 1, s.mapLength = 200, s.mapEntry = 24, s.data.clear(); }, 0,
         "TGA: the data ends early, in the colour map"},
        {"raw rows cut short", [](TgaLayout&) {}, 1, "TGA: the data ends early"},
        {"a run-length row cut short", [](TgaLayout& s) { s.type = 10, s.data = {0x81, 1, 2, 3, 0x81, 4, 5}; }, 0,
         "TGA: the data ends early, in row 2 of 2"},
        {"65535 x 65535", [](TgaLayout& s) { s.w = s.h = 65535; }, 0, "exceeds the limit of"},
        {"10000 x 10000 from 12 bytes", [](TgaLayout& s) { s.w = s.h = 10000; }, 0,
         "TGA: the data ends early: 10000 x 10000 pixels at 24 bits cannot come from the 12 bytes left"},
    };
    for (const TBad& b : bad) {
        SCOPED_TRACE(b.name);
        TgaLayout s = ReadCases()[0].layout; // 24 bits, 2 x 2
        s.w = 2;
        s.h = 2;
        // Some changes keep the 12 data bytes. The 10000 x 10000 case must then be rejected from
        // the size alone.
        b.change(s);
        Bytes file = BuildTga(s);
        // The unchanged layout is 18 + 12 = 30 bytes, so cutting 17 leaves 13, inside the header.
        // std::min keeps a cut longer than the file from wrapping the size.
        file.resize(file.size() - std::min(b.cut, file.size()));
        TReadResult r;
        ReadTga(file, r);
        EXPECT_TRUE(r.aborted);
        EXPECT_NE(r.reason.find(b.reason), std::string::npos) << r.reason;
        // A non-empty bitmap is allowed only when cut is 1 (the ID or the raw rows end early) or
        // the type is 10. Every other failure must leave the bitmap empty.
        EXPECT_TRUE(r.bitmap.IsEmpty() || b.cut == 1 || s.type == 10);
    }
}

// ---- the run-length encoder -------------------------------------------------------------------

Bytes Sequence(int from, int count) {
    Bytes b;
    for (int i = 0; i < count; ++i)
        b.push_back(uint8_t(from + i));
    return b;
}

// Joins the parts in order.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A packet byte has bit 7 set for a run and holds count - 1 in its low 7 bits, so one packet
// covers 1 to 128 pixels. 200 equal bytes therefore give 0xFF (128) and 0xC7 (72).
TEST(TgaRle, EncoderPacketsFollowTheRow) {
    struct TCase {
        const char* name;
        Bytes row;
        int pixelBytes;
        Bytes coded;
    };
    // Two equal pixels already make a run, which ends the raw packet before them. In these
    // expectations a raw packet reaches 128 pixels only when it ends the row, so 130 distinct
    // pixels split into 127 + 3.
    const TCase cases[] = {
        {"a run of 4", {5, 5, 5, 5}, 1, {0x83, 5}},
        {"raw to the row's end", {1, 2, 3}, 1, {0x02, 1, 2, 3}},
        {"a raw packet stops before a pair", {1, 2, 2, 3}, 1, {0x00, 1, 0x81, 2, 0x00, 3}},
        {"200 equal pixels: runs of 128 and 72", Bytes(200, 9), 1, {0xFF, 9, 0xC7, 9}},
        {"130 different pixels: raw packets of 127 and 3", Sequence(0, 130), 1,
         Concat({{0x7E}, Sequence(0, 127), {0x02, 127, 128, 129}})},
        {"128 different pixels: the last one makes a raw packet of 128", Sequence(0, 128), 1,
         Concat({{0x7F}, Sequence(0, 128)})},
        {"3-byte pixels compared whole", {1, 2, 3, 1, 2, 3, 1, 2, 4}, 3, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        // The pixel count is the byte count over the pixel size, for example 9 / 3 = 3. The
        // packets are appended to out.
        TgaEncodeRow(c.row.data(), int(c.row.size()) / c.pixelBytes, c.pixelBytes, out);
        EXPECT_EQ(out, c.coded);
    }
}

// ---- the writer -------------------------------------------------------------------------------

struct TWritten {
    bool aborted = false;
    std::string reason;
    Bytes file;
};

// Writes to a memory stream and returns its bytes together with any abort. alpha is optional.
TWritten WriteTga(TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha = nullptr) {
    TWritten w;
    TMemoryStream s;
    TIEProgressRecord p;
    p.AbortFlag = &w.aborted;
    p.AbortReason = &w.reason;
    TgaWriteStream(s, bitmap, params, alpha, p);
    w.file = s.Data();
    return w;
}

void Fill(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
    // Allocates a 24-bit bitmap of w x h and sets each pixel from colour(x, y).
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixels_ie24RGB(x, y, colour(x, y));
}

TEST(TgaWrite, HeaderExtensionAreaAndFooter) {
    TIEBitmap b;
    Fill(b, 2, 2, [](int x, int y) { return kPicture[size_t(y)][size_t(x)]; });
    TIOParamsVals params;
    params.TgaCompressed = false;
    params.TgaDescription = "desc";
    params.TgaAuthor = "Ann";
    params.TgaImageName = "Job";
    params.TgaDate = 45351.0 + 49530.0 / 86400.0; // 29 February 2024, 13:45:30
    params.TgaBackground = MakeRGB(10, 20, 30);
    params.TgaXPos = 3;
    params.TgaYPos = 4;
    TWritten w = WriteTga(b, params);
    ASSERT_FALSE(w.aborted) << w.reason;
    const Bytes& f = w.file;
    // Header 18, plus 5 for the ID "desc" and its 0 byte, plus 2 x 2 x 3 = 12 pixel bytes,
    // extension area 495 and footer 26: 556 bytes.
    ASSERT_EQ(f.size(), 18u + 5u + 12u + 495u + 26u);
    EXPECT_EQ(f[0], 5) << "the description and its 0 byte";
    EXPECT_EQ(f[1], 0);
    // Image type 2, raw true colour, because TgaCompressed is false.
    EXPECT_EQ(f[2], 2);
    // Bytes 8 and 10 hold the x and y origin, taken from TgaXPos and TgaYPos.
    EXPECT_EQ(Get16(f, 8), 3);
    EXPECT_EQ(Get16(f, 10), 4);
    EXPECT_EQ(Get16(f, 12), 2);
    EXPECT_EQ(Get16(f, 14), 2);
    EXPECT_EQ(f[16], 24);
    // Descriptor 0x20: the writer puts the top row first.
    EXPECT_EQ(f[17], 0x20);
    EXPECT_EQ(std::string(f.begin() + 18, f.begin() + 23), std::string("desc\0", 5));
    EXPECT_EQ(Bytes(f.begin() + 23, f.begin() + 29), (Bytes{7, 8, 9, 10, 11, 12})) << "top row first";

    // The extension area starts right after the pixel data, at 18 + 5 + 12 = 35.
    const size_t ext = 35;
    EXPECT_EQ(Get32(f, f.size() - 26), ext);
    // The footer's second offset is 0.
    EXPECT_EQ(Get32(f, f.size() - 22), 0u);
    EXPECT_EQ(std::string(f.end() - 18, f.end()), std::string("TRUEVISION-XFILE.\0", 18));
    EXPECT_EQ(Get16(f, ext), 495);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[ext + 2])), "Ann");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[ext + 379])), "Job");
    const uint16_t date[6] = {2, 29, 2024, 13, 45, 30};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Get16(f, ext + 367 + 2 * size_t(i)), date[i]) << "date field " << i;
    // The key colour is stored as 0, then red, green and blue.
    EXPECT_EQ(Bytes(f.begin() + ext + 470, f.begin() + ext + 474), (Bytes{0, 10, 20, 30}));
    // Aspect and gamma were left unset here, and the fresh record writes them as 10000 / 10000 and
    // 22000 / 10000.
    EXPECT_EQ(Get16(f, ext + 474), 10000);
    EXPECT_EQ(Get16(f, ext + 476), 10000);
    EXPECT_EQ(Get16(f, ext + 478), 22000) << "gamma 2.2";
    EXPECT_EQ(Get16(f, ext + 480), 10000);

    // And our reader takes every field back.
    TReadResult r;
    ReadTga(f, r);
    ASSERT_FALSE(r.aborted) << r.reason;
    EXPECT_EQ(r.params.TgaDescription, "desc");
    EXPECT_EQ(r.params.TgaAuthor, "Ann");
    EXPECT_EQ(r.params.TgaImageName, "Job");
    EXPECT_NEAR(r.params.TgaDate, params.TgaDate, 1e-9);
    EXPECT_EQ(Rgb(r.params.TgaBackground), "10,20,30");
    EXPECT_DOUBLE_EQ(r.params.TgaGamma, 2.2);
}

// Oversized or odd values are clamped or dropped rather than aborting the write.
TEST(TgaWrite, FieldsThatDoNotFitAreMadeToFit) {
    TIEBitmap b;
    Fill(b, 1, 1, [](int, int) { return W; });
    struct TCase {
        const char* name;
        double aspect, gamma;
        uint16_t an, ad, gn, gd;
    };
    // Expected ratios as written: 7 becomes 7000 / 1000. 650 over 1000 would need 650000, past 16
    // bits, so it goes as 65000 / 100. Zero and negative values go as 0 / 10000, 1e9 is clamped to
    // 65535 / 1, and a NaN gamma goes as 0 / 10000.
    const TCase cases[] = {
        {"the defaults", 1.0, 2.2, 10000, 10000, 22000, 10000},
        {"7 and 650", 7.0, 650.0, 7000, 1000, 65000, 100},
        {"0 and -1: not given", 0.0, -1.0, 0, 10000, 0, 10000},
        {"1e9", 1e9, NAN, 65535, 1, 0, 10000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        params.TgaAspectRatio = c.aspect;
        params.TgaGamma = c.gamma;
        // 300 characters cannot fit the one-byte ID length, so the writer keeps 254 of them and a
        // 0 byte.
        params.TgaDescription = std::string(300, 'd');
        // Longer than the author field; 40 characters are kept, as checked below.
        params.TgaAuthor = std::string(60, 'a');
        params.TgaDate = -1e12; // outside the years a date stamp can give: no date
        TWritten w = WriteTga(b, params);
        ASSERT_FALSE(w.aborted) << w.reason;
        const Bytes& f = w.file;
        EXPECT_EQ(f[0], 255) << "254 characters of the description and a 0 byte";
        // The footer's first word gives the extension offset, which moves with the ID length.
        const size_t ext = Get32(f, f.size() - 26);
        EXPECT_EQ(Get16(f, ext + 474), c.an);
        EXPECT_EQ(Get16(f, ext + 476), c.ad);
        EXPECT_EQ(Get16(f, ext + 478), c.gn);
        EXPECT_EQ(Get16(f, ext + 480), c.gd);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[ext + 2])), std::string(40, 'a'));
        // A date outside the representable years leaves all six date words at 0.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Get16(f, ext + 367 + 2 * size_t(i)), 0);
    }
}

// For each requested depth, gray flag, compression setting and alpha mask, the header must carry
// the listed type, map and depth. Our reader must then give the picture back.
TEST(TgaWrite, TypeDepthAndCompressionByRecordAndAlpha) {
    TIEBitmap b;
    const int w = 5, h = 2;
    // Only two colours appear, on and off the diagonal, so a 16- or 256-entry palette holds both
    // exactly.
    Fill(b, w, h, [](int x, int y) { return x == y ? MakeRGB(250, 250, 250) : MakeRGB(10, 90, 10); });
    // Two 8-bit masks: translucent has one pixel at 40, and opaque is 255 throughout.
    TIEMask translucent(w, h, 8), opaque(w, h, 8);
    translucent.Fill(255);
    translucent.SetPixel(1, 1, 40);
    opaque.Fill(255);
    struct TCase {
        const char* name;
        int bitsPerSample, samplesPerPixel;
        bool compressed, gray;
        const TIEMask* alpha;
        uint8_t mapType, type;
        uint16_t mapLength;
        uint8_t mapEntry, depth, descriptor;
    };
    // From these rows: 1 and 4 bits are written raw even when compression is asked for. 8 bits use
    // a 256-entry map of 24-bit entries (type 9 compressed, type 1 raw), and gray uses types 11
    // and 3. An opaque mask is dropped, a translucent one gives a raw 32-bit file with 8 alpha
    // bits (0x28), and 8-bit output ignores alpha.
    const TCase cases[] = {
        {"1 bit: never compressed", 1, 1, true, false, nullptr, 0, 3, 0, 0, 1, 0x20},
        {"4 bits: 16 entries, never compressed", 4, 1, true, false, nullptr, 1, 1, 16, 24, 4, 0x20},
        {"8 bits: 256 entries", 8, 1, true, false, nullptr, 1, 9, 256, 24, 8, 0x20},
        {"8 bits, gray", 8, 1, true, true, nullptr, 0, 11, 0, 0, 8, 0x20},
        {"8 bits, gray, raw", 8, 1, false, true, nullptr, 0, 3, 0, 0, 8, 0x20},
        {"24 bits", 8, 3, true, false, nullptr, 0, 10, 0, 0, 24, 0x20},
        {"24 bits: an opaque alpha says nothing", 8, 4, true, false, &opaque, 0, 10, 0, 0, 24, 0x20},
        {"32 bits: alpha forces a raw file", 8, 3, true, false, &translucent, 0, 2, 0, 0, 32, 0x28},
        {"alpha is not written in 8 bits", 8, 1, false, false, &translucent, 1, 1, 256, 24, 8, 0x20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TIOParamsVals params;
        params.BitsPerSample = c.bitsPerSample;
        params.SamplesPerPixel = c.samplesPerPixel;
        params.TgaCompressed = c.compressed;
        params.TgaGrayscale = c.gray;
        TWritten out = WriteTga(b, params, c.alpha);
        ASSERT_FALSE(out.aborted) << out.reason;
        const Bytes& f = out.file;
        EXPECT_EQ(f[1], c.mapType);
        EXPECT_EQ(f[2], c.type);
        // Bytes 5-6 hold the map length and byte 7 the entry size.
        EXPECT_EQ(Get16(f, 5), c.mapLength);
        EXPECT_EQ(f[7], c.mapEntry);
        EXPECT_EQ(f[16], c.depth);
        EXPECT_EQ(f[17], c.descriptor);

        // Our reader gives the picture back: exact colours (two in all), the gray
        // levels (21 r + 71 g + 8 b) div 100 = 250 and 66, the 1-bit image as black
        // and white, the alpha of the 32-bit file.
        TReadResult r;
        ReadTga(f, r);
        ASSERT_FALSE(r.aborted) << r.reason;
        ASSERT_EQ(r.bitmap.Width(), w);
        ASSERT_EQ(r.bitmap.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TRGB want = x == y ? MakeRGB(250, 250, 250) : MakeRGB(10, 90, 10);
                if (c.gray) want = x == y ? MakeRGB(250, 250, 250) : MakeRGB(66, 66, 66);
                // At 1 bit, the light diagonal reads as white and every other pixel as black.
                if (c.depth == 1) want = x == y ? W : K;
                EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(x, y)), Rgb(want)) << x << "," << y;
            }
        if (c.depth == 32) {
            ASSERT_NE(r.alpha, nullptr);
            // (1,1) is the pixel set to 40, and (0,1) checks an untouched one.
            EXPECT_EQ(r.alpha->GetPixel(1, 1), 40);
            EXPECT_EQ(r.alpha->GetPixel(0, 1), 255);
        } else {
            EXPECT_EQ(r.alpha, nullptr);
        }
    }
}

TEST(TgaWrite, ADescriptionOfNineCharactersStillLoadsAsTarga) {
    // An ID length of 10 would start the file with 0x0A, the PCX signature byte; the
    // writer pads that ID with a second 0 byte so that the file is still found by content.
    twtest::TempDir dir;
    TImageIO io;
    Fill(io.Bitmap(), 3, 2, [](int x, int) { return MakeRGB(uint8_t(x * 100), 7, 9); });
    // Lengths 9, 8 and 10, of which only 9 needs the extra byte.
    for (const std::string& d : {std::string("123456789"), std::string("12345678"), std::string("1234567890")}) {
        SCOPED_TRACE(d);
        io.Params.TgaDescription = d;
        const std::string name = dir.file("d" + std::to_string(d.size()) + ".tga");
        io.SaveToFile(name);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        const Bytes f = twtest::ReadFile(name);
        EXPECT_NE(f[0], 10);
        // Nine characters plus a 0 would give 10, so the length becomes 11. Eight characters give
        // 9, and ten give 11.
        EXPECT_EQ(f[0], d.size() == 9 ? 11 : d.size() + 1);
        TImageIO back;
        back.LoadFromFile(name);
        ASSERT_FALSE(back.Aborted) << back.AbortReason;
        // The load must find Targa by itself, with no type given.
        EXPECT_EQ(back.Params.FileType, ioTGA);
        // The reader stops the description at the first 0, so the pad byte is not seen.
        EXPECT_EQ(back.Params.TgaDescription, d);
        // Pixel (2,1) has x = 2, so its red is 200.
        EXPECT_EQ(Rgb(back.Bitmap().GetPixelRGB(2, 1)), "200,7,9");
    }
}

// Both an empty bitmap and a refused pixel format must abort with a reason.
TEST(TgaWrite, FailuresAreReported) {
    TIOParamsVals params;
    TIEBitmap empty;
    TWritten w = WriteTga(empty, params);
    EXPECT_TRUE(w.aborted);
    EXPECT_EQ(w.reason, "TGA: cannot write an empty image");

    // Only 24-bit and 1-bit images are written; anything else is refused, not skipped.
    TIEBitmap gray;
    ASSERT_TRUE(gray.Allocate(2, 2, ie8g));
    w = WriteTga(gray, params);
    EXPECT_TRUE(w.aborted);
    // The refusal comes before any byte is written.
    EXPECT_TRUE(w.file.empty());
    EXPECT_NE(w.reason.find("TGA: cannot write an"), std::string::npos) << w.reason;
}

} // namespace

namespace {

// A true-colour file with a colour map it does not use decodes to the same picture as the
// file without one; the corpus has both (its two reference decoders misread the first).
TEST(TgaCorpus, AnUnusedColourMapChangesNothing) {
    const std::string corpus = twtest::CorpusDir();
    // Skips the test when no corpus directory is configured.
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus absent";
    twtest::RefImage ref;
    // The reference PNG is decoded to RGBA, so p[0], p[1] and p[2] are red, green and blue.
    ASSERT_TRUE(twtest::ReadPngRgba(corpus + "/ref/tga/irs__tga-b5-attrib.tga.png", ref));
    TReadResult r;
    // Decoded through the same memory reader as the hand-built files.
    ReadTga(twtest::ReadFile(corpus + "/files/tga/irs__tga-b5-unused-cmap.tga"), r);
    ASSERT_FALSE(r.aborted) << r.reason;
    ASSERT_EQ(r.bitmap.Width(), ref.width);
    ASSERT_EQ(r.bitmap.Height(), ref.height);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p = ref.At(x, y);
            // The reference widens 5-bit channels by replication, we by 8: the top 5 bits.
            EXPECT_EQ(Rgb(r.bitmap.GetPixelRGB(x, y)),
                      Rgb(MakeRGB(uint8_t(p[0] & 0xF8), uint8_t(p[1] & 0xF8), uint8_t(p[2] & 0xF8))))
                << x << "," << y;
        }
}

} // namespace
