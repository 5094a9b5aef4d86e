// PcxWriteStream: the layout chosen from the record's depth, the rows prepared as the
// lines of their planes, raw or run-length encoded.
#include <algorithm>
#include <cstring>
#include <functional>

#include "codecs/common/writeguard.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_internal.h"
#include "image/convert.h"
#include "quant/quantizer.h"

namespace tw {

namespace {

// The bits per pixel written: 1 when BitsPerSample asks for it, else the layout that
// holds BitsPerSample x SamplesPerPixel bits: 4, 8, or 24 for anything larger (an image
// read with alpha, 16-bit samples) or meaningless.
int OutputBits(const TIOParamsVals& params) {
    if (params.BitsPerSample == 1) return 1;
    const int64_t bits = int64_t(params.BitsPerSample) * params.SamplesPerPixel;
    if (bits >= 2 && bits <= 4) return 4;
    if (bits >= 5 && bits <= 8) return 8;
    return 24;
}

// bitmap itself when it has the format, else a converted copy of its pixels in copy;
// null when the conversion fails.
TIEBitmap* InFormat(TIEBitmap& bitmap, TIEPixelFormat format, TIEBitmap& copy) {
    if (bitmap.PixelFormat() == format) return &bitmap;
    copy.AssignImage(bitmap);
    copy.SetPixelFormat(format);
    return copy.PixelFormat() == format && !copy.IsEmpty() ? &copy : nullptr;
}

uint16_t Clamp16(int64_t v) {
    return uint16_t(std::clamp<int64_t>(v, 0, 65535));
}

// Fills the lines of one row (planes x bytes per line, already zeroed).
using TRowSource = std::function<void(int y, uint8_t* lines)>;

struct TPlan {
    TPcxHeader Header;
    size_t Used = 0; // bytes of a line that hold pixels
    TRowSource Rows;
    std::vector<TRGB> Palette256; // 8 bits: the palette written after the rows
    std::unique_ptr<TIEBitmap> Copy;
    std::unique_ptr<TIEQuantizer> Quantizer;
};

// 1 bit: the ie1g rows; a two-coloured image keeps its colours in the header palette,
// darker first, anything else becomes black and white.
bool PlanBits(TIEBitmap& bitmap, TPlan& plan) {
    TIEBitmap* bits = &bitmap;
    plan.Header.Palette[0] = MakeRGB(0, 0, 0);
    plan.Header.Palette[1] = MakeRGB(255, 255, 255);
    if (bitmap.PixelFormat() != ie1g) {
        TRGB c0, c1;
        plan.Copy = TwoColorBitmap(bitmap, c0, c1);
        if (plan.Copy) {
            plan.Header.Palette[0] = c0;
            plan.Header.Palette[1] = c1;
            bits = plan.Copy.get();
        } else {
            plan.Copy = std::make_unique<TIEBitmap>();
            bits = InFormat(bitmap, ie1g, *plan.Copy);
            if (!bits) return false;
        }
    }
    const int w = bitmap.Width();
    plan.Header.BitsPerPixel = 1;
    plan.Header.Planes = 1;
    plan.Used = size_t((w + 7) / 8);
    const size_t used = plan.Used;
    plan.Rows = [bits, w, used](int y, uint8_t* lines) {
        std::memcpy(lines, bits->Scanline(y), used);
        if (w & 7) lines[used - 1] &= uint8_t(0xFF00 >> (w & 7));
    };
    return true;
}

// 4 and 8 bits: palette indices from the quantiser; 16 colours go into the header
// palette, 256 after the rows.
bool PlanIndexed(TIEBitmap& bitmap, int bitsOut, TPlan& plan, TIOParamsVals& params) {
    plan.Copy = std::make_unique<TIEBitmap>();
    TIEBitmap* rgb = InFormat(bitmap, ie24RGB, *plan.Copy);
    if (!rgb) return false;
    const int colours = 1 << bitsOut;
    std::vector<TRGB> palette(size_t(colours), MakeRGB(0, 0, 0));
    plan.Quantizer = std::make_unique<TIEQuantizer>(*rgb, colours, palette.data());
    params.ColorMap = palette;
    const int w = bitmap.Width();
    plan.Header.BitsPerPixel = uint8_t(bitsOut);
    plan.Header.Planes = 1;
    if (bitsOut == 4) {
        std::copy(palette.begin(), palette.end(), plan.Header.Palette);
        plan.Used = size_t((w + 1) / 2);
    } else {
        plan.Palette256 = palette;
        plan.Used = size_t(w);
    }
    const TIEQuantizer* q = plan.Quantizer.get();
    auto indices = std::make_shared<std::vector<uint8_t>>(size_t(w));
    plan.Rows = [rgb, w, bitsOut, q, indices](int y, uint8_t* lines) {
        uint8_t* idx = indices->data();
        q->MapRow(reinterpret_cast<const TRGB*>(rgb->Scanline(y)), idx, w);
        if (bitsOut == 8) {
            std::memcpy(lines, idx, size_t(w));
            return;
        }
        for (int x = 0; x < w; ++x)
            lines[x >> 1] |= uint8_t((idx[x] & 0x0F) << ((x & 1) ? 0 : 4));
    };
    return true;
}

// 24 bits: three 8-bit planes, red, green, blue.
bool PlanRgb(TIEBitmap& bitmap, TPlan& plan) {
    plan.Copy = std::make_unique<TIEBitmap>();
    TIEBitmap* rgb = InFormat(bitmap, ie24RGB, *plan.Copy);
    if (!rgb) return false;
    const int w = bitmap.Width();
    plan.Header.BitsPerPixel = 8;
    plan.Header.Planes = 3;
    plan.Header.PaletteInfo = 0;
    plan.Used = size_t(w);
    const size_t bpl = PcxLineBytes(plan.Used);
    plan.Rows = [rgb, w, bpl](int y, uint8_t* lines) {
        const uint8_t* row = rgb->Scanline(y);
        for (int x = 0; x < w; ++x) {
            lines[x] = row[3 * x + 2];
            lines[bpl + size_t(x)] = row[3 * x + 1];
            lines[2 * bpl + size_t(x)] = row[3 * x];
        }
    };
    return true;
}

} // namespace

void PcxWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("PCX: cannot write an empty image");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    // The window's corners and the bytes per line are 16-bit fields.
    if (w > 65536 || h > 65536) {
        progress.Abort("PCX: a " + std::to_string(w) + " x " + std::to_string(h) +
                       " image does not fit in the header's 16-bit fields");
        return;
    }
    TPlan plan;
    const int bitsOut = OutputBits(params);
    bool ready = false;
    switch (bitsOut) {
    case 1:
        ready = PlanBits(bitmap, plan);
        break;
    case 4:
    case 8:
        ready = PlanIndexed(bitmap, bitsOut, plan, params);
        break;
    default:
        ready = PlanRgb(bitmap, plan);
        break;
    }
    if (!ready) {
        progress.Abort(std::string("PCX: cannot convert the ") + PixelFormatName(bitmap.PixelFormat()) +
                       " image for writing");
        return;
    }

