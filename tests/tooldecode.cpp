/*
 * Decodes an image file with an external tool into 8-bit RGBA by having the tool write a PNG into
 * a temporary directory and then reading that PNG back with ReadPngRgba. Paths are single-quoted
 * with Quote before going into a shell command line, and Run executes that line with all output
 * discarded. DecodeWithTool builds the command per tool, runs it, checks that the PNG exists, and
 * only then reads it.
 */
#include "tests/tooldecode.h"

#include <cstdlib>
#include <filesystem>

#include "tests/helpers.h"

namespace twtest {

namespace {

namespace fs = std::filesystem;

// Makes the string one sh word: each embedded quote closes the quoting, adds an escaped quote and
// reopens, so a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool Run(const std::string& command) {
    // The parentheses make the redirection cover a whole pipeline such as the netpbm one; success
    // means exit status zero.
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

// The netpbm converter of a file, from its extension.
std::string NetpbmReader(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".pcx") return "/usr/bin/pcxtoppm";
    if (ext == ".tga") return "/usr/bin/tgatoppm";
    return {};
}

} // namespace

const char* ToolName(TTool tool) {
    switch (tool) {
    case TTool::Pillow:
        return "Pillow";
    case TTool::ImageMagick:
        return "ImageMagick";
    case TTool::Netpbm:
        return "netpbm";
    }
    return "?";
}

bool ToolAvailable(TTool tool) {
    switch (tool) {
    case TTool::Pillow:
        // Pillow counts as installed when python3 can import PIL.
        return Run("/usr/bin/python3 -c 'import PIL'");
    case TTool::ImageMagick:
        return fs::exists("/usr/bin/convert");
    case TTool::Netpbm:
        return fs::exists("/usr/bin/pcxtoppm") && fs::exists("/usr/bin/tgatoppm") && fs::exists("/usr/bin/pnmtopng");
    }
    return false;
}

bool DecodeWithTool(TTool tool, const std::string& path, RefImage& image, std::string* error) {
    TempDir dir;
    const std::string png = dir.file("decoded.png");
    std::string command;
    switch (tool) {
    case TTool::Pillow:
        command = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                  "Image.open(sys.argv[1]).convert(\"RGBA\").save(sys.argv[2])' " +
                  Quote(path) + " " + Quote(png);
        break;
    case TTool::ImageMagick:
        // "[0]" takes only the first frame; the PNG32 prefix forces 8-bit RGBA output.
        command = "/usr/bin/convert " + Quote(path + "[0]") + " -depth 8 " + Quote("PNG32:" + png);
        break;
    case TTool::Netpbm: {
        const std::string reader = NetpbmReader(path);
        if (reader.empty()) {
            if (error) *error = "netpbm has no reader chosen for " + path;
            return false;
        }
        command = reader + " " + Quote(path) + " 2>/dev/null | /usr/bin/pnmtopng > " + Quote(png);
        break;
    }
    }
    // A zero exit status alone is not enough; the PNG must also exist before it is read.
    if (!Run(command) || !fs::exists(png)) {
        if (error) *error = std::string(ToolName(tool)) + " could not decode " + path;
        return false;
    }
    return ReadPngRgba(png, image, error);
}

} // namespace twtest
