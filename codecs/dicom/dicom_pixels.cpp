// From decoded samples to the bitmap: storing rows, the gray mapping (rescale, window,
// stretch), MONOCHROME1 inversion and full-range YCbCr to RGB.
#include <algorithm>
#include <cmath>

#include "codecs/dicom/dicom_internal.h"

namespace tw {

void DicomStoreSamples(TIEBitmap& bitmap, const TDicomSampleLayout& layout, int y, int sample,
                       const uint16_t* values) {
    const uint32_t mask = (1u << layout.BitsStored) - 1;
    const int shift = layout.ShiftUp ? layout.Container - layout.BitsStored : 0;
    uint8_t* row = bitmap.Scanline(y);
    const int w = layout.Width;
    switch (layout.Format()) {
    case ie8g:
        for (int x = 0; x < w; ++x)
            row[x] = uint8_t((values[x] & mask) << shift);
        break;
    case ie16g:
        for (int x = 0; x < w; ++x) {
            const uint32_t v = (values[x] & mask) << shift;
            row[2 * x] = uint8_t(v);
            row[2 * x + 1] = uint8_t(v >> 8);
        }
        break;
    case ie24RGB: {
        uint8_t* p = row + (2 - sample); // bytes B, G, R
        for (int x = 0; x < w; ++x, p += 3)
            *p = uint8_t((values[x] & mask) << shift);
        break;
    }
    case ieRGB48: {
        uint8_t* p = row + 2 * sample; // words R, G, B
        for (int x = 0; x < w; ++x, p += 6) {
            const uint32_t v = (values[x] & mask) << shift;
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        }
        break;
    }
    default: break;
    }
}

namespace {

// Rescaled values are kept within this magnitude, so that every later step stays finite.
constexpr double kValueLimit = 1e15;

class TGrayMapper {
  public:
    TGrayMapper(const TDicomGrayMapping& m, bool wide)
        : m_(m), max_(wide ? 65535.0 : 255.0), windowing_(m.Center != -1 && m.Width != -1) {
        bits_ = std::clamp(m.Bits, 1, wide ? 16 : 8);
        centre_ = m.Center - 0.5;
        lo_ = std::trunc(centre_ - (m.Width - 1) / 2);
        hi_ = std::trunc(centre_ + (m.Width - 1) / 2);
    }

    // The rescaled and windowed value of a stored sample.
    double Value(uint32_t raw) const {
        int64_t s = raw & ((1u << bits_) - 1);
        if (m_.Signed && (s >> (bits_ - 1)) != 0) s -= int64_t(1) << bits_;
        double v = std::clamp(double(s) * m_.Slope + m_.Intercept, -kValueLimit, kValueLimit);
        if (!windowing_) return v;
        if (v <= lo_) return 0;
        if (v >= hi_) return max_;
        return std::clamp(((v - centre_) / (m_.Width - 1) + 0.5) * max_, 0.0, max_);
    }

    double Max() const { return max_; }

  private:
    TDicomGrayMapping m_;
    double max_;
    bool windowing_;
    int bits_;
    double centre_, lo_, hi_;
};

uint32_t Sample(const uint8_t* row, int x, bool wide) {
    return wide ? uint32_t(row[2 * x] | (row[2 * x + 1] << 8)) : row[x];
}

void Put(uint8_t* row, int x, bool wide, uint32_t v) {
    if (wide) {
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
    } else {
        row[x] = uint8_t(v);
    }
}

} // namespace

// The values are rescaled and windowed, moved up by the most negative one so that none is
// below zero, truncated, and stretched so that the smallest becomes 0 and the largest the
// format's maximum. The offset is taken over the whole image before anything is stored,
// and nothing is cut to the format's width before the stretch, so the order of the samples
// and values beyond the format's range do not change the result. An image whose values are
// all equal keeps them, within the format's range.
void DicomApplyGrayMapping(TIEBitmap& bitmap, const TDicomGrayMapping& mapping) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if (f != ie8g && f != ie16g) return;
    const bool wide = f == ie16g;
    const TGrayMapper mapper(mapping, wide);
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return;

    double lo = kValueLimit, hi = -kValueLimit;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const double v = mapper.Value(Sample(row, x, wide));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    const double offset = lo < 0 ? -lo : 0;
    const double low = std::trunc(lo + offset), high = std::trunc(hi + offset);
    const double max = mapper.Max();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const double s = std::trunc(mapper.Value(Sample(row, x, wide)) + offset);
            // Multiplied first, so that a quotient that is a whole number comes out as one.
            const double out = high > low ? std::trunc((s - low) * max / (high - low)) : s;
            Put(row, x, wide, uint32_t(std::clamp(out, 0.0, max)));
        }
    }
}

void DicomInvert(TIEBitmap& bitmap) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if (f != ie8g && f != ie16g) return;
    const size_t bytes = size_t(bitmap.Width()) * (f == ie16g ? 2 : 1);
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.Scanline(y);
        for (size_t i = 0; i < bytes; ++i)
            row[i] = uint8_t(~row[i]);
    }
}

void DicomYbrFullToRgb(TIEBitmap& bitmap) {
    if (bitmap.PixelFormat() != ie24RGB) return;
    auto clip = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.Scanline(y);
        for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
            // Stored as samples 0, 1, 2 in the red, green and blue bytes: Y, Cb, Cr.
            const double luma = p[2], cb = p[1] - 128.0, cr = p[0] - 128.0;
            p[2] = clip(luma + 1.402 * cr);
            p[1] = clip(luma - 0.344136 * cb - 0.714136 * cr);
            p[0] = clip(luma + 1.772 * cb);
        }
    }
}

} // namespace tw
