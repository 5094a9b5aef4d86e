// The JPEG 2000 headers as this adapter reads them itself, before OpenJPEG sees the
// file: the box structure of a JP2 file up to its codestream (resolution and palette
// from the header box) and the codestream's SIZ marker.
//
// OpenJPEG allocates its per-tile and per-component bookkeeping while it reads the main
// header, so the declared size, tile grid and component count are checked here first,
// against the image limits and against what the codestream's bytes can hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/stream.h"

namespace tw {

struct TJ2kComponentSiz {
    int Precision = 0; // bits, 1..38
    bool Signed = false;
    int Dx = 1, Dy = 1; // sub-sampling on the reference grid, 1..255
};

struct TJ2kHeader {
    bool Jp2 = false;
    // The codestream, relative to the position the file started at.
    int64_t CodestreamStart = 0;
    int64_t CodestreamBytes = 0;       // what the file holds of it
    bool CodestreamBoxCut = false;     // the jp2c box declares more than the file holds
    // SIZ: the image area and the tile grid on the reference grid.
    uint32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    uint32_t TileWidth = 0, TileHeight = 0, TileX0 = 0, TileY0 = 0;
    std::vector<TJ2kComponentSiz> Components;
    // JP2 header box.
    int PaletteChannels = 0;           // channels a pclr box creates (0: none)
    double DpiX = 0, DpiY = 0;         // from the res box (capture, else display); 0: none

    int64_t Width() const { return int64_t(X1) - X0; }
    int64_t Height() const { return int64_t(Y1) - Y0; }
    uint64_t TileCount() const;
    // Samples of all components once decoded (a palette's channels included).
    uint64_t SampleCount() const;
};

// Limits of what is handed to OpenJPEG.
// Every tile has at least one tile-part: an SOT segment (12 bytes) and an SOD marker.
constexpr uint64_t J2kMinBytesPerTile = 14;
// OpenJPEG keeps about 4 KiB per tile and 1 KiB per tile and component from the main
// header on; tiles x (components + 4) is held to this, about 256 MiB.
constexpr uint64_t J2kMaxTileBookkeeping = uint64_t(1) << 18;
// Decoded samples an image may have whatever its size in bytes: half the pixel limit
// (2^27 by default: a 44-megapixel RGB image, for which OpenJPEG takes about 600 MB, some
// 4 bytes per sample). Beyond those, at most J2kMaxSamplesPerByte samples per byte of
// codestream. A flat area codes in next to nothing (a flat 24-megapixel RGB image in a
// few hundred bytes), so no ratio separates a bomb from a blank page: the allowance keeps
// blank pages of ordinary sizes readable, the ratio keeps a small file from claiming
// gigabytes, and raising TARNWICK_MAX_PIXELS raises the allowance.
uint64_t J2kFreeSamples();
constexpr uint64_t J2kMaxSamplesPerByte = uint64_t(1) << 12;
// Precision OpenJPEG decodes.
constexpr int J2kMaxPrecision = 31;

// Reads the headers from the stream's position (the file's start) and leaves the
// stream anywhere. Returns an empty string, or the reason the file cannot be read.
std::string J2kReadHeader(TStream& stream, bool jp2, TJ2kHeader& header);

// Checks the header against the image limits and the bytes of the codestream. Returns
// an empty string, or the reason the image is refused.
std::string J2kCheckHeader(const TJ2kHeader& header);

// Whether the file holds the whole codestream, judged from its structure alone: the main
// header's marker segments and every tile-part's length (Psot) must lie within the file,
// every tile must have a tile-part, and a last tile-part of unknown length (Psot 0) must
// be followed by the end-of-codestream marker. A missing end-of-codestream marker after
// complete tile-parts is accepted. start is the stream position the file started at.
// Returns an empty string, or why the file ends before the image is complete; structures
// it cannot follow are left to the decoder.
std::string J2kCheckComplete(TStream& stream, int64_t start, const TJ2kHeader& header);

} // namespace tw
