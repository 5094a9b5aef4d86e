// Flip, orientation and crop: pixel moves in every format, the 1-bit row mirror with
// spare bits, the alpha channel carried along, and crop rectangles.
#include <gtest/gtest.h>

#include <string>

#include "image/errors.h"
#include "proc/imageproc.h"
#include "tests/geometry_helpers.h"

using namespace tw;
using namespace twgeo;

namespace {

// Each alpha byte gets 7y + 3x + 1, cut to a byte, so a moved alpha value shows which source
// coordinate it came from; pixel (2, 1) gets 14. The checks below recompute the same formula at
// the expected source coordinate.
void AddAlpha(TIEBitmap& image) {
    TIEBitmap* a = image.AlphaChannel();
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) a->Scanline(y)[x] = uint8_t(7 * y + 3 * x + 1);
}

// Bits of row y as a string of 0 and 1.
std::string Bits(TIEBitmap& b, int y) {
    // Column 0 comes first, so a mirrored row reads as the reversed string.
    std::string s;
    for (int x = 0; x < b.Width(); ++x) s += Bit(b, x, y) ? '1' : '0';
    return s;
}

} // namespace

// Each expect is the row's first width bits, as written into the bytes, read backwards. With 10
// pixels the six trailing bits of the second byte are set, so a mirror that reversed whole bytes
// would move them into visible pixels.
TEST(Flip, OneBitRowsMirrorWithoutSpareBits) {
    struct Row {
        const char* name;
        int width;
        std::vector<uint8_t> bytes;
        const char* expect;
    } rows[] = {
        // 8 pixels: a plain reversal of the bits.
        {"8 pixels", 8, {0xB1}, "10001101"},
        // 10 pixels 1011000010 followed by six set spare bits, which must stay out.
        {"10 pixels, spare bits set", 10, {0xB0, 0xBF}, "0100001101"},
        {"1 pixel", 1, {0xFF}, "1"},
        {"17 pixels", 17, {0x80, 0x01, 0x7F}, "01000000000000001"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TIEBitmap image(r.width, 1, ie1g);
        // Raw bytes go straight into scanline 0, so the spare bits after the last pixel hold
        // exactly what the row lists.
        std::memcpy(image.Scanline(0), r.bytes.data(), r.bytes.size());
        TImageProc(&image).Flip(flipHorizontal);
        EXPECT_EQ(Bits(image, 0), r.expect);
    }
}

// Source and image are filled with the same seed, and the mapping checks below hold only if both
// start with the same pixels; only image gets an alpha channel.
TEST(Flip, EveryFormatBothWaysWithAlpha) {
    for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ieRGB48, ieCIELab, ie32RGB})
        for (TIEFlipDirection d : {flipHorizontal, flipVertical}) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + (d == flipHorizontal ? " horizontal" : " vertical"));
            // Odd sizes leave a middle column (x = 5) and a middle row (y = 2) that map onto
            // themselves, and an 11-pixel 1-bit row ends mid-byte.
            const int W = 11, H = 5;
            TIEBitmap source(W, H, f), image(W, H, f);
            FillRandom(source, 17);
            FillRandom(image, 17);
            AddAlpha(image);
            TImageProc proc(&image);
            proc.Flip(d);
            ASSERT_EQ(image.Width(), W);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Horizontal reads column W - 1 - x (x = 0 reads column 10) and vertical reads
                    // row H - 1 - y; the other axis stays as it is.
                    const int sx = d == flipHorizontal ? W - 1 - x : x, sy = d == flipVertical ? H - 1 - y : y;
                    if (f == ie1g) {
                        EXPECT_EQ(Bit(image, x, y), Bit(source, sx, sy));
                    } else {
                        EXPECT_EQ(Pixel(image, x, y), Pixel(source, sx, sy));
                    }
                    // The largest value here is 7 * 4 + 3 * 10 + 1 = 59, so nothing wraps and the
                    // int comparison needs no cast.
                    EXPECT_EQ(image.AlphaChannel()->Scanline(y)[x], 7 * sy + 3 * sx + 1);
                }
            // A flip in the same direction is its own inverse, so a second call must restore every
            // pixel.
            proc.Flip(d);
            EXPECT_TRUE(SamePixels(image, source));
        }
}

