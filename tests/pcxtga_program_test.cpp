// PCX and Targa files written by the program: a photo, an image with alpha, a gray image
// and a 1-bit image, converted in every depth and compression the two writers offer
// (chosen through the user-parameters file), read back by our reader and by Pillow,
// ImageMagick and netpbm. And the date stamp of Targa files under SOURCE_DATE_EPOCH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/imageio.h"
#include "io/params.h"
#include "tests/helpers.h"
#include "tests/refimage.h"
#include "tests/tooldecode.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// ---- the sources ----------------------------------------------------------------------------

struct TSource {
    const char* Name;
    int Width, Height;
    // Called for each pixel; for a OneBit source, WriteSource keeps only whether the red component
    // is nonzero.
    std::function<TRGB(int, int)> Colour;
    // Both WriteSource and Expect test this for null: a null Alpha means no alpha is written and
    // none is expected back.
    std::function<uint8_t(int, int)> Alpha; // none: opaque, no alpha channel
    bool OneBit = false;                    // made as an ie1g image
};

// The expectations are not listed per source: Expect derives them by scanning the colour
// functions, so a new source here is checked without further changes.
std::vector<TSource> Sources() {
    return {
        {"photo", 67, 45,
         [](int x, int y) { return MakeRGB(uint8_t(x * 255 / 66), uint8_t(y * 255 / 44), uint8_t((x * y) % 251)); },
         nullptr},
        {"alpha", 40, 30,
         [](int x, int y) {
             // Six colours in cells 7 pixels wide and 5 tall, so the image has at most six colours
             // and is checked exactly even at 16 colours; for example x=14, y=5 gives (2+1)%6=3,
             // the yellow.
             static const TRGB c[6] = {MakeRGB(230, 20, 20), MakeRGB(20, 230, 20), MakeRGB(20, 20, 230),
                                       MakeRGB(240, 240, 0), MakeRGB(0, 0, 0),     MakeRGB(255, 255, 255)};
             // Gray ramp below: v=x*4+y/4 takes each value 0..255 exactly once over 64x16 pixels
             // (x=63, y=15 gives 255), so at 256 colours ColourCount is 256, not more, and the
             // check is exact.
             return c[(x / 7 + y / 5) % 6];
         },
         [](int x, int y) { return uint8_t(x * 6 + y); }},
        {"gray", 64, 16, [](int x, int y) { const uint8_t v = uint8_t(x * 4 + y / 4); return MakeRGB(v, v, v); },
         nullptr},
        {"1-bit", 35, 20, [](int x, int y) { return (x * x + y) % 3 == 0 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0); },
         nullptr, true},
    };
}

// The source as a PNG file, written by our PNG writer (tested on its own).
void WriteSource(const TSource& s, const std::string& path) {
    TImageIO io;
    TIEBitmap& b = io.Bitmap();
    if (s.OneBit) {
        // The 1-bit source is stored in a 1-bit bitmap with 1-bit, single-sample parameters, so
        // the PNG and every later step start from a two-level image.
        ASSERT_TRUE(b.Allocate(s.Width, s.Height, ie1g));
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x)
                b.SetPixels_ie1(x, y, s.Colour(x, y).r != 0);
        io.Params.BitsPerSample = 1;
        io.Params.SamplesPerPixel = 1;
    } else {
        ASSERT_TRUE(b.Allocate(s.Width, s.Height, ie24RGB));
        for (int y = 0; y < s.Height; ++y)
            for (int x = 0; x < s.Width; ++x) {
                b.SetPixels_ie24RGB(x, y, s.Colour(x, y));
                // Alpha is set only for sources that have an alpha function; the others stay
                // without an alpha channel.
                if (s.Alpha) b.SetAlphaPixel(x, y, s.Alpha(x, y));
            }
    }
    io.SaveToFile(path);
    // An ASSERT failure here returns only from WriteSource; the calling test goes on with whatever
    // file exists.
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
}

// ---- the depths -------------------------------------------------------------------------------

struct TDepth {
    const char* Name;
    const char* Extension;
    int BitsPerSample, SamplesPerPixel;
    bool Gray = false; // TgaGrayscale
    // 2, 16 or 256 chooses the thresholding, gray-ramp or quantisation rules in Expect and the
    // tool exclusions in Limitation; 0 marks the true-colour entries.
    int Colours = 0;   // palette size; 0 for true colour
};

