// TiffReadStream: the page chosen from the directory chain, its tags into the record, and
// its strips or tiles decoded into the bitmap.
#include <algorithm>
#include <cstring>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_jpeg.h"
#include "codecs/tiff/tiff_page.h"
#include "codecs/tiff/tiff_rows.h"
#include "image/threadpool.h"
#include "io/limits.h"
#include "proc/imageproc.h"

namespace tw {

namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

// The pixel format a page is read into.
TIEPixelFormat TargetFormat(const TTiffPage& page, bool native) {
    // The tests run in order and the first match wins. A one-bit, single-sample gray page stays
    // 1-bit even when it is JPEG-compressed or native is false. Every other JPEG or non-native
    // page is read as 24-bit RGB. For example, a 16-bit RGB page gets ieRGB48 with native set and
    // ie24RGB without it. A 16-bit palette page passes no test and also ends at ie24RGB.
    const uint32_t ph = page.Photometric;
    const bool gray = ph == tpWhiteIsZero || ph == tpBlackIsZero;
    if (page.Bits == 1 && page.Samples == 1 && gray) return ie1g;
    if (page.Compression == tcJpeg || page.Compression == tcOJpeg || !native) return ie24RGB;
    if (ph == tpPalette && page.Samples == 1 && page.Bits <= 8) return ie8p;
    if (gray && page.Samples == 1) return page.Bits <= 8 ? ie8g : ie16g;
    if (ph == tpSeparated && page.Samples >= 4 && (page.Bits == 8 || page.Bits == 16)) return ieCMYK;
    if (ph == tpRGB && page.Samples >= 3 && page.Bits > 8) return ieRGB48;
    return ie24RGB;
}

// The arrangement of a page's strips or tiles.
struct TLayout {
    uint32_t ChunkWidth = 0, ChunkLength = 0; // pixels and rows of a full chunk
    // Across and Down count the chunks in one row and one column of a plane. Planes is the sample
    // count for planar configuration 2, and 1 otherwise.
    uint32_t Across = 1, Down = 1;
    uint32_t Planes = 1;
    // Chunk k of plane p sits at index p * PerPlane() + k in the offset and byte-count lists.
    uint64_t PerPlane() const { return uint64_t(Across) * Down; }
};

// Returns an empty string on success, else the reason. Chunk counts round up: a 1000-pixel-wide
// image with 256-wide tiles gets Across = (1000 + 255) / 256 = 4, and the last tile holds only
// 1000 - 768 = 232 image columns.
std::string MakeLayout(const TTiffPage& page, TLayout& l) {
    l.Planes = page.Planar == 2 ? page.Samples : 1;
    if (page.Planar != 1 && page.Planar != 2) return "planar configuration " + Num(page.Planar) + " is not valid";
    if (page.Tiled) {
        if (page.TileWidth == 0 || page.TileLength == 0)
            return "the tiles have no size (" + Num(page.TileWidth) + " x " + Num(page.TileLength) + ")";
        const std::string tooLarge = CheckImageSize(page.TileWidth, page.TileLength);
        if (!tooLarge.empty()) return "tile: " + tooLarge;
        const uint64_t tileArea = uint64_t(page.TileWidth) * page.TileLength;
        // A tile may reach past the image, but its area is capped at the larger of 16 times the
        // image area and 2^20 pixels. A tiny image therefore cannot demand a huge tile buffer.
        if (tileArea > std::max<uint64_t>(uint64_t(page.Width) * page.Height * 16, uint64_t(1) << 20))
            return "the tiles (" + Num(page.TileWidth) + " x " + Num(page.TileLength) + ") are far larger than the image";
        l.ChunkWidth = page.TileWidth;
        l.ChunkLength = page.TileLength;
        l.Across = uint32_t((uint64_t(page.Width) + page.TileWidth - 1) / page.TileWidth);
        l.Down = uint32_t((uint64_t(page.Height) + page.TileLength - 1) / page.TileLength);
    } else {
        l.ChunkWidth = page.Width;
        l.ChunkLength = page.RowsPerStrip;
        // Strips span the full width, so Across stays 1. The division relies on RowsPerStrip being
        // at least 1, as the page description keeps it.
        l.Down = uint32_t((uint64_t(page.Height) + page.RowsPerStrip - 1) / page.RowsPerStrip);
    }
    const uint64_t needed = l.PerPlane() * l.Planes;
    const char* what = page.Tiled ? "tiles" : "strips";
    // Only a shortfall is refused; extra offsets are ignored. ByteCounts may be shorter than
    // Offsets, which each chunk handles by marking its count unknown.
    if (page.Offsets.size() < needed)
        return "the page lists " + Num(page.Offsets.size()) + " " + what + ", " + Num(needed) + " are needed";
    return {};
}

// The largest strip or tile (decompressed, all planes) that is decoded side by side with
// others.
constexpr uint64_t kParallelChunkBytes = uint64_t(16) << 20;

// A strip or tile decompressed ahead of its turn.
struct TChunk {
    // One buffer per plane, each holding the chunk's stored rows of that plane.
    std::vector<std::vector<uint8_t>> Planes;
    std::vector<uint8_t> Raw; // its bytes as stored
    std::string Error;        // why it could not be decompressed
};

// Ends the reading of the chunks: an error (its reason) or an abort (no reason).
struct TStop {
    // Empty when the progress record reports an abort, so Read then returns no error.
    std::string Reason;
};

// Reads the page's strips or tiles into bitmap (allocated by the caller).
class TPageReader {
  public:
    // The reader keeps references only, so source, page, layout, bitmap, progress and params must
    // outlive it.
    TPageReader(TTiffSource& source, const TTiffPage& page, const TLayout& layout, TIEBitmap& bitmap, TIEMask* mask,
                TIEProgressRecord& progress, TIOParamsVals& params)
        : source_(source), page_(page), l_(layout), bitmap_(bitmap), mask_(mask), progress_(progress),
          params_(params) {}

