// JPEG codec: encode/decode round trips, scaled decoding, marker handling, the start
// search and datastream length, ICC chunk collection, and the library's error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_lib.h"
#include "image/color.h"
#include "tests/helpers.h"
#include "tests/jpeg_helpers.h"

using namespace tw;
using namespace jpegtest;

namespace {

// Converts a string to bytes, keeping embedded NUL bytes, so segment payloads can be written as
// string literals with an explicit length.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Offset of the first marker code (the byte after 0xFF) at or after from, or npos.
size_t FindMarker(const Bytes& b, uint8_t code, size_t from = 2) {
    // The bound i + 1 < size keeps b[i + 1] in range, so a 0xFF in the last byte is never matched.
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == code) return i + 1;
    return std::string::npos;
}

// n fill bytes followed by data (built without growing the vector).
Bytes Prefixed(size_t n, uint8_t fill, const Bytes& data) {
    // Sizing the vector once with the fill value and copying data over its tail gives n junk bytes
    // and then the JPEG. For example, n = 7 puts the SOI at offset 7.
    Bytes b(n + data.size(), fill);
    std::copy(data.begin(), data.end(), b.begin() + long(n));
    return b;
}

// Writes v as a big-endian 16-bit value, which is the byte order of JPEG segment lengths and
// frame-header dimensions. Only the low 16 bits of v are kept.
void PutBE16(Bytes& b, size_t at, int v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// Quality 90 on the test card gives a small valid baseline or progressive file for the tests that
// damage, cut or scale it.
Bytes SmallJpeg(int w = 64, int h = 48, bool progressive = false) {
    auto card = TestCard(w, h);
    TJpegEncodeOptions o;
    o.Progressive = progressive;
    o.Quality = 90;
    return Encode(*card, o);
}

// A stream that accepts only the first `limit` bytes written.
class TShortStream : public TMemoryStream {
  public:
    // limit_ caps the total stream size, not the size of a single write.
    explicit TShortStream(int64_t limit) : limit_(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // Accepts only what still fits under the limit, and never a negative count. With limit
        // 1000, size 900 and count 300, only 100 bytes are written, and the short return value is
        // what the encoder must detect.
        int64_t n = std::clamp<int64_t>(limit_ - Size(), 0, count);
        return TMemoryStream::Write(buffer, n);
    }

  private:
    int64_t limit_;
};

// A stream whose reads and writes raise once `limit` bytes have passed.
class TFailingStream : public TMemoryStream {
  public:
    TFailingStream(const Bytes& data, int64_t limit) : TMemoryStream(data), limit_(limit) {}
    int64_t Read(void* buffer, int64_t count) override {
        // Reads are bounded by the read position. With a limit of 200, any read that would reach
        // past byte 200 throws before it copies anything.
        if (Position() + count > limit_) throw EReadError("disk gone");
        return TMemoryStream::Read(buffer, count);
    }
    int64_t Write(const void* buffer, int64_t count) override {
        // Writes are bounded by the total size, so the first write that would grow the stream past
        // the limit throws and leaves the earlier bytes in place.
        if (Size() + count > limit_) throw EWriteError("disk full");
        return TMemoryStream::Write(buffer, count);
    }

  private:
    int64_t limit_;
};

} // namespace

// ---- round trips ----------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    int colorSpace, quality, dct;
    bool progressive, optimize;
    int smoothing;
    // The mean absolute difference between the decoded bitmap and the test card. It is looser for
    // low quality and progressive coding, and tighter for RGB, which has no colour transform.
    double maxMeanError; // per sample, against the source
};

TEST(JpegRoundTrip, SettingsReadBack) {
    // The dct field feeds DCTMethod, where 0 is the slow method and 2 is floating point, as the
    // case names say. The smoothing field feeds the encoder's Smoothing option.
    const RoundTripCase cases[] = {
        {"YCbCr quality 95", jcsYCbCr, 95, 1, false, false, 0, 3.0},
        {"YCbCr quality 30 progressive", jcsYCbCr, 30, 1, true, false, 0, 6.0},
        {"optimised Huffman tables, slow DCT", jcsYCbCr, 80, 0, false, true, 0, 3.0},
        {"floating-point DCT, smoothing 40", jcsYCbCr, 80, 2, false, false, 40, 4.0},
        {"progressive and optimised", jcsYCbCr, 85, 1, true, true, 0, 3.0},
        {"RGB", jcsRGB, 90, 1, false, false, 0, 2.0},
        {"RGB progressive", jcsRGB, 90, 1, true, false, 0, 2.0},
    };
    auto card = TestCard(80, 60);
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        TJpegEncodeOptions o;
        o.ColorSpace = c.colorSpace;
        o.Quality = c.quality;
        o.DCTMethod = c.dct;
        o.Progressive = c.progressive;
        o.OptimizeCoding = c.optimize;
        o.Smoothing = c.smoothing;
        Bytes file = Encode(*card, o);
        ASSERT_GT(file.size(), 100u);
        // SOF0 (0xC0) marks a baseline frame and SOF2 (0xC2) a progressive one, so the frame type
        // written must follow the Progressive option.
        EXPECT_EQ(FindMarker(file, c.progressive ? 0xC2 : 0xC0) != std::string::npos, true);

        Decoded d = Decode(file);
        ASSERT_FALSE(d.aborted) << d.reason;
        // Rows counts the decoded scanlines, so a complete decode reports all 60.
        EXPECT_EQ(d.result.Rows, 60);
        EXPECT_EQ(d.result.Width, 80);
        EXPECT_EQ(d.result.Height, 60);
        EXPECT_EQ(d.result.ColorSpace, c.colorSpace);
        EXPECT_EQ(d.result.SamplesPerPixel, 3);
        EXPECT_EQ(d.result.Progressive, c.progressive);
        EXPECT_EQ(d.result.WarningCount, 0);
        ASSERT_EQ(d.bitmap->PixelFormat(), ie24RGB);
        EXPECT_LT(MeanDifference(*card, *d.bitmap), c.maxMeanError);
        // Channel order: the red block stays red, the blue block blue.
        TRGB red = Pixel24(*d.bitmap, 4, 4), blue = Pixel24(*d.bitmap, 75, 4);
        EXPECT_GT(red.r, 200);
        EXPECT_LT(red.b, 60);
        EXPECT_GT(blue.b, 200);
        EXPECT_LT(blue.r, 60);
    }
}

