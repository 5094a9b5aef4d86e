// Declarations shared by the files of the PSD codec.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "image/bitmap.h"
#include "io/bytereader.h"
#include "io/params.h"
#include "io/progress.h"

namespace tw {

// Colour modes of the header.
enum : int {
    psdBitmap = 0,
    psdGrayscale = 1,
    psdIndexed = 2,
    psdRGB = 3,
    psdCMYK = 4,
    psdMultichannel = 7,
    psdDuotone = 8,
    psdLab = 9,
};

// Compression of channel data.
enum : int { psdRaw = 0, psdRLE = 1, psdZip = 2, psdZipPredicted = 3 };

// Channel IDs of layer channels that are not colour channels.
constexpr int PsdAlphaChannel = -1;
constexpr int PsdUserMaskChannel = -2;

constexpr int PsdHeaderSize = 26;
constexpr int PsdMaxChannels = 24;
// A version-1 document is at most this many pixels wide and high.
constexpr int64_t PsdMaxSide = 30000;
// An Indexed document's colour table: 256 red, 256 green, 256 blue values.
constexpr uint32_t PsdPaletteSize = 768;

struct TPsdHeader {
    int Version = 0;
    int Channels = 0;
    int Depth = 0;
    int Mode = 0;
    uint32_t Width = 0, Height = 0;
};

// How the channels of one mode and depth are placed in a bitmap.
struct TPsdLayout {
    TIEPixelFormat Format = ieNone; // ieNone: this mode and depth are not read
    int ColourChannels = 0;         // channels 0 .. ColourChannels - 1 hold colour
    int AlphaChannel = -1;          // the composite channel that holds transparency, or -1
};

// The layout of a mode and depth; Format is ieNone for those this codec does not read.
TPsdLayout PsdLayoutOf(int mode, int depth);
// "RGB", "CMYK", ... for messages.
std::string PsdModeName(int mode);
// Bytes of one row of a channel, ceil(width * depth / 8).
int64_t PsdRowLength(int64_t width, int depth);

// What the reader knows about the document while it reads the layers and the composite.
struct TPsdDocument {
    TPsdHeader Header;
    TPsdLayout Layout;
    std::vector<uint8_t> Palette;  // the 768 bytes of an Indexed document's colour table
    int TransparentIndex = -1;     // image resource 1047
    bool ThumbnailDecoded = false; // image resource 1036 decoded into ExifThumbnail
};

// ---- reading channel data ---------------------------------------------------------------

// Why rows with this compression and these byte counts (run-length; empty for raw data)
// cannot fill height rows of rowLength bytes from the available bytes; empty when they can.
// A run-length row needs at least two bytes for every 128 bytes it expands to, so a check
// that passes bounds the image by what the file holds. dataMissing tells a shortfall of
// available bytes from rows that are too short.
std::string PsdChannelShortfall(int compression, std::span<const uint16_t> counts, int height,
                                int64_t rowLength, int64_t available, bool* dataMissing = nullptr);

// Reads height rows of rowLength bytes from the reader's position (raw, or run-length with
// one byte count per row) and hands each to store (row index from the top, its bytes). A
// run-length row that expands to fewer bytes than a row is an error; bytes beyond a row
// are dropped. Stops early, without an error, when progress says the read was aborted.
// Returns the reason of a failure, or an empty string.
std::string PsdReadRows(TByteStreamReader& in, int compression, std::span<const uint16_t> counts, int height,
                        int64_t rowLength, TIEProgressRecord* progress,
                        const std::function<void(int row, const uint8_t* bytes)>& store);

// Stores one decoded row of a channel in row y of bitmap: a colour channel 0 ..
// ColourChannels - 1, or PsdAlphaChannel (into the bitmap's alpha channel, created
// opaque when absent). Rows of depth-1 alpha are not placed.
void PsdStoreRow(TIEBitmap& bitmap, const TPsdLayout& layout, int depth, int channel, int y,
                 const uint8_t* row);
// Sets row y of the alpha channel: 0 where the palette index is t, 255 elsewhere.
void PsdStoreTransparency(TIEBitmap& bitmap, int y, int t);

// ---- the pieces of the reader -----------------------------------------------------------

// Reads the image resources of a section of length bytes at the reader's position and
// leaves the reader at the section's end. Fills the record (resolution, IPTC, ICC, XMP,
// thumbnail) and the document's transparency index.
void PsdReadResources(TByteStreamReader& in, int64_t length, TIOParamsVals& params, TPsdDocument& doc);

// Reads count layer records and their channel data from the reader's position (just after
// the layer count) into layers; infoEnd is where the layer info ends. Entries of layers
// whose channels cannot be decoded have empty bitmaps. Returns the reason of a failure.
std::string PsdReadLayerRecords(TByteStreamReader& in, const TPsdDocument& doc, int64_t infoEnd, int count,
                                TPsdLayerList& layers, TIEProgressRecord& progress);

struct TPsdReadOptions {
    bool ReadLayers = false;      // read every layer entry
    bool CompositeAlways = false; // read the composite even when layer entries were read
};

struct TPsdReadResult {
    bool ThumbnailUsed = false; // the bitmap received the thumbnail instead of the composite
};

// PsdReadStream with the load path's options.
TPsdReadResult PsdReadDocument(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params,
                               TPsdLayerList* layers, const TPsdReadOptions& options,
                               TIEProgressRecord& progress);

// ---- the pieces of the writer -----------------------------------------------------------

// Mode, depth and channel count of a pixel format on writing; false for ieNone and ie32f.
bool PsdWriteLayoutOf(TIEPixelFormat format, int& mode, int& depth, int& channels);
// The bytes of row y of a channel on writing: a colour channel, or PsdAlphaChannel (the
// alpha bytes, as big-endian words in 16-bit documents).
void PsdChannelRow(TIEBitmap& bitmap, int depth, int channel, int y, std::vector<uint8_t>& out);
// The image resources section (without its length field) for the record and the image.
std::vector<uint8_t> PsdBuildResources(TIOParamsVals& params, TIEBitmap& composite);

} // namespace tw