    // Checks the predictor and refuses a file too short for its image. It then decodes each chunk,
    // side by side when allowed, and converts its rows into the bitmap. Returns the reason of the
    // failing chunk, or an empty string on success or abort.
    std::string Read(TTiffRowConverter& conv) {
        // An LZW decoder set in the record takes precedence over the installed default.
        codecs_.Lzw = params_.TiffLzwDecompressor ? params_.TiffLzwDecompressor : DefaultTiffLzwDecompressor;
        // Horizontal prediction is undone only for LZW and Deflate pages; with any other
        // compression a Predictor of 2 is ignored. An unknown predictor value is likewise refused
        // only for these three compressions.
        const bool predict = page_.Predictor == 2 && (page_.Compression == tcLzw || page_.Compression == tcAdobeDeflate ||
                                                       page_.Compression == tcDeflate);
        predictor_ = predict;
        if (page_.Predictor != 1 && page_.Predictor != 2 && (page_.Compression == tcLzw ||
                                                             page_.Compression == tcAdobeDeflate ||
                                                             page_.Compression == tcDeflate))
            return "predictor " + Num(page_.Predictor) + " is not supported";
        if (predict && page_.Bits != 8 && page_.Bits != 16)
            return "horizontal prediction of " + Num(page_.Bits) + "-bit samples is not supported";
        if (predict && conv.RowsPerGroup() > 1) return "horizontal prediction of subsampled YCbCr is not supported";

        // group is the number of image rows one stored row covers, more than 1 only for subsampled
        // YCbCr. Stored rows are counted in groups throughout.
        const uint32_t group = conv.RowsPerGroup();
        const uint32_t planeSamples = l_.Planes > 1 ? 1 : page_.Samples;
        // With separate planes a plane row holds one sample per pixel; otherwise it is the
        // converter's stored row. A zero from either computation is taken as rows too long to
        // handle.
        const uint64_t planeRowBytes = l_.Planes > 1 ? TiffRowBytes(l_.ChunkWidth, 1, page_.Bits)
                                                     : conv.StoredRowBytes(l_.ChunkWidth);
        const uint64_t rowBytes = conv.StoredRowBytes(l_.ChunkWidth);
        if (planeRowBytes == 0 || rowBytes == 0) return "the rows are too long";
        const uint64_t groupsPerChunk = (uint64_t(l_.ChunkLength) + group - 1) / group;

        // A file too short for the image it declares is refused before memory is taken.
        // Strips hold only the rows left in the image; tiles are always whole.
        const uint64_t rowsInPlane = page_.Tiled ? uint64_t(l_.ChunkLength) * l_.Down : page_.Height;
        const uint64_t groupsInPlane = page_.Tiled ? groupsPerChunk * l_.Down : (rowsInPlane + group - 1) / group;
        // This is the decompressed size of all chunks of all planes. For example, 3 planes of
        // 100-row strips with group 1 and 400-byte plane rows give 400 * 100 * 1 * 3 = 120000.
        const uint64_t rawTotal = planeRowBytes * groupsInPlane * l_.Across * l_.Planes;
        const uint64_t least = TiffLeastCompressedSize(page_, rawTotal, rowsInPlane);
        if (least > uint64_t(source_.Size()))
            return "a " + Num(page_.Width) + " x " + Num(page_.Height) + " image cannot come from a file of " +
                   Num(uint64_t(source_.Size())) + " bytes";

        // Scratch for interleaving the planes of one stored row, needed only for planar pages.
        std::vector<uint8_t> contig(l_.Planes > 1 ? size_t(rowBytes) : 0);
        // One bitmap row and one mask row per image row of a group.
        std::vector<uint8_t*> dest(group), mrows(group);
        const int width = int(page_.Width), height = int(page_.Height);
        // Progress counts each image row once per chunk column, so a page with 4 tiles across
        // steps about 4 times per row.
        progress_.Begin(int64_t(height) * l_.Across);

        // The strips or tiles are decompressed side by side on the engine's pool, each into
        // a buffer of its own, and their rows go into the bitmap in order on this thread.
        // Only the library's own codecs are shared between threads (an installed LZW
        // decoder may not expect it), and only small chunks, so that the buffers in flight
        // stay a small allowance beside the bitmap.
        const uint64_t count = l_.PerPlane();
        // The decompressed size of one full chunk across all planes, which is compared with
        // kParallelChunkBytes.
        const uint64_t chunkBytes = planeRowBytes * groupsPerChunk * l_.Planes;
        TIEThreadPool& pool = EngineThreadPool();
        // Parallel decoding also needs more than one chunk and a chunk count that fits the pool's
        // int index. Uncompressed pages are always read one chunk at a time.
        const bool parallel = pool.Threads() > 1 && page_.Compression != tcNone && count > 1 &&
                              count <= uint64_t(INT32_MAX) && chunkBytes <= kParallelChunkBytes &&
                              (page_.Compression != tcLzw || codecs_.Lzw == DefaultTiffLzwDecompressor);
        // Chunk k uses slot k % window. With a window of 5, chunks 0 and 5 share slot 0, so chunk
        // 5 must not be decoded before chunk 0's rows are placed. Without parallelism the window
        // is 1, and one slot serves every chunk.
        const int window = parallel ? pool.Threads() + 1 : 1;
        std::vector<TChunk> slots(static_cast<size_t>(window));

        // Decompresses chunk k (all its planes) into its slot.
        const auto work = [&](uint64_t k) {
            TChunk& slot = slots[size_t(k % uint64_t(window))];
            // Slots are reused, so an earlier chunk's error must be cleared before this one
            // starts.
            slot.Error.clear();
            slot.Planes.resize(l_.Planes);
            // j is the chunk's row in the grid and i its column: with 4 chunks across, chunk 9 is
            // j = 2, i = 1.
            const uint32_t j = uint32_t(k / l_.Across), i = uint32_t(k % l_.Across);
            // The last strip holds only the rows left: a height of 1000 with 256 rows per strip
            // gives 1000 - 768 = 232 rows for strip 3. Tiles are always decoded whole.
            const uint32_t rows = page_.Tiled ? l_.ChunkLength : std::min(l_.ChunkLength, page_.Height - j * l_.ChunkLength);
            for (uint32_t p = 0; p < l_.Planes; ++p) {
                const uint64_t index = p * l_.PerPlane() + uint64_t(j) * l_.Across + i;
                TTiffChunk c;
                c.Offset = page_.Offsets[index];
                c.CountKnown = index < page_.ByteCounts.size();
                c.Count = c.CountKnown ? page_.ByteCounts[index] : 0;
                c.Width = l_.ChunkWidth;
                // Stored rows: one per group of image rows, rounded up.
                c.Rows = (rows + group - 1) / group;
                c.RowBytes = planeRowBytes;
                slot.Planes[p].resize(size_t(planeRowBytes * c.Rows));
                std::string err = TiffDecompressChunk(source_, page_, c, codecs_, slot.Raw, slot.Planes[p].data());
                if (!err.empty()) {
                    // The error names the chunk by its index over all planes, and the chunk stops
                    // at its first failing plane. The error is raised only when done reaches this
                    // chunk.
                    slot.Error = Where(index) + err;
                    return;
                }
                // The predictor is undone plane by plane before any interleaving, with one sample
                // per pixel when the planes are separate.
                if (predictor_)
                    for (uint32_t g = 0; g < c.Rows; ++g)
                        TiffUndoPredictor(slot.Planes[p].data() + g * planeRowBytes, l_.ChunkWidth, planeSamples,
                                          page_.Bits, page_.BigEndian);
            }
        };
        // Puts the rows of chunk k into the bitmap; raises TStop at an error or an abort.
        const auto done = [&](uint64_t k) {
            TChunk& slot = slots[size_t(k % uint64_t(window))];
            if (!slot.Error.empty()) throw TStop{slot.Error};
            const uint32_t j = uint32_t(k / l_.Across), i = uint32_t(k % l_.Across);
            const uint32_t y0 = j * l_.ChunkLength;
            const uint32_t rows = page_.Tiled ? l_.ChunkLength : std::min(l_.ChunkLength, page_.Height - y0);
            const uint32_t groups = (rows + group - 1) / group;
            const uint32_t x0 = i * l_.ChunkWidth;
            // The chunk's columns that lie inside the image, so a right-edge tile is cut to the
            // image width.
            const int n = std::min<int>(int(l_.ChunkWidth), width - int(x0));
            for (uint32_t g = 0; g < groups; ++g) {
                const int y = int(y0 + g * group);
                // Tiles reach past the image bottom; their extra groups are skipped.
                if (y >= height) break;
                const uint8_t* row = Row(slot.Planes, g, planeRowBytes, contig);
                for (uint32_t r = 0; r < group; ++r) {
                    const bool inside = y + int(r) < height;
                    // For groups of several rows, each row is held with KeepScanline and released
                    // after the conversion. Rows past the image bottom get a null destination, and
                    // so do mask rows when there is no mask.
                    dest[r] = inside ? (group > 1 ? bitmap_.KeepScanline(y + int(r)) : bitmap_.Scanline(y)) : nullptr;
                    mrows[r] = inside && mask_ ? mask_->Scanline(y + int(r)) : nullptr;
                }
                // The converter writes n pixels, starting at column x0, into every row of the
                // group.
                conv.Convert(row, int(x0), n, dest.data(), mrows.data());
                if (group > 1)
                    for (uint8_t* d : dest)
                        if (d) bitmap_.ReleaseScanline(d);
                for (uint32_t r = 0; r < group && y + int(r) < height; ++r) progress_.Step();
                // An abort stops after the current group; rows already written stay in the bitmap.
                if (progress_.Aborted()) throw TStop{};
            }
        };
        try {
            if (parallel) {
                pool.RunOrdered(int(count), window, [&](int k) { work(uint64_t(k)); },
                                [&](int k) { done(uint64_t(k)); });
            } else {
                // Each chunk is decoded and placed before the next, so the single slot suffices
                // and the first failing chunk in order is the one reported.
                for (uint64_t k = 0; k < count; ++k) {
                    work(k);
                    done(k);
                }
            }
        } catch (const TStop& stop) {
            return stop.Reason;
        }
        return {};
    }