TEST(JpegRoundTrip, CmykAndYcck) {
    struct Case {
        const char* name;
        int colorSpace, adobeTransform;
    } cases[] = {{"CMYK", jcsCMYK, 0}, {"YCCK", jcsYCCK, 2}};
    auto card = TestCard(48, 32);
    const std::string djpeg = FindTool("djpeg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJpegEncodeOptions o;
        o.ColorSpace = c.colorSpace;
        o.Quality = 95;
        Bytes file = Encode(*card, o);
        // The Adobe marker names the transform; a CMYK file also carries a JFIF header.
        size_t app14 = FindMarker(file, 0xEE);
        ASSERT_NE(app14, std::string::npos);
        // Counting from the code byte, the Adobe segment has a 2-byte length, 5 bytes of "Adobe",
        // a 2-byte version and two 2-byte flag words, so the transform byte sits at code offset +
        // 14.
        EXPECT_EQ(file[app14 + 14], c.adobeTransform);
        EXPECT_EQ(FindMarker(file, 0xE0) != std::string::npos, c.colorSpace == jcsCMYK);

        TJpegDecodeOptions native;
        // NativeFormat keeps the four stored channels as an ieCMYK bitmap instead of converting
        // them to 24-bit RGB.
        native.NativeFormat = true;
        Decoded n = Decode(file, native);
        ASSERT_FALSE(n.aborted) << n.reason;
        EXPECT_EQ(n.result.ColorSpace, c.colorSpace);
        EXPECT_EQ(n.result.SamplesPerPixel, 4);
        EXPECT_EQ(n.bitmap->PixelFormat(), ieCMYK);
        Decoded d = Decode(file);
        ASSERT_FALSE(d.aborted) << d.reason;
        ASSERT_EQ(d.bitmap->PixelFormat(), ie24RGB);
        EXPECT_LT(MeanDifference(*card, *d.bitmap), 4.0);
        TRGB red = Pixel24(*d.bitmap, 4, 4);
        EXPECT_GT(red.r, 200);
        EXPECT_LT(red.b, 60);

        // The cross-check with another decoder runs only when djpeg is installed. Without it, each
        // case still passes on the library's own decode.
        if (djpeg.empty()) continue;
        twtest::TempDir tmp; // another reader agrees on the colours
        twtest::WriteFile(tmp.file("c.jpg"), file);
        ASSERT_EQ(RunTool({djpeg, "-pnm", "-outfile", tmp.file("c.ppm"), tmp.file("c.jpg")}), 0);
        Pnm ref;
        ASSERT_TRUE(ReadPnm(twtest::ReadFile(tmp.file("c.ppm")), ref));
        // The PPM holds 3 bytes per pixel in R, G, B order on a 48-wide image, so 3 * (4 * 48 + 4)
        // is pixel (4, 4) inside the red block.
        const uint8_t* topLeft = ref.data.data() + 3 * (4 * 48 + 4);
        EXPECT_GT(topLeft[0], 200);
        EXPECT_LT(topLeft[2], 60);
    }
}

TEST(JpegRoundTrip, QualityAndOptimisationChangeTheSize) {
    auto card = TestCard(96, 64);
    TJpegEncodeOptions o;
    o.Quality = 95;
    const size_t q95 = Encode(*card, o).size();
    o.Quality = 20;
    const size_t q20 = Encode(*card, o).size();
    o.OptimizeCoding = true;
    const size_t q20opt = Encode(*card, o).size();
    // Lower quality quantises more coarsely, so the quality 20 file must be smaller than the
    // quality 95 one.
    EXPECT_GT(q95, q20);
    // At the same quality, optimised Huffman tables built from this image's own symbol counts must
    // beat the default tables.
    EXPECT_LT(q20opt, q20);
}

TEST(JpegRoundTrip, RgbFileStoresRedGreenBlue) {
    // A JPEG written in the RGB colour space holds the samples in R, G, B order with
    // an Adobe marker saying "no transform"; djpeg (another reader) sees the colours.
    auto card = TestCard(32, 32);
    TJpegEncodeOptions o;
    o.ColorSpace = jcsRGB;
    o.Quality = 100;
    Bytes file = Encode(*card, o);
    size_t app14 = FindMarker(file, 0xEE);
    ASSERT_NE(app14, std::string::npos);
    // The "Adobe" identifier starts right after the 2-byte length, at code offset + 3.
    EXPECT_EQ(std::string(file.begin() + long(app14) + 3, file.begin() + long(app14) + 8), "Adobe");
    EXPECT_EQ(file[app14 + 14], 0); // transform 0: RGB
    EXPECT_EQ(FindMarker(file, 0xE0), std::string::npos); // no JFIF for RGB

    const std::string djpeg = FindTool("djpeg");
    // Unlike the CMYK test, this whole test is skipped without djpeg, since the external check is
    // its main point.
    if (djpeg.empty()) GTEST_SKIP() << "djpeg not installed";
    twtest::TempDir tmp;
    twtest::WriteFile(tmp.file("rgb.jpg"), file);
    ASSERT_EQ(RunTool({djpeg, "-pnm", "-outfile", tmp.file("rgb.ppm"), tmp.file("rgb.jpg")}), 0);
    Pnm ref;
    ASSERT_TRUE(ReadPnm(twtest::ReadFile(tmp.file("rgb.ppm")), ref));
    ASSERT_EQ(ref.channels, 3);
    // Pixel (4, 4) of a 32-wide RGB image. Quality 100 makes the tight thresholds of 240 and 15
    // hold.
    const uint8_t* topLeft = ref.data.data() + 3 * (4 * 32 + 4);
    EXPECT_GT(topLeft[0], 240); // R
    EXPECT_LT(topLeft[2], 15);  // B
}

