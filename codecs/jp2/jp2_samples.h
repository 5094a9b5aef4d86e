// From OpenJPEG's decoded components to 8-bit pixels: which component is which
// channel, the sample for each pixel of a sub-sampled component, the reduction of any
// precision to 8 bits, and the YCbCr to RGB conversion.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

enum class TJ2kColorModel { Gray, RGB, YCbCr };

// The components that make the pixels (indexes into the image's components).
struct TJ2kLayout {
    TJ2kColorModel Model = TJ2kColorModel::Gray;
    int Colour[3] = {-1, -1, -1}; // gray uses Colour[0]
    int Alpha = -1;               // -1: no alpha
    int ColourCount() const { return Model == TJ2kColorModel::Gray ? 1 : 3; }
};

// Chooses the layout of a decoded image from its colour space and its components
// (OpenJPEG marks alpha components from the JP2 channel definitions; without them a
// component after the colour ones is alpha when it is the only one). Returns an empty
// string, or the reason the image cannot be shown.
std::string J2kChooseLayout(const opj_image_t& image, TJ2kLayout& layout);

// A component's samples for the pixels of one image row, as 8-bit values. Pixel (x, y)
// lies at (x0 + x, y0 + y) on the reference grid and takes the component sample that
// covers that point (each sample of a component sub-sampled by dx covers dx grid
// columns). A sample s of precision p becomes (s << (32 - p)) >> 24 in 32-bit unsigned
// arithmetic: its top 8 bits, narrower samples shifted up. Signed samples are first
// moved up by 2^(p-1), so that the lowest value maps to 0.
class TJ2kRowSampler {
  public:
    // Returns false (with the reason) when the component does not fit the image.
    bool Init(const opj_image_t& image, int component, std::string& reason);
    // Fills width values for image row y.
    void Row(int y, uint8_t* out) const;

  private:
    const opj_image_comp_t* comp_ = nullptr;
    int width_ = 0;
    uint32_t y0_ = 0;
    uint32_t offset_ = 0;
    int shift_ = 0;
    bool direct_ = false;       // one sample per pixel, no column table needed
    std::vector<uint32_t> cols_; // component column of each pixel otherwise
};

// The YCbCr to RGB tables, built once: for v = 0..255 and d = v - 128, Cr to R
// round(1.402 d), Cb to B round(1.772 d), Cr to G -round(0.714136 d), Cb to G
// -round(0.344136 d), rounding half to even.
struct TJ2kYCbCrTables {
    int16_t CrR[256], CbB[256], CrG[256], CbG[256];
};
const TJ2kYCbCrTables& J2kYCbCrTables();

// Converts one row of 8-bit samples into B, G, R pixels (3 bytes each).
void J2kGrayToBgr(const uint8_t* gray, int width, uint8_t* bgr);
void J2kRgbToBgr(const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, uint8_t* bgr);
void J2kYCbCrToBgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* bgr);

} // namespace tw
