// Icon and cursor reader and icon writer: hand-made directories and images of every
// depth, the AND mask and the background, the size rules, bad files, and the writer's
// layout read back byte by byte and through the reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <zlib.h>

#include "codecs/ico/ico.h"
#include "io/imageio.h"
#include "tests/bmp_helpers.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v low byte first. Only the low 16 bits are kept, so a value above 0xFFFF loses its high
// bits.
void Le16(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
// Appends v as four bytes, low byte first, the byte order of every multi-byte field in the icon
// directory and the bitmap header.
void Le32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
// Reads a little-endian 32-bit field at byte offset at. The caller must keep at + 3 inside b,
// because nothing here checks the bounds.
uint32_t At32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Reads a little-endian 16-bit field at byte offset at. Bytes at and at + 1 must exist.
uint32_t At16(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

// ---- building icons --------------------------------------------------------------------

// One image as it follows the directory: a bitmap header, a colour table, the colour
// rows and the mask rows. Pixels are given top row first: palette indices for 1, 4 and 8
// bits, 0xRRGGBB for 24 bits, 0xAARRGGBB for 32; the mask as strings, 'X' = AND bit set.
struct Dib {
    // width and height give the image's pixel size. bits selects the packing that DibBytes uses
    // for each pixel value.
    int width = 1, height = 1, bits = 24;
    // Written as blue, green, red, 0 quads right after the header. The count is not tied to bits,
    // so a test can write a short table or a full one.
    std::vector<TRGB> table;
    // DibBytes writes one colour row for each vector here, whatever height says, and one pixel for
    // each value in a row.
    std::vector<std::vector<uint32_t>> pixels;
    // Each string fills one mask row. Positions past a string's end stay clear, and each row is
    // padded to a multiple of 4 bytes.
    std::vector<std::string> mask; // empty: no mask rows at all
    // Written as the header's first field and used as the header's length. Bytes past 40 are
    // filled with 0xEE, and a value below 40 would cut off fields already written.
    uint32_t headerSize = 40;
    // Setting these lets a header disagree with the directory entry. A 2 x 2 image with
    // headerHeight 4 still matches the default.
    int32_t headerWidth = -1, headerHeight = -1; // -1: width, 2 x height
    // Only the header field changes. The pixel bytes are still written uncompressed.
    uint32_t compression = 0;
    // Written as both the horizontal and the vertical pixels-per-metre field.
    int32_t ppm = 0;
    // Lets the header claim a depth other than the one used to pack the pixels.
    int headerBits = -1; // -1: bits
};

// Header fields in order: size, width, height, planes 1, bit count, compression, image size 0, two
// resolutions, then two zero counts. Then come the table, the colour rows and the mask rows.
Bytes DibBytes(const Dib& d) {
    Bytes b;
    Le32(b, d.headerSize);
    Le32(b, uint32_t(d.headerWidth >= 0 ? d.headerWidth : d.width));
    // The header height is twice the image height by default, because it counts the colour rows
    // and the mask rows together.
    Le32(b, uint32_t(d.headerHeight >= 0 ? d.headerHeight : 2 * d.height));
    Le16(b, 1);
    Le16(b, uint32_t(d.headerBits >= 0 ? d.headerBits : d.bits));
    Le32(b, d.compression);
    Le32(b, 0);
    Le32(b, uint32_t(d.ppm));
    Le32(b, uint32_t(d.ppm));
    Le32(b, 0);
    Le32(b, 0);
    // Pads a longer header, such as 124 bytes, so that the colour table starts after all of it.
    b.resize(d.headerSize, 0xEE); // the rest of a longer header
    for (const TRGB& c : d.table)
        b.insert(b.end(), {c.b, c.g, c.r, 0});
    // Rows are rounded up to whole 32-bit words. For example, 3 pixels at 4 bits are 12 bits, so
    // (12 + 31) / 32 * 4 = 4 bytes; the mask row for 3 pixels is also 4 bytes.
    const size_t xorRow = size_t((d.width * d.bits + 31) / 32 * 4), andRow = size_t((d.width + 31) / 32 * 4);
    // Rows are stored bottom-up, so the last vector in pixels is written first.
    for (int y = int(d.pixels.size()) - 1; y >= 0; --y) {
        Bytes row(xorRow, 0);
        for (int x = 0; x < int(d.pixels[size_t(y)].size()); ++x) {
            const uint32_t p = d.pixels[size_t(y)][size_t(x)];
            switch (d.bits) {
            case 1:
                // The leftmost pixel takes the top bit: x = 0 sets bit 7 and x = 9 sets bit 6 of
                // byte 1.
                row[size_t(x / 8)] |= uint8_t((p & 1) << (7 - x % 8));
                break;
            case 4:
                // An even x takes the high nibble. Pixels {1, 2, 15} give the bytes 0x12 and 0xF0.
                row[size_t(x / 2)] |= uint8_t(x % 2 ? p & 15 : (p & 15) << 4);
                break;
            case 8:
                row[size_t(x)] = uint8_t(p);
                break;
            default:
                // 24, 32 and any other depth store the value low byte first. 0xRRGGBB becomes B,
                // G, R; 0xAARRGGBB becomes B, G, R, A; 16 bits keep the two low bytes.
                for (int i = 0; i < d.bits / 8; ++i)
                    row[size_t(x * d.bits / 8 + i)] = uint8_t(p >> (8 * i));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    // Mask rows are also written bottom-up, and their number comes from d.mask, not from height.
    // An empty mask writes no mask bytes at all.
    for (int y = int(d.mask.size()) - 1; y >= 0; --y) {
        Bytes row(andRow, 0);
        for (size_t x = 0; x < d.mask[size_t(y)].size(); ++x)
            if (d.mask[size_t(y)][x] == 'X') row[x / 8] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// width, height and colors are narrowed to single bytes by IconFile, so 256 is stored as 0. data
// is the image placed at this entry's offset.
struct Entry {
    int width = 0, height = 0, colors = 0, planes = 1, bitCount = 0; // planes / bitCount: a cursor's hot spot
    Bytes data;
};

// The directory gets the image's size and depth, with colour count 0 and planes 1.
Entry EntryOf(const Dib& d) {
    return Entry{d.width, d.height, 0, 1, d.bits, DibBytes(d)};
}

// An icon (type 1) or cursor (type 2) file; offsets follow the directory.
Bytes IconFile(const std::vector<Entry>& entries, uint16_t type = 1) {
    // Header: reserved 0, the type, then the entry count. Each entry takes 16 bytes.
    Bytes b;
    Le16(b, 0);
    Le16(b, type);
    Le16(b, uint32_t(entries.size()));
    // The first image starts right after the directory, and each later one follows the previous
    // data. With two entries the first is at 38.
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        // uint8_t truncates: a width of 256 is stored as 0, which is how the tests write 256-pixel
        // entries. The fourth byte is the reserved byte.
        b.insert(b.end(), {uint8_t(e.width), uint8_t(e.height), uint8_t(e.colors), 0});
        Le16(b, uint32_t(e.planes));
        Le16(b, uint32_t(e.bitCount));
        Le32(b, uint32_t(e.data.size()));
        Le32(b, offset);
        offset += uint32_t(e.data.size());
    }
    // The images are appended in entry order with no gaps, so each offset written above points at
    // its data.
    for (const Entry& e : entries)
        b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

// ---- reading -----------------------------------------------------------------------------

struct Read {
    // aborted and reason are handed to the progress record, so the reader's abort flag and message
    // end up here.
    bool aborted = false;
    std::string reason;
    TIEBitmap bitmap;
    TIOParamsVals params;
    std::vector<int> alpha; // the returned mask, top row first; empty when none
};

// setup runs before the read, so a test can preset the image index, the background or the recorded
// sizes. cursor selects CurReadStream, and preview is passed through unchanged.
std::unique_ptr<Read> ReadIcon(const Bytes& file, bool cursor = false,
                               const std::function<void(TIOParamsVals&)>& setup = {}, bool preview = false) {
    auto r = std::make_unique<Read>();
    if (setup) setup(r->params);
    // The stream reads from file's bytes, which must stay alive until the read returns.
    TMemoryViewStream stream(file.data(), file.size());
    TIEProgressRecord progress;
    progress.AbortFlag = &r->aborted;
    progress.AbortReason = &r->reason;
    std::unique_ptr<TIEMask> mask = cursor ? CurReadStream(stream, r->bitmap, r->params, false, progress, preview)
                                           : IcoReadStream(stream, r->bitmap, r->params, false, progress, preview);
    // The mask is copied row by row, top row first, only when the reader returns one. An empty
    // alpha is what the tests expect for "no alpha plane".
    if (mask)
        for (int y = 0; y < mask->Height(); ++y)
            for (int x = 0; x < mask->Width(); ++x)
                r->alpha.push_back(mask->GetPixel(x, y));
    return r;
}

// The colours of a bitmap (ie1g or ie24RGB), top row first, as 0xRRGGBB.
std::vector<uint32_t> Colors(TIEBitmap& b) {
    // For ie1g, each bit is read top bit first, a set bit as white and a clear bit as black.
    // Otherwise three bytes per pixel hold blue, green, red, so the bytes 0x30 0x20 0x10 give
    // 0x102030.
    std::vector<uint32_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x) {
            if (b.PixelFormat() == ie1g)
                out.push_back((row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0);
            else
                out.push_back(uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x]);
        }
    }
    return out;
}

// TRGB braces list blue, green, red, so kRed sets only the third value. In the same way TRGB{4, 5,
// 6} reads back as 0x060504.
const TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kGray{128, 128, 128};

} // namespace

// ---- the directory -------------------------------------------------------------------------

TEST(IcoRead, DirectoryRecordsTheSizedEntriesAndTheIndexCountsThem) {
    // A 256-pixel entry (width and height bytes 0) between two sized ones; entries whose
    // bit count is 0 record the depth of their colour count (255 read as 256), else 24.
    Dib big{.width = 3, .height = 3, .bits = 24, .pixels = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, .mask = {}};
    // Its width and height bytes become 0. Because the other entries have a size, this entry is
    // not counted by the image index.
    Entry e256 = EntryOf(big);
    e256.width = e256.height = 0;
    Dib a{.width = 2, .height = 1, .bits = 24, .pixels = {{0x112233, 0x445566}}, .mask = {}};
    Dib b{.width = 1, .height = 2, .bits = 24, .pixels = {{0xAABBCC}, {0xDDEEFF}}, .mask = {}};
    Entry ea = EntryOf(a), eb = EntryOf(b), ec = EntryOf(a), ed = EntryOf(a);
    // The comma operator makes both assignments happen. A colour count of 16 with bit count 0 is
    // recorded as depth 4.
    ea.bitCount = 0, ea.colors = 16; // 4 bits
    ec.bitCount = 0, ec.colors = 255; // 8 bits
    ed.bitCount = 0, ed.colors = 0;   // 24 bits
    // File order ea, e256, eb, ec, ed. The counted indices are ea 0, eb 1, ec 2 and ed 3, and
    // index 4 lies past them.
    const Bytes file = IconFile({ea, e256, eb, ec, ed});

    struct Row {
        int index;
        // A width of 0 marks a row where the read must fail.
        int width, height; // 0: fails
        std::vector<uint32_t> colors;
    };
    const Row rows[] = {{0, 2, 1, {0x112233, 0x445566}},
                        {1, 1, 2, {0xAABBCC, 0xDDEEFF}},
                        {3, 2, 1, {0x112233, 0x445566}},
                        {4, 0, 0, {}},
                        {-1, 0, 0, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE("IcoImageIndex " + std::to_string(r.index));
        // The index is set before the read through the setup hook.
        auto d = ReadIcon(file, false, [&](TIOParamsVals& p) { p.SetImageIndex(r.index); });
        if (r.width == 0) {
            EXPECT_TRUE(d->aborted);
            // The failure message names the requested index, for example 4 or -1.
            EXPECT_NE(d->reason.find("ICO: there is no image " + std::to_string(r.index)), std::string::npos)
                << d->reason;
            EXPECT_TRUE(d->bitmap.IsEmpty());
            continue;
        }
        ASSERT_FALSE(d->aborted) << d->reason;
        EXPECT_EQ(d->bitmap.Width(), r.width);
        EXPECT_EQ(d->bitmap.Height(), r.height);
        EXPECT_EQ(Colors(d->bitmap), r.colors);
        // Only the first five slots are compared. The fifth shows that the slot after the four
        // counted entries stays {0, 0}.
        const std::vector<TIEIcoImageSize> sizes(d->params.IcoImageSizes.begin(), d->params.IcoImageSizes.begin() + 5);
        EXPECT_EQ(sizes, (std::vector<TIEIcoImageSize>{{2, 1}, {1, 2}, {2, 1}, {2, 1}, {0, 0}}));
        const std::vector<int32_t> depths(d->params.IcoImageDepths.begin(), d->params.IcoImageDepths.begin() + 5);
        // ea has colour count 16, so 4; eb has bit count 24; ec has colour count 255, read as 256,
        // so 8. ed has both counts 0, so 24; then the 0 fill.
        EXPECT_EQ(depths, (std::vector<int32_t>{4, 24, 8, 24, 0}));
    }
}

// When every entry has 0 width and height bytes, none is dropped and each is recorded as 256 x
// 256. The pixels come from the header's 2 x 2.
TEST(IcoRead, AnIconOfOnly256PixelEntriesLoadsThem) {
    Dib d{.width = 2, .height = 2, .bits = 24, .pixels = {{0x010203, 0x040506}, {0x070809, 0x0A0B0C}}, .mask = {}};
    Entry e = EntryOf(d);
    e.width = e.height = 0;
    auto r = ReadIcon(IconFile({e}));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0x010203, 0x040506, 0x070809, 0x0A0B0C}));
    // The next slot stays {0, 0}, which shows that only one entry was recorded.
    EXPECT_EQ(r->params.IcoImageSizes[0], (TIEIcoImageSize{256, 256}));
    EXPECT_EQ(r->params.IcoImageSizes[1], (TIEIcoImageSize{0, 0}));
}

// ---- depths, mask and background -------------------------------------------------------------

TEST(IcoRead, EveryDepthWithItsMaskAndBackground) {
    // Index 0 is gray and index 15 is TRGB{4, 5, 6}, which reads as 0x060504. The unused slots are
    // black.
    const std::vector<TRGB> table16 = {kGray, kRed, kGreen, kBlue, TRGB{1, 2, 3}, TRGB{}, TRGB{}, TRGB{},
                                       TRGB{},  TRGB{}, TRGB{},   TRGB{},  TRGB{},      TRGB{}, TRGB{}, TRGB{4, 5, 6}};
    // All 256 slots are filled so that an 8-bit table is complete. Only indices 7 and 200 carry
    // distinct colours.
    std::vector<TRGB> table256(256, TRGB{9, 9, 9});
    table256[200] = kGreen;
    table256[7] = kBlue;
    const TRGB white{255, 255, 255};
    struct Row {
        const char* name;
        Dib dib;
        TRGB background;
        std::vector<uint32_t> colors;
        std::vector<int> alpha; // empty: no alpha plane
    };
    // In the 4-bit row the stored top row is 1, 2, 15, giving red, green and 0x060504. In the
    // second row pixel 1 is masked, so it shows the red background with alpha 0, and index 0 gives
    // gray.
    const Row rows[] = {
        // 1 bit: the colour table is not consulted (1 = white); with a white background a
        // masked 0 turns white and a masked 1 (screen inverted) black.
        {"1 bit, white background",
         {.width = 4, .height = 1, .bits = 1, .table = {kRed, kGreen}, .pixels = {{0, 1, 0, 1}}, .mask = {"..XX"}},
         white,
         {0, 0xFFFFFF, 0xFFFFFF, 0},
         {255, 255, 0, 0}},
        {"1 bit, other background",
         {.width = 4, .height = 1, .bits = 1, .table = {kRed, kGreen}, .pixels = {{0, 1, 0, 1}}, .mask = {"..XX"}},
         kRed,
         {0, 0xFFFFFF, 0, 0xFFFFFF},
         {255, 255, 0, 0}},
        {"4 bits, high nibble first, two rows",
         {.width = 3, .height = 2, .bits = 4, .table = table16, .pixels = {{1, 2, 15}, {3, 4, 0}}, .mask = {"...", ".X."}},
         kRed,
         {0xFF0000, 0x00FF00, 0x060504, 0x0000FF, 0xFF0000, 0x808080},
         {255, 255, 255, 255, 0, 255}},
        {"8 bits",
         {.width = 2, .height = 1, .bits = 8, .table = table256, .pixels = {{200, 7}}, .mask = {"X."}},
         white,
         {0xFFFFFF, 0x0000FF},
         {0, 255}},
        {"8 bits without transparency: no alpha plane",
         {.width = 2, .height = 1, .bits = 8, .table = table256, .pixels = {{200, 7}}, .mask = {".."}},
         white,
         {0x00FF00, 0x0000FF},
         {}},
        {"24 bits: the mask is not read",
         {.width = 2, .height = 2, .bits = 24, .pixels = {{0x123456, 0xABCDEF}, {0x000001, 0xFF0000}}, .mask = {"XX", "XX"}},
         white,
         {0x123456, 0xABCDEF, 0x000001, 0xFF0000},
         {}},
        {"32 bits: the fourth byte",
         {.width = 4, .height = 1, .bits = 32, .pixels = {{0xFF102030, 0x80405060, 0x00708090, 0x0AA0B0C0}}, .mask = {"XXXX"}},
         white,
         {0x102030, 0x405060, 0x708090, 0xA0B0C0},
         {255, 128, 0, 10}},
        {"32 bits, fourth bytes all 0: the mask",
         {.width = 3, .height = 2, .bits = 32, .pixels = {{1, 2, 3}, {4, 5, 6}}, .mask = {"X..", "..X"}},
         white,
         {1, 2, 3, 4, 5, 6},
         {0, 255, 255, 255, 255, 0}},
        {"32 bits, fourth bytes all 0, no mask: opaque",
         {.width = 3, .height = 1, .bits = 32, .pixels = {{1, 2, 3}}, .mask = {}},
         white,
         {1, 2, 3},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row is a single-entry icon read with that row's background.
        auto d = ReadIcon(IconFile({EntryOf(r.dib)}), false, [&](TIOParamsVals& p) { p.IcoBackground = r.background; });
        ASSERT_FALSE(d->aborted) << d->reason;
        // 1-bit images stay one bit per pixel; every other depth comes back as 24-bit RGB.
        EXPECT_EQ(d->bitmap.PixelFormat(), r.dib.bits == 1 ? ie1g : ie24RGB);
        EXPECT_EQ(Colors(d->bitmap), r.colors);
        EXPECT_EQ(d->alpha, r.alpha);
        // BitsPerSample records the file depth up to 8 and 8 above that. SamplesPerPixel is 1 for
        // a palette, 4 for 32 bits and 3 for 24.
        EXPECT_EQ(d->params.BitsPerSample, r.dib.bits <= 8 ? r.dib.bits : 8);
        EXPECT_EQ(d->params.SamplesPerPixel, r.dib.bits <= 8 ? 1 : r.dib.bits == 32 ? 4 : 3);
        // The file's table is kept in the parameters for every palette depth, including 1 bit,
        // whose pixels ignore it.
        EXPECT_EQ(d->params.ColorMap, r.dib.bits <= 8 ? r.dib.table : std::vector<TRGB>{});
    }
}

// ---- sizes, headers, resolution --------------------------------------------------------------

TEST(IcoRead, SizeComesFromTheEntryUnlessThePlausibleHeaderDisagrees) {
    // The four colours of the full 2 x 2 image, top row first.
    const std::vector<uint32_t> two = {0x010101, 0x020202, 0x030303, 0x040404}; // a 2 x 2 image
    Dib base{.width = 2, .height = 2, .bits = 24, .pixels = {{0x010101, 0x020202}, {0x030303, 0x040404}}, .mask = {}};
    struct Row {
        const char* name;
        int entryWidth, entryHeight;
        int32_t headerWidth, headerHeight;
        std::vector<uint32_t> colors;
        int width, height;
    };
    // A header height counts colour and mask rows, so 2, 4 means 2 x 2. In the last row only one
    // row is read, and that is the top one, {0x030303, 0x040404}, because rows are stored
    // bottom-up.
    const Row rows[] = {
        {"both agree", 2, 2, 2, 4, two, 2, 2},
        {"entry bytes 0 take the header", 0, 0, 2, 4, two, 2, 2},
        {"entry width differs", 1, 2, 2, 4, two, 2, 2},
        {"entry height differs", 2, 4, 2, 4, two, 2, 2},
        // A header of 2048 or more is not believed: the entry's 2 x 1 is read.
        {"header too large", 2, 1, 4096, 4, {0x030303, 0x040404}, 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from a fresh copy of base, so header changes do not carry over between
        // rows.
        Dib d = base;
        d.headerWidth = r.headerWidth;
        d.headerHeight = r.headerHeight;
        Entry e = EntryOf(d);
        e.width = r.entryWidth;
        e.height = r.entryHeight;
        auto read = ReadIcon(IconFile({e}));
        ASSERT_FALSE(read->aborted) << read->reason;
        // Width and Height record the size that was actually decoded.
        EXPECT_EQ(read->params.Width, r.width);
        EXPECT_EQ(read->params.Height, r.height);
        EXPECT_EQ(Colors(read->bitmap), r.colors);
    }
}

TEST(IcoRead, LongHeadersResolutionAndPreview) {
    // A 124-byte header: the colour table starts after all of it. 3780 pixels per metre
    // are 96 dots per inch; none gives the default resolution.
    Dib d{.width = 2, .height = 1, .bits = 8, .table = std::vector<TRGB>(256, kBlue), .pixels = {{1, 2}},
          .mask = {".."}, .headerSize = 124, .ppm = 3780};
    // Index 2 is red; index 1 keeps the blue fill.
    d.table[2] = kRed;
    // The colour table is found after the 124-byte header, past the 0xEE padding.
    auto r = ReadIcon(IconFile({EntryOf(d)}));
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0x0000FF, 0xFF0000}));
    // 3780 pixels per metre times 0.0254 is 96.01, which gives 96.
    EXPECT_EQ(r->params.DpiX(), 96);
    EXPECT_EQ(r->params.DpiY(), 96);
    d.ppm = 0;
    // The second read is a preview with no resolution in the header.
    r = ReadIcon(IconFile({EntryOf(d)}), false, {}, true);
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(r->params.DpiX(), 300);
    // A preview fills the parameters but leaves the bitmap empty.
    EXPECT_TRUE(r->bitmap.IsEmpty()) << "the preview read pixels";
    EXPECT_EQ(r->params.Width, 2);
    EXPECT_EQ(r->params.Height, 1);
    EXPECT_EQ(r->params.BitsPerSample, 8);
    // The count comes from the 256-entry table, even though no pixels were read.
    EXPECT_EQ(r->params.ColorMapCount(), 256);
}

TEST(IcoRead, OtherKindsOfImage) {
    // A bitmap file under an icon's name.
    BmpLayout s;
    s.width = 2;
    s.pixels = PadRows({{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}});
    // The bytes are a plain bitmap file with no icon directory, and the reader still decodes them.
    auto r = ReadIcon(BuildBmp(s));
    ASSERT_FALSE(r->aborted) << r->reason;
    // The first row bytes 0x30 0x20 0x10 are blue, green, red, giving 0x102030.
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0x102030, 0x405060}));

    // A PNG image: 2 x 1 RGBA, one opaque red pixel and one half-transparent blue one.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Builds one PNG chunk: a big-endian length, the 4-byte type, the data, then a big-endian
    // CRC-32.
    auto chunk = [&png](const char* type, const Bytes& data) {
        Bytes c(type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        // The CRC covers the type and the data but not the length, as PNG requires.
        const uint32_t crc = uint32_t(crc32(0, c.data(), uInt(c.size())));
        png.insert(png.end(), {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                               uint8_t(data.size())});
        png.insert(png.end(), c.begin(), c.end());
        png.insert(png.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    };
    // Width 2 and height 1 as big-endian words, then bit depth 8, colour type 6 (RGBA), and
    // compression, filter and interlace 0.
    chunk("IHDR", {0, 0, 0, 2, 0, 0, 0, 1, 8, 6, 0, 0, 0});
    // One scanline: filter byte 0, then red with alpha 255 and blue with alpha 128.
    const Bytes raw = {0, 255, 0, 0, 255, 0, 0, 255, 128};
    // compressBound is the largest size the output can need. z is then shrunk to the size compress
    // reports.
    uLongf zsize = compressBound(uLong(raw.size()));
    Bytes z(zsize);
    compress(z.data(), &zsize, raw.data(), uLong(raw.size()));
    z.resize(zsize);
    chunk("IDAT", z);
    chunk("IEND", {});
    // The entry's data is the whole PNG stream; the directory claims 2 x 1 at 32 bits.
    r = ReadIcon(IconFile({Entry{2, 1, 0, 1, 32, png}}));
    ASSERT_FALSE(r->aborted) << r->reason;
    ASSERT_EQ(r->bitmap.Width(), 2);
    ASSERT_TRUE(r->bitmap.HasAlphaChannel());
    EXPECT_EQ(r->bitmap.GetPixelRGB(0, 0), kRed);
    EXPECT_EQ(r->bitmap.GetPixelRGB(1, 0), kBlue);
    EXPECT_EQ(r->bitmap.AlphaPixel(0, 0), 255);
    EXPECT_EQ(r->bitmap.AlphaPixel(1, 0), 128);
}

TEST(IcoRead, BadFilesFailWithAReason) {
    Dib four{.width = 2, .height = 2, .bits = 4, .table = std::vector<TRGB>(16), .pixels = {{1, 2}, {3, 4}},
             .mask = {"..", ".."}};
    // The good file is 22 bytes of directory plus 120 of image: a 40-byte header, a 64-byte table,
    // 8 bytes of colour rows and 8 of mask rows.
    const Bytes good = IconFile({EntryOf(four)});
    // cut(n) drops the last n bytes.
    auto cut = [&good](size_t n) { return Bytes(good.begin(), good.end() - std::ptrdiff_t(n)); };
    Bytes noImages = good;
    // Clears the low byte of the entry count at offset 4, giving 0 images.
    noImages[4] = 0;
    Bytes manyEntries = good;
    // The entry count becomes 65535, whose directory needs far more than the 142 bytes the file
    // has.
    manyEntries[4] = manyEntries[5] = 0xFF;
    Bytes farOffset = good;
    // Byte 18 is the low byte of the first entry's offset, at 6 + 12. Setting it gives offset 255,
    // past the file's end.
    farOffset[18] = 0xFF;
    Dib compressed = four;
    compressed.compression = 2;
    Dib sixteen{.width = 1, .height = 1, .bits = 16, .pixels = {{0x1234}}, .mask = {"."}};
    Dib noBits = four;
    // Together with the entry's bit count 0 and colour count 0, this leaves no source for the
    // depth.
    noBits.headerBits = 0;
    Entry noBitsEntry = EntryOf(noBits);
    noBitsEntry.bitCount = 0;
    Dib empty = four;
    // The header and the entry both give width 0, so the image has no pixels.
    empty.headerWidth = 0;
    Entry emptyEntry = EntryOf(empty);
    emptyEntry.width = 0;
    struct Row {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // The cut lengths land inside the 6-byte header, at 20 of the 40 header bytes, and at 10 of
    // the 64 table bytes. cut(1) leaves 15 of the 16 row bytes; cut(9) also removes a colour byte.
    const Row rows[] = {
        {"header cut", Bytes(good.begin(), good.begin() + 4), "ICO: the data ends early: the file stops inside the directory header"},
        {"no images", noImages, "ICO: the directory holds no image"},
        {"65535 entries in a small file", manyEntries, "ICO: the data ends early: the directory of 65535 entries runs past the end"},
        {"image beyond the end", farOffset, "beyond the end of the file"},
        {"bitmap header cut", Bytes(good.begin(), good.begin() + 22 + 20), "ICO: the data ends early: the file stops inside the bitmap header"},
        {"colour table cut", Bytes(good.begin(), good.begin() + 22 + 40 + 10), "ICO: the data ends early: the file stops inside the colour table"},
        {"mask rows cut", cut(1), "ICO: the data ends early: 2 x 2 pixels at 4 bits need 16 bytes, 15 remain"},
        {"colour rows cut", cut(9), "ICO: the data ends early"},
        {"compressed", IconFile({EntryOf(compressed)}), "compressed bitmaps (compression 2) are not supported"},
        {"16 bits", IconFile({EntryOf(sixteen)}), "ICO: 16 bits per pixel are not supported"},
        {"no bit count", IconFile({noBitsEntry}), "ICO: image 0 gives no bit count"},
        {"no width", IconFile({emptyEntry}), "ICO: image 0 has no pixels (0 x 2)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = ReadIcon(r.file);
        EXPECT_TRUE(d->aborted);
        EXPECT_NE(d->reason.find(r.reason), std::string::npos) << d->reason;
        // A failed read leaves the bitmap empty as well as setting the reason.
        EXPECT_TRUE(d->bitmap.IsEmpty());
    }
}

// ---- cursors --------------------------------------------------------------------------------

TEST(CurRead, EveryEntryCountsAndTheHotSpotAndTableComeFromTheEntry) {
    // Entry 0 has width and height bytes 0 (its header says 1 x 1); entry 1 is an 8-bit
    // cursor whose colour count (2) sizes the table: index 1 takes it, index 5 lies past it.
    Dib first{.width = 1, .height = 1, .bits = 1, .table = {TRGB{}, TRGB{255, 255, 255}}, .pixels = {{1}},
              .mask = {"."}};
    Entry e0 = EntryOf(first);
    e0.width = e0.height = 0;
    // In a cursor the planes and bit count fields hold the hot spot x and y, here 7 and 9.
    e0.planes = 7, e0.bitCount = 9;
    Dib second{.width = 3, .height = 1, .bits = 8, .table = {kRed, kGreen}, .pixels = {{1, 5, 0}}, .mask = {"..X"}};
    Entry e1 = EntryOf(second);
    // The colour count of 2 limits the table. Index 5 lies past it and reads as black, while
    // masked index 0 shows the blue background.
    e1.colors = 2;
    e1.planes = 3, e1.bitCount = 5;
    // Type 2 marks a cursor.
    const Bytes file = IconFile({e0, e1}, 2);

    // The size slot is preset to 77 x 77 so the test can show that a cursor read leaves it alone.
    auto r = ReadIcon(file, true, [](TIOParamsVals& p) { p.IcoImageSizes[0] = {77, 77}; });
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0xFFFFFF}));
    // Even without a masked pixel a mask comes back, whereas an icon with no transparency returns
    // none.
    EXPECT_EQ(r->alpha, (std::vector<int>{255})) << "a cursor always returns its alpha";
    EXPECT_EQ(r->params.CurHotSpotX, 7);
    EXPECT_EQ(r->params.CurHotSpotY, 9);
    EXPECT_EQ(r->params.IcoImageSizes[0], (TIEIcoImageSize{77, 77})) << "a cursor records no icon sizes";

    r = ReadIcon(file, true, [](TIOParamsVals& p) {
        // Index 1 reaches the second entry, so entry 0's zero size bytes did not drop it from the
        // count.
        p.SetImageIndex(1);
        p.CurBackground = kBlue;
    });
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0x00FF00, 0x000000, 0x0000FF}));
    EXPECT_EQ(r->alpha, (std::vector<int>{255, 255, 0}));
    EXPECT_EQ(r->params.CurHotSpotX, 3);
    EXPECT_EQ(r->params.CurHotSpotY, 5);
    EXPECT_EQ(r->params.ColorMapCount(), 2);
    EXPECT_EQ(r->params.BitsPerSample, 8);
    EXPECT_EQ(r->params.SamplesPerPixel, 1);

    // A 32-bit cursor is decoded like an icon.
    Dib deep{.width = 2, .height = 1, .bits = 32, .pixels = {{0xFF010203, 0x40040506}}, .mask = {".."}};
    // 0x40 in the fourth byte reads back as alpha 64.
    r = ReadIcon(IconFile({EntryOf(deep)}, 2), true);
    ASSERT_FALSE(r->aborted) << r->reason;
    EXPECT_EQ(Colors(r->bitmap), (std::vector<uint32_t>{0x010203, 0x040506}));
    EXPECT_EQ(r->alpha, (std::vector<int>{255, 64}));
}

