// IcoWriteStream: one image per requested size, each resampled from the current image and
// stored as a bitmap without file header at its own bit count, then the directory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/ico/ico.h"
#include "codecs/ico/ico_internal.h"
#include "image/errors.h"
#include "proc/imageproc.h"
#include "quant/quantizer.h"

namespace tw {

namespace {

// Write rejects any side outside 1..kMaxSide; a side of 256 reaches the directory as byte 0
// because uint8_t(256) wraps to 0.
constexpr int kMaxSide = 256; // a directory entry holds 1..255, and 0 for 256

// Writes through CheckedWrite and counts the bytes; a short write aborts with a reason.
class TIconOutput {
  public:
    // flag_ points at the progress record's abort flag when it has one, else at localFlag_, so
    // Failed works in both cases and a short write seen by CheckedWrite sets the flag the caller
    // watches.
    TIconOutput(TStream& stream, TIEProgressRecord& progress)
        : stream_(stream), progress_(progress), flag_(progress.AbortFlag ? progress.AbortFlag : &localFlag_) {}

    bool Failed() const { return *flag_; }
    int64_t Written() const { return written_; }

    // Once the flag is set every later Put returns at once, so a single short write stops the rest
    // of the file; a zero count writes nothing.
    void Put(const void* data, size_t count) {
        if (Failed() || count == 0) return;
        CheckedWrite(stream_, flag_, data, int64_t(count));
        if (Failed()) progress_.Abort("ICO: the output stream accepted fewer bytes than were written");
        written_ += int64_t(count);
    }
    void Put(const std::vector<uint8_t>& bytes) { Put(bytes.data(), bytes.size()); }
    // Little-endian, low 16 bits only: 0x1234 goes out as 34 12.
    void Le16(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Put(b, 2);
    }
    void Le32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Put(b, 4);
    }

  private:
    TStream& stream_;
    TIEProgressRecord& progress_;
    bool localFlag_ = false;
    bool* flag_;
    int64_t written_ = 0;
};

// The bit count of an image: the requested one, or, for 0, the one the record describes.
int BitCountOf(int32_t depth, const TIOParamsVals& params) {
    switch (depth) {
    case 1:
    case 4:
    case 8:
    case 32:
        return depth;
    case 0: {
        const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
        if (spp == 3 && bps == 8) return 24;
        if (spp == 4 && bps == 8) return 32;
        if (spp == 1 && bps == 1) return 1;
        if (spp == 1 && bps == 4) return 4;
        return 8;
    }
    default:
        return 24;
    }
}

// Dots per inch to pixels per metre, rounded: 96 dpi gives 96 / 2.54 * 100 = 3779.53, stored as
// 3780.
int PelsPerMeter(int dpi) {
    return int(std::nearbyint(double(dpi) / 2.54 * 100.0));
}

// What the directory says about one image written.
struct TWritten {
    int Width = 0, Height = 0, Bits = 0;
    int64_t Offset = 0, Size = 0;
};

class TIconWriter {
  public:
    TIconWriter(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress)
        : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress), out_(stream, progress) {}

    void Write(std::span<const int32_t> depths, std::span<const TIEIcoImageSize> sizes);

  private:
    // Always returns false, so a bool method can end with return Fail(...) and abort in one step.
    bool Fail(const std::string& reason) {
        progress_.Abort("ICO: " + reason);
        return false;
    }
    bool WriteImage(int width, int height, int bits, TWritten& written);
    void WriteColorRows(TIEBitmap& work, int bits, const std::vector<uint8_t>& transparent);

    TStream& stream_;
    TIEBitmap& bitmap_;
    TIOParamsVals& params_;
    TIEProgressRecord& progress_;
    TIconOutput out_;
};

