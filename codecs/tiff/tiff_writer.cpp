// TiffWriteStream: the record's selectors brought to what can be written, the image rows in
// strips, the tags, and the directory linked into a new or an existing file.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/common/colorconvert.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_encode.h"
#include "codecs/tiff/tiff_ifdwriter.h"
#include "codecs/tiff/tiff_page.h"
#include "codecs/tiff/tiff_writer.h"
#include "image/convert.h"
#include "image/rows.h"
#include "image/threadpool.h"
#include "io/bytereader.h"
#include "io/safefile.h"
#include "quant/quantizer.h"

namespace tw {

namespace {

// Fax differs from Bilevel only in its rows and tags: fax rows are the bitmap's bits inverted and
// tagged WhiteIsZero, while bilevel rows are copied and tagged BlackIsZero.
enum class TKind { Fax, Bilevel, Gray, Palette, Rgb, Cmyk, Lab, YCbCr };

// What is written, after the record's selectors were brought into line.
struct TPlan {
    TIEBitmap* Source = nullptr;         // the bitmap the rows come from
    std::unique_ptr<TIEBitmap> Copy;     // a converted copy, when the bitmap itself will not do
    TKind Kind = TKind::Rgb;
    uint32_t Bits = 8;                   // bits per sample of gray and palette output
    uint32_t Compression = tcNone;       // the Compression tag
    bool TwoDimensional = false;         // T.4 with two-dimensional coding
    bool Predictor = false;
    bool Alpha = false;                  // a fourth sample with the alpha channel
    int JpegColorSpace = 2;              // of compressions 6 and 7
    std::unique_ptr<TIEQuantizer> Quantizer;
    std::vector<TRGB> Palette;           // palette output
    bool DirectIndexes = false;          // an ie8p, ie8g or ie16g source written as it is
};

// True only when an alpha channel exists and some pixel is below 255, so a fully opaque channel
// writes no alpha sample.
bool AlphaNotFull(TIEBitmap& bitmap) {
    if (!bitmap.HasAlphaChannel()) return false;
    TIEBitmap* a = bitmap.AlphaChannel();
    if (!a || a->IsEmpty()) return false;
    for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x)
            if (bitmap.AlphaPixel(x, y) != 255) return true;
    return false;
}

// Returns null when the allocation did not give the requested size and format, which callers turn
// into an error.
std::unique_ptr<TIEBitmap> ConvertedCopy(TIEBitmap& source, TIEPixelFormat format) {
    auto copy = std::make_unique<TIEBitmap>();
    copy->Allocate(source.Width(), source.Height(), format);
    if (copy->PixelFormat() != format || copy->Width() != source.Width() || copy->Height() != source.Height())
        return nullptr;
    ConvertPixels(source, *copy);
    // Only a 24-bit copy takes over the alpha channel, pixel by pixel, and only when the copy has
    // one.
    if (source.HasAlphaChannel() && format == ie24RGB) {
        TIEBitmap* a = copy->AlphaChannel();
        if (a)
            for (int y = 0; y < source.Height(); ++y)
                for (int x = 0; x < source.Width(); ++x) a->SetPixels_ie8(x, y, source.AlphaPixel(x, y));
    }
    return copy;
}

// Brings the record's selectors into line with the bitmap and chooses what is written.
std::string Plan(TIEBitmap& bitmap, TIOParamsVals& p, TPlan& plan) {
    // Starts from the bitmap itself. Each successful use replaces the source with a copy the plan
    // owns, so later steps convert that copy, not the original.
    plan.Source = &bitmap;
    const auto use = [&](std::unique_ptr<TIEBitmap> copy) {
        if (!copy) return false;
        plan.Copy = std::move(copy);
        plan.Source = plan.Copy.get();
        return true;
    };
    const TIEPixelFormat original = bitmap.PixelFormat();
    // bits and spp are references into the record, so the record's selectors are changed in place
    // and the caller sees what is actually written. The photometric is copied and stored back at
    // step 3's end.
    int32_t& bits = p.BitsPerSample;
    int32_t& spp = p.SamplesPerPixel;
    uint8_t ph = p.TiffPhotometric;

    // Formats this writer has no rows for are written from 24 bits.
    const bool direct8 = (original == ie8g || original == ie8p) && spp == 1 && bits == 8;
    const bool direct16 = original == ie16g && spp == 1 && bits == 16;
    if (!direct8 && !direct16 && original != ie1g && original != ie24RGB && original != ieCMYK &&
        original != ieRGB48)
        if (!use(ConvertedCopy(bitmap, ie24RGB))) return "the image could not be converted to 24 bits";

    // 1. Bilevel output, or none.
    const bool bilevel = bits == 1 && spp == 1;
    if (!bilevel && plan.Source->PixelFormat() == ie1g) {
        if (!use(ConvertedCopy(*plan.Source, ie24RGB))) return "the image could not be converted to 24 bits";
    } else if (bilevel && plan.Source->PixelFormat() != ie1g) {
        TRGB c0, c1;
        // A two-colour bitmap is tried first, then a plain conversion to 1 bit; c0 and c1 are not
        // used afterwards.
        if (!use(TwoColorBitmap(*plan.Source, c0, c1)) && !use(ConvertedCopy(*plan.Source, ie1g)))
            return "the image could not be converted to 1 bit";
    }
    const TIEPixelFormat f = plan.Source->PixelFormat();

    // 2. Gray and palette output: a quantiser for the colours.
    if (spp == 1 && bits != 1 && !(bits >= 2 && bits <= 8) && bits != 16) bits = bits > 8 ? 16 : 8;
    if (spp == 1 && ((bits >= 2 && bits <= 8) || bits == 16)) {
        // Gray and palette output keep only LZW (5), PackBits (8) and Deflate (9). Any other
        // selector, 10 included, becomes uncompressed.
        if (p.TiffCompression != 5 && p.TiffCompression != 8 && p.TiffCompression != 9) p.TiffCompression = 0;
        if (direct8 || direct16) {
            plan.DirectIndexes = true;
            ph = original == ie8p ? 3 : 1;
        } else if (f == ie24RGB) {
            // The quantiser has 2^bits colours, at most 256: 4 bits give 16 and 16 bits give 256.
            // A gray result is written as gray; a coloured one is written as a palette, whose
            // indexes stay at 8 bits or fewer.
            const int n = std::min(1 << std::min(bits, 8), 256);
            TRGB palette[256] = {};
            plan.Quantizer = std::make_unique<TIEQuantizer>(*plan.Source, n, palette);
            plan.Palette.assign(palette, palette + n);
            if (plan.Quantizer->Grayscale()) {
                ph = 1;
            } else {
                ph = 3;
                if (bits == 16) bits = 8;
            }
        }
    }

    // 3. The combinations the writer does not make.
    if (ph == 3 && spp > 1) ph = 2;
    if (f == ieRGB48) spp = 3, bits = 16, ph = 2;
    // More than 8 bits is kept only for one sample; colour output then drops to 8-bit RGB.
    if (bits > 8 && spp != 1) spp = 3, bits = 8, ph = 2;
    // Three 8-bit samples with a gray photometric are written as RGB.
    if ((ph == 0 || ph == 1) && bits == 8 && spp == 3) ph = 2;
    if (ph == 2 && spp == 1 && bits == 1) ph = 1;
    // YCbCr is kept only for compression 7.
    if (ph == 6 && p.TiffCompression != 7) ph = 2;
    // RGB is capped at three samples; a fourth alpha sample is decided in step 6.
    if (ph == 2 && spp > 3) spp = 3;
    if (f == ieRGB48) spp = 3, bits = 16, ph = 2;
    if (f == ieCMYK) spp = 4, bits = 8, ph = 5;
    // Gray and palette rows come from a quantiser or the bitmap's own samples.
    if ((ph == 0 || ph == 1 || ph == 3) && f != ie1g && !plan.Quantizer && !plan.DirectIndexes) {
        ph = 2;
        if (spp != 4) spp = 3;
        bits = 8;
    }
    p.TiffPhotometric = ph;

    // 4. The kind of output.
    switch (ph) {
    case 0:
    case 1: plan.Kind = f == ie1g ? TKind::Bilevel : TKind::Gray; break;
    case 3: plan.Kind = TKind::Palette; break;
    case 5: plan.Kind = TKind::Cmyk; break;
    case 7: plan.Kind = TKind::Lab; break;
    default: plan.Kind = TKind::Rgb; break;
    }
    // A 1-bit source is bilevel whatever the photometric.
    if (f == ie1g) plan.Kind = TKind::Bilevel;
    plan.Bits = uint32_t(bits);

    // 5. The compression.
    switch (p.TiffCompression) {
    case 1: plan.Compression = tcCcittRle; break;
    case 2: plan.Compression = tcCcittT4; break;
    case 3: plan.Compression = tcCcittT4, plan.TwoDimensional = true; break;
    case 4: plan.Compression = tcCcittT6; break;
    case 5: plan.Compression = tcLzw, plan.Predictor = true; break;
    case 6: plan.Compression = tcOJpeg; break;
    case 7: plan.Compression = tcJpeg; break;
    case 8: plan.Compression = tcPackBits; break;
    case 9:
    case 10: plan.Compression = tcDeflate; break;
    default: plan.Compression = tcNone; break;
    }
    const bool fax = plan.Compression == tcCcittRle || plan.Compression == tcCcittT4 || plan.Compression == tcCcittT6;
    // CCITT coding applies only to 1-bit sources; other sources are written uncompressed.
    if (fax && f != ie1g) plan.Compression = tcNone, plan.TwoDimensional = false;
    else if (fax) plan.Kind = TKind::Fax;
    // LZW needs a compressor, either from the record or the default one; without either, the page
    // is uncompressed.
    if (plan.Compression == tcLzw && !p.TiffLzwCompressor && !DefaultTiffLzwCompressor)
        plan.Compression = tcNone, plan.Predictor = false;
    if (plan.Compression == tcJpeg || plan.Compression == tcOJpeg) {
        plan.JpegColorSpace = p.TiffJpegColorSpace;
        // The JPEG colour space decides the kind. 0 and 4 write RGB as space 0, 1 writes gray, 3
        // writes CMYK, and anything else writes YCbCr as space 2.
        switch (p.TiffJpegColorSpace) {
        case 0:
        case 4: plan.Kind = TKind::Rgb, plan.JpegColorSpace = 0; break;
        case 1: plan.Kind = TKind::Gray; break;
        case 3: plan.Kind = TKind::Cmyk; break;
        default: plan.Kind = TKind::YCbCr, plan.JpegColorSpace = 2; break;
        }
    }

    // 6. The predictor, for 8-bit colour rows without alpha; alpha where the rows can carry it.
    const bool rowsOf8 = f == ie24RGB && (plan.Kind == TKind::Rgb || plan.Kind == TKind::Lab);
    // The alpha check here is on the bitmap passed in, not on the converted copy.
    if (!(rowsOf8 && !bitmap.HasAlphaChannel())) plan.Predictor = false;
    // Alpha needs 24-bit RGB rows, a compression of none, LZW, PackBits or Deflate, and at least
    // one pixel that is not fully opaque.
    plan.Alpha = f == ie24RGB && plan.Kind == TKind::Rgb &&
                 (plan.Compression == tcNone || plan.Compression == tcLzw || plan.Compression == tcPackBits ||
                  plan.Compression == tcDeflate) &&
                 AlphaNotFull(*plan.Source);
    return {};
}

// One stored row of the image, as the plan writes it.
class TRowMaker {
  public:
    // Only the width is fixed at construction; the layout is read from the plan on each row.
    TRowMaker(TPlan& plan, TIOParamsVals& params) : plan_(plan), params_(params) {
        TIEBitmap& b = *plan.Source;
        width_ = size_t(b.Width());
    }

