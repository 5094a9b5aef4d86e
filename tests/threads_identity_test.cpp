// The number of threads changes no byte. Every processing path (all resampling filters,
// rotations, flips, crop, pixel-format conversions with the palette mapping) gives the
// same pixels and the same progress reports with 1, 2, 3 and 7 threads; conversions of
// corpus images through every transformation of the command line and every registered
// writer give the same files; and the program's TARNWICK_THREADS does the same from the
// outside, refusing values that are not a thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/imagehost.h"
#include "cli/lineout.h"
#include "cli/processing.h"
#include "cli/runstate.h"
#include "image/bitmap.h"
#include "image/threadpool.h"
#include "io/codec.h"
#include "io/imageio.h"
#include "io/params.h"
#include "proc/imageproc.h"
#include "tests/geometry_helpers.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twgeo;
using twtest::TPoolSize;
using twtest::CorpusDir;
using twtest::ReadFile;
using twtest::RunTarnwick;
using twtest::TempDir;

namespace {

namespace fs = std::filesystem;

const int kThreadCounts[] = {1, 2, 3, 7};

// Everything an operation leaves: size, format, row bytes up to the last pixel, the
// palette of palette images and the alpha channel.
struct TSnapshot {
    int Width = 0, Height = 0;
    TIEPixelFormat Format = ieNone;
    std::vector<uint8_t> Pixels, Palette, Alpha;
    bool AlphaFull = false;
    std::vector<int> Progress;
    friend bool operator==(const TSnapshot&, const TSnapshot&) = default;
};

std::vector<uint8_t> RowBytes(TIEBitmap& b) {
    std::vector<uint8_t> out;
    const size_t bytes = size_t((int64_t(b.Width()) * b.BitsPerPixel() + 7) / 8);
    const int spare = int(int64_t(b.Width()) * b.BitsPerPixel() % 8);
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.Scanline(y);
        out.insert(out.end(), r, r + bytes);
        // Bits past the last pixel of a 1-bit row are not part of the image.
        if (spare && !out.empty()) out.back() = uint8_t(out.back() & (0xFF00 >> spare));
    }
    return out;
}

TSnapshot Snapshot(TIEBitmap& b) {
    TSnapshot s;
    s.Width = b.Width();
    s.Height = b.Height();
    s.Format = b.PixelFormat();
    s.Pixels = RowBytes(b);
    for (int i = 0; i < b.PaletteLength(); ++i) {
        const TRGB c = b.PaletteColor(i);
        s.Palette.insert(s.Palette.end(), {c.r, c.g, c.b});
    }
    if (b.HasAlphaChannel()) {
        s.Alpha = RowBytes(*b.AlphaChannel());
        s.AlphaFull = b.AlphaChannel()->Full;
    }
    return s;
}

// Source images: large enough for several bands in every pass.
constexpr int kW = 640, kH = 420;

std::unique_ptr<TIEBitmap> Source(TIEPixelFormat f, bool alpha) {
    auto b = std::make_unique<TIEBitmap>(kW, kH, ie24RGB);
    FillRandom(*b, 5);
    // Smooth areas as well as noise, so that interpolations and palettes have work to do.
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW; ++x) SetRGB(*b, x, y, TRGB{uint8_t(x / 3), uint8_t(y), uint8_t((x + y) / 5)});
    b->SetPixelFormat(f);
    if (alpha) {
        TIEBitmap* a = b->AlphaChannel();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) a->Scanline(y)[x] = uint8_t((x * y) % 7 == 0 ? 0 : (x + 2 * y) & 0xFF);
        a->Full = false;
    }
    return b;
}

struct TOperation {
    std::string Group; // operations are tested group by group
    std::string Name;
    TIEPixelFormat Format;
    bool Alpha;
    std::function<void(TImageProc&)> Apply;
};

