// TIFF writer: every compression and photometric selector the writer offers, read back by
// our reader, by libtiff (tiffinfo must not report an error; tiff2rgba gives the pixels) and
// by Pillow; the strip layout, page insertion, even offsets, short writes and the command
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "tests/helpers.h"
#include "tests/refimage.h"

using namespace tw;
using namespace twtest;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; returns its exit code and what it wrote to standard error.
int Shell(const std::string& cmd, std::string* err = nullptr, const TempDir* dir = nullptr) {
    std::string full = cmd;
    std::string errFile;
    if (err && dir) {
        errFile = dir->file("stderr.txt");
        full += " 2>" + errFile;
    }
    const int rc = std::system(full.c_str());
    if (err && dir) {
        const Bytes e = ReadFile(errFile);
        err->assign(e.begin(), e.end());
    }
    return WEXITSTATUS(rc);
}

// The directories of a little-endian TIFF file, read here without the codec: tag ->
// values (SHORT and LONG values; RATIONAL as numerator, denominator; other types empty),
// and every out-of-line value offset.
struct TIfd {
    std::map<uint16_t, std::vector<uint32_t>> Tags;
    std::vector<uint32_t> ValueOffsets;
};
std::vector<TIfd> Directories(const Bytes& f) {
    std::vector<TIfd> dirs;
    auto u16 = [&](size_t p) { return uint32_t(f[p] | (f[p + 1] << 8)); };
    auto u32 = [&](size_t p) { return u16(p) | (u16(p + 2) << 16); };
    if (f.size() < 8 || f[0] != 'I') return dirs;
    uint32_t at = u32(4);
    while (at != 0 && at + 2 <= f.size() && dirs.size() < 100) {
        TIfd d;
        const uint32_t n = u16(at);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = at + 2 + 12 * size_t(i);
            const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
            const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : type == 1 || type == 2 || type == 7 ? 1 : 4;
            const bool inline_ = uint64_t(size) * count <= 4;
            const size_t p = inline_ ? e + 8 : u32(e + 8);
            if (!inline_) d.ValueOffsets.push_back(uint32_t(p));
            std::vector<uint32_t>& v = d.Tags[uint16_t(tag)];
            for (uint32_t k = 0; k < count && k < 4096; ++k) {
                if (type == 3) v.push_back(u16(p + 2 * k));
                else if (type == 4) v.push_back(u32(p + 4 * k));
                else if (type == 5) v.insert(v.end(), {u32(p + 8 * k), u32(p + 8 * k + 4)});
            }
        }
        dirs.push_back(d);
        at = u32(at + 2 + 12 * size_t(n));
    }
    return dirs;
}

struct TWrite {
    Bytes File;
    int32_t Pages = 0;
    bool Aborted = false;
    std::string Reason;
};

TWrite Write(TIEBitmap& bitmap, const std::function<void(TIOParamsVals&)>& setup) {
    TWrite w;
    TIOParamsVals p;
    setup(p);
    TMemoryStream s;
    TIEProgressRecord rec;
    rec.AbortFlag = &w.Aborted;
    rec.AbortReason = &w.Reason;
    w.Pages = TiffWriteStream(s, false, &bitmap, rec, p);
    w.File = s.Data();
    return w;
}

struct TReadBack {
    TIEBitmap Bitmap;
    std::unique_ptr<TIEMask> Mask;
    TIOParamsVals Params;
    bool Aborted = false;
    std::string Reason;
};

std::unique_ptr<TReadBack> ReadBack(const Bytes& f, int32_t page = 0) {
    auto r = std::make_unique<TReadBack>();
    r->Params.SetImageIndex(page);
    r->Params.JpegDCTMethod = 0; // the accurate inverse DCT, as the references use
    TMemoryViewStream s(f.data(), f.size());
    TIEProgressRecord rec;
    rec.AbortFlag = &r->Aborted;
    rec.AbortReason = &r->Reason;
    int32_t count = 0;
    TTiffReadOptions o;
    TiffReadStream(r->Bitmap, s, count, o, r->Mask, rec, r->Params);
    return r;
}

