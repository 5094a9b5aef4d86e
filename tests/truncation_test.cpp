// Truncated files: every prefix of the fuzzing seeds and of the smallest valid corpus
// files of each format goes through the load path from memory (content detection, then
// the reader). Each must load or fail cleanly; the view stream ends exactly at the cut,
// so under the sanitizer build a read beyond the data is caught where it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "image/errors.h"
#include "io/imageio.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// Every length up to this one is tried; beyond it, kSampledLengths evenly spaced ones.
constexpr size_t kDenseLimit = 64 * 1024;
constexpr size_t kSampledLengths = 512;
// Smallest valid corpus files taken per format.
constexpr size_t kCorpusFilesPerFormat = 3;
// Small corpus files with the layouts the smallest ones lack.
const char* const kCorpusExtras[] = {
    "files/bmp/bmpsuite__g-pal4rle.bmp",
    "files/bmp/bmpsuite__g-pal8rle.bmp",
    "files/bmp/bmpsuite__g-rgb16-565pal.bmp",
    "files/gif/pygif__animation.gif",
    "files/png/pngsuite__basi6a08.png",
    "files/jp2/opj__conf-p1_06.j2k",
    "files/jp2/opj__nr-file409752.jp2",
    "files/psd/psdt__1layer.psd",
    "files/dicom/pyd__MR_small_RLE.dcm",
    "files/dicom/pyd__MR_small_implicit.dcm",
    "files/dicom/pyd__SC_rgb_jpeg_gdcm.dcm",
    "files/dicom/pydd__SC_rgb_expb.dcm",
    "files/dicom/pyd__SC_rgb_jpeg_dcmtk.dcm",
    "files/pcx/zig__test-bpp8.pcx",
    "files/tga/irs__tga-bottom_left.tga",
    "files/tga/pil__tga-200x32_l_tl_rle.tga",
    "files/tga/irs__tga-cmap_offset.tga",
    "files/ico/irs__ico-smile.ico",
    "files/ico/gen__icotool_32bit_alpha.ico",
    "files/ico/gen__icotool_hotspot.cur",
    "files/pnm/zig__pgm_ascii_grayscale8.pgm",
    "files/pnm/zig__pbm_ascii.pbm",
    "files/pnm/zig__ppm_binary_rgb24.ppm",
    "files/pnm/pil__16_bit_binary.pgm",
};

std::vector<size_t> Lengths(size_t size) {
    std::vector<size_t> lengths;
    const size_t dense = std::min(size, kDenseLimit);
    for (size_t n = 0; n <= dense; ++n)
        lengths.push_back(n);
    if (size > kDenseLimit)
        for (size_t k = 1; k <= kSampledLengths; ++k)
            lengths.push_back(kDenseLimit + (size - kDenseLimit) * k / kSampledLengths);
    return lengths;
}

struct TSource {
    std::string Label; // shown in the report
    std::string Path;
};

// The seeds of the fuzzing corpus that are whole files (the seeds of the LZW and TIFF
// codec harnesses are bare code streams, not files).
std::vector<TSource> FuzzSeeds() {
    std::vector<TSource> seeds;
    const fs::path root = fs::path(TW_SOURCE_DIR) / "fuzz" / "corpus";
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (!e.is_regular_file()) continue;
        const fs::path rel = fs::relative(e.path(), root);
        if (*rel.begin() == "giflzw" || *rel.begin() == "tiffcodec") continue;
        seeds.push_back({"fuzz/corpus/" + rel.string(), e.path().string()});
    }
    std::sort(seeds.begin(), seeds.end(),
              [](const TSource& a, const TSource& b) { return a.Label < b.Label; });
    return seeds;
}

// The smallest valid files of each format in the conformance corpus.
std::vector<TSource> SmallCorpusFiles(const std::string& corpus) {
    std::map<std::string, std::vector<std::pair<uintmax_t, std::string>>> byFormat;
    for (TTsvRow& row : ReadTsv(corpus + "/MANIFEST.tsv")) {
        if (row["expect"] != "valid") continue;
        std::error_code ec;
        const uintmax_t size = fs::file_size(corpus + "/" + row["file"], ec);
        if (!ec) byFormat[row["format"]].push_back({size, row["file"]});
    }
    std::vector<TSource> files;
    for (auto& [format, list] : byFormat) {
        std::sort(list.begin(), list.end());
        for (size_t i = 0; i < list.size() && i < kCorpusFilesPerFormat; ++i)
            files.push_back({"corpus " + list[i].second, corpus + "/" + list[i].second});
    }
    for (const char* extra : kCorpusExtras)
        if (fs::exists(corpus + "/" + extra))
            files.push_back({std::string("corpus ") + extra, corpus + "/" + extra});
    return files;
}

struct TTally {
    size_t Lengths = 0, Loaded = 0, Failed = 0;
};

// Loads every prefix of the file; records the first prefix that fails uncleanly.
TTally LoadEveryPrefix(const TSource& source) {
    SCOPED_TRACE(source.Label);
    const std::vector<uint8_t> data = ReadFile(source.Path);
    TTally t;
    bool reported = false;
    for (size_t length : Lengths(data.size())) {
        ++t.Lengths;
        TImageIO io;
        TMemoryViewStream stream(data.data(), length);
        std::string unclean;
        try {
            io.LoadFromStream(stream);
            if (!io.Aborted && !io.Bitmap().IsEmpty())
                ++t.Loaded;
            else {
                ++t.Failed;
                if (io.Aborted && io.AbortReason.empty()) unclean = "aborted without a reason";
            }
        } catch (const EIEException&) {
            ++t.Failed; // an engine exception (a read past the end) is a clean failure
        } catch (const std::exception& e) {
            ++t.Failed;
            unclean = std::string("an exception outside the engine's family: ") + e.what();
        }
        if (!unclean.empty() && !reported) {
            ADD_FAILURE() << source.Label << " cut to " << length << " of " << data.size()
                          << " bytes: " << unclean;
            reported = true; // one report per file is enough
        }
    }
    return t;
}

} // namespace

