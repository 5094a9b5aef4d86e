// JPEG data inside TIFF pages: compression 7 (one JPEG datastream per strip or tile, with
// shared tables) and the old-style compression 6.
#pragma once

#include <string>

#include "codecs/tiff/tiff_decode.h"
#include "codecs/tiff/tiff_page.h"
#include "image/bitmap.h"
#include "io/progress.h"

namespace tw {

class TIOParamsVals;

// Decodes the JPEG datastream of one strip or tile into out (a 24-bit bitmap of the
// datastream's size). params gives the reading options (DCT method); its fields are left
// as they were. Returns an empty string, or why the chunk cannot be decoded.
std::string TiffDecodeJpegChunk(TTiffSource& source, const TTiffPage& page, const TTiffChunk& chunk,
                                TIOParamsVals& params, TIEBitmap& out);

// Reads an old-style JPEG page (compression 6) into bitmap (24-bit): the datastream that
// JPEGInterchangeFormat points at when it holds the whole image, otherwise one datastream
// per strip made of those tables and the strip's data. With thumbnail the page may leave
// its size to the datastream. Returns an empty string, or why the page cannot be read.
std::string TiffReadOldJpeg(TTiffSource& source, const TTiffPage& page, TIOParamsVals& params, TIEBitmap& bitmap,
                            TIEProgressRecord& progress, bool thumbnail);

} // namespace tw
