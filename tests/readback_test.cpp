// Writers read back by independent decoders: a photo, an image with alpha, a gray image
// and a 1-bit image are written in every depth and variant the icon, anymap and wireless
// bitmap writers offer (icons by the program itself, with the depths and sizes given in
// its user-parameters file), then decoded by Pillow, ImageMagick, icoutils and netpbm. The
// independent decodes must equal ours of the same file, and ours must equal the source
// wherever the format keeps it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "io/imageio.h"
#include "io/params.h"
#include "proc/imageproc.h"
#include "tests/helpers.h"
#include "tests/reftools.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// Every source is this size, and the texts the tests expect hard-code 48 and 40: the icoutils
// listing and extracted file names, the pamfile description and the P4 header.
constexpr int kWidth = 48, kHeight = 40;

// Flattens the bitmap row by row into four bytes per pixel. Colour comes from GetPixelRGB and
// alpha from the alpha channel, or 255 when there is none, so decodes with and without alpha
// compare channel for channel.
RefImage ToRgba(TIEBitmap& b) {
    RefImage img;
    img.width = b.Width();
    img.height = b.Height();
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const TRGB c = b.GetPixelRGB(x, y);
            img.rgba.insert(img.rgba.end(), {c.r, c.g, c.b, uint8_t(b.HasAlphaChannel() ? b.AlphaPixel(x, y) : 255)});
        }
    return img;
}

// Our decode of a file (the icon entry given), as RGBA.
RefImage Ours(const std::string& path, int index = 0) {
    TImageIO io;
    // The index must be set before LoadFromFile to pick the icon entry.
    io.Params.SetImageIndex(index);
    io.LoadFromFile(path);
    // A failed load is a non-fatal expectation, so the bitmap is still converted and the
    // comparison that follows reports the mismatch as well.
    EXPECT_FALSE(io.Aborted) << path << ": " << io.AbortReason;
    return ToRgba(io.Bitmap());
}

// How two decodes of one file are compared.
enum class TRule {
    Exact,          // colour and alpha
    Colour,         // colour only
    ShownByTheTool, // pixels the tool shows match in colour and alpha; those it hides are hidden here too
};

// The pixels that differ, with the first one; empty when none does.
std::string Diff(const RefImage& ours, const RefImage& ref, TRule rule, int tolerance = 0) {
    // A size mismatch returns before the pixel loop, whose At calls assume equal sizes.
    if (ours.width != ref.width || ours.height != ref.height)
        return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " against " +
               std::to_string(ref.width) + "x" + std::to_string(ref.height);
    int differing = 0;
    std::string first;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t *a = ours.At(x, y), *b = ref.At(x, y);
            int d = 0;
            // Colour drops alpha, while Exact and ShownByTheTool compare all four channels.
            const int channels = rule == TRule::Colour ? 3 : 4;
            // Where the reference hides a pixel, its colour is ignored and our alpha is the
            // difference, so a pixel the tool hides must be fully transparent here too.
            if (rule == TRule::ShownByTheTool && b[3] == 0)
                d = a[3];
            else
                for (int i = 0; i < channels; ++i)
                    d = std::max(d, std::abs(int(a[i]) - int(b[i])));
            // A pixel counts only when its largest channel difference exceeds the tolerance; with
            // tolerance 1, 200 against 201 passes and 200 against 202 does not.
            if (d <= tolerance) continue;
            // Only the first differing pixel in row order is described; later ones are only
            // counted.
            if (differing++ == 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, " (first at %d,%d: %d %d %d %d against %d %d %d %d)", x, y, a[0], a[1],
                              a[2], a[3], b[0], b[1], b[2], b[3]);
                first = buf;
            }
        }
    // An empty result means a match, so callers compare against "" and the message carries the
    // count and first pixel.
    return differing ? std::to_string(differing) + " pixels differ" + first : std::string();
}

// The sources, written as PNG files by the engine and kept as RGBA.
struct TSource {
    std::string Name;
    std::string Path;
    RefImage Image;
    bool FewColours = false; // at most 255 colours: an 8-bit palette keeps them all
    // Set when our PNG decoder reads the source back as ie1g.
    bool OneBit = false;
    // Set when the read-back reports one sample per pixel, which holds for the 1-bit source as
    // well.
    bool Gray = false;
    bool Alpha = false;
};

