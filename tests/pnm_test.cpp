// Portable anymap and wireless bitmap codecs: the six variants with hand-worked samples,
// header tokens and comments, bad files, the writer's variants byte by byte, and WBMP's
// integers, reader and writer.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/pnm/pnm.h"
#include "io/imageio.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Turns text into bytes so that headers and plain-format rasters can be written as string
// literals.
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// Takes the left side by value and appends to that copy, so neither operand changes; used to join
// a text header to raw raster bytes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything one read leaves behind. The abort flag and reason are filled through the pointers
// that ReadPnm puts in the progress record, and the progress list holds each percentage the reader
// reported, in order.
struct Read {
    bool aborted = false;
    std::string reason;
    TIEBitmap bitmap;
    TIOParamsVals params;
    std::vector<int> progress;
};

// Lives on the heap so that the addresses of the abort flag and reason, handed to the reader, stay
// valid inside the object that is returned. The stream only views the caller's bytes, which
// outlive the call. The wbmp flag picks the WBMP reader over the PNM one; native and preview go
// straight through to the params and the reader.
std::unique_ptr<Read> ReadPnm(const Bytes& file, bool native = false, bool preview = false, bool wbmp = false) {
    auto r = std::make_unique<Read>();
    r->params.NativePixelFormat = native;
    TMemoryViewStream stream(file.data(), file.size());
    TIEProgressRecord progress;
    progress.AbortFlag = &r->aborted;
    progress.AbortReason = &r->reason;
    // The handler captures the local pointer by reference, which is only safe because it is called
    // during the read below and never afterwards.
    progress.Handler = [&r](void*, int percent) { r->progress.push_back(percent); };
    if (wbmp)
        WbmpReadStream(stream, r->bitmap, r->params, preview, progress);
    else
        PnmReadStream(stream, r->bitmap, r->params, preview, progress);
    return r;
}

// The colours of an ie1g or ie24RGB bitmap, top row first, as 0xRRGGBB.
std::vector<uint32_t> Colors(TIEBitmap& b) {
    // Reads ie1g bits most significant bit first, and a set bit is white. The ie24RGB bytes are
    // stored blue, green, red, so row[3x+2] is the red byte. For example, bytes 30, 20, 10 give
    // 0x0A141E.
    std::vector<uint32_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x)
            out.push_back(b.PixelFormat() == ie1g ? ((row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0)
                                                  : uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 |
                                                        row[3 * x]);
    }
    return out;
}

// Copies v into all three channels: Gray(10) is 0x0A0A0A.
uint32_t Gray(int v) {
    return uint32_t(v) * 0x010101;
}

// Short names keep the expected colour tables readable.
constexpr uint32_t W = 0xFFFFFF, K = 0;

} // namespace

// ---- reading ----------------------------------------------------------------------------------

