// The JPEG decoder against libjpeg-turbo's own djpeg: every corpus file and truncated
// copies of good ones must decode to the same samples, or fail cleanly where djpeg
// fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>

#include "tests/helpers.h"
#include "tests/jpeg_helpers.h"

using namespace tw;
using namespace jpegtest;
namespace fs = std::filesystem;

namespace {

// djpeg writes CMYK as RGB with this rounding.
uint8_t CmykChannel(uint8_t ink, uint8_t k) { return uint8_t(double(ink) * double(k) / 255.0 + 0.5); }

// Compares our bitmap with djpeg's PNM; returns an empty string when they agree
// within tolerance.
std::string Compare(TIEBitmap& bitmap, const Pnm& ref, int tolerance) {
    // Sizes are checked first because the loops below walk djpeg's width and height and read our
    // scanlines by those bounds.
    if (bitmap.Width() != ref.width || bitmap.Height() != ref.height)
        return "size " + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()) + ", djpeg " +
               std::to_string(ref.width) + " x " + std::to_string(ref.height);
    const TIEPixelFormat f = bitmap.PixelFormat();
    for (int y = 0; y < ref.height; ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        // PNM samples are packed row after row, so row y starts at y * width * channels; for a
        // 640-wide RGB reference, row 2 starts at byte 3840.
        const uint8_t* r = ref.data.data() + size_t(y) * size_t(ref.width) * size_t(ref.channels);
        for (int x = 0; x < ref.width; ++x) {
            uint8_t want[3], got[3];
            // A one-channel reference is spread over three equal channels so grey and colour
            // references compare the same way.
            if (ref.channels == 1) want[0] = want[1] = want[2] = r[x];
            else std::copy(r + 3 * x, r + 3 * x + 3, want);
            if (f == ie8g) {
                got[0] = got[1] = got[2] = row[x];
            } else if (f == ie24RGB) {
                // Our 24-bit scanlines hold each pixel as B, G, R, so the bytes are reversed into
                // djpeg's R, G, B order.
                got[0] = row[3 * x + 2], got[1] = row[3 * x + 1], got[2] = row[3 * x];
            } else if (f == ieCMYK) {
                const uint8_t* p = row + 4 * x;
                // Each ink is scaled by K with djpeg's rounding; ink 200 with K 128 gives 200 *
                // 128 / 255 = 100.39, plus 0.5, truncated to 100.
                got[0] = CmykChannel(p[0], p[3]), got[1] = CmykChannel(p[1], p[3]), got[2] = CmykChannel(p[2], p[3]);
            } else {
                // Any other pixel format ends the comparison with a message instead of a pixel
                // check.
                return std::string("pixel format ") + PixelFormatName(f);
            }
            bool same = true;
            // All three channels must lie within the tolerance; a tolerance of 0 demands identical
            // samples.
            for (int i = 0; i < 3; ++i) same = same && std::abs(int(want[i]) - int(got[i])) <= tolerance;
            // Only the first differing pixel is reported, so each failing decode gives one
            // message.
            if (!same)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got[0]) + " " +
                       std::to_string(got[1]) + " " + std::to_string(got[2]) + ", djpeg " + std::to_string(want[0]) +
                       " " + std::to_string(want[1]) + " " + std::to_string(want[2]);
        }
    }
    return {};
}

// One tally is shared by every pass and file of a test, and each CheckAgainstDjpeg call adds
// exactly one to one counter or returns early.
struct Tally {
    int matched = 0, differ = 0, failedCleanly = 0;
    // A cut-short refusal is counted apart from the failures and does not fail the test.
    int cutShort = 0; // djpeg fills a cut file and warns; we refuse it as cut short
};

// One decode compared with djpeg on the same bytes and settings.
struct Pass {
    const char* name;
    std::vector<std::string> djpegArgs;
    TJpegDecodeOptions options;
};

// Each pass's decode options are paired with the djpeg arguments meant to give the same output, so
// changing one side needs the same change on the other.
std::vector<Pass> Passes() {
    TJpegDecodeOptions full;
    full.DCTMethod = 0;
    full.NativeFormat = true;
    TJpegDecodeOptions half;
    half.DCTMethod = 1;
    half.Scale = 2;
    return {{"full size, slow integer DCT, native format", {"-dct", "int"}, full},
            {"half size, fast integer DCT, 24-bit", {"-dct", "fast", "-scale", "1/2"}, half}};
}

