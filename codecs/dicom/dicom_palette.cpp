// PALETTE COLOR images: each sample is looked up in a red, a green and a blue table.
#include <algorithm>

#include "codecs/dicom/dicom_internal.h"

namespace tw {

namespace {

// The 8-bit colour of every entry of a table. Entries are 16-bit words; tables of 8-bit
// entries are also found packed one byte per entry.
std::vector<uint8_t> Levels(const TDicomLut& lut, bool bigEndian) {
    std::vector<uint8_t> levels(size_t(lut.Entries), 0);
    const size_t n = levels.size();
    const bool bytes = lut.Bits <= 8 && lut.Data.size() < 2 * n;
    for (size_t i = 0; i < n; ++i) {
        if (bytes) {
            if (i < lut.Data.size()) levels[i] = lut.Data[i];
            continue;
        }
        if (2 * i + 1 >= lut.Data.size()) break;
        const uint16_t word = Load16(lut.Data.data() + 2 * i, bigEndian);
        levels[i] = uint8_t(lut.Bits <= 8 ? word & 0xFF : word >> 8);
    }
    return levels;
}

} // namespace

bool DicomApplyPalette(TIEBitmap& bitmap, const TDicomLut (&palette)[3], bool bigEndian) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if (f != ie8g && f != ie16g) return true;
    std::vector<uint8_t> levels[3];
    for (int c = 0; c < 3; ++c)
        levels[c] = Levels(palette[c], bigEndian);
    TIEBitmap indexes;
    bitmap.TransferStorageTo(indexes);
    const int w = indexes.Width(), h = indexes.Height();
    if (!bitmap.Allocate(w, h, ie24RGB)) return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = indexes.Scanline(y);
        uint8_t* out = bitmap.Scanline(y);
        for (int x = 0; x < w; ++x, out += 3) {
            const int sample = f == ie16g ? in[2 * x] | (in[2 * x + 1] << 8) : in[x];
            for (int c = 0; c < 3; ++c) {
                const int entry = std::clamp(sample - palette[c].First, 0, palette[c].Entries - 1);
                out[2 - c] = levels[c][size_t(entry)]; // bytes B, G, R
            }
        }
    }
    return true;
}

} // namespace tw
