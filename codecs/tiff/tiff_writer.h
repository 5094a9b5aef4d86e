// Pieces of the TIFF writer shared by its files.
#pragma once

#include <cstdint>

#include "codecs/tiff/tiff_ifdwriter.h"
#include "io/stream.h"

namespace tw {

class TIOParamsVals;

// Adds the EXIF set to the first directory: its own tags from the record's EXIF fields, and
// the EXIF and GPS directories (written at once) linked by tags 34665 and 34853.
void TiffWriteExifSet(TTiffIfdWriter& ifd, TStream& stream, int64_t base, bool* abortFlag, TIOParamsVals& params);

} // namespace tw
