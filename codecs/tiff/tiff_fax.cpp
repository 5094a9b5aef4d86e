// CCITT-compressed strips and tiles, row by row through the fax decoders.
#include <string>
#include <vector>

#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_decode.h"

namespace tw {

// Decodes chunk.Rows rows of rowBytes each into out, which must hold Rows × rowBytes bytes. It
// returns an empty string on success, otherwise a message.
std::string TiffDecodeFaxChunk(const TTiffPage& page, const TTiffChunk& chunk, const std::vector<uint8_t>& data,
                               uint8_t* out) {
    if (page.Bits != 1 || page.Samples != 1) return "CCITT compression needs a bilevel image";
    if (chunk.Width > 0x7FFFFFFF) return "the rows are too long";
    const int width = int(chunk.Width);
    const size_t rowBytes = CcittRowBytes(width);
    if (rowBytes != chunk.RowBytes) return "the rows do not match the CCITT row length";
    // Any FillOrder other than 2 is decoded as 1.
    const int fill = page.FillOrder == 2 ? 2 : 1;
    const std::span<const uint8_t> all(data);
    std::vector<uint8_t> reference(rowBytes, 0xFF); // a strip starts below an all-white row
    // The modified Huffman decoder reports how far it advanced in its subspan, while the others
    // report an absolute position.
    size_t pos = 0; // bytes for compression 2, bits otherwise
    for (uint32_t r = 0; r < chunk.Rows; ++r) {
        const std::span<uint8_t> dest(out + size_t(r) * rowBytes, rowBytes);
        TCcittDecoded d;
        switch (page.Compression) {
        case tcCcittRle:
            // std::min turns a position past the end into an empty span instead of an out-of-range
            // subspan.
            d = CcittDecodeMhRow(dest, all.subspan(std::min(pos, all.size())), fill, width);
            pos += d.Position;
            break;
        case tcCcittT4:
            // Bit 0 of T4Options selects two-dimensional coding, with the reference row carried
            // between rows.
            if (page.T4Options & 1)
                d = CcittDecode2dRow(dest, all, true, fill, pos, reference, width);
            else
                d = CcittDecodeT4Row(dest, all, fill, pos, width);
            pos = d.Position;
            break;
        default:
            // Bit 2 of T6Options goes to the argument that the T4 two-dimensional call sets to
            // true.
            d = CcittDecode2dRow(dest, all, ((page.T6Options >> 2) & 1) != 0, fill, pos, reference, width);
            pos = d.Position;
            break;
        }
        // Rows decoded before the end stay in out. Data ending on row 3 of 10 gives "after 3 of 10
        // rows".
        if (d.DataEnded)
            return "the data ends after " + std::to_string(r) + " of " + std::to_string(chunk.Rows) + " rows";
    }
    return {};
}

} // namespace tw
