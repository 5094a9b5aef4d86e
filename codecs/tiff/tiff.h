// TIFF reader and writer (.tif, .tiff, .fax, .g3f, .g3n).
//
// The reader takes one page of a file, in either byte order, from the main chain of
// directories or from a page's SubIFDs: strips or tiles, contiguous or planar samples,
// uncompressed, CCITT (modified Huffman, T.4, T.6), LZW, deflate, PackBits, JPEG (new and
// old style), with the horizontal predictor and both fill orders; bilevel, gray of 1 to 16
// bits, palette, RGB of 1 to 16 bits, RGB with alpha, CMYK of 8 and 16 bits, CIELab and
// YCbCr pages. It fills the parameter record with the page's tags, its EXIF and GPS
// directories, IPTC, XMP, ICC profile and annotations.
//
// The writer writes one page as a little-endian file, or inserts a page into an existing
// little-endian file, with any of the record's compression and photometric selectors.
//
// Both also work on the TIFF structure inside JPEG EXIF blocks (TiffReadExifBlock,
// TiffWriteExifBlock). Bad data is reported through progress.Abort("TIFF: ..."); LZW is
// reached only through the record's TiffLzwDecompressor and TiffLzwCompressor slots, or the
// process-wide defaults when a slot is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor TiffCodec;

// The detection test: a TIFF header whose first directory holds ImageWidth and ImageLength,
// and that is not a camera raw file.
bool TiffProbe(TStream& stream);

// Installs the TIFF LZW codec as the process-wide default procedures that every parameter
// record copies on reset (TiffLzwDecompressor, TiffLzwCompressor).
void TiffInstallLzwDefaults();

// How TiffReadStream reads.
struct TTiffReadOptions {
    // The page is an EXIF thumbnail: its size may come from its JPEG data alone, and a
    // thumbnail larger than 400 x 400 is refused.
    bool Thumbnail = false;
    // No alpha mask is made; alpha samples are skipped.
    bool IgnoreAlpha = false;
    // Offsets count from the stream's position on entry (else from position 0).
    bool RelativeOffsets = true;
    // Fill the record only; no pixels are read.
    bool ParamsOnly = false;
};

// Reads page TiffImageIndex of the TIFF structure at the stream's position (the image
// TiffSubIndex of its SubIFDs when that is 0 or more) into bitmap and params; imageCount
// receives the number of pages of the main chain. The page's alpha goes into alpha (8-bit,
// 255 opaque), which is created when the page has alpha and sized to the page when given.
// Bad data sets the abort flag of progress with a reason.
void TiffReadStream(TIEBitmap& bitmap, TStream& stream, int32_t& imageCount, const TTiffReadOptions& options,
                    std::unique_ptr<TIEMask>& alpha, TIEProgressRecord& progress, TIOParamsVals& params);

// Writes bitmap as one page at the stream's position: a new little-endian file, or, with
// insertMode, a page inserted before page TiffImageIndex of the little-endian file the
// stream holds (after the last page when the index is beyond it). The record's compression,
// photometric, depth and fill-order selectors are brought to what the writer does with them.
// Without a bitmap only the tags are written (the EXIF structure). Returns the number of
// pages the file has afterwards, 0 when nothing was written (abort flag set with a reason).
int32_t TiffWriteStream(TStream& stream, bool insertMode, TIEBitmap* bitmap, TIEProgressRecord& progress,
                        TIOParamsVals& params);

// Inserts bitmap as a page before page TiffImageIndex of an existing TIFF file (after its
// last page when the index is beyond it). The file is replaced only when the whole new file
// was written. Returns the number of pages afterwards, 0 on failure (abort flag set).
int32_t TiffInsertPageInFile(const std::string& fileName, TIEBitmap& bitmap, TIEProgressRecord& progress,
                             TIOParamsVals& params);

// ---- EXIF blocks ----------------------------------------------------------------------------

// Reads the TIFF structure of an EXIF block (the bytes after "Exif\0\0") into params: the
// EXIF and GPS fields and the texts of the first directory, and the thumbnail of the second
// directory into ExifThumbnail (reoriented by ExifOrientation). Returns false, leaving params
// as they were, when the bytes are not a TIFF structure.
bool TiffReadExifBlock(std::span<const uint8_t> tiff, TIOParamsVals& params);

// Writes the TIFF structure of an EXIF block from params' EXIF and GPS fields: the first
// directory with the EXIF set, the EXIF and GPS directories, and ExifThumbnail (when present)
// as a second page in old-style JPEG. Empty when params has no EXIF data (ExifPresent false).
std::vector<uint8_t> TiffWriteExifBlock(TIOParamsVals& params);

} // namespace tw
