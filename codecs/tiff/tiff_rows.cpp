// Stored TIFF rows into bitmap rows.
#include "codecs/tiff/tiff_rows.h"

#include <algorithm>
#include <cstring>

#include "codecs/common/colorconvert.h"
#include "codecs/common/packbits.h"
#include "io/bytereader.h"

namespace tw {

// Byte length of one stored row with every sample packed bit after bit and padded to a whole byte.
// It returns 0 when an input is out of range or the result needs more than 32 bits. The caps keep
// width*samples*bits below 2^64. Example: width 10, 3 samples of 4 bits gives (120+7)/8 = 15
// bytes.
uint64_t TiffRowBytes(uint64_t width, uint64_t samples, uint64_t bits) {
    if (width > 0xFFFFFFFFu || samples > 0xFFFFu || bits > 0xFFFFu) return 0;
    const uint64_t b = (width * samples * bits + 7) / 8;
    return b > 0xFFFFFFFFu ? 0 : b;
}

// Reverses horizontal differencing in place. Each sample becomes itself plus the same sample one
// pixel to the left, wrapping at the sample width. The loop runs left to right, so the left
// neighbour is already restored when it is added. Only 8, 16 and 32 bits are handled; any other
// depth leaves the row as it is.
void TiffUndoPredictor(uint8_t* row, uint32_t width, uint32_t samples, uint32_t bits, bool bigEndian) {
    const size_t n = size_t(width) * samples;
    // A row of one pixel or none has no differences to add.
    if (n <= samples) return;
    if (bits == 8 && samples == 3) {
        // The common RGB case with the three running sums in registers.
        uint8_t r = row[0], g = row[1], b = row[2];
        // Example: stored 10,20,30, 1,2,3 becomes 10,20,30, 11,22,33.
        for (size_t i = 3; i < n; i += 3) {
            row[i] = r = uint8_t(r + row[i]);
            row[i + 1] = g = uint8_t(g + row[i + 1]);
            row[i + 2] = b = uint8_t(b + row[i + 2]);
        }
    } else if (bits == 8) {
        for (size_t i = samples; i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (bits == 16) {
        for (size_t i = samples; i < n; ++i) {
            uint8_t* p = row + 2 * i;
            // The sum wraps at 16 bits and is read and written back in the file's own byte order.
            const uint16_t v = uint16_t(Load16(p, bigEndian) + Load16(p - 2 * samples, bigEndian));
            if (bigEndian) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
            else p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        }
    } else if (bits == 32) {
        for (size_t i = samples; i < n; ++i) {
            uint8_t* p = row + 4 * i;
            const uint32_t v = Load32(p, bigEndian) + Load32(p - 4 * samples, bigEndian);
            // Byte k of the sum goes to its position in the file's byte order.
            for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (bigEndian ? 24 - 8 * k : 8 * k));
        }
    }
}

namespace {

// Bits [pos, pos + n) of a most-significant-bit-first bit string.
inline uint32_t GetBits(const uint8_t* p, uint64_t pos, uint32_t n) {
    // Bit positions count from the most significant bit of p[0]. Example: pos 10, n 3 reads the
    // third to fifth bits from the top of p[1]. n must not exceed 32.
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos) v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return v;
}

// Writes the low n bits of v, most significant first, setting or clearing each target bit. Bits
// outside [pos, pos + n) keep their contents.
inline void PutBits(uint8_t* p, uint64_t pos, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; i < n; ++i, ++pos) {
        const uint8_t bit = uint8_t(0x80 >> (pos & 7));
        if ((v >> (n - 1 - i)) & 1u) p[pos >> 3] |= bit;
        else p[pos >> 3] &= uint8_t(~bit);
    }
}

int BitsOf(TIEPixelFormat f) { return BitsPerPixelOf(f); }

} // namespace