TEST(JpegRoundTrip, GrayFile) {
    auto card = TestCard(40, 30);
    TJpegEncodeOptions o;
    o.ColorSpace = jcsGray;
    o.Quality = 100;
    Bytes file = Encode(*card, o);
    TJpegDecodeOptions native;
    native.NativeFormat = true;
    Decoded g = Decode(file, native);
    ASSERT_FALSE(g.aborted) << g.reason;
    EXPECT_EQ(g.result.ColorSpace, jcsGray);
    EXPECT_EQ(g.result.SamplesPerPixel, 1);
    ASSERT_EQ(g.bitmap->PixelFormat(), ie8g);
    Decoded c = Decode(file);
    ASSERT_EQ(c.bitmap->PixelFormat(), ie24RGB);
    // Sampling every 7th row and every 5th column covers the image without checking each pixel.
    for (int y = 0; y < 30; y += 7) {
        for (int x = 0; x < 40; x += 5) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            TRGB src = Pixel24(*card, x, y);
            // The luminance of the JPEG colour transform.
            double luma = 0.299 * src.r + 0.587 * src.g + 0.114 * src.b;
            uint8_t gray = Pixel8(*g.bitmap, x, y);
            // A tolerance of 3 allows for the rounding of quality-100 quantisation and the DCT.
            EXPECT_NEAR(gray, luma, 3.0);
            TRGB expanded = Pixel24(*c.bitmap, x, y);
            // Expanding gray to 24-bit RGB copies the one sample into all three channels, so the
            // match must be exact.
            EXPECT_EQ(expanded, MakeRGB(gray, gray, gray));
        }
    }
}

TEST(JpegRoundTrip, Density) {
    struct Case {
        int dpiX, dpiY, wantX, wantY;
    } cases[] = {{72, 150, 72, 150}, {300, 300, 300, 300}, {70000, 0, 65535, 1}};
    auto card = TestCard(16, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpiX) + " x " + std::to_string(c.dpiY));
        TJpegEncodeOptions o;
        o.DpiX = c.dpiX;
        o.DpiY = c.dpiY;
        Bytes file = Encode(*card, o);
        // JFIF APP0 right after SOI: unit at 13, densities at 14 and 16.
        ASSERT_EQ(std::string(file.begin() + 6, file.begin() + 11), std::string("JFIF\0", 5));
        // Unit 1 means dots per inch. Each density is a big-endian 16-bit value.
        EXPECT_EQ(file[13], 1);
        EXPECT_EQ(file[14] * 256 + file[15], c.wantX);
        EXPECT_EQ(file[16] * 256 + file[17], c.wantY);
        TJpegDecodeOptions po;
        // ParamsOnly reads the header and returns without decoding scanlines, so Rows stays 0 and
        // the bitmap stays empty.
        po.ParamsOnly = true;
        Decoded d = Decode(file, po);
        ASSERT_FALSE(d.aborted);
        EXPECT_EQ(d.result.DensityUnit, 1);
        EXPECT_EQ(d.result.XDensity, c.wantX);
        EXPECT_EQ(d.result.YDensity, c.wantY);
        EXPECT_EQ(d.result.Rows, 0);
        EXPECT_TRUE(d.bitmap->IsEmpty());
    }
}

// ---- markers ----------------------------------------------------------------------

