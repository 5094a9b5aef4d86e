// PcxReadStream: the header and palettes into the parameter record, the decoded lines of
// each row into the bitmap.
#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_internal.h"
#include "io/limits.h"

namespace tw {

namespace {

// Width by height, for the failure messages.
std::string Dims(const TPcxImage& image) {
    return std::to_string(image.Width) + " x " + std::to_string(image.Height);
}

// The record's depth fields and colour map for an image of this layout.
void DescribeInRecord(const TPcxHeader& h, const TPcxImage& image, const std::vector<TRGB>& palette256,
                      TIOParamsVals& params) {
    params.Width = image.Width;
    params.Height = image.Height;
    params.PcxVersion = h.Version;
    // By default the record gives bits per plane and planes as samples; planar images are recast
    // below as one sample of as many bits as there are planes.
    params.BitsPerSample = h.BitsPerPixel;
    params.SamplesPerPixel = h.Planes;
    params.ColorMap.clear();
    switch (image.Layout) {
    case TPcxLayout::Indexed:
        params.ColorMap = palette256;
        break;
    case TPcxLayout::Planar: // the planes are the bits of one palette index
        params.BitsPerSample = h.Planes;
        params.SamplesPerPixel = 1;
        // Four planes give a 4-bit index and the first 16 header colours; two planes give the
        // first 4.
        params.ColorMap.assign(h.Palette, h.Palette + (1 << h.Planes));
        break;
    case TPcxLayout::Bits:
    case TPcxLayout::Packed:
        // 1, 2 or 4 bits take the first 2, 4 or 16 colours of the header palette.
        params.ColorMap.assign(h.Palette, h.Palette + (1 << h.BitsPerPixel));
        break;
    case TPcxLayout::Rgb:
    case TPcxLayout::Rgba:
        break;
    }
}

// Decodes the lines of one row (line holds RowBytes bytes) into a bitmap row and, for
// four 8-bit planes, a row of the alpha mask.
class TPcxRowDecoder {
  public:
    // Holds references only; the header, image and palette must outlive the decoder.
    TPcxRowDecoder(const TPcxHeader& h, const TPcxImage& image, const std::vector<TRGB>& palette256)
        : h_(h), image_(image), palette256_(palette256) {}

    void Decode(const uint8_t* line, uint8_t* row, int rowLength, uint8_t* alpha) const {
        const int w = image_.Width;
        const size_t bpl = size_t(image_.LineBytes);
        switch (image_.Layout) {
        case TPcxLayout::Bits: {
            const size_t used = size_t(image_.UsedBytes);
            std::memcpy(row, line, used);
            // Clears the bits past the image in the last used byte: width 10 leaves 10 & 7 = 2,
            // and 0xFF00 >> 2 cut to a byte is 0xC0, keeping the two leftmost bits.
            if (w & 7) row[w >> 3] &= uint8_t(0xFF00 >> (w & 7));
            // Bytes of the bitmap row past the used ones are zeroed, not taken from the line's
            // padding.
            if (size_t(rowLength) > used) std::memset(row + used, 0, size_t(rowLength) - used);
            break;
        }
        case TPcxLayout::Packed:
            for (int x = 0; x < w; ++x) {
                // A 4-bit pixel x sits in byte x / 2, the even one in the high nibble; a 2-bit
                // pixel in byte x / 4, so pixel 5 is shifted down by 6 - 2 * 1 = 4.
                const int index = h_.BitsPerPixel == 4 ? (line[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F
                                                       : (line[x >> 2] >> (6 - 2 * (x & 3))) & 0x03;
                std::memcpy(row + 3 * x, &h_.Palette[index], 3);
            }
            break;
        case TPcxLayout::Indexed:
            for (int x = 0; x < w; ++x)
                std::memcpy(row + 3 * x, &palette256_[line[x]], 3);
            break;
        case TPcxLayout::Planar:
            for (int x = 0; x < w; ++x) {
                int index = 0;
                for (int k = 0; k < h_.Planes; ++k)
                    index |= ((line[size_t(k) * bpl + size_t(x >> 3)] >> (7 - (x & 7))) & 1) << k;
                std::memcpy(row + 3 * x, &h_.Palette[index], 3);
            }
            break;
        case TPcxLayout::Rgb:
        case TPcxLayout::Rgba:
            for (int x = 0; x < w; ++x) {
                // The row is filled from the blue plane first, so its bytes run blue, green, red.
                row[3 * x] = line[2 * bpl + size_t(x)];
                row[3 * x + 1] = line[bpl + size_t(x)];
                row[3 * x + 2] = line[size_t(x)];
            }
            if (alpha) std::memcpy(alpha, line + 3 * bpl, size_t(w));
            break;
        }
    }

  private:
    const TPcxHeader& h_;
    const TPcxImage& image_;
    const std::vector<TRGB>& palette256_;
};

// An alpha plane that says nothing (every value 255, or every value 0 as when the fourth
// plane is unused) is dropped.
bool SaysNothing(TIEMask& mask) {
    // The scan stops once values other than 0 and values other than 255 have both been seen.
    bool all0 = true, all255 = true;
    for (int y = 0; y < mask.Height() && (all0 || all255); ++y) {
        const uint8_t* row = mask.Scanline(y);
        for (int x = 0; x < mask.Width(); ++x) {
            all0 = all0 && row[x] == 0;
            all255 = all255 && row[x] == 255;
        }
    }
    return all0 || all255;
}

} // namespace

std::unique_ptr<TIEMask> PcxReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                       TIEProgressRecord& progress, int64_t length) {
    auto fail = [&progress](const std::string& reason) {
        progress.Abort(reason);
        return nullptr;
    };
    const int64_t start = stream.Position();
    // The length is cut to what the stream holds after start, so a page size larger than the rest
    // of the stream cannot drive reads past it.
    length = std::min(length, std::max<int64_t>(0, stream.Size() - start));
    uint8_t raw[kPcxHeaderSize];
    if (length < kPcxHeaderSize || stream.Read(raw, kPcxHeaderSize) != kPcxHeaderSize)
        return fail("PCX: the file ends inside the 128-byte header");
    TPcxHeader h;
    PcxParseHeader(raw, h);
    TPcxImage image;
    if (std::string why = PcxDescribe(h, image); !why.empty()) return fail(why);

    // A resolution missing in either direction sets both to the defaults.
    if (h.HDpi == 0 || h.VDpi == 0) {
        params.SetDpiX(DefaultDpiX);
        params.SetDpiY(DefaultDpiY);
    } else {
        params.SetDpiX(h.HDpi);
        params.SetDpiY(h.VDpi);
    }

    // The 256-colour palette takes the last 768 bytes; the pixel data lies before it.
    std::vector<TRGB> palette256;
    int64_t dataEnd = length;
    if (image.Layout == TPcxLayout::Indexed) {
        if (length < kPcxHeaderSize + kPcxPaletteSize)
            return fail("PCX: the file ends before its 256-colour palette");
        uint8_t pal[kPcxPaletteSize];
        stream.SetPosition(start + length - kPcxPaletteSize);
        if (stream.Read(pal, kPcxPaletteSize) != kPcxPaletteSize)
            return fail("PCX: the file ends before its 256-colour palette");
        palette256.resize(256);
        for (int i = 0; i < 256; ++i)
            palette256[size_t(i)] = MakeRGB(pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]);
        // The palette is taken whatever precedes it; but where its marker byte stands in
        // front of it, the pixel data ends before the marker.
        dataEnd = length - kPcxPaletteSize;
        // The marker check is skipped when no byte lies between the header and the palette, so it
        // never reads into the header.
        uint8_t marker = 0;
        stream.SetPosition(start + dataEnd - 1);
        if (dataEnd > kPcxHeaderSize && stream.Read(&marker, 1) == 1 && marker == kPcxPaletteMarker) --dataEnd;
    }
    DescribeInRecord(h, image, palette256, params);
    // A preview stops here with the record filled, before the size check, the allocation and any
    // pixel reads.
    if (preview) return nullptr;

