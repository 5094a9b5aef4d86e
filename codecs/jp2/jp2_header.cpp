/*
 * Reads enough of a JP2 file or a bare codestream to judge it before decoding. J2kReadHeader walks
 * the top-level boxes to the codestream box, taking palette channels and resolution from the JP2
 * header box, then parses the SOC and SIZ markers into a TJ2kHeader. J2kCheckHeader weighs the
 * declared size, tiles, precision and sample count against the image limits and against the
 * codestream's byte count. J2kCheckComplete then scans the main header and tile-part headers to
 * see that the file holds every tile. Each step returns an empty string on success or a reason,
 * and offsets in the header are relative to the given start position.
 */
#include "codecs/jp2/jp2_header.h"

#include <algorithm>
#include <cmath>

#include "io/bytereader.h"
#include "io/limits.h"

namespace tw {

namespace {

// Packs the four characters big-endian, first character in the top byte, as box types appear in
// the file.
constexpr uint32_t BoxType(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

constexpr uint32_t kHeaderBox = BoxType("jp2h");
constexpr uint32_t kCodestreamBox = BoxType("jp2c");
constexpr uint32_t kPaletteBox = BoxType("pclr");
constexpr uint32_t kResolutionBox = BoxType("res ");
constexpr uint32_t kCaptureBox = BoxType("resc");
constexpr uint32_t kDisplayBox = BoxType("resd");

// The JPEG 2000 start-of-codestream, image-size, start-of-tile-part and end-of-codestream markers.
constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kSOT = 0xFF90, kEOC = 0xFFD9;
// Bytes of the SIZ segment before its component entries, its length field included.
constexpr uint32_t kSizFixedBytes = 38;
constexpr uint32_t kMaxComponents = 16384;

// Overflow saturates at UINT64_MAX, so an oversized product still fails every limit comparison
// instead of wrapping to a small value.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// b must be nonzero: CeilDiv(10, 4) = 3.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

std::string TypeName(uint32_t type) {
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((type >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s + "'";
}

// One box header: where its contents start and how long they are.
struct TBox {
    uint32_t Type = 0;
    int64_t Start = 0;       // position of the box header
    int64_t DataStart = 0;   // position of the contents
    uint64_t DataLength = 0; // as declared (a box of length 0 runs to `end`)
};

// Reads a box header at the reader's position; the box must start before `end`.
// Returns an empty string or why the header is unusable.
std::string ReadBox(TByteStreamReader& r, int64_t end, TBox& box) {
    box.Start = r.Position();
    if (end - box.Start < 8) return "the file ends inside a box header";
    const uint32_t length = r.U32();
    box.Type = r.U32();
    uint64_t total = length;
    uint64_t headerBytes = 8;
    if (length == 1) {
        if (end - r.Position() < 8) return "the file ends inside a box header";
        const uint64_t high = r.U32();
        total = (high << 32) | r.U32();
        headerBytes = 16;
    } else if (length == 0) {
        total = uint64_t(end - box.Start);
    }
    if (!r.Ok()) return "the file ends inside a box header";
    if (total < headerBytes)
        return "the " + TypeName(box.Type) + " box at offset " + std::to_string(box.Start) +
               " declares a length of " + std::to_string(total) + " bytes";
    box.DataStart = r.Position();
    box.DataLength = total - headerBytes;
    return {};
}

// Grid points per metre of a resc or resd box as dots per inch; 0 when unusable.
double ResolutionDpi(uint16_t numerator, uint16_t denominator, int8_t exponent) {
    // The value is grid points per metre, numerator / denominator * 10^exponent, times 0.0254 m
    // per inch: 3780 / 1 at exponent 0 gives 96.01 dpi. Results below 1 or above INT32_MAX count
    // as unusable.
    if (numerator == 0 || denominator == 0) return 0;
    const double dpi = double(numerator) / double(denominator) * std::pow(10.0, exponent) * 0.0254;
    return std::isfinite(dpi) && dpi >= 1 && dpi <= double(INT32_MAX) ? dpi : 0;
}

// The resc and resd boxes inside a res box.
void ReadResolution(TByteStreamReader& r, int64_t end, TJ2kHeader& h) {
    // Capture resolution wins when both of its axes are usable, else display resolution; when
    // neither is usable, h keeps its resolution.
    double capture[2] = {0, 0}, display[2] = {0, 0};
    while (end - r.Position() >= 8) {
        TBox box;
        if (!ReadBox(r, end, box).empty() || box.DataLength > uint64_t(end - box.DataStart)) break;
        if ((box.Type == kCaptureBox || box.Type == kDisplayBox) && box.DataLength >= 10) {
            // The box stores the vertical numerator and denominator before the horizontal ones,
            // and the exponents in the same order.
            const uint16_t vn = r.U16(), vd = r.U16(), hn = r.U16(), hd = r.U16();
            const int8_t ve = int8_t(r.Byte()), he = int8_t(r.Byte());
            double* target = box.Type == kCaptureBox ? capture : display;
            target[0] = ResolutionDpi(hn, hd, he);
            target[1] = ResolutionDpi(vn, vd, ve);
        }
        // Moves to the box's end however many bytes were read, so a longer box than expected does
        // not throw off the walk.
        r.SeekTo(box.DataStart + int64_t(box.DataLength));
    }
    const double* chosen = capture[0] > 0 && capture[1] > 0 ? capture : display;
    if (chosen[0] > 0 && chosen[1] > 0) {
        h.DpiX = chosen[0];
        h.DpiY = chosen[1];
    }
}

// The boxes of the JP2 header box that matter before decoding. A damaged sub-box ends
// the walk; OpenJPEG judges the header box itself.
void ReadHeaderBox(TByteStreamReader& r, int64_t end, TJ2kHeader& h) {
    while (end - r.Position() >= 8) {
        TBox box;
        if (!ReadBox(r, end, box).empty() || box.DataLength > uint64_t(end - box.DataStart)) break;
        const int64_t boxEnd = box.DataStart + int64_t(box.DataLength);
        // Only the channel count is kept; SampleCount reserves room for each palette channel.
        if (box.Type == kPaletteBox && box.DataLength >= 3) {
            r.U16(); // entries
            h.PaletteChannels = r.Byte();
        } else if (box.Type == kResolutionBox) {
            ReadResolution(r, boxEnd, h);
        }
        r.SeekTo(boxEnd);
    }
}

// Walks the top-level boxes up to the codestream box.
std::string FindCodestream(TByteStreamReader& r, int64_t start, TJ2kHeader& h) {
    // Only the codestream box may run past the file's end: its byte count is then cut to what is
    // there and CodestreamBoxCut is set, while any other box that does so ends the walk with an
    // error.
    const int64_t end = r.Size();
    while (true) {
        if (end - r.Position() < 8) return "JPEG2000: the file has no codestream box";
        TBox box;
        std::string bad = ReadBox(r, end, box);
        if (!bad.empty()) return "JPEG2000: " + bad;
        const uint64_t available = uint64_t(end - box.DataStart);
        if (box.Type == kCodestreamBox) {
            h.CodestreamStart = box.DataStart - start;
            h.CodestreamBytes = int64_t(std::min(box.DataLength, available));
            h.CodestreamBoxCut = box.DataLength > available;
            return {};
        }
        if (box.DataLength > available)
            return "JPEG2000: the file ends inside the " + TypeName(box.Type) + " box at offset " +
                   std::to_string(box.Start - start) + ", before the codestream";
        const int64_t boxEnd = box.DataStart + int64_t(box.DataLength);
        if (box.Type == kHeaderBox) ReadHeaderBox(r, boxEnd, h);
        r.SeekTo(boxEnd);
    }
}

// SOC, then the SIZ marker segment.
std::string ReadSiz(TByteStreamReader& r, TJ2kHeader& h) {
    // The SIZ fields are bounded by the codestream's length, not the file's.
    const int64_t end = r.Position() + h.CodestreamBytes;
    const std::string cut = "JPEG2000: the file ends inside the codestream's SIZ marker";
    if (end - r.Position() < 4) return cut;
    if (r.U16() != kSOC || r.U16() != kSIZ)
        return "JPEG2000: the codestream does not start with the SOC and SIZ markers";
    if (end - r.Position() < int64_t(kSizFixedBytes)) return cut;
    const uint32_t length = r.U16();
    r.U16(); // capabilities
    // SIZ stores the reference grid's extent (Xsiz, Ysiz) before its origin, hence X1 and Y1
    // first.
    h.X1 = r.U32();
    h.Y1 = r.U32();
    h.X0 = r.U32();
    h.Y0 = r.U32();
    h.TileWidth = r.U32();
    h.TileHeight = r.U32();
    h.TileX0 = r.U32();
    h.TileY0 = r.U32();
    const uint32_t count = r.U16();
    if (count == 0 || count > kMaxComponents)
        return "JPEG2000: the SIZ marker declares " + std::to_string(count) +
               " components (the format allows 1 to 16384)";
    // For 3 components the length must be 38 + 9 = 47.
    if (length != kSizFixedBytes + 3 * count)
        return "JPEG2000: the SIZ marker's length " + std::to_string(length) + " does not fit its " +
               std::to_string(count) + " components";
    if (end - r.Position() < int64_t(3 * count)) return cut;
    h.Components.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        TJ2kComponentSiz& c = h.Components[i];
        const int ssiz = r.Byte();
        // The low 7 bits hold precision minus 1 and the top bit marks signed samples: 0x87 is
        // signed 8-bit.
        c.Precision = (ssiz & 0x7F) + 1;
        c.Signed = (ssiz & 0x80) != 0;
        c.Dx = r.Byte();
        c.Dy = r.Byte();
        if (c.Precision > 38 || c.Dx < 1 || c.Dy < 1)
            return "JPEG2000: component " + std::to_string(i) + " has an invalid precision or sub-sampling";
    }
    // The reader's status is checked once after all the reads, so any read that came up short
    // reports the cut message.
    if (!r.Ok()) return cut;
    if (h.X1 <= h.X0 || h.Y1 <= h.Y0)
        return "JPEG2000: the SIZ marker declares an empty image area (" + std::to_string(h.X0) + ".." +
               std::to_string(h.X1) + " x " + std::to_string(h.Y0) + ".." + std::to_string(h.Y1) + ")";
    // The tile grid must start at or before the image origin, and its first tile must reach past
    // that origin.
    if (h.TileWidth == 0 || h.TileHeight == 0 || h.TileX0 > h.X0 || h.TileY0 > h.Y0 ||
        uint64_t(h.TileX0) + h.TileWidth <= h.X0 || uint64_t(h.TileY0) + h.TileHeight <= h.Y0)
        return "JPEG2000: the SIZ marker declares a tile grid that does not cover the image";
    return {};
}

} // namespace

uint64_t J2kFreeSamples() { return ImageLimits().MaxPixels / 2; }

// With X1 = 1000, TileX0 = 0 and TileWidth 256 there are 4 columns; with Y1 = 600 and TileHeight
// 256 there are 3 rows, 12 tiles in all. An unusable grid gives 0.
uint64_t TJ2kHeader::TileCount() const {
    if (TileWidth == 0 || TileHeight == 0 || X1 <= TileX0 || Y1 <= TileY0) return 0;
    return SaturatingMul(CeilDiv(uint64_t(X1) - TileX0, TileWidth), CeilDiv(uint64_t(Y1) - TileY0, TileHeight));
}

// Each component's size follows its sub-sampling: X0 = 0, X1 = 1000 and Dx = 2 give 500 columns.
// Every palette channel adds the largest component's sample count.
uint64_t TJ2kHeader::SampleCount() const {
    uint64_t total = 0, largest = 0;
    for (const TJ2kComponentSiz& c : Components) {
        const uint64_t w = CeilDiv(X1, uint64_t(c.Dx)) - CeilDiv(X0, uint64_t(c.Dx));
        const uint64_t h = CeilDiv(Y1, uint64_t(c.Dy)) - CeilDiv(Y0, uint64_t(c.Dy));
        const uint64_t n = SaturatingMul(w, h);
        total = SaturatingAdd(total, n);
        largest = std::max(largest, n);
    }
    return SaturatingAdd(total, SaturatingMul(largest, uint64_t(PaletteChannels)));
}

// For a bare codestream, everything from the current position on counts as the codestream.
std::string J2kReadHeader(TStream& stream, bool jp2, TJ2kHeader& header) {
    header = TJ2kHeader{};
    header.Jp2 = jp2;
    TByteStreamReader r(stream, true);
    const int64_t start = r.Position();
    if (jp2) {
        std::string bad = FindCodestream(r, start, header);
        if (!bad.empty()) return bad;
        r.SeekTo(start + header.CodestreamStart);
    } else {
        header.CodestreamStart = 0;
        header.CodestreamBytes = r.Remaining();
    }
    return ReadSiz(r, header);
}

std::string J2kCheckHeader(const TJ2kHeader& h) {
    std::string size = CheckImageSize(h.Width(), h.Height());
    if (!size.empty()) return "JPEG2000: " + size;
    const uint64_t components = h.Components.size();
    const uint64_t bytes = uint64_t(std::max<int64_t>(h.CodestreamBytes, 0));
    const uint64_t tiles = h.TileCount();
    // A codestream indexes at most 65535 tiles.
    if (tiles > 65535)
        return "JPEG2000: the image has " + std::to_string(tiles) + " tiles (the format allows 65535)";
    // Each tile needs at least J2kMinBytesPerTile bytes, so a large tile count in a small file
    // fails here.
    if (SaturatingMul(tiles, J2kMinBytesPerTile) > bytes)
        return "JPEG2000: " + std::to_string(tiles) + " tiles cannot come from the " + std::to_string(bytes) +
               " bytes of the codestream";
    if (SaturatingMul(tiles, components + 4) > J2kMaxTileBookkeeping)
        return "JPEG2000: " + std::to_string(tiles) + " tiles of " + std::to_string(components) +
               " components are more than this reader takes (tiles x (components + 4) at most " +
               std::to_string(J2kMaxTileBookkeeping) + ")";
    for (size_t i = 0; i < h.Components.size(); ++i)
        if (h.Components[i].Precision > J2kMaxPrecision)
            return "JPEG2000: component " + std::to_string(i) + " has " +
                   std::to_string(h.Components[i].Precision) + " bits per sample (at most " +
                   std::to_string(J2kMaxPrecision) + " are read)";
    const uint64_t samples = h.SampleCount();
    const uint64_t maxSamples = SaturatingMul(ImageLimits().MaxPixels, 4);
    const std::string what = std::to_string(h.Width()) + " x " + std::to_string(h.Height()) + " pixels in " +
                             std::to_string(components) + " component" + (components == 1 ? "" : "s");
    if (samples > maxSamples)
        return "JPEG2000: " + what + " exceed the limit of " + std::to_string(maxSamples) +
               " samples per image (4 x TARNWICK_MAX_PIXELS)";
    // Up to J2kFreeSamples samples pass whatever the file size. Beyond that, each codestream byte
    // may account for at most J2kMaxSamplesPerByte samples.
    if (samples > J2kFreeSamples() && samples > SaturatingMul(bytes, J2kMaxSamplesPerByte))
        return "JPEG2000: " + what + " cannot come from the " + std::to_string(bytes) +
               " bytes of the codestream (a file this small may declare " + std::to_string(J2kFreeSamples()) +
               " samples; set TARNWICK_MAX_PIXELS to raise it)";
    return {};
}

// The scan starts past the SOC marker and skips main-header segments by their lengths. It jumps
// from one tile-part to the next by the length in each SOT segment and records which tile indexes
// were seen.
std::string J2kCheckComplete(TStream& stream, int64_t start, const TJ2kHeader& header) {
    const std::string early = "JPEG2000: the file ends before the image is complete: ";
    TByteStreamReader r(stream, true);
    const int64_t begin = start + header.CodestreamStart;
    const int64_t end = std::min(begin + header.CodestreamBytes, r.Size());
    const uint64_t tiles = header.TileCount();
    std::vector<bool> seen(size_t(std::min<uint64_t>(tiles, 65535)), false);
    uint64_t seenCount = 0;
    r.SeekTo(begin + 2); // after SOC
    bool inTiles = false;
    // Each step passes one marker; the bound only keeps a pathological file from
    // taking long (the decoder then judges it).
    for (int steps = 0; steps < (1 << 22); ++steps) {
        if (end - r.Position() < 2) break; // the end, without EOC
        const int64_t at = r.Position();
        const uint16_t marker = r.U16();
        if (marker == kEOC) break;
        if (marker == kSOT) {
            inTiles = true;
            if (end - r.Position() < 10) return early + "a tile-part header is cut off";
            r.U16(); // Lsot
            const uint32_t tile = r.U16();
            const uint32_t length = r.U32();
            // An index past the tile count ends the check without an error.
            if (tile >= seen.size()) return {}; // the decoder reports the bad index
            if (!seen[tile]) {
                seen[tile] = true;
                ++seenCount;
            }
            if (length == 0) {
                // The last tile-part runs to EOC: look for it at the end of the file.
                const int64_t tail = std::max<int64_t>(at, end - 4096);
                std::vector<uint8_t> bytes(size_t(end - tail));
                r.SeekTo(tail);
                if (!r.ReadExact(bytes.data(), int64_t(bytes.size()))) return {};
                for (size_t i = bytes.size(); i-- > 1;)
                    if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9) return {};
                return early + "the last tile-part of tile " + std::to_string(tile) +
                       " has no end-of-codestream marker";
            }
            // The tile-part length counts from the SOT marker itself, so the next tile-part starts
            // at at + length.
            if (at + int64_t(length) > end)
                return early + "a tile-part of tile " + std::to_string(tile) + " declares " +
                       std::to_string(length) + " bytes, " + std::to_string(end - at) + " remain";
            r.SeekTo(at + int64_t(length));
            continue;
        }
        if ((marker >> 8) != 0xFF) return {};         // not a marker: for the decoder to judge
        // Markers FF30 to FF3F carry no length field and are passed over.
        if (marker >= 0xFF30 && marker <= 0xFF3F) continue; // markers without a segment
        if (inTiles) return {};                       // the decoder judges what follows the tiles
        if (end - r.Position() < 2) return early + "the main header is cut off";
        const uint16_t length = r.U16();
        if (length < 2) return {};
        // A segment's length counts itself but not the 2-byte marker, hence at + 2 + length.
        if (at + 2 + length > end) return early + "the main header is cut off";
        r.SeekTo(at + 2 + length);
    }
    // A scan that ends without any SOT, or that saw fewer distinct tiles than TileCount, means the
    // file stops early.
    if (!inTiles) return early + "the codestream has no tile data";
    if (seenCount < tiles)
        return early + "only " + std::to_string(seenCount) + " of its " + std::to_string(tiles) +
               " tiles are in the file";
    return {};
}

} // namespace tw