TEST(CurRead, LoadsThroughTheFileDispatchWithItsMaskAsAlpha) {
    std::vector<TRGB> table(16);
    table[1] = kGreen;
    // Pixel 0 is masked, so it must load with alpha 0; pixel 1 is opaque green.
    Dib d{.width = 2, .height = 1, .bits = 4, .table = table, .pixels = {{0, 1}}, .mask = {"X."}};
    TempDir dir;
    WriteFile(dir.file("pointer.cur"), IconFile({EntryOf(d)}, 2));
    TImageIO io;
    io.LoadFromFile(dir.file("pointer.cur"));
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    // The file loads as a cursor rather than an icon.
    EXPECT_EQ(io.Params.FileType, ioCUR);
    ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
    EXPECT_EQ(io.Bitmap().AlphaPixel(0, 0), 0);
    EXPECT_EQ(io.Bitmap().AlphaPixel(1, 0), 255);
    EXPECT_EQ(io.Bitmap().GetPixelRGB(1, 0), kGreen);
}

// ---- writing --------------------------------------------------------------------------------

namespace {

// A w x h ie24RGB image from a colour function, with an alpha channel when alphaOf is set.
void Make(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colorOf,
          const std::function<int(int, int)>& alphaOf = {}) {
    // A failed ASSERT here only returns from Make, so the calling test goes on with the bitmap
    // unfilled.
    ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            b.SetPixels_ie24RGB(x, y, colorOf(x, y));
            // The alpha is set only when alphaOf is given; otherwise the image stays without
            // per-pixel alpha values.
            if (alphaOf) b.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(alphaOf(x, y)));
        }
}