// Nine depths, each written raw and run-length encoded, give 18 conversions per source, 72 for the
// four sources.
std::vector<TDepth> Depths() {
    return {
        {"PCX 1-bit", ".pcx", 1, 1, false, 2},   {"PCX 4-bit", ".pcx", 4, 1, false, 16},
        {"PCX 8-bit", ".pcx", 8, 1, false, 256}, {"PCX 24-bit", ".pcx", 8, 3},
        {"TGA 1-bit", ".tga", 1, 1, false, 2},   {"TGA 4-bit", ".tga", 4, 1, false, 16},
        {"TGA 8-bit", ".tga", 8, 1, false, 256}, {"TGA 8-bit gray", ".tga", 8, 1, true, 256},
        {"TGA 24/32-bit", ".tga", 8, 3},
    };
}

// Pixels are laid out row-major, four bytes each; pixel (2,1) of a 67-wide image starts at
// (67+2)*4=276. Without an alpha channel alpha is 255, so alpha comparisons treat such images as
// opaque.
RefImage ToRgba(TIEBitmap& b) {
    RefImage img;
    img.width = b.Width();
    img.height = b.Height();
    img.rgba.resize(size_t(img.width) * size_t(img.height) * 4);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const TRGB c = b.GetPixelRGB(x, y);
            uint8_t* p = img.rgba.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 4;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = b.HasAlphaChannel() ? b.AlphaPixel(x, y) : 255;
        }
    return img;
}

// Pixels that differ (colour only, or colour and alpha), and the first of them.
int Differences(const RefImage& a, const RefImage& b, bool withAlpha, std::string& first) {
    if (a.width != b.width || a.height != b.height) {
        first = "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
                std::to_string(b.width) + "x" + std::to_string(b.height);
        // Width times height plus one is never zero, so a size mismatch always fails the EXPECT_EQ
        // against 0 and counts as more differences than any same-size pair can have.
        return a.width * a.height + 1;
    }
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* p = a.At(x, y);
            const uint8_t* q = b.At(x, y);
            // Without alpha only the first three bytes are compared, so decoders that drop or
            // invent alpha still match.
            if (std::equal(p, p + (withAlpha ? 4 : 3), q)) continue;
            if (n++ == 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "at %d,%d: %d %d %d %d and %d %d %d %d", x, y, p[0], p[1], p[2], p[3],
                              q[0], q[1], q[2], q[3]);
                first = buf;
            }
        }
    return n;
}

// Only exact black and white count; any other colour means the 1-bit conversions thresholds
// colours and the source check is skipped.
bool IsBlackAndWhite(const TSource& s) {
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x) {
            const TRGB c = s.Colour(x, y);
            if (!(c == MakeRGB(0, 0, 0) || c == MakeRGB(255, 255, 255))) return false;
        }
    return true;
}

bool IsGray(const TSource& s) {
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x) {
            const TRGB c = s.Colour(x, y);
            if (c.r != c.g || c.g != c.b) return false;
        }
    return true;
}

// Colours are packed to one integer so the set removes duplicates; the count decides whether a
// palette must approximate.
size_t ColourCount(const TSource& s) {
    std::set<uint32_t> seen;
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x)
            seen.insert(TRGB2TColor(s.Colour(x, y)));
    return seen.size();
}

// How our decode must relate to the source: exactly, within a mean error (palette
// reduction), or not at all (thresholding to 1 bit, gray levels of a colour image).
struct TExpectation {
    // False skips the comparison with the source only; the comparisons with other decoders still
    // run.
    bool Check = true;
    double MeanError = 0; // 0: exact
    bool Alpha = false;   // the alpha channel survives
    // The palette quantiser gives a gray image of 16 colours the ramp 16 i (white
    // becomes 240), whatever gray levels the image has.
    bool GrayRamp16 = false;
};

// The order of the branches matters: a 2-colour depth is decided first, then the gray Targa flag,
// then the 16-colour gray ramp, then palette overflow. The gray source at PCX 4-bit takes the
// ramp; the photo at 4-bit, if it has more than 16 colours, gets a mean error below 40; the 1-bit
// source at gray Targa is IsGray and checked exactly.
TExpectation Expect(const TSource& s, const TDepth& d) {
    TExpectation e;
    if (d.Colours == 2) {
        e.Check = IsBlackAndWhite(s);
    } else if (d.Gray) {
        e.Check = IsGray(s);
    } else if (d.Colours == 16 && IsGray(s)) {
        e.GrayRamp16 = true;
    } else if (d.Colours > 0 && ColourCount(s) > size_t(d.Colours)) {
        e.MeanError = d.Colours == 256 ? 16.0 : 40.0;
    }
    // Alpha is expected back only from true-colour Targa; PCX and every palette depth are expected
    // to lose it.
    e.Alpha = d.Colours == 0 && s.Alpha && std::string(d.Extension) == ".tga";
    return e;
}

