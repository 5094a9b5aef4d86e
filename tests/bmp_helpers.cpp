/*
 * Builds BMP files byte by byte from a BmpLayout, decodes them through the library's reader, and
 * reads pixels back without the engine's accessors. BuildBmp lays out the 14-byte file header, an
 * info header cut to the requested size, the masks, the colour table and the pixel data, then
 * patches the data offset and the file size last. DecodeBmp parses the headers on one stream and
 * decodes on a second. It collects the progress percentages, the abort reason and the alpha mask
 * into a BmpDecoded. Px and Show let tests compare colours across pixel formats and print them
 * readably.
 */
#include "tests/bmp_helpers.h"

#include <cstring>

#include "codecs/bmp/bmp.h"
#include "io/stream.h"

using namespace tw;

namespace twtest {

namespace {

// Little-endian writers into a buffer the caller has already sized; Put16 keeps the low 16 bits of
// x.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}
// The same byte order, growing the vector instead.
void Append32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

} // namespace

// Everything is little-endian, as BMP requires. The 12-byte core header holds a 16-bit width,
// height, planes and depth, so larger values are cut to 16 bits; any other header size uses the
// 32-bit layout.
std::vector<uint8_t> BuildBmp(const BmpLayout& s) {
    std::vector<uint8_t> f(14, 0);
    f[0] = 'B';
    f[1] = 'M';
    std::vector<uint8_t> h(s.headerSize, 0);
    // A header size below 4 cannot hold even the size field, which is then left out.
    if (s.headerSize >= 4) Put32(h, 0, s.headerSize);
    if (s.headerSize == 12) {
        Put16(h, 4, uint32_t(s.width));
        Put16(h, 6, uint32_t(s.height));
        Put16(h, 8, 1);
        Put16(h, 10, s.bitCount);
    } else {
        // Fields that do not fit a short header are left out.
        auto field32 = [&](size_t at, uint32_t x) {
            if (at + 4 <= h.size()) Put32(h, at, x);
        };
        auto field16 = [&](size_t at, uint32_t x) {
            if (at + 2 <= h.size()) Put16(h, at, x);
        };
        // With a 16-byte header, width, height, planes and depth fit, while compression at offset
        // 16 would end at 20 and is dropped.
        field32(4, uint32_t(s.width));
        field32(8, uint32_t(s.height));
        field16(12, 1);
        field16(14, s.bitCount);
        field32(16, s.compression);
        field32(20, s.imageSize);
        field32(24, uint32_t(s.xPelsPerMeter));
        field32(28, uint32_t(s.yPelsPerMeter));
        field32(32, s.colorsUsed);
        // Masks start at offset 40 of the header (file offset 54), right after the 40-byte fields.
        if (s.headerSize >= 52)
            for (size_t i = 0; i < s.masks.size() && i < 4; ++i)
                field32(40 + 4 * i, s.masks[i]);
    }
    f.insert(f.end(), h.begin(), h.end());
    // Smaller headers get the masks appended after them, before the colour table.
    if (s.headerSize < 52)
        for (uint32_t m : s.masks)
            Append32(f, m);
    for (const TRGB& c : s.palette) {
        f.push_back(c.b);
        f.push_back(c.g);
        f.push_back(c.r);
        // Core-header tables use three bytes per entry; the others use four, with a zero pad.
        if (s.headerSize != 12) f.push_back(0);
    }
    // An explicit dataOffset may point past the table, with zeros filling the gap, or inside it,
    // where the resize below cuts the table.
    size_t offset = s.dataOffset >= 0 ? size_t(s.dataOffset) : f.size();
    if (offset > f.size()) f.resize(offset, 0);
    Put32(f, 10, uint32_t(offset));
    f.resize(offset);
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    // The size field is written after the pixels, so the default is the real total; a layout may
    // put any other value there.
    Put32(f, 2, s.fileSize >= 0 ? uint32_t(s.fileSize) : uint32_t(f.size()));
    return f;
}

// Each row is padded separately: a 3-byte row gets 1 zero, a 6-byte row 2, and a 4-byte row none.
std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& r : rows) {
        out.insert(out.end(), r.begin(), r.end());
        out.resize(out.size() + (4 - r.size() % 4) % 4, 0);
    }
    return out;
}

std::unique_ptr<BmpDecoded> DecodeBmp(const std::vector<uint8_t>& file, const BmpDecodeOptions& options) {
    auto d = std::make_unique<BmpDecoded>();
    {
        // The headers are read from their own stream, so info reports what the file claims even
        // when the pixel read fails.
        TMemoryStream headers(file.data(), file.size());
        BmpReadHeader(headers, d->info);
    }
    // Placement options are applied to the bitmap before the read fills it.
    if (options.deviceBitmap) d->bitmap.SetLocation(ieTBitmap);
    if (options.fileBitmap) d->bitmap.MemoryThreshold = 0;
    d->params.NativePixelFormat = options.native;
    TMemoryStream stream(file.data(), file.size());
    bool aborted = false;
    std::string reason;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &reason;
    progress.Handler = [&d](void*, int percent) { d->progress.push_back(percent); };
    // Failure shows in the abort flag and reason; the return value is the alpha mask or null.
    auto mask = BmpReadStream(stream, d->bitmap, d->params, progress, options.headerOnly, options.useAlpha);
    if (mask) {
        // Mask rows are copied top row first, Width() bytes each, so any row padding is dropped.
        for (int y = 0; y < mask->Height(); ++y)
            d->alpha.insert(d->alpha.end(), mask->Scanline(y), mask->Scanline(y) + mask->Width());
    }
    d->ok = !aborted;
    d->reason = reason;
    return d;
}

TRGB Px(TIEBitmap& b, int x, int y) {
    const uint8_t* r = b.Scanline(y);
    switch (b.PixelFormat()) {
    case ie1g:
        // Bits are read most significant first, and a set bit is white.
        return (r[x >> 3] & (0x80 >> (x & 7))) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    case ie8p:
        return b.PaletteColor(r[x]);
    case ie8g:
        return TRGB{r[x], r[x], r[x]};
    case ie24RGB:
        // Bytes are taken in memory order into TRGB's fields, blue first, matching how Rgb builds
        // a TRGB.
        return TRGB{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
    case ie32RGB:
        // The fourth byte is skipped.
        return TRGB{r[4 * x], r[4 * x + 1], r[4 * x + 2]};
    default:
        // Other formats read as black.
        return TRGB{};
    }
}

std::string Show(TRGB c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

} // namespace twtest