// depths and sizes describe the images to write, one slot each. An aborted write gives empty
// bytes, and the reason is copied out when asked for.
Bytes WriteIcon(TIEBitmap& bitmap, TIOParamsVals& params, const std::vector<int32_t>& depths,
                const std::vector<TIEIcoImageSize>& sizes, std::string* reason = nullptr) {
    TMemoryStream stream;
    bool aborted = false;
    std::string why;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &why;
    IcoWriteStream(stream, bitmap, params, depths, sizes, progress);
    if (reason) *reason = why;
    if (aborted) return {};
    return stream.Data();
}

} // namespace

// With default parameters the 10 x 6 image is written as one 64 x 64 image at 8 bits.
TEST(IcoWrite, DefaultParametersWriteOne64x64EightBitImage) {
    TImageIO io;
    Make(io.Bitmap(), 10, 6, [](int x, int) { return x < 5 ? kRed : kBlue; });
    TempDir dir;
    io.SaveToFile(dir.file("a.ico"));
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    const Bytes f = ReadFile(dir.file("a.ico"));
    // 64 x 64 at 8 bits: colour rows of 64 bytes, mask rows of 8, a 256-entry table.
    const uint32_t imageBytes = 40 + 256 * 4 + 64 * 64 + 8 * 64;
    // 40 + 1024 + 4096 + 512 = 5672 image bytes after the 22-byte prefix, 5694 in all.
    ASSERT_EQ(f.size(), 6 + 16 + imageBytes);
    // Reserved 0, type 1 and one entry, each as a little-endian word.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), (Bytes{0, 0, 1, 0, 1, 0}));
    // Entry: 64, 64, 255 colours, reserved 0, planes 0, bit count 0, size, offset 22.
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 14), (Bytes{64, 64, 255, 0, 0, 0, 0, 0}));
    EXPECT_EQ(At32(f, 14), imageBytes);
    EXPECT_EQ(At32(f, 18), 22u);
    // Header: 40, 64, 128, planes 1, 8 bits, no compression, the rows' size, 300 dpi.
    EXPECT_EQ(At32(f, 22), 40u);
    EXPECT_EQ(At32(f, 26), 64u);
    EXPECT_EQ(At32(f, 30), 128u);
    EXPECT_EQ(At16(f, 34), 1u);
    EXPECT_EQ(At16(f, 36), 8u);
    EXPECT_EQ(At32(f, 38), 0u);
    // The image-size field counts the colour and mask rows: 4096 + 512 = 4608.
    EXPECT_EQ(At32(f, 42), 64u * 64 + 8 * 64);
    // 300 dots per inch divided by 0.0254 is 11811 pixels per metre.
    EXPECT_EQ(At32(f, 46), 11811u);
    EXPECT_EQ(At32(f, 50), 11811u);
    // The table starts with black.
    EXPECT_EQ(Bytes(f.begin() + 62, f.begin() + 66), (Bytes{0, 0, 0, 0}));
    // The writer records its 256-entry table in the caller's parameters.
    EXPECT_EQ(io.Params.ColorMapCount(), 256);

    TImageIO back;
    back.LoadFromFile(dir.file("a.ico"));
    ASSERT_FALSE(back.Aborted) << back.AbortReason;
    EXPECT_EQ(back.Bitmap().Width(), 64);
    // After resampling to 64 x 64, the left half keeps red and the right half blue.
    EXPECT_EQ(back.Bitmap().GetPixelRGB(0, 0), kRed);
    EXPECT_EQ(back.Bitmap().GetPixelRGB(63, 63), kBlue);
    // The entry's colour count of 255, with bit count 0, is read back as depth 8.
    EXPECT_EQ(back.Params.IcoImageDepths[0], 8) << "255 colours read as 256";
}