TEST(JpegMarkers, WrittenInOrderAndReadBackByteForByte) {
    // Each payload starts with the identifier that readers use to tell APP segments apart: Exif
    // and XMP share APP1, ICC uses APP2, IPTC in a Photoshop block uses APP13 and JFXX uses APP0.
    Bytes exif = Str(std::string("Exif\0\0MM\0*\0\0\0\x08", 14));
    // Two ICC chunks, 1 of 2 and 2 of 2. The first, at 3000 bytes, is far larger than the others,
    // which checks that long payloads survive intact.
    Bytes icc1 = Str(std::string("ICC_PROFILE\0\x01\x02", 14) + std::string(3000, 'a'));
    Bytes icc2 = Str(std::string("ICC_PROFILE\0\x02\x02", 14) + std::string(70, 'b'));
    Bytes xmp = Str(std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
    Bytes iptc = Str(std::string("Photoshop 3.0\0", 14) + std::string("8BIM\x04\x04\0\0\0\0\0\x08", 12) +
                     std::string("\x1c\x02\x05\0\x03" "abc", 8));
    Bytes jfxx = Str(std::string("JFXX\0\x10", 6));
    // A segment length counts its own two bytes and is at most 65535, which leaves 65533 bytes of
    // payload.
    Bytes big(65533, 0x5A); // the largest payload a segment holds
    Bytes comment = Str("a comment");
    // An empty APP10 payload checks that a segment holding only its length field survives the
    // round trip.
    Bytes empty;
    Bytes adobe = Str(std::string("Adobe\0\x64\0\0\0\0\x01", 12));
    const std::vector<TJpegSegment> written = {
        {0xE1, exif}, {0xE2, icc1}, {0xE2, icc2}, {0xE1, xmp}, {0xED, iptc},
        {0xE0, jfxx}, {0xEF, big},  {0xFE, comment}, {0xEA, empty},
    };
    TJpegEncodeOptions o;
    // The options hold pointers into the Bytes objects, not copies, so those vectors must outlive
    // the Encode call.
    for (const auto& s : written) o.Markers.push_back({s.Code, s.Data.data(), s.Data.size()});
    o.Markers.push_back({0xEE, adobe.data(), adobe.size()}); // not written: the library owns APP14
    Bytes eoi = {1, 2};
    // EOI (0xD9) and DQT (0xDB) are structural markers. The encoder drops them instead of writing
    // them as metadata, which is why they are absent from the expected list.
    o.Markers.push_back({0xD9, eoi.data(), eoi.size()}); // not a segment kept with an image
    o.Markers.push_back({0xDB, eoi.data(), eoi.size()});
    auto card = TestCard(24, 24);
    Bytes file = Encode(*card, o);

    Decoded d = Decode(file);
    ASSERT_FALSE(d.aborted) << d.reason;
    // The library's own JFIF header is not kept; everything else comes back in order.
    EXPECT_EQ(d.result.Markers, written);
    EXPECT_EQ(FindMarker(file, 0xEE), std::string::npos);
}

TEST(JpegMarkers, OversizedSegmentRaisesLibraryError) {
    // 65534 bytes is one more than the largest payload, so the length field would need 65536,
    // which does not fit in 16 bits.
    Bytes huge(65534, 1);
    TJpegEncodeOptions o;
    o.Markers.push_back({0xE5, huge.data(), huge.size()});
    auto card = TestCard(8, 8);
    TMemoryStream out;
    bool aborted = false;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    try {
        // The library error escapes as an EIEJpegException carrying the library's message text,
        // and the abort flag is set as well.
        JpegEncode(out, *card, o, p);
        ADD_FAILURE() << "no exception";
    } catch (const EIEJpegException& e) {
        EXPECT_STREQ(e.what(), "Bogus marker length");
    }
    EXPECT_TRUE(aborted);
}

// ---- scaling ---------------------------------------------------------------------

TEST(JpegScale, FixedScales) {
    struct Case {
        int scale, width, height, used;
    } cases[] = {
        {1, 101, 75, 1}, {2, 51, 38, 2}, {3, 26, 19, 4}, {4, 13, 10, 8}, {9, 101, 75, 1},
    };
    Bytes file = SmallJpeg(101, 75);
    for (const Case& c : cases) {
        SCOPED_TRACE("JpegScale " + std::to_string(c.scale));
        TJpegDecodeOptions o;
        o.Scale = c.scale;
        Decoded d = Decode(file, o);
        ASSERT_FALSE(d.aborted) << d.reason;
        EXPECT_EQ(d.bitmap->Width(), c.width);
        EXPECT_EQ(d.bitmap->Height(), c.height);
        EXPECT_EQ(d.result.Rows, c.height);
        EXPECT_EQ(d.result.ScaleUsed, c.used);
        // The original dimensions are reported at full size whatever scale was used.
        EXPECT_EQ(d.result.OriginalWidth, 101);
        EXPECT_EQ(d.result.OriginalHeight, 75);
    }
}

TEST(JpegScale, AutomaticScaleFromRequestedSize) {
    struct Case {
        int fileW, fileH, wantW, wantH, width, height;
    } cases[] = {
        {2400, 1600, 300, 200, 300, 200},   // one eighth
        {2000, 1600, 300, 200, 500, 400},   // one quarter: an eighth would be too small
        {2000, 1600, 3000, 3000, 2000, 1600}, // larger than the image: full size
        {2000, 1600, 300, 0, 2000, 1600},   // no height requested: full size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileW) + " x " + std::to_string(c.fileH) + " asked " +
                     std::to_string(c.wantW) + " x " + std::to_string(c.wantH));
        TIEBitmap flat;
        // A flat, newly allocated bitmap encodes to a small file even at these sizes, so only the
        // header dimensions matter here.
        ASSERT_TRUE(flat.Allocate(c.fileW, c.fileH, ie24RGB));
        Bytes file = Encode(flat);
        TJpegDecodeOptions o;
        o.Scale = 0;
        o.RequestWidth = c.wantW;
        o.RequestHeight = c.wantH;
        Decoded d = Decode(file, o);
        ASSERT_FALSE(d.aborted) << d.reason;
        EXPECT_EQ(d.result.Width, c.width);
        EXPECT_EQ(d.result.Height, c.height);
        // ScaleUsed is the divisor, so it equals the file width divided by the decoded width: 2400
        // / 300 = 8 and 2000 / 500 = 4.
        EXPECT_EQ(d.result.ScaleUsed, c.fileW / c.width);
    }
}

// ---- partial decoding ----------------------------------------------------------------

TEST(JpegDecode, MaxRowsStopsEarlyWithoutAbort) {
    Bytes file = SmallJpeg(40, 40);
    TJpegDecodeOptions o;
    // MaxRows stops decoding after 10 scanlines without setting the abort flag.
    o.MaxRows = 10;
    Decoded d = Decode(file, o);
    EXPECT_FALSE(d.aborted) << d.reason;
    EXPECT_EQ(d.result.Rows, 10);
    // The bitmap is still allocated at the full 40 rows, and only the first 10 are filled.
    EXPECT_EQ(d.bitmap->Height(), 40);
}

TEST(JpegDecode, ProgressIsReportedOncePerPercentStep) {
    // 250 rows is more than the 100 percent steps, so several rows map to the same percentage.
    // This checks that the handler is called only when the value changes.
    Bytes file = SmallJpeg(16, 250);
    bool aborted = false;
    std::vector<int> seen;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    p.Handler = [&](void*, int percent) { seen.push_back(percent); };
    TMemoryViewStream s(file.data(), file.size());
    TIEBitmap bmp;
    TJpegDecodeResult r;
    // nullptr and {} are passed for the second argument and the default decode options.
    JpegDecode(s, nullptr, bmp, {}, p, r);
    ASSERT_FALSE(aborted);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // adjacent_find returns end only if no two neighbouring values are equal. Together with
    // is_sorted, this means the reported percentages rise strictly.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()); // no repeats
}

TEST(JpegDecode, AbortFromTheProgressHandlerStopsDecoding) {
    Bytes file = SmallJpeg(16, 200);
    bool aborted = false;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    p.Handler = [&](void*, int percent) {
        // The handler aborts by setting the same flag the decoder polls, and from then on the
        // decoder stops reading rows.
        if (percent >= 25) aborted = true;
    };
    TMemoryViewStream s(file.data(), file.size());
    TIEBitmap bmp;
    TJpegDecodeResult r;
    JpegDecode(s, nullptr, bmp, {}, p, r);
    EXPECT_TRUE(aborted);
    // On a 200-row image, 25 percent is reached at row 50, and no row is decoded after the handler
    // sets the flag.
    EXPECT_EQ(r.Rows, 50);
}

// ---- start search and datastream length ------------------------------------------------

