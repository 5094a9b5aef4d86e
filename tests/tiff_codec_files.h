// Test-only TIFF plumbing for the compression codecs: a minimal writer that wraps strips in
// a one-page TIFF, a reader that takes the strips (or tiles) of the first page out of any
// classic TIFF, and a runner for the libtiff command-line tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twtest {

using Bytes = std::vector<uint8_t>;

// The first page of a TIFF as the codec tests need it.
struct TTiffPage {
    uint32_t Width = 0, Height = 0;
    uint32_t BitsPerSample = 1, SamplesPerPixel = 1;
    uint32_t Compression = 1, Photometric = 0, FillOrder = 1, Planar = 1, Predictor = 1;
    uint32_t RowsPerStrip = 0; // strips: rows per strip (the height when absent)
    uint32_t TileWidth = 0, TileLength = 0; // tiles: both above 0
    uint32_t T4Options = 0, T6Options = 0;
    bool BigEndian = false;
    std::vector<Bytes> Blocks; // the strips or tiles in file order

    bool Tiled() const { return TileWidth > 0 && TileLength > 0; }
    // Bytes of one row of a strip (or of a tile when tiled) of one plane.
    size_t BlockRowBytes() const;
    // Rows in the block with this index (strips: the last one may be short).
    uint32_t BlockRows(size_t index) const;
};

// Reads the first page of a classic TIFF (either byte order); false with a reason when the
// structure is not usable.
bool ReadTiffPage(const Bytes& file, TTiffPage& page, std::string& error);

// Writes a little-endian one-page TIFF holding the page's fields and its blocks as strips.
Bytes MakeTiff(const TTiffPage& page);

// Assembles the page's pixel bytes (planes one after another, rows top first, each row
// BlockRowBytes() wide in strip layout) from its blocks, each block decoded by decode into
// rows x rowBytes bytes; false when a block does not decode.
using TBlockDecoder = bool (*)(const TTiffPage& page, const Bytes& block, uint32_t rows, Bytes& out,
                               std::string& error);
bool AssembleRaster(const TTiffPage& page, TBlockDecoder decode, Bytes& raster, std::string& error);

// The raster of an uncompressed page (compression 1).
bool UncompressedRaster(const TTiffPage& page, Bytes& raster, std::string& error);

// True when the libtiff tool can be started.
bool HaveTiffTool(const std::string& tool);
// Runs a tool with its arguments (no shell); returns its exit code, its messages in output.
int RunTiffTool(const std::vector<std::string>& args, std::string* output = nullptr);

} // namespace twtest