std::vector<TOperation> Operations() {
    std::vector<TOperation> ops;
    const struct {
        TIEPixelFormat Format;
        bool Alpha;
    } sources[] = {{ie24RGB, true}, {ie1g, false}, {ie8g, false}, {ie16g, false}, {ieRGB48, false}};
    const struct {
        const char* Name;
        int W, H;
    } sizes[] = {{"smaller", 301, 157}, {"larger", 911, 600}, {"wider, lower", 1000, 200}};
    for (const auto& s : sources)
        for (int f = rfNone; f <= rfProjectWB; ++f)
            for (const auto& z : sizes) {
                const std::string name = std::string("resample ") + PixelFormatName(s.Format) + " filter " +
                                         std::to_string(f) + " " + z.Name;
                ops.push_back({std::string("Resample_") + PixelFormatName(s.Format), name, s.Format, s.Alpha,
                               [f, z](TImageProc& p) { p.Resample(z.W, z.H, TResampleFilter(f)); }});
            }
    for (TIEPixelFormat f : {ie24RGB, ie1g, ie8g, ie16g, ie8p, ieRGB48}) {
        const bool alpha = f == ie24RGB;
        const std::string n = PixelFormatName(f);
        const std::string group = "Rotate_" + n;
        for (double angle : {90.0, 180.0, 270.0, 33.0, -121.5})
            for (int mode : {aamShear, aamBilinear, aamBicubic})
                ops.push_back({group, "rotate " + n + " " + std::to_string(angle) + " mode " + std::to_string(mode), f,
                               alpha,
                               [angle, mode](TImageProc& p) { p.Rotate(angle, true, TIERotateAntialias(mode)); }});
        ops.push_back({group, "rotate " + n + " without antialias", f, alpha, [](TImageProc& p) { p.Rotate(17.0, false); }});
        ops.push_back({"FlipCrop", "flip " + n + " left-right", f, alpha, [](TImageProc& p) { p.Flip(flipHorizontal); }});
        ops.push_back({"FlipCrop", "flip " + n + " top-bottom", f, alpha, [](TImageProc& p) { p.Flip(flipVertical); }});
        ops.push_back({"FlipCrop", "crop " + n, f, alpha, [](TImageProc& p) { p.Crop(13, 7, 600, 399); }});
    }
    for (int to = ie1g; to < ieFormatCount; ++to)
        for (TIEPixelFormat from : {ie24RGB, ieCMYK, ie16g})
            ops.push_back({"Convert",
                           std::string("convert ") + PixelFormatName(from) + " to " + PixelFormatName(TIEPixelFormat(to)),
                           from, false, [to](TImageProc& p) { p.Bitmap()->SetPixelFormat(TIEPixelFormat(to)); }});
    // Palettes of fewer colours come from box splitting, 256 from the neural quantiser.
    ops.push_back({"Convert", "convert to a 16-colour palette", ie24RGB, false, [](TImageProc& p) {
                       p.Bitmap()->ColorCount = 16;
                       p.Bitmap()->SetPixelFormat(ie8p);
                   }});
    return ops;
}

TSnapshot RunOperation(const TOperation& op, bool fileBacked) {
    auto image = Source(op.Format, op.Alpha);
    if (fileBacked) {
        // A memory threshold below the image moves it into a temporary file at its next
        // allocation; its rows are then walked one at a time on the calling thread.
        TIEBitmap copy;
        copy.MemoryThreshold = 1024;
        copy.Assign(*image);
        image = std::make_unique<TIEBitmap>();
        image->MemoryThreshold = 1024;
        image->Assign(copy);
    }
    TImageProc proc(image.get());
    std::vector<int> progress;
    proc.OnProgress = [&](TImageProc&, int percent) { progress.push_back(percent); };
    op.Apply(proc);
    TSnapshot s = Snapshot(*image);
    s.Progress = progress;
    return s;
}

} // namespace