// Layout: a 6-byte header (reserved 0, type 1, count), n zeroed 16-byte directory entries, then
// each image. The entries are filled in last by seeking back to start + 6, because sizes and
// offsets are known only after the images are written.
void TIconWriter::Write(std::span<const int32_t> depths, std::span<const TIEIcoImageSize> sizes) {
    if (bitmap_.IsEmpty()) {
        Fail("cannot write an empty image");
        return;
    }
    if (sizes.empty()) {
        Fail("no image size was requested");
        return;
    }
    for (const TIEIcoImageSize& s : sizes)
        if (s.Width < 1 || s.Width > kMaxSide || s.Height < 1 || s.Height > kMaxSide) {
            Fail("an image of " + std::to_string(s.Width) + " x " + std::to_string(s.Height) +
                 " pixels cannot be stored (sides run from 1 to 256)");
            return;
        }
    const int n = int(sizes.size());
    const int64_t start = stream_.Position();
    out_.Le16(0);
    out_.Le16(1);
    out_.Le16(uint32_t(n));
    out_.Put(std::vector<uint8_t>(size_t(n) * 16, 0)); // the directory, filled in at the end
    params_.ColorMap.clear();
    // With BitsPerSample and SamplesPerPixel both 1, BitCountOf maps a depth of 0 to 1 bit for any
    // bitmap that is not ie24RGB. The cleared ColorMap is refilled by any palette image.
    if (bitmap_.PixelFormat() != ie24RGB) {
        params_.BitsPerSample = 1;
        params_.SamplesPerPixel = 1;
    }

    // Progress advances by an even share per image: with 4 sizes it reports 0, 25, 50 and 75.
    const double step = 100.0 / n;
    std::vector<TWritten> written(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        progress_.Report(int(i * step));
        if (progress_.Aborted()) return;
        // A depths span shorter than sizes leaves the remaining images at depth 0, whose bit count
        // comes from params_.
        const int32_t depth = size_t(i) < depths.size() ? depths[size_t(i)] : 0;
        written[size_t(i)].Offset = stream_.Position() - start;
        if (!WriteImage(sizes[size_t(i)].Width, sizes[size_t(i)].Height, BitCountOf(depth, params_),
                        written[size_t(i)]))
            return;
    }

    const int64_t end = stream_.Position();
    stream_.Seek(start + 6, TSeekOrigin::Begin);
    for (const TWritten& w : written) {
        // True-colour entries store colour count 0, planes 1 and the bit count. Palette entries
        // store 1 << Bits colours capped at 255 (4 bits gives 16, 8 bits gives 255), with planes
        // and bit count 0.
        const bool trueColor = w.Bits >= 24;
        const uint8_t head[4] = {uint8_t(w.Width), uint8_t(w.Height),
                                 uint8_t(trueColor ? 0 : std::min(1 << w.Bits, 255)), 0};
        out_.Put(head, 4);
        out_.Le16(trueColor ? 1 : 0);
        out_.Le16(trueColor ? uint32_t(w.Bits) : 0);
        out_.Le32(uint32_t(w.Size));
        out_.Le32(uint32_t(w.Offset));
    }
    // The stream is left after the last image, not after the directory.
    stream_.Seek(end, TSeekOrigin::Begin);
}

