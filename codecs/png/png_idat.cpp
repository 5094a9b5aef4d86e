#include "codecs/png/png_idat.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/errors.h"
#include "image/threadpool.h"

namespace tw {

namespace {

// ---- the rows of the data stream ------------------------------------------------------

// Adam7: where each pass starts and how far apart its rows and columns are.
constexpr int kStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int kStartCol[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kColStep[7] = {8, 8, 4, 4, 2, 2, 1};

size_t RowBytesOf(int64_t pixels, int pixelBits) { return size_t((pixels * pixelBits + 7) / 8); }

// One pass of the image (the whole image when it is not interlaced): its rows follow
// each other in the data stream, the first of them after a row of zeros.
struct TPass {
    int Index = -1; // Adam7 pass 0..6, -1 for a plain image
    int64_t First = 0, Rows = 0, Cols = 0;
    size_t RowBytes = 0;
    int ImageRow(int64_t passRow) const {
        return Index < 0 ? int(passRow) : int(kStartRow[Index] + passRow * kRowStep[Index]);
    }
};

// The rows of the data stream: every row of every pass that has pixels, in order.
class TStreamRows {
  public:
    TStreamRows(const TPngImageLayout& l) : pixelBits_(l.BitDepth * l.Channels) {
        if (!l.Interlaced) {
            Add({-1, 0, l.Height, l.Width, RowBytesOf(l.Width, pixelBits_)});
            return;
        }
        for (int p = 0; p < 7; ++p) {
            const int64_t cols = l.Width > kStartCol[p] ? (l.Width - kStartCol[p] + kColStep[p] - 1) / kColStep[p] : 0;
            const int64_t rows = l.Height > kStartRow[p] ? (l.Height - kStartRow[p] + kRowStep[p] - 1) / kRowStep[p] : 0;
            if (cols > 0 && rows > 0) Add({p, 0, rows, cols, RowBytesOf(cols, pixelBits_)});
        }
    }
    int64_t Count() const { return count_; }
    const TPass& PassOf(int64_t row) const {
        size_t i = 0;
        while (i + 1 < passes_.size() && passes_[i + 1].First <= row) ++i;
        return passes_[i];
    }
    // The bytes of filtered data in all (a filter byte per row).
    uint64_t DataBytes() const {
        uint64_t n = 0;
        for (const TPass& p : passes_) n += uint64_t(p.Rows) * (p.RowBytes + 1);
        return n;
    }
    int PixelBits() const { return pixelBits_; }

  private:
    void Add(TPass p) {
        p.First = count_;
        count_ += p.Rows;
        passes_.push_back(p);
    }
    int pixelBits_;
    int64_t count_ = 0;
    std::vector<TPass> passes_;
};

// The rows of one pass as the filters see them, taken from a row source: the plain rows,
// or the pixels of an Adam7 pass.
class TPassRows {
  public:
    TPassRows(TPngRowSource& source, int pixelBits) : source_(source), pixelBits_(pixelBits) {}
    // Writes stream row `passRow` of pass into out (pass.RowBytes bytes).
    void Get(const TPass& pass, int64_t passRow, uint8_t* out) {
        const uint8_t* row = source_.Row(pass.ImageRow(passRow));
        if (pass.Index < 0) {
            std::memcpy(out, row, pass.RowBytes);
            return;
        }
        const int start = kStartCol[pass.Index], step = kColStep[pass.Index];
        if (pixelBits_ >= 8) {
            const size_t bytes = size_t(pixelBits_ / 8);
            for (int64_t i = 0; i < pass.Cols; ++i)
                std::memcpy(out + size_t(i) * bytes, row + size_t(start + i * step) * bytes, bytes);
            return;
        }
        // Pixels of 1, 2 or 4 bits, packed from the most significant bit.
        std::memset(out, 0, pass.RowBytes);
        const int perByte = 8 / pixelBits_, mask = (1 << pixelBits_) - 1;
        for (int64_t i = 0; i < pass.Cols; ++i) {
            const int64_t x = start + i * step;
            const int v = (row[x / perByte] >> (8 - pixelBits_ * (1 + int(x % perByte)))) & mask;
            out[i / perByte] = uint8_t(out[i / perByte] | (v << (8 - pixelBits_ * (1 + int(i % perByte)))));
        }
    }

  private:
    TPngRowSource& source_;
    int pixelBits_;
};

// Filters the rows of the data stream one after the other from a given row on.
class TRowFilter {
  public:
    TRowFilter(const TStreamRows& rows, TPngRowSource& source, int filters, int64_t maxRowBytes)
        : rows_(rows), passRows_(source, rows.PixelBits()), filters_(filters),
          bpp_(std::max(1, (rows.PixelBits() + 7) / 8)), cur_(size_t(maxRowBytes)), prev_(size_t(maxRowBytes)),
          out_(size_t(maxRowBytes) + 1), scratch_(size_t(maxRowBytes) + 1) {}

    // Starts at stream row `row`: the row above it is read when the filters need it.
    void Seek(int64_t row) {
        next_ = row;
        const TPass& pass = rows_.PassOf(row);
        const int64_t passRow = row - pass.First;
        std::fill(prev_.begin(), prev_.begin() + ptrdiff_t(pass.RowBytes), 0);
        if (passRow > 0 && NeedsRowAbove()) passRows_.Get(pass, passRow - 1, prev_.data());
    }

    // The filter byte and filtered bytes of the next row.
    const uint8_t* Next(size_t& length) {
        const TPass& pass = rows_.PassOf(next_);
        const int64_t passRow = next_ - pass.First;
        if (passRow == 0) std::fill(prev_.begin(), prev_.begin() + ptrdiff_t(pass.RowBytes), 0);
        passRows_.Get(pass, passRow, cur_.data());
        PngFilterRow(cur_.data(), prev_.data(), pass.RowBytes, bpp_, filters_, out_.data(), scratch_.data());
        std::swap(cur_, prev_);
        ++next_;
        length = pass.RowBytes + 1;
        return out_.data();
    }

  private:
    bool NeedsRowAbove() const { return (filters_ & (PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH)) != 0; }

    const TStreamRows& rows_;
    TPassRows passRows_;
    int filters_, bpp_;
    int64_t next_ = 0;
    std::vector<uint8_t> cur_, prev_, out_, scratch_;
};

// ---- filters ---------------------------------------------------------------------------

inline unsigned Magnitude(unsigned v) { return v < 128 ? v : 256 - v; }

inline int Paeth(int a, int b, int c) {
    int p = b - c, pc = a - c;
    const int pa = std::abs(p), pb = std::abs(pc);
    pc = std::abs(p + pc);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c;
}

// Writes filter `type` of row into out (filter byte first); returns the sum of the
// filtered bytes' magnitudes when asked to.
uint64_t ApplyFilter(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out,
                     bool sumUp) {
    out[0] = uint8_t(type);
    uint8_t* d = out + 1;
    uint64_t sum = 0;
    const size_t head = std::min(bpp, n);
    switch (type) {
    case 0:
        std::memcpy(d, row, n);
        break;
    case 1:
        for (size_t i = 0; i < head; ++i) d[i] = row[i];
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) d[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < head; ++i) d[i] = uint8_t(row[i] - prev[i] / 2);
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - (prev[i] + row[i - bpp]) / 2);
        break;
    default:
        for (size_t i = 0; i < head; ++i) d[i] = uint8_t(row[i] - prev[i]);
        for (size_t i = bpp; i < n; ++i) d[i] = uint8_t(row[i] - Paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
    if (sumUp)
        for (size_t i = 0; i < n; ++i) sum += Magnitude(d[i]);
    return sum;
}

// ---- zlib --------------------------------------------------------------------------------

// A deflate stream that collects its output in pieces of the IDAT chunk size, as libpng
// hands zlib its compression buffer.
class TDeflater {
  public:
    TDeflater(int level, int windowBits, int strategy) {
        if (deflateInit2(&z_, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK)
            throw EIEException("PNG: the compressor could not be started");
        ready_ = true;
        z_.next_out = buffer_;
        z_.avail_out = sizeof buffer_;
    }
    ~TDeflater() {
        if (ready_) deflateEnd(&z_);
    }
    TDeflater(const TDeflater&) = delete;
    TDeflater& operator=(const TDeflater&) = delete;

    void SetDictionary(const uint8_t* data, size_t length) {
        if (length > 0 && deflateSetDictionary(&z_, data, uInt(length)) != Z_OK)
            throw EIEException("PNG: the compressor refused its dictionary");
    }

    // Compresses data; flush is Z_NO_FLUSH, Z_FULL_FLUSH or Z_FINISH.
    void Add(const uint8_t* data, size_t length, int flush) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(length);
        for (;;) {
            const int ret = deflate(&z_, flush);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
                throw EIEException(std::string("PNG: compression failed (") + (z_.msg ? z_.msg : "zlib error") + ")");
            const bool full = z_.avail_out == 0;
            if (full) Drain();
            if (ret == Z_STREAM_END) break;
            if (flush == Z_NO_FLUSH) {
                if (z_.avail_in == 0) break;
            } else if (!full || ret == Z_BUF_ERROR) {
                // A flush is complete once zlib leaves output space unused; a finish
                // ends with the end of the stream.
                if (flush == Z_FINISH) throw EIEException("PNG: the compressed stream did not end");
                break;
            }
        }
        if (flush != Z_NO_FLUSH) Drain();
    }

    std::vector<uint8_t>& Output() { return out_; }

  private:
    void Drain() {
        out_.insert(out_.end(), buffer_, buffer_ + (sizeof buffer_ - z_.avail_out));
        z_.next_out = buffer_;
        z_.avail_out = sizeof buffer_;
    }

    z_stream z_{};
    bool ready_ = false;
    Bytef buffer_[PngIdatChunkBytes];
    std::vector<uint8_t> out_;
};

// libpng's choice of window for a small image: the smallest that holds the data.
int WindowBitsFor(uint64_t dataSize) {
    int windowBits = 15;
    if (dataSize <= 16384) {
        unsigned half = 1u << (windowBits - 1);
        while (dataSize + 262 <= half) {
            half >>= 1;
            --windowBits;
        }
    }
    return windowBits;
}

// libpng's correction of the zlib header of a small image: the window size it names
// is the smallest that holds the data.
void OptimizeHeader(uint8_t* data, uint64_t dataSize) {
    if (dataSize > 16384) return;
    unsigned cmf = data[0];
    if ((cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70) return;
    unsigned cinfo = cmf >> 4, half = 1u << (cinfo + 7);
    if (dataSize > half) return;
    do {
        half >>= 1;
        --cinfo;
    } while (cinfo > 0 && dataSize <= half);
    cmf = (cmf & 0x0f) | (cinfo << 4);
    data[0] = uint8_t(cmf);
    unsigned flg = data[1] & 0xe0u;
    flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
    data[1] = uint8_t(flg);
}

// What one band leaves for the writer.
struct TBand {
    std::vector<uint8_t> Data;
    uLong Adler = 1;
    uint64_t Length = 0; // bytes of filtered data
};

// Stops a job from the writer's side.
struct TStopWriting {};

} // namespace

void PngFilterRow(const uint8_t* row, const uint8_t* prev, size_t rowBytes, int bpp, int filters, uint8_t* out,
                  uint8_t* scratch) {
    constexpr int kTypes[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
    int allowed = 0;
    for (int t = 0; t < 5; ++t)
        if (filters & kTypes[t]) ++allowed;
    if (allowed <= 1) {
        int type = 0;
        for (int t = 0; t < 5; ++t)
            if (filters & kTypes[t]) type = t;
        ApplyFilter(type, row, prev, rowBytes, size_t(bpp), out, false);
        return;
    }
    // Without "none" among the filters, the first one tried is taken whatever its sum.
    uint64_t best = UINT64_MAX;
    for (int t = 0; t < 5; ++t) {
        if (!(filters & kTypes[t])) continue;
        const uint64_t sum = ApplyFilter(t, row, prev, rowBytes, size_t(bpp), scratch, true);
        if (sum < best) {
            best = sum;
            std::memcpy(out, scratch, rowBytes + 1);
        }
    }
}

bool PngWriteImageData(const TPngImageData& image) {
    const TPngImageLayout& l = image.Layout;
    const TStreamRows rows(l);
    const size_t fullRowBytes = RowBytesOf(l.Width, rows.PixelBits());

    // The filters libpng would use for this image, and the strategy that goes with them.
    int filters = l.Filters != 0 ? l.Filters : ((l.Palette || l.BitDepth < 8) ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
    if (l.Height == 1) filters &= ~(PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (l.Width == 1) filters &= ~(PNG_FILTER_SUB | PNG_FILTER_AVG | PNG_FILTER_PAETH);
    if (filters == 0) filters = PNG_FILTER_NONE;
    const int strategy = filters != PNG_FILTER_NONE ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    // libpng sizes the window of small images by the data they hold.
    const uint64_t dataSize = (fullRowBytes < 32768 && l.Height < 32768) ? rows.DataBytes() : 0xffffffffu;

    const int64_t bandRows = std::max<int64_t>(1, PngBandBytes / int64_t(fullRowBytes + 1));
    const int64_t bandCount64 = (rows.Count() + bandRows - 1) / bandRows;
    if (bandCount64 > INT_MAX) throw EIEException("PNG: the image has too many rows");
    const int bandCount = int(bandCount64);

    std::vector<TBand> bands(static_cast<size_t>(bandCount));
    const auto work = [&](int b) {
        const int64_t first = int64_t(b) * bandRows, end = std::min(rows.Count(), first + bandRows);
        std::unique_ptr<TPngRowSource> source = image.MakeSource();
        TRowFilter filter(rows, *source, filters, int64_t(fullRowBytes));
        const bool last = b == bandCount - 1;
        TDeflater z(l.Level, b == 0 ? WindowBitsFor(dataSize) : -15, strategy);
        if (b > 0) {
            // The dictionary: the last 32 KiB of the data before the band.
            int64_t from = first;
            uint64_t bytes = 0;
            while (from > 0 && bytes < 32768) bytes += rows.PassOf(--from).RowBytes + 1;
            std::vector<uint8_t> before;
            before.reserve(size_t(bytes));
            filter.Seek(from);
            for (int64_t r = from; r < first; ++r) {
                size_t n = 0;
                const uint8_t* f = filter.Next(n);
                before.insert(before.end(), f, f + n);
            }
            const size_t keep = std::min<size_t>(before.size(), 32768);
            z.SetDictionary(before.data() + before.size() - keep, keep);
        } else {
            filter.Seek(first);
        }
        TBand& band = bands[size_t(b)];
        for (int64_t r = first; r < end; ++r) {
            size_t n = 0;
            const uint8_t* f = filter.Next(n);
            band.Adler = adler32(band.Adler, f, uInt(n));
            band.Length += n;
            z.Add(f, n, Z_NO_FLUSH);
        }
        z.Add(nullptr, 0, last ? Z_FINISH : Z_FULL_FLUSH);
        band.Data.swap(z.Output());
    };

    // The stream goes out in chunks of libpng's buffer size, the last one shorter.
    std::vector<uint8_t> pending;
    bool first = true;
    uLong adler = 1;
    const auto flush = [&](bool all) {
        size_t at = 0;
        while (pending.size() - at >= PngIdatChunkBytes || (all && at < pending.size())) {
            const size_t n = std::min(PngIdatChunkBytes, pending.size() - at);
            if (first) {
                OptimizeHeader(pending.data(), dataSize);
                first = false;
            }
            if (!image.WriteChunk(pending.data() + at, n)) throw TStopWriting{};
            at += n;
        }
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(at));
    };
    const int64_t passes = l.Interlaced ? 7 : 1;
    const auto done = [&](int b) {
        TBand& band = bands[size_t(b)];
        pending.insert(pending.end(), band.Data.begin(), band.Data.end());
        std::vector<uint8_t>().swap(band.Data);
        adler = adler32_combine(adler, band.Adler, z_off_t(band.Length));
        if (b == bandCount - 1 && bandCount > 1) {
            // The stream's checksum, which the last band (a raw deflate stream) leaves out.
            const uint8_t tail[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
            pending.insert(pending.end(), tail, tail + 4);
        }
        flush(b == bandCount - 1);
        if (image.Progress) {
            // Row steps as libpng counts them: every image row in every pass.
            const int64_t end = std::min(rows.Count(), int64_t(b + 1) * bandRows);
            int64_t steps = int64_t(l.Height) * passes;
            if (end < rows.Count()) {
                const TPass& pass = rows.PassOf(end - 1);
                steps = int64_t(std::max(pass.Index, 0)) * l.Height + pass.ImageRow(end - 1 - pass.First) + 1;
            }
            image.Progress(steps);
        }
    };

    try {
        // At most a few bands wait for their turn, so memory stays bounded.
        if (image.Parallel) {
            TIEThreadPool& pool = EngineThreadPool();
            pool.RunOrdered(bandCount, pool.Threads() + 2, work, done);
        } else {
            for (int b = 0; b < bandCount; ++b) {
                work(b);
                done(b);
            }
        }
    } catch (const TStopWriting&) {
        return false;
    }
    return true;
}

} // namespace tw
