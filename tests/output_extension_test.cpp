// One run of the program per output extension it accepts, on the same photo: each output
// must be read back by an independent decoder (Pillow, else ImageMagick) at the photo's
// size (an icon at the size its writer is asked for). Extensions whose writer this build
// lacks are listed and skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/imageio.h"
#include "io/params.h"
#include "tests/helpers.h"
#include "tests/refimage.h"
#include "tests/tooldecode.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

struct TOutput {
    const char* Extension;
    const char* Format;
};

// The nine output extensions of the command line.
const TOutput kOutputs[] = {
    {".jpg", "JPEG"}, {".bmp", "BMP"},  {".png", "PNG"},   {".jp2", "JPEG 2000"}, {".gif", "GIF"},
    {".ico", "ICO"},  {".tif", "TIFF"}, {".tga", "Targa"}, {".pcx", "PCX"},
};

} // namespace

TEST(OutputExtensions, EachOutputIsReadBackByAnotherDecoderAtItsSize) {
    std::vector<TTool> tools;
    for (TTool t : {TTool::Pillow, TTool::ImageMagick})
        if (ToolAvailable(t)) tools.push_back(t);
    if (tools.empty()) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
    TempDir dir;
    // A photo-like picture of 61 x 47 pixels.
    const int w = 61, h = 47;
    const std::string photo = dir.file("photo.png");
    {
        TImageIO io;
        ASSERT_TRUE(io.Bitmap().Allocate(w, h, ie24RGB));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                io.Bitmap().SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(4 * x), uint8_t(5 * y), uint8_t((x * y) % 256)));
        io.SaveToFile(photo);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
    }
    std::vector<std::string> skipped;
    for (const TOutput& o : kOutputs) {
        SCOPED_TRACE(o.Extension);
        const TIECodecDescriptor* codec = CodecOf(SaveCodeOfExtension(o.Extension));
        if (!codec || !codec->Write) {
            skipped.push_back(o.Extension);
            continue;
        }
        const std::string out = dir.file(std::string("out") + o.Extension);
        RunResult r = RunTarnwick({photo, "-O" + out});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(out));
        bool read = false;
        std::string errors;
        for (TTool tool : tools) {
            RefImage img;
            std::string error;
            if (!DecodeWithTool(tool, out, img, &error)) {
                errors += error + "; ";
                continue;
            }
            // The icon writer makes one image per requested size: 64 x 64 by default.
            const bool icon = std::string(o.Extension) == ".ico";
            EXPECT_EQ(img.width, icon ? TIOParamsVals().IcoImageSizes[0].Width : w) << ToolName(tool);
            EXPECT_EQ(img.height, icon ? TIOParamsVals().IcoImageSizes[0].Height : h) << ToolName(tool);
            read = true;
            break;
        }
        EXPECT_TRUE(read) << o.Format << " output not read back: " << errors;
    }
    for (const std::string& e : skipped)
        std::printf("[ outputs ] %s: no writer in this build yet\n", e.c_str());
}
