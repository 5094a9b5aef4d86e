// JPEG data inside TIFF pages, decoded by the JPEG reader with a record of its own so that
// the page's fields stay as the TIFF tags gave them.
#include "codecs/tiff/tiff_jpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/jpeg/jpeg.h"
#include "io/params.h"

namespace tw {

namespace {

struct TJpegRun {
    TIELocalProgress Local;
    TIOParamsVals Params;

    // Only the DCT method is taken from the page. Scale 1 and a zero size give the decoder a fresh
    // record, so decoding leaves the caller's params untouched.
    explicit TJpegRun(const TIOParamsVals& page) {
        Params.JpegDCTMethod = page.JpegDCTMethod;
        Params.JpegScale = 1;
        Params.Width = 0;
        Params.Height = 0;
    }
};

// Decodes one datastream into out; maxRows -1 for all. Returns the reason of a failure.
std::string Decode(TJpegRun& run, const std::vector<uint8_t>& data, const std::vector<uint8_t>* tables,
                   bool rawYCbCr, int32_t maxRows, bool readIcc, TIEBitmap& out, int32_t& rows) {
    TMemoryViewStream stream(data.data(), data.size());
    std::unique_ptr<TMemoryViewStream> tablesStream;
    // A tables stream is made only for non-empty tables, so JpegReadStream gets null otherwise.
    if (tables && !tables->empty()) tablesStream = std::make_unique<TMemoryViewStream>(tables->data(), tables->size());
    rows = 0;
    try {
        rows = JpegReadStream(stream, tablesStream.get(), out, false, maxRows, readIcc, true, false, rawYCbCr, false,
                              run.Local.Record, run.Params);
    } catch (const EIEException& e) {
        // An exception from the reader is reported as damaged tables, with its message appended.
        return std::string("its JPEG tables are damaged (") + e.what() + ")";
    }
    // An aborted run reports the reason recorded in the local progress, or a generic message when
    // none was given.
    if (run.Local.Aborted) return run.Local.Reason.empty() ? "its JPEG data cannot be decoded" : run.Local.Reason;
    // A premature-end warning counts as a failure, so a truncated datastream is not taken as a
    // whole image.
    if (run.Params.JpegWarningCount > 0 && run.Params.JpegLastWarning == JWRN_JPEG_EOF)
        return "its JPEG data ends early";
    return {};
}

// Rows decoded from JPEG colour space RGB stored without conversion arrive as R, G, B
// when the library took them for YCbCr; the bitmap wants B, G, R.
void SwapRedBlue(TIEBitmap& bitmap) {
    // The loop steps 3 bytes per pixel; its one caller first checks that the bitmap is 24-bit.
    for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* p = bitmap.Scanline(y);
        for (int x = 0; x < bitmap.Width(); ++x, p += 3) std::swap(p[0], p[2]);
    }
}

} // namespace

std::string TiffDecodeJpegChunk(TTiffSource& source, const TTiffPage& page, const TTiffChunk& chunk,
                                TIOParamsVals& params, TIEBitmap& out) {
    // A chunk starting at or past the end of the data is rejected before any read.
    if (chunk.Offset >= uint64_t(source.Size()))
        return "its data would start at " + std::to_string(chunk.Offset) + ", beyond the end of the file";
    const uint64_t available = uint64_t(source.Size()) - chunk.Offset;
    uint64_t count = available;
    // A declared count larger than what remains is an error. An unknown or zero count reads
    // everything to the end of the data.
    if (chunk.CountKnown && chunk.Count > 0) {
        if (chunk.Count > available)
            return "its data ends early: " + std::to_string(chunk.Count) + " bytes are declared, " +
                   std::to_string(available) + " remain in the file";
        count = chunk.Count;
    }
    const std::vector<uint8_t> data = source.ReadUpTo(chunk.Offset, count);
    TJpegRun run(params);
    // Only RGB pages are decoded without colour conversion.
    const bool raw = page.Photometric == tpRGB;
    int32_t rows = 0;
    std::string err = Decode(run, data, &page.JpegTables, raw, -1, false, out, rows);
    if (!err.empty()) return err;
    // Any output other than 24-bit is rejected.
    if (out.PixelFormat() != ie24RGB) return "its JPEG data did not decode to 24 bits";
    if (raw && run.Params.JpegColorSpace == 2) SwapRedBlue(out);
    return {};
}

