// TgaWriteStream: the output depth chosen from the record, the rows converted to it, raw
// or run-length encoded, then the extension area and the footer.
#include <algorithm>
#include <cstring>
#include <functional>

#include "codecs/common/writeguard.h"
#include "codecs/tga/tga.h"
#include "codecs/tga/tga_internal.h"
#include "image/convert.h"
#include "io/bytereader.h"
#include "quant/quantizer.h"

namespace tw {

namespace {

// The alpha of pixel x of a mask row: 8-bit values as they are, 1-bit ones as 0 or 255.
uint8_t AlphaAt(const TIEMask& mask, const uint8_t* row, int x) {
    if (mask.BitsPerPixel() == 8) return row[x];
    return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// True when the mask fits the image and makes some pixel less than opaque.
bool AlphaMatters(const TIEMask* alpha, int w, int h) {
    if (!alpha || alpha->Width() != w || alpha->Height() != h ||
        (alpha->BitsPerPixel() != 8 && alpha->BitsPerPixel() != 1))
        return false;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = alpha->Scanline(y);
        for (int x = 0; x < w; ++x)
            if (AlphaAt(*alpha, row, x) != 255) return true;
    }
    return false;
}

// 1, 4 or 8 for a single sample of that many bits, else 24, or 32 when the alpha says
// something.
int OutputDepth(const TIOParamsVals& params, bool alphaMatters) {
    if (params.SamplesPerPixel == 1 &&
        (params.BitsPerSample == 1 || params.BitsPerSample == 4 || params.BitsPerSample == 8))
        return params.BitsPerSample;
    return alphaMatters ? 32 : 24;
}

TIEBitmap* InFormat(TIEBitmap& bitmap, TIEPixelFormat format, TIEBitmap& copy) {
    if (bitmap.PixelFormat() == format) return &bitmap;
    copy.AssignImage(bitmap);
    copy.SetPixelFormat(format);
    return copy.PixelFormat() == format && !copy.IsEmpty() ? &copy : nullptr;
}

uint16_t Clamp16(int64_t v) {
    return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Fills one row of file pixels (top row = 0).
using TRowSource = std::function<void(int y, uint8_t* out)>;

struct TPlan {
    int Depth = 24;
    bool Gray = false;
    std::vector<TRGB> Palette; // colour-mapped output: the map written
    TRowSource Rows;
    std::unique_ptr<TIEBitmap> Copy;
    std::unique_ptr<TIEQuantizer> Quantizer;
};

// 1 bit: the ie1g rows; a two-coloured image keeps its darker colour at 0, anything else
// is made black and white.
bool PlanBits(TIEBitmap& bitmap, TPlan& plan) {
    TIEBitmap* bits = &bitmap;
    if (bitmap.PixelFormat() != ie1g) {
        TRGB c0, c1;
        plan.Copy = TwoColorBitmap(bitmap, c0, c1);
        if (!plan.Copy) {
            plan.Copy = std::make_unique<TIEBitmap>();
            if (!InFormat(bitmap, ie1g, *plan.Copy)) return false;
        }
        bits = plan.Copy.get();
    }
    const int w = bitmap.Width();
    const size_t bytes = size_t((w + 7) / 8);
    plan.Rows = [bits, w, bytes](int y, uint8_t* out) {
        std::memcpy(out, bits->Scanline(y), bytes);
        if (w & 7) out[bytes - 1] &= uint8_t(0xFF00 >> (w & 7));
    };
    return true;
}

// 4 and 8 bits: indices from the quantiser; 8-bit gray output stores the gray level of
// each index's colour instead.
bool PlanIndexed(TIEBitmap& bitmap, TPlan& plan, TIOParamsVals& params) {
    plan.Copy = std::make_unique<TIEBitmap>();
    TIEBitmap* rgb = InFormat(bitmap, ie24RGB, *plan.Copy);
    if (!rgb) return false;
    const int colours = 1 << plan.Depth;
    plan.Palette.assign(size_t(colours), MakeRGB(0, 0, 0));
    plan.Quantizer = std::make_unique<TIEQuantizer>(*rgb, colours, plan.Palette.data());
    params.ColorMap = plan.Palette;
    auto gray = std::make_shared<std::vector<uint8_t>>();
    if (plan.Gray)
        for (const TRGB& c : plan.Palette)
            gray->push_back(uint8_t((21 * c.r + 71 * c.g + 8 * c.b) / 100));
    const int w = bitmap.Width(), depth = plan.Depth;
    const TIEQuantizer* q = plan.Quantizer.get();
    auto indices = std::make_shared<std::vector<uint8_t>>(size_t(w));
    plan.Rows = [rgb, w, depth, q, indices, gray](int y, uint8_t* out) {
        uint8_t* idx = indices->data();
        q->MapRow(reinterpret_cast<const TRGB*>(rgb->Scanline(y)), idx, w);
        if (depth == 8) {
            for (int x = 0; x < w; ++x)
                out[x] = gray->empty() ? idx[x] : (*gray)[idx[x]];
            return;
        }
        std::memset(out, 0, size_t((w + 1) / 2));
        for (int x = 0; x < w; ++x)
            out[x >> 1] |= uint8_t((idx[x] & 0x0F) << ((x & 1) ? 0 : 4));
    };
    return true;
}

// 24 and 32 bits: B, G, R (and alpha) as they stand.
bool PlanTrueColour(TIEBitmap& bitmap, const TIEMask* alpha, TPlan& plan) {
    plan.Copy = std::make_unique<TIEBitmap>();
    TIEBitmap* rgb = InFormat(bitmap, ie24RGB, *plan.Copy);
    if (!rgb) return false;
    const int w = bitmap.Width();
    if (plan.Depth == 24) {
        plan.Rows = [rgb, w](int y, uint8_t* out) { std::memcpy(out, rgb->Scanline(y), size_t(w) * 3); };
        return true;
    }
    plan.Rows = [rgb, w, alpha](int y, uint8_t* out) {
        const uint8_t* c = rgb->Scanline(y);
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x) {
            std::memcpy(out + 4 * x, c + 3 * x, 3);
            out[4 * x + 3] = AlphaAt(*alpha, a, x);
        }
    };
    return true;
}

} // namespace

void TgaWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, const TIEMask* alpha,
                    TIEProgressRecord& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("TGA: cannot write an empty image");
        return;
    }
    const TIEPixelFormat pf = bitmap.PixelFormat();
    if (pf != ie24RGB && pf != ie1g) {
        progress.Abort(std::string("TGA: cannot write an ") + PixelFormatName(pf) +
                       " image (ie24RGB or ie1g expected)");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w > 65535 || h > 65535) {
        progress.Abort("TGA: a " + std::to_string(w) + " x " + std::to_string(h) +
                       " image does not fit in the header's 16-bit sides");
        return;
    }
    TPlan plan;
    plan.Depth = OutputDepth(params, AlphaMatters(alpha, w, h));
    plan.Gray = plan.Depth == 8 && params.TgaGrayscale;
    bool ready = false;
    switch (plan.Depth) {
    case 1:
        ready = PlanBits(bitmap, plan);
        break;
    case 4:
    case 8:
        ready = PlanIndexed(bitmap, plan, params);
        break;
    default:
        ready = PlanTrueColour(bitmap, alpha, plan);
        break;
    }
    if (!ready) {
        progress.Abort(std::string("TGA: cannot convert the ") + PixelFormatName(pf) + " image for writing");
        return;
    }
    const bool rle = params.TgaCompressed && (plan.Depth == 8 || plan.Depth == 24);
    const bool mapped = plan.Depth == 4 || (plan.Depth == 8 && !plan.Gray);

    TTgaHeader hd;
    // The ID is the description and a 0 byte. An ID of 10 bytes would make the file's first
    // byte 0x0A, which content detection takes for a PCX file: it gets a second 0 byte.
    const std::string description = params.TgaDescription.substr(0, 254);
    const size_t idLength = description.size() + 1 == 10 ? 11 : description.size() + 1;
    hd.IdLength = uint8_t(idLength);
    hd.ColorMapType = mapped ? 1 : 0;
    const uint8_t type = mapped ? tgaColorMapped : plan.Depth <= 8 ? tgaGray : tgaTrueColor;
    hd.ImageType = rle ? uint8_t(type + 8) : type;
    hd.MapLength = mapped ? uint16_t(plan.Palette.size()) : 0;
    hd.MapEntrySize = mapped ? 24 : 0;
    hd.XOrigin = Clamp16(params.TgaXPos);
    hd.YOrigin = Clamp16(params.TgaYPos);
    hd.Width = uint16_t(w);
    hd.Height = uint16_t(h);
    hd.Depth = uint8_t(plan.Depth);
    hd.Descriptor = plan.Depth == 32 ? tgaTopDown | 8 : tgaTopDown;

    const int64_t start = stream.Position();
    TWriteGuard out(stream, progress, "TGA");
    uint8_t header[kTgaHeaderSize];
    TgaBuildHeader(hd, header);
    std::vector<uint8_t> id(idLength, 0);
    std::copy(description.begin(), description.end(), id.begin());
    if (!out.Write(header, kTgaHeaderSize) || !out.Write(id.data(), int64_t(id.size()))) return;
    if (mapped) {
        std::vector<uint8_t> map;
        for (const TRGB& c : plan.Palette)
            map.insert(map.end(), {c.b, c.g, c.r});
        if (!out.Write(map.data(), int64_t(map.size()))) return;
    }

    const size_t rowBytes = plan.Depth == 1   ? size_t((w + 7) / 8)
                            : plan.Depth == 4 ? size_t((w + 1) / 2)
                                              : size_t(w) * size_t(plan.Depth / 8);
    std::vector<uint8_t> row(rowBytes), coded;
    progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        if (progress.Aborted()) return;
        plan.Rows(y, row.data());
        if (rle) {
            coded.clear();
            TgaEncodeRow(row.data(), w, plan.Depth / 8, coded);
            if (!out.Write(coded.data(), int64_t(coded.size()))) return;
        } else if (!out.Write(row.data(), int64_t(row.size()))) {
            return;
        }
        progress.Step();
    }

    // The footer's offset is 32 bits: an image too large for it goes without the area.
    const int64_t extension = stream.Position() - start;
    const bool withArea = extension <= int64_t(UINT32_MAX);
    uint8_t area[kTgaExtensionSize];
    TgaBuildExtension(params.TgaAuthor, params.TgaImageName, params.TgaDate, params.TgaBackground,
                      params.TgaAspectRatio, params.TgaGamma, area);
    if (withArea && !out.Write(area, kTgaExtensionSize)) return;
    uint8_t footer[kTgaFooterSize] = {};
    StoreLE32(footer, withArea ? uint32_t(extension) : 0);
    std::memcpy(footer + 8, kTgaSignature, sizeof kTgaSignature);
    out.Write(footer, kTgaFooterSize);
}

} // namespace tw
