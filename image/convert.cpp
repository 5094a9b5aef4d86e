// Conversion between the eleven pixel formats. Every pair without a rule of its own
// goes through 24-bit colour one row at a time; the gray formats convert among
// themselves directly so that no precision is lost on the way.
#include "image/convert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "image/color.h"
#include "image/rowconvert.h"
#include "image/rows.h"
#include "image/threadpool.h"

namespace tw {

namespace {

// Stores the low byte first, so 16-bit samples in these rows are little-endian whatever the host's
// byte order; Load16 reads them back the same way.
inline void Store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Runs body(first, end) over bands of the rows of source and target, spread over the
// engine's threads when both hand out their rows at once.
void ConvertRows(const TIERows& source, const TIERows& target, int64_t rows, int64_t rowBytes,
                 const std::function<void(int64_t first, int64_t end)>& body) {
    // rowBytes only sizes the bands, so callers pass a per-pixel cost times the width rather than
    // an exact row length. When either set of rows cannot be shared, the bands run one after
    // another on this thread.
    ForEachBand(TIEBands(rows, rowBytes), body, CanShareRows({&source, &target}));
}

// Entry i holds gray level i, so an 8-bit gray value written as the index shows the same gray.
void SetGrayRampPalette(TIEBitmap& b) {
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
}

// A gray format into ie8g, ie8p (gray ramp), ie16g, ie32f, ieRGB48, ie24RGB, ie32RGB.
void ConvertFromGray(TIEBitmap& source, TIEBitmap& target) {
    TIEPixelFormat sf = source.PixelFormat(), tf = target.PixelFormat();
    int w = source.Width(), h = source.Height();
    // The palette is written before the rows. An ie1g source gets only entries 0 and 1 (black,
    // white) to match the 0/1 indexes written below; any other gray source gets the full 256-step
    // ramp.
    if (tf == ie8p) {
        if (sf == ie1g) {
            target.SetPaletteColor(0, TRGB{0, 0, 0});
            target.SetPaletteColor(1, TRGB{255, 255, 255});
        } else {
            SetGrayRampPalette(target);
        }
    }
    TAccessScope read(source, iedRead), write(target, iedWrite);
    const TIERows srcRows(source), dstRows(target);
    // Six bytes per pixel is the widest target row here, ieRGB48.
    ConvertRows(srcRows, dstRows, h, int64_t(w) * 6, [&](int64_t first, int64_t end) {
        // The scratch rows are made once per band inside the body, so each thread has its own and
        // none is shared.
        std::vector<uint8_t> g8(static_cast<size_t>(w));
        std::vector<uint16_t> g16(static_cast<size_t>(w));
        std::vector<float> gf(static_cast<size_t>(w));
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* src = srcRows[y];
            uint8_t* dst = dstRows[y];
            switch (tf) {
            case ie8p:
                // Bits are read most significant first: pixel x = 10 is in byte 1 under mask 0x80
                // >> 2 = 0x20, and a set bit becomes palette index 1 (white).
                if (sf == ie1g)
                    for (int x = 0; x < w; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
                else
                    GrayRowTo8(sf, src, dst, w);
                break;
            case ie8g: GrayRowTo8(sf, src, dst, w); break;
            case ie16g:
                GrayRowTo16(sf, src, g16.data(), w);
                for (int x = 0; x < w; ++x) Store16(dst + 2 * x, g16[size_t(x)]);
                break;
            case ie32f:
                GrayRowToFloat(sf, src, gf.data(), w);
                // The floats are copied as raw bytes in the host's order; memcpy does not need the
                // row to be aligned for float.
                std::memcpy(dst, gf.data(), size_t(w) * 4);
                break;
            case ieRGB48:
                GrayRowTo16(sf, src, g16.data(), w);
                // The same 16-bit gray is stored in all three channels, at byte offsets 0, 2 and 4
                // of the six-byte pixel.
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) Store16(dst + 6 * x + 2 * c, g16[size_t(x)]);
                break;
            case ie24RGB:
                if (sf == ie1g) { // eight ready-made pixels per byte
                    RowToRGB(sf, src, reinterpret_cast<TRGB*>(dst), w, nullptr);
                    break;
                }
                GrayRowTo8(sf, src, g8.data(), w);
                for (int x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g8[size_t(x)];
                break;
            case ie32RGB:
                GrayRowTo8(sf, src, g8.data(), w);
                for (int x = 0; x < w; ++x) {
                    dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = g8[size_t(x)];
                    // The fourth byte of every pixel is set to 255.
                    dst[4 * x + 3] = 255;
                }
                break;
            // Any other target leaves the row untouched; ConvertPixels does not send CMYK or
            // CIELab targets here.
            default: break;
            }
        }
    });
}

// ieRGB48 into ie16g and ie32f, which have formulas of their own.
void ConvertFromRGB48(TIEBitmap& source, TIEBitmap& target) {
    TIEPixelFormat tf = target.PixelFormat();
    int w = source.Width(), h = source.Height();
    TAccessScope read(source, iedRead), write(target, iedWrite);
    const TIERows srcRows(source), dstRows(target);
    // Ten bytes per pixel: six read and at most four written.
    ConvertRows(srcRows, dstRows, h, int64_t(w) * 10, [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* src = srcRows[y];
            uint8_t* dst = dstRows[y];
            for (int x = 0; x < w; ++x, src += 6) {
                int64_t r = Load16(src), g = Load16(src + 2), b = Load16(src + 4);
                if (tf == ie16g) {
                    // The integer weights sum to 1000, so white (65535 in every channel) gives
                    // 65535 * 1000 / 1000 = 65535. The truncating division never exceeds the
                    // largest channel, so the result fits 16 bits.
                    Store16(dst + 2 * x, uint16_t((r * 212 + g * 713 + b * 75) / 1000));
                } else {
                    // Scales 16-bit levels by 1 / (256 * 255): all channels at 65280 (255 * 256)
                    // give 255 / 255 = 1.0, and black gives 0.
                    float f = float((r * 0.2126 / 256 + g * 0.7152 / 256 + b * 0.0722 / 256) / 255);
                    std::memcpy(dst + 4 * x, &f, 4);
                }
            }
        }
    });
}

// Any format into any format but ie1g and ie8p, one row of colours at a time.
void ConvertThroughRGB(TIEBitmap& source, TIEBitmap& target) {
    TIEPixelFormat sf = source.PixelFormat(), tf = target.PixelFormat();
    int w = source.Width(), h = source.Height();
    // Only a palette source needs its colour table; every other format is passed a null palette.
    const TRGB* palette = sf == ie8p ? source.Palette() : nullptr;
    TAccessScope read(source, iedRead), write(target, iedWrite);
    const TIERows srcRows(source), dstRows(target);
    ConvertRows(srcRows, dstRows, h, int64_t(w) * 8, [&](int64_t first, int64_t end) {
        // A 24-bit target is filled in place, so its scratch row stays empty.
        std::vector<TRGB> row(tf == ie24RGB ? 0 : size_t(w));
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* src = srcRows[y];
            uint8_t* dst = dstRows[y];
            // There are three paths. A 24-bit target receives RowToRGB output directly, a 24-bit
            // source feeds RowFromRGB directly, and any other pair passes through the scratch row;
            // 24-bit rows are treated as arrays of TRGB.
            if (tf == ie24RGB) {
                RowToRGB(sf, src, reinterpret_cast<TRGB*>(dst), w, palette);
            } else if (sf == ie24RGB) {
                RowFromRGB(tf, reinterpret_cast<const TRGB*>(src), dst, w);
            } else {
                RowToRGB(sf, src, row.data(), w, palette);
                RowFromRGB(tf, row.data(), dst, w);
            }
        }
    });
}

