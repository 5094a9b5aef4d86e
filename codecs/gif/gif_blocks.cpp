/*
 * Parses the GIF block structure from a byte reader: the signature and screen descriptor, colour
 * tables, extensions and image descriptors, with sub-block chains passed over rather than decoded.
 * TGifWalker::ReadHeader must run first; NextImage then consumes extensions until an image
 * descriptor and records where that image's LZW data lies. Graphic control values wait in the
 * walker between the extension and the image that takes them.
 */
#include "codecs/gif/gif_blocks.h"

#include <algorithm>
#include <cstring>

namespace tw {

// ---- pieces of the block structure -------------------------------------------------

int64_t GifSkipSubBlocks(TByteStreamReader& in, bool* terminated) {
    int64_t total = 0;
    bool complete = false;
    for (;;) {
        const int len = in.Byte();
        if (len <= 0) { // terminator or end of data
            // A zero length byte is the terminator; a negative Byte() result is the end of the
            // data, which leaves the chain unterminated.
            complete = len == 0;
            break;
        }
        const int64_t skipped = in.Skip(len);
        total += skipped;
        if (skipped < len) break; // the data ends inside the block
    }
    if (terminated) *terminated = complete;
    return total;
}

void GifReadColorTable(TByteStreamReader& in, int bits, TGifColorTable& table) {
    const int entries = 2 << (bits & 7);
    // 768 bytes is the largest table, 3 × 256, and zero-filling keeps entries the data does not
    // supply black. A size field of 7 gives 2 << 7 = 256 entries; a field of 0 gives 2.
    uint8_t raw[768] = {};
    in.Read(raw, int64_t(entries) * 3);
    table.Present = true;
    table.Bits = bits & 7;
    table.Colors.resize(size_t(entries));
    for (int i = 0; i < entries; ++i)
        table.Colors[size_t(i)] = MakeRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
}

TRGB GifTableColor(const TGifColorTable& table, int index) {
    if (index < 0 || size_t(index) >= table.Colors.size()) return TRGB{};
    return table.Colors[size_t(index)];
}

int64_t GifMaxDecodablePixels(int64_t dataBytes) {
    if (dataBytes <= 0) return 0;
    // Past 2^40 bytes a fixed bound is returned, which keeps the products below from overflowing.
    if (dataBytes > (int64_t(1) << 40)) return INT64_MAX / 4;
    const int64_t codes = dataBytes * 8 / 3;
    // Up to 4096 codes the bound is 1 + 2 + ... + codes, so 3 bytes give 8 codes and 36 pixels.
    if (codes <= 4096) return codes * (codes + 1) / 2;
    return codes * 2049;
}

// ---- TGifWalker --------------------------------------------------------------------

std::string TGifWalker::ReadHeader(TGifHeader& header) {
    uint8_t h[13] = {};
    int64_t got = in_.Read(h, 13);
    if (got < 3 || std::memcmp(h, "GIF", 3) != 0)
        return "GIF: the file does not start with the GIF signature";
    if (got < 13) return "GIF: the file ends inside the screen descriptor";
    header.Version.assign(reinterpret_cast<const char*>(h), 6);
    header.ScreenWidth = LoadLE16(h + 6);
    header.ScreenHeight = LoadLE16(h + 8);
    header.BackgroundIndex = h[11];
    header.AspectByte = h[12];
    // Bit 7 of the packed byte flags a global table, and its low three bits give the table's size.
    if (h[10] & 0x80) GifReadColorTable(in_, h[10] & 7, header.Global);
    if (in_.AtEnd()) return "GIF: the file ends after the screen descriptor";
    return {};
}

void TGifWalker::ReadGraphicControl() {
    // Block size (4 in every file we know), packed, delay, transparent index; any
    // further bytes and sub-blocks up to the terminator are passed over.
    int size = in_.Byte();
    if (size <= 0) return;
    uint8_t d[4] = {};
    in_.Read(d, std::min(size, 4));
    if (size > 4) in_.Skip(size - 4);
    // Bit 0 is the transparency flag and bits 2 to 4 are the disposal; a block shorter than 4
    // bytes leaves the missing fields at 0.
    gceTransparency_ = (d[0] & 1) != 0;
    gceDisposal_ = (d[0] >> 2) & 7;
    gceDelay_ = LoadLE16(d + 1);
    gceTransparentIndex_ = d[3];
    GifSkipSubBlocks(in_);
}

void TGifWalker::ReadComment() {
    uint8_t buf[255];
    for (;;) {
        int len = in_.Byte();
        if (len <= 0) break;
        int64_t got = in_.Read(buf, len);
        if (comments_) {
            const auto* text = reinterpret_cast<const char*>(buf);
            // The text stops at the first zero byte, and each sub-block becomes its own entry.
            size_t n = strnlen(text, size_t(got));
            if (n > 0) comments_->emplace_back(text, n);
        }
    }
}

void TGifWalker::ReadExtension() {
    int label = in_.Byte();
    if (label == 0xF9) {
        ReadGraphicControl();
    } else if (label == 0xFE) {
        ReadComment();
    } else if (label >= 0) {
        GifSkipSubBlocks(in_); // application, plain text and unknown extensions
    }
}

bool TGifWalker::NextImage(TGifImageInfo& info) {
    for (;;) {
        int b = in_.Byte();
        if (b < 0 || b == 0x3B) return false; // trailer, or the end of the data
        if (b == 0x21) {
            ReadExtension();
            continue;
        }
        if (b != 0x2C) continue; // stray bytes between blocks are ignored

        uint8_t d[9] = {};
        if (in_.Read(d, 9) < 9) return false; // a descriptor cut short is no image
        // The reset keeps a local table or field of the previous image from carrying over.
        info = TGifImageInfo{};
        info.Index = images_++;
        info.Left = LoadLE16(d);
        info.Top = LoadLE16(d + 2);
        info.Width = LoadLE16(d + 4);
        info.Height = LoadLE16(d + 6);
        info.Interlaced = (d[8] & 0x40) != 0;
        if (d[8] & 0x80) GifReadColorTable(in_, d[8] & 7, info.Local);
        info.HasTransparency = gceTransparency_;
        info.Disposal = gceDisposal_;
        info.Delay = gceDelay_;
        info.TransparentIndex = gceTransparentIndex_;
        // Graphic control data applies to one image only, so the next image without its own
        // extension gets zeros.
        gceTransparency_ = false;
        gceDisposal_ = gceDelay_ = gceTransparentIndex_ = 0;

        info.DataOffset = in_.Position();
        info.CodeSize = in_.Byte();
        info.DataBytes = info.CodeSize < 0 ? 0 : GifSkipSubBlocks(in_, &info.DataTerminated);
        info.DataEnd = in_.Position();
        return true;
    }
}

} // namespace tw