// Each plane holds one sample per pixel for a row, and out receives the samples pixel by pixel in
// plane order. With 8 bits and 3 planes, pixel x of plane k lands at out[x*3+k]. Depths other than
// 8 and 16 go bit by bit, touching only the width*planes*bits bits they write.
void TiffInterleavePlanes(const std::vector<const uint8_t*>& planes, uint32_t width, uint32_t bits, uint8_t* out) {
    const size_t s = planes.size();
    if (bits == 8) {
        for (size_t k = 0; k < s; ++k)
            for (uint32_t x = 0; x < width; ++x) out[size_t(x) * s + k] = planes[k][x];
    } else if (bits == 16) {
        for (size_t k = 0; k < s; ++k)
            for (uint32_t x = 0; x < width; ++x) {
                // 16-bit samples move as byte pairs, so their byte order is unchanged.
                out[(size_t(x) * s + k) * 2] = planes[k][2 * size_t(x)];
                out[(size_t(x) * s + k) * 2 + 1] = planes[k][2 * size_t(x) + 1];
            }
    } else {
        for (size_t k = 0; k < s; ++k)
            for (uint32_t x = 0; x < width; ++x)
                PutBits(out, (uint64_t(x) * s + k) * bits, bits, GetBits(planes[k], uint64_t(x) * bits, bits));
    }
}

// ---- setup ------------------------------------------------------------------------------

