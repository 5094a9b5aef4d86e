/*
 * Shared helpers of the processing operations. Size checks raise EIELimitError before anything is
 * allocated, and the allocation wrappers raise the same error when the store refuses. Both kinds
 * of check rest on AlignedRowBytes and the two limit functions. TRowSet builds a table of row
 * addresses, and RowBands runs work in bands of rows, serially or on the engine pool. The
 * alpha-expansion, copy and fill routines hold a TAccessScope for as long as they touch scanlines.
 */
#include "proc/procutil.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "image/errors.h"

namespace tw::proc {

int64_t AlignedRowBytes(int64_t width, int bitsPerPixel) {
    if (width < 0 || bitsPerPixel <= 0 || width > INT32_MAX) return -1;
    // Rows are padded to whole 32-bit words. For example, width 10 at 24 bits gives 240 bits,
    // (240+31)/32 = 8 words, so 32 bytes.
    int64_t bytes = ((width * bitsPerPixel + 31) / 32) * 4;
    return bytes > INT32_MAX ? -1 : bytes;
}

int64_t ImageBytesLimit(TIEBitmap& forBitmap) {
    // Beyond this even a file-backed image is not a sensible request.
    constexpr int64_t fileLimit = int64_t(1) << 36;
    int64_t memory = std::max<int64_t>(forBitmap.MemoryThreshold, 0);
    // A device-location bitmap is held to its MemoryThreshold, with a negative threshold counting
    // as 0. Memory and file images get at least 2^36 bytes.
    return forBitmap.Location() == ieTBitmap ? memory : std::max(memory, fileLimit);
}

int64_t WorkBytesLimit() { return DefaultMemoryThreshold(); }

static std::string SizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

void CheckImageSize(int64_t width, int64_t height, TIEPixelFormat format, int64_t limitBytes) {
    int64_t row = AlignedRowBytes(width, BitsPerPixelOf(format));
    // Dividing the limit by the row length instead of multiplying row by height cannot overflow.
    // For example, a limit of 100 and a row of 32 allow a height up to 3. Checking row > 0 also
    // rejects the -1 that AlignedRowBytes returns for impossible rows.
    bool ok = width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX && row > 0 &&
              height <= limitBytes / row;
    if (!ok)
        throw EIELimitError("Image too large: " + SizeText(width, height) + " " + PixelFormatName(format));
}

TIEPixelFormat AllocateOrThrow(TIEBitmap& bitmap, int width, int height, TIEPixelFormat format) {
    if (!bitmap.Allocate(width, height, format) || bitmap.IsEmpty())
        throw EIELimitError("Not enough memory for a " + SizeText(width, height) + " " +
                            PixelFormatName(format) + " image");
    return bitmap.PixelFormat();
}

void CheckWorkSize(int64_t width, int64_t height, int64_t bytesPerPixel) {
    // Two divisions instead of a product keep the test free of overflow.
    bool ok = width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX &&
              width <= WorkBytesLimit() / bytesPerPixel / height;
    if (!ok) throw EIELimitError("Image too large: work buffer of " + SizeText(width, height));
}

void AllocateWork(TIEWorkBitmap& work, int width, int height, int bitsPerPixel) {
    // Formats under 8 bits per pixel are counted as one byte per pixel.
    CheckWorkSize(width, height, std::max(1, bitsPerPixel / 8));
    work.Allocate(width, height, bitsPerPixel);
    // A buffer that came back smaller than asked for, or with no bits, counts as a failed
    // allocation.
    if (work.Width != width || work.Height != height || !work.Bits())
        throw EIELimitError("Not enough memory for a " + SizeText(width, height) + " work buffer");
}

TRowSet::TRowSet(TIEBitmap& bitmap) {
    int h = bitmap.Height();
    rows_.resize(size_t(std::max(h, 0)));
    if (h <= 0) return;
    if (bitmap.Location() != ieFile) {
        // These pointers point into the bitmap's own rows.
        for (int y = 0; y < h; ++y) rows_[size_t(y)] = bitmap.Scanline(y);
        return;
    }
    // A file image is read into memory whole: refuse what memory cannot hold.
    size_t rl = size_t(bitmap.RowLength());
    // The copy is checked against the work limit as rl x h single bytes before it is allocated.
    CheckWorkSize(int64_t(rl), h, 1);
    copy_.resize(rl * size_t(h));
    TAccessScope read(bitmap, iedRead);
    for (int y = 0; y < h; ++y) {
        std::memcpy(copy_.data() + rl * size_t(y), bitmap.Scanline(y), rl);
        rows_[size_t(y)] = copy_.data() + rl * size_t(y);
    }
}

void RowBands(const TIEBands& bands, bool parallel, const std::function<void(int)>& body,
              const std::function<void(int64_t)>& after) {
    const auto done = [&](int b) {
        for (int64_t r = bands.First(b); r < bands.End(b); ++r) after(r);
    };
    if (!parallel) {
        for (int b = 0; b < bands.Count; ++b) {
            body(b);
            if (after) done(b);
        }
    } else if (after) {
        // Because after is set, the bands run on the pool and done is called per band in band
        // order.
        EngineThreadPool().RunOrdered(bands.Count, INT32_MAX, body, done);
    } else {
        EngineThreadPool().Run(bands.Count, body);
    }
}

void RowBands(int64_t rows, int64_t rowBytes, bool parallel, const std::function<void(int64_t, int64_t)>& body,
              const std::function<void(int64_t)>& after) {
    const TIEBands bands(rows, rowBytes);
    RowBands(bands, parallel, [&](int b) { body(bands.First(b), bands.End(b)); }, after);
}

TIEBitmap& AlphaAsBytes(TIEBitmap& alpha, std::unique_ptr<TIEBitmap>& holder) {
    if (alpha.PixelFormat() != ie1g) return alpha;
    int w = alpha.Width(), h = alpha.Height();
    holder = std::make_unique<TIEBitmap>();
    AllocateOrThrow(*holder, w, h, ie8g);
    TAccessScope read(alpha, iedRead);
    TAccessScope write(*holder, iedWrite);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = alpha.Scanline(y);
        uint8_t* d = holder->Scanline(y);
        // A set bit becomes fully opaque (255) and a clear bit becomes 0.
        for (int x = 0; x < w; ++x) d[x] = GetBit(s, x) ? 255 : 0;
    }
    holder->Full = alpha.Full;
    return *holder;
}

