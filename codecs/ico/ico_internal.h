// The pieces of the icon codec below its entry points: the directory, the bitmap header
// of one image and the decoding of its colour rows and AND mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

// One 16-byte directory entry, as stored.
struct TIcoEntry {
    int Width = 0, Height = 0; // 0 stands for 256 (or "see the bitmap header")
    int ColorCount = 0;
    int Reserved = 0;
    int Planes = 0;   // a cursor's hot spot x
    int BitCount = 0; // a cursor's hot spot y
    uint32_t Size = 0;
    uint32_t Offset = 0; // from the start of the file
};

// Reads count entries at the stream's position; false when the file ends first.
bool IcoReadDirectory(TStream& stream, int count, std::vector<TIcoEntry>& entries);

// The colour count of an entry with 255 read as 256 (writers store 256 colours as 255).
int IcoEntryColors(const TIcoEntry& entry);

// The number of the highest set bit of value (0 for 1, 4 for 16, 8 for 256); -1 for 0.
int IcoHighestBit(int value);

// The bitmap info header in front of an image's colour table.
struct TIcoDibHeader {
    uint32_t Size = 0;
    int32_t Width = 0;
    int32_t Height = 0; // twice the image height: colour rows and mask rows
    int BitCount = 0;
    uint32_t Compression = 0;
    int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
};

// Reads the header at the stream's position and leaves the stream after it (headers
// longer than 40 bytes are skipped to their end). Empty, or why it cannot be read.
std::string IcoReadDibHeader(TStream& stream, TIcoDibHeader& header);

// Pixels per metre to dots per inch; 0 when the header gives none.
int IcoDpiFromPelsPerMeter(int32_t ppm);

// Row lengths in the file: colour rows of width pixels at bits per pixel, and mask rows.
int64_t IcoXorRowBytes(int64_t width, int bits);
int64_t IcoAndRowBytes(int64_t width);

// What decoding one image needs beside the stream, which stands at its first colour row.
struct TIcoPixels {
    int Bits = 0; // 1, 4, 8, 24 or 32
    int Width = 0, Height = 0;
    std::vector<TRGB> ColorTable; // for 4 and 8 bits
    TRGB Background;              // given to transparent pixels of 4- and 8-bit images
    bool WantAlpha = true;
};

// Allocates bitmap (ie1g for 1 bit, else ie24RGB) and decodes the colour rows and the
// AND mask into it; alpha receives width x height values, top row first (empty when
// alpha is not wanted). The caller has checked that the file holds the colour rows, and
// the mask rows for up to 8 bits. False after progress.Abort.
bool IcoDecodePixels(TStream& stream, const TIcoPixels& pixels, TIEBitmap& bitmap, std::vector<uint8_t>& alpha,
                     TIEProgressRecord& progress, const std::string& format);

} // namespace tw