// What an independent decoder cannot read of what this system writes, and why; empty
// when it must read the file.
std::string Limitation(TTool tool, const TDepth& d, bool compressed) {
    const bool pcx = std::string(d.Extension) == ".pcx";
    if (pcx && !compressed && tool == TTool::Netpbm) return "reads run-length encoded PCX only";
    if (pcx && !compressed && tool == TTool::Pillow)
        return "decodes every PCX as run-length encoded: raw data with bytes of 0xC0 and more fails";
    if (pcx && d.Colours == 16 && tool == TTool::Pillow) return "has no mode for 4-bit single-plane PCX";
    if (!pcx && d.Colours == 2 && tool != TTool::Pillow) return "reads no 1-bit Targa pixels";
    if (!pcx && d.Colours == 16) return "reads no 4-bit Targa pixels";
    return {};
}

// ImageMagick inverts 1-bit single-plane PCX images (as it does with the corpus's
// files): its decode is compared inverted.
bool InvertedBy(TTool tool, const TDepth& d) {
    // Only ImageMagick on 2-colour PCX is inverted; every other pairing is compared as decoded.
    return tool == TTool::ImageMagick && std::string(d.Extension) == ".pcx" && d.Colours == 2;
}

// Every byte but the fourth of each pixel is inverted, so alpha is kept.
void Invert(RefImage& img) {
    for (size_t i = 0; i < img.rgba.size(); ++i)
        if (i % 4 != 3) img.rgba[i] = uint8_t(255 - img.rgba[i]);
}

} // namespace

// Each source is written to PNG, converted by the program at every depth and compression, read
// back by our reader and compared with the source and with every independent decoder present.
TEST(PcxTgaProgram, WrittenFilesReadBackAlikeInEveryDecoder) {
    TempDir dir;
    const std::vector<TTool> tools = {TTool::Pillow, TTool::ImageMagick, TTool::Netpbm};
    std::vector<TTool> present;
    for (TTool t : tools)
        if (ToolAvailable(t)) present.push_back(t);
    // Missing decoders only print a note; the test still passes on the decoders present.
    if (present.size() < tools.size()) std::printf("[ writer ] some independent decoders are missing\n");
    const std::string system = dir.file("system");
    // The program runs with XDG_CONFIG_DIRS set to this directory, and the UserParams file written
    // under it before each run chooses depth and compression.
    fs::create_directories(system + "/Morvatch");
    int agreed = 0, files = 0;
    for (const TSource& source : Sources()) {
        const std::string input = dir.file(std::string(source.Name) + ".png");
        WriteSource(source, input);
        RefImage expected;
        {
            TImageIO in;
            in.LoadFromFile(input);
            ASSERT_FALSE(in.Aborted) << in.AbortReason;
            expected = ToRgba(in.Bitmap());
        }
        for (const TDepth& depth : Depths()) {
            // The int serves both the byte PcxCompression and the bool TgaCompressed, and both are
            // set on every run.
            for (int compressed : {0, 1}) {
                const std::string label = std::string(source.Name) + ", " + depth.Name + (compressed ? ", RLE" : ", raw");
                SCOPED_TRACE(label);
                TIOParamsVals options;
                options.BitsPerSample = depth.BitsPerSample;
                options.SamplesPerPixel = depth.SamplesPerPixel;
                options.PcxCompression = uint8_t(compressed);
                options.TgaCompressed = compressed != 0;
                options.TgaGrayscale = depth.Gray;
                options.SaveToFile(system + "/Morvatch/UserParams");
                const std::string output = dir.file("out" + std::string(depth.Extension));
                // The output name is reused per extension; removing it first makes the exists
                // check prove that this run wrote it.
                fs::remove(output);
                RunResult run = RunTarnwick({input, "-O" + output}, {"XDG_CONFIG_DIRS=" + system});
                ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
                ASSERT_TRUE(fs::exists(output));
                ++files;

                TImageIO back;
                back.LoadFromFile(output);
                ASSERT_FALSE(back.Aborted) << back.AbortReason;
                const RefImage ours = ToRgba(back.Bitmap());

                const TExpectation e = Expect(source, depth);
                // Whether alpha exists is checked on its own, since ToRgba turns a missing alpha
                // into 255.
                EXPECT_EQ(back.Bitmap().HasAlphaChannel(), e.Alpha);
                if (e.Check && e.MeanError == 0) {
                    RefImage want = expected;
                    // Each colour byte is rounded down to a multiple of 16: 255 becomes 240, 37
                    // becomes 32.
                    if (e.GrayRamp16)
                        for (size_t i = 0; i < want.rgba.size(); ++i)
                            if (i % 4 != 3) want.rgba[i] = uint8_t(want.rgba[i] / 16 * 16);
                    std::string first;
                    EXPECT_EQ(Differences(ours, want, e.Alpha, first), 0) << "against the source: " << first;
                } else if (e.Check) {
                    // Mean absolute error over the three colour bytes of every pixel, compared
                    // with 16 for 256 colours and 40 for 16 or 2.
                    double sum = 0;
                    for (size_t i = 0; i < ours.rgba.size(); ++i)
                        if (i % 4 != 3) sum += std::abs(int(ours.rgba[i]) - int(expected.rgba[i]));
                    EXPECT_LT(sum / double(ours.width * ours.height * 3), e.MeanError) << "mean error of the palette";
                }

                for (TTool tool : present) {
                    SCOPED_TRACE(ToolName(tool));
                    if (!Limitation(tool, depth, compressed != 0).empty()) continue;
                    RefImage theirs;
                    std::string error;
                    ASSERT_TRUE(DecodeWithTool(tool, output, theirs, &error)) << error;
                    if (InvertedBy(tool, depth)) Invert(theirs);
                    std::string first;
                    // Other decoders are compared with our decode, not with the source, so they
                    // must agree even where the source check was skipped; netpbm is compared
                    // without alpha.
                    EXPECT_EQ(Differences(ours, theirs, tool != TTool::Netpbm, first), 0) << first;
                    ++agreed;
                }
            }
        }
    }
    std::printf("[ writer ] %d PCX and Targa files written by the program, %d decodes by other decoders agreed\n",
                files, agreed);
}

