// Independent decoders for the tests: Pillow, ImageMagick, netpbm and icoutils, run as
// child processes. Each helper reports false (and the tests skip what needs it) when
// its tool is not installed.
#pragma once

#include <string>
#include <vector>

#include "tests/refimage.h"

namespace twtest {

// Runs a program (no shell) with its standard output captured in out (when given) and
// its standard error discarded; the exit code, or -1 when it could not run.
int RunTool(const std::vector<std::string>& args, std::string* out = nullptr);

// The path of an installed program ("/usr/bin/<name>"), or empty.
std::string ToolPath(const std::string& name);

// Whether python3 can import Pillow.
bool HavePillow();

// Decodes a file with Pillow as 8-bit RGBA. entry >= 0 picks the image of an icon's
// directory entry (counted in file order); otherwise Pillow's own choice.
bool PillowDecode(const std::string& path, RefImage& image, int entry = -1, std::string* error = nullptr);

// Decodes a file (the page or entry index given) with ImageMagick's convert as 8-bit
// RGBA; format, when given, names the coder ("WBMP").
bool MagickDecode(const std::string& path, RefImage& image, int index = 0, const std::string& format = {},
                  std::string* error = nullptr);

} // namespace twtest