// Works on a copy, so the caller's bitmap keeps its size and format. ie1g images are resampled
// with rfNone and others with rfFastLinear. A limit error from ResampleImage, or a result of the
// wrong size, aborts with a reason.
bool TIconWriter::WriteImage(int width, int height, int bits, TWritten& written) {
    const int64_t before = out_.Written();
    // The working image: a copy with its alpha channel, at the requested size, in the
    // layout the bit count needs (ie1g for 1 bit, ie24RGB otherwise).
    TIEBitmap work;
    work.Assign(bitmap_);
    if (work.Width() != width || work.Height() != height) {
        const TResampleFilter filter = work.PixelFormat() == ie1g ? rfNone : rfFastLinear;
        bool done = false;
        try {
            done = ResampleImage(work, width, height, filter);
        } catch (const EIELimitError& e) {
            return Fail(std::string("cannot resample the image: ") + e.what());
        }
        if (!done || work.Width() != width || work.Height() != height)
            return Fail("cannot resample the image to " + std::to_string(width) + " x " + std::to_string(height));
    }
    const TIEPixelFormat layout = bits == 1 ? ie1g : ie24RGB;
    if (work.PixelFormat() != layout) work.SetPixelFormat(layout);
    // The format and size are checked again after SetPixelFormat, because the conversion may leave
    // the bitmap unchanged.
    if (work.PixelFormat() != layout || work.Width() != width || work.Height() != height)
        return Fail(std::string("cannot convert the image to ") + PixelFormatName(layout));

    // Transparent pixels (alpha below 255) of images that keep a mask, top row first.
    std::vector<uint8_t> transparent;
    // A mask is built only when there is an alpha channel and the bit count is not 24. Any alpha
    // value other than 255 counts as transparent, so a half-opaque pixel is masked out entirely.
    if (work.HasAlphaChannel() && bits != 24) {
        TIEBitmap* alpha = work.AlphaChannel();
        transparent.assign(size_t(width) * size_t(height), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                transparent[size_t(y) * size_t(width) + size_t(x)] = alpha->Pixels_ie8(x, y) != 255;
    }

    const int64_t xorRow = IcoXorRowBytes(width, bits), andRow = IcoAndRowBytes(width);
    // 24- and 32-bit images record an image size of 0; the others give the colour and mask rows
    // together, times the height.
    const uint32_t imageSize = bits >= 24 ? 0 : uint32_t((xorRow + andRow) * height);
    // A 40-byte bitmap info header. The height is doubled because the colour rows and the mask
    // rows both follow it; compression and the two colour counts are 0.
    out_.Le32(40);
    out_.Le32(uint32_t(width));
    out_.Le32(uint32_t(height * 2));
    out_.Le16(1);
    out_.Le16(uint32_t(bits));
    out_.Le32(0);
    out_.Le32(imageSize);
    out_.Le32(uint32_t(PelsPerMeter(params_.DpiX())));
    out_.Le32(uint32_t(PelsPerMeter(params_.DpiY())));
    out_.Le32(0);
    out_.Le32(0);
    WriteColorRows(work, bits, transparent);

    std::vector<uint8_t> row(static_cast<size_t>(andRow));
    // Mask rows run bottom-up like the colour rows, with the leftmost pixel in the top bit: x = 10
    // sets 0x80 >> 2 = 0x20 in byte 1. Without a mask every row is zero, so the whole image is
    // opaque.
    for (int y = height - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        if (!transparent.empty())
            for (int x = 0; x < width; ++x)
                if (transparent[size_t(y) * size_t(width) + size_t(x)]) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
        out_.Put(row);
    }
    written.Width = width;
    written.Height = height;
    written.Bits = bits;
    // The size is counted from the bytes out_ took since the image began, so the header and
    // palette are included.
    written.Size = out_.Written() - before;
    return !out_.Failed();
}

// Rows are written bottom-up and the loop stops as soon as a write has failed. Palette images use
// a quantiser built on the working image.
void TIconWriter::WriteColorRows(TIEBitmap& work, int bits, const std::vector<uint8_t>& transparent) {
    const int width = work.Width(), height = work.Height();
    const size_t xorRow = size_t(IcoXorRowBytes(width, bits));
    auto isTransparent = [&](int x, int y) {
        return !transparent.empty() && transparent[size_t(y) * size_t(width) + size_t(x)] != 0;
    };

    // Palette images: entry 0 black (the colour of transparent pixels, which the mask
    // leaves showing the screen), then the quantiser's 2^bits - 1 colours.
    std::unique_ptr<TIEQuantizer> quantizer;
    if (bits == 4 || bits == 8) {
        // 8 bits asks the quantiser for 255 colours. Black at index 0 makes 256 palette entries,
        // stored in params_.ColorMap and written as blue, green, red, 0.
        const int colors = (1 << bits) - 1;
        std::vector<TRGB> palette(size_t(colors), TRGB{});
        quantizer = std::make_unique<TIEQuantizer>(work, colors, palette.data());
        params_.ColorMap.assign(1, TRGB{});
        params_.ColorMap.insert(params_.ColorMap.end(), palette.begin(), palette.end());
        std::vector<uint8_t> table;
        for (const TRGB& c : params_.ColorMap)
            table.insert(table.end(), {c.b, c.g, c.r, 0});
        out_.Put(table);
    } else if (bits == 1) {
        // The 1-bit palette is black at index 0 and white at index 1, each followed by a zero
        // byte.
        const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        out_.Put(table, 8);
    }

    std::vector<uint8_t> row(xorRow);
    std::vector<uint8_t> indexes(static_cast<size_t>(width));
    TIEBitmap* alpha = work.HasAlphaChannel() ? work.AlphaChannel() : nullptr;
    for (int y = height - 1; y >= 0; --y) {
        if (out_.Failed()) return;
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = work.Scanline(y);
        switch (bits) {
        case 1:
            // Transparent pixels are black, so that the mask shows the screen unchanged.
            std::memcpy(row.data(), src, size_t((width + 7) / 8));
            for (int x = 0; x < width; ++x)
                if (isTransparent(x, y)) row[size_t(x >> 3)] &= uint8_t(~(0x80 >> (x & 7)));
            // Clears the padding bits after the last pixel: for width 10, 0xFF00 >> 2 is 0x3FC0,
            // whose low byte 0xC0 keeps only the two used bits of byte 1.
            if (width & 7) row[size_t(width >> 3)] &= uint8_t(0xFF00 >> (width & 7));
            break;
        case 4:
        case 8:
            // Quantiser indexes move up by one to skip the black entry. A transparent pixel, or an
            // index past the table (q >= 2^bits - 1), becomes 0. In 4-bit rows an even x fills the
            // high nibble and an odd x the low one.
            quantizer->MapRow(reinterpret_cast<const TRGB*>(src), indexes.data(), width);
            for (int x = 0; x < width; ++x) {
                const int q = indexes[size_t(x)];
                const uint8_t index = isTransparent(x, y) || q >= (1 << bits) - 1 ? 0 : uint8_t(q + 1);
                if (bits == 8)
                    row[size_t(x)] = index;
                else
                    row[size_t(x >> 1)] |= uint8_t((x & 1) ? index : index << 4);
            }
            break;
        case 24:
            std::memcpy(row.data(), src, size_t(width) * 3);
            break;
        default: // 32
            // Each pixel's three colour bytes are followed by its alpha value, or by 255 when
            // there is no alpha channel.
            for (int x = 0; x < width; ++x) {
                std::memcpy(row.data() + 4 * x, src + 3 * x, 3);
                row[size_t(4 * x + 3)] = alpha ? alpha->Pixels_ie8(x, y) : 255;
            }
            break;
        }
        out_.Put(row);
    }
}

} // namespace

// Every failure is reported only through progress's abort flag and reason.
void IcoWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::span<const int32_t> depths,
                    std::span<const TIEIcoImageSize> sizes, TIEProgressRecord& progress) {
    TIconWriter(stream, bitmap, params, progress).Write(depths, sizes);
}

} // namespace tw