TEST(PnmRead, EveryVariantWithHandWorkedSamples) {
    // Each row gives a file, the header values the reader must report and every pixel colour
    // expected.
    struct Row {
        const char* name;
        Bytes file;
        int width, height, bps, spp;
        std::vector<uint32_t> colors;
    };
    // Worked numbers. P4 byte 0xA0 is 1010 0000, and in PBM a set bit is black, so the first
    // pixels are K, W, K, W. Only the first 2 bits of 0x40 are pixels; the rest is padding. For
    // maxval 1000, 500 x 255 / 1000 = 127.5, which gives 127. For maxval 15, 7 x 255 / 15 = 119.
    // For maxval 1023, 0x200 scaled to 16 bits is 32799 (0x801F), which keeps 0x80.
    const Row rows[] = {
        {"P1 without separators", B("P1\n2 2\n0110"), 2, 2, 1, 1, {W, K, K, W}},
        {"P1 with separators and a comment in the raster", B("P1\n2 2\n0 1\n# 1111\n1 0\n"), 2, 2, 1, 1, {W, K, K, W}},
        {"P4, 10 pixels wide: rows of 2 bytes", B("P4 10 2\n") + Bytes{0xA0, 0x40, 0x00, 0xC0}, 10, 2, 1, 1,
         {K, W, K, W, W, W, W, W, W, K, W, W, W, W, W, W, W, W, K, K}},
        {"P2: a 0 token leaves the width slot empty", B("P2 0 2 1 255 10 20"), 2, 1, 8, 1, {Gray(10), Gray(20)}},
        {"P2 maxval 1000: 500 is 127, above maxval is 255", B("P2 2 1 1000 500 4000"), 2, 1, 8, 1,
         {Gray(127), Gray(255)}},
        {"P3: R, G, B in that order", B("P3 1 1 255\n1 2 3\n"), 1, 1, 8, 3, {0x010203}},
        {"P5 maxval 15: each pixel scaled", B("P5 3 1 15\n") + Bytes{15, 7, 1}, 3, 1, 8, 1,
         {Gray(255), Gray(119), Gray(17)}},
        {"P5 maxval 65535: two bytes a sample, the high byte kept", B("P5 2 1 65535\n") + Bytes{0xAB, 0xCD, 0x01, 0xFF},
         2, 1, 16, 1, {Gray(0xAB), Gray(0x01)}},
        {"P6 maxval 255: bytes as they are", B("P6 1 1 255\n") + Bytes{10, 20, 30}, 1, 1, 8, 3, {0x0A141E}},
        {"P6 maxval 15: scaled like P5", B("P6 1 1 15\n") + Bytes{15, 7, 1}, 1, 1, 8, 3, {0xFF7711}},
        {"P6 maxval 65535: 0x1234 gives 0x12", B("P6 1 1 65535\n") + Bytes{0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80}, 1, 1,
         16, 3, {0x12FF00}},
        {"P6 maxval 1023: scaled to 16 bits, high byte kept", B("P6 1 1 1023\n") + Bytes{0x03, 0xFF, 0x02, 0x00, 0, 1},
         1, 1, 16, 3, {0xFF8000}},
        {"comments anywhere in the header", B("P5\n#a\n2#\n #c\n1\n# d \n255\n") + Bytes{1, 2}, 2, 1, 8, 1,
         {Gray(1), Gray(2)}},
    };
    // Every row is read with default options, so 16-bit files still come back as ie24RGB.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = ReadPnm(r.file);
        ASSERT_FALSE(d->aborted) << d->reason;
        EXPECT_EQ(d->params.Width, r.width);
        EXPECT_EQ(d->params.Height, r.height);
        EXPECT_EQ(d->params.BitsPerSample, r.bps);
        EXPECT_EQ(d->params.SamplesPerPixel, r.spp);
        // Every variant is expected to report 300 dpi.
        EXPECT_EQ(d->params.DpiX(), 300);
        EXPECT_EQ(d->bitmap.PixelFormat(), r.bps == 1 ? ie1g : ie24RGB);
        EXPECT_EQ(Colors(d->bitmap), r.colors);
    }
}

TEST(PnmRead, CommentsAndTheTokenThatEndsWithAHash) {
    // Comments are kept trimmed, whatever ends their line.
    auto d = ReadPnm(B("P5\n#a\n2#\n #  c  \r1\n# d \n255\n") + Bytes{1, 2});
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(d->params.PnmComments, (std::vector<std::string>{"a", "c", "d"}));
    // "2#3": the "#" ends the width and starts no comment, so 3 is the height.
    d = ReadPnm(B("P5 2#3 1\n") + Bytes{0, 1, 1, 0, 0, 0});
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(d->params.Height, 3);
    EXPECT_TRUE(d->params.PnmComments.empty());
    // Maxval 1 scales a sample of 1 up to 255, so the six samples 0 1 1 0 0 0 become black, white,
    // white, black, black, black.
    EXPECT_EQ(Colors(d->bitmap), (std::vector<uint32_t>{0, W, W, 0, 0, 0}));
}

