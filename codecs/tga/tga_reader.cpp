// TgaReadStream: the footer's extension area and the header into the parameter record,
// then the rows, converted to the bitmap's format and stored in the file's row order.
#include <algorithm>
#include <cstring>

#include "codecs/tga/tga.h"
#include "codecs/tga/tga_internal.h"
#include "io/bytereader.h"
#include "io/limits.h"

namespace tw {

namespace {

// The working palette: colours and alpha for 8-bit (and 4-bit) pixels.
struct TTgaPalette {
    // Indexed by pixel value; 4-bit pixels only reach entries 0 to 15.
    TRGB Colours[256];
    // Stays 255 except where a 32-bit colour-map entry supplies a value.
    uint8_t Alpha[256];
    // Set by the first 32-bit map entry, which makes HasAlphaSource true for pixels of 8 bits or
    // fewer.
    bool HasAlpha = false;

    // A 3-3-2 ramp: entry 32 r + 4 g + b has red 32 r + 28, green 32 g + 28, blue 64 b + 60.
    TTgaPalette() {
        // Entry 0 is (28, 28, 60) and entry 255 is (252, 252, 252). These entries stay in use for
        // indices a colour map does not cover, and for 4-bit images without a map.
        for (int i = 0; i < 256; ++i) {
            Colours[i] = MakeRGB(uint8_t(32 * (i >> 5) + 28), uint8_t(32 * ((i >> 2) & 7) + 28),
                                 uint8_t(64 * (i & 3) + 60));
            Alpha[i] = 255;
        }
    }
};

// A 15/16-bit word: blue in bits 0-4, green 5-9, red 10-14, each times 8; bit 15 is not
// looked at.
TRGB FromWord(uint16_t w) {
    // Each 5-bit channel is multiplied by 8, so 0x7FFF reads as (248, 248, 248), not white. A
    // 16-bit colour pixel therefore never carries alpha.
    return MakeRGB(uint8_t(((w >> 10) & 31) * 8), uint8_t(((w >> 5) & 31) * 8), uint8_t((w & 31) * 8));
}

bool IsGrayType(uint8_t type) {
    return type == tgaGray || type == tgaRleGray;
}
bool IsMappedType(uint8_t type) {
    return type == tgaColorMapped || type == tgaRleColorMapped;
}

// Takes the extension area that the footer points at into the record.
void ReadExtensionArea(TStream& stream, int64_t start, TIOParamsVals& params) {
    // The footer's first 4 bytes hold the area's offset, measured from start, and its last 18
    // bytes hold the signature. Any failure just returns, leaving the defaults the caller set. The
    // stream position is moved, and the caller resets it.
    const int64_t size = stream.Size();
    if (size - start < kTgaFooterSize) return;
    uint8_t footer[kTgaFooterSize];
    stream.SetPosition(size - kTgaFooterSize);
    if (stream.Read(footer, kTgaFooterSize) != kTgaFooterSize) return;
    if (std::memcmp(footer + 8, kTgaSignature, sizeof kTgaSignature) != 0) return;
    // Offset 0 means the file has no extension area.
    const uint32_t offset = LoadLE32(footer);
    // Adding in 64 bits means a large 32-bit offset cannot wrap around; the whole 495-byte area
    // must lie inside the stream.
    if (offset == 0 || start + int64_t(offset) + kTgaExtensionSize > size) return;
    uint8_t area[kTgaExtensionSize];
    stream.SetPosition(start + int64_t(offset));
    if (stream.Read(area, kTgaExtensionSize) != kTgaExtensionSize) return;
    TTgaExtension ext;
    TgaParseExtension(area, ext);
    params.TgaAuthor = ext.Author;
    params.TgaImageName = ext.JobName;
    // Author, job name and key colour are always copied. Date, aspect and gamma keep their
    // defaults when the file leaves them unset.
    if (ext.HasDate) params.TgaDate = ext.Date;
    params.TgaBackground = ext.KeyColour;
    if (ext.HasAspect) params.TgaAspectRatio = ext.Aspect;
    if (ext.HasGamma) params.TgaGamma = ext.Gamma;
}

// Reads the colour map into the working palette from its first index on.
std::string ReadColourMap(TTgaSource& source, const TTgaHeader& h, TTgaPalette& palette) {
    const int size = h.MapEntrySize;
    // 15- and 16-bit entries both take 2 bytes; any other entry size is refused.
    const size_t bytes = size == 15 || size == 16 ? 2 : size == 24 ? 3 : size == 32 ? 4 : 0;
    if (bytes == 0) return "TGA: unsupported colour map entry size " + std::to_string(size);
    uint8_t e[4];
    for (int k = 0; k < h.MapLength; ++k) {
        // Every entry is read, even those that are skipped, so the stream is left at the first
        // pixel byte.
        if (source.Read(e, bytes) != bytes) return "TGA: the data ends early, in the colour map";
        const int index = h.MapFirst + k;
        // With MapFirst 250 and MapLength 10, entries 250 to 255 are kept and the last four are
        // read and dropped.
        if (index > 255) continue;
        if (bytes == 2) {
            palette.Colours[index] = FromWord(uint16_t(e[0] | (e[1] << 8)));
        } else {
            // The three bytes keep their file order, as 24-bit pixels do when they are copied into
            // the row.
            palette.Colours[index] = TRGB{e[0], e[1], e[2]};
            if (bytes == 4) {
                palette.Alpha[index] = e[3];
                palette.HasAlpha = true;
            }
        }
    }
    // An empty string means success.
    return {};
}

// What the rows of an image are made of.
struct TTgaRows {
    int Width = 0, Height = 0;
    // For depths 1 and 4, a unit is one byte holding 8 or 2 pixels.
    size_t UnitBytes = 1; // bytes per unit of the pixel data (a packet's pixel)
    size_t RowUnits = 0;  // units per row
};

// Width 10 gives 2 units at depth 1, 5 at depth 4, and 10 two-byte units at depth 16. Run-length
// packets of packed depths count bytes, not pixels.
TTgaRows RowsOf(const TTgaHeader& h) {
    TTgaRows r;
    r.Width = h.Width;
    r.Height = h.Height;
    switch (h.Depth) {
    case 1: // packed pixels count in bytes, in packets as well
        r.RowUnits = size_t((h.Width + 7) / 8);
        break;
    case 4:
        r.RowUnits = size_t((h.Width + 1) / 2);
        break;
    default:
        r.UnitBytes = size_t(h.Depth / 8);
        r.RowUnits = h.Width;
        break;
    }
    return r;
}

// Turns one row of file data into B, G, R pixels and alpha values (depths 4 to 32), or
// into packed bits (depth 1), mirrored when the file stores rows right to left.
class TTgaRowConverter {
  public:
    // Holds references to the header and palette, which must outlive the converter. For a 16-bit
    // gray pixel, the low byte is the gray value and the high byte is its alpha.
    TTgaRowConverter(const TTgaHeader& h, const TTgaPalette& palette)
        : h_(h), palette_(palette), gray16_(h.Depth == 16 && IsGrayType(h.ImageType)) {}

