// Stored TIFF rows into bitmap rows: sample unpacking, the photometric interpretations,
// alpha, and the horizontal predictor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_page.h"
#include "image/types.h"

namespace tw {

class TIOParamsVals;

// Bytes of a stored row of width pixels with samples samples of bits bits each (padded
// to a whole byte); 0 when that does not fit in 32 bits.
uint64_t TiffRowBytes(uint64_t width, uint64_t samples, uint64_t bits);

// Undoes horizontal differencing (Predictor 2) on one stored row of width pixels with
// samples interleaved samples of 8, 16 or 32 bits (16 and 32 bits in the file's byte order).
void TiffUndoPredictor(uint8_t* row, uint32_t width, uint32_t samples, uint32_t bits, bool bigEndian);

// Interleaves the rows of the planes (one sample each, bits bits per sample) into one
// stored row of contiguous samples.
void TiffInterleavePlanes(const std::vector<const uint8_t*>& planes, uint32_t width, uint32_t bits, uint8_t* out);

// Converts the stored rows of one page into rows of a bitmap of a given pixel format.
class TTiffRowConverter {
  public:
    // Chooses the conversion. target is the bitmap's pixel format; withMask: the caller
    // keeps an alpha mask that receives the page's alpha sample; ccitt: the rows come from
    // a CCITT decoder (white is 1). Returns an empty string, or why the page's samples
    // cannot be shown.
    std::string Setup(const TTiffPage& page, TIEPixelFormat target, bool withMask, bool ccitt,
                      TIOParamsVals* params);

    // The page has an alpha sample that goes into the mask.
    bool HasAlpha() const { return alphaIndex_ >= 0; }
    // Stored rows per converted group: the vertical chroma subsampling of YCbCr pages,
    // 1 otherwise.
    uint32_t RowsPerGroup() const { return ycbcrV_; }
    // Bytes of one stored row (one group of rows for YCbCr subsampling) of width pixels.
    uint64_t StoredRowBytes(uint64_t width) const;

    // Converts count pixels of a stored row (contiguous samples) into the bitmap row dest
    // at pixel x, and the alpha into mask at x (mask may be null). For subsampled YCbCr the
    // stored row is one group and dest / mask give RowsPerGroup() rows (null beyond the image).
    void Convert(const uint8_t* stored, int x, int count, uint8_t* const* dest, uint8_t* const* mask);

  private:
    void Unpack(const uint8_t* stored, int count);
    void ConvertYCbCr(const uint8_t* stored, int x, int count, uint8_t* const* dest);
    void Alpha(int x, int count, uint8_t* mask);
    void Unpremultiply(uint8_t* dest, int count);

    enum class TKind { Bilevel, Gray, Rgb, Rgb555, Palette, Cmyk, Lab, YCbCr };
    TKind kind_ = TKind::Gray;
    TIEPixelFormat target_ = ie24RGB;
    uint32_t samples_ = 1, bits_ = 8;
    bool bigEndian_ = false;
    bool invert_ = false;       // gray: white is zero; bilevel: flip every bit
    bool wide_ = false;         // unpacked samples are 16-bit
    int alphaIndex_ = -1;       // sample that holds alpha, -1 for none
    bool premultiplied_ = false;
    int grayShift_ = 8;         // 16-bit gray to 8 bits
    uint32_t ycbcrH_ = 1, ycbcrV_ = 1;
    std::vector<TRGB> colorMap_;
    std::vector<uint8_t> lut_;  // samples below 8 bits to 8 bits
    std::vector<uint8_t> u8_;   // unpacked samples (bits <= 8, not 8)
    std::vector<uint16_t> u16_; // unpacked samples (bits > 8)
    const uint8_t* s8_ = nullptr; // the samples of the current row (8-bit)
    std::vector<uint8_t> work_;  // conversion buffer
    TIOParamsVals* params_ = nullptr;
};

} // namespace tw
