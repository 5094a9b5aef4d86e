// Decompression of one strip or tile of a TIFF page into its stored rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_page.h"
#include "io/lzwslots.h"

namespace tw {

// One strip or tile: where its data is and the shape of its stored rows.
struct TTiffChunk {
    uint64_t Offset = 0;
    uint64_t Count = 0;     // byte count from the file; 0 when unknown
    bool CountKnown = false;
    uint32_t Width = 0;     // pixels of a stored row
    uint32_t Rows = 0;      // stored rows (row groups for subsampled YCbCr)
    uint64_t RowBytes = 0;  // bytes of a stored row
};

// What the decompression needs besides the page.
struct TTiffCodecs {
    TTiffLzwDecompressor Lzw = nullptr;
};

// Reads the chunk's bytes from the file and decompresses them into out (Rows x RowBytes
// bytes, which the caller sized). Returns an empty string, or the reason why the rows
// cannot all be had: damaged data, data that ends early, an unknown compression.
std::string TiffDecompressChunk(TTiffSource& source, const TTiffPage& page, const TTiffChunk& chunk,
                                const TTiffCodecs& codecs, std::vector<uint8_t>& data, uint8_t* out);

// The smallest number of compressed bytes that can hold rawBytes of image data in the
// page's compression (no allowance is made for compressions the reader does not know).
uint64_t TiffLeastCompressedSize(const TTiffPage& page, uint64_t rawBytes, uint64_t rows);

} // namespace tw