    // JPEG-compressed strips or tiles: each chunk is a datastream of its own.
    std::string ReadJpeg() {
        // Each chunk decodes to a bitmap of its own. Its top-left cols x rows pixels are copied, 3
        // bytes per pixel, into the 24-bit target. A decoded part smaller than the chunk's share
        // of the image is refused.
        if (l_.Planes > 1) return "planar JPEG pages are not supported";
        const int width = int(page_.Width), height = int(page_.Height);
        // Progress steps once per chunk here, not once per row.
        progress_.Begin(int64_t(l_.PerPlane()));
        for (uint32_t j = 0; j < l_.Down; ++j) {
            const uint32_t y0 = j * l_.ChunkLength;
            const int rows = std::min<int>(int(l_.ChunkLength), height - int(y0));
            for (uint32_t i = 0; i < l_.Across; ++i) {
                const uint32_t x0 = i * l_.ChunkWidth;
                const int cols = std::min<int>(int(l_.ChunkWidth), width - int(x0));
                const uint64_t index = uint64_t(j) * l_.Across + i;
                TTiffChunk c;
                c.Offset = page_.Offsets[index];
                c.CountKnown = index < page_.ByteCounts.size();
                c.Count = c.CountKnown ? page_.ByteCounts[index] : 0;
                TIEBitmap part;
                std::string err = TiffDecodeJpegChunk(source_, page_, c, params_, part);
                if (err.empty() && (part.Width() < cols || part.Height() < rows))
                    err = "its JPEG data holds " + Num(uint64_t(part.Width())) + " x " + Num(uint64_t(part.Height())) +
                          " pixels, " + Num(uint64_t(cols)) + " x " + Num(uint64_t(rows)) + " are needed";
                if (!err.empty()) return Where(index) + err;
                for (int r = 0; r < rows; ++r)
                    std::memcpy(bitmap_.Scanline(int(y0) + r) + size_t(x0) * 3, part.Scanline(r), size_t(cols) * 3);
                progress_.Step();
                // An abort returns no error and leaves the remaining chunks unread.
                if (progress_.Aborted()) return {};
            }
        }
        return {};
    }

