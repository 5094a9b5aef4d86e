// GIF writer: one image with a global colour table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/gif/gif.h"
#include "image/convert.h"
#include "image/rowconvert.h"
#include "image/rows.h"
#include "image/threadpool.h"
#include "quant/quantizer.h"

namespace tw {

namespace {

constexpr int kMaxSide = 65535; // sizes and positions are 16-bit fields

// Writes through CheckedWrite and names the failure when the stream takes fewer bytes.
class TGifOutput {
  public:
    // Failures go to progress.AbortFlag when the record has one, so a failed write also shows as
    // an abort to whatever watches progress; otherwise a private flag holds the state.
    TGifOutput(TStream& stream, TIEProgressRecord& progress)
        : stream_(stream), progress_(progress), flag_(progress.AbortFlag ? progress.AbortFlag : &localFlag_) {
    }

    bool Failed() const { return *flag_; }

    void Put(const void* data, int64_t count) {
        // Once a write has failed, every later Put does nothing, so the writer can keep emitting
        // its blocks and learns the outcome only through progress.
        if (Failed()) return;
        CheckedWrite(stream_, flag_, data, count);
        if (Failed()) progress_.Abort("GIF: the output stream accepted fewer bytes than were written");
    }
    void Byte(int v) {
        const auto b = uint8_t(v);
        Put(&b, 1);
    }
    // Little-endian, low byte first: 300 is written as 0x2C, 0x01.
    void Word(int v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Put(b, 2);
    }

  private:
    TStream& stream_;
    TIEProgressRecord& progress_;
    bool localFlag_ = false;
    bool* flag_;
};

// A stream that hands every write to a TGifOutput, so that the LZW encoder's writes are
// checked like the writer's own.
class TCheckedSink : public TStream {
  public:
    explicit TCheckedSink(TGifOutput& out) : out_(out) {}
    int64_t Read(void*, int64_t) override { return 0; }
    // Returns 0 once the output has failed, so the encoder sees a short write; written_ still
    // grows by every requested count.
    int64_t Write(const void* buffer, int64_t count) override {
        out_.Put(buffer, count);
        written_ += count;
        return out_.Failed() ? 0 : count;
    }
    // Ignores its arguments and reports the running total of bytes handed to Write as the
    // position.
    int64_t Seek(int64_t, TSeekOrigin) override { return written_; }