void CopyAllRows(TIEBitmap& source, TIEBitmap& target) {
    // Only the overlap is copied: the smaller height and the shorter row length.
    int h = std::min(source.Height(), target.Height());
    size_t bytes = size_t(std::min(source.RowLength(), target.RowLength()));
    TAccessScope read(source, iedRead);
    TAccessScope write(target, iedWrite);
    for (int y = 0; y < h; ++y) std::memcpy(target.Scanline(y), source.Scanline(y), bytes);
}

void FillPixels(uint8_t* row, int width, const uint8_t* pixel, int bytes) {
    if (width <= 0) return;
    if (bytes == 1) {
        std::memset(row, pixel[0], size_t(width));
        return;
    }
    std::memcpy(row, pixel, size_t(bytes));
    // Doubling copies: each memcpy copies what is already there.
    size_t done = size_t(bytes), total = size_t(width) * size_t(bytes);
    // Each pass copies the already filled prefix, capped at what remains. For example, a 3-byte
    // pixel at width 5 (15 bytes) goes 3 → 6 → 12 → 15.
    while (done < total) {
        size_t n = std::min(done, total - done);
        std::memcpy(row + done, row, n);
        done += n;
    }
}

void FillBitmap(TIEBitmap& bitmap, const uint8_t* pixel) {
    int w = bitmap.Width(), h = bitmap.Height();
    TIEPixelFormat f = bitmap.PixelFormat();
    TAccessScope write(bitmap, iedWrite);
    size_t rl = size_t(bitmap.RowLength());
    for (int y = 0; y < h; ++y) {
        uint8_t* d = bitmap.Scanline(y);
        // A 1-bit row is set or cleared byte by byte across its whole length, padding included,
        // depending on whether pixel[0] is nonzero.
        if (f == ie1g) std::memset(d, pixel[0] ? 0xFF : 0, rl);
        else FillPixels(d, w, pixel, PixelBytes(f));
    }
}

} // namespace tw::proc
