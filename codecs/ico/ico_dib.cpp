// The icon directory, the bitmap header of one image, and its colour rows and AND mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/ico/ico_internal.h"
#include "io/bytereader.h"

namespace tw {

namespace {

constexpr int kEntryBytes = 16;
constexpr int kDibHeaderBytes = 40;

bool ReadExact(TStream& stream, void* buffer, int64_t count) {
    // A count of 0 or less succeeds without touching the stream, so empty reads need no special
    // case.
    return count <= 0 || stream.Read(buffer, count) == count;
}

// Bits run most significant first, as in the mask and 1-bit rows: x = 10 tests 0x20 of byte 1.
bool MaskBit(const uint8_t* row, int x) {
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

} // namespace

bool IcoReadDirectory(TStream& stream, int count, std::vector<TIcoEntry>& entries) {
    entries.clear();
    // The directory size is checked against what remains before anything is allocated, so a huge
    // count in a short file fails at once.
    if (count < 0 || int64_t(count) * kEntryBytes > stream.Remaining()) return false;
    std::vector<uint8_t> raw(size_t(count) * kEntryBytes);
    if (!ReadExact(stream, raw.data(), int64_t(raw.size()))) return false;
    entries.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + size_t(i) * kEntryBytes;
        TIcoEntry& d = entries[size_t(i)];
        // Width and height bytes are kept raw; a 0 stays 0 for the caller to interpret.
        d.Width = e[0];
        d.Height = e[1];
        d.ColorCount = e[2];
        d.Reserved = e[3];
        d.Planes = LoadLE16(e + 4);
        d.BitCount = LoadLE16(e + 6);
        d.Size = LoadLE32(e + 8);
        d.Offset = LoadLE32(e + 12);
    }
    return true;
}

int IcoEntryColors(const TIcoEntry& entry) {
    return entry.ColorCount == 255 ? 256 : entry.ColorCount;
}

int IcoHighestBit(int value) {
    int bit = -1;
    // Example: 16 shifts to 8, 4, 2, 1 and 0, five steps counted from -1, so the result is 4.
    for (; value > 0; value >>= 1)
        ++bit;
    return bit;
}

std::string IcoReadDibHeader(TStream& stream, TIcoDibHeader& header) {
    uint8_t h[kDibHeaderBytes];
    if (!ReadExact(stream, h, kDibHeaderBytes)) return "the data ends early: the file stops inside the bitmap header";
    header.Size = LoadLE32(h);
    // Width and height are read as signed values, and their sign is kept as stored.
    header.Width = int32_t(LoadLE32(h + 4));
    header.Height = int32_t(LoadLE32(h + 8));
    header.BitCount = LoadLE16(h + 14);
    header.Compression = LoadLE32(h + 16);
    header.XPelsPerMeter = int32_t(LoadLE32(h + 24));
    header.YPelsPerMeter = int32_t(LoadLE32(h + 28));
    // Longer headers (108, 124 bytes) keep the same first 40 bytes; the colour table
    // follows the whole header.
    if (header.Size > kDibHeaderBytes) {
        const int64_t rest = int64_t(header.Size) - kDibHeaderBytes;
        if (rest > stream.Remaining()) return "the data ends early: the bitmap header runs past the end of the file";
        // The seek happens only after the rest of the header is checked to lie in the file, so the
        // stream never points past its end.
        stream.Seek(rest, TSeekOrigin::Current);
    }
    return {};
}

int IcoDpiFromPelsPerMeter(int32_t ppm) {
    // Example: 3780 pixels per metre gives 3780 / 100 * 2.54 = 96.012, which rounds to 96.
    return ppm > 0 ? int(std::nearbyint(double(ppm) / 100.0 * 2.54)) : 0;
}

int64_t IcoXorRowBytes(int64_t width, int bits) {
    // Rows are padded to whole 32-bit words: 5 pixels at 4 bits make 20 bits, and (20 + 31) / 32 *
    // 4 = 4 bytes.
    return (width * bits + 31) / 32 * 4;
}

int64_t IcoAndRowBytes(int64_t width) {
    // One bit per pixel, padded the same way: 33 pixels take 8 bytes.
    return (width + 31) / 32 * 4;
}

bool IcoDecodePixels(TStream& stream, const TIcoPixels& p, TIEBitmap& bitmap, std::vector<uint8_t>& alpha,
                     TIEProgressRecord& progress, const std::string& format) {
    const int w = p.Width, h = p.Height;
    const size_t xorRow = size_t(IcoXorRowBytes(w, p.Bits)), andRow = size_t(IcoAndRowBytes(w));
    const std::string dims = std::to_string(w) + " x " + std::to_string(h);

    // All colour rows are read in one go before the bitmap is allocated, so a short file fails
    // before the bitmap is touched.
    std::vector<uint8_t> colours(xorRow * size_t(h));
    if (!ReadExact(stream, colours.data(), int64_t(colours.size()))) {
        progress.Abort(format + ": the data ends early: the file stops inside the colour rows");
        return false;
    }
    // The mask: always read up to 8 bits; for 32 bits only when the alpha bytes are all 0
    // (decided below); never for 24 bits.
    std::vector<uint8_t> mask;
    if (p.Bits <= 8) {
        mask.resize(andRow * size_t(h));
        if (!ReadExact(stream, mask.data(), int64_t(mask.size()))) {
            progress.Abort(format + ": the data ends early: the file stops inside the mask rows");
            return false;
        }
    }

    // A fresh allocation, so that nothing of an earlier image shows.
    bitmap.Dirty = true;
    const TIEPixelFormat want = p.Bits == 1 ? ie1g : ie24RGB;
    // Allocate can succeed with another size or format, so all three are checked afterwards.
    if (!bitmap.Allocate(w, h, want) || bitmap.Width() != w || bitmap.Height() != h ||
        bitmap.PixelFormat() != want) {
        progress.Abort(format + ": cannot allocate a " + dims + " image");
        return false;
    }
    if (p.WantAlpha)
        alpha.assign(size_t(w) * size_t(h), 255);
    else
        alpha.clear();

    const bool whiteBackground = p.Background == TRGB{255, 255, 255};
    TRGB table[256] = {};
    for (size_t i = 0; i < std::min<size_t>(256, p.ColorTable.size()); ++i)
        table[i] = p.ColorTable[i];

    progress.Begin(h);
    for (int k = 0; k < h; ++k) { // file rows run bottom row first
        if (progress.Aborted()) return false;
        const int y = h - 1 - k;
        const uint8_t* src = colours.data() + size_t(k) * xorRow;
        const uint8_t* andBits = mask.empty() ? nullptr : mask.data() + size_t(k) * andRow;
        uint8_t* a = alpha.empty() ? nullptr : alpha.data() + size_t(y) * size_t(w);
        uint8_t* dst = bitmap.Scanline(y);
        switch (p.Bits) {
        case 1: {
            // The bits are copied straight, clipped to the shorter of the padded file row and the
            // bitmap row.
            std::memcpy(dst, src, std::min<size_t>(xorRow, size_t(bitmap.RowLength())));
            // Transparent pixels: with a white background the colour bit is inverted, so
            // that "transparent" turns white and "inverted screen" black.
            for (int x = 0; x < w; ++x) {
                if (!MaskBit(andBits, x)) continue;
                if (a) a[x] = 0;
                if (whiteBackground) dst[x >> 3] ^= uint8_t(0x80 >> (x & 7));
            }
            break;
        }
        case 4:
        case 8:
            for (int x = 0; x < w; ++x) {
                TRGB c;
                if (MaskBit(andBits, x)) {
                    c = p.Background;
                    if (a) a[x] = 0;
                } else {
                    // At 4 bits each byte holds two pixels, high nibble first: x = 3 takes the low
                    // nibble of byte 1.
                    const int index = p.Bits == 8 ? src[x] : (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
                    // An index past the file's colour table reads a zero-filled entry and gives
                    // black.
                    c = table[index];
                }
                std::memcpy(dst + 3 * x, &c, 3);
            }
            break;
        case 24:
            // Copied as stored, three bytes per pixel, with no reordering.
            std::memcpy(dst, src, size_t(w) * 3);
            break;
        default: // 32
            for (int x = 0; x < w; ++x) {
                // The fourth byte of each pixel is taken as its alpha, unchanged.
                std::memcpy(dst + 3 * x, src + 4 * x, 3);
                if (a) a[x] = src[4 * x + 3];
            }
            break;
        }
        progress.Step();
    }

    // Runs only when alpha is wanted and every fourth byte was 0.
    if (p.Bits == 32 && !alpha.empty() && std::all_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v == 0; })) {
        // No alpha in the fourth bytes: the AND mask decides when the file has it, else the
        // image is opaque.
        mask.resize(andRow * size_t(h));
        // A mask missing from the file leaves the whole image opaque rather than failing.
        const bool haveMask = int64_t(mask.size()) <= stream.Remaining() &&
                              ReadExact(stream, mask.data(), int64_t(mask.size()));
        for (int k = 0; k < h; ++k) {
            uint8_t* a = alpha.data() + size_t(h - 1 - k) * size_t(w);
            const uint8_t* andBits = mask.data() + size_t(k) * andRow;
            for (int x = 0; x < w; ++x)
                a[x] = haveMask && MaskBit(andBits, x) ? 0 : 255;
        }
    }
    // False when progress was aborted meanwhile, even after a full decode.
    return !progress.Aborted();
}

} // namespace tw