  private:
    TGifOutput& out_;
    int64_t written_ = 0;
};

// The working image: what the pixels are taken from, with the palette for ie1g.
struct TWorkImage {
    // Points at the bitmap itself, at Converted or at TwoColors, whichever PrepareWorkImage
    // settled on; the colours default to black and white for a plain conversion to ie1g.
    TIEBitmap* Image = nullptr;
    TIEBitmap Converted;
    std::unique_ptr<TIEBitmap> TwoColors;
    TRGB Color0 = MakeRGB(0, 0, 0), Color1 = MakeRGB(255, 255, 255);
};

// For one bit, an ie1g bitmap is used as is, a bitmap that TwoColorBitmap can reduce keeps its two
// colours, and anything else is converted to ie1g; for more bits, an ie1g bitmap is widened to
// ie24RGB. When an allocation fails, work.Image stays on the source bitmap.
void PrepareWorkImage(TIEBitmap& bitmap, int bits, TWorkImage& work) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    work.Image = &bitmap;
    if (bits == 1) {
        if (f == ie1g) return;
        TRGB c0, c1;
        work.TwoColors = TwoColorBitmap(bitmap, c0, c1);
        if (work.TwoColors) {
            work.Image = work.TwoColors.get();
            work.Color0 = c0;
            work.Color1 = c1;
            return;
        }
        if (work.Converted.Allocate(bitmap.Width(), bitmap.Height(), ie1g)) {
            ConvertPixels(bitmap, work.Converted);
            work.Image = &work.Converted;
        }
    } else if (f == ie1g) {
        if (work.Converted.Allocate(bitmap.Width(), bitmap.Height(), ie24RGB)) {
            ConvertPixels(bitmap, work.Converted);
            work.Image = &work.Converted;
        }
    }
}

// The entry of palette[0 .. count) nearest to c by the sum of absolute differences;
// the lowest index wins ties.
int NearestIndex(const TRGB* palette, int count, TRGB c) {
    // Example: with a black and white palette and c = (100, 100, 100), the distances are 300 and
    // 465, so the result is index 0.
    int best = 0, bestDistance = INT32_MAX;
    for (int i = 0; i < count; ++i) {
        const int d =
            std::abs(palette[i].r - c.r) + std::abs(palette[i].g - c.g) + std::abs(palette[i].b - c.b);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Palette indexes of every pixel, rows top to bottom; transparent pixels get index
// `colors` when the image has an alpha channel.
struct TIndexedImage {
    std::vector<uint8_t> Indexes;
    TRGB Palette[256] = {};
    std::unique_ptr<TIEQuantizer> Quantizer;
};

void IndexPixels(TIEBitmap& source, TWorkImage& work, int colors, bool hasAlpha, TIndexedImage& out) {
    TIEBitmap& img = *work.Image;
    const int w = img.Width(), h = img.Height();
    // One byte per pixel, with rows packed without padding: pixel (x, y) is at y * w + x.
    out.Indexes.assign(size_t(w) * size_t(h), 0);
    const TIEPixelFormat f = img.PixelFormat();
    if (f == ie1g) {
        out.Palette[0] = work.Color0;
        out.Palette[1] = work.Color1;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = img.Scanline(y);
            uint8_t* dst = &out.Indexes[size_t(y) * size_t(w)];
            for (int x = 0; x < w; ++x)
                dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        }
    } else {
        // The quantizer writes its chosen colours into out.Palette, at most colors entries.
        out.Quantizer = std::make_unique<TIEQuantizer>(img, colors, out.Palette);
        // Only palette images fill this table; it feeds RowToRGB and the index-keeping test below.
        std::vector<TRGB> palette(f == ie8p ? 256 : 0);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = img.PaletteColor(int(i));
        // The rows are mapped in bands, side by side when the image hands out its rows
        // at once; every row is mapped as on one thread.
        const TIERows rows(img);
        const TIEQuantizer& quantizer = *out.Quantizer;
        TIEColorCaches caches;
        // Each band borrows its own colour cache and RGB row buffer, and writes only its own rows
        // of Indexes, so bands running at once share no writable state.
        ForEachBand(TIEBands(h, int64_t(w) * 3, int64_t(1) << 20), [&](int64_t first, int64_t end) {
            const TIEColorCaches::TLoan loan = caches.Borrow();
            TIEColorCache& cache = *loan;
            std::vector<TRGB> rgb(static_cast<size_t>(w));
            for (int64_t y = first; y < end; ++y) {
                uint8_t* dst = &out.Indexes[size_t(y) * size_t(w)];
                const uint8_t* row = rows[y];
                if (f == ie24RGB) {
                    quantizer.MapRow(reinterpret_cast<const TRGB*>(row), dst, w, cache);
                } else {
                    RowToRGB(f, row, rgb.data(), w, palette.empty() ? nullptr : palette.data());
                    quantizer.MapRow(rgb.data(), dst, w, cache);
                }
                for (int x = 0; x < w; ++x) {
                    // A palette image keeps its own indexes where the palette written holds
                    // the same colour there.
                    if (f == ie8p && row[x] < colors && out.Palette[row[x]] == palette[row[x]]) {
                        dst[x] = row[x];
                        continue;
                    }
                    // Any index the quantizer returns outside the colors written entries is
                    // replaced by the palette entry nearest the pixel's colour.
                    if (dst[x] >= colors) {
                        const TRGB c = f == ie24RGB ? reinterpret_cast<const TRGB*>(row)[x] : rgb[size_t(x)];
                        dst[x] = uint8_t(NearestIndex(out.Palette, colors, c));
                    }
                }
            }
        }, CanShareRows({&rows}));
    }
    // Any alpha below 255, even 254, makes the pixel fully transparent: it gets index colors, the
    // slot after the last real colour.
    if (hasAlpha) {
        TIEBitmap* alpha = source.AlphaChannel();
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = alpha->Scanline(y);
            uint8_t* dst = &out.Indexes[size_t(y) * size_t(w)];
            for (int x = 0; x < w; ++x)
                if (a[x] < 255) dst[x] = uint8_t(colors);
        }
    }
}

// The index written for a colour (background, transparent colour).
int IndexOfColor(const TIndexedImage& img, TIEPixelFormat workFormat, int colors, TRGB c) {
    // An exact palette hit from the quantizer is used only for ie24RGB work images; everything
    // else falls back to the nearest entry.
    if (workFormat == ie24RGB && img.Quantizer) {
        const int i = img.Quantizer->PaletteIndexOf(c);
        if (i >= 0 && i < colors) return i;
    }
    return NearestIndex(img.Palette, colors, c);
}

std::string SignatureOf(const std::string& version) {
    // A version that starts with GIF and has at least six characters is written as its first six;
    // a shorter or different string gives GIF89a.
    if (version.size() >= 6 && version.compare(0, 3, "GIF") == 0) return version.substr(0, 6);
    return "GIF89a";
}

} // namespace

void GifWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress) {
    progress.Report(0);
    if (progress.Aborted()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (bitmap.IsEmpty() || w <= 0 || h <= 0) {
        progress.Abort("GIF: the image to write is empty");
        return;
    }
    if (w > kMaxSide || h > kMaxSide) {
        progress.Abort("GIF: an image of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels is larger than a GIF image can be (65535 x 65535)");
        return;
    }
    TGifLzwCompressor encode = params.GifLzwCompressor ? params.GifLzwCompressor : DefaultGifLzwCompressor;

    // Depth, working image and colour count.
    int bits = std::clamp(params.BitsPerSample, 1, 8);
    const bool hasAlpha = bitmap.HasAlphaChannel();
    TWorkImage work;
    PrepareWorkImage(bitmap, bits, work);
    // A 1-bit image with alpha needs three table entries, two colours plus the transparent one,
    // and only a 2-bit table holds them.
    if (bits == 1 && hasAlpha) bits = 2; // two colours and the transparent index
    // Example: 8 bits with alpha gives colors = 255, so the quantizer gets indexes 0 to 254 and
    // index 255 is kept for transparency.
    int colors = 1 << bits;
    if (hasAlpha) {
        colors -= 1;
        params.GifHasTransparency = true;
    }

    TIndexedImage indexed;
    IndexPixels(bitmap, work, colors, hasAlpha, indexed);
    const TIEPixelFormat workFormat = work.Image->PixelFormat();
    if (hasAlpha) indexed.Palette[colors] = params.GifTransparentColor;
    const int backgroundIndex = IndexOfColor(indexed, workFormat, colors, params.GifBackground);
    const int transparentIndex =
        hasAlpha ? colors : IndexOfColor(indexed, workFormat, colors, params.GifTransparentColor);

    progress.Report(30);
    if (progress.Aborted()) return;

    // The image lies on the screen: the screen is as large as position plus size.
    const int left = std::clamp(params.GifXPos, 0, kMaxSide - w);
    const int top = std::clamp(params.GifYPos, 0, kMaxSide - h);

    TGifOutput out(stream, progress);
    const std::string signature = SignatureOf(params.GifVersion);
    out.Put(signature.data(), 6);
    out.Word(left + w);
    out.Word(top + h);
    // Packed field: the global table is present (0x80), and the colour resolution and the table
    // size are both bits - 1; for 8 bits that gives 0xF7.
    out.Byte(0x80 | (bits - 1) << 4 | (bits - 1));
    out.Byte(backgroundIndex);
    // A pixel aspect ratio of 0 means none is given.
    out.Byte(0);

    uint8_t table[768];
    // The table is written at its full 2^bits size; slots that no colour filled come from the
    // zero-initialised Palette.
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
        table[3 * i] = indexed.Palette[i].r;
        table[3 * i + 1] = indexed.Palette[i].g;
        table[3 * i + 2] = indexed.Palette[i].b;
    }
    out.Put(table, int64_t(entries) * 3);

    // Graphic control extension: the disposal goes in bits 2 to 4 of the packed byte and the
    // transparency flag in bit 0, the delay is a little-endian word clamped to 16 bits, and the
    // block terminator follows.
    const uint8_t gce[8] = {0x21,
                            0xF9,
                            4,
                            uint8_t((params.GifDisposal & 7) << 2 | (params.GifHasTransparency ? 1 : 0)),
                            uint8_t(std::clamp(params.GifDelayTime, 0, 65535)),
                            uint8_t(std::clamp(params.GifDelayTime, 0, 65535) >> 8),
                            uint8_t(transparentIndex),
                            0};
    out.Put(gce, sizeof gce);

    out.Byte(0x2C);
    out.Word(left);
    out.Word(top);
    out.Word(w);
    out.Word(h);
    // The packed byte sets only the interlace flag (0x40); no local colour table follows.
    out.Byte(params.GifInterlaced ? 0x40 : 0);

    progress.Report(70);
    if (progress.Aborted()) return;
    if (!encode) {
        progress.Abort("GIF: no LZW encoder is installed");
        return;
    }
    TCheckedSink sink(out);
    // The encoder writes through the sink, so its short writes abort through the same flag as the
    // writer's own.
    encode(sink, h, w, bits, indexed.Indexes.data(), params.GifInterlaced);

    // The comment extension is written whenever the encoder ran, even with no comments; each line
    // becomes one sub-block of at most 255 bytes, and longer lines are cut off.
    out.Byte(0x21);
    out.Byte(0xFE);
    for (const std::string& line : params.GifComments) {
        // An empty line is skipped because a zero-length sub-block would end the extension.
        if (line.empty()) continue;
        const size_t n = std::min<size_t>(line.size(), 255);
        out.Byte(int(n));
        out.Put(line.data(), int64_t(n));
    }
    out.Byte(0);
    // 0x3B is the trailer that ends the file.
    out.Byte(0x3B);
    if (!progress.Aborted()) progress.Report(100);
}

} // namespace tw