std::string TTiffRowConverter::Setup(const TTiffPage& page, TIEPixelFormat target, bool withMask, bool ccitt,
                                     TIOParamsVals* params) {
    // Records the page properties and picks kind_. It returns an empty string on success or a
    // message saying why the page cannot fill the target. It must run before StoredRowBytes and
    // Convert, which read the state set here.
    target_ = target;
    params_ = params;
    samples_ = page.Samples;
    bits_ = page.Bits;
    bigEndian_ = page.BigEndian;
    // wide_ means samples of 9 to 16 bits, which Unpack holds as 16-bit values in u16_.
    wide_ = bits_ > 8;
    ycbcrH_ = ycbcrV_ = 1;
    alphaIndex_ = -1;
    premultiplied_ = false;
    colorMap_ = page.ColorMap;
    const uint32_t ph = page.Photometric;
    // From here on only 1 to 16 bits per sample reach the conversion paths.
    if (bits_ == 0 || bits_ > 16) return std::to_string(bits_) + " bits per sample are not supported";
    if (page.SampleFormat == 3) return "floating-point samples are not supported";
    if (page.SampleFormat == 2) return "signed integer samples are not supported";
    if (page.SampleFormat != 1 && page.SampleFormat != 4)
        return "sample format " + std::to_string(page.SampleFormat) + " is not supported";

    uint32_t colour = 1; // samples that make the colour
    switch (ph) {
    case tpWhiteIsZero:
    case tpBlackIsZero:
        // A page is bilevel only when it has one 1-bit sample and goes into a 1-bit target. Other
        // 1-bit gray pages take the gray path, stretched by lut_.
        kind_ = bits_ == 1 && samples_ == 1 && target == ie1g ? TKind::Bilevel : TKind::Gray;
        // For bilevel pages the bits are inverted when WhiteIsZero and ccitt differ, so a CCITT
        // WhiteIsZero page is copied straight. For gray pages only WhiteIsZero inverts.
        invert_ = kind_ == TKind::Bilevel ? (ph == tpWhiteIsZero) != ccitt : ph == tpWhiteIsZero;
        break;
    case tpRGB:
        // A single 16-bit sample per pixel is read as packed 5-bit channels.
        if (samples_ == 1 && bits_ == 16) {
            kind_ = TKind::Rgb555;
        } else {
            kind_ = TKind::Rgb;
            colour = 3;
        }
        break;
    case tpPalette:
        kind_ = TKind::Palette;
        if (bits_ > 8) return "palette images of " + std::to_string(bits_) + " bits are not supported";
        if (colorMap_.empty()) return "the palette image has no colour map";
        break;
    case tpSeparated:
        kind_ = TKind::Cmyk;
        colour = 4;
        break;
    case tpYCbCr:
        kind_ = TKind::YCbCr;
        colour = 3;
        if (bits_ != 8) return "YCbCr images of " + std::to_string(bits_) + " bits are not supported";
        ycbcrH_ = page.YCbCrH;
        ycbcrV_ = page.YCbCrV;
        if ((ycbcrH_ != 1 && ycbcrH_ != 2 && ycbcrH_ != 4) || (ycbcrV_ != 1 && ycbcrV_ != 2 && ycbcrV_ != 4))
            return "YCbCr subsampling " + std::to_string(ycbcrH_) + " x " + std::to_string(ycbcrV_) +
                   " is not supported";
        // ConvertYCbCr's unit layout assumes exactly three samples.
        if (ycbcrH_ * ycbcrV_ > 1 && samples_ != 3)
            return "subsampled YCbCr with " + std::to_string(samples_) + " samples is not supported";
        break;
    case tpCIELab:
        kind_ = TKind::Lab;
        colour = 3;
        if (bits_ != 8) return "CIELab images of " + std::to_string(bits_) + " bits are not supported";
        break;
    default:
        return "photometric interpretation " + std::to_string(ph) + " is not supported";
    }
    // Example: an RGB page with 2 samples is rejected here.
    if (samples_ < colour)
        return std::to_string(samples_) + " samples per pixel are too few for photometric interpretation " +
               std::to_string(ph);
    if (ccitt && kind_ != TKind::Bilevel) return "CCITT compression needs a bilevel image";
    if (kind_ == TKind::Bilevel && target != ie1g) return "a bilevel image needs a 1-bit bitmap";

    // Alpha: the first extra sample when it is alpha (associated or not); a second sample
    // of 8-bit gray or a fourth sample of RGB count as alpha when the file does not say.
    if (samples_ > colour && kind_ != TKind::Rgb555) {
        // ExtraSample 1 marks associated (premultiplied) alpha and 2 unassociated alpha; other
        // values give no alpha.
        const bool tagged = page.HasExtraSamples && (page.ExtraSample == 1 || page.ExtraSample == 2);
        const bool implied = !page.HasExtraSamples && ((kind_ == TKind::Gray && samples_ == 2 && bits_ == 8) ||
                                                       (kind_ == TKind::Rgb && samples_ == 4));
        if (tagged || implied) {
            // The alpha sample follows the colour samples: index 3 for RGBA, 1 for gray plus
            // alpha.
            alphaIndex_ = int(colour);
            premultiplied_ = page.HasExtraSamples && page.ExtraSample == 1;
        }
    }
    // Without a mask, alpha is neither copied nor divided out.
    if (!withMask) alphaIndex_ = -1;

    // Samples below 8 bits: gray levels and colours are stretched to 0..255, palette
    // indexes are not.
    lut_.clear();
    // Example for 2 bits: max 3 maps 0,1,2,3 to 0,85,170,255. Palette pages keep 0,1,2,3 as
    // indexes.
    if (bits_ < 8) {
        const uint32_t max = (1u << bits_) - 1;
        lut_.resize(size_t(max) + 1);
        for (uint32_t v = 0; v <= max; ++v)
            lut_[v] = kind_ == TKind::Palette ? uint8_t(v) : uint8_t((v * 255 + max / 2) / max);
    }
    grayShift_ = 8;
    // 16-bit gray from software whose name starts with this 15-character string is shifted by 4
    // instead of 8. Convert then clamps the result to 255.
    if (kind_ == TKind::Gray && bits_ == 16 && page.Software.compare(0, 15, "Look@Molli v1.1") == 0) grayShift_ = 4;

    // The bitmap formats each kind can fill.
    switch (target) {
    // ie24RGB below accepts every kind except bilevel; each other target takes one kind.
    case ie1g: if (kind_ != TKind::Bilevel) return "a 1-bit bitmap takes only bilevel images"; break;
    case ie8g:
    case ie16g: if (kind_ != TKind::Gray) return "a gray bitmap takes only gray images"; break;
    case ie8p: if (kind_ != TKind::Palette) return "a palette bitmap takes only palette images"; break;
    case ieCMYK: if (kind_ != TKind::Cmyk) return "a CMYK bitmap takes only CMYK images"; break;
    case ieRGB48: if (kind_ != TKind::Rgb || !wide_) return "a 48-bit bitmap takes only RGB images of more than 8 bits"; break;
    case ie24RGB: if (kind_ == TKind::Bilevel) return "internal: bilevel into 24 bits"; break;
    default: return std::string("no conversion into the bitmap format ") + PixelFormatName(target);
    }
    // Subsampled or not, YCbCr goes only through the 24-bit path.
    if (kind_ == TKind::YCbCr && target != ie24RGB) return "YCbCr images need a 24-bit bitmap";
    return {};
}