class Readback : public ::testing::Test {
  protected:
    // Runs once before the suite's tests. Each source is written once and shared, through static
    // pointers freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        sources_ = new std::vector<TSource>;
        // The source is saved as PNG and loaded again, so Image and the flags describe what our
        // decoder reads from the file rather than the bitmap in memory. A failed save or reload
        // returns from this lambda before push_back, leaving that source out.
        auto make = [](const std::string& name, const std::function<void(TImageIO&)>& fill) {
            TImageIO io;
            fill(io);
            TSource s;
            s.Name = name;
            s.Path = dir_->file(name + ".png");
            io.SaveToFile(s.Path);
            ASSERT_FALSE(io.Aborted) << io.AbortReason;
            TImageIO back;
            back.LoadFromFile(s.Path);
            ASSERT_FALSE(back.Aborted) << back.AbortReason;
            s.Image = ToRgba(back.Bitmap());
            s.OneBit = back.Bitmap().PixelFormat() == ie1g;
            s.Gray = back.Params.SamplesPerPixel == 1;
            s.Alpha = back.Bitmap().HasAlphaChannel();
            s.FewColours = s.OneBit || s.Gray;
            sources_->push_back(s);
        };
        make("photo", [](TImageIO& io) {
            // The photo is loaded from the samples folder and shrunk to the fixed size.
            io.LoadFromFile(std::string(TW_SOURCE_DIR) + "/samples/sample.jpg");
            ASSERT_FALSE(io.Aborted) << io.AbortReason;
            ASSERT_TRUE(ResampleImage(io.Bitmap(), kWidth, kHeight, rfFastLinear));
        });
        make("alpha", [](TImageIO& io) {
            TIEBitmap& b = io.Bitmap();
            ASSERT_TRUE(b.Allocate(kWidth, kHeight, ie24RGB));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(5 * x), uint8_t(6 * y), uint8_t(200 - 2 * x)));
                    // Rows 0 to 9 are opaque and rows 10 to 19 transparent. From row 20, alpha is
                    // 12 x mod 256: x = 21 gives 252 and x = 22 gives 8, so partial alpha values
                    // are present as well.
                    b.AlphaChannel()->SetPixels_ie8(x, y, uint8_t(y < 10 ? 255 : y < 20 ? 0 : 12 * x % 256));
                }
        });
        make("gray", [](TImageIO& io) {
            TIEBitmap& b = io.Bitmap();
            ASSERT_TRUE(b.Allocate(kWidth, kHeight, ie24RGB));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // Levels run from 20 to 219; for example, x = 10 and y = 4 give (30 + 20) %
                    // 200 + 20 = 70.
                    const uint8_t v = uint8_t((3 * x + 5 * y) % 200 + 20);
                    b.SetPixels_ie24RGB(x, y, MakeRGB(v, v, v));
                }
            // One 8-bit sample per pixel asks the PNG writer for a gray file, though the bitmap is
            // filled as 24-bit RGB.
            io.Params.BitsPerSample = 8;
            io.Params.SamplesPerPixel = 1;
        });
        make("1-bit", [](TImageIO& io) {
            TIEBitmap& b = io.Bitmap();
            ASSERT_TRUE(b.Allocate(kWidth, kHeight, ie1g));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    b.SetPixels_ie1(x, y, ((x / 3) ^ (y / 5)) & 1 || x == y);
            io.Params.BitsPerSample = 1;
            io.Params.SamplesPerPixel = 1;
        });
    }
    static void TearDownTestSuite() {
        delete sources_;
        delete dir_;
    }

    static TempDir* dir_;
    static std::vector<TSource>* sources_;
};

TempDir* Readback::dir_ = nullptr;
std::vector<TSource>* Readback::sources_ = nullptr;

// A user-parameters file for the program; the environment that points it there.
std::string UserParameters(const TempDir& dir, const std::function<void(TIOParamsVals&)>& setup) {
    // The parameters go to system/Morvatch/UserParams, and the returned assignment sets
    // XDG_CONFIG_DIRS to the system folder for the program's environment.
    const std::string system = dir.file("system");
    fs::create_directories(system + "/Morvatch");
    TIOParamsVals p;
    setup(p);
    p.SaveToFile(system + "/Morvatch/UserParams");
    return "XDG_CONFIG_DIRS=" + system;
}