// ---- source images ----------------------------------------------------------------------

constexpr int W = 37, H = 23;

using TPixel = std::array<uint8_t, 4>; // R, G, B, A
using TImage = std::function<TPixel(int x, int y)>;

TPixel Smooth(int x, int y) { return {uint8_t(x * 6), uint8_t(y * 10), uint8_t(128 + x * 2 - y * 3), 255}; }
TPixel Gray(int x, int y) {
    const uint8_t g = uint8_t(x * 5 + y * 3);
    return {g, g, g, 255};
}
// Eight colours at most (for palette and bilevel output).
TPixel FewColours(int x, int y) {
    static const TPixel c[8] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {255, 0, 0, 255},   {0, 255, 0, 255},
                                {0, 0, 255, 255},   {255, 255, 0, 255},   {0, 255, 255, 255}, {255, 0, 255, 255}};
    return c[(x / 3 + y / 2) % 8];
}
TPixel BlackWhite(int x, int y) {
    return (x + y) % 3 == 0 || x == 5 ? TPixel{0, 0, 0, 255} : TPixel{255, 255, 255, 255};
}
TPixel WithAlpha(int x, int y) {
    TPixel p = Smooth(x, y);
    p[3] = uint8_t((x * 17 + y * 5) % 256);
    return p;
}

std::unique_ptr<TIEBitmap> Make(const TImage& image, TIEPixelFormat format) {
    auto b = std::make_unique<TIEBitmap>();
    b->Allocate(W, H, format == ie1g ? ie1g : ie24RGB);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const TPixel p = image(x, y);
            if (format == ie1g) b->SetPixels_ie1(x, y, p[0] != 0);
            else b->SetPixels_ie24RGB(x, y, MakeRGB(p[0], p[1], p[2]));
        }
    if (image(0, 0)[3] != 255 || image(W - 1, H - 1)[3] != 255) {
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) a->SetPixels_ie8(x, y, image(x, y)[3]);
    }
    if (format == ieRGB48 || format == ieCMYK) b->SetPixelFormat(format);
    return b;
}

// The largest channel difference between an 8-bit RGBA reading and the expected image.
// With alpha the colours are compared as they show, multiplied by alpha (readers that
// premultiply cannot give back the colour of a nearly transparent pixel).
int MaxDiff(const RefImage& got, const TImage& want, bool alpha) {
    if (got.width != W || got.height != H) return 999;
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* g = got.At(x, y);
            const TPixel e = want(x, y);
            for (int c = 0; c < 3; ++c) {
                const int a = alpha ? e[3] : 255, b = alpha ? g[3] : 255;
                worst = std::max(worst, std::abs(int(g[c]) * b / 255 - int(e[size_t(c)]) * a / 255));
            }
            if (alpha) worst = std::max(worst, std::abs(int(g[3]) - int(e[3])));
        }
    return worst;
}

RefImage FromBitmap(TIEBitmap& b, TIEMask* mask) {
    RefImage img;
    img.width = b.Width();
    img.height = b.Height();
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const TRGB c = b.GetPixelRGB(x, y);
            img.rgba.insert(img.rgba.end(), {c.r, c.g, c.b, uint8_t(mask ? mask->GetPixel(x, y) : 255)});
        }
    return img;
}

} // namespace

// ---- every selector, four readers ---------------------------------------------------------