TEST(PnmRead, SixteenBitPixmapKeepsItsWordsWithNativePixelFormat) {
    // With native pixel format the 16-bit words are kept whole, read big-endian: 0x12, 0x34
    // becomes 0x1234, with no scaling.
    auto d = ReadPnm(B("P6 2 1 65535\n") + Bytes{0x12, 0x34, 0xFF, 0xFE, 0, 1, 0xAB, 0xCD, 0, 0, 0x80, 0}, true);
    ASSERT_FALSE(d->aborted) << d->reason;
    ASSERT_EQ(d->bitmap.PixelFormat(), ieRGB48);
    uint16_t r, g, b;
    d->bitmap.Pixels_ie48RGB(0, 0, r, g, b);
    EXPECT_EQ(r, 0x1234);
    EXPECT_EQ(g, 0xFFFE);
    EXPECT_EQ(b, 0x0001);
    d->bitmap.Pixels_ie48RGB(1, 0, r, g, b);
    EXPECT_EQ(r, 0xABCD);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 0x8000);
}

TEST(PnmRead, PreviewAndProgress) {
    // Bytes(8, 9) is eight bytes of value 9, which fills the 2 x 4 raster. In preview mode only
    // the header is read: the size is reported, but the bitmap stays empty.
    auto d = ReadPnm(B("P5 2 4 255\n") + Bytes(8, 9), false, true);
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_TRUE(d->bitmap.IsEmpty());
    EXPECT_EQ(d->params.Width, 2);
    EXPECT_EQ(d->params.Height, 4);
    d = ReadPnm(B("P5 2 4 255\n") + Bytes(8, 9));
    // Four rows, one report per row, 25 points apart.
    EXPECT_EQ(d->progress, (std::vector<int>{25, 50, 75, 100}));
    // "P1" reports after every row but the last.
    d = ReadPnm(B("P1 1 4 0101"));
    EXPECT_EQ(d->progress, (std::vector<int>{25, 50, 75}));
}