// The mean of the largest channel difference per pixel, over the pixels both show.
double MeanError(const RefImage& a, const RefImage& b) {
    // Pixels transparent in either image are skipped, and the loop takes its size from a alone. A
    // pixel (10, 20, 30) against (14, 18, 30) adds 4; with no shared pixel the result is 0.
    double sum = 0;
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.At(x, y)[3] == 0 || b.At(x, y)[3] == 0) continue;
            int d = 0;
            for (int i = 0; i < 3; ++i)
                d = std::max(d, std::abs(int(a.At(x, y)[i]) - int(b.At(x, y)[i])));
            sum += d;
            ++n;
        }
    return n ? sum / n : 0;
}

// True when each pixel's red, green and blue are equal and either 0 or 255. Alpha is not looked
// at, and an empty image passes.
bool BlackAndWhite(const RefImage& img) {
    for (size_t i = 0; i < img.rgba.size(); i += 4)
        if (!((img.rgba[i] == 0 || img.rgba[i] == 255) && img.rgba[i] == img.rgba[i + 1] &&
              img.rgba[i] == img.rgba[i + 2]))
            return false;
    return true;
}

} // namespace

// ---- icons --------------------------------------------------------------------------------

TEST_F(Readback, IconsAtEveryDepthAsThePillowImageMagickAndIcoutilsDecoders) {
    // Each of the three decoders is needed, so the test skips unless all are installed.
    if (!HavePillow() || ToolPath("convert").empty() || ToolPath("icotool").empty())
        GTEST_SKIP() << "Pillow, ImageMagick or icoutils not installed";
    for (const TSource& s : *sources_)
        for (int depth : {1, 4, 8, 24, 32}) {
            SCOPED_TRACE(s.Name + " at " + std::to_string(depth) + " bits");
            TempDir dir;
            // Entry 0 has the source's size and entry 1 is 16x16, both at the loop's depth.
            const std::string env = UserParameters(dir, [&](TIOParamsVals& p) {
                p.IcoImageSizes[0] = {kWidth, kHeight};
                p.IcoImageSizes[1] = {16, 16};
                p.IcoImageDepths[0] = p.IcoImageDepths[1] = depth;
            });
            const std::string out = dir.file("out.ico");
            // The program writes the icon itself, reading the depths and sizes from the
            // user-parameters file through the environment.
            RunResult r = RunTarnwick({s.Path, "-O" + out}, {env});
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

            // The directory as icoutils lists it.
            std::string listing;
            ASSERT_EQ(RunTool({ToolPath("icotool"), "-l", out}, &listing), 0);
            const std::string depthText = " --bit-depth=" + std::to_string(depth);
            // icotool counts entries from 1, so entry 0 is listed as --index=1.
            EXPECT_NE(listing.find("--index=1 --width=48 --height=40" + depthText), std::string::npos) << listing;
            EXPECT_NE(listing.find("--index=2 --width=16 --height=16" + depthText), std::string::npos) << listing;
            const std::string extracted = dir.file("x");
            fs::create_directories(extracted);
            // icotool -x writes each entry as out_<index>_<w>x<h>x<depth>.png, the names built
            // below.
            ASSERT_EQ(RunTool({ToolPath("icotool"), "-x", "-o", extracted, out}), 0);

            // 24-bit images keep no mask: their colours are compared.
            const TRule rule = depth == 24 ? TRule::Colour : TRule::ShownByTheTool;
            for (int entry = 0; entry < 2; ++entry) {
                SCOPED_TRACE("entry " + std::to_string(entry));
                const RefImage ours = Ours(out, entry);
                RefImage pillow, magick, icoutils;
                std::string error;
                ASSERT_TRUE(PillowDecode(out, pillow, entry, &error)) << error;
                EXPECT_EQ(Diff(ours, pillow, rule), "") << "Pillow";
                ASSERT_TRUE(MagickDecode(out, magick, entry, "", &error)) << error;
                EXPECT_EQ(Diff(ours, magick, rule), "") << "ImageMagick";
                const std::string png = extracted + "/out_" + std::to_string(entry + 1) + "_" +
                                        (entry == 0 ? "48x40x" : "16x16x") + std::to_string(depth) + ".png";
                ASSERT_TRUE(ReadPngRgba(png, icoutils, &error)) << error;
                EXPECT_EQ(Diff(ours, icoutils, rule), "") << "icoutils";
                // Entry 1 is resampled to 16x16, so it is only checked against the other decoders.
                if (entry == 1) continue;

                // The first image has the source's size, so it is not resampled: what the
                // depth keeps must be there.
                RefImage want = s.Image;
                // This builds the alpha each depth keeps. At 32 bits it is unchanged, and an
                // opaque source at 24 bits stays at 255. Otherwise 24 bits makes every pixel
                // opaque, and the mask depths keep 255 only where the source is fully opaque, so
                // alpha 252 becomes 0.
                if (depth != 32 && !(depth == 24 && !s.Alpha))
                    for (size_t i = 3; i < want.rgba.size(); i += 4)
                        want.rgba[i] = depth == 24 || want.rgba[i] == 255 ? 255 : 0;
                // 24 and 32 bits keep the colours, and 1 bit keeps a 1-bit source exactly, in
                // every shown pixel.
                if (depth == 24 || depth == 32 || (depth == 1 && s.OneBit)) {
                    EXPECT_EQ(Diff(ours, want, TRule::ShownByTheTool), "") << "against the source";
                } else if (depth == 8 && s.FewColours) {
                    // Gray images get the quantiser's gray ramp, whose 255 entries
                    // (Trunc(256 / 255 x i)) are off by one level at the top.
                    EXPECT_EQ(Diff(ours, want, TRule::ShownByTheTool, 1), "") << "against the source";
                } else if (depth == 1) {
                    // At 1 bit, a source with more levels can only be checked for being black and
                    // white.
                    EXPECT_TRUE(BlackAndWhite(ours));
                } else {
                    // Palettes of 255 and 15 colours.
                    const double error = MeanError(ours, want);
                    std::printf("[ icons ] %s at %d bits: mean error %.1f\n", s.Name.c_str(), depth, error);
                    EXPECT_LE(error, depth == 8 ? 16.0 : 40.0);
                    EXPECT_EQ(Diff(ours, want, TRule::ShownByTheTool, 255), "") << "transparency";
                }
            }
        }
}