  private:
    std::string Where(uint64_t index) const { return std::string(page_.Tiled ? "tile " : "strip ") + Num(index) + ": "; }

    // Stored row g of a chunk (its predictor undone), planes interleaved.
    const uint8_t* Row(const std::vector<std::vector<uint8_t>>& planes, uint32_t g, uint64_t planeRowBytes,
                       std::vector<uint8_t>& contig) const {
        // A single plane is already contiguous. Otherwise the planes of row g are interleaved into
        // contig, which the next call overwrites.
        if (planes.size() == 1) return planes[0].data() + g * planeRowBytes;
        std::vector<const uint8_t*> rows(planes.size());
        for (size_t p = 0; p < planes.size(); ++p) rows[p] = planes[p].data() + g * planeRowBytes;
        TiffInterleavePlanes(rows, l_.ChunkWidth, page_.Bits, contig.data());
        return contig.data();
    }

    TTiffSource& source_;
    const TTiffPage& page_;
    const TLayout& l_;
    TIEBitmap& bitmap_;
    TIEMask* mask_;
    TIEProgressRecord& progress_;
    TIOParamsVals& params_;
    TTiffCodecs codecs_;
    bool predictor_ = false;
};

// Allocates the bitmap for the page and chooses the row conversion; a bitmap that cannot
// take the page's own format (a device bitmap) gets 24 bits instead.
std::string PrepareBitmap(const TTiffPage& page, TIEBitmap& bitmap, bool native, bool withMask,
                          TTiffRowConverter& conv, TIOParamsVals& params) {
    // Makes at most two attempts: first the wanted format, then 24-bit RGB. A JPEG page needs no
    // converter and accepts only a 24-bit bitmap. For other pages the converter is set up for the
    // format obtained; a failed setup gets a second try in 24 bits, unless the format already was
    // 24-bit or 1-bit, in which case its error is final.
    const bool ccitt = page.Compression == tcCcittRle || page.Compression == tcCcittT4 || page.Compression == tcCcittT6;
    TIEPixelFormat want = TargetFormat(page, native);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The bitmap must come out with exactly the page's size, or the page is refused.
        if (!bitmap.Allocate(int(page.Width), int(page.Height), want) || bitmap.Width() != int(page.Width) ||
            bitmap.Height() != int(page.Height))
            return "no bitmap of " + Num(page.Width) + " x " + Num(page.Height) + " pixels could be allocated";
        const TIEPixelFormat got = bitmap.PixelFormat();
        if (page.Compression == tcJpeg) {
            if (got == ie24RGB) return {};
        } else if (got == want || got == ie24RGB) {
            std::string err = conv.Setup(page, got, withMask, ccitt, &params);
            if (err.empty() || got == ie24RGB || got == ie1g) return err;
        }
        want = ie24RGB;
    }
    return "no bitmap of a format the page can be read into could be allocated";
}