TEST(JpegFindStart, WithinNinetyNineBytes) {
    const Bytes jpeg = SmallJpeg(8, 8);
    struct Case {
        size_t junk;
        int64_t want;
    } cases[] = {{0, 0}, {50, 50}, {99, 99}, {100, -1}, {150, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.junk) + " bytes of junk");
        // The fill byte 0x20 never forms an FF D8 pair, so the only start is the real one.
        TMemoryStream s(Prefixed(c.junk, 0x20, jpeg));
        s.SetPosition(0);
        EXPECT_EQ(JpegFindStart(s), c.want);
        // The search restores the stream position, so callers can search first and then read from
        // where they were.
        EXPECT_EQ(s.Position(), 0);
    }
    // From a position other than 0.
    TMemoryStream s(Prefixed(10, 0, jpeg));
    s.SetPosition(4);
    // The result is an absolute offset (10), not one counted from the start position (4).
    EXPECT_EQ(JpegFindStart(s), 10);
    EXPECT_EQ(s.Position(), 4);
    // FF D8 without a following FF is not a start.
    TMemoryStream t(Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD8, 0xFF, 0xE0});
    // A start needs FF D8 FF. The first FF D8 is followed by 00, so the search goes on to offset
    // 3.
    EXPECT_EQ(JpegFindStart(t), 3);
}

TEST(JpegStreamLength, EndsAtEndOfImage) {
    const Bytes jpeg = SmallJpeg(20, 20);
    Bytes b = Prefixed(7, 0xAB, jpeg);
    // The 300 trailing bytes are 0xFF, which could be taken for marker fill. The length must still
    // stop at the real EOI.
    b.resize(b.size() + 300, 0xFF); // trailing data, itself fill bytes
    TMemoryStream s(b);
    s.SetPosition(7);
    // The length is counted from the current position (7), and that position is restored
    // afterwards.
    EXPECT_EQ(JpegStreamLength(s), int64_t(jpeg.size()));
    EXPECT_EQ(s.Position(), 7);

    // Fill bytes before the end-of-image marker still end the datastream.
    Bytes filled(jpeg.begin(), jpeg.end() - 2);
    filled.insert(filled.end(), {0xFF, 0xFF, 0xFF, 0xD9, 1, 2, 3});
    TMemoryStream f(filled);
    // The stream is the JPEG without its EOI, then FF FF FF D9, then 3 extra bytes. The extra 0xFF
    // bytes before D9 are fill, and the length ends just after D9, which leaves out only the 3
    // trailing bytes.
    EXPECT_EQ(JpegStreamLength(f), int64_t(filled.size() - 3));

    // Without an end-of-image marker: up to the end of the stream.
    Bytes cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
    TMemoryStream c(cut);
    EXPECT_EQ(JpegStreamLength(c), int64_t(cut.size()));

    // A segment length below 2 does not make the scan go backwards.
    Bytes bad = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0xFF, 0xD9, 0x00};
    TMemoryStream bs(bad);
    EXPECT_EQ(JpegStreamLength(bs), 8);
}

// ---- ICC profile chunks ---------------------------------------------------------------------

namespace {

Bytes IccChunk(int seq, int total, const std::string& data) {
    // The identifier is 12 bytes, including its NUL, and is followed by a 1-based sequence number
    // and the total chunk count, then the profile data.
    return Str(std::string("ICC_PROFILE", 12) + char(seq) + char(total) + data);
}

Bytes WithMarkers(const std::vector<TJpegSegment>& segments) {
    TJpegEncodeOptions o;
    // The options point into the segment vectors, which the caller keeps alive until Encode
    // returns.
    for (const auto& s : segments) o.Markers.push_back({s.Code, s.Data.data(), s.Data.size()});
    auto card = TestCard(8, 8);
    return Encode(*card, o);
}

} // namespace

TEST(JpegIcc, ChunksJoinedInSequenceOrder) {
    struct Case {
        const char* name;
        std::vector<TJpegSegment> segments;
        std::string want;
    } cases[] = {
        {"one chunk", {{0xE2, IccChunk(1, 1, "whole")}}, "whole"},
        {"chunks out of order", {{0xE2, IccChunk(2, 3, "BB")}, {0xE2, IccChunk(3, 3, "CCC")}, {0xE2, IccChunk(1, 3, "A")}},
         "ABBCCC"},
        {"a chunk missing", {{0xE2, IccChunk(1, 3, "A")}, {0xE2, IccChunk(3, 3, "CCC")}}, "ACCC"},
        {"other APP2 data ignored", {{0xE2, Str("FPXR\0stuff")}, {0xE2, IccChunk(1, 1, "p")}}, "p"},
        {"chunk number 0 ignored", {{0xE2, IccChunk(0, 1, "zero")}, {0xE2, IccChunk(1, 1, "one")}}, "one"},
        {"header cut short", {{0xE2, Str(std::string("ICC_PROFILE\0\x01", 13))}}, ""},
        {"no profile", {{0xE1, Str("Exif")}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = WithMarkers(c.segments);
        TMemoryStream s(file);
        std::vector<uint8_t> profile = JpegCollectIccProfile(s);
        EXPECT_EQ(std::string(profile.begin(), profile.end()), c.want);
        // Collecting the profile leaves the stream position where it was.
        EXPECT_EQ(s.Position(), 0);
    }
}

TEST(JpegIcc, ProfileAfterTheFrameHeaderIsFound) {
    // Move the APP2 segment of a small file behind its SOF marker.
    Bytes file = WithMarkers({{0xE2, IccChunk(1, 1, "late profile")}});
    // The result minus 1 is the 0xFF of the APP2 marker. The length field counts itself but not
    // the two marker bytes, so adding 2 gives the whole segment.
    size_t app2 = FindMarker(file, 0xE2) - 1;
    size_t len = size_t(file[app2 + 2] * 256 + file[app2 + 3]) + 2;
    Bytes segment(file.begin() + long(app2), file.begin() + long(app2 + len));
    file.erase(file.begin() + long(app2), file.begin() + long(app2 + len));
    size_t sof = FindMarker(file, 0xC0) - 1;
    size_t sofLen = size_t(file[sof + 2] * 256 + file[sof + 3]) + 2;
    // The segment is inserted right after the SOF0 segment, so the collector must read past the
    // frame header and not stop at it.
    file.insert(file.begin() + long(sof + sofLen), segment.begin(), segment.end());
    TMemoryStream s(file);
    std::vector<uint8_t> profile = JpegCollectIccProfile(s);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), "late profile");
    Decoded d = Decode(file);
    // An APP segment between SOF and the first scan is still legal, so the file decodes.
    EXPECT_FALSE(d.aborted) << d.reason;
}

