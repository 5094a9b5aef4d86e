/*
 * Runs external decoders as child processes without a shell and turns their results into RGBA
 * images. RunTool spawns a program by full path with its output captured in a temporary file, and
 * ToolPath supplies that path from a few fixed folders. PillowDecode and MagickDecode have their
 * tool write a PNG into a temporary folder, which ReadPngRgba then loads. HavePillow probes once
 * and caches the answer.
 */
#include "tests/reftools.h"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/helpers.h"

// Passed to posix_spawn so children inherit the test's environment, including any XDG settings.
extern char** environ;

namespace twtest {

namespace {

// Pillow keeps an icon's entries sorted by size and depth: the entry of the file's
// directory is found by its data offset.
const char* const kPillowScript = R"(import struct, sys
from PIL import Image
im = Image.open(sys.argv[1])
entry = int(sys.argv[2])
if entry >= 0:
    with open(sys.argv[1], 'rb') as f:
        f.seek(6 + 16 * entry + 12)
        offset = struct.unpack('<I', f.read(4))[0]
    im = im.ico.frame([e['offset'] for e in im.ico.entry].index(offset))
im.convert('RGBA').save(sys.argv[3])
)";

std::string Tail(const std::string& s) {
    // Only the last 400 characters of a tool's output go into error messages.
    return s.size() > 400 ? s.substr(s.size() - 400) : s;
}

} // namespace

int RunTool(const std::vector<std::string>& args, std::string* out) {
    if (args.empty()) return -1;
    TempDir dir;
    const std::string capture = dir.file("out");
    // posix_spawn takes non-const char pointers, so a copy is made and kept alive until the spawn.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& s : copy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the capture file when the caller wants it, else to /dev/null.
    // Standard error is always discarded.
    posix_spawn_file_actions_addopen(&actions, 1, out ? capture.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so argv[0] must be a full path such as ToolPath returns.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (out) {
        const std::vector<uint8_t> bytes = ReadFile(capture);
        out->assign(bytes.begin(), bytes.end());
    }
    // A child killed by a signal reports -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ToolPath(const std::string& name) {
    // The first executable found in this folder order wins.
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = folder + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

bool HavePillow() {
    // The probe imports the icon plugin too, because PillowDecode reaches into it; the static runs
    // it once per process.
    static const bool have = !ToolPath("python3").empty() &&
                             RunTool({ToolPath("python3"), "-c", "import PIL.Image, PIL.IcoImagePlugin"}) == 0;
    return have;
}

bool PillowDecode(const std::string& path, RefImage& image, int entry, std::string* error) {
    if (!HavePillow()) {
        if (error) *error = "Pillow is not installed";
        return false;
    }
    TempDir dir;
    // The script is written fresh for each call. It reads the little-endian offset at byte 6 + 16
    // × entry + 12 of the directory entry and picks Pillow's frame with that offset.
    WriteFile(dir.file("decode.py"), std::string(kPillowScript));
    const std::string png = dir.file("out.png");
    std::string said;
    // Success needs both exit code 0 and the PNG on disk.
    if (RunTool({ToolPath("python3"), dir.file("decode.py"), path, std::to_string(entry), png}, &said) != 0 ||
        !std::filesystem::exists(png)) {
        if (error) *error = "Pillow cannot decode " + path + Tail(said);
        return false;
    }
    return ReadPngRgba(png, image, error);
}

bool MagickDecode(const std::string& path, RefImage& image, int index, const std::string& format,
                  std::string* error) {
    const std::string convert = ToolPath("convert");
    if (convert.empty()) {
        if (error) *error = "ImageMagick is not installed";
        return false;
    }
    TempDir dir;
    const std::string png = dir.file("out.png");
    // The optional coder prefix and the bracketed index form convert's input spec, as in
    // WBMP:path[0].
    const std::string in = (format.empty() ? "" : format + ":") + path + "[" + std::to_string(index) + "]";
    // PNG32 with -depth 8 makes the output 8-bit RGBA whatever the input holds.
    if (RunTool({convert, in, "-depth", "8", "PNG32:" + png}) != 0 || !std::filesystem::exists(png)) {
        if (error) *error = "ImageMagick cannot decode " + path;
        return false;
    }
    return ReadPngRgba(png, image, error);
}

} // namespace twtest