namespace {

std::vector<std::string> Groups() {
    std::vector<std::string> groups;
    for (const TOperation& op : Operations())
        if (std::find(groups.begin(), groups.end(), op.Group) == groups.end()) groups.push_back(op.Group);
    return groups;
}

class ProcessingIdentity : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ProcessingIdentity, EveryPathGivesTheSamePixelsAndProgress) {
    for (const TOperation& op : Operations()) {
        if (op.Group != GetParam()) continue;
        SCOPED_TRACE(op.Name);
        TSnapshot one;
        {
            TPoolSize size(1);
            one = RunOperation(op, false);
        }
        ASSERT_GT(one.Width, 0);
        for (int threads : kThreadCounts) {
            if (threads == 1) continue;
            TPoolSize size(threads);
            const TSnapshot many = RunOperation(op, false);
            EXPECT_TRUE(many == one) << threads << " threads give other pixels or progress";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ProcessingIdentity, ::testing::ValuesIn(Groups()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ThreadsIdentity, FileBackedImagesGiveTheSamePixels) {
    TPoolSize size(3);
    const std::vector<TOperation> ops = Operations();
    // A sample of the paths: their file-backed rows are walked on one thread.
    for (size_t i = 0; i < ops.size(); i += 7) {
        SCOPED_TRACE(ops[i].Name);
        EXPECT_TRUE(RunOperation(ops[i], true) == RunOperation(ops[i], false));
    }
}

// ---- whole conversions ------------------------------------------------------------------

namespace {

struct TTransform {
    const char* Name;
    std::function<void(TRunState&)> Set;
};

std::vector<TTransform> Transforms() {
    auto resize = [](const char* mode, int w, int h, const char* filter) {
        return [=](TRunState& s) {
            s.ResizeMode = mode;
            s.Width = w;
            s.Height = h;
            s.Filter = filter;
        };
    };
    return {
        {"none", [](TRunState&) {}},
        {"rotate 90", [](TRunState& s) { s.Degrees = "90"; }},
        {"rotate 180", [](TRunState& s) { s.Degrees = "180"; }},
        {"rotate 270", [](TRunState& s) { s.Degrees = "270"; }},
        {"mirror", [](TRunState& s) { s.Mirror = true; }},
        {"upside down", [](TRunState& s) { s.UpsideDown = true; }},
        {"crop", resize("1", 100, 80, "1")},
        {"stretch, fast linear", resize("2", 720, 540, "1")},
        {"stretch, bilinear", resize("2", 720, 540, "2")},
        {"stretch, Lanczos", resize("2", 720, 540, "3")},
        {"fit, fast linear", resize("3", 200, 150, "1")},
        {"fit, bilinear", resize("3", 200, 150, "2")},
        {"fit, Lanczos", resize("3", 200, 150, "3")},
    };
}

// One extension per registered writer: the first of its save extensions.
std::vector<std::string> WriterExtensions() {
    std::vector<std::string> out;
    for (const TIECodecDescriptor* d : RegisteredCodecs()) {
        if (!d->Write || !*d->SaveExtensions) continue;
        const std::string all = d->SaveExtensions;
        out.push_back(all.substr(0, all.find(';')));
    }
    return out;
}

class TDiscardLines final : public TLineWriter {
  protected:
    void Put(std::string_view) override {}
};

// The conversion the program makes: load, process, save to every writer. Returns the
// files written (by extension); a writer that refuses the image leaves an empty entry.
std::vector<std::vector<uint8_t>> Convert(const std::string& input, const TTransform& t,
                                          const std::vector<std::string>& extensions, const TempDir& dir) {
    TImageHost host;
    TImageIO& io = host.IO();
    io.LoadFromFile(input);
    EXPECT_FALSE(io.Aborted) << io.AbortReason;
    TRunState state;
    state.ResizeMode.clear();
    state.Degrees.clear();
    state.Filter.clear();
    t.Set(state);
    TDiscardLines lines;
    ProcessingSequence(state, host.Proc(), lines);
    std::vector<std::vector<uint8_t>> files;
    for (const std::string& ext : extensions) {
        const std::string name = dir.file("out" + ext);
        std::error_code ec;
        fs::remove(name, ec);
        // The writers may change the record (bit depths); each starts from the load's.
        TIOParamsVals saved;
        saved.Assign(io.Params);
        try {
            io.SaveToFile(name);
        } catch (const std::exception&) {
        }
        io.Params.Assign(saved);
        files.push_back(!io.Aborted && fs::exists(name) ? ReadFile(name) : std::vector<uint8_t>{});
    }
    return files;
}

class ConversionIdentity : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(ConversionIdentity, EveryTransformationAndWriterGivesTheSameFile) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not available";
    const std::string input = corpus + "/files/" + GetParam();
    ASSERT_TRUE(fs::exists(input)) << input;
    const std::vector<std::string> extensions = WriterExtensions();
    ASSERT_FALSE(extensions.empty());
    TempDir dir;
    // How many transformations each writer took: a writer that refuses them all is not tested.
    std::vector<int> taken(extensions.size(), 0);
    for (const TTransform& t : Transforms()) {
        SCOPED_TRACE(t.Name);
        std::vector<std::vector<uint8_t>> one;
        {
            TPoolSize size(1);
            one = Convert(input, t, extensions, dir);
        }
        for (size_t i = 0; i < one.size(); ++i) taken[i] += one[i].empty() ? 0 : 1;
        for (int threads : kThreadCounts) {
            if (threads == 1) continue;
            TPoolSize size(threads);
            const auto many = Convert(input, t, extensions, dir);
            for (size_t i = 0; i < extensions.size(); ++i)
                EXPECT_TRUE(many[i] == one[i]) << extensions[i] << " differs with " << threads << " threads";
        }
    }
    for (size_t i = 0; i < extensions.size(); ++i)
        EXPECT_GT(taken[i], 0) << extensions[i] << " wrote none of the transformed images";
}

INSTANTIATE_TEST_SUITE_P(CorpusImages, ConversionIdentity,
                         ::testing::Values("jpeg/pil__flower.jpg", "png/pngsuite__basn6a16.png",
                                           "png/pngsuite__tbbn3p08.png", "png/pngsuite__basn0g01.png",
                                           "png/pil__hopper.png", "jpeg/jdec__mozilla-jpg-cmyk-1.jpg",
                                           "gif/igif__samples-sample_1.gif"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = fs::path(info.param).stem().string();
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST(ThreadsIdentity, TheProgramsThreadSettingChangesNoByte) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not available";
    const std::string input = corpus + "/files/jpeg/pil__flower.jpg";
    TempDir dir;
    for (const char* ext : {".png", ".jpg"}) {
        SCOPED_TRACE(ext);
        std::vector<uint8_t> first;
        for (const char* threads : {"1", "2", "3", "7", "16"}) {
            const std::string out = dir.file(std::string("out") + threads + ext);
            const auto res = RunTarnwick({input, "-O" + out, "-P2", "-W900", "-H700", "-F2"},
                                         {std::string("TARNWICK_THREADS=") + threads});
            ASSERT_EQ(res.exitCode, 0) << res.out;
            const auto bytes = ReadFile(out);
            if (first.empty()) first = bytes;
            else EXPECT_TRUE(bytes == first) << "TARNWICK_THREADS=" << threads;
        }
    }
    // A value that is not a thread count stops the run before anything is read or written.
    const std::string out = dir.file("refused.png");
    const auto res = RunTarnwick({input, "-O" + out}, {"TARNWICK_THREADS=lots"});
    EXPECT_EQ(res.exitCode, 99);
    EXPECT_NE(res.out.find("TARNWICK_THREADS is \"lots\": it must be a whole number of threads from 1 to 256"),
              std::string::npos)
        << res.out;
    EXPECT_FALSE(fs::exists(out));
}

// TIFF strips are compressed and decompressed side by side: the files and the pixels read
// back are the same for every thread count, in every compression that cuts an image of a
// few megabytes into several strips, with and without the predictor.
TEST(ThreadsIdentity, TiffStripsWrittenAndReadSideBySide) {
    struct TCase {
        const char* Name;
        uint8_t Compression; // the writer's selector
        TIEPixelFormat Format;
    };
    const TCase cases[] = {
        {"LZW with the predictor", 5, ie24RGB}, {"PackBits", 8, ie24RGB},   {"LZW, 8-bit gray", 5, ie8g},
        {"G4 (T.6)", 4, ie1g},                  {"G3 two-dimensional", 3, ie1g}, {"modified Huffman", 1, ie1g},
    };
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIEBitmap source(kW * 3, kH * 3, ie24RGB);
        FillRandom(source, 9);
        for (int y = 0; y < source.Height() / 2; ++y)
            for (int x = 0; x < source.Width(); ++x)
                SetRGB(source, x, y, TRGB{uint8_t(x / 8), uint8_t(y / 3), uint8_t((x + y) / 13)});
        source.SetPixelFormat(c.Format);
        std::vector<uint8_t> first;
        TSnapshot firstPixels;
        for (int threads : kThreadCounts) {
            TPoolSize size(threads);
            const std::string name = dir.file("t" + std::to_string(threads) + ".tif");
            {
                TImageHost host;
                host.IO().Bitmap().Assign(source);
                host.IO().Params.TiffCompression = c.Compression;
                host.IO().SaveToFile(name);
                ASSERT_FALSE(host.IO().Aborted) << host.IO().AbortReason;
            }
            const std::vector<uint8_t> file = ReadFile(name);
            TImageHost back;
            back.IO().LoadFromFile(name);
            ASSERT_FALSE(back.IO().Aborted) << back.IO().AbortReason;
            const TSnapshot pixels = Snapshot(back.IO().Bitmap());
            if (threads == 1) {
                first = file;
                firstPixels = pixels;
                continue;
            }
            EXPECT_TRUE(file == first) << "the file differs with " << threads << " threads";
            EXPECT_TRUE(pixels == firstPixels) << "the pixels read differ with " << threads << " threads";
        }
    }
}
