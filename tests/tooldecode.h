// Decodes image files with independent tools (Pillow, ImageMagick, netpbm) into 8-bit
// RGBA, for tests that check what our writers produce against other decoders.
#pragma once

#include <string>

#include "tests/refimage.h"

namespace twtest {

enum class TTool { Pillow, ImageMagick, Netpbm };

const char* ToolName(TTool tool);

// Whether the tool is installed (netpbm: its PCX and Targa converters).
bool ToolAvailable(TTool tool);

// Decodes the file's first image into RGBA. Netpbm knows .pcx and .tga files by their
// extension and gives no alpha (every pixel opaque). False, with the reason in error,
// when the tool fails or is missing.
bool DecodeWithTool(TTool tool, const std::string& path, RefImage& image, std::string* error = nullptr);

} // namespace twtest