std::string TiffReadOldJpeg(TTiffSource& source, const TTiffPage& page, TIOParamsVals& params, TIEBitmap& bitmap,
                            TIEProgressRecord& progress, bool thumbnail) {
    if (page.JpegProc >= 2) return "old-style lossless JPEG is not supported";
    const int32_t height = int32_t(page.Height);

    // The whole image in one datastream at JPEGInterchangeFormat (or at the first strip).
    uint64_t start = page.JpegIF;
    // Without byte counts and without JPEGInterchangeFormat, the first strip's offset is used as
    // the start of the whole datastream.
    if (start == 0 && !page.HasByteCounts && !page.Offsets.empty()) start = page.Offsets[0];
    std::string whole;
    if (start > 0 && start < uint64_t(source.Size())) {
        TStream& s = source.Stream();
        // JpegStreamLength measures from the stream's position, so the seek must come first.
        s.SetPosition(source.Base() + int64_t(start));
        const int64_t length = JpegStreamLength(s);
        const std::vector<uint8_t> data = source.ReadUpTo(start, uint64_t(std::max<int64_t>(0, length)));
        TJpegRun run(params);
        int32_t rows = 0;
        // A thumbnail decodes all rows, while a page decodes at most its Height.
        whole = Decode(run, data, nullptr, false, thumbnail ? -1 : height, true, bitmap, rows);
        if (whole.empty()) {
            // An ICC profile found in the datastream is copied into the caller's params.
            if (!run.Params.InputIccProfile.IsEmpty()) params.InputIccProfile.Assign(run.Params.InputIccProfile);
            // Fewer rows or a narrower image than the page is an error, and so is a wider image.
            if (!thumbnail && (bitmap.Width() < int(page.Width) || rows < height))
                whole = "its JPEG data holds " + std::to_string(bitmap.Width()) + " x " + std::to_string(rows) +
                        " pixels, the page " + std::to_string(page.Width) + " x " + std::to_string(page.Height);
            else if (!thumbnail && bitmap.Width() != int(page.Width))
                whole = "its JPEG data is " + std::to_string(bitmap.Width()) + " pixels wide, the page " +
                        std::to_string(page.Width);
        }
        if (whole.empty()) return {};
        // Without byte counts, a failed whole-image decode is final; with them, reading falls
        // through to the strips.
        if (!page.HasByteCounts) return whole;
    }
    if (!page.HasByteCounts || page.Offsets.empty())
        return whole.empty() ? std::string("the old-style JPEG page has no data") : whole;

    // One datastream per strip: the tables of JPEGInterchangeFormat, for the strips after
    // the first the first marker segment of the first strip, then the strip's bytes.
    const std::vector<uint8_t> tables =
        page.JpegIF > 0 && page.JpegIFLength > 0 ? source.ReadUpTo(page.JpegIF, page.JpegIFLength) : std::vector<uint8_t>();
    // Strips need the page's size (a thumbnail's may come from its one datastream only).
    if (page.Width == 0 || page.Height == 0 || page.RowsPerStrip == 0)
        return whole.empty() ? "the page has no size (" + std::to_string(page.Width) + " x " +
                                   std::to_string(page.Height) + ")"
                             : whole;
    const uint32_t rps = page.RowsPerStrip;
    // For example, Height 100 and 16 rows per strip need 7 strips. With only 6 offsets, 6 × 16 =
    // 96 < 100 and the page is rejected.
    const size_t strips = std::min<size_t>(page.Offsets.size(), (page.Height + rps - 1) / rps);
    if (strips * rps < page.Height)
        return "the page has " + std::to_string(page.Offsets.size()) + " strips for " + std::to_string(page.Height) +
               " rows of " + std::to_string(rps);
    if (!bitmap.Allocate(int(page.Width), height, ie24RGB) || bitmap.PixelFormat() != ie24RGB)
        return "no bitmap of " + std::to_string(page.Width) + " x " + std::to_string(page.Height) +
               " pixels could be allocated";
    std::vector<uint8_t> firstSegment;
    progress.Begin(int64_t(strips));
    for (size_t i = 0; i < strips && !progress.Aborted(); ++i) {
        const uint64_t count = i < page.ByteCounts.size() ? page.ByteCounts[i] : 0;
        // A missing or zero byte count reads from the strip's offset to the end of the data.
        std::vector<uint8_t> strip = source.ReadUpTo(page.Offsets[i], count ? count : uint64_t(source.Size()));
        if (count && strip.size() < count) return "strip " + std::to_string(i) + " ends early";
        if (i == 0 && strip.size() >= 4 && strip[0] == 0xFF) {
            // The segment's length field is big-endian in bytes 2 and 3 and does not count the 2
            // marker bytes. A length of 0x0010 therefore keeps 18 bytes, trimmed to the strip's
            // size.
            const size_t len = size_t(2) + ((size_t(strip[2]) << 8) | strip[3]);
            firstSegment.assign(strip.begin(), strip.begin() + ptrdiff_t(std::min(len, strip.size())));
        }
        std::vector<uint8_t> data = tables;
        // Strips after the first get the first strip's leading segment between the tables and
        // their own bytes.
        if (i > 0) data.insert(data.end(), firstSegment.begin(), firstSegment.end());
        data.insert(data.end(), strip.begin(), strip.end());
        const int32_t y0 = int32_t(i * rps);
        // The last strip may be short: with Height 100 and 16 rows per strip, strip 6 starts at
        // row 96 and decodes 4 rows.
        const int32_t want = std::min<int32_t>(int32_t(rps), height - y0);
        TJpegRun run(params);
        TIEBitmap part;
        int32_t rows = 0;
        std::string err = Decode(run, data, nullptr, false, want, false, part, rows);
        // A strip with fewer rows or a narrower image than needed is an error, even when decoding
        // itself succeeded.
        if (err.empty() && (rows < want || part.Width() < int(page.Width)))
            err = "it decodes to " + std::to_string(part.Width()) + " x " + std::to_string(rows) + " pixels";
        if (!err.empty()) return "strip " + std::to_string(i) + ": " + err;
        for (int32_t r = 0; r < want; ++r)
            std::memcpy(bitmap.Scanline(y0 + r), part.Scanline(r), size_t(page.Width) * 3);
        progress.Step();
    }
    return {};
}

} // namespace tw