TEST(Flip, DeviceAndFileImages) {
    for (TIELocation location : {ieTBitmap, ieFile})
        for (TIEPixelFormat f : {ie1g, ie24RGB, ie8g}) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + (location == ieTBitmap ? " device" : " file"));
            TIEBitmap source(13, 6, f);
            FillRandom(source, 5);
            TIEBitmap image;
            // The threshold of zero is set before Assign so that the copy lands in the file
            // location, which the assertion after the location switch confirms.
            if (location == ieFile) image.MemoryThreshold = 0;
            image.Assign(source);
            if (location == ieTBitmap) image.SetLocation(ieTBitmap);
            ASSERT_EQ(image.Location(), location);
            TImageProc proc(&image);
            // Horizontal then vertical is a half turn, so (x, y) must hold source (12 - x, 5 - y)
            // of the 13 x 6 image.
            proc.Flip(flipHorizontal);
            proc.Flip(flipVertical);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 13; ++x) {
                    if (f == ie1g) {
                        EXPECT_EQ(Bit(image, x, y), Bit(source, 12 - x, 5 - y));
                    } else {
                        EXPECT_EQ(Pixel(image, x, y), Pixel(source, 12 - x, 5 - y));
                    }
                }
        }
}

// Each row maps a result pixel (x, y) to the source pixel it must show; swaps marks values 5 to 8,
// whose result is 2 wide and 3 high. Values 0 and 9 lie outside 1 to 8 and must leave the image as
// it was. Orientation 6 traced: result (0, 0) reads source (0, 1), the bottom-left stored pixel.
TEST(Orientation, EveryValue) {
    struct Row {
        int orientation;
        bool swaps;
        int (*sx)(int x, int y);
        int (*sy)(int x, int y);
    } rows[] = {
        // Source 3 x 2, so W - 1 = 2 and H - 1 = 1.
        {1, false, [](int x, int) { return x; }, [](int, int y) { return y; }},
        {2, false, [](int x, int) { return 2 - x; }, [](int, int y) { return y; }},
        {3, false, [](int x, int) { return 2 - x; }, [](int, int y) { return 1 - y; }},
        {4, false, [](int x, int) { return x; }, [](int, int y) { return 1 - y; }},
        // 5 is the transpose (pixel x, y shows the stored pixel y, x) and 7 the transverse,
        // as the EXIF and TIFF orientation values define them.
        {5, true, [](int, int y) { return y; }, [](int x, int) { return x; }},
        {6, true, [](int, int y) { return y; }, [](int x, int) { return 1 - x; }},
        {7, true, [](int, int y) { return 2 - y; }, [](int x, int) { return 1 - x; }},
        {8, true, [](int, int y) { return 2 - y; }, [](int x, int) { return x; }},
        {0, false, [](int x, int) { return x; }, [](int, int y) { return y; }},
        {9, false, [](int x, int) { return x; }, [](int, int y) { return y; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("orientation " + std::to_string(r.orientation));
        // Both bitmaps are filled the same way, so image starts as a copy of source.
        TIEBitmap source(3, 2, ie24RGB), image(3, 2, ie24RGB);
        FillDistinct(source);
        FillDistinct(image);
        TImageProc(&image).ApplyOrientation(r.orientation);
        ASSERT_EQ(image.Width(), r.swaps ? 2 : 3);
        for (int y = 0; y < image.Height(); ++y)
            for (int x = 0; x < image.Width(); ++x) EXPECT_EQ(RGBAt(image, x, y), RGBAt(source, r.sx(x, y), r.sy(x, y)));
    }
}

// ---- crop -------------------------------------------------------------------------------------

TEST(Crop, Rectangles) {
    // Rectangles are inclusive {left, top, right, bottom}: {10, 20, 19, 29} spans 19 - 10 + 1 = 10
    // columns and 10 rows. A rectangle with right < left or bottom < top must leave the whole 40 x
    // 30 image. The clipped box works out to {0, 0, 39, 19}, giving 40 x 20.
    struct Row {
        const char* name;
        TIERect rect;
        int expectW, expectH;
        int offsetX, offsetY; // result (0, 0) is source (offsetX, offsetY)
    } rows[] = {
        {"whole image", {0, 0, 39, 29}, 40, 30, 0, 0},
        {"inner 10 x 10", {10, 20, 19, 29}, 10, 10, 10, 20},
        {"right < left", {10, 0, 9, 29}, 40, 30, 0, 0},
        {"bottom < top", {0, 5, 39, 4}, 40, 30, 0, 0},
        {"one pixel", {39, 29, 39, 29}, 1, 1, 39, 29},
        {"the caller's clipped box", {0, 0, std::min(1000, 40) - 1, std::min(20, 30) - 1}, 40, 20, 0, 0},
    };
    for (TIEPixelFormat f : {ie24RGB, ie8g, ie1g, ieRGB48})
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(PixelFormatName(f)) + " " + r.name);
            TIEBitmap source(40, 30, f), image(40, 30, f);
            FillRandom(source, 3);
            FillRandom(image, 3);
            AddAlpha(image);
            TImageProc(&image).Crop(r.rect);
            ASSERT_EQ(image.Width(), r.expectW);
            ASSERT_EQ(image.Height(), r.expectH);
            // The alpha channel must be cropped along with the colour data.
            ASSERT_EQ(image.AlphaChannel()->Width(), r.expectW);
            for (int y = 0; y < r.expectH; ++y)
                for (int x = 0; x < r.expectW; ++x) {
                    const int sx = x + r.offsetX, sy = y + r.offsetY;
                    if (f == ie1g) {
                        EXPECT_EQ(Bit(image, x, y), Bit(source, sx, sy));
                    } else {
                        EXPECT_EQ(Pixel(image, x, y), Pixel(source, sx, sy));
                    }
                    // Here the formula can pass 255, hence the cast: the one-pixel case reads
                    // source (39, 29), so 7 * 29 + 3 * 39 + 1 = 321, stored as 65.
                    EXPECT_EQ(image.AlphaChannel()->Scanline(y)[x], uint8_t(7 * sy + 3 * sx + 1));
                }
        }
}