// Decodes bytes with us and with djpeg and counts the outcome; failures are test
// failures except where both sides fail.
void CheckAgainstDjpeg(const std::string& djpeg, const twtest::TempDir& tmp, const Bytes& bytes, const Pass& pass,
                       Tally& tally) {
    SCOPED_TRACE(pass.name);
    const std::string in = tmp.file("in.jpg"), out = tmp.file("ref.pnm");
    twtest::WriteFile(in, bytes);
    // The temporary file names are reused on every call, so an old ref.pnm is removed so that it
    // cannot pass for output of a djpeg run that wrote nothing.
    fs::remove(out);
    std::vector<std::string> args{djpeg};
    args.insert(args.end(), pass.djpegArgs.begin(), pass.djpegArgs.end());
    args.insert(args.end(), {"-pnm", "-outfile", out, in});
    const int rc = RunTool(args);
    Pnm ref;
    // Exit code 2: djpeg finished with warnings (corrupt or missing data).
    const bool refOk = (rc == 0 || rc == 2) && fs::exists(out) && ReadPnm(twtest::ReadFile(out), ref);

    Decoded d = Decode(bytes, pass.options);
    if (refOk) {
        // A file djpeg completes with warnings while we abort because the data ends early is
        // counted as cut short rather than as a difference.
        if (d.aborted && rc == 2 && d.reason.find("the data ends early") != std::string::npos) {
            ++tally.cutShort;
            return;
        }
        if (d.aborted) {
            ++tally.differ;
            ADD_FAILURE() << "djpeg decodes it, we abort: " << d.reason;
            return;
        }
        // CMYK reaches a 24-bit bitmap through the engine's own CMYK formula, which
        // truncates where djpeg rounds; native CMYK samples must match exactly.
        const bool ownCmykFormula = d.result.ColorSpace >= jcsCMYK && d.bitmap->PixelFormat() == ie24RGB;
        std::string diff = Compare(*d.bitmap, ref, ownCmykFormula ? 1 : 0);
        if (diff.empty()) {
            ++tally.matched;
        } else {
            ++tally.differ;
            ADD_FAILURE() << "differs from djpeg: " << diff;
        }
    } else {
        // When djpeg fails, our decoder must abort too; producing rows counts as a difference.
        if (!d.aborted) {
            ++tally.differ;
            ADD_FAILURE() << "djpeg fails (exit " << rc << "), we decode " << d.result.Rows << " rows";
            return;
        }
        // rfind at position 0 checks that the reason begins with "JPEG: ".
        EXPECT_EQ(d.reason.rfind("JPEG: ", 0), 0u) << d.reason;
        if (std::getenv("JPEG_TEST_VERBOSE")) std::cout << "  clean failure: " << d.reason << " (djpeg exit " << rc << ")\n";
        ++tally.failedCleanly;
    }
}

std::map<std::string, std::string> ManifestExpectations(const std::string& corpus) {
    std::map<std::string, std::string> out;
    for (twtest::TTsvRow& row : twtest::ReadTsv(corpus + "/MANIFEST.tsv"))
        if (row["format"] == "jpeg") out[fs::path(row["file"]).filename().string()] = row["expect"];
    return out;
}

class JpegAgainstDjpeg : public ::testing::Test {
  protected:
    void SetUp() override {
        corpus_ = twtest::CorpusDir();
        // Skipping in SetUp also skips the test body.
        if (corpus_.empty()) GTEST_SKIP() << "corpus not present";
        djpeg_ = FindTool("djpeg");
        if (djpeg_.empty()) GTEST_SKIP() << "djpeg not installed";
    }
    std::vector<fs::path> Files() {
        std::vector<fs::path> files;
        for (auto& e : fs::directory_iterator(corpus_ + "/files/jpeg"))
            if (e.is_regular_file()) files.push_back(e.path());
        // The order of directory_iterator is unspecified, so files are sorted to keep runs and
        // failure messages in a stable order.
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string corpus_, djpeg_;
    // Each test gets its own temporary directory, and every check writes into it.
    twtest::TempDir tmp_;
};

} // namespace

TEST_F(JpegAgainstDjpeg, EveryCorpusFile) {
    auto expect = ManifestExpectations(corpus_);
    Tally tally;
    for (const fs::path& file : Files()) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name + " (" + (expect.count(name) ? expect[name] : "not in manifest") + ")");
        const Bytes bytes = twtest::ReadFile(file.string());
        // Every file goes through both passes, so each file adds two outcomes to the tally.
        for (const Pass& pass : Passes()) CheckAgainstDjpeg(djpeg_, tmp_, bytes, pass, tally);
    }
    std::cout << "[ JPEG corpus ] decodes: " << tally.matched << " match djpeg, " << tally.differ << " differ, "
              << tally.failedCleanly << " fail cleanly where djpeg fails\n";
    EXPECT_EQ(tally.differ, 0);
}

TEST_F(JpegAgainstDjpeg, TruncatedCopies) {
    const char* names[] = {"ljt__testorig.jpg",           "irs__progressive-cat.jpg",  "jdec__mozilla-jpg-cmyk-1.jpg",
                           "jdec__non-interleaved-mcu.jpg", "jdec__rgb.jpg",           "pil__hopper_gray.jpg",
                           "ljt__testimgari.jpg",         "jdec__icc-icc_chunk_order.jpeg"};
    Tally tally;
    for (const char* name : names) {
        const std::string path = corpus_ + "/files/jpeg/" + name;
        // Files named here but missing from the corpus are skipped without failure.
        if (!fs::exists(path)) continue;
        const Bytes whole = twtest::ReadFile(path);
        // The lengths are fixed short prefixes, then cuts at k/24 of the file, then the whole file
        // less two or one bytes; a 4800-byte file is cut at 200, 400, and so on up to 4600, and at
        // 4798 and 4799.
        std::vector<size_t> lengths = {0, 1, 2, 3, 20, 100, 300, 700};
        for (int k = 1; k < 24; ++k) lengths.push_back(whole.size() * size_t(k) / 24);
        lengths.push_back(whole.size() - 2);
        lengths.push_back(whole.size() - 1);
        for (size_t length : lengths) {
            // Lengths at or beyond the file's size, such as 700 for a 500-byte file, are skipped.
            if (length >= whole.size()) continue;
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length) + " bytes");
            Bytes cut(whole.begin(), whole.begin() + long(length));
            // Truncated copies use only the full-size pass.
            CheckAgainstDjpeg(djpeg_, tmp_, cut, Passes()[0], tally);
        }
    }
    std::cout << "[ JPEG truncated ] decodes: " << tally.matched << " match djpeg, " << tally.differ << " differ, "
              << tally.failedCleanly << " fail cleanly where djpeg fails, " << tally.cutShort
              << " refused as cut short where djpeg fills in and warns\n";
    EXPECT_EQ(tally.differ, 0);
    // At least one cut must be the case where djpeg fills in and warns while we refuse, so that
    // this path is exercised.
    EXPECT_GT(tally.cutShort, 0);
}