TEST(IcoWrite, BitCountFromTheDepthSlotOrTheRecord) {
    struct Row {
        int32_t depth;
        int bps, spp;
        bool oneBit;
        int bits;
    };
    // A depth of 0 takes the bit count from BitsPerSample, SamplesPerPixel or ie1g; 16 bits per
    // sample give 8. Explicit 1, 4, 8, 24 and 32 are used as given, while 7 and 16 give 24.
    const Row rows[] = {{0, 8, 1, false, 8},  {0, 8, 3, false, 24}, {0, 8, 4, false, 32}, {0, 4, 1, false, 4},
                        {0, 1, 1, false, 1},  {0, 16, 3, false, 8}, {0, 8, 3, true, 1},   {1, 8, 3, false, 1},
                        {4, 8, 3, false, 4},  {8, 8, 3, true, 8},   {32, 8, 3, false, 32}, {24, 1, 1, false, 24},
                        {7, 8, 3, false, 24}, {16, 8, 3, false, 24}};
    for (const Row& r : rows) {
        SCOPED_TRACE("depth " + std::to_string(r.depth) + ", " + std::to_string(r.bps) + "/" + std::to_string(r.spp) +
                     (r.oneBit ? ", ie1g" : ""));
        TIEBitmap b;
        Make(b, 3, 2, [](int x, int y) { return x == y ? kRed : TRGB{255, 255, 255}; });
        if (r.oneBit) b.SetPixelFormat(ie1g);
        TIOParamsVals p;
        p.BitsPerSample = r.bps;
        p.SamplesPerPixel = r.spp;
        std::string reason;
        // One 3 x 2 image at the depth under test.
        const Bytes f = WriteIcon(b, p, {r.depth}, {{3, 2}}, &reason);
        ASSERT_FALSE(f.empty()) << reason;
        // The header's bit count sits at offset 36: the 22-byte prefix plus 14.
        EXPECT_EQ(At16(f, 22 + 14), uint32_t(r.bits));
        const bool trueColor = r.bits >= 24;
        // Palette images store 2 to the power of bits, capped at 255: 1 bit gives 2, 4 gives 16, 8
        // gives 255.
        EXPECT_EQ(f[8], trueColor ? 0 : std::min(1 << r.bits, 255)) << "colour count";
        // Only true-colour entries fill in the entry bit count; palette entries leave it 0.
        EXPECT_EQ(At16(f, 12), trueColor ? uint32_t(r.bits) : 0u) << "entry bit count";
        // With one image, the entry size is everything after the 22-byte prefix.
        EXPECT_EQ(At32(f, 14), f.size() - 22) << "entry size";
    }
}