    // Bytes of one stored row.
    size_t RowBytes() const {
        const TIEPixelFormat f = plan_.Source->PixelFormat();
        switch (plan_.Kind) {
        case TKind::Fax:
        // For width 10: bilevel takes 2 bytes, 4-bit gray 5 bytes, RGB with alpha 40 bytes, and
        // RGB48 60 bytes.
        case TKind::Bilevel: return (width_ + 7) / 8;
        case TKind::Gray:
        case TKind::Palette: return (width_ * plan_.Bits + 7) / 8;
        case TKind::Cmyk: return width_ * 4;
        default: return f == ieRGB48 ? width_ * 6 : width_ * (plan_.Alpha ? 4 : 3);
        }
    }

    // Rows taken from shared row addresses (for work on several threads) instead of the
    // bitmap's Scanline.
    void UseRows(const TIERows* rows) { rows_ = rows; }

    // Returns a pointer into the maker's own buffer, valid until the next call. Each call zeroes
    // the buffer first, which Pack relies on because it only sets bits.
    const uint8_t* Row(int y) {
        TIEBitmap& b = *plan_.Source;
        const TIEPixelFormat f = b.PixelFormat();
        const uint8_t* src = rows_ ? (*rows_)[y] : b.Scanline(y);
        row_.assign(RowBytes(), 0);
        uint8_t* out = row_.data();
        const size_t w = width_;
        switch (plan_.Kind) {
        case TKind::Fax:
            // Inverted because fax pages are tagged WhiteIsZero and bilevel ones BlackIsZero.
            for (size_t i = 0; i < row_.size(); ++i) out[i] = uint8_t(~src[i]);
            MaskTail(out);
            break;
        case TKind::Bilevel:
            std::memcpy(out, src, row_.size());
            MaskTail(out);
            break;
        case TKind::Gray:
        case TKind::Palette:
            if (plan_.DirectIndexes) {
                std::memcpy(out, src, row_.size()); // 8-bit indexes or gray, 16-bit gray
                break;
            }
            idx_.resize(w);
            // The quantiser maps each 24-bit pixel to an index, which Pack stores at plan.Bits.
            plan_.Quantizer->MapRow(reinterpret_cast<const TRGB*>(src), idx_.data(), int(w));
            Pack(out);
            break;
        case TKind::Cmyk:
            if (f == ieCMYK) {
                // Every stored byte is 255 minus the source byte, both for CMYK bitmaps and for
                // rows converted from BGR.
                for (size_t i = 0; i < w * 4; ++i) out[i] = uint8_t(255 - src[i]);
            } else {
                ColorConvertHook(src, iecBGR, out, iecCMYK, int32_t(w), &params_);
                for (size_t i = 0; i < w * 4; ++i) out[i] = uint8_t(255 - out[i]);
            }
            break;
        case TKind::Lab:
            ColorConvertHook(src, iecBGR, out, iecCIELab, int32_t(w), &params_);
            break;
        default:
            if (f == ieRGB48) {
                std::memcpy(out, src, w * 6);
            } else if (plan_.Alpha) {
                TIEBitmap* a = b.AlphaChannel();
                for (size_t x = 0; x < w; ++x) {
                    // The 24-bit rows hold blue first. The stored row is red, green, blue, then
                    // the alpha from the bitmap's alpha channel, or 255 without one.
                    out[4 * x] = src[3 * x + 2];
                    out[4 * x + 1] = src[3 * x + 1];
                    out[4 * x + 2] = src[3 * x];
                    out[4 * x + 3] = a ? b.AlphaPixel(int(x), y) : 255;
                }
            } else {
                ColorConvertHook(src, iecRGB, out, iecBGR, int32_t(w), &params_); // swapping R and B both ways
            }
            break;
        }
        // Only 24-bit RGB or Lab rows get here, so a pixel is 3 bytes, or 4 with alpha.
        if (plan_.Predictor) {
            // Each sample less the one before it, in one forward pass with the samples of
            // the previous pixel kept aside.
            if (plan_.Alpha) Difference<4>(out, row_.size());
            else Difference<3>(out, row_.size());
        }
        return out;
    }