    void Colours(const uint8_t* in, uint8_t* bgr, uint8_t* alpha) const {
        const int w = h_.Width;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bgr + 3 * x;
            uint8_t a = 255;
            switch (h_.Depth) {
            case 4:
            case 8: {
                // The high nibble comes first: in[0] = 0xAB gives index 0xA for pixel 0 and 0xB
                // for pixel 1.
                const int index = h_.Depth == 8 ? in[x] : (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
                std::memcpy(p, &palette_.Colours[index], 3);
                a = palette_.Alpha[index];
                break;
            }
            case 16:
                if (gray16_) { // gray and alpha
                    p[0] = p[1] = p[2] = in[2 * x];
                    a = in[2 * x + 1];
                } else {
                    const TRGB c = FromWord(uint16_t(in[2 * x] | (in[2 * x + 1] << 8)));
                    std::memcpy(p, &c, 3);
                }
                break;
            case 24:
                std::memcpy(p, in + 3 * x, 3);
                break;
            // Only depth 32 reaches this case, because depth 1 goes to Bits.
            default:
                std::memcpy(p, in + 4 * x, 3);
                a = in[4 * x + 3];
                break;
            }
            alpha[x] = a;
        }
        // Mirroring happens after conversion and moves each pixel's 3 bytes and its alpha
        // together; for w = 5 it swaps 0 with 4 and 1 with 3, and pixel 2 stays put.
        if (h_.Descriptor & tgaRightToLeft) {
            for (int l = 0, r = w - 1; l < r; ++l, --r) {
                std::swap_ranges(bgr + 3 * l, bgr + 3 * l + 3, bgr + 3 * r);
                std::swap(alpha[l], alpha[r]);
            }
        }
    }

