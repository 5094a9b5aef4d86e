// Decompression of one strip or tile: none, LZW, deflate, PackBits here; CCITT in
// tiff_fax.cpp; JPEG has its own path (tiff_jpeg.cpp).
#include "codecs/tiff/tiff_decode.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_lzw.h"

namespace tw {

// CCITT chunks reach this function with their data still in file bit order, because the FillOrder
// reversal below skips the CCITT compressions.
std::string TiffDecodeFaxChunk(const TTiffPage& page, const TTiffChunk& chunk, const std::vector<uint8_t>& data,
                               uint8_t* out);

namespace {

// The message used when decompression stops with rows still missing; rows counts only the whole
// rows produced.
std::string EndsEarly(uint32_t rows, uint32_t wanted) {
    return "the data ends after " + std::to_string(rows) + " of " + std::to_string(wanted) + " rows";
}

// Inflates the zlib stream into exactly RowBytes * Rows bytes of out; zlib is never offered more
// output room than that, and input left after it is ignored.
std::string Inflate(const std::vector<uint8_t>& in, const TTiffChunk& chunk, uint8_t* out) {
    const uint64_t want = chunk.RowBytes * chunk.Rows;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "the deflate decoder could not start";
    z.next_in = const_cast<Bytef*>(in.data());
    z.next_out = out;
    uint64_t inLeft = in.size(), outLeft = want;
    int ret = Z_OK;
    // The counters are 64-bit while zlib's avail fields are 32-bit, so each side is refilled in
    // pieces of at most 2^30 bytes whenever zlib has used up the previous piece.
    while (outLeft > 0) {
        // zlib counts in 32 bits: feed it in pieces.
        if (z.avail_in == 0 && inLeft > 0) {
            z.avail_in = uInt(std::min<uint64_t>(inLeft, 1u << 30));
            inLeft -= z.avail_in;
        }
        if (z.avail_out == 0) {
            z.avail_out = uInt(std::min<uint64_t>(outLeft, 1u << 30));
            outLeft -= z.avail_out;
        }
        ret = inflate(&z, Z_NO_FLUSH);
        // Z_STREAM_END marks the end of the data; Z_BUF_ERROR means no progress was possible,
        // which here happens when the input ran out before out was full.
        if (ret == Z_STREAM_END || ret == Z_BUF_ERROR) break;
        if (ret != Z_OK) break;
    }
    // The bytes actually written: everything handed to zlib minus what it left unused; e.g. want
    // 1000 given in one piece, with 200 left unused, gives 800.
    const uint64_t produced = want - outLeft - z.avail_out;
    inflateEnd(&z);
    // Only genuine decoding errors are reported as damage; a stream that just stops early falls
    // through to the row count below.
    if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
        return "the deflate data is damaged" + std::string(z.msg ? std::string(" (") + z.msg + ")" : "");
    if (produced < want) return EndsEarly(uint32_t(produced / chunk.RowBytes), chunk.Rows);
    return {};
}

std::string Lzw(const std::vector<uint8_t>& in, const TTiffChunk& chunk, TTiffLzwDecompressor lzw, uint8_t* out) {
    if (!lzw) return "no LZW decoder is installed";
    // The installed decoder takes the row length as an int.
    if (chunk.RowBytes > 0x7FFFFFFF) return "the rows are too long for the LZW decoder";
    // The codes of the old least-significant-bit-first variant start with a clear code
    // that reads 0x00 0x01 (more or less) in this bit order.
    if (in.size() >= 2 && in[0] == 0 && (in[1] & 1))
        return "old-style LZW data (least significant bit first) is not supported";
    // A match on the library's own decoder selects the whole-chunk path; any other installed
    // decoder is driven one row at a time.
    if (lzw == &TiffLzwDecode) {
        // The library's own decoder: the whole chunk at once, straight into out.
        const uint64_t want = chunk.RowBytes * chunk.Rows;
        bool endedEarly = false;
        const size_t got = TiffLzwDecodeAll(in.data(), in.size(), out, size_t(want), endedEarly);
        if (got == want) return {};
        const uint32_t rows = uint32_t(got / chunk.RowBytes);
        // endedEarly separates input that ran out from input that could not be decoded; rows
        // counts the complete rows written.
        return endedEarly ? EndsEarly(rows, chunk.Rows) : "the LZW data is damaged at row " + std::to_string(rows);
    }
    // The decoder creates this state on its first call and receives it again on every row.
    std::unique_ptr<TTiffLzwDecodeState> state;
    std::string err;
    for (uint32_t r = 0; r < chunk.Rows; ++r) {
        const uint8_t* row = lzw(in.data(), in.size(), int(chunk.RowBytes), state);
        if (!row) {
            err = state && state->EndedEarly() ? EndsEarly(r, chunk.Rows)
                                               : "the LZW data is damaged at row " + std::to_string(r);
            break;
        }
        std::memcpy(out + uint64_t(r) * chunk.RowBytes, row, size_t(chunk.RowBytes));
    }
    // A call with no data releases the decoder's state, and it runs after an error as well.
    if (state) lzw(nullptr, 0, 0, state);
    return err;
}

} // namespace

// A lower bound on the compressed size; 0 for compressions not listed means no bound. For example,
// 1048576 raw bytes in PackBits need at least 1048576 / 64 = 16384 bytes.
uint64_t TiffLeastCompressedSize(const TTiffPage& page, uint64_t rawBytes, uint64_t rows) {
    switch (page.Compression) {
    case tcNone: return rawBytes;
    case tcPackBits: return rawBytes / 64;     // 2 bytes give at most 128
    case tcLzw: return rawBytes / 4096 / 2;    // a 12-bit code stands for at most 4094 bytes
    case tcAdobeDeflate:
    case tcDeflate: return rawBytes / 1032;    // deflate's largest ratio
    case tcCcittRle: return rows;              // a whole byte per row
    case tcCcittT4:
    case tcCcittT6: return rows / 8;           // at least a bit per row
    default: return 0;
    }
}

std::string TiffDecompressChunk(TTiffSource& source, const TTiffPage& page, const TTiffChunk& chunk,
                                const TTiffCodecs& codecs, std::vector<uint8_t>& data, uint8_t* out) {
    // The decompressed size that every path must fill; out must already hold this many bytes.
    const uint64_t want = chunk.RowBytes * chunk.Rows;
    if (chunk.Offset >= uint64_t(source.Size()))
        return "its data would start at " + std::to_string(chunk.Offset) + ", beyond the end of the file";
    const uint64_t available = uint64_t(source.Size()) - chunk.Offset;

    uint64_t count;
    // Uncompressed chunks read only the bytes the rows need. Otherwise a declared count must fit
    // in the file, and a missing or zero count reads to the end of the file.
    if (page.Compression == tcNone) {
        // Uncompressed: the rows themselves, whatever the byte count says.
        count = std::min(want, available);
    } else if (chunk.CountKnown && chunk.Count > 0) {
        if (chunk.Count > available)
            return "its data ends early: " + std::to_string(chunk.Count) + " bytes are declared, " +
                   std::to_string(available) + " remain in the file";
        count = chunk.Count;
    } else {
        count = available; // no byte count: to the end of the file
    }
    source.ReadUpTo(chunk.Offset, count, data);
    // FillOrder 2 stores each byte with its bits reversed, so the bytes are turned back to
    // most-significant-first order for the generic decoders; the CCITT decoder receives them
    // unchanged.
    if (page.FillOrder == 2 && page.Compression != tcCcittRle && page.Compression != tcCcittT4 &&
        page.Compression != tcCcittT6)
        for (uint8_t& b : data) b = ReverseBits(b);

    switch (page.Compression) {
    case tcNone: {
        // A short read leaves fewer whole rows than wanted; this is reported instead of copying
        // past the data.
        const uint64_t rows = data.size() / chunk.RowBytes;
        if (rows < chunk.Rows) return EndsEarly(uint32_t(rows), chunk.Rows);
        std::memcpy(out, data.data(), size_t(want));
        return {};
    }
    case tcCcittRle:
    case tcCcittT4:
    case tcCcittT6: return TiffDecodeFaxChunk(page, chunk, data, out);
    case tcLzw: return Lzw(data, chunk, codecs.Lzw, out);
    case tcAdobeDeflate:
    case tcDeflate: return Inflate(data, chunk, out);
    case tcPackBits: {
        size_t consumed = 0;
        // The span caps PackBits output at want bytes, so got below want means the input ran out
        // first.
        const size_t got = PackBitsDecode(data, consumed, std::span<uint8_t>(out, size_t(want)));
        if (got < want) return EndsEarly(uint32_t(got / chunk.RowBytes), chunk.Rows);
        return {};
    }
    default: return "compression " + std::to_string(page.Compression) + " is not supported";
    }
}

} // namespace tw