// Fills all 256 entries, using TRGB{} past the end of the map, so a short or missing map still
// leaves a complete palette.
void FillPalette(TIEBitmap& bitmap, const std::vector<TRGB>& map) {
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, size_t(i) < map.size() ? map[size_t(i)] : TRGB{});
}

} // namespace

// Failures are reported through progress.Abort with a "TIFF: " prefix and never returned.
// imageCount is set once the chain has been walked, even when the chosen page then fails.
void TiffReadStream(TIEBitmap& bitmap, TStream& stream, int32_t& imageCount, const TTiffReadOptions& o,
                    std::unique_ptr<TIEMask>& alpha, TIEProgressRecord& progress, TIOParamsVals& params) {
    imageCount = 0;
    auto fail = [&](const std::string& reason) { progress.Abort("TIFF: " + reason); };
    TTiffHeader header;
    if (!TiffReadHeader(stream, o.RelativeOffsets, header)) return fail("the data does not start with \"II\" or \"MM\"");
    if (header.Version == 43) return fail("BigTIFF files are not supported");
    if (header.FirstIfd == 0) return fail("the file has no image directory");
    TTiffSource source(stream, header.Base, header.BigEndian);

    TTiffDir dir;
    bool found = false;
    // The walk gives the page count and, when page TiffImageIndex exists, loads its directory into
    // dir and sets found.
    imageCount = TiffWalkChain(source, header.FirstIfd, params.TiffImageIndex, &dir, &found);
    params.SetImageCount(imageCount);
    if (!found) {
        if (imageCount == 0) return fail("the first image directory cannot be read");
        return fail("the file has " + Num(uint64_t(imageCount)) + " pages, page " +
                    std::to_string(params.TiffImageIndex) + " does not exist");
    }
    // A sub-directory replaces the page only when its offset is non-zero and it loads with at
    // least one entry; otherwise the main page is read.
    if (params.TiffSubIndex >= 0) {
        const uint32_t sub = dir.Int(tagSubIFDs, 0, uint32_t(params.TiffSubIndex));
        TTiffDir subDir;
        if (sub > 0 && subDir.Load(source, sub) && !subDir.Entries().empty()) dir = subDir;
    }

    TTiffPage page;
    const std::string layoutError = TiffDescribePage(dir, page);
    // Inconsistent BitsPerSample stops even the parameter pass. Other description errors wait
    // until the pixels are needed, so a ParamsOnly read still gets the tags, and old-style JPEG
    // pages never see them.
    if (!page.BitsConsistent) return fail(layoutError);
    TiffPageToParams(dir, page, params);

    // A thumbnail read skips this zero-size test. An old-style JPEG thumbnail also skips the image
    // size limit, and is instead checked against 400 x 400 after it is decoded.
    if (!o.Thumbnail && (page.Width == 0 || page.Height == 0))
        return fail("the page has no size (" + Num(page.Width) + " x " + Num(page.Height) + ")");
    if (page.Compression == tcLzw && !params.TiffLzwDecompressor && !DefaultTiffLzwDecompressor)
        return fail("no LZW decoder is installed");
    if (o.ParamsOnly) return;
    if (o.Thumbnail && (page.Width > 400 || page.Height > 400))
        return fail("the thumbnail is larger than 400 x 400 pixels");

    // Old-style JPEG is recognised either by its compression value or by an interchange-format
    // offset with no strip offsets.
    const bool oldJpeg = page.Compression == tcOJpeg || (page.JpegIF != 0 && page.Offsets.empty());
    if (!(o.Thumbnail && oldJpeg)) {
        const std::string tooLarge = CheckImageSize(page.Width, page.Height);
        if (!tooLarge.empty()) return fail(tooLarge);
    }
    if (oldJpeg) {
        std::string err = TiffReadOldJpeg(source, page, params, bitmap, progress, o.Thumbnail);
        if (!err.empty()) return fail(err);
        if (o.Thumbnail && (bitmap.Width() > 400 || bitmap.Height() > 400))
            return fail("the thumbnail is larger than 400 x 400 pixels");
    } else {
        if (!layoutError.empty()) return fail(layoutError);
        TLayout layout;
        if (std::string err = MakeLayout(page, layout); !err.empty()) return fail(err);
        if (page.Compression == tcJpeg && page.Photometric != tpYCbCr && page.Photometric != tpRGB &&
            page.Photometric != tpBlackIsZero && page.Photometric != tpWhiteIsZero && page.Photometric != tpSeparated)
            return fail("JPEG pages with photometric interpretation " + Num(page.Photometric) + " are not supported");

        TTiffRowConverter conv;
        if (std::string err = PrepareBitmap(page, bitmap, params.NativePixelFormat, !o.IgnoreAlpha, conv, params);
            !err.empty())
            return fail(err);
        // The allocated format decides, since PrepareBitmap may have fallen back to 24 bits.
        if (bitmap.PixelFormat() == ie8p) FillPalette(bitmap, page.ColorMap);
        TIEMask* mask = nullptr;
        // A mask is used only when alpha is wanted, the converter reports alpha and the page is
        // not JPEG. It starts at 255 everywhere, so any pixel the rows never reach stays opaque.
        if (!o.IgnoreAlpha && page.Compression != tcJpeg && conv.HasAlpha()) {
            if (!alpha) alpha = std::make_unique<TIEMask>();
            alpha->Allocate(int(page.Width), int(page.Height), 8);
            alpha->Fill(255);
            mask = alpha.get();
        }
        TPageReader reader(source, page, layout, bitmap, mask, progress, params);
        std::string err = page.Compression == tcJpeg ? reader.ReadJpeg() : reader.Read(conv);
        if (!err.empty()) return fail(err);
        if (mask) {
            mask->UpdateBoundingBox();
            mask->UpdateFull();
        }
    }
    // Orientation 1 is already upright, and values above 8 are ignored. An aborted read is left
    // unrotated.
    if (params.TiffAutoRotate && page.Orientation > 1 && page.Orientation <= 8 && !progress.Aborted()) {
        // The alpha turns with the image: it goes into the alpha channel first.
        if (alpha && alpha->Width() == bitmap.Width() && alpha->Height() == bitmap.Height()) {
            // The mask moves into the alpha channel only when its size matches the bitmap; the
            // separate mask is then released.
            if (TIEBitmap* a = bitmap.AlphaChannel()) a->CopyFromMask(alpha.get());
            alpha.reset();
        }
        TImageProc proc(&bitmap);
        proc.ApplyOrientation(int(page.Orientation));
    }
}

} // namespace tw