// Subsampled YCbCr rows are stored as units of H*V luma bytes plus Cb and Cr. The width is rounded
// up to whole units, and one such row covers V pixel rows. Example: width 5, 2 x 2 gives 3 units
// of 6 bytes, 18 bytes. Other kinds use TiffRowBytes, with 0 on overflow.
uint64_t TTiffRowConverter::StoredRowBytes(uint64_t width) const {
    if (kind_ == TKind::YCbCr && ycbcrH_ * ycbcrV_ > 1) {
        const uint64_t units = (width + ycbcrH_ - 1) / ycbcrH_;
        const uint64_t b = units * (ycbcrH_ * ycbcrV_ + 2);
        return b > 0xFFFFFFFFu ? 0 : b;
    }
    return TiffRowBytes(width, samples_, bits_);
}

// ---- conversion -------------------------------------------------------------------------

void TTiffRowConverter::Unpack(const uint8_t* stored, int count) {
    // Puts count pixels of samples in s8_ (8-bit) or u16_ (wide). For 8 bits s8_ points into
    // stored without copying, so stored must stay valid until Convert has finished with it.
    const size_t n = size_t(count) * samples_;
    if (bits_ == 8) {
        s8_ = stored;
        return;
    }
    if (bits_ == 16) {
        u16_.resize(n);
        for (size_t i = 0; i < n; ++i) u16_[i] = Load16(stored + 2 * i, bigEndian_);
        return;
    }
    if (bits_ < 8) {
        u8_.resize(n);
        uint64_t pos = 0;
        if (bits_ == 4) {
            // pos & 7 is always 0 or 4, so the shift picks the high nibble, then the low one.
            for (size_t i = 0; i < n; ++i, pos += 4) u8_[i] = lut_[(stored[pos >> 3] >> (4 - (pos & 7))) & 15];
        } else {
            for (size_t i = 0; i < n; ++i, pos += bits_) u8_[i] = lut_[GetBits(stored, pos, bits_)];
        }
        s8_ = u8_.data();
        return;
    }
    // 9 to 15 bits: widened to 16 bits by repeating the top bits.
    u16_.resize(n);
    uint64_t pos = 0;
    for (size_t i = 0; i < n; ++i, pos += bits_) {
        const uint32_t v = GetBits(stored, pos, bits_);
        // The top bits repeated into the low end make the largest value map to 0xFFFF. Example for
        // 12 bits: 0xABC becomes (0xABC<<4)|(0xABC>>8) = 0xABCA.
        u16_[i] = uint16_t((v << (16 - bits_)) | (v >> (2 * bits_ - 16)));
    }
}

// Copies alpha for the pixels just unpacked into mask[x..x+count); wide samples give their high
// byte. Unpack must have run for the same count.
void TTiffRowConverter::Alpha(int x, int count, uint8_t* mask) {
    if (alphaIndex_ < 0 || !mask) return;
    uint8_t* m = mask + x;
    const size_t s = samples_;
    if (wide_)
        for (int i = 0; i < count; ++i) m[i] = uint8_t(u16_[size_t(i) * s + size_t(alphaIndex_)] >> 8);
    else
        for (int i = 0; i < count; ++i) m[i] = s8_[size_t(i) * s + size_t(alphaIndex_)];
}

