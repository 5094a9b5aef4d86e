// CCITT fax coding of bilevel rows as TIFF uses it: compression 2 (modified Huffman, every
// row on a byte boundary, no EOL codes), compression 3 (T.4, one- or two-dimensional, with
// EOL codes) and compression 4 (T.6, two-dimensional without EOL codes).
//
// Rows are packed bits, most significant bit first, one bit per pixel, (width + 7) / 8
// bytes. The decoders give white pixels as 1 bits and black pixels as 0 bits (the ie1g
// convention); the encoders take white as 0 bits and black as 1 bits. The bit order of the
// coded bytes follows the TIFF FillOrder passed to every call: 1 most significant bit first,
// 2 least significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/stream.h"

namespace tw {

// Bytes of one packed row of width pixels.
constexpr size_t CcittRowBytes(int width) { return width > 0 ? (size_t(width) + 7) / 8 : 0; }

// ---- Decoding --------------------------------------------------------------------
//
// Each decoder sets the whole destination row to white, then paints the row's black runs.
// Bad codes never stop a decoder: bits that start no code are skipped one at a time, an EOL
// inside a row ends the row (black to its end when the row was black there), and a
// horizontal-mode pair holding an EOL is ignored. Bits beyond the data are never read.
//
// Position: where the next row starts, in bits (in bytes for CcittDecodeMhRow).
// DataEnded: the data ended before the row was complete; the rest of the row is white.
// A width below 1 or a destination (or reference row) shorter than CcittRowBytes(width)
// decodes nothing and reports DataEnded at the given position.
struct TCcittDecoded {
    size_t Position = 0;
    bool DataEnded = false;
};

// Compression 2: decodes one row from the first bit of data (the bytes left in the strip);
// Position is the number of bytes used, rounded up to whole bytes.
TCcittDecoded CcittDecodeMhRow(std::span<uint8_t> dest, std::span<const uint8_t> data, int fillOrder,
                               int width);

// Compression 3, one-dimensional: decodes one row of the strip's data starting at bit
// bitPos. EOL codes before the row's first run code are skipped.
TCcittDecoded CcittDecodeT4Row(std::span<uint8_t> dest, std::span<const uint8_t> data, int fillOrder,
                               size_t bitPos, int width);

// Compression 3 with two-dimensional coding, and compression 4: decodes one row of the
// strip's data starting at bit bitPos against the reference row (white = 1 bits; a strip
// starts with an all-white reference row), then copies the decoded row into the reference
// row. With fillBits, twelve or more 0 bits followed by a 1 bit are an EOL (T.4 fill bits).
// An EOL at the start of a row is followed by a tag bit: 1 codes the row one-dimensionally.
// Uncompressed-mode codes paint the black pixels they carry.
TCcittDecoded CcittDecode2dRow(std::span<uint8_t> dest, std::span<const uint8_t> data, bool fillBits,
                               int fillOrder, size_t bitPos, std::span<uint8_t> reference, int width);

// ---- Encoding --------------------------------------------------------------------
//
// Every encoder appends whole bytes to the stream; a stream that accepts fewer bytes than
// given sets *abortFlag (when not null). Rows hold CcittRowBytes(width) bytes, white = 0
// bits; a row shorter than that (or a width below 1) writes nothing.

// What the compression 3 and 4 encoders carry from row to row of one strip: the bits of an
// unfinished byte, and the previous row (the reference of two-dimensional coding; empty
// before the first row of a strip).
struct TCcittEncodeState {
    std::vector<uint8_t> Reference;
    uint8_t PendingByte = 0; // the pending bits, from the most significant end
    int PendingBits = 0;     // 0..7
};

// Compression 2: the row's runs, padded with 0 bits to a whole byte.
void CcittEncodeMhRow(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag);

// Compression 3. One-dimensional: every row is an EOL and the row's runs. Two-dimensional:
// the first row of a strip is an EOL, a 1 bit and the row's runs; every later row an EOL,
// a 0 bit and the row coded against the previous one. An empty row ends the strip: the
// two-dimensional coding writes one more EOL, the last byte is padded with 0 bits and
// written, and the state is cleared for the next strip.
void CcittEncodeT4Row(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag, bool twoDimensional, TCcittEncodeState& state);

// Compression 4: every row coded against the previous one (the first against an all-white
// row). An empty row ends the strip: two EOL codes (the end of the facsimile block), the
// last byte padded with 0 bits, and the state cleared.
void CcittEncodeT6Row(std::span<const uint8_t> row, int width, TStream& stream, int fillOrder,
                      bool* abortFlag, TCcittEncodeState& state);

} // namespace tw