// A function-local static holding the installed reducer; it stays null until SetPaletteReducer
// assigns through the returned reference.
TIEPaletteReducer& PaletteReducer() {
    static TIEPaletteReducer reducer = nullptr;
    return reducer;
}

// Colour into ie8p through the installed palette reducer.
void Quantize(TIEBitmap& source, TIEBitmap& target) {
    TIEPaletteReducer reduce = PaletteReducer();
    // With no reducer installed, the call throws std::logic_error and target is left as it is.
    if (!reduce) throw std::logic_error("no palette reducer is installed");
    TIEBitmap converted;
    TIEBitmap* rgb = &source;
    // The reducer takes 24-bit colour, so any other source is first converted into a temporary
    // 24-bit bitmap that is freed on return. If that allocation fails, target stays untouched and
    // no error is raised.
    if (source.PixelFormat() != ie24RGB) {
        if (!converted.Allocate(source.Width(), source.Height(), ie24RGB)) return;
        ConvertThroughRGB(source, converted);
        rgb = &converted;
    }
    reduce(*rgb, target);
}

void CopySameFormat(TIEBitmap& source, TIEBitmap& target) {
    int h = source.Height();
    // Only as many bytes per row as the shorter row length are copied, so rows of different length
    // never overrun either buffer.
    size_t bytes = size_t(std::min(source.RowLength(), target.RowLength()));
    {
        TAccessScope read(source, iedRead), write(target, iedWrite);
        const TIERows srcRows(source), dstRows(target);
        ConvertRows(srcRows, dstRows, h, int64_t(bytes), [&](int64_t first, int64_t end) {
            for (int64_t y = first; y < end; ++y) std::memcpy(dstRows[y], srcRows[y], bytes);
        });
    }
    // Palette entries are copied up to the shorter of the two palettes, after the row access has
    // ended.
    for (int i = 0; i < std::min(source.PaletteLength(), target.PaletteLength()); ++i)
        target.SetPaletteColor(i, source.PaletteColor(i));
}

} // namespace

