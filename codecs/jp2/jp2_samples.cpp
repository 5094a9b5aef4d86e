/*
 * Converts OpenJPEG's decoded components into 8-bit bitmap rows. J2kChooseLayout decides which
 * components carry colour and alpha, and under which colour model. A TJ2kRowSampler is then
 * initialised per chosen component and yields one row of 8-bit samples at a time, mapping image
 * coordinates onto the component's subsampled grid. The J2k*ToBgr functions interleave those rows
 * into BGR triples; YCbCr goes through lookup tables built on first use.
 */
#include "codecs/jp2/jp2_samples.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// A CIELab image: OpenJPEG keeps the colr box's Lab parameters where an ICC profile
// would be, with a length of 0.
bool IsCieLab(const opj_image_t& image) { return image.icc_profile_buf && image.icc_profile_len == 0; }

} // namespace

std::string J2kChooseLayout(const opj_image_t& image, TJ2kLayout& layout) {
    // The layout is reset first, so a refusal never leaves stale indexes behind.
    layout = TJ2kLayout{};
    if (image.numcomps == 0 || !image.comps) return "JPEG2000: the image has no components";
    std::vector<int> colour;
    for (uint32_t i = 0; i < image.numcomps; ++i) {
        if (image.comps[i].alpha != 0) {
            // Only the first component flagged as alpha is used; later flagged ones are ignored.
            if (layout.Alpha < 0) layout.Alpha = int(i);
        } else {
            colour.push_back(int(i));
        }
    }
    switch (image.color_space) {
    case OPJ_CLRSPC_SRGB: layout.Model = TJ2kColorModel::RGB; break;
    case OPJ_CLRSPC_GRAY: layout.Model = TJ2kColorModel::Gray; break;
    case OPJ_CLRSPC_SYCC: layout.Model = TJ2kColorModel::YCbCr; break;
    case OPJ_CLRSPC_CMYK: return "JPEG2000: the CMYK colour space is not supported";
    case OPJ_CLRSPC_EYCC: return "JPEG2000: the e-sYCC colour space is not supported";
    default:
        // A bare codestream, an ICC profile, or a colour space OpenJPEG does not name.
        if (IsCieLab(image)) return "JPEG2000: the CIELab colour space is not supported";
        // Unnamed spaces are read as RGB with three or more colour components, otherwise as gray.
        layout.Model = colour.size() >= 3 ? TJ2kColorModel::RGB : TJ2kColorModel::Gray;
        break;
    }
    if (colour.empty()) return "JPEG2000: the image has no colour component";
    // Too few components for the colour space it names: what there is, as gray.
    if (colour.size() < 3) layout.Model = TJ2kColorModel::Gray;
    const size_t needed = size_t(layout.ColourCount());
    for (size_t i = 0; i < needed; ++i)
        layout.Colour[i] = colour[i];
    // With no flagged alpha, exactly one more unflagged component than the model needs is taken as
    // alpha; two or more extras leave no alpha.
    if (layout.Alpha < 0 && colour.size() == needed + 1) layout.Alpha = colour.back();
    return {};
}

bool TJ2kRowSampler::Init(const opj_image_t& image, int component, std::string& reason) {
    const opj_image_comp_t& c = image.comps[component];
    const std::string name = "JPEG2000: component " + std::to_string(component);
    if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || image.x1 <= image.x0 ||
        image.y1 <= image.y0) {
        reason = name + " was not decoded";
        return false;
    }
    if (c.prec < 1 || c.prec > 32) {
        reason = name + " has " + std::to_string(c.prec) + " bits per sample";
        return false;
    }
    comp_ = &c;
    width_ = int(image.x1 - image.x0);
    y0_ = image.y0;
    // Adding offset makes a signed sample unsigned, and the shift puts its top bit at bit 31, so
    // >> 24 keeps the top 8 bits. For example, unsigned 12-bit 4095 maps to 255, signed 8-bit -128
    // maps to 0, and a 1-bit 1 maps to 128.
    shift_ = 32 - int(c.prec);
    offset_ = c.sgnd ? uint32_t(1) << (c.prec - 1) : 0;
    // Direct means the component's columns match image columns one to one, with no lookup needed.
    direct_ = c.dx == 1 && c.x0 == image.x0 && c.w >= uint32_t(width_);
    if (!direct_) {
        cols_.resize(size_t(width_));
        for (int x = 0; x < width_; ++x) {
            // With image x0 0 and dx 2, column 5 reads sample 2; the clamp keeps edge columns
            // inside the component's width.
            const int64_t col = int64_t((uint64_t(image.x0) + uint64_t(x)) / c.dx) - int64_t(c.x0);
            cols_[size_t(x)] = uint32_t(std::clamp<int64_t>(col, 0, int64_t(c.w) - 1));
        }
    }
    return true;
}

void TJ2kRowSampler::Row(int y, uint8_t* out) const {
    const opj_image_comp_t& c = *comp_;
    // Rows are mapped the same way as columns, clamped to the component's height.
    const int64_t row = int64_t((uint64_t(y0_) + uint64_t(y)) / c.dy) - int64_t(c.y0);
    const OPJ_INT32* data = c.data + size_t(std::clamp<int64_t>(row, 0, int64_t(c.h) - 1)) * c.w;
    const uint32_t offset = offset_;
    const int shift = shift_;
    auto to8 = [offset, shift](OPJ_INT32 s) { return uint8_t(((uint32_t(s) + offset) << shift) >> 24); };
    if (direct_) {
        // For unsigned 8-bit samples, to8 would return the value unchanged, so the row is copied
        // directly.
        if (shift == 24 && offset == 0) {
            for (int x = 0; x < width_; ++x)
                out[x] = uint8_t(data[x]);
        } else {
            for (int x = 0; x < width_; ++x)
                out[x] = to8(data[x]);
        }
        return;
    }
    for (int x = 0; x < width_; ++x)
        out[x] = to8(data[cols_[size_t(x)]]);
}

const TJ2kYCbCrTables& J2kYCbCrTables() {
    static const TJ2kYCbCrTables tables = [] {
        TJ2kYCbCrTables t;
        for (int v = 0; v < 256; ++v) {
            const double d = v - 128;
            // nearbyint rounds half to even in the default rounding mode.
            t.CrR[v] = int16_t(std::nearbyint(1.402 * d));
            t.CbB[v] = int16_t(std::nearbyint(1.772 * d));
            t.CrG[v] = int16_t(-std::nearbyint(0.714136 * d));
            t.CbG[v] = int16_t(-std::nearbyint(0.344136 * d));
        }
        return t;
    }();
    return tables;
}

void J2kGrayToBgr(const uint8_t* gray, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, bgr += 3)
        bgr[0] = bgr[1] = bgr[2] = gray[x];
}

void J2kRgbToBgr(const uint8_t* r, const uint8_t* g, const uint8_t* b, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, bgr += 3) {
        bgr[0] = b[x];
        bgr[1] = g[x];
        bgr[2] = r[x];
    }
}

void J2kYCbCrToBgr(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* bgr) {
    const TJ2kYCbCrTables& t = J2kYCbCrTables();
    for (int x = 0; x < width; ++x, bgr += 3) {
        const int l = y[x];
        // With y 100, cb 128 and cr 255, B is 100, G is 100 - 91 = 9, and R is 278 clamped to 255.
        bgr[0] = Clamp255(l + t.CbB[cb[x]]);
        bgr[1] = Clamp255(l + t.CbG[cb[x]] + t.CrG[cr[x]]);
        bgr[2] = Clamp255(l + t.CrR[cr[x]]);
    }
}

} // namespace tw
