// EXIF blocks in JPEG files: the first APP1 segment parsed into the record's EXIF fields
// (with the resolution and orientation they give), the EXIF thumbnail loaded in place of
// the image, and the segment rebuilt from the record before a save.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

class TIOParamsVals;
class TIEMarkerList;

// True for an APP1 payload that is an EXIF block: "Exif", two zero bytes, then TIFF data.
bool JpegIsExifPayload(const std::vector<uint8_t>& payload);
// Index of the first EXIF APP1 entry of a marker list, or -1.
int JpegIndexOfExif(const TIEMarkerList& list);

// The metadata step of the reader's close: the first APP1 entry of params' marker list is
// parsed as an EXIF block. When it is one, a file without JFIF density (1 x 1) takes its
// resolution from it, and with JpegAutoRotate the decoded bitmap is turned upright.
void JpegTakeExif(TIEBitmap& bitmap, bool decoded, TIOParamsVals& params);

// With JpegLoadExifThumbnail: reads the file's EXIF block and, when it holds a thumbnail,
// puts the thumbnail into bitmap and returns true. Otherwise the stream and params' Width
// and Height are as they were on entry and the image is to be read as usual.
bool JpegLoadExifThumbnail(TStream& stream, TIEBitmap& bitmap, TIEProgressRecord& progress, TIOParamsVals& params);

// Before a save with ExifPresent: the EXIF block rebuilt from params replaces the first
// EXIF APP1 entry of the marker list (appended as APP1; the marker sort puts it first).
void JpegPrepareExif(TIOParamsVals& params);

} // namespace tw