TEST(IcoWrite, EveryDepthReadsBackThroughTheReader) {
    // Four colours and three alpha levels; transparent (alpha below 255) pixels are masked
    // except at 24 bits, and 32 bits keep the alpha values.
    const TRGB white{255, 255, 255};
    // Row 0 is opaque. In rows 1 and 2, x = 0 has alpha 0, x = 1 has 128 and the rest have 255.
    auto alphaOf = [](int x, int y) { return y == 0 ? 255 : x == 0 ? 0 : x == 1 ? 128 : 255; };
    for (int bits : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // Black and white for the 1-bit image, so that its conversion loses nothing.
        const TRGB colors[4] = {bits == 1 ? TRGB{} : kRed, bits == 1 ? white : kGreen, bits == 1 ? TRGB{} : kBlue,
                                white};
        auto colorOf = [&](int x, int y) { return colors[(x + y) % 4]; };
        TIEBitmap b;
        Make(b, 5, 3, colorOf, alphaOf);
        if (bits == 1) b.SetPixelFormat(ie1g);
        TIOParamsVals p;
        std::string reason;
        const Bytes f = WriteIcon(b, p, {bits}, {{5, 3}}, &reason);
        ASSERT_FALSE(f.empty()) << reason;
        // Mask rows, bottom row first, one 4-byte row each: the two transparent pixels of
        // rows 1 and 2 set their bits (none at 24 bits).
        const size_t maskAt = f.size() - 12;
        const uint8_t masked = bits == 24 ? 0 : 0xC0;
        EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(maskAt), f.end()),
                  (Bytes{masked, 0, 0, 0, masked, 0, 0, 0, 0, 0, 0, 0}));

        auto d = ReadIcon(f);
        ASSERT_FALSE(d->aborted) << d->reason;
        ASSERT_EQ(d->bitmap.Width(), 5);
        ASSERT_EQ(d->bitmap.Height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const int a = alphaOf(x, y);
                const bool transparent = a < 255 && bits != 24;
                // An empty alpha counts as fully opaque.
                const int gotAlpha = d->alpha.empty() ? 255 : d->alpha[size_t(y * 5 + x)];
                // 32 bits keep 0, 128 and 255; other depths give 0 where masked and 255 elsewhere.
                EXPECT_EQ(gotAlpha, bits == 32 ? a : transparent ? 0 : 255);
                const TRGB want = colorOf(x, y);
                // Masked pixels of 4- and 8-bit images show the background; masked 1-bit
                // pixels are stored black and read as white.
                if (transparent && bits != 32)
                    EXPECT_EQ(d->bitmap.GetPixelRGB(x, y), white);
                else
                    EXPECT_EQ(d->bitmap.GetPixelRGB(x, y), want);
            }
    }
}

