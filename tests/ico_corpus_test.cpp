// Every image of every valid icon in the conformance corpus, not only the one a plain
// load picks: each directory entry the reader can reach is loaded through IcoImageIndex
// and compared with Pillow's decode of that same entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "io/bytereader.h"
#include "io/imageio.h"
#include "tests/helpers.h"
#include "tests/reftools.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// The IcoImageIndex that reaches each directory entry (file order), or -1: entries with a
// width or height byte of 0 are not counted while others have a size.
std::vector<int> IndexOfEntries(const std::vector<uint8_t>& file) {
    std::vector<int> index;
    if (file.size() < 6) return index;
    const size_t count = LoadLE16(file.data() + 4);
    if (file.size() < 6 + 16 * count) return index;
    auto sized = [&](size_t i) { return file[6 + 16 * i] != 0 && file[7 + 16 * i] != 0; };
    bool anySized = false;
    for (size_t i = 0; i < count; ++i)
        anySized = anySized || sized(i);
    int next = 0;
    for (size_t i = 0; i < count; ++i)
        index.push_back(!anySized || sized(i) ? next++ : -1);
    return index;
}

// Differences from Pillow's decode: pixels Pillow shows must match in colour and alpha;
// pixels Pillow leaves fully transparent must be transparent here too (their colour is
// the background's). A 24-bit image has no mask here, so only its colours count.
std::string Differences(TIEBitmap& ours, const RefImage& ref, bool colourOnly) {
    if (ours.Width() != ref.width || ours.Height() != ref.height)
        return "size " + std::to_string(ours.Width()) + "x" + std::to_string(ours.Height()) + ", Pillow " +
               std::to_string(ref.width) + "x" + std::to_string(ref.height);
    const bool alpha = ours.HasAlphaChannel();
    int differing = 0;
    std::string first;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p = ref.At(x, y);
            const TRGB c = ours.GetPixelRGB(x, y);
            const int a = alpha ? ours.AlphaPixel(x, y) : 255;
            bool same;
            if (colourOnly)
                same = c == MakeRGB(p[0], p[1], p[2]);
            else if (p[3] == 0)
                same = a == 0;
            else
                same = a == p[3] && c == MakeRGB(p[0], p[1], p[2]);
            if (same) continue;
            if (differing++ == 0) {
                char buf[128];
                std::snprintf(buf, sizeof buf, "first at %d,%d: ours %d %d %d %d, Pillow %d %d %d %d", x, y, c.r, c.g,
                              c.b, a, p[0], p[1], p[2], p[3]);
                first = buf;
            }
        }
    return differing ? std::to_string(differing) + " pixels differ, " + first : std::string();
}

} // namespace

TEST(IcoCorpus, EveryReachableEntryMatchesPillowsDecodeOfIt) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    if (!HavePillow()) GTEST_SKIP() << "Pillow not installed";
    int compared = 0;
    for (TTsvRow& row : ReadTsv(corpus + "/MANIFEST.tsv")) {
        const std::string path = corpus + "/" + row["file"];
        if (row["format"] != "ico" || row["expect"] != "valid" || fs::path(path).extension() != ".ico") continue;
        const std::vector<int> index = IndexOfEntries(ReadFile(path));
        for (size_t entry = 0; entry < index.size(); ++entry) {
            if (index[entry] < 0) continue;
            SCOPED_TRACE(row["file"] + ", entry " + std::to_string(entry));
            TImageIO io;
            io.Params.SetImageIndex(index[entry]);
            io.LoadFromFile(path);
            ASSERT_FALSE(io.Aborted) << io.AbortReason;
            RefImage ref;
            std::string error;
            ASSERT_TRUE(PillowDecode(path, ref, int(entry), &error)) << error;
            const bool colourOnly = io.Params.BitsPerSample == 8 && io.Params.SamplesPerPixel == 3;
            EXPECT_EQ(Differences(io.Bitmap(), ref, colourOnly), "");
            ++compared;
        }
    }
    std::printf("[ icons ] %d entries compared with Pillow\n", compared);
    EXPECT_GT(compared, 20);
}
