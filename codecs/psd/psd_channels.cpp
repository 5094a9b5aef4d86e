// Channel rows of PSD documents: how each mode and depth maps to a pixel format, reading
// raw and run-length rows, and moving a row between a channel and the bitmap's pixels.
#include <algorithm>
#include <cstring>

#include "codecs/common/packbits.h"
#include "codecs/psd/psd_internal.h"

namespace tw {

// Only the listed mode and depth pairs give a format; anything else, such as Multichannel or
// 16-bit Indexed, falls through to a default layout whose Format is ieNone. 16-bit CMYK and Lab
// map to 8-bit formats, because PsdStoreRow keeps only their high bytes. Bitmap and Indexed have
// no composite alpha channel (-1).
TPsdLayout PsdLayoutOf(int mode, int depth) {
    switch (mode) {
    case psdBitmap:
        if (depth == 1) return {ie1g, 1, -1};
        break;
    case psdGrayscale:
    case psdDuotone:
        if (depth == 8) return {ie8g, 1, 1};
        if (depth == 16) return {ie16g, 1, 1};
        break;
    case psdIndexed:
        if (depth == 8) return {ie8p, 1, -1};
        break;
    case psdRGB:
        if (depth == 8) return {ie24RGB, 3, 3};
        if (depth == 16) return {ieRGB48, 3, 3};
        break;
    case psdCMYK:
        if (depth == 8 || depth == 16) return {ieCMYK, 4, 4};
        break;
    case psdLab:
        if (depth == 8 || depth == 16) return {ieCIELab, 3, 3};
        break;
    default:
        break;
    }
    return {};
}

std::string PsdModeName(int mode) {
    static const char* const names[] = {"Bitmap",        "Grayscale",     "Indexed",      "RGB",     "CMYK",
                                        "colour mode 5", "colour mode 6", "Multichannel", "Duotone", "Lab"};
    // Modes outside 0 to 9 get a numbered name, so any header value can be shown in a message.
    if (mode >= 0 && mode <= 9) return names[mode];
    return "colour mode " + std::to_string(mode);
}

// One row of a channel takes whole bytes, padded at the end. For example, width 10 at depth 1
// gives (10 + 7) / 8 = 2 bytes, and width 10 at depth 16 gives 20 bytes.
int64_t PsdRowLength(int64_t width, int depth) {
    return (width * depth + 7) / 8;
}

// ---- reading rows ---------------------------------------------------------------------------

std::string PsdChannelShortfall(int compression, std::span<const uint16_t> counts, int height,
                                int64_t rowLength, int64_t available, bool* dataMissing) {
    if (dataMissing) *dataMissing = false;
    auto missing = [&](int64_t need, const char* what) {
        if (dataMissing) *dataMissing = true;
        return "needs " + std::to_string(need) + " bytes of " + what + ", " + std::to_string(available) +
               " remain";
    };
    // Raw rows have no per-row counts, so only the total of rowLength * height is checked against
    // what remains.
    if (compression == psdRaw) {
        const int64_t need = rowLength * height;
        return need > available ? missing(need, "raw rows") : std::string();
    }
    // A PackBits run emits at most 128 bytes from at least two packed bytes. So a 300-byte row
    // needs (300 + 127) / 128 = 3 runs, which is at least 6 bytes. A row count below this is a
    // malformed row, and dataMissing stays false.
    const int64_t least = 2 * ((rowLength + 127) / 128); // a row of runs of 128
    int64_t total = 0;
    for (int y = 0; y < height; ++y) {
        if (counts[size_t(y)] < least)
            return "run-length row " + std::to_string(y) + " holds " + std::to_string(counts[size_t(y)]) +
                   " bytes, too few for a row of " + std::to_string(rowLength);
        total += counts[size_t(y)];
    }
    // The counts are 16-bit and there are at most height of them, so this 64-bit sum cannot
    // overflow.
    return total > available ? missing(total, "run-length rows") : std::string();
}

std::string PsdReadRows(TByteStreamReader& in, int compression, std::span<const uint16_t> counts, int height,
                        int64_t rowLength, TIEProgressRecord* progress,
                        const std::function<void(int row, const uint8_t* bytes)>& store) {
    // One buffer serves every row, so the pointer handed to store is valid only during that call.
    std::vector<uint8_t> row(static_cast<size_t>(rowLength));
    std::vector<uint8_t> packed;
    for (int y = 0; y < height; ++y) {
        // An abort ends the read with an empty result, which callers cannot tell from success
        // without asking progress.
        if (progress && progress->Aborted()) return {};
        if (compression == psdRaw) {
            if (!in.ReadExact(row.data(), rowLength))
                return "the file ends early, in row " + std::to_string(y);
        } else {
            packed.resize(counts[size_t(y)]);
            if (!in.ReadExact(packed.data(), int64_t(packed.size())))
                return "the file ends early, in row " + std::to_string(y);
            size_t consumed = 0;
            const size_t got = PackBitsDecode(packed, consumed, row);
            // A short expansion is an error. Bytes beyond rowLength are never used.
            if (got < row.size())
                return "run-length row " + std::to_string(y) + " expands to " + std::to_string(got) + " of " +
                       std::to_string(rowLength) + " bytes";
        }
        store(y, row.data());
        if (progress) progress->Step();
    }
    return {};
}

// ---- rows into pixels -------------------------------------------------------------------------

namespace {

// Byte offset of an 8-bit colour channel inside a pixel.
int ChannelByte(TIEPixelFormat format, int channel) {
    // For ie24RGB and ie32RGB, red (channel 0) sits at byte 2 and blue (channel 2) at byte 0;
    // channel 3 stays at byte 3. Other formats keep the channel order.
    if (format == ie24RGB || format == ie32RGB) return channel < 3 ? 2 - channel : channel;
    return channel;
}

} // namespace

void PsdStoreRow(TIEBitmap& bitmap, const TPsdLayout& layout, int depth, int channel, int y,
                 const uint8_t* row) {
    const int w = bitmap.Width();
    // A 1-bit alpha row is dropped. A row is also dropped when the bitmap gives no alpha channel
    // or one of another width.
    if (channel == PsdAlphaChannel) {
        if (depth == 1) return;
        TIEBitmap* alpha = bitmap.AlphaChannel();
        if (!alpha || alpha->Width() != w) return;
        uint8_t* dst = alpha->Scanline(y);
        // 16-bit samples are big-endian, so the first byte of each is the high byte kept here.
        if (depth == 16)
            for (int x = 0; x < w; ++x)
                dst[x] = row[2 * x];
        else
            std::memcpy(dst, row, size_t(w));
        return;
    }
    uint8_t* dst = bitmap.Scanline(y);
    const TIEPixelFormat format = layout.Format;
    // Each packed byte is inverted, so a set bit in the document becomes a clear bit in the
    // bitmap.
    if (format == ie1g) {
        const int bytes = (w + 7) / 8;
        for (int i = 0; i < bytes; ++i)
            dst[i] = uint8_t(~row[i]);
        return;
    }
    // In Lab, the a and b channels are stored offset by 128. Subtracting 128 maps 128 to 0 and 0
    // to 128.
    const bool labAB = format == ieCIELab && (channel == 1 || channel == 2);
    // The bitmap holds 16-bit words little-endian, so each big-endian sample has its bytes
    // swapped.
    if (depth == 16 && format == ie16g) {
        for (int x = 0; x < w; ++x) {
            dst[2 * x] = row[2 * x + 1];
            dst[2 * x + 1] = row[2 * x];
        }
        return;
    }
    if (depth == 16 && format == ieRGB48) {
        for (int x = 0; x < w; ++x) {
            // ieRGB48 has 6 bytes per pixel; channel c's word starts at byte 2 * c.
            dst[6 * x + 2 * channel] = row[2 * x + 1];
            dst[6 * x + 2 * channel + 1] = row[2 * x];
        }
        return;
    }
    // 8-bit channels, and the high bytes of 16-bit CMYK and Lab.
    const int stride = BitsPerPixelOf(format) / 8;
    // With step 2, only the high byte of each 16-bit sample is read. For example, CMYK has a
    // stride of 4, and channel 2 lands at byte 2 of each pixel.
    const int step = depth == 16 ? 2 : 1;
    uint8_t* p = dst + ChannelByte(format, channel);
    for (int x = 0; x < w; ++x, p += stride) {
        const uint8_t v = row[x * step];
        *p = labAB ? uint8_t(v - 128) : v;
    }
}

void PsdStoreTransparency(TIEBitmap& bitmap, int y, int t) {
    TIEBitmap* alpha = bitmap.AlphaChannel();
    if (!alpha) return;
    const int w = bitmap.Width();
    // The scanline is read as one palette index byte per pixel, so this suits ie8p bitmaps.
    const uint8_t* index = bitmap.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < w; ++x)
        a[x] = index[x] == t ? 0 : 255;
}