// Replaces any reducer installed before; installing null makes later conversions into ie8p throw.
void SetPaletteReducer(TIEPaletteReducer reducer) { PaletteReducer() = reducer; }

void ConvertPixels(TIEBitmap& source, TIEBitmap& target) {
    // Converting a bitmap onto itself, from or into an empty one, or between different sizes does
    // nothing.
    if (&source == &target || source.IsEmpty() || target.IsEmpty()) return;
    if (source.Width() != target.Width() || source.Height() != target.Height()) return;
    TIEPixelFormat sf = source.PixelFormat(), tf = target.PixelFormat();
    // The order of the tests decides the route. An ie1g target is always thresholded, even from
    // gray. A gray source goes direct to every other target except CMYK and CIELab, ie8p included,
    // so ie16g into ie8p never reaches the reducer. Only colour sources are quantised, and ieRGB48
    // has its own formulas for ie16g and ie32f.
    if (sf == tf) CopySameFormat(source, target);
    else if (tf == ie1g) ThresholdToBW(source, target);
    else if (IsGrayFormat(sf) && tf != ieCMYK && tf != ieCIELab) ConvertFromGray(source, target);
    else if (tf == ie8p) Quantize(source, target);
    else if (sf == ieRGB48 && (tf == ie16g || tf == ie32f)) ConvertFromRGB48(source, target);
    else ConvertThroughRGB(source, target);
}

void TIEBitmap::CopyConvertFrom(TIEBitmap& source) {
    // A device-bitmap target is left alone here; SetPixelFormat converts those through a memory
    // scratch instead.
    if (&source == this || location_ == ieTBitmap) return;
    if (Width() != source.Width() || Height() != source.Height()) return;
    ConvertPixels(source, *this);
    // After the pixels are converted, source's alpha channel, if it has one, is taken over and
    // flagged as alpha. When source has none, this bitmap keeps its own.
    if (source.alpha_) {
        alpha_ = std::move(source.alpha_);
        alpha_->isAlpha_ = true;
    }
}

