// The PCX header: its 128 bytes, and the layouts of the pixel data it can describe.
#include <cstring>

#include "codecs/pcx/pcx_internal.h"
#include "io/bytereader.h"

namespace tw {

namespace {

// Low byte first, so 0x0280 (640) is stored as 80 02.
void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

} // namespace

// Reads the fields from their fixed offsets in a 128-byte header; byte 64 and bytes 70 to 127 are
// not read. The 16-colour palette fills bytes 16 to 63 as red, green, blue triples.
void PcxParseHeader(const uint8_t* b, TPcxHeader& h) {
    h.Manufacturer = b[0];
    h.Version = b[1];
    h.Encoding = b[2];
    h.BitsPerPixel = b[3];
    h.XMin = LoadLE16(b + 4);
    h.YMin = LoadLE16(b + 6);
    h.XMax = LoadLE16(b + 8);
    h.YMax = LoadLE16(b + 10);
    h.HDpi = LoadLE16(b + 12);
    h.VDpi = LoadLE16(b + 14);
    for (int i = 0; i < 16; ++i)
        h.Palette[i] = MakeRGB(b[16 + 3 * i], b[17 + 3 * i], b[18 + 3 * i]);
    h.Planes = b[65];
    h.BytesPerLine = LoadLE16(b + 66);
    h.PaletteInfo = LoadLE16(b + 68);
}

void PcxBuildHeader(const TPcxHeader& h, uint8_t* b) {
    // Zeroing first leaves every byte not written below at 0, the reserved byte 64 and the tail
    // from 70 on included; b must hold kPcxHeaderSize bytes.
    std::memset(b, 0, kPcxHeaderSize);
    b[0] = h.Manufacturer;
    b[1] = h.Version;
    b[2] = h.Encoding;
    b[3] = h.BitsPerPixel;
    StoreLE16(b + 4, h.XMin);
    StoreLE16(b + 6, h.YMin);
    StoreLE16(b + 8, h.XMax);
    StoreLE16(b + 10, h.YMax);
    StoreLE16(b + 12, h.HDpi);
    StoreLE16(b + 14, h.VDpi);
    for (int i = 0; i < 16; ++i) {
        b[16 + 3 * i] = h.Palette[i].r;
        b[17 + 3 * i] = h.Palette[i].g;
        b[18 + 3 * i] = h.Palette[i].b;
    }
    b[65] = h.Planes;
    StoreLE16(b + 66, h.BytesPerLine);
    StoreLE16(b + 68, h.PaletteInfo);
}

std::string PcxDescribe(const TPcxHeader& h, TPcxImage& image) {
    if (h.Manufacturer != 10)
        return "PCX: not a PCX image (manufacturer byte " + std::to_string(h.Manufacturer) + ", expected 10)";
    if (h.Encoding > 1) return "PCX: unknown encoding " + std::to_string(h.Encoding);
    const int bits = h.BitsPerPixel, planes = h.Planes;
    if (bits > 8) return "PCX: " + std::to_string(bits) + " bits per pixel and plane (at most 8)";
    // The bounds are inclusive, so a window of 0..639 gives 640 pixels; XMax below XMin is the
    // only empty case, since equal bounds give one pixel.
    if (h.XMax < h.XMin || h.YMax < h.YMin)
        return "PCX: the image window " + std::to_string(h.XMin) + ".." + std::to_string(h.XMax) + " x " +
               std::to_string(h.YMin) + ".." + std::to_string(h.YMax) + " is empty";
    image.Width = int(h.XMax) - int(h.XMin) + 1;
    image.Height = int(h.YMax) - int(h.YMin) + 1;

    // The plane and bit pairs accepted here are the only ones the row decoder handles; any other
    // pair is refused before pixel data is read.
    if (planes == 1 && bits == 1)
        image.Layout = TPcxLayout::Bits;
    else if (planes == 1 && (bits == 2 || bits == 4))
        image.Layout = TPcxLayout::Packed;
    else if (planes == 1 && bits == 8)
        image.Layout = TPcxLayout::Indexed;
    else if (planes >= 2 && planes <= 4 && bits == 1)
        image.Layout = TPcxLayout::Planar;
    else if (planes == 3 && bits == 8)
        image.Layout = TPcxLayout::Rgb;
    else if (planes == 4 && bits == 8)
        image.Layout = TPcxLayout::Rgba;
    else
        return "PCX: unsupported layout of " + std::to_string(planes) + (planes == 1 ? " plane" : " planes") +
               " of " + std::to_string(bits) + " bits";

    image.LineBytes = h.BytesPerLine;
    image.RowBytes = int64_t(planes) * h.BytesPerLine;
    // UsedBytes is per plane: width 10 at 4 bits gives (40 + 7) / 8 = 5 bytes, at 1 bit 2 bytes.
    // BytesPerLine may pad beyond this but not fall short.
    image.UsedBytes = (int64_t(image.Width) * bits + 7) / 8;
    if (image.LineBytes < image.UsedBytes)
        return "PCX: " + std::to_string(h.BytesPerLine) + " bytes per line cannot hold " +
               std::to_string(image.Width) + " pixels of " + std::to_string(bits) + (bits == 1 ? " bit" : " bits");
    return {};
}

} // namespace tw