    // Clearing first leaves the padding bits past the width at 0. Bits run from the most
    // significant first: x = 9 sets bit 0x40 of byte 1.
    void Bits(const uint8_t* in, uint8_t* row, size_t rowLength) const {
        const int w = h_.Width;
        std::memset(row, 0, rowLength);
        const bool mirror = (h_.Descriptor & tgaRightToLeft) != 0;
        for (int x = 0; x < w; ++x) {
            const int from = mirror ? w - 1 - x : x;
            if (in[from >> 3] & (0x80 >> (from & 7))) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }

    // Depth 1 also passes the last test, but the caller never asks for a mask at depth 1.
    bool HasAlphaSource() const { return h_.Depth == 32 || gray16_ || (h_.Depth <= 8 && palette_.HasAlpha); }

  private:
    const TTgaHeader& h_;
    const TTgaPalette& palette_;
    bool gray16_;
};

// A mask that is 0 everywhere is treated as no alpha at all, so such an image comes back fully
// opaque.
bool AllZero(TIEMask& mask) {
    for (int y = 0; y < mask.Height(); ++y) {
        const uint8_t* row = mask.Scanline(y);
        for (int x = 0; x < mask.Width(); ++x)
            if (row[x]) return false;
    }
    return true;
}

} // namespace

std::unique_ptr<TIEMask> TgaReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                                       bool preview, TIEProgressRecord& progress) {
    // Every failure goes through here: the reason goes to the progress record, and the caller
    // receives no mask.
    auto fail = [&progress](const std::string& reason) {
        progress.Abort(reason);
        return nullptr;
    };
    // Footer offsets and the size checks below are measured from this position, not from byte 0.
    const int64_t start = stream.Position();
    // The defaults go in first, so a file without an extension area, or with fields unset, leaves
    // exactly these values.
    params.TgaAuthor.clear();
    params.TgaImageName.clear();
    params.TgaDate = IEToday();
    params.TgaBackground = MakeRGB(0, 0, 0);
    params.TgaAspectRatio = 1.0;
    params.TgaGamma = 2.2;
    ReadExtensionArea(stream, start, params);

    // ReadExtensionArea moved the stream, and the buffered source must start at the header. From
    // here on, reads go only through source, which may have read ahead.
    stream.SetPosition(start);
    TTgaSource source(stream);
    uint8_t raw[kTgaHeaderSize];
    if (source.Read(raw, kTgaHeaderSize) != kTgaHeaderSize)
        return fail("TGA: the file ends inside the 18-byte header");
    TTgaHeader h;
    TgaParseHeader(raw, h);
    // The origin is stored before any check, so even a file that fails sets it.
    params.TgaXPos = h.XOrigin;
    params.TgaYPos = h.YOrigin;
    const uint8_t type = h.ImageType;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return fail("TGA: unsupported image type " + std::to_string(type));
    const int depth = h.Depth;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return fail("TGA: unsupported pixel depth " + std::to_string(depth));
    // The palette has 256 entries, so colour-mapped pixels wider than 8 bits are refused.
    if (IsMappedType(type) && depth > 8)
        return fail("TGA: colour-mapped pixels of " + std::to_string(depth) + " bits are not supported");
    if (h.ColorMapType > 1) return fail("TGA: unknown colour map type " + std::to_string(h.ColorMapType));

    // The image ID, up to its first 0 byte.
    std::string id(h.IdLength, '\0');
    // All IdLength bytes are read, even past an embedded 0, so the stream stays aligned for the
    // data that follows.
    if (source.Read(reinterpret_cast<uint8_t*>(id.data()), id.size()) != id.size())
        return fail("TGA: the data ends early, in the image ID");
    params.TgaDescription = id.substr(0, id.find('\0'));

    TTgaPalette palette;
    // A map is read whenever one is present, even for true-colour images, because its bytes come
    // before the pixels. The record's ColorMap takes min(MapLength, 256) entries from index 0.
    if (h.ColorMapType == 1) {
        if (std::string why = ReadColourMap(source, h, palette); !why.empty()) return fail(why);
        params.ColorMap.assign(palette.Colours, palette.Colours + std::min<int>(h.MapLength, 256));
        params.TgaGrayscale = false;
    } else {
        params.ColorMap.clear();
        // Without a map, 8-bit pixels of any type read as a gray ramp, and 4-bit pixels keep the
        // 3-3-2 ramp.
        if (depth == 8 || (depth == 16 && IsGrayType(type))) {
            for (int i = 0; i < 256; ++i)
                palette.Colours[i] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
            params.TgaGrayscale = true;
        } else if (depth == 1) {
            palette.Colours[0] = MakeRGB(0, 0, 0);
            palette.Colours[1] = MakeRGB(255, 255, 255);
        }
    }

    // After validation, the run-length types are exactly 9, 10 and 11.
    const bool rle = type >= tgaRleColorMapped;
    params.TgaCompressed = rle;
    params.Width = h.Width;
    params.Height = h.Height;
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    // These values describe the file, not the bitmap, which is always ie1g or ie24RGB; 16-bit
    // colour is 5 bits times 3.
    switch (depth) {
    case 1:
        params.BitsPerSample = 1, params.SamplesPerPixel = 1;
        break;
    case 4:
        params.BitsPerSample = 4, params.SamplesPerPixel = 1;
        break;
    case 8:
        params.BitsPerSample = 8, params.SamplesPerPixel = 1;
        break;
    case 16:
        if (IsGrayType(type))
            params.BitsPerSample = 8, params.SamplesPerPixel = 2;
        else
            params.BitsPerSample = 5, params.SamplesPerPixel = 3;
        break;
    case 24:
        params.BitsPerSample = 8, params.SamplesPerPixel = 3;
        break;
    default:
        params.BitsPerSample = 8, params.SamplesPerPixel = 4;
        break;
    }
    // A preview stops after the header, ID and map, before the size check and before any pixel is
    // read.
    if (preview) return nullptr;

    const std::string dims = std::to_string(h.Width) + " x " + std::to_string(h.Height);
    if (std::string why = CheckImageSize(h.Width, h.Height); !why.empty()) return fail("TGA: " + why);
    const TTgaRows rows = RowsOf(h);
    const int64_t needed = int64_t(rows.RowUnits) * rows.Height;
    // These are the bytes left after the header, ID and map, at (MapEntrySize + 7) / 8 bytes per
    // entry (15 bits gives 2), and never below 0.
    const int64_t left = std::max<int64_t>(0, stream.Size() - (start + kTgaHeaderSize + h.IdLength) -
                                                  (h.ColorMapType == 1 ? int64_t(h.MapLength) *
                                                                             ((h.MapEntrySize + 7) / 8)
                                                                       : 0));
    // An impossible size is refused before allocation. For run-length data each packet of 1 + unit
    // bytes gives at most 128 units: 1000 bytes of 3-byte units allow (1000 + 3) / 4 x 128 = 32000
    // units.
    if (needed > TgaMaxUnits(left, rows.UnitBytes, rle))
        return fail("TGA: the data ends early: " + dims + " pixels at " + std::to_string(depth) +
                    " bits cannot come from the " + std::to_string(left) + " bytes left");

    const TIEPixelFormat format = depth == 1 ? ie1g : ie24RGB;
    bitmap.Dirty = true;
    // Besides success, the result's size and format are checked, because the rows below are
    // written assuming them.
    if (!bitmap.Allocate(h.Width, h.Height, format) || bitmap.Width() != h.Width || bitmap.Height() != h.Height ||
        bitmap.PixelFormat() != format)
        return fail("TGA: cannot allocate a " + dims + " image");

    const TTgaRowConverter convert(h, palette);
    std::unique_ptr<TIEMask> alpha;
    // The mask is 8 bits and covers the full image; none is made at depth 1 or when ignoreAlpha is
    // set.
    if (!ignoreAlpha && depth > 1 && convert.HasAlphaSource())
        alpha = std::make_unique<TIEMask>(h.Width, h.Height, 8);
    TTgaPixelReader pixels(source, rows.UnitBytes, rle);
    // in holds one row of file data: width 10 at depth 4 needs 5 bytes.
    std::vector<uint8_t> in(rows.RowUnits * rows.UnitBytes), bgr(size_t(h.Width) * 3), a(h.Width);
    const bool topDown = (h.Descriptor & tgaTopDown) != 0;
    progress.Begin(h.Height);
    for (int r = 0; r < h.Height; ++r) {
        // A cancelled read returns without a second Abort message.
        if (progress.Aborted()) return nullptr;
        // Next falls short only when the data ends; packets that overrun a row carry into the
        // next.
        if (pixels.Next(in.data(), rows.RowUnits) != rows.RowUnits)
            return fail("TGA: the data ends early, in row " + std::to_string(r + 1) + " of " +
                        std::to_string(h.Height));
        // Rows are bottom-up unless the descriptor says otherwise: r = 0 goes to y = Height - 1.
        const int y = topDown ? r : h.Height - 1 - r;
        uint8_t* row = bitmap.Scanline(y);
        if (depth == 1) {
            convert.Bits(in.data(), row, size_t(bitmap.RowLength()));
        } else {
            convert.Colours(in.data(), bgr.data(), a.data());
            std::memcpy(row, bgr.data(), bgr.size());
            if (alpha) std::memcpy(alpha->Scanline(y), a.data(), a.size());
        }
        progress.Step();
    }
    // An all-zero mask is dropped here, so the caller gets none.
    if (!alpha || AllZero(*alpha)) return nullptr;
    alpha->UpdateFull();
    alpha->UpdateBoundingBox();
    return alpha;
}

} // namespace tw