TEST(TgaProgram, SourceDateEpochStampsReproducibleFiles) {
    // 1709214330 is 29 February 2024, 13:45:30 UTC; the stamp is that day's date.
    TempDir dir;
    const std::string input = dir.file("in.png");
    // The photo source, converted to Targa by the .tga output names below.
    WriteSource(Sources()[0], input);
    auto convert = [&](const std::string& epoch, const std::string& name) {
        RunResult r = RunTarnwick({input, "-O" + dir.file(name)}, {"SOURCE_DATE_EPOCH=" + epoch});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return ReadFile(dir.file(name));
    };
    const std::vector<uint8_t> a = convert("1709214330", "a.tga");
    const std::vector<uint8_t> b = convert("1709214330", "b.tga");
    // 1709300730 is 86400 seconds, one day, after the first stamp.
    const std::vector<uint8_t> c = convert("1709300730", "c.tga"); // a day later
    // The file must hold more than the 26-byte Targa 2.0 footer plus a 495-byte extension area.
    ASSERT_GT(a.size(), 26u + 495u);
    EXPECT_EQ(a, b) << "two runs with the same SOURCE_DATE_EPOCH";
    EXPECT_NE(a, c);
    // The footer's first four bytes are the little-endian offset of the extension area; the date
    // stamp starts 367 bytes into it as six 16-bit little-endian fields: month, day, year, hour,
    // minute, second.
    auto field = [](const std::vector<uint8_t>& f, size_t i) {
        const size_t ext = size_t(f[f.size() - 26]) | (size_t(f[f.size() - 25]) << 8) |
                           (size_t(f[f.size() - 24]) << 16) | (size_t(f[f.size() - 23]) << 24);
        const size_t at = ext + 367 + 2 * i;
        // -1 when the field would lie past the end of the file, so a wrong offset fails the
        // comparisons.
        return at + 1 < f.size() ? int(f[at] | (f[at + 1] << 8)) : -1;
    };
    // Only the day is stamped, so hour, minute and second are zero.
    const int want[6] = {2, 29, 2024, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(field(a, i), want[i]) << "date field " << i;
    EXPECT_EQ(field(c, 1), 1);
    // A day after 29 February 2024 is 1 March: month 3, day 1.
    EXPECT_EQ(field(c, 0), 3);
}