// ---- pixels into rows (writing) ---------------------------------------------------------------

bool PsdWriteLayoutOf(TIEPixelFormat format, int& mode, int& depth, int& channels) {
    struct TRow {
        TIEPixelFormat Format;
        int Mode, Depth, Channels;
    };
    // ie32RGB is written as four channels, its fourth byte becoming a fourth channel. Formats
    // absent from this table, such as ie32f, make the writer give up.
    static const TRow rows[] = {
        {ie1g, psdBitmap, 1, 1},      {ie8p, psdIndexed, 8, 1}, {ie8g, psdGrayscale, 8, 1},
        {ie16g, psdGrayscale, 16, 1}, {ie24RGB, psdRGB, 8, 3},  {ie32RGB, psdRGB, 8, 4},
        {ieCMYK, psdCMYK, 8, 4},      {ieRGB48, psdRGB, 16, 3}, {ieCIELab, psdLab, 8, 3},
    };
    for (const TRow& r : rows)
        if (r.Format == format) {
            mode = r.Mode, depth = r.Depth, channels = r.Channels;
            return true;
        }
    return false;
}

void PsdChannelRow(TIEBitmap& bitmap, int depth, int channel, int y, std::vector<uint8_t>& out) {
    const int w = bitmap.Width();
    const TIEPixelFormat format = bitmap.PixelFormat();
    if (channel == PsdAlphaChannel) {
        // The caller must ensure an alpha channel exists; its pointer is used unchecked.
        const uint8_t* a = bitmap.AlphaChannel()->Scanline(y);
        if (depth == 16) {
            out.resize(size_t(w) * 2);
            for (int x = 0; x < w; ++x)
                out[2 * size_t(x)] = out[2 * size_t(x) + 1] = a[x]; // a * 257, big-endian
        } else {
            out.assign(a, a + w);
        }
        return;
    }
    const uint8_t* src = bitmap.Scanline(y);
    if (format == ie1g) {
        // Packed bits are inverted back, mirroring PsdStoreRow.
        out.resize(size_t(w + 7) / 8);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = uint8_t(~src[i]);
        return;
    }
    // Only ie16g and ieRGB48 reach here at depth 16, given the write table. Each little-endian
    // word is emitted high byte first.
    if (depth == 16) {
        // ie16g: one little-endian word per pixel; ieRGB48: three.
        const int words = format == ieRGB48 ? 3 : 1;
        out.resize(size_t(w) * 2);
        for (int x = 0; x < w; ++x) {
            const uint8_t* word = src + 2 * (size_t(x) * size_t(words) + size_t(channel));
            out[2 * size_t(x)] = word[1];
            out[2 * size_t(x) + 1] = word[0];
        }
        return;
    }
    const int stride = BitsPerPixelOf(format) / 8;
    // The a and b channels get 128 added back, reversing the subtraction made when reading.
    const bool labAB = format == ieCIELab && (channel == 1 || channel == 2);
    const uint8_t* p = src + ChannelByte(format, channel);
    out.resize(size_t(w));
    for (int x = 0; x < w; ++x, p += stride)
        out[size_t(x)] = labAB ? uint8_t(*p + 128) : *p;
}

} // namespace tw