  private:
    template <size_t S>
    static void Difference(uint8_t* out, size_t size) {
        // Works on whole pixels with byte wraparound. The pixels 10,20,30 then 12,25,31 become
        // 10,20,30 then 2,5,1, and 5 after 10 becomes 251. Bytes after the last whole pixel are
        // left unchanged.
        uint8_t previous[S] = {};
        for (size_t i = 0; i + S <= size; i += S)
            for (size_t k = 0; k < S; ++k) {
                const uint8_t v = out[i + k];
                out[i + k] = uint8_t(v - previous[k]);
                previous[k] = v;
            }
    }

    // Bits past the last pixel are zero.
    void MaskTail(uint8_t* out) const {
        // Width 10 leaves 2 bits in the last byte, so that byte is masked with 0xC0.
        const size_t tail = width_ & 7;
        if (tail) out[row_.size() - 1] &= uint8_t(0xFF << (8 - tail));
    }

    void Pack(uint8_t* out) const {
        const uint32_t bits = plan_.Bits;
        if (bits == 8) {
            std::memcpy(out, idx_.data(), width_);
        } else if (bits == 16) {
            for (size_t x = 0; x < width_; ++x) {
                // Multiplying by 257 spreads an 8-bit index over 16 bits (0x80 becomes 0x8080).
                // The result is stored low byte first, matching the little-endian header this
                // writer makes.
                const uint32_t v = idx_[x] * 257u;
                out[2 * x] = uint8_t(v), out[2 * x + 1] = uint8_t(v >> 8);
            }
        } else {
            // Below 8 bits, samples are packed most significant bit first and may cross byte
            // boundaries: at 4 bits, pixel 1 fills the low half of byte 0.
            uint64_t pos = 0;
            for (size_t x = 0; x < width_; ++x, pos += bits) {
                const uint32_t v = idx_[x] & ((1u << bits) - 1);
                for (uint32_t k = 0; k < bits; ++k)
                    if ((v >> (bits - 1 - k)) & 1u) out[(pos + k) >> 3] |= uint8_t(0x80 >> ((pos + k) & 7));
            }
        }
    }