TEST(Truncation, EveryPrefixLoadsOrFailsCleanly) {
    std::vector<TSource> sources = FuzzSeeds();
    ASSERT_FALSE(sources.empty()) << "no fuzzing seeds below " << TW_SOURCE_DIR;
    const std::string corpus = CorpusDir();
    if (!corpus.empty()) {
        auto more = SmallCorpusFiles(corpus);
        sources.insert(sources.end(), more.begin(), more.end());
    }
    TTally total;
    std::printf("%-72s %8s %7s %7s\n", "file", "lengths", "loaded", "failed");
    for (const TSource& s : sources) {
        const TTally t = LoadEveryPrefix(s);
        std::printf("%-72s %8zu %7zu %7zu\n", s.Label.c_str(), t.Lengths, t.Loaded, t.Failed);
        total.Lengths += t.Lengths;
        total.Loaded += t.Loaded;
        total.Failed += t.Failed;
    }
    std::printf("%-72s %8zu %7zu %7zu\n", ("all " + std::to_string(sources.size()) + " files").c_str(),
                total.Lengths, total.Loaded, total.Failed);
    if (corpus.empty()) std::printf("(conformance corpus absent: fuzzing seeds only)\n");
}

namespace {

// A picture with enough detail that every format's image data is most of its file.
void PaintDetail(TIEBitmap& b) {
    uint32_t x = 2463534242u;
    for (int row = 0; row < b.Height(); ++row) {
        auto* p = reinterpret_cast<TRGB*>(b.Scanline(row));
        for (int col = 0; col < b.Width(); ++col) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p[col] = MakeRGB(uint8_t(col * 4 + (x & 31)), uint8_t(row * 5 + ((x >> 8) & 31)), uint8_t(x >> 24));
        }
    }
}

struct TWholeFile {
    const char* Name;
    const char* Extension;
    std::function<void(TIOParamsVals&)> Options;
};

// Writes the picture with our own writer in the layout the row asks for.
std::string WriteWhole(const TempDir& dir, const TWholeFile& f) {
    TImageIO io;
    io.Bitmap().Allocate(96, 64, ie24RGB);
    PaintDetail(io.Bitmap());
    if (f.Options) f.Options(io.Params);
    const std::string path = dir.file(std::string("whole_") + f.Name + f.Extension);
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborted) << io.AbortReason;
    return path;
}

std::string LastLine(const std::string& out) {
    std::string text = out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

} // namespace

// A file cut inside its image data fails through the program (exit 99, "Cannot load" with a
// reason that says the data ends early, no output); the same file with bytes appended
// after its end converts.
TEST(Truncation, CutsInsideTheImageDataFailAndTrailingBytesDoNot) {
    const TWholeFile files[] = {
        {"bmp24", ".bmp", nullptr},
        {"bmp8rle", ".bmp",
         [](TIOParamsVals& p) {
             p.BitsPerSample = 8;
             p.SamplesPerPixel = 1;
             p.BmpCompression = 1;
         }},
        {"bmp4", ".bmp",
         [](TIOParamsVals& p) {
             p.BitsPerSample = 4;
             p.SamplesPerPixel = 1;
         }},
        {"jpeg", ".jpg", nullptr},
        {"jpeg_progressive", ".jpg", [](TIOParamsVals& p) { p.JpegProgressive = true; }},
        {"png", ".png", nullptr},
        {"png_interlaced", ".png", [](TIOParamsVals& p) { p.PngInterlaced = true; }},
        {"gif", ".gif", nullptr},
        {"gif_interlaced", ".gif", [](TIOParamsVals& p) { p.GifInterlaced = true; }},
        {"psd", ".psd", nullptr},
        {"ico", ".ico", nullptr},
        {"ico32", ".ico", [](TIOParamsVals& p) { p.IcoImageDepths[0] = 32; }},
        {"ppm", ".ppm", nullptr},
        {"ppm16", ".ppm", [](TIOParamsVals& p) { p.BitsPerSample = 16; }},
        {"pgm", ".pgm",
         [](TIOParamsVals& p) {
             p.BitsPerSample = 8;
             p.SamplesPerPixel = 1;
         }},
    };
    TempDir dir;
    for (const TWholeFile& f : files) {
        SCOPED_TRACE(f.Name);
        const std::vector<uint8_t> whole = ReadFile(WriteWhole(dir, f));
        ASSERT_GT(whole.size(), 1000u);
        for (int percent : {30, 60, 90}) {
            SCOPED_TRACE(std::to_string(percent) + "% of the file");
            const std::string cut = dir.file(std::string("cut") + f.Extension);
            WriteFile(cut, std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * size_t(percent) / 100)));
            const std::string out = dir.file("out.png");
            fs::remove(out);
            const RunResult r = RunTarnwick({cut, "-O" + out});
            EXPECT_EQ(r.exitCode, 99) << r.out;
            EXPECT_NE(LastLine(r.out).find("Cannot load"), std::string::npos) << r.out;
            EXPECT_NE(LastLine(r.out).find("ends early"), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(out));
        }
        std::vector<uint8_t> longer = whole;
        for (int i = 0; i < 300; ++i) longer.push_back(uint8_t(i * 37));
        const std::string padded = dir.file(std::string("padded") + f.Extension);
        WriteFile(padded, longer);
        const std::string out = dir.file("padded_out.png");
        const RunResult r = RunTarnwick({padded, "-O" + out});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(fs::exists(out));
        fs::remove(out);
    }
}
