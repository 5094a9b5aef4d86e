// The image data of a PNG file: the rows filtered the way libpng filters them, and
// deflated in bands of rows that the engine's threads compress side by side into one
// zlib stream.
//
// The bands follow from the image alone (about BandBytes bytes of filtered rows each),
// so the file's bytes do not depend on the number of threads. Each band is deflated on
// its own with the 32 KiB of data before it as its dictionary; every band but the last
// ends on a full flush, which ends its deflate blocks on a byte boundary, the last one
// ends the stream, and the Adler-32 checksums of the bands are combined into the
// stream's. The result is one ordinary zlib stream that any decoder reads. An image of
// one band is deflated exactly as libpng would deflate it, with libpng's parameters and
// in IDAT chunks of libpng's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

struct TPngImageLayout {
    int Width = 0, Height = 0;
    int BitDepth = 8;  // bits per sample
    int Channels = 3;  // samples per pixel
    bool Interlaced = false;
    // The filters as png_set_filter is given them (PNG_FILTER_* bits); 0 leaves the
    // choice to the rule libpng applies (none for palette images and depths below 8,
    // all five otherwise).
    int Filters = 0;
    bool Palette = false;
    int Level = -1; // the zlib compression level (-1: zlib's default)
};

// Rows of filtered data per band: about this many bytes.
constexpr int64_t PngBandBytes = 524288;
// The size of libpng's compression buffer, and so of every IDAT chunk but the last.
constexpr size_t PngIdatChunkBytes = 8192;

// One thread's supply of image rows. Row(y) is image row y as PNG stores it before
// filtering: samples in file order (R, G, B, alpha), 16-bit samples most significant
// byte first, samples below 8 bits packed from the most significant bit. The row stays
// valid until the next call.
class TPngRowSource {
  public:
    virtual ~TPngRowSource() = default;
    virtual const uint8_t* Row(int y) = 0;
};

struct TPngImageData {
    TPngImageLayout Layout;
    // Makes a row source for one band's work; called from any thread.
    std::function<std::unique_ptr<TPngRowSource>()> MakeSource;
    // The payload of the next IDAT chunk, on the calling thread in file order. Returns
    // false to stop.
    std::function<bool(const uint8_t* data, size_t length)> WriteChunk;
    // Progress: called on the calling thread with the number of row steps done (the
    // image's rows times the number of passes in all).
    std::function<void(int64_t steps)> Progress;
    // Whether the bands may be spread over the engine's threads.
    bool Parallel = false;
};

// Filters, deflates and writes the image data. False when WriteChunk asked to stop.
// Raises EIEException when zlib fails.
bool PngWriteImageData(const TPngImageData& image);

// The filter (0 none, 1 Sub, 2 Up, 3 Average, 4 Paeth) and the filtered bytes of one
// row, chosen the way libpng chooses among the allowed filters (PNG_FILTER_* bits): the
// least sum of the bytes taken as signed magnitudes, the first on a tie. prev is the row
// above (zeros for the first row of a pass); bpp the bytes per complete pixel (at least
// 1). out receives the filter byte and rowBytes bytes.
void PngFilterRow(const uint8_t* row, const uint8_t* prev, size_t rowBytes, int bpp, int filters, uint8_t* out,
                  uint8_t* scratch);

} // namespace tw
