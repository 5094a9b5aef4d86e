// The process-wide row colour conversion of the JPEG and TIFF codecs.
#include <algorithm>
#include <cstring>

#include "codecs/common/colorconvert.h"
#include "io/params.h"
#include "image/color.h"

namespace tw {

TIEColorConvertProc ColorConvertHook = DefaultColorConvert;

static uint8_t ClampByte(double v) {
    // Truncation toward zero happens before the clamp, so 254.9 gives 254, -0.7 gives 0 and 300.2
    // gives 255.
    int i = int(v); // toward zero
    return uint8_t(std::clamp(i, 0, 255));
}

namespace {

// The colour formulas work on TRGB runs; rows are bytes. Pixels go through a small
// TRGB buffer so that no byte row is accessed as TRGB.
constexpr int Chunk = 256;

// Works in chunks of at most 256 pixels through the stack buffer: 600 pixels go as 256, 256, then
// 88.
void CmykToBgr(const uint8_t* s, uint8_t* d, size_t n) {
    TRGB buf[Chunk];
    for (size_t done = 0; done < n;) {
        const int k = int(std::min<size_t>(Chunk, n - done));
        CmykConverter().CmykToRgb(s + 4 * done, buf, k);
        // Copies k * 3 bytes, so each TRGB in buf is taken as three bytes blue, green, red, the
        // same as an iecBGR pixel.
        std::memcpy(d + 3 * done, buf, size_t(k) * 3);
        done += size_t(k);
    }
}

void BgrToCmyk(const uint8_t* s, uint8_t* d, size_t n) {
    TRGB buf[Chunk];
    for (size_t done = 0; done < n;) {
        const int k = int(std::min<size_t>(Chunk, n - done));
        std::memcpy(buf, s + 3 * done, size_t(k) * 3);
        CmykConverter().RgbToCmyk(buf, d + 4 * done, k);
        done += size_t(k);
    }
}

void LabToBgr(const uint8_t* s, uint8_t* d, size_t n) {
    TRGB buf[Chunk];
    for (size_t done = 0; done < n;) {
        const int k = int(std::min<size_t>(Chunk, n - done));
        LabToRGBRow(s + 3 * done, buf, k);
        std::memcpy(d + 3 * done, buf, size_t(k) * 3);
        done += size_t(k);
    }
}

void BgrToLab(const uint8_t* s, uint8_t* d, size_t n) {
    TRGB buf[Chunk];
    for (size_t done = 0; done < n;) {
        const int k = int(std::min<size_t>(Chunk, n - done));
        std::memcpy(buf, s + 3 * done, size_t(k) * 3);
        RGBToLabRow(buf, d + 3 * done, k);
        done += size_t(k);
    }
}

} // namespace

void DefaultColorConvert(const uint8_t* s, int sourceFormat, uint8_t* d, int destFormat, int32_t count,
                         TIOParamsVals*) {
    // A zero or negative count, or a null buffer, leaves dest untouched.
    if (count <= 0 || !s || !d) return;
    const size_t n = size_t(count);
    // CMYK and Lab destinations are handled only from a BGR source; any other source paired with
    // them reaches no branch.
    if (sourceFormat == iecBGR && destFormat == iecCMYK) return BgrToCmyk(s, d, n);
    if (sourceFormat == iecBGR && destFormat == iecCIELab) return BgrToLab(s, d, n);
    if (destFormat == iecBGR) {
        switch (sourceFormat) {
        case iecRGB:
            for (size_t i = 0; i < n; ++i, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
            return;
        case iecBGR: std::copy(s, s + 3 * n, d); return;
        case iecCMYK: CmykToBgr(s, d, n); return;
        case iecCIELab: LabToBgr(s, d, n); return;
        // The high byte of a little-endian word is its second byte: R sits at bytes 0 and 1, so
        // R's high byte is s[1] and blue comes from s[5].
        case iecRGB48: // high bytes of little-endian words R, G, B
            for (size_t i = 0; i < n; ++i, s += 6, d += 3) {
                d[0] = s[5];
                d[1] = s[3];
                d[2] = s[1];
            }
            return;
        // Big-endian words put the high byte first, at offsets 0, 2 and 4.
        case iecRGB48BE:
            for (size_t i = 0; i < n; ++i, s += 6, d += 3) {
                d[0] = s[4];
                d[1] = s[2];
                d[2] = s[0];
            }
            return;
        // Cb and Cr are centred on 128. For Y 100, Cb 128, Cr 200: cr is 72, red is 200.944,
        // giving 200, green is 48.58, giving 48, and blue stays 100.
        case iecYCbCr:
            for (size_t i = 0; i < n; ++i, s += 3, d += 3) {
                const double y = s[0], cb = s[1] - 128.0, cr = s[2] - 128.0;
                d[2] = ClampByte(y + 1.402 * cr);
                d[1] = ClampByte(y - 0.34414 * cb - 0.71414 * cr);
                d[0] = ClampByte(y + 1.772 * cb);
            }
            return;
        // Source formats without a case here leave dest unchanged.
        default: return;
        }
    }
}

} // namespace tw
