// The pieces of the PCX codec below its entry points: the 128-byte header, the layouts
// the reader knows, and the run-length coder. They know nothing of the parameter record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/types.h"

namespace tw {

constexpr int kPcxHeaderSize = 128;
constexpr int kPcxPaletteSize = 768;   // the 256-colour palette after the pixel data
constexpr uint8_t kPcxPaletteMarker = 12; // the byte in front of that palette

// The header fields, as stored.
struct TPcxHeader {
    uint8_t Manufacturer = 10;
    uint8_t Version = 5;
    uint8_t Encoding = 1; // 0 raw, 1 run-length
    uint8_t BitsPerPixel = 8;
    uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    uint16_t HDpi = 0, VDpi = 0;
    TRGB Palette[16] = {}; // the header palette, stored red, green, blue
    uint8_t Planes = 1;
    uint16_t BytesPerLine = 0;
    uint16_t PaletteInfo = 1;
};

void PcxParseHeader(const uint8_t* bytes, TPcxHeader& header);
void PcxBuildHeader(const TPcxHeader& header, uint8_t* bytes);

// How the pixels of an image are laid out in the lines of a row.
enum class TPcxLayout {
    Bits,     // one plane of 1 bit: the ie1g row as it stands
    Packed,   // one plane of 2 or 4 bits: header palette indices, leftmost in the high bits
    Indexed,  // one plane of 8 bits: indices into the 256-colour palette at the end
    Planar,   // 2 to 4 planes of 1 bit: plane k gives bit k of a header palette index
    Rgb,      // 3 planes of 8 bits: red, green, blue
    Rgba,     // 4 planes of 8 bits: red, green, blue, alpha
};

// What a valid header describes.
struct TPcxImage {
    TPcxLayout Layout = TPcxLayout::Rgb;
    int Width = 0, Height = 0;
    int64_t LineBytes = 0; // bytes per line of one plane
    int64_t RowBytes = 0;  // bytes of one row: planes x bytes per line
    int64_t UsedBytes = 0; // bytes of a plane's line that hold the row's pixels
};

// Checks the header and works out the layout; returns an empty string or the reason why
// the image cannot be read ("PCX: ...").
std::string PcxDescribe(const TPcxHeader& header, TPcxImage& image);

// Decodes the pixel data into a continuous run of line bytes: raw data as it stands,
// run-length data with runs that carry on from one line into the next.
class TPcxLineReader {
  public:
    TPcxLineReader(std::span<const uint8_t> data, bool runLength) : data_(data), rle_(runLength) {}
    // Fills out with the next count bytes; returns how many the data held.
    size_t Next(uint8_t* out, size_t count);

  private:
    std::span<const uint8_t> data_;
    bool rle_;
    size_t pos_ = 0;
    size_t runLeft_ = 0;
    uint8_t runValue_ = 0;
};

// The largest number of line bytes that size bytes of pixel data can give.
int64_t PcxMaxDecodedBytes(int64_t size, bool runLength);

// Appends the run-length code of one line of count bytes and the 0 bytes that fill it to
// lineBytes (one for an odd count, where the line is rounded up to an even length).
void PcxEncodeLine(const uint8_t* line, size_t count, size_t lineBytes, std::vector<uint8_t>& out);

// The bytes per line written for lines of count bytes: rounded up to an even number,
// unless that no longer fits the 16-bit field.
size_t PcxLineBytes(size_t count);

} // namespace tw
