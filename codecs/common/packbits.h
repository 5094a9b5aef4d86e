// PackBits run-length coding of byte rows, as TIFF (compression 32773) and PSD use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tw {

// Decodes from in, starting at consumed, until out holds out.size() bytes or the input ends.
// A header n of 0..127 copies the next n + 1 bytes, -127..-1 repeats the next byte 1 - n
// times, -128 is skipped. Bytes that would fall beyond out are dropped (their input is still
// consumed). With reverseBits every input byte is bit-reversed first (TIFF fill order 2).
// consumed advances past every byte taken; returns the number of bytes written to out.
size_t PackBitsDecode(std::span<const uint8_t> in, size_t& consumed, std::span<uint8_t> out,
                      bool reverseBits = false);

// Appends the PackBits coding of one row: runs of 4 or more equal bytes (at most 128) become
// run packets, everything else literal packets of at most 128 bytes; packets never cross the
// row's end.
void PackBitsEncode(std::span<const uint8_t> row, std::vector<uint8_t>& out);

// The byte with its bit order reversed.
uint8_t ReverseBits(uint8_t b);

} // namespace tw
