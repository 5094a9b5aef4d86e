// The entries of an EXIF block that the parameter record has no field for. When the block
// is rebuilt from the record, they are carried over from the block the file had, so that a
// load and a save keep them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tw {

class TIOParamsVals;
class TTiffIfdWriter;

// One entry with its values in little-endian order.
struct TExifCarriedEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Bytes;
};

struct TExifCarry {
    std::vector<TExifCarriedEntry> Ifd0, Exif, Gps, Interop;
};

// The entries of the first directory and of its EXIF, GPS and interoperability directories
// that point at no other data of the block and either hold a tag the record has no field
// for, or a value the record (now) still has as the block gave it: those are written in
// the block's own form (exact rationals, values equal to a field's reset value, the whole
// list of a field the record keeps only partly). Empty when the bytes are not a TIFF
// structure.
TExifCarry TiffExifCarry(std::span<const uint8_t> tiff, const TIOParamsVals& now);

// Reads the fields of an EXIF block's first directory and of its EXIF and GPS directories
// into a fresh record, as TiffReadExifBlock does, without the thumbnail. False when the
// bytes are not a TIFF structure.
bool TiffReadExifFields(std::span<const uint8_t> tiff, TIOParamsVals& params);

// Adds the carried entries to a directory, in place of what it has for their tags.
void TiffAddCarried(TTiffIfdWriter& ifd, const std::vector<TExifCarriedEntry>& entries);

} // namespace tw