// ---- library errors and hostile files --------------------------------------------------

TEST(JpegErrors, DamagedFilesAbortCleanly) {
    const Bytes good = SmallJpeg(64, 48);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason; // expected reason, or nullptr for "starts with JPEG: "
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "JPEG: Not a JPEG file: starts with 0xff 0xd9"});
    cases.push_back({"not a JPEG", Str("GIF89a......"), "JPEG: Not a JPEG file: starts with 0x47 0x49"});
    // 60 bytes ends inside the header segments. The exact library message depends on where the cut
    // falls, so only the "JPEG: " prefix is checked.
    cases.push_back({"cut in the header", Bytes(good.begin(), good.begin() + 60), nullptr});
    cases.push_back({"cut before the first scan", Bytes(good.begin(), good.begin() + long(FindMarker(good, 0xDA) - 1)),
                     "JPEG: Invalid JPEG file structure: missing SOS marker"});
    cases.push_back({"cut before the frame header", Bytes(good.begin(), good.begin() + long(FindMarker(good, 0xC0) - 1)),
                     "JPEG: JPEG datastream contains no image"});
    {
        // The DHT layout is code, 2 length bytes, then the class and id byte, then 16 code counts
        // at code offset + 4. Setting all counts to 255 declares 4080 codes, which is more than
        // 256.
        Bytes b = good; // Huffman code counts adding up to more than 256 codes
        size_t dht = FindMarker(b, 0xC4);
        for (int i = 0; i < 16; ++i) b[dht + 4 + size_t(i)] = 0xFF;
        cases.push_back({"corrupt Huffman table", b, "JPEG: Bogus Huffman table definition"});
    }
    {
        Bytes b = good; // a segment length of 1
        size_t dqt = FindMarker(b, 0xDB);
        // Overwrites the DQT length with 1, which is shorter than the length field itself.
        PutBE16(b, dqt + 1, 1);
        cases.push_back({"bad segment length", b, nullptr});
    }
    {
        Bytes b = good; // 12-bit precision in the frame header
        // The SOF layout is code, 2 length bytes, then precision at code offset + 3, height at +
        // 4, width at + 6, component count at + 8, and per component an id byte followed by the
        // sampling byte.
        b[FindMarker(b, 0xC0) + 3] = 12;
        cases.push_back({"unsupported precision", b, "JPEG: Unsupported JPEG data precision 12"});
    }
    {
        Bytes b = good; // width 0
        PutBE16(b, FindMarker(b, 0xC0) + 6, 0);
        cases.push_back({"zero width", b, nullptr});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        // Every kind of damage must come back as an abort with a reason, never as an exception.
        ASSERT_NO_THROW(d = Decode(c.bytes));
        EXPECT_TRUE(d.aborted);
        if (c.reason) EXPECT_EQ(d.reason, c.reason);
        else EXPECT_EQ(d.reason.rfind("JPEG: ", 0), 0u) << d.reason;
    }
}

TEST(JpegErrors, ScanDataCutByTheEndOfTheFileIsAFailure) {
    const Bytes good = SmallJpeg(64, 64);
    // The file ends inside the scan: the library would fill the rest with gray and warn.
    Bytes cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    Decoded d = Decode(cut);
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(d.reason, "JPEG: the data ends early: the file stops inside the compressed image data");
    // The abort still records the warning the library raised when it ran out of data.
    EXPECT_EQ(d.result.LastWarning, int(JWRN_HIT_MARKER));
    // The same scan ended by an end-of-image marker inside the file is damaged data, not a
    // short file: it decodes with the library's warning, as before.
    Bytes marked = cut;
    marked.insert(marked.end(), {0xFF, 0xD9});
    Decoded m = Decode(marked);
    EXPECT_FALSE(m.aborted) << m.reason;
    EXPECT_EQ(m.result.Rows, 64);
    EXPECT_EQ(m.result.LastWarning, int(JWRN_HIT_MARKER));
    // A complete scan whose end-of-image marker is missing is complete.
    Bytes noEoi(good.begin(), good.end() - 2);
    Decoded n = Decode(noEoi);
    EXPECT_FALSE(n.aborted) << n.reason;
    EXPECT_EQ(n.result.Rows, 64);
}