    if (std::string why = CheckImageSize(image.Width, image.Height); !why.empty()) return fail("PCX: " + why);
    // Every row but the last needs all its lines; the last one only the bytes that hold
    // its pixels in its last plane.
    const bool rle = h.Encoding == 1;
    // For 3 rows of RGB, width 99 and 100 bytes per line: 2 x 300 + 200 + 99 = 899 bytes, the last
    // row needing only the 99 used bytes of its blue plane.
    const int64_t needed = int64_t(image.Height - 1) * image.RowBytes + (image.RowBytes - image.LineBytes) +
                           image.UsedBytes;
    const int64_t dataSize = dataEnd - kPcxHeaderSize;
    // Data that cannot hold the image even at the best packing is refused before it is read or the
    // bitmap allocated.
    if (needed > PcxMaxDecodedBytes(dataSize, rle))
        return fail("PCX: the data ends early: " + Dims(image) + " pixels need " + std::to_string(needed) +
                    " bytes of lines, " + std::to_string(std::max<int64_t>(dataSize, 0)) +
                    " bytes of data cannot give them");

    std::vector<uint8_t> data(static_cast<size_t>(dataSize));
    stream.SetPosition(start + kPcxHeaderSize);
    const int64_t got = dataSize > 0 ? stream.Read(data.data(), dataSize) : 0;
    // A short read shrinks the buffer so the line reader sees only bytes that arrived.
    data.resize(size_t(std::max<int64_t>(got, 0)));

    const TIEPixelFormat format = image.Layout == TPcxLayout::Bits ? ie1g : ie24RGB;
    bitmap.Dirty = true;
    // The bitmap's actual size and format are checked as well as the return value.
    if (!bitmap.Allocate(image.Width, image.Height, format) || bitmap.Width() != image.Width ||
        bitmap.Height() != image.Height || bitmap.PixelFormat() != format)
        return fail("PCX: cannot allocate a " + Dims(image) + " image");
    std::unique_ptr<TIEMask> alpha;
    if (image.Layout == TPcxLayout::Rgba) alpha = std::make_unique<TIEMask>(image.Width, image.Height, 8);

    TPcxLineReader lines(data, rle);
    TPcxRowDecoder decoder(h, image, palette256);
    std::vector<uint8_t> line(size_t(image.RowBytes));
    progress.Begin(image.Height);
    for (int y = 0; y < image.Height; ++y) {
        progress.Counter = y;
        progress.Report(int(y * progress.Scale));
        // An abort already recorded returns with no further message.
        if (progress.Aborted()) return nullptr;
        const size_t arrived = lines.Next(line.data(), line.size());
        // Last row: 899 - 2 x 300 = 299 bytes in the example above; earlier rows need all 300.
        const int64_t required = y + 1 < image.Height ? image.RowBytes : needed - int64_t(y) * image.RowBytes;
        if (int64_t(arrived) < required)
            return fail("PCX: the data ends early, in row " + std::to_string(y + 1) + " of " +
                        std::to_string(image.Height));
        decoder.Decode(line.data(), bitmap.Scanline(y), bitmap.RowLength(), alpha ? alpha->Scanline(y) : nullptr);
    }
    // An alpha plane made only of 0s or only of 255s is dropped; any other is returned after its
    // full-state and bounding-box updates.
    if (!alpha || SaysNothing(*alpha)) return nullptr;
    alpha->UpdateFull();
    alpha->UpdateBoundingBox();
    return alpha;
}

} // namespace tw
