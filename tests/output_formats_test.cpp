// Every output extension of the command line: the program converts the same photo once
// per extension, and Pillow (or ImageMagick where Pillow cannot) reads the file back at the
// size the format's writer gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "io/codec.h"
#include "io/imageio.h"
#include "tests/helpers.h"
#include "tests/reftools.h"

using namespace tw;
using namespace twtest;

// Each output is read back by Pillow first, and by ImageMagick's convert only when Pillow fails,
// so the test runs when either one is installed.
TEST(OutputFormats, EachExtensionWritesAFileThatOthersReadAtTheRightSize) {
    if (!HavePillow() && ToolPath("convert").empty()) GTEST_SKIP() << "neither Pillow nor ImageMagick installed";
    const std::string photo = std::string(TW_SOURCE_DIR) + "/samples/sample.jpg";
    TImageIO source;
    source.LoadFromFile(photo);
    ASSERT_FALSE(source.Aborted) << source.AbortReason;
    // The expected size comes from the program's own loader reading the sample, not from a fixed
    // number.
    const int width = source.Bitmap().Width(), height = source.Bitmap().Height();

    struct Row {
        const char* Extension;
        int Width, Height; // 0: the photo's
    };
    // Icons hold the sizes of IcoImageSizes: one 64 x 64 image by default.
    const Row rows[] = {{".jpg", 0, 0}, {".bmp", 0, 0}, {".png", 0, 0}, {".jp2", 0, 0},  {".gif", 0, 0},
                        {".ico", 64, 64}, {".tif", 0, 0}, {".tga", 0, 0}, {".pcx", 0, 0}};
    std::set<std::string> listed, offered;
    for (const Row& r : rows)
        listed.insert(r.Extension);
    const std::string all = ProgramOutputExtensions();
    // Each piece runs from one '.' up to the next '.' or the end, so ".jpg.bmp" gives ".jpg" and
    // ".bmp". Any text between extensions stays on the piece before it.
    for (size_t at = all.find('.'); at != std::string::npos;) {
        const size_t next = all.find('.', at + 1);
        offered.insert(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    // A set compare: the rows must name exactly the extensions the program offers, no more and no
    // fewer.
    EXPECT_EQ(listed, offered) << "the table must name every output extension of the program";

    TempDir dir;
    int checked = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Extension);
        const TIECodecDescriptor* codec = CodecOf(SaveCodeOfExtension(r.Extension));
        // An extension without a writer in this build is reported and skipped, not failed.
        if (!codec || !codec->Write) {
            std::printf("[ formats ] %s: no writer in this build\n", r.Extension);
            continue;
        }
        const std::string out = dir.file(std::string("photo") + r.Extension);
        RunResult run = RunTarnwick({photo, "-O" + out});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        RefImage back;
        std::string pillowError, magickError;
        const bool read = PillowDecode(out, back, -1, &pillowError) || MagickDecode(out, back, 0, "", &magickError);
        ASSERT_TRUE(read) << pillowError << "; " << magickError;
        // A zero in the row stands for the photo's own size; only the icon row gives fixed
        // numbers.
        EXPECT_EQ(back.width, r.Width ? r.Width : width);
        EXPECT_EQ(back.height, r.Height ? r.Height : height);
        std::printf("[ formats ] %s: %d x %d, %ju bytes\n", r.Extension, back.width, back.height,
                    uintmax_t(std::filesystem::file_size(out)));
        ++checked;
    }
    // At least five of the nine writers must have been exercised, so a build lacking most of them
    // fails.
    EXPECT_GE(checked, 5);
}