// ---- portable anymaps ---------------------------------------------------------------------

TEST_F(Readback, AnymapsInEveryVariantAsPillowImageMagickAndNetpbmReadThem) {
    if (!HavePillow() || ToolPath("convert").empty() || ToolPath("pamfile").empty())
        GTEST_SKIP() << "Pillow, ImageMagick or netpbm not installed";
    // Bps 0 keeps whatever the reader left, written under a neutral extension.
    struct TVariant {
        const char* Name;
        int Bps, Spp; // 0: as the reader left them
        const char* Extension;
    };
    const TVariant variants[] = {{"as read", 0, 0, ".pxm"},
                                 {"P4", 1, 1, ".pbm"},
                                 {"P5", 8, 1, ".pgm"},
                                 {"P6", 8, 3, ".ppm"},
                                 {"P6 16-bit", 16, 3, ".ppm"}};
    for (const TSource& s : *sources_)
        for (const TVariant& v : variants) {
            SCOPED_TRACE(s.Name + ", " + v.Name);
            TempDir dir;
            const std::string out = dir.file(std::string("out") + v.Extension);
            TImageIO io;
            io.LoadFromFile(s.Path);
            ASSERT_FALSE(io.Aborted) << io.AbortReason;
            if (v.Bps) {
                io.Params.BitsPerSample = v.Bps;
                io.Params.SamplesPerPixel = v.Spp;
            }
            // A bitmap already in ie1g counts as 1-bit whatever the variant asks, so the 1-bit
            // source is expected as PBM even for P6.
            const bool oneBit = io.Params.BitsPerSample == 1 || io.Bitmap().PixelFormat() == ie1g;
            const bool gray = !oneBit && io.Params.BitsPerSample == 8 && io.Params.SamplesPerPixel == 1;
            const bool deep = !oneBit && io.Params.BitsPerSample == 16 && io.Params.SamplesPerPixel == 3;
            io.SaveToFile(out);
            ASSERT_FALSE(io.Aborted) << io.AbortReason;

            std::string described;
            ASSERT_EQ(RunTool({ToolPath("pamfile"), out}, &described), 0);
            // These are pamfile's descriptions for each kind; the double space before maxval is
            // part of its output.
            const std::string want = oneBit ? "PBM raw, 48 by 40"
                                     : gray ? "PGM raw, 48 by 40  maxval 255"
                                     : deep ? "PPM raw, 48 by 40  maxval 65535"
                                            : "PPM raw, 48 by 40  maxval 255";
            EXPECT_NE(described.find(want), std::string::npos) << described;

            const RefImage ours = Ours(out);
            RefImage pillow, magick;
            std::string error;
            // Entry -1 skips the icon-directory lookup and takes Pillow's own choice.
            ASSERT_TRUE(PillowDecode(out, pillow, -1, &error)) << error;
            EXPECT_EQ(Diff(ours, pillow, TRule::Exact), "") << "Pillow";
            ASSERT_TRUE(MagickDecode(out, magick, 0, "", &error)) << error;
            EXPECT_EQ(Diff(ours, magick, TRule::Exact), "") << "ImageMagick";

            // Against the source: colours are kept by P6; gray levels by P5 (worked out
            // with the gray weights 21, 71 and 8 per cent); a 1-bit image by P4.
            RefImage expect = s.Image;
            for (size_t i = 0; i < expect.rgba.size(); i += 4) {
                // Anymaps hold no alpha, so every expected pixel is opaque.
                expect.rgba[i + 3] = 255;
                if (gray) {
                    // The weights sum to 100; (100, 200, 50) gives (2100 + 14200 + 400) / 100 =
                    // 167. A gray source keeps its level exactly.
                    const int g = (expect.rgba[i] * 21 + expect.rgba[i + 1] * 71 + expect.rgba[i + 2] * 8) / 100;
                    expect.rgba[i] = expect.rgba[i + 1] = expect.rgba[i + 2] = uint8_t(g);
                }
            }
            // When a source with more levels is written as 1-bit, only black and white is checked.
            if (!oneBit || s.OneBit)
                EXPECT_EQ(Diff(ours, expect, TRule::Exact), "") << "against the source";
            else
                EXPECT_TRUE(BlackAndWhite(ours));
        }
}