TEST(PnmRead, BadFilesFailWithAReason) {
    struct Row {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // Reasons are matched as substrings, so a row can give only the stable part of a message, as
    // the 2^40-wide row does with "exceeds the limit".
    const Row rows[] = {
        {"empty", {}, "PNM: the file holds no header"},
        {"a PAM file", B("P7\nWIDTH 4\n"), "PNM: \"P7\" is not one of the magic numbers P1 to P6"},
        {"no height", B("P6 3"), "PNM: the data ends early: the file stops inside the header, before the width and height"},
        {"width not a number", B("P6 x3 2 255 "), "PNM: the width and height are not numbers"},
        {"2^40 pixels wide", B("P4 1099511627776 1\n"), "exceeds the limit"},
        {"no maxval", B("P5 1 1 0"), "PNM: the data ends early: the file stops inside the header, before the maxval"},
        {"maxval not a number", B("P5 1 1 x "), "PNM: the maxval is not a number"},
        {"maxval too large", B("P6 1 1 65536 "), "PNM: maxval 65536 is above 65535"},
        {"P5 raster cut", B("P5 2 2 255\n") + Bytes{1, 2, 3}, "PNM: the data ends early"},
        {"P6 16-bit raster cut", B("P6 1 1 65535\n") + Bytes{1, 2, 3, 4, 5}, "PNM: the data ends early"},
        {"P4 raster cut", B("P4 9 2\n") + Bytes{1, 2, 3}, "PNM: the data ends early"},
        {"P1 raster cut", B("P1 2 2\n0 1 1 # 0"), "PNM: the data ends early"},
        {"P3 raster cut", B("P3 1 2 255 1 2 3 4 5 # 6"), "PNM: the data ends early"},
        {"P2 sample not a number", B("P2 2 1 255 1 a2"), "PNM: the sample \"a2\" is not a number"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto d = ReadPnm(r.file);
        EXPECT_TRUE(d->aborted);
        EXPECT_NE(d->reason.find(r.reason), std::string::npos) << d->reason;
    }
}

// ---- writing ----------------------------------------------------------------------------------

namespace {

struct Written {
    bool aborted = false;
    std::string reason;
    Bytes data;
};

// Returns everything the stream received, even when the writer aborts. The progress record has no
// handler, so no percentages are collected.
Written WritePnm(TIEBitmap& b, TIOParamsVals& p) {
    Written w;
    TMemoryStream stream;
    TIEProgressRecord progress;
    progress.AbortFlag = &w.aborted;
    progress.AbortReason = &w.reason;
    PnmWriteStream(stream, b, p, progress);
    w.data = stream.Data();
    return w;
}

// A 2 x 1 ie24RGB image: (255, 0, 0) and (10, 20, 30).
void TwoPixels(TIEBitmap& b) {
    ASSERT_TRUE(b.Allocate(2, 1, ie24RGB));
    b.SetPixels_ie24RGB(0, 0, MakeRGB(255, 0, 0));
    b.SetPixels_ie24RGB(1, 0, MakeRGB(10, 20, 30));
}

} // namespace

TEST(PnmWrite, TheVariantFollowsTheRecordAndThePixelFormat) {
    struct Row {
        const char* name;
        int bps, spp;
        TIEPixelFormat format;
        Bytes expected;
    };
    // Gray levels: 255 x 0.21 = 53; (10 x 21 + 20 x 71 + 30 x 8) / 100 = 18.
    const Row rows[] = {
        {"8 bits, 3 samples: P6", 8, 3, ie24RGB, B("P6 2 1 255\n") + Bytes{255, 0, 0, 10, 20, 30}},
        {"read with alpha (4 samples): P6", 8, 4, ie24RGB, B("P6 2 1 255\n") + Bytes{255, 0, 0, 10, 20, 30}},
        {"16 bits, 1 sample: P6", 16, 1, ie24RGB, B("P6 2 1 255\n") + Bytes{255, 0, 0, 10, 20, 30}},
        {"8 bits, 1 sample: P5 of gray levels", 8, 1, ie24RGB, B("P5 2 1 255\n") + Bytes{53, 18}},
        {"16 bits, 3 samples: P6 65535, each sample x 257", 16, 3, ie24RGB,
         B("P6 2 1 65535\n") + Bytes{255, 255, 0, 0, 0, 0, 10, 10, 20, 20, 30, 30}},
        {"48-bit image: its words", 8, 3, ieRGB48,
         B("P6 2 1 65535\n") + Bytes{255, 255, 0, 0, 0, 0, 10, 10, 20, 20, 30, 30}},
        {"1 bit, 1 sample, 24-bit image: thresholded to P4", 1, 1, ie24RGB, B("P4 2 1\n") + Bytes{0x7F}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TIEBitmap b;
        TwoPixels(b);
        // The 48-bit row widens the two pixels first, so the writer sees words rather than bytes;
        // the expected output equals the 8-bit values x 257.
        if (r.format != ie24RGB) b.SetPixelFormat(r.format);
        TIOParamsVals p;
        p.BitsPerSample = r.bps;
        p.SamplesPerPixel = r.spp;
        Written w = WritePnm(b, p);
        ASSERT_FALSE(w.aborted) << w.reason;
        // Comparing as strings makes a failure print the header as readable text.
        EXPECT_EQ(std::string(w.data.begin(), w.data.end()), std::string(r.expected.begin(), r.expected.end()));
    }
}

TEST(PnmWrite, BitmapsAreInvertedAndCommentsGoIntoTheHeader) {
    // A 10-pixel ie1g row: white, black, then white; rows of 2 bytes, every bit inverted.
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(10, 1, ie1g));
    // 0xBF is 1011 1111, so pixel 1 is black in ie1g. 0xC0 covers pixels 8 and 9; its low 6 bits
    // are padding.
    b.Scanline(0)[0] = 0xBF;
    b.Scanline(0)[1] = 0xC0;
    TIOParamsVals p;
    p.PnmComments = {"made by hand", "two\nlines"};
    Written w = WritePnm(b, p);
    ASSERT_FALSE(w.aborted) << w.reason;
    // Inverting gives 0x40 and 0x3F. The newline inside the second comment becomes a space, so
    // every comment stays on one header line.
    EXPECT_EQ(w.data, (B("P4 \n# made by hand\n\n# two lines\n10 1\n") + Bytes{0x40, 0x3F}));

    // What the writer wrote reads back with its comments.
    auto d = ReadPnm(w.data);
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(d->params.PnmComments, (std::vector<std::string>{"made by hand", "two lines"}));
    EXPECT_EQ(Colors(d->bitmap), (std::vector<uint32_t>{W, K, W, W, W, W, W, W, W, W}));
}

TEST(PnmWrite, ReadBackThroughTheReaderAtEveryVariant) {
    TIEBitmap source;
    ASSERT_TRUE(source.Allocate(7, 3, ie24RGB));
    // The channel values stay within 0 to 255 for x < 7 and y < 3: at most 222, 180 and 255, and
    // at least 75 for blue. So no value wraps.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            source.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(37 * x), uint8_t(90 * y), uint8_t(255 - 30 * x)));
    for (int bps : {8, 16}) {
        SCOPED_TRACE(std::to_string(bps) + " bits");
        TIOParamsVals p;
        p.BitsPerSample = bps;
        p.SamplesPerPixel = 3;
        Written w = WritePnm(source, p);
        ASSERT_FALSE(w.aborted) << w.reason;
        auto d = ReadPnm(w.data);
        ASSERT_FALSE(d->aborted) << d->reason;
        // At 16 bits the writer multiplies by 257 and the reader keeps the high byte, so both
        // depths must give back the exact source colours.
        EXPECT_EQ(Colors(d->bitmap), Colors(source));
    }
}

TEST(PnmWrite, AShortWriteAborts) {
    class TShort : public TMemoryStream {
      public:
        // Accepts bytes only up to position 20 and reports the shorter count from then on. The max
        // keeps room at 0 once the position has reached 20.
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t room = std::max<int64_t>(0, 20 - Position());
            return TMemoryStream::Write(buffer, std::min(count, room));
        }
    };
    for (bool wbmp : {false, true}) {
        SCOPED_TRACE(wbmp ? "WBMP" : "PNM");
        TShort stream;
        TIEBitmap b;
        // A 64 x 8 image needs more than 20 bytes in either format, so both writers must meet the
        // short write.
        ASSERT_TRUE(b.Allocate(64, 8, ie24RGB));
        TIOParamsVals p;
        bool aborted = false;
        std::string reason;
        TIEProgressRecord progress;
        progress.AbortFlag = &aborted;
        progress.AbortReason = &reason;
        if (wbmp)
            WbmpWriteStream(stream, b, progress);
        else
            PnmWriteStream(stream, b, p, progress);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(reason, std::string(wbmp ? "WBMP" : "PNM") + ": the output stream accepted fewer bytes than were written");
    }
}

// ---- WBMP -------------------------------------------------------------------------------------

TEST(Wbmp, MultiByteIntegers) {
    struct Row {
        Bytes bytes;
        int32_t value;
    };
    // Seven bits a byte, and a set high bit means another byte follows. 0x81, 0x48 is 1 x 128 + 72
    // = 200. Four bytes of 0x81, 0x80, 0x80, 0x80 give 1 << 21 = 0x200000. A continuation with
    // nothing after it, or an empty stream, gives -1.
    const Row rows[] = {{{0x00}, 0},
                        {{0x7F}, 127},
                        {{0x81, 0x00}, 128},
                        {{0x81, 0x48}, 200},
                        {{0x81, 0x80, 0x80, 0x80, 0x05}, 0x200000}, // stops after the fourth byte
                        {{0x83}, -1},                               // the stream ends
                        {{}, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.bytes));
        TMemoryViewStream s(r.bytes.data(), r.bytes.size());
        EXPECT_EQ(WbmpReadInteger(s), r.value);
    }
}