// dest[0] is the target row and mask[0] its optional mask row, both indexed from pixel x. Bilevel
// bits are copied without unpacking. Subsampled YCbCr writes V rows, one per dest entry.
void TTiffRowConverter::Convert(const uint8_t* stored, int x, int count, uint8_t* const* dest, uint8_t* const* mask) {
    if (count <= 0) return;
    if (kind_ == TKind::Bilevel) {
        uint8_t* d = dest[0];
        // Byte-aligned start: whole bytes are copied, then the bits past count in the last byte
        // are put back.
        if ((x & 7) == 0) {
            const size_t bytes = (size_t(count) + 7) / 8;
            uint8_t* out = d + x / 8;
            const int tail = count & 7;
            // keep saves the last byte's low 8-tail bits, which belong to pixels beyond count.
            // Example: count 10 gives 2 bytes, tail 2, and 6 kept bits.
            const uint8_t keep = tail ? uint8_t(out[bytes - 1] & (0xFF >> tail)) : 0;
            if (invert_)
                for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(~stored[i]);
            else
                std::memcpy(out, stored, bytes);
            if (tail) out[bytes - 1] = uint8_t((out[bytes - 1] & ~(0xFF >> tail)) | keep);
        } else {
            // Unaligned start: each pixel bit is read and placed on its own.
            for (int i = 0; i < count; ++i) {
                uint32_t bit = (stored[i >> 3] >> (7 - (i & 7))) & 1u;
                PutBits(d, uint64_t(x) + uint64_t(i), 1, invert_ ? bit ^ 1u : bit);
            }
        }
        return;
    }
    if (kind_ == TKind::YCbCr && ycbcrH_ * ycbcrV_ > 1) {
        ConvertYCbCr(stored, x, count, dest);
        return;
    }

    Unpack(stored, count);
    const size_t s = samples_;
    const size_t n = size_t(count);
    // The row pointer moves by x times the target's bytes per pixel.
    uint8_t* d = dest[0] + size_t(x) * size_t(BitsOf(target_) / 8);
    switch (kind_) {
    case TKind::Gray:
        // 16-bit gray is written low byte first. 8-bit samples are scaled by 257, so 255 becomes
        // 65535.
        if (target_ == ie16g) {
            uint16_t* out = u16_.empty() ? nullptr : u16_.data();
            for (size_t i = 0; i < n; ++i) {
                const uint16_t v = wide_ ? out[i * s] : uint16_t(s8_[i * s] * 257);
                const uint16_t g = invert_ ? uint16_t(~v) : v;
                d[2 * i] = uint8_t(g);
                d[2 * i + 1] = uint8_t(g >> 8);
            }
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            uint8_t g;
            if (wide_) {
                const uint32_t v = invert_ ? 65535u - u16_[i * s] : u16_[i * s];
                // A shift of 8 keeps the high byte; a shift of 4 can pass 255 and is clamped.
                g = uint8_t(std::min<uint32_t>(v >> grayShift_, 255));
            } else {
                g = invert_ ? uint8_t(255 - s8_[i * s]) : s8_[i * s];
            }
            // Any other target allowed here is ie24RGB, which gets the gray value in all three
            // bytes.
            if (target_ == ie8g) d[i] = g;
            else d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = g;
        }
        break;
    case TKind::Rgb:
        // Setup allows ieRGB48 only for wide RGB, so u16_ is filled; each channel is written low
        // byte first.
        if (target_ == ieRGB48) {
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 3; ++c) {
                    d[6 * i + 2 * c] = uint8_t(u16_[i * s + c]);
                    d[6 * i + 2 * c + 1] = uint8_t(u16_[i * s + c] >> 8);
                }
            break;
        }
        // Plain 3-sample 8-bit RGB goes through ColorConvertHook to BGR. Extra samples or wide
        // values take the loop below.
        if (!wide_ && s == 3) {
            ColorConvertHook(s8_, iecRGB, d, iecBGR, count, params_);
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            uint8_t r, g, b;
            if (wide_) {
                r = uint8_t(u16_[i * s] >> 8), g = uint8_t(u16_[i * s + 1] >> 8), b = uint8_t(u16_[i * s + 2] >> 8);
            } else {
                r = s8_[i * s], g = s8_[i * s + 1], b = s8_[i * s + 2];
            }
            d[3 * i] = b, d[3 * i + 1] = g, d[3 * i + 2] = r;
        }
        break;
    case TKind::Rgb555:
        for (size_t i = 0; i < n; ++i) {
            // The low 5 bits go to the first byte and bits 10 to 14 to the third, each moved to
            // the top of its byte (31 becomes 248).
            const uint16_t v = u16_[i];
            d[3 * i] = uint8_t((v & 31) << 3);
            d[3 * i + 1] = uint8_t(((v >> 5) & 31) << 3);
            d[3 * i + 2] = uint8_t(((v >> 10) & 31) << 3);
        }
        break;
    case TKind::Palette:
        if (target_ == ie8p) {
            for (size_t i = 0; i < n; ++i) d[i] = s8_[i * s];
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            const uint8_t idx = s8_[i * s];
            // An index past the end of the colour map gives a zero TRGB.
            const TRGB c = idx < colorMap_.size() ? colorMap_[idx] : TRGB{};
            d[3 * i] = c.b, d[3 * i + 1] = c.g, d[3 * i + 2] = c.r;
        }
        break;
    case TKind::Cmyk: {
        // ieCMYK keeps 255 minus the ink amount.
        uint8_t* out = d;
        // For other targets, complemented CMYK is built in work_ and then converted to BGR.
        if (target_ != ieCMYK) {
            work_.resize(n * 4);
            out = work_.data();
        }
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 4; ++c)
                out[4 * i + c] = uint8_t(255 - (wide_ ? u16_[i * s + c] >> 8 : s8_[i * s + c]));
        if (target_ != ieCMYK) ColorConvertHook(out, iecCMYK, d, iecBGR, count, params_);
        break;
    }
    case TKind::Lab:
    case TKind::YCbCr: {
        const uint8_t* src = s8_;
        // Extra samples are dropped into work_, so the converter sees 3-byte pixels.
        if (s != 3) {
            work_.resize(n * 3);
            for (size_t i = 0; i < n; ++i) std::memcpy(&work_[3 * i], s8_ + i * s, 3);
            src = work_.data();
        }
        ColorConvertHook(src, kind_ == TKind::Lab ? iecCIELab : iecYCbCr, d, iecBGR, count, params_);
        break;
    }
    case TKind::Bilevel: break;
    }
    // Associated alpha is divided out after the colour conversion, in the target's channels.
    if (alphaIndex_ >= 0 && premultiplied_) Unpremultiply(d, count);
    Alpha(x, count, mask ? mask[0] : nullptr);
}