TEST(IcoWrite, OneImagePerSizeEachResampledAndAtItsDepth) {
    TIEBitmap b;
    // The 40 x 30 gradient differs in every pixel, so each size must be resampled.
    Make(b, 40, 30, [](int x, int y) { return MakeRGB(uint8_t(6 * x), uint8_t(8 * y), 90); });
    TIOParamsVals p;
    const std::vector<TIEIcoImageSize> sizes = {{16, 16}, {32, 24}, {48, 48}, {256, 256}};
    std::string reason;
    const Bytes f = WriteIcon(b, p, {4, 8, 32, 24}, sizes, &reason);
    ASSERT_FALSE(f.empty()) << reason;
    ASSERT_EQ(At16(f, 4), 4u);
    const int bits[4] = {4, 8, 32, 24};
    // The first image follows the 6-byte header and four 16-byte entries, at 70.
    uint32_t expectOffset = 6 + 4 * 16;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        const size_t e = 6 + 16 * i;
        // uint8_t(256) is 0, matching what the writer stores for 256.
        EXPECT_EQ(f[e], uint8_t(sizes[i].Width)) << "256 is stored as 0";
        EXPECT_EQ(f[e + 1], uint8_t(sizes[i].Height));
        const uint32_t offset = At32(f, e + 12), size = At32(f, e + 8);
        EXPECT_EQ(offset, expectOffset);
        const int w = sizes[i].Width, h = sizes[i].Height;
        // Four bytes per colour: 4 << 4 = 64 bytes at 4 bits, 4 << 8 = 1024 at 8 bits, none above
        // 8.
        const uint32_t table = bits[i] <= 8 ? (4u << bits[i]) : 0;
        // 16 x 16 at 4 bits is 40 + 64 + (8 + 4) * 16 = 296. 32 x 24 at 8 bits is 40 + 1024 + (32
        // + 4) * 24 = 1928.
        EXPECT_EQ(size, 40 + table + uint32_t(((w * bits[i] + 31) / 32 * 4 + (w + 31) / 32 * 4) * h));
        EXPECT_EQ(At32(f, offset + 4), uint32_t(w));
        // The header height is doubled for the mask rows.
        EXPECT_EQ(At32(f, offset + 8), uint32_t(2 * h));
        EXPECT_EQ(At16(f, offset + 14), uint32_t(bits[i]));
        expectOffset += size;
    }
    // The images follow each other with no gaps, and the file ends after the last one.
    EXPECT_EQ(expectOffset, f.size());
    // Read back: the 256-pixel entry is not counted beside the others.
    auto d = ReadIcon(f, false, [](TIOParamsVals& q) { q.SetImageIndex(1); });
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(d->bitmap.Width(), 32);
    EXPECT_EQ(d->bitmap.Height(), 24);
    EXPECT_EQ(d->params.IcoImageSizes[3], (TIEIcoImageSize{0, 0}));
}