TEST(WbmpRead, TypeZeroImagesAndBadHeaders) {
    // 10 x 2, 1 = white as in ie1g, rows of 2 bytes.
    auto d = ReadPnm(Bytes{0, 0, 10, 2, 0x80, 0x40, 0xFF, 0xC0}, false, false, true);
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(Colors(d->bitmap), (std::vector<uint32_t>{W, K, K, K, K, K, K, K, K, W, W, W, W, W, W, W, W, W, W, W}));
    EXPECT_EQ(d->params.BitsPerSample, 1);
    EXPECT_EQ(d->params.SamplesPerPixel, 1);
    EXPECT_EQ(d->params.DpiX(), 300);
    // For two rows the WBMP reader reports 0 and 50, where the PNM readers report 50 and 100.
    EXPECT_EQ(d->progress, (std::vector<int>{0, 50}));

    // Wider than 255 pixels: read in full.
    d = ReadPnm(Bytes{0, 0, 0x82, 0x2C, 1} + Bytes(38, 0xFF), false, false, true);
    ASSERT_FALSE(d->aborted) << d->reason;
    EXPECT_EQ(d->bitmap.Width(), 300);

    struct Row {
        const char* name;
        Bytes file;
        const char* reason;
    };
    // The fix header 0x80 has its high bit set. The huge row encodes 2^28 - 1 for both sides in
    // four bytes each, so the size limit must stop it before any raster is read.
    const Row rows[] = {
        {"type 1", {1, 0, 1, 1, 0}, "WBMP: type 1 is not supported (only type 0 is)"},
        {"extension headers", {0, 0x80, 0, 1, 1, 0}, "WBMP: fix header 128 is not supported"},
        {"no height", {0, 0, 1}, "WBMP: the data ends early: the file stops inside the header"},
        {"zero width", {0, 0, 0, 1, 0}, "WBMP: the image has no pixels (0 x 1)"},
        {"raster cut", {0, 0, 9, 2, 0, 0, 0}, "WBMP: the data ends early"},
        {"a huge image in a few bytes", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, "exceeds the limit"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bad = ReadPnm(r.file, false, false, true);
        EXPECT_TRUE(bad->aborted);
        EXPECT_NE(bad->reason.find(r.reason), std::string::npos) << bad->reason;
        // A failed WBMP read leaves no partial bitmap.
        EXPECT_TRUE(bad->bitmap.IsEmpty());
    }
}

TEST(WbmpWrite, HeaderRowsAndTheCutToFit) {
    struct Row {
        int width, height;
        int outWidth, outHeight;
        Bytes header;
    };
    // 300 x 100 keeps its top-left 255 x 85; 200 is written as 0x81, 0x48.
    const Row rows[] = {{300, 100, 255, 85, {0, 0, 0x81, 0x7F, 85}},
                        {100, 300, 85, 255, {0, 0, 85, 0x81, 0x7F}},
                        {200, 3, 200, 3, {0, 0, 0x81, 0x48, 3}},
                        {1000, 3, 255, 1, {0, 0, 0x81, 0x7F, 1}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        TIEBitmap b;
        ASSERT_TRUE(b.Allocate(r.width, r.height, ie1g));
        // White everywhere but a black pixel at (1, 0) and at the bottom-right corner.
        for (int y = 0; y < r.height; ++y)
            std::memset(b.Scanline(y), 0xFF, size_t(b.RowLength()));
        b.Scanline(0)[0] = 0xBF;
        // Zeroes the whole byte holding the last pixel of the bottom row, so that pixel and the
        // ones before it in the same byte turn black.
        b.Scanline(r.height - 1)[(r.width - 1) / 8] = 0;
        TMemoryStream stream;
        bool aborted = false;
        TIEProgressRecord progress;
        progress.AbortFlag = &aborted;
        WbmpWriteStream(stream, b, progress);
        ASSERT_FALSE(aborted);
        const Bytes& f = stream.Data();
        // A 255-pixel row takes 32 bytes.
        const size_t rowBytes = size_t(r.outWidth + 7) / 8;
        ASSERT_EQ(f.size(), r.header.size() + rowBytes * size_t(r.outHeight));
        EXPECT_EQ(Bytes(f.begin(), f.begin() + std::ptrdiff_t(r.header.size())), r.header);
        // The first raster byte is the source byte as it was, uninverted, because WBMP stores
        // white as 1, the same as ie1g.
        EXPECT_EQ(f[r.header.size()], 0xBF);
        auto d = ReadPnm(f, false, false, true);
        ASSERT_FALSE(d->aborted) << d->reason;
        EXPECT_EQ(d->bitmap.Width(), r.outWidth);
        EXPECT_EQ(d->bitmap.Height(), r.outHeight);
        // The read-back pixels are compared with the source at the same coordinates, which shows
        // the writer crops from the top-left corner rather than scaling.
        for (int y = 0; y < r.outHeight; ++y)
            for (int x = 0; x < r.outWidth; ++x)
                ASSERT_EQ(d->bitmap.Pixels_ie1(x, y), b.Pixels_ie1(x, y)) << x << "," << y;
    }
}

TEST(Wbmp, SavedAndLoadedByExtension) {
    // A 24-bit image: converted to black and white for the file; read back by extension,
    // since no content test knows the format.
    TImageIO io;
    ASSERT_TRUE(io.Bitmap().Allocate(3, 1, ie24RGB));
    io.Bitmap().SetPixels_ie24RGB(0, 0, MakeRGB(255, 255, 255));
    io.Bitmap().SetPixels_ie24RGB(1, 0, MakeRGB(0, 0, 0));
    // Near-white 250 is expected to come back white, and black stays black.
    io.Bitmap().SetPixels_ie24RGB(2, 0, MakeRGB(250, 250, 250));
    TempDir dir;
    io.SaveToFile(dir.file("a.wbmp"));
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    TImageIO back;
    back.LoadFromFile(dir.file("a.wbmp"));
    ASSERT_FALSE(back.Aborted) << back.AbortReason;
    EXPECT_EQ(back.Params.FileType, ioWBMP);
    ASSERT_EQ(back.Bitmap().PixelFormat(), ie1g);
    EXPECT_EQ(Colors(back.Bitmap()), (std::vector<uint32_t>{W, K, W}));
}

// ---- truncation ---------------------------------------------------------------------------------

TEST(PnmRead, EveryPrefixFailsOrGivesTheWholeImage) {
    // A prefix may load only when all it lacks is the separator after the last sample.
    struct Row {
        const char* name;
        Bytes file;
        bool wbmp;
    };
    // Each file must read whole first, so it can give the reference colours. The WBMP row is 0x81,
    // 0x04 = 132 pixels wide and 2 rows high, so it has 17 bytes a row, 34 in all.
    const Row rows[] = {
        {"P1", B("P1\n# plain\n3 2\n0 1 0\n1 0 1\n"), false},
        {"P2", B("P2 3 1 15 # gray\n1 15 7\n"), false},
        {"P3", B("P3 1 2 255 10 20 30 40 50 6\n"), false},
        {"P4", B("P4\n9 2\n") + Bytes{0x55, 0x80, 0xAA, 0x00}, false},
        {"P5, 16 bits", B("P5 2 2 65535\n") + Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"P6", B("P6 2 1 255\n") + Bytes{1, 2, 3, 4, 5, 6}, false},
        {"WBMP", Bytes{0, 0, 0x81, 0x04, 2} + Bytes(34, 0x5A), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto whole = ReadPnm(r.file, false, false, r.wbmp);
        ASSERT_FALSE(whole->aborted) << whole->reason;
        const std::vector<uint32_t> want = Colors(whole->bitmap);
        // Tries every cut from 0 bytes up to one byte short of the full file. The last of these
        // drops the text formats' trailing newline, which is the case the opening comment allows
        // to load.
        for (size_t n = 0; n < r.file.size(); ++n) {
            SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
            auto d = ReadPnm(Bytes(r.file.begin(), r.file.begin() + std::ptrdiff_t(n)), false, false, r.wbmp);
            // A cut either aborts with a reason that is not empty, or gives exactly the full
            // image; a partial image that loads would fail here.
            if (d->aborted)
                EXPECT_NE(d->reason, "");
            else
                EXPECT_EQ(Colors(d->bitmap), want);
        }
    }
}