TEST(Crop, RectangleReachingBeyondTheImage) {
    TIEBitmap image(40, 30, ie24RGB);
    FillDistinct(image);
    TIEBitmap source;
    // The copy is taken before AddAlpha, so source holds colour only.
    source.Assign(image);
    AddAlpha(image);
    // Inclusive right and bottom give 49 - 30 + 1 = 20 columns and 34 - 25 + 1 = 10 rows; only
    // source columns 30 to 39 and rows 25 to 29 exist, and they land at result x 0 to 9 and y 0 to
    // 4.
    TImageProc(&image).Crop(30, 25, 49, 34);
    ASSERT_EQ(image.Width(), 20);
    ASSERT_EQ(image.Height(), 10);
    EXPECT_EQ(RGBAt(image, 0, 0), RGBAt(source, 30, 25));
    EXPECT_EQ(RGBAt(image, 9, 4), RGBAt(source, 39, 29));
    // Outside the source: zero colour, opaque alpha.
    EXPECT_EQ(RGBAt(image, 10, 0), MakeRGB(0, 0, 0));
    EXPECT_EQ(RGBAt(image, 0, 5), MakeRGB(0, 0, 0));
    EXPECT_EQ(image.AlphaChannel()->Scanline(5)[15], 255);
    // Result (0, 0) keeps the alpha of source (30, 25): 175 + 90 + 1 = 266, which wraps to 10.
    EXPECT_EQ(image.AlphaChannel()->Scanline(0)[0], uint8_t(7 * 25 + 3 * 30 + 1));
}

TEST(Crop, HugeRectangleFailsCleanly) {
    TIEBitmap image(40, 30, ie24RGB);
    FillDistinct(image);
    TImageProc proc(&image);
    // The second rectangle spans the whole int range, so its width, 2147483647 - (-2147483648) +
    // 1, does not fit in an int. After each throw the image must keep its 40 x 30 size.
    EXPECT_THROW(proc.Crop(0, 0, 999999, 999999), EIEException);
    EXPECT_THROW(proc.Crop(-2147483647 - 1, 0, 2147483647, 10), EIEException);
    EXPECT_EQ(image.Width(), 40);
    EXPECT_EQ(image.Height(), 30);
}

// Column 3 starts mid-byte in a 1-bit row, so every copied bit has to shift; columns 3 to 15 give
// 13 pixels and rows 1 to 2 give 2. Only image is moved to the device location, and the crop must
// keep it there.
TEST(Crop, OneBitAtOddOffsetsAndOnDevice) {
    TIEBitmap source(21, 4, ie1g), image(21, 4, ie1g);
    FillRandom(source, 8);
    FillRandom(image, 8);
    image.SetLocation(ieTBitmap);
    TImageProc(&image).Crop(3, 1, 15, 2);
    ASSERT_EQ(image.Location(), ieTBitmap);
    ASSERT_EQ(image.Width(), 13);
    ASSERT_EQ(image.Height(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(Bit(image, x, y), Bit(source, x + 3, y + 1));
}