TEST(IcoWrite, RefusesWhatAnIconCannotHold) {
    struct Row {
        const char* name;
        std::vector<TIEIcoImageSize> sizes;
        bool empty;
        const char* reason;
    };
    const Row rows[] = {
        {"no sizes", {}, false, "ICO: no image size was requested"},
        {"257 pixels", {{16, 16}, {257, 16}}, false, "ICO: an image of 257 x 16 pixels cannot be stored"},
        {"height 0", {{16, 0}}, false, "ICO: an image of 16 x 0 pixels cannot be stored"},
        {"empty image", {{16, 16}}, true, "ICO: cannot write an empty image"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TIEBitmap b;
        // Only the empty-image row leaves the bitmap unallocated.
        if (!r.empty) Make(b, 2, 2, [](int, int) { return kRed; });
        TIOParamsVals p;
        std::string reason;
        // The depths are valid in every row, so only the sizes or the empty bitmap cause the
        // refusal.
        EXPECT_TRUE(WriteIcon(b, p, {8, 8}, r.sizes, &reason).empty());
        EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
    }
}

TEST(IcoWrite, AShortWriteAborts) {
    // A stream that takes the first 100 bytes only.
    class TShort : public TMemoryStream {
      public:
        int64_t Write(const void* buffer, int64_t count) override {
            // Room left before byte 100, never negative. At position 90 a 40-byte write stores 10
            // bytes and reports 10.
            const int64_t room = std::max<int64_t>(0, 100 - Position());
            return TMemoryStream::Write(buffer, std::min(count, room));
        }
    } stream;
    TIEBitmap b;
    Make(b, 4, 4, [](int, int) { return kGreen; });
    TIOParamsVals p;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    const int32_t depth = 24;
    const TIEIcoImageSize size{16, 16};
    // One 16 x 16 24-bit image takes 22 + 40 + (48 + 4) * 16 = 894 bytes, far past the 100 the
    // stream takes.
    IcoWriteStream(stream, b, p, {&depth, 1}, {&size, 1}, progress);
    EXPECT_TRUE(aborted);
    // The reason must match exactly, not just contain this text.
    EXPECT_EQ(reason, "ICO: the output stream accepted fewer bytes than were written");
}

TEST(IcoRead, EveryPrefixFailsOrGivesTheWholeImage) {
    // Prefixes of a 32-bit image with real alpha may lose part of the (unused) mask.
    const Dib images[] = {
        {.width = 3, .height = 2, .bits = 4, .table = std::vector<TRGB>(16, kGreen), .pixels = {{1, 2, 3}, {4, 5, 6}},
         .mask = {"X..", "..."}},
        {.width = 2, .height = 2, .bits = 32, .pixels = {{0xFF010203, 0x80040506}, {0x10070809, 0xFF0A0B0C}},
         .mask = {"..", ".."}},
    };
    for (const Dib& dib : images) {
        SCOPED_TRACE(std::to_string(dib.bits) + " bits");
        const Bytes file = IconFile({EntryOf(dib)});
        auto whole = ReadIcon(file);
        ASSERT_FALSE(whole->aborted) << whole->reason;
        // Every length from 0 up to one byte short of the file must either abort with a reason or
        // give exactly the whole file's colours and alpha.
        for (size_t n = 0; n < file.size(); ++n) {
            SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
            auto d = ReadIcon(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n)));
            if (d->aborted) {
                EXPECT_NE(d->reason, "");
            } else {
                EXPECT_EQ(Colors(d->bitmap), Colors(whole->bitmap));
                EXPECT_EQ(d->alpha, whole->alpha);
            }
        }
    }
}