TEST(TiffWrite, EveryCompressionAndPhotometricReadsBackInFourReaders) {
    const bool libtiff = HaveTool("tiffinfo") && HaveTool("tiff2rgba");
    const bool pillow = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    TempDir dir;
    struct TCase {
        const char* Name;
        TImage Image;
        TIEPixelFormat Source;
        int32_t Bits, Samples;
        uint8_t Photometric;
        uint8_t Compression;
        int Tolerance;         // our reader, libtiff and Pillow; JPEG, CMYK and Lab convert
        uint32_t CompressionTag;
        uint32_t PhotometricTag;
        bool Alpha = false;
        uint8_t JpegColorSpace = 2;
        int FillOrder = 1;
        int OthersTolerance = -1; // libtiff and Pillow, when not Tolerance + 1
    };
    const TCase cases[] = {
        {"RGB, none", Smooth, ie24RGB, 8, 3, 2, 0, 0, 1, 2},
        {"RGB, LZW", Smooth, ie24RGB, 8, 3, 2, 5, 0, 5, 2},
        {"RGB, PackBits", Smooth, ie24RGB, 8, 3, 2, 8, 0, 32773, 2},
        {"RGB, deflate", Smooth, ie24RGB, 8, 3, 2, 9, 0, 32946, 2},
        {"RGB, deflate (tag 8 selector)", Smooth, ie24RGB, 8, 3, 2, 10, 0, 32946, 2},
        {"RGB, JPEG YCbCr", Smooth, ie24RGB, 8, 3, 2, 7, 12, 7, 6},
        {"RGB, JPEG RGB", Smooth, ie24RGB, 8, 3, 2, 7, 12, 7, 2, false, 0},
        {"RGBA, none", WithAlpha, ie24RGB, 8, 4, 2, 0, 0, 1, 2, true},
        {"RGBA, LZW", WithAlpha, ie24RGB, 8, 4, 2, 5, 0, 5, 2, true},
        {"RGBA, PackBits", WithAlpha, ie24RGB, 8, 4, 2, 8, 0, 32773, 2, true},
        {"RGBA, deflate", WithAlpha, ie24RGB, 8, 4, 2, 9, 0, 32946, 2, true},
        {"gray 8, none", Gray, ie24RGB, 8, 1, 1, 0, 0, 1, 1},
        {"gray 8, LZW", Gray, ie24RGB, 8, 1, 1, 5, 0, 5, 1},
        {"gray 8, deflate", Gray, ie24RGB, 8, 1, 1, 9, 0, 32946, 1},
        {"gray 16, PackBits", Gray, ie24RGB, 16, 1, 1, 8, 0, 32773, 1},
        {"gray, JPEG", Gray, ie24RGB, 8, 3, 2, 7, 12, 7, 1, false, 1},
        {"palette 8, none", FewColours, ie24RGB, 8, 1, 3, 0, 0, 1, 3},
        {"palette 8, LZW", FewColours, ie24RGB, 8, 1, 3, 5, 0, 5, 3},
        {"palette 4, deflate", FewColours, ie24RGB, 4, 1, 3, 9, 0, 32946, 3},
        {"palette 4, G4 selector: uncompressed", FewColours, ie24RGB, 4, 1, 3, 4, 0, 1, 3},
        {"palette 2, PackBits", BlackWhite, ie24RGB, 2, 1, 3, 8, 0, 32773, 1},
        {"bilevel, none", BlackWhite, ie1g, 1, 1, 0, 0, 0, 1, 1},
        {"bilevel, modified Huffman", BlackWhite, ie1g, 1, 1, 0, 1, 0, 2, 0},
        {"bilevel, G3", BlackWhite, ie1g, 1, 1, 0, 2, 0, 3, 0},
        {"bilevel, G3 2D", BlackWhite, ie1g, 1, 1, 0, 3, 0, 3, 0},
        {"bilevel, G4", BlackWhite, ie1g, 1, 1, 0, 4, 0, 4, 0},
        {"bilevel, G4, fill order 2", BlackWhite, ie1g, 1, 1, 0, 4, 0, 4, 0, false, 2, 2},
        {"bilevel, G3 2D, fill order 2", BlackWhite, ie1g, 1, 1, 0, 3, 0, 3, 0, false, 2, 2},
        {"bilevel, LZW", BlackWhite, ie1g, 1, 1, 0, 5, 0, 5, 1},
        {"bilevel, PackBits", BlackWhite, ie1g, 1, 1, 0, 8, 0, 32773, 1},
        {"bilevel from 24 bits, G4", BlackWhite, ie24RGB, 1, 1, 0, 4, 0, 4, 0},
        {"CMYK, none", FewColours, ie24RGB, 8, 4, 5, 0, 1, 1, 5},
        {"CMYK, LZW", FewColours, ie24RGB, 8, 4, 5, 5, 1, 5, 5},
        {"CMYK source, deflate", FewColours, ieCMYK, 8, 4, 5, 9, 1, 32946, 5},
        {"CMYK, JPEG", FewColours, ie24RGB, 8, 4, 5, 7, 12, 7, 5, false, 3},
        // The Lab bytes are truncated, not rounded: the formulas worked through for this image
        // give back at most 14 away from the source (at (0, 100, 98)). libtiff and Pillow turn
        // Lab into RGB their own way (white point adaptation, Pillow's offset a and b).
        {"CIELab, none", Smooth, ie24RGB, 8, 3, 7, 0, 14, 1, 8, false, 2, 1, 48},
        {"RGB48 source, none", Smooth, ieRGB48, 16, 3, 2, 0, 0, 1, 2},
        {"RGB48 source, LZW", Smooth, ieRGB48, 16, 3, 2, 5, 0, 5, 2},
        {"old-style JPEG", Smooth, ie24RGB, 8, 3, 2, 6, 12, 6, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto bitmap = Make(c.Image, c.Source);
        TWrite w = Write(*bitmap, [&](TIOParamsVals& p) {
            p.BitsPerSample = c.Bits;
            p.SamplesPerPixel = c.Samples;
            p.TiffPhotometric = c.Photometric;
            p.TiffCompression = c.Compression;
            p.TiffJpegColorSpace = c.JpegColorSpace;
            p.TiffJpegQuality = 95;
            // The fast integer DCT turns full-swing edges between saturated colours into
            // wrong colours (the library's own encoder does the same); these images are made
            // of such edges.
            p.JpegDCTMethod = 0;
            p.TiffFillOrder = c.FillOrder;
        });
        ASSERT_FALSE(w.Aborted) << w.Reason;
        ASSERT_EQ(w.Pages, 1);
        const std::vector<TIfd> dirs = Directories(w.File);
        ASSERT_EQ(dirs.size(), 1u);
        const auto& tags = dirs[0].Tags;
        EXPECT_EQ(tags.at(259).at(0), c.CompressionTag);
        EXPECT_EQ(tags.at(262).at(0), c.PhotometricTag);
        if (c.CompressionTag == 5 && c.PhotometricTag == 2 && !c.Alpha && c.Bits == 8) {
            EXPECT_EQ(tags.count(317) ? tags.at(317).at(0) : 1u, 2u) << "RGB LZW rows carry the predictor";
        }
        if (c.Alpha) {
            EXPECT_EQ(tags.at(277).at(0), 4u);
            EXPECT_EQ(tags.at(338).at(0), 2u) << "the alpha is unassociated";
        }
        for (uint32_t off : dirs[0].ValueOffsets) EXPECT_EQ(off % 2, 0u) << "an out-of-line value at an odd offset";

        // Our reader.
        auto back = ReadBack(w.File);
        ASSERT_FALSE(back->Aborted) << back->Reason;
        EXPECT_LE(MaxDiff(FromBitmap(back->Bitmap, back->Mask.get()), c.Image, c.Alpha), c.Tolerance) << "our reader";
        if (c.Source == ie1g) {
            EXPECT_EQ(back->Bitmap.PixelFormat(), ie1g);
        }

        const int others = c.OthersTolerance >= 0 ? c.OthersTolerance : c.Tolerance + 1;
        const std::string file = dir.file("w.tif");
        WriteFile(file, w.File);
        if (std::getenv("TW_DUMP")) WriteFile(std::string("/tmp/dump_") + std::to_string(&c - cases) + ".tif", w.File);
        if (libtiff) {
            std::string err;
            // libtiff reads old-style JPEG only in whole rows of chroma blocks: the data of an
            // odd-sized page is not read back by it (-D), only its directory.
            const std::string data = c.CompressionTag == 6 ? "" : "-D ";
            EXPECT_EQ(Shell("tiffinfo " + data + file + " >/dev/null", &err, &dir), 0) << err;
            EXPECT_EQ(err.find("rror"), std::string::npos) << err;
            // tiff2rgba gives an uncompressed RGBA file (or RGB when there is no alpha).
            const std::string rgba = dir.file("rgba.tif");
            fs::remove(rgba);
            ASSERT_EQ(Shell("tiff2rgba -c none " + file + " " + rgba + " 2>/dev/null"), 0);
            auto lib = ReadBack(ReadFile(rgba));
            ASSERT_FALSE(lib->Aborted) << lib->Reason;
            EXPECT_LE(MaxDiff(FromBitmap(lib->Bitmap, lib->Mask.get()), c.Image, c.Alpha), others) << "libtiff";
        }
        if (pillow) {
            const std::string png = dir.file("pil.png");
            fs::remove(png);
            // Pillow opens 16-bit gray as 32-bit integers: their high bytes are shown.
            const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + file +
                                    "'); im = im.convert('I').point(lambda v: v / 256).convert('L') if im.mode."
                                    "startswith('I') else im; im.convert('RGBA').save('" + png + "')\" 2>/dev/null";
            if (Shell(cmd) == 0) {
                RefImage img;
                ASSERT_TRUE(ReadPngRgba(png, img));
                EXPECT_LE(MaxDiff(img, c.Image, c.Alpha), others) << "Pillow";
            } else if (c.CompressionTag != 6 && c.PhotometricTag != 8) {
                ADD_FAILURE() << "Pillow cannot read the file";
            }
        }
    }
}

// ---- layout ---------------------------------------------------------------------------

TEST(TiffWrite, StripsHoldHalfAMegabyteOfRows) {
    struct TCase {
        int Width, Height;
        std::vector<uint32_t> RowsPerStrip, Strips; // RowsPerStrip tag, number of strips
        uint32_t LastStripBytes;
    };
    // k = max(height x row length div 524288, 1) strips of height div k rows, and one more
    // for the rest; the bitmap's rows are padded to 32 bits, the file's are not.
    const TCase cases[] = {
        {1000, 1000, {200}, {5}, 200 * 3000},
        {1333, 1000, {142}, {8}, 6 * 3999},
        {10, 10, {10}, {1}, 10 * 30},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        TIEBitmap b(c.Width, c.Height, ie24RGB);
        b.Fill(0);
        TWrite w = Write(b, [](TIOParamsVals&) {});
        ASSERT_FALSE(w.Aborted) << w.Reason;
        const auto dirs = Directories(w.File);
        ASSERT_EQ(dirs.size(), 1u);
        EXPECT_EQ(dirs[0].Tags.at(278), c.RowsPerStrip);
        EXPECT_EQ(dirs[0].Tags.at(273).size(), c.Strips[0]);
        EXPECT_EQ(dirs[0].Tags.at(279).back(), c.LastStripBytes);
    }
}

TEST(TiffWrite, PagesAreInsertedWhereTheIndexSays) {
    TempDir dir;
    const std::string file = dir.file("pages.tif");
    // Pages of 1, 2, 3 pixels wide, each inserted at the end, then one of 4 at the front
    // and one of 5 before the third page.
    auto page = [](int width) {
        auto b = std::make_unique<TIEBitmap>(width, 2, ie24RGB);
        b->Fill(0);
        return b;
    };
    TWrite first = Write(*page(1), [](TIOParamsVals&) {});
    ASSERT_EQ(first.Pages, 1);
    WriteFile(file, first.File);
    struct TInsert {
        int Width, Index, Pages;
    };
    const TInsert inserts[] = {{2, 99, 2}, {3, 2, 3}, {4, 0, 4}, {5, 2, 5}};
    for (const TInsert& in : inserts) {
        SCOPED_TRACE("insert " + std::to_string(in.Width) + " at " + std::to_string(in.Index));
        TIOParamsVals p;
        p.SetImageIndex(in.Index);
        bool aborted = false;
        TIEProgressRecord rec;
        rec.AbortFlag = &aborted;
        EXPECT_EQ(TiffInsertPageInFile(file, *page(in.Width), rec, p), in.Pages);
        EXPECT_FALSE(aborted);
    }
    const Bytes f = ReadFile(file);
    const int widths[] = {4, 1, 5, 2, 3};
    for (int i = 0; i < 5; ++i) {
        auto r = ReadBack(f, i);
        ASSERT_FALSE(r->Aborted) << r->Reason;
        EXPECT_EQ(r->Bitmap.Width(), widths[i]) << "page " << i;
        EXPECT_EQ(r->Params.TiffImageCount, 5);
    }
    if (HaveTool("tiffinfo")) {
        std::string err;
        const std::string list = dir.file("list.txt");
        EXPECT_EQ(Shell("tiffinfo " + file + " | grep -c 'TIFF Directory' > " + list, &err, &dir), 0);
        const Bytes n = ReadFile(list);
        EXPECT_EQ(std::string(n.begin(), n.end()), "5\n");
        EXPECT_EQ(err, "");
    }
    // A big-endian file takes no insertion; nothing is written to it.
    const Bytes be = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    TMemoryStream s;
    s.Write(be.data(), int64_t(be.size()));
    s.SetPosition(0);
    TIOParamsVals p;
    bool aborted = false;
    std::string reason;
    TIEProgressRecord rec;
    rec.AbortFlag = &aborted;
    rec.AbortReason = &reason;
    EXPECT_EQ(TiffWriteStream(s, true, page(1).get(), rec, p), 0);
    EXPECT_TRUE(aborted);
    EXPECT_NE(reason.find("little-endian"), std::string::npos) << reason;
    EXPECT_EQ(s.Data(), be);
}

namespace {

// A stream that takes at most a given number of bytes.
class TShortStream : public TMemoryStream {
  public:
    explicit TShortStream(int64_t room) : room_(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, room_ - Position()));
        return TMemoryStream::Write(buffer, n);
    }

  private:
    int64_t room_;
};

} // namespace

