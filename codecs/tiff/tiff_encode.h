// Compression of the rows of TIFF strips: none, CCITT (modified Huffman, T.4, T.6), LZW,
// PackBits and deflate, one strip after another.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/lzwslots.h"
#include "io/stream.h"

namespace tw {

struct TTiffEncodeOptions {
    uint32_t Compression = 1;   // the Compression tag's value
    TTiffLzwCompressor Lzw = nullptr;
    int ZipLevel = -1;          // zlib level
    bool TwoDimensional = false; // T.4 with two-dimensional coding
    int FillOrder = 1;          // CCITT bit order: 1 most significant bit first, 2 least
    uint32_t Width = 0;         // pixels per row (CCITT)
};

// The CCITT row encoders of one strip (tiff_faxwrite.cpp): rows of packed bits in which 1
// is black, one after another, then the end of the strip.
class TTiffFaxEncoder {
  public:
    virtual ~TTiffFaxEncoder() = default;
    virtual void Row(const uint8_t* row) = 0;
    virtual void End() = 0;
};
std::unique_ptr<TTiffFaxEncoder> TiffNewFaxEncoder(TStream& stream, const TTiffEncodeOptions& options, bool* abortFlag);

class TTiffStripEncoder {
  public:
    TTiffStripEncoder(TStream& stream, const TTiffEncodeOptions& options, bool* abortFlag);
    ~TTiffStripEncoder();
    TTiffStripEncoder(const TTiffStripEncoder&) = delete;
    TTiffStripEncoder& operator=(const TTiffStripEncoder&) = delete;

    // Compresses one row of the current strip (bytes of packed samples).
    void Row(const uint8_t* data, size_t size);
    // Finishes the current strip: the coder's end codes and pending bits are written.
    void EndStrip();

  private:
    // Writes what the coders left in memory: always, or once it is large.
    void Flush(bool always);

    struct TState;
    TStream& stream_;
    TTiffEncodeOptions o_;
    bool* abort_;
    std::unique_ptr<TState> s_;
};

} // namespace tw