void TIEBitmap::SetPixelFormat(TIEPixelFormat format) {
    if (format == PixelFormat()) return;
    if (location_ == ieTBitmap) {
        // The device bitmap holds ie1g, ie8p, ie8g, ie24RGB and ie32RGB (ie16g as
        // ie8g): convert through a memory scratch and hand the result back. Other
        // formats cannot live here and leave the image as it is.
        if (!device_ || device_->Width() == 0 || device_->Height() == 0) {
            // An empty device bitmap only changes depth, to 1 bit for ie1g or 24 for ie24RGB; any
            // other format changes nothing but the Sync.
            if (device_ && (format == ie1g || format == ie24RGB)) device_->SetDepth(format == ie1g ? 1 : 24);
            Sync();
            return;
        }
        TIEPixelFormat held = format == ie16g ? ie8g : format;
        // Example: an ie8g device bitmap asked for ie16g maps to ie8g and returns at once.
        if (held == PixelFormat()) return;
        if (held != ie1g && held != ie8p && held != ie8g && held != ie24RGB && held != ie32RGB) return;
        TIEBitmap scratch;
        scratch.location_ = ieMemory;
        // The scratch copies ColorCount, the palette size a reducer builds when converting into
        // ie8p.
        scratch.ColorCount = ColorCount;
        if (!scratch.Allocate(Width(), Height(), held)) return;
        ConvertPixels(*this, scratch);
        // The converted scratch then replaces this bitmap's image.
        AssignImage(scratch);
        return;
    }
    TIEBitmap scratch;
    // The old pixels move into scratch, this bitmap is reallocated at the same size in the new
    // format, and the pixels are converted back. CopyConvertFrom also carries any alpha channel
    // across.
    TransferStorageTo(scratch);
    Allocate(scratch.Width(), scratch.Height(), format);
    // ieNone in scratch means there were no pixels to convert.
    if (scratch.PixelFormat() != ieNone) CopyConvertFrom(scratch);
}

// ---- black and white --------------------------------------------------------------------