TEST(TiffWrite, AShortWriteFailsAndWritesNoDirectory) {
    auto b = Make(Smooth, ie24RGB);
    TMemoryStream full;
    TIOParamsVals lzw;
    lzw.TiffCompression = 5;
    TIEProgressRecord none;
    ASSERT_EQ(TiffWriteStream(full, false, b.get(), none, lzw), 1);
    const int64_t size = full.Size();
    for (int64_t room : {int64_t(0), int64_t(7), size / 2, size - 1}) {
        SCOPED_TRACE(room);
        TShortStream s(room);
        TIOParamsVals p;
        p.TiffCompression = 5;
        bool aborted = false;
        std::string reason;
        TIEProgressRecord rec;
        rec.AbortFlag = &aborted;
        rec.AbortReason = &reason;
        EXPECT_EQ(TiffWriteStream(s, false, b.get(), rec, p), 0);
        EXPECT_TRUE(aborted);
        EXPECT_NE(reason, "");
    }
}

// ---- the command line --------------------------------------------------------------------

TEST(TiffWrite, TheProgramConvertsToTifAndFailsWithoutOutput) {
    TempDir dir;
    const std::string out = dir.file("out.tif");
    // A PNG written by Pillow, converted to TIFF by the program and read back by Pillow.
    const std::string png = dir.file("in.png");
    if (std::system(("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (40, 30)); "
                     "[im.putpixel((x, y), (x * 6, y * 8, 100)) for x in range(40) for y in range(30)]; im.save('" +
                     png + "')\" 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "Pillow is not installed";
    RunResult r = RunTarnwick({png, "-O" + out});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(fs::exists(out));
    const std::string back = dir.file("back.png");
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + out + "').save('" + back + "')\""), 0);
    RefImage a, b;
    ASSERT_TRUE(ReadPngRgba(png, a));
    ASSERT_TRUE(ReadPngRgba(back, b));
    EXPECT_EQ(a.rgba, b.rgba);

    // A TIFF page without a length: exit 99, the reason, no output.
    fs::remove(out);
    const std::string bad = dir.file("bad.tif");
    WriteFile(bad, Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 4, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0});
    r = RunTarnwick({bad, "-O" + out});
    EXPECT_EQ(r.exitCode, 99) << r.out;
    EXPECT_NE(r.out.find("TIFF: the page has no size (100 x 0)"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(out));
}