    TPcxHeader& hd = plan.Header;
    hd.Version = uint8_t(params.PcxVersion);
    hd.Encoding = params.PcxCompression != 0 ? 1 : 0;
    hd.XMax = uint16_t(w - 1);
    hd.YMax = uint16_t(h - 1);
    hd.HDpi = Clamp16(params.DpiX());
    hd.VDpi = Clamp16(params.DpiY());
    const size_t bpl = PcxLineBytes(plan.Used);
    if (bpl > 65535) {
        progress.Abort("PCX: a line of " + std::to_string(w) + " pixels of " + std::to_string(bitsOut) +
                       " bits does not fit in the header's 16-bit fields");
        return;
    }
    hd.BytesPerLine = uint16_t(bpl);

    TWriteGuard out(stream, progress, "PCX");
    uint8_t header[kPcxHeaderSize];
    PcxBuildHeader(hd, header);
    if (!out.Write(header, kPcxHeaderSize)) return;

    const bool rle = hd.Encoding == 1;
    std::vector<uint8_t> lines(bpl * hd.Planes), coded;
    coded.reserve(lines.size() * 2 + 2);
    progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        progress.Counter = y;
        progress.Report(int(y * progress.Scale));
        if (progress.Aborted()) return;
        std::fill(lines.begin(), lines.end(), uint8_t(0));
        plan.Rows(y, lines.data());
        if (!rle) {
            if (!out.Write(lines.data(), int64_t(lines.size()))) return;
            continue;
        }
        coded.clear();
        for (int k = 0; k < hd.Planes; ++k)
            PcxEncodeLine(lines.data() + size_t(k) * bpl, plan.Used, bpl, coded);
        if (!out.Write(coded.data(), int64_t(coded.size()))) return;
    }
    if (plan.Palette256.empty()) return;
    uint8_t tail[1 + kPcxPaletteSize];
    tail[0] = kPcxPaletteMarker;
    for (size_t i = 0; i < 256; ++i) {
        tail[1 + 3 * i] = plan.Palette256[i].r;
        tail[2 + 3 * i] = plan.Palette256[i].g;
        tail[3 + 3 * i] = plan.Palette256[i].b;
    }
    out.Write(tail, sizeof tail);
}

} // namespace tw