// Associated alpha: the colours were stored multiplied by alpha; they are divided back.
void TTiffRowConverter::Unpremultiply(uint8_t* d, int count) {
    // Only ie8g and ie24RGB are divided; other targets are left as written.
    const int channels = target_ == ie8g ? 1 : target_ == ie24RGB ? 3 : 0;
    if (channels == 0) return;
    const size_t s = samples_;
    for (size_t i = 0; i < size_t(count); ++i) {
        const uint32_t a = wide_ ? uint32_t(u16_[i * s + size_t(alphaIndex_)] >> 8) : s8_[i * s + size_t(alphaIndex_)];
        uint8_t* p = d + i * size_t(channels);
        if (a == 255) continue;
        // Example: alpha 128 turns 64 into 64*255/128 = 127. Alpha 0 gives 0, and results are
        // capped at 255.
        for (int c = 0; c < channels; ++c) p[c] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, p[c] * 255u / a));
    }
}

// One group of subsampled YCbCr: units of H x V luma samples followed by Cb and Cr, each
// unit covering H x V pixels.
void TTiffRowConverter::ConvertYCbCr(const uint8_t* stored, int x, int count, uint8_t* const* dest) {
    // For each of the V pixel rows, builds Y,Cb,Cr triples in work_ and converts them. Null dest
    // rows are skipped.
    const uint32_t h = ycbcrH_, v = ycbcrV_;
    const size_t unit = size_t(h) * v + 2;
    work_.resize(size_t(count) * 3);
    for (uint32_t r = 0; r < v; ++r) {
        if (!dest[r]) continue;
        for (int i = 0; i < count; ++i) {
            // Pixel i lies in unit i/h at column i%h. Example for 2 x 2: row 1, pixel 3 reads luma
            // p[3] of unit 1, Cb p[4] and Cr p[5].
            const size_t u = size_t(i) / h;
            const uint8_t* p = stored + u * unit;
            work_[3 * size_t(i)] = p[r * h + size_t(i) % h];
            work_[3 * size_t(i) + 1] = p[h * v];
            work_[3 * size_t(i) + 2] = p[h * v + 1];
        }
        // Each row is written as BGR from pixel x, three bytes per pixel.
        ColorConvertHook(work_.data(), iecYCbCr, dest[r] + size_t(x) * 3, iecBGR, count, params_);
    }
}

} // namespace tw