// ---- wireless bitmaps ------------------------------------------------------------------------

TEST_F(Readback, WirelessBitmapsAsImageMagickAndNetpbmReadThem) {
    if (ToolPath("convert").empty() || ToolPath("wbmptopbm").empty())
        GTEST_SKIP() << "ImageMagick or netpbm not installed";
    for (const TSource& s : *sources_) {
        SCOPED_TRACE(s.Name);
        TempDir dir;
        const std::string out = dir.file("out.wbmp");
        TImageIO io;
        io.LoadFromFile(s.Path);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        io.SaveToFile(out);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        const RefImage ours = Ours(out);
        // Every written WBMP decodes to black and white, whatever the source.
        EXPECT_TRUE(BlackAndWhite(ours));
        if (s.OneBit) {
            EXPECT_EQ(Diff(ours, s.Image, TRule::Exact), "") << "against the source";
        }

        RefImage magick;
        std::string error;
        // The WBMP coder is named explicitly in the input spec given to convert.
        ASSERT_TRUE(MagickDecode(out, magick, 0, "WBMP", &error)) << error;
        EXPECT_EQ(Diff(ours, magick, TRule::Exact), "") << "ImageMagick";

        // netpbm's conversion to a raw bitmap: P4, 1 = black.
        const std::string pbm = dir.file("out.pbm");
        std::string converted;
        // wbmptopbm writes the bitmap to standard output. The captured bytes are saved as a file
        // and decoded by ours.
        ASSERT_EQ(RunTool({ToolPath("wbmptopbm"), out}, &converted), 0);
        WriteFile(pbm, converted);
        EXPECT_EQ(Diff(ours, Ours(pbm), TRule::Exact), "") << "netpbm";
        const std::string header = "P4\n48 40\n";
        // The raw header confirms that netpbm produced P4 at the source size.
        ASSERT_EQ(converted.compare(0, header.size(), header), 0) << converted.substr(0, 16);
    }
}