    TPlan& plan_;
    TIOParamsVals& params_;
    const TIERows* rows_ = nullptr;
    size_t width_ = 0;
    std::vector<uint8_t> row_, idx_;
};

// BitsTag, PhotometricTag and SamplesTag must agree with RowBytes for the same plan. YCbCr falls
// to the default case and is tagged as three 8-bit samples.
std::vector<uint16_t> BitsTag(const TPlan& plan) {
    const TIEPixelFormat f = plan.Source->PixelFormat();
    switch (plan.Kind) {
    case TKind::Fax:
    case TKind::Bilevel: return {1};
    case TKind::Gray:
    case TKind::Palette: return {uint16_t(plan.Bits)};
    case TKind::Cmyk: return {8, 8, 8, 8};
    default:
        if (f == ieRGB48) return {16, 16, 16};
        if (plan.Alpha) return {8, 8, 8, 8};
        return {8, 8, 8};
    }
}

uint16_t PhotometricTag(const TPlan& plan) {
    switch (plan.Kind) {
    case TKind::Fax: return tpWhiteIsZero;
    case TKind::Bilevel:
    case TKind::Gray: return tpBlackIsZero;
    case TKind::Palette: return tpPalette;
    case TKind::Cmyk: return tpSeparated;
    case TKind::Lab: return tpCIELab;
    case TKind::YCbCr: return tpYCbCr;
    default: return tpRGB;
    }
}

uint16_t SamplesTag(const TPlan& plan) {
    switch (plan.Kind) {
    case TKind::Fax:
    case TKind::Bilevel:
    case TKind::Gray:
    case TKind::Palette: return 1;
    case TKind::Cmyk: return 4;
    default: return plan.Alpha ? 4 : 3;
    }
}

// The JPEG datastream of the whole bitmap, for compressions 6 and 7.
std::vector<uint8_t> EncodeJpeg(TIEBitmap& bitmap, const TPlan& plan, const TIOParamsVals& params,
                                TIEProgressRecord& progress) {
    // A fresh record carries only the quality, colour space, DCT method and resolution into the
    // JPEG writer.
    TIOParamsVals jp;
    jp.JpegQuality = params.TiffJpegQuality;
    jp.JpegColorSpace = uint8_t(plan.JpegColorSpace);
    jp.JpegDCTMethod = params.JpegDCTMethod;
    jp.SetDpiX(params.DpiX());
    jp.SetDpiY(params.DpiY());
    TMemoryStream mem;
    // CMYK in a TIFF page holds the ink amounts; a CMYK JPEG file holds 255 minus the ink.
    JpegWriteStream(mem, bitmap, jp, progress, /*inkCmyk=*/plan.JpegColorSpace == 3);
    return std::move(mem.Data());
}

// Where the new page is linked in an existing file.
struct TInsertPoint {
    int64_t LinkPosition = 0; // stream position of the link to overwrite
    uint32_t Next = 0;        // the offset the link held, for the new directory's next field
};

// Walks the little-endian directory chain from the header's link. at points to the link leading to
// directory number index, so the new page goes before that directory and takes over its offset as
// its own next. When index is not reached, the page is appended at the last link with next 0. For
// example, three directories and index 1 give the next field of directory 0, and pages 4.
std::string FindInsertPoint(TStream& stream, int64_t base, int32_t index, TInsertPoint& at, int32_t& pages) {
    uint8_t h[8];
    stream.SetPosition(base);
    if (stream.Read(h, 8) != 8 || h[0] != 'I' || h[1] != 'I' || LoadLE16(h + 2) != 42)
        return "pages can be inserted only into little-endian TIFF files";
    const int64_t size = stream.Size() - base;
    int64_t link = base + 4;
    uint32_t value = LoadLE32(h + 4);
    std::unordered_set<uint32_t> seen;
    int32_t count = 0;
    bool chosen = false;
    for (;;) {
        // The walk stops at an offset below 8, at one whose entry count would lie past the end, at
        // one seen before (a loop in the chain), or after TiffMaxDirectories directories.
        const bool valid = value >= 8 && int64_t(value) + 2 <= size && seen.insert(value).second &&
                           count < int32_t(TiffMaxDirectories);
        if (!valid) break;
        if (count == index) {
            at.LinkPosition = link;
            at.Next = value;
            chosen = true;
        }
        uint8_t c[2], nx[4];
        stream.SetPosition(base + value);
        if (stream.Read(c, 2) != 2) break;
        ++count;
        const int64_t nextLink = base + value + 2 + 12 * int64_t(LoadLE16(c));
        stream.SetPosition(nextLink);
        // A next field past the end is an error only while no insert point has been chosen; after
        // that the walk simply ends there.
        if (nextLink + 4 > base + size || stream.Read(nx, 4) != 4) {
            if (!chosen) return "the last directory of the file is cut short";
            break;
        }
        link = nextLink;
        value = LoadLE32(nx);
    }
    if (!chosen) {
        at.LinkPosition = link;
        at.Next = 0;
    }
    pages = count + 1;
    return {};
}

void WriteLink(TStream& stream, int64_t position, uint32_t value, bool* flag) {
    // The link is written little-endian, like every file this writer makes.
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    stream.SetPosition(position);
    CheckedWrite(stream, flag, b, 4);
}

// Whether the strips can be made and compressed on several threads at once: the rows
// can be shared, they go through the library's own conversions, and the coder is the
// library's.
bool StripsInParallel(const TPlan& plan, const TIERows& rows, const TTiffEncodeOptions& eo, int64_t strips) {
    // Uncompressed pages, single strips and rows that cannot be shared stay on one thread, as does
    // LZW through any compressor other than the default.
    if (!CanShareRows({&rows}) || strips < 2 || strips > INT32_MAX || plan.Compression == tcNone) return false;
    if (plan.Compression == tcLzw && eo.Lzw != DefaultTiffLzwCompressor) return false;
    if (plan.Alpha) return false; // its values are read pixel by pixel from the bitmap
    switch (plan.Kind) {
    case TKind::Fax:
    case TKind::Bilevel: return true;
    case TKind::Gray:
    case TKind::Palette: return plan.DirectIndexes; // the quantiser keeps a colour cache
    // RGB rows go through ColorConvertHook, so they are made in parallel only when the hook is the
    // library's default.
    case TKind::Rgb: return ColorConvertHook == DefaultColorConvert;
    default: return false;
    }
}

} // namespace