TEST(JpegErrors, ThousandsOfScansAreRefused) {
    const Bytes prog = SmallJpeg(32, 32, true);
    // Repeat the last scan (a refinement scan) until there are thousands of them.
    size_t lastSos = 0;
    // Each search starts one byte past the previous hit, and lastSos ends at the 0xFF of the last
    // SOS in the file.
    for (size_t at = 0; (at = FindMarker(prog, 0xDA, at + 1)) != std::string::npos;) lastSos = at - 1;
    ASSERT_GT(lastSos, 0u);
    // The scan runs from its SOS marker up to, but not including, the file's EOI.
    Bytes scan(prog.begin() + long(lastSos), prog.end() - 2);
    auto build = [&](int copies) {
        // Each copy goes after the original scans, with one EOI at the end. 3000 copies exceed the
        // 1000-scan limit named in the reason, and 300 do not.
        Bytes b(prog.begin(), prog.end() - 2);
        for (int i = 0; i < copies; ++i) b.insert(b.end(), scan.begin(), scan.end());
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    Decoded many = Decode(build(3000));
    EXPECT_TRUE(many.aborted);
    EXPECT_EQ(many.reason, "JPEG: the file has more than 1000 scans");
    // A few hundred repeated scans are only odd: they decode, with warnings.
    Decoded some = Decode(build(300));
    EXPECT_FALSE(some.aborted) << some.reason;
    EXPECT_EQ(some.result.Rows, 32);
}

TEST(JpegErrors, HugeDeclaredSizesAreRefusedBeforeAllocating) {
    // A tiny progressive file that declares 16384 x 16384 pixels (at the pixel limit):
    // the library's coefficient buffers would take 1.5 GiB, and the file holds far less
    // than the one bit per block that any Huffman-coded image needs.
    auto card = TestCard(16, 16);
    TJpegEncodeOptions o;
    o.Progressive = true;
    Bytes file = Encode(*card, o);
    size_t sof = FindMarker(file, 0xC2);
    // 4:4:4 sampling so that all three components are full size.
    for (int c = 0; c < 3; ++c) file[sof + 10 + size_t(3 * c)] = 0x11;
    PutBE16(file, sof + 4, 16384);
    PutBE16(file, sof + 6, 16384);
    Decoded d = Decode(file);
    EXPECT_TRUE(d.aborted);
    // The reason gives the declared size and the file's byte count, and the decode is refused
    // before the bitmap is allocated.
    EXPECT_EQ(d.reason, "JPEG: a 16384 x 16384 image cannot come from 286 bytes of data");
    EXPECT_TRUE(d.bitmap->IsEmpty());

    // Beyond the decoded-pixel limit the library is not even started.
    PutBE16(file, sof + 4, 65000);
    PutBE16(file, sof + 6, 65000);
    Decoded e = Decode(file);
    EXPECT_TRUE(e.aborted);
    EXPECT_NE(e.reason.find("exceeds the limit"), std::string::npos) << e.reason;
    // The header alone can still be read.
    TJpegDecodeOptions po;
    po.ParamsOnly = true;
    Decoded h = Decode(file, po);
    // ParamsOnly skips the pixel limit, so the oversized header is still reported in full.
    EXPECT_FALSE(h.aborted);
    EXPECT_EQ(h.result.Width, 65000);
}

TEST(JpegErrors, StreamExceptionsWhileReadingBecomeAnAbort) {
    const Bytes good = SmallJpeg(64, 64);
    // Reads past byte 200 throw. That falls inside the headers or the start of the scan, depending
    // on the file.
    TFailingStream s(good, 200);
    bool aborted = false;
    std::string reason;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    p.AbortReason = &reason;
    TIEBitmap bmp;
    TJpegDecodeResult r;
    // The stream's exception is caught inside the decoder and turned into an abort flag plus a
    // reason that includes the exception's message.
    EXPECT_NO_THROW(JpegDecode(s, nullptr, bmp, {}, p, r));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(reason, "JPEG: the stream could not be read (disk gone)");
}

// ---- writer failures ---------------------------------------------------------------------

TEST(JpegWriterErrors, EmptyBitmapWritesNothing) {
    TIEBitmap empty;
    TMemoryStream out;
    bool aborted = false;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    // An empty bitmap sets the abort flag before anything is written, so the stream stays at size
    // 0.
    JpegEncode(out, empty, {}, p);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(out.Size(), 0);
}

TEST(JpegWriterErrors, ShortWriteStopsAndSetsTheAbortFlag) {
    TIEBitmap big;
    ASSERT_TRUE(big.Allocate(600, 600, ie24RGB));
    auto card = TestCard(600, 600);
    // 1000 bytes is far less than a 600 x 600 quality-100 file, so the encoder's output is
    // truncated partway.
    TShortStream out(1000);
    bool aborted = false;
    std::string reason;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    p.AbortReason = &reason;
    TJpegEncodeOptions o;
    o.Quality = 100;
    EXPECT_NO_THROW(JpegEncode(out, *card, o, p));
    EXPECT_TRUE(aborted);
    EXPECT_EQ(reason, "JPEG: the output stream accepted fewer bytes than written");
    // The stream kept exactly its limit. The encoder reports the short write through the abort
    // flag and reason, without an exception.
    EXPECT_EQ(out.Size(), 1000);
}

TEST(JpegWriterErrors, StreamExceptionPassesOn) {
    auto card = TestCard(600, 600);
    // The stream starts empty and throws once more than 70000 bytes would have been written,
    // partway through the encode.
    TFailingStream out({}, 70000);
    bool aborted = false;
    TIEProgressRecord p;
    p.AbortFlag = &aborted;
    TJpegEncodeOptions o;
    o.Quality = 100;
    // Unlike read failures in the decoder, a write exception reaches the caller, and the abort
    // flag is still set.
    EXPECT_THROW(JpegEncode(out, *card, o, p), EWriteError);
    EXPECT_TRUE(aborted);
}

// ---- row colour conversion ---------------------------------------------------------------

TEST(JpegColorConvert, DefaultConversionPairs) {
    struct Case {
        const char* name;
        int from, to;
        // The destination is prefilled with 0xEE, so bytes a conversion does not write, or a pair
        // it does not support, show up as 0xEE.
        Bytes source, want; // want empty: the destination stays untouched
    } cases[] = {
        {"RGB to BGR", iecRGB, iecBGR, {10, 20, 30, 1, 2, 3}, {30, 20, 10, 3, 2, 1}},
        {"BGR to BGR", iecBGR, iecBGR, {10, 20, 30}, {10, 20, 30}},
        {"48-bit little-endian", iecRGB48, iecBGR, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00}, {0x00, 0xAB, 0x12}},
        {"48-bit big-endian", iecRGB48BE, iecBGR, {0x12, 0x34, 0xAB, 0xCD, 0x00, 0xFF}, {0x00, 0xAB, 0x12}},
        // R = Y + 1.402 (Cr-128), G = Y - 0.34414 (Cb-128) - 0.71414 (Cr-128), B = Y + 1.772 (Cb-128)
        {"YCbCr grey", iecYCbCr, iecBGR, {128, 128, 128}, {128, 128, 128}},
        {"YCbCr clamped high", iecYCbCr, iecBGR, {255, 128, 255}, {255, 164, 255}},
        {"YCbCr clamped low", iecYCbCr, iecBGR, {0, 0, 0}, {0, 135, 0}},
        {"YCbCr truncated", iecYCbCr, iecBGR, {100, 140, 90}, {121, 123, 46}},
        // CMYK bytes are 255 - ink: R = C' K' / 255 ...
        {"CMYK to BGR", iecCMYK, iecBGR, {255, 128, 0, 255, 255, 255, 255, 100}, {0, 128, 255, 100, 100, 100}},
        // K' = max(R, G, B), C' = R 255 / K' ...
        {"BGR to CMYK", iecBGR, iecCMYK, {50, 100, 200}, {255, 127, 63, 200}},
        {"RGB to CMYK is not a pair", iecRGB, iecCMYK, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pixel count comes from the source layout: 4 bytes per pixel for CMYK, 6 for the
        // 48-bit formats and 3 otherwise.
        const int bytesPerPixel = c.from == iecCMYK ? 4 : (c.from == iecRGB48 || c.from == iecRGB48BE) ? 6 : 3;
        const int count = int(c.source.size()) / bytesPerPixel;
        Bytes dest(16, 0xEE);
        ColorConvertHook(c.source.data(), c.from, dest.data(), c.to, count, nullptr);
        Bytes want = c.want;
        want.resize(16, 0xEE);
        EXPECT_EQ(dest, want);
    }
}

namespace {
// A file-level counter, so only one test at a time can use CountingHook.
int hookCalls = 0;
void CountingHook(const uint8_t* s, int sf, uint8_t* d, int df, int32_t n, TIOParamsVals* p) {
    ++hookCalls;
    // Counts the call and then does the normal conversion, so images still decode correctly while
    // the hook is installed.
    DefaultColorConvert(s, sf, d, df, n, p);
}
} // namespace

TEST(JpegColorConvert, CodecsCallThroughTheHook) {
    auto card = TestCard(16, 8);
    TJpegEncodeOptions o;
    o.ColorSpace = jcsCMYK;
    // ColorConvertHook is a global used by every codec. It is saved here and restored before the
    // final check so that later tests get the default converter.
    TIEColorConvertProc saved = ColorConvertHook;
    ColorConvertHook = CountingHook;
    hookCalls = 0;
    Bytes file = Encode(*card, o); // BGR -> CMYK per row
    // On an 8-row image, each row converted from BGR to CMYK makes one call, so encoding makes 8
    // calls and decoding adds 8 more.
    EXPECT_EQ(hookCalls, 8);
    Decoded d = Decode(file); // CMYK -> BGR per row
    EXPECT_EQ(hookCalls, 16);
    ColorConvertHook = saved;
    EXPECT_FALSE(d.aborted);
}

TEST(JpegDecode, InvertedCmykAndRawYCbCr) {
    auto card = TestCard(32, 16);
    TJpegEncodeOptions o;
    o.ColorSpace = jcsCMYK;
    Bytes cmyk = Encode(*card, o);
    TJpegDecodeOptions native;
    native.NativeFormat = true;
    Decoded n = Decode(cmyk, native);
    TJpegDecodeOptions invert;
    invert.InvertCmyk = true;
    Decoded i = Decode(cmyk, invert);
    ASSERT_FALSE(i.aborted);
    for (int y = 0; y < 16; y += 5) {
        for (int x = 0; x < 32; x += 7) {
            const uint8_t* p = n.bitmap->Scanline(y) + 4 * x;
            // InvertCmyk complements all four stored samples before the usual CMYK-to-RGB
            // conversion, so it must equal CMYKToRGB applied to 255 minus each native sample.
            EXPECT_EQ(Pixel24(*i.bitmap, x, y), CMYKToRGB(255 - p[0], 255 - p[1], 255 - p[2], 255 - p[3]));
        }
    }

    // Raw YCbCr: the samples arrive unconverted; converting them gives the normal decode
    // within the rounding of the two conversions.
    Bytes ycc = Encode(*card);
    TJpegDecodeOptions raw;
    raw.RawYCbCr = true;
    // Both decodes use the same DCT method, so the only difference left between them is where the
    // colour conversion happens.
    raw.DCTMethod = 0;
    Decoded r = Decode(ycc, raw);
    TJpegDecodeOptions plain;
    plain.DCTMethod = 0;
    Decoded p = Decode(ycc, plain);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.result.ColorSpace, jcsYCbCr);
    TRGB redYcc = Pixel24(*r.bitmap, 4, 4); // stored Y, Cb, Cr of pure red: 76, 85, 255
    // The raw samples sit in the bitmap's byte order, so the B, G and R fields hold Y, Cb and Cr
    // in that order.
    EXPECT_NEAR(redYcc.b, 76, 6);
    EXPECT_NEAR(redYcc.g, 85, 6);
    EXPECT_NEAR(redYcc.r, 255, 6);
    for (int y = 0; y < 16; ++y) {
        Bytes row(3 * 32);
        // Converting each raw row with the same hook should reproduce the normal decode within 2
        // per byte.
        ColorConvertHook(r.bitmap->Scanline(y), iecYCbCr, row.data(), iecBGR, 32, nullptr);
        const uint8_t* q = p.bitmap->Scanline(y);
        for (size_t k = 0; k < row.size(); ++k) EXPECT_NEAR(row[k], q[k], 2) << "row " << y << " byte " << k;
    }
}

TEST(JpegErrors, MutatedCopiesNeverCrash) {
    // Damaged copies of a baseline and a progressive file (a few bytes changed at
    // random, fixed seed): each decodes in full or aborts with a reason.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A fixed linear congruential step, so every run damages the same bytes. Shifting right by
        // 8 drops the low bits, which vary least in this kind of generator.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (bool progressive : {false, true}) {
        const Bytes good = SmallJpeg(48, 40, progressive);
        for (int round = 0; round < 300; ++round) {
            Bytes b = good;
            const int changes = 1 + int(next() % 4);
            // One to four random bytes anywhere in the file, including headers and scan data, get
            // random values.
            for (int k = 0; k < changes; ++k) b[next() % b.size()] = uint8_t(next());
            SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") + " round " + std::to_string(round));
            Decoded d;
            ASSERT_NO_THROW(d = Decode(b));
            if (d.aborted) EXPECT_EQ(d.reason.rfind("JPEG: ", 0), 0u) << d.reason;
            else EXPECT_EQ(d.result.Rows, d.bitmap->Height());
        }
    }
}
