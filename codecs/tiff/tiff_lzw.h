// LZW coding of TIFF strips and tiles (compression 5): codes packed most significant bit
// first, 256 clears the table, 257 ends the data, and the code width grows one code
// early. The older least-significant-bit-first variant is not supported.
//
// The TIFF reader and writer reach the row decoder and the encoder through the procedure
// slots of the parameter record (io/lzwslots.h), never by name; when a record's slot holds
// this row decoder, the reader takes the whole-strip entry, which gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/lzwslots.h"
#include "io/stream.h"

namespace tw {

// Decodes one row of an LZW strip.
// - empty state: creates the state over data[0 .. dataSize) and the row length, then
//   decodes the first row. The data must stay valid until the state is released;
// - existing state: decodes the next row (data and dataSize are not used);
// - data == nullptr with an existing state: releases the state and returns nullptr.
// Returns the row (rowLength bytes, valid until the next call), or nullptr when the data is
// bad (a code above the next free code, a string table that would grow past 4096 entries)
// or ends before the row is complete (the end of the bytes or an end code); the state's
// EndedEarly() then tells which. After a failure every later call fails too.
// Bytes outside data[0 .. dataSize) are never read.
const uint8_t* TiffLzwDecode(const uint8_t* data, size_t dataSize, int rowLength,
                             std::unique_ptr<TTiffLzwDecodeState>& state);

// Decodes a whole strip or tile at once into out[0 .. outSize): the same result as
// TiffLzwDecode row after row, written straight into the caller's buffer. Returns outSize
// when the strip is complete; otherwise the bytes decoded before the data ended or went
// bad (the rows they complete are good; bytes after them may hold garbage), with endedEarly
// telling which. Bytes outside data[0 .. dataSize) and out[0 .. outSize) are never touched.
size_t TiffLzwDecodeAll(const uint8_t* data, size_t dataSize, uint8_t* out, size_t outSize, bool& endedEarly);

// Encodes one piece of an LZW strip to the stream.
// - empty state: creates the state (keeping stream and abortFlag), writes a clear code and
//   encodes the count bytes at data;
// - existing state with data: encodes the bytes as a continuation of the same strip;
// - data == nullptr: writes the pending code and the end code, pads the last byte with 0
//   bits, flushes everything to the stream and releases the state.
// The output is written in packets of 254 bytes; a stream that accepts fewer bytes than
// given sets *abortFlag (when not null) and encoding goes on.
void TiffLzwEncode(const uint8_t* data, int count, TStream& stream, bool* abortFlag,
                   std::unique_ptr<TTiffLzwEncodeState>& state);

} // namespace tw