int32_t TiffWriteStream(TStream& stream, bool insertMode, TIEBitmap* bitmap, TIEProgressRecord& progress,
                        TIOParamsVals& params) {
    bool localFlag = false;
    // The abort flag is shared with the progress record when it has one. Writes and failures below
    // set it, and it is checked between steps.
    bool* flag = progress.AbortFlag ? progress.AbortFlag : &localFlag;
    // Returns 0, the page count of a failed write.
    auto fail = [&](const std::string& reason) {
        *flag = true;
        progress.Abort("TIFF: " + reason);
        return 0;
    };
    // A null bitmap is allowed; it writes a directory of metadata tags only.
    if (bitmap && (bitmap->Width() <= 0 || bitmap->Height() <= 0)) return fail("an empty image cannot be saved");

    // Offsets in the file are relative to base, the stream position at the call.
    const int64_t base = stream.Position();
    TInsertPoint at;
    int32_t pages = 1;
    if (insertMode) {
        if (std::string err = FindInsertPoint(stream, base, params.TiffImageIndex, at, pages); !err.empty())
            return fail(err);
        // In insert mode the header is kept, and everything new is appended at the end of the
        // stream.
        stream.Seek(0, TSeekOrigin::End);
    }

    TPlan plan;
    if (bitmap)
        if (std::string err = Plan(*bitmap, params, plan); !err.empty()) return fail(err);

    if (!insertMode) {
        // The header's directory offset stays 0 until the directory is written, and is patched at
        // the end.
        const uint8_t placeholder[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
        CheckedWrite(stream, flag, placeholder, 8);
    }
    TTiffIfdWriter ifd(stream, base, flag);

    // Tags before the image.
    if (params.ExifPresent) {
        // With Exif data, the Exif tag set replaces the plain description and resolution tags.
        TiffWriteExifSet(ifd, stream, base, flag, params);
    } else {
        ifd.Ascii(tagImageDescription, params.TiffImageDescription);
        ifd.Rational(tagXResolution, params.DpiX());
        ifd.Rational(tagYResolution, params.DpiY());
        ifd.Short(tagResolutionUnit, 2);
    }

    if (bitmap) {
        TIEBitmap& src = *plan.Source;
        const int width = src.Width(), height = src.Height();
        ifd.Long(tagImageWidth, uint32_t(width));
        ifd.Long(tagImageLength, uint32_t(height));
        ifd.Shorts(tagBitsPerSample, BitsTag(plan));
        ifd.Short(tagCompression, uint16_t(plan.Compression));
        ifd.Short(tagPhotometric, PhotometricTag(plan));
        ifd.Ascii(tagDocumentName, params.TiffDocumentName);
        if (plan.Kind == TKind::Fax) {
            ifd.Short(tagFillOrder, params.TiffFillOrder == 2 ? 2 : 1);
            ifd.Short(tagPlanarConfig, 1);
            ifd.Short(tagCleanFaxData, 0);
        }

        if (plan.Compression == tcJpeg || plan.Compression == tcOJpeg) {
            const std::vector<uint8_t> jpeg = EncodeJpeg(src, plan, params, progress);
            if (*flag) return fail("the JPEG data could not be made");
            uint32_t o = 0;
            // Even gives the offset, relative to base, where the next data starts, and fails once
            // that would not fit in 32 bits.
            if (!ifd.Even(o)) return fail("the file would exceed 4 GiB");
            CheckedWrite(stream, flag, jpeg.data(), int64_t(jpeg.size()));
            // Compression 7 stores the whole datastream as a single strip.
            if (plan.Compression == tcJpeg) {
                ifd.Long(tagStripOffsets, o);
                ifd.Long(tagStripByteCounts, uint32_t(jpeg.size()));
            } else {
                // For compression 6 the strip starts at the first SOS marker (0xFF 0xDA), while
                // the interchange format tags cover the whole stream from its start.
                size_t s = 0;
                while (s + 1 < jpeg.size() && !(jpeg[s] == 0xFF && jpeg[s + 1] == 0xDA)) ++s;
                ifd.Long(tagJPEGInterchangeFormat, o);
                ifd.Long(tagJPEGInterchangeFormatLength, uint32_t(jpeg.size()));
                ifd.Long(tagStripOffsets, o + uint32_t(s));
                ifd.Long(tagStripByteCounts, uint32_t(jpeg.size() - s));
                ifd.Short(tagJPEGProc, 1);
            }
            ifd.Long(tagRowsPerStrip, uint32_t(height));
            if (plan.Kind == TKind::YCbCr) ifd.Shorts(tagYCbCrSubSampling, {2, 2});
        } else {
            TTiffEncodeOptions eo;
            eo.Compression = plan.Compression;
            eo.Lzw = params.TiffLzwCompressor ? params.TiffLzwCompressor : DefaultTiffLzwCompressor;
            // Selector 0 gives level 1, 2 gives level 9, and any other gives the coder's default
            // (-1).
            eo.ZipLevel = params.TiffZipCompression == 0 ? 1 : params.TiffZipCompression == 2 ? 9 : -1;
            eo.TwoDimensional = plan.TwoDimensional;
            eo.FillOrder = params.TiffFillOrder == 2 ? 2 : 1;
            eo.Width = uint32_t(width);
            int64_t rowsPerStrip = height;
            if (plan.Compression != tcDeflate) {
                // Strips hold about 512 KiB of source rows. Height 1000 with 3000-byte rows gives
                // k = 5, so 200 rows per strip and 5 strips. Deflate pages are one strip.
                const int64_t k = std::max<int64_t>(int64_t(height) * src.RowLength() / 524288, 1);
                rowsPerStrip = std::max<int64_t>(height / k, 1);
            }
            std::vector<uint32_t> offsets, counts;
            progress.Scale = 100.0 / height;
            const int64_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
            const TIERows sourceRows(*plan.Source);
            if (!StripsInParallel(plan, sourceRows, eo, strips)) {
                TTiffStripEncoder encoder(stream, eo, flag);
                TRowMaker rows(plan, params);
                // Each strip starts at the offset Even reports and ends where the writer stands
                // after EndStrip; its byte count is the difference.
                for (int y = 0; y < height && !*flag; y += int(rowsPerStrip)) {
                    uint32_t start = 0;
                    if (!ifd.Even(start)) return fail("the file would exceed 4 GiB");
                    const int end = int(std::min<int64_t>(height, y + rowsPerStrip));
                    for (int r = y; r < end && !*flag; ++r) {
                        progress.Report(int(r * progress.Scale));
                        encoder.Row(rows.Row(r), rows.RowBytes());
                    }
                    encoder.EndStrip();
                    const uint64_t stop = ifd.Here();
                    // Offsets and counts are 32-bit, so the end of each strip must stay at or
                    // below 0xFFFFFFF0.
                    if (stop > 0xFFFFFFF0u) return fail("the file would exceed 4 GiB");
                    offsets.push_back(start);
                    counts.push_back(uint32_t(stop - start));
                }
            } else {
                // The strips are compressed side by side on the engine's pool, each into
                // memory of its own, and written in order on this thread: the same bytes.
                TIEThreadPool& pool = EngineThreadPool();
                // Slots are reused by k % window, so this relies on RunOrdered keeping no more
                // than window strips between work and done.
                const int window = pool.Threads() + 1;
                struct TStrip {
                    TMemoryStream Data;
                    bool Short = false;
                };
                std::vector<TStrip> slots(static_cast<size_t>(window));
                std::string error;
                struct TStop {};
                const auto work = [&](int k) {
                    TStrip& slot = slots[size_t(k % window)];
                    slot.Data.Clear();
                    slot.Short = false;
                    // Each worker encodes into its slot's memory stream with the slot's own
                    // short-write flag, so it never touches the file or the shared flag.
                    TTiffStripEncoder encoder(slot.Data, eo, &slot.Short);
                    TRowMaker rows(plan, params);
                    rows.UseRows(&sourceRows);
                    const int y = int(int64_t(k) * rowsPerStrip);
                    const int end = int(std::min<int64_t>(height, y + rowsPerStrip));
                    for (int r = y; r < end; ++r) encoder.Row(rows.Row(r), rows.RowBytes());
                    encoder.EndStrip();
                };
                const auto done = [&](int k) {
                    TStrip& slot = slots[size_t(k % window)];
                    // Throwing TStop ends the run on an abort, a short write into memory, or an
                    // offset beyond 32 bits; the catch below turns it into the abort flag.
                    if (*flag || slot.Short) throw TStop{};
                    const int y = int(int64_t(k) * rowsPerStrip);
                    const int end = int(std::min<int64_t>(height, y + rowsPerStrip));
                    // Progress is reported as strips are written in order, so it only rises.
                    for (int r = y; r < end; ++r) progress.Report(int(r * progress.Scale));
                    uint32_t start = 0;
                    if (!ifd.Even(start)) {
                        error = "the file would exceed 4 GiB";
                        throw TStop{};
                    }
                    CheckedWrite(stream, flag, slot.Data.Data().data(), int64_t(slot.Data.Data().size()));
                    const uint64_t stop = ifd.Here();
                    if (stop > 0xFFFFFFF0u) {
                        error = "the file would exceed 4 GiB";
                        throw TStop{};
                    }
                    offsets.push_back(start);
                    counts.push_back(uint32_t(stop - start));
                };
                try {
                    pool.RunOrdered(int(strips), window, work, done);
                } catch (const TStop&) {
                    *flag = true;
                }
                if (!error.empty()) return fail(error);
            }
            if (*flag) return fail("the data could not all be written");
            ifd.Longs(tagStripOffsets, offsets);
            ifd.Longs(tagStripByteCounts, counts);
            ifd.Long(tagRowsPerStrip, uint32_t(rowsPerStrip));
        }
        if (*flag) return fail("the data could not all be written");

        // Tags after the image.
        ifd.Short(tagSamplesPerPixel, SamplesTag(plan));
        // ExtraSamples 2 marks the fourth sample as unassociated alpha. Predictor 2 is the
        // horizontal differencing applied in TRowMaker.
        if (plan.Alpha) ifd.Short(tagExtraSamples, 2);
        if (plan.Predictor) ifd.Short(tagPredictor, 2);
        ifd.Ascii(tagPageName, params.TiffPageName);
        // The positions are written as rationals of the record's integer values.
        if (params.TiffXPos != 0) ifd.Rational(tagXPosition, params.TiffXPos * 10000.0 / 10000.0);
        if (params.TiffYPos != 0) ifd.Rational(tagYPosition, params.TiffYPos * 10000.0 / 10000.0);
        if (plan.Compression == tcCcittT4 || plan.Compression == tcCcittT6) {
            ifd.Long(tagT4Options, plan.TwoDimensional ? 1 : 0);
            ifd.Long(tagT6Options, 0);
        }
        ifd.Long(tagNewSubfileType, 0);
        // The pair is written when either value is set; a negative value is written as 0.
        if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0)
            ifd.Shorts(tagPageNumber, {uint16_t(std::max(params.TiffPageNumber, 0)),
                                       uint16_t(std::max(params.TiffPageCount, 0))});
        if (params.IptcInfo.Count() > 0) {
            std::vector<uint8_t> iptc = params.IptcInfo.SaveToBuffer(false);
            // IPTC is padded with zeros to whole 4-byte LONG values: 10 bytes become 12, written
            // as 3 LONGs.
            iptc.resize((iptc.size() + 3) / 4 * 4, 0);
            ifd.Raw(tagIPTC, tiffLONG, uint32_t(iptc.size() / 4), iptc);
        }
        if (!params.XmpPacket.empty())
            ifd.Raw(tagXMP, tiffBYTE, uint32_t(params.XmpPacket.size()),
                    std::vector<uint8_t>(params.XmpPacket.begin(), params.XmpPacket.end()));
        if (!params.ImagingAnnot.Empty())
            ifd.Raw(tagAnnotations, tiffBYTE, uint32_t(params.ImagingAnnot.Data.size()), params.ImagingAnnot.Data);
        // A profile already applied to the pixels is not written.
        if (params.InputIccProfile.IsValid() && !params.InputIccProfile.Applied)
            ifd.Raw(tagICCProfile, tiffUNDEFINED, uint32_t(params.InputIccProfile.Size()),
                    params.InputIccProfile.Bytes());
        // The engine's CIELab is relative to D65; readers assume D50 without the tag.
        if (plan.Kind == TKind::Lab && !ifd.Has(tagWhitePoint)) ifd.Rationals(tagWhitePoint, {0.3127, 0.329});
        if (plan.Kind == TKind::Palette) {
            // Each channel has 2^bits entries of 16 bits. An 8-bit component times 257 fills that
            // range, so 255 becomes 65535, and entries past the palette stay 0.
            const size_t n = size_t(1) << std::min<uint32_t>(plan.Bits, 8);
            std::vector<uint16_t> map(3 * n, 0);
            for (size_t i = 0; i < n; ++i) {
                TRGB c{};
                if (plan.DirectIndexes) c = src.PaletteColor(int(i));
                else if (i < plan.Palette.size()) c = plan.Palette[i];
                map[i] = uint16_t(c.r * 257);
                map[n + i] = uint16_t(c.g * 257);
                map[2 * n + i] = uint16_t(c.b * 257);
            }
            ifd.Shorts(tagColorMap, map);
        }
    }
    if (*flag) return fail("the data could not all be written");

    // The new directory's next field continues the chain after an inserted page, or ends it in a
    // new file. Write returns the directory's offset, or 0 when it does not fit.
    const uint32_t dir = ifd.Write(insertMode ? at.Next : 0);
    if (dir == 0 || *flag) return fail(dir == 0 ? "the file would exceed 4 GiB" : "the data could not all be written");
    const int64_t end = stream.Position();
    // The directory is linked in only after it exists, by patching the chosen link or the header.
    // The position then returns to the end of the written data.
    if (insertMode) {
        WriteLink(stream, at.LinkPosition, dir, flag);
    } else {
        const uint8_t header[8] = {'I', 'I', 42, 0, uint8_t(dir), uint8_t(dir >> 8), uint8_t(dir >> 16),
                                   uint8_t(dir >> 24)};
        stream.SetPosition(base);
        CheckedWrite(stream, flag, header, 8);
    }
    stream.SetPosition(end);
    if (*flag) return fail("the data could not all be written");
    if (bitmap) progress.Report(100);
    // This is the count of pages in the file: 1 for a new file.
    return pages;
}

int32_t TiffInsertPageInFile(const std::string& fileName, TIEBitmap& bitmap, TIEProgressRecord& progress,
                             TIOParamsVals& params) {
    // The whole file is read into memory, and the read stream is closed at the end of this block
    // before the file is written again.
    TMemoryStream mem;
    {
        TIEWideFileStream in(fileName, fmOpenReadShared);
        mem.CopyFrom(in, 0);
    }
    mem.SetPosition(0);
    const int32_t pages = TiffWriteStream(mem, true, &bitmap, progress, params);
    if (pages == 0 || progress.Aborted()) return 0;
    // The file is replaced through Commit only after the whole buffer has been written without
    // error.
    TIESafeFileWriter out(fileName);
    bool flag = false;
    CheckedWrite(out.Stream(), &flag, mem.Data().data(), int64_t(mem.Data().size()));
    if (flag) {
        progress.Abort("TIFF: the file could not be written");
        return 0;
    }
    out.Commit();
    return pages;
}

} // namespace tw