void ThresholdToBW(TIEBitmap& source, TIEBitmap& target) {
    if (&source == &target || source.IsEmpty() || target.IsEmpty()) return;
    if (target.PixelFormat() != ie1g || source.Width() != target.Width() || source.Height() != target.Height())
        return;
    int w = source.Width(), h = source.Height();
    // ie1g into ie1g needs no threshold and is a plain copy.
    if (source.PixelFormat() == ie1g) {
        CopySameFormat(source, target);
        return;
    }
    const TIEPixelFormat sf = source.PixelFormat();
    const TRGB* palette = sf == ie8p ? source.Palette() : nullptr;
    // Threshold: the gray level of the mean colour, the mean taken row by row. The row
    // means are summed in row order once every row has its own.
    std::vector<std::array<int64_t, 3>> means(static_cast<size_t>(h));
    {
        TAccessScope read(source, iedRead);
        const TIERows srcRows(source);
        // Only the source is read here, so it is passed as both row sets. Each row writes only its
        // own slot of means, so the sum below, taken in row order, is the same whatever the thread
        // count.
        ConvertRows(srcRows, srcRows, h, int64_t(w) * 3, [&](int64_t first, int64_t end) {
            std::vector<TRGB> row(static_cast<size_t>(w));
            for (int64_t y = first; y < end; ++y) {
                RowToRGB(sf, srcRows[y], row.data(), w, palette);
                int64_t rs[3] = {0, 0, 0};
                for (const TRGB& c : row) {
                    rs[0] += c.r;
                    rs[1] += c.g;
                    rs[2] += c.b;
                }
                // Integer division truncates, and the threshold is built from these truncated row
                // means.
                for (int i = 0; i < 3; ++i) means[size_t(y)][size_t(i)] = rs[i] / w;
            }
        });
    }
    int64_t sum[3] = {0, 0, 0};
    for (const auto& m : means)
        for (int i = 0; i < 3; ++i) sum[i] += m[size_t(i)];
    // The threshold is the gray level of the mean of the row means: two rows whose red means are
    // 100 and 101 give a red of 201 / 2 = 100.
    int threshold = GrayLevel(int(sum[0] / h), int(sum[1] / h), int(sum[2] / h));

    TAccessScope read(source, iedRead), write(target, iedWrite);
    const TIERows srcRows(source), dstRows(target);
    // Bytes per 1-bit row, rounded up: w = 10 gives 2.
    const int bytes = (w + 7) / 8;
    ConvertRows(srcRows, dstRows, h, int64_t(w) * 3, [&](int64_t first, int64_t end) {
        std::vector<TRGB> row(static_cast<size_t>(w));
        for (int64_t y = first; y < end; ++y) {
            RowToRGB(sf, srcRows[y], row.data(), w, palette);
            uint8_t* dst = dstRows[y];
            // The row is cleared first, so only the bits set below are 1, including the unused
            // bits of the last byte.
            std::memset(dst, 0, size_t(bytes));
            // A pixel at or above the threshold sets its bit, most significant first: x = 9 sets
            // 0x40 in byte 1.
            for (int x = 0; x < w; ++x)
                if (GrayLevel(row[size_t(x)]) >= threshold) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    });
}

std::unique_ptr<TIEBitmap> TwoColorBitmap(TIEBitmap& source, TRGB& color0, TRGB& color1) {
    if (source.IsEmpty()) return nullptr;
    int w = source.Width(), h = source.Height();
    auto result = std::make_unique<TIEBitmap>();
    if (!result->Allocate(w, h, ie1g)) return nullptr;
    std::vector<TRGB> row(static_cast<size_t>(w));
    int seen = 0; // distinct colours so far (only the first two are kept)
    int bytes = (w + 7) / 8;
    // The scan stops at the end of the row in which a third colour appears. seen is capped at 3,
    // which already means too many.
    for (int y = 0; y < h && seen <= 2; ++y) {
        ReadRowRGB(source, y, row.data());
        uint8_t* dst = result->Scanline(y);
        std::memset(dst, 0, size_t(bytes));
        for (int x = 0; x < w; ++x) {
            const TRGB& c = row[size_t(x)];
            // The first pixel defines color0 and the first pixel that differs from it defines
            // color1. Once two colours are known, any pixel matching neither pushes seen to 3.
            if (seen == 0) {
                color0 = c;
                seen = 1;
            } else if (!(c == color0) && (seen < 2 || !(c == color1))) {
                if (seen == 1) color1 = c;
                seen = std::min(seen + 1, 3);
            }
            // Every pixel other than color0 gets bit 1, so the bits fit the two colours in the
            // order they were found.
            if (!(c == color0)) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
    // One colour, or more than two, gives no bitmap; color0 and color1 may still have been
    // overwritten.
    if (seen != 2) return nullptr;
    // A weighted luma whose weights sum to 100, rounded to the nearest integer: white gives 25500
    // / 100 = 255.
    auto luma = [](TRGB c) { return std::nearbyint((c.r * 21 + c.g * 71 + c.b * 8) / 100.0); };
    // When color1 is darker, every bit is inverted and the colours are swapped, so bit 0 marks the
    // darker colour. Equal luma keeps the order of discovery.
    if (luma(color1) < luma(color0)) {
        for (int y = 0; y < h; ++y) {
            uint8_t* p = result->Scanline(y);
            for (int i = 0; i < bytes; ++i) p[i] = uint8_t(~p[i]);
        }
        std::swap(color0, color1);
    }
    return result;
}

} // namespace tw
