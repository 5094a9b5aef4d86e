// One page of a TIFF file as the reader sees it: the values of its directory that decide
// how the pixels are stored, and the mapping of its tags into the parameter record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_ifd.h"
#include "image/types.h"

namespace tw {

class TIOParamsVals;

// Tag numbers the reader and the writer share.
enum : uint16_t {
    tagNewSubfileType = 254,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagDocumentName = 269,
    tagImageDescription = 270,
    tagMake = 271,
    tagModel = 272,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagPageName = 285,
    tagXPosition = 286,
    tagYPosition = 287,
    tagT4Options = 292,
    tagT6Options = 293,
    tagResolutionUnit = 296,
    tagPageNumber = 297,
    tagTransferFunction = 301,
    tagSoftware = 305,
    tagDateTime = 306,
    tagArtist = 315,
    tagPredictor = 317,
    tagWhitePoint = 318,
    tagPrimaryChromaticities = 319,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagCleanFaxData = 327,
    tagSubIFDs = 330,
    tagInkSet = 332,
    tagNumberOfInks = 334,
    tagDotRange = 336,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
    tagJPEGTables = 347,
    tagJPEGProc = 512,
    tagJPEGInterchangeFormat = 513,
    tagJPEGInterchangeFormatLength = 514,
    tagJPEGRestartInterval = 515,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
    tagYCbCrPositioning = 531,
    tagReferenceBlackWhite = 532,
    tagXMP = 700,
    tagAnnotations = 32932,
    tagCopyright = 33432,
    tagIPTC = 33723,
    tagExifIFD = 34665,
    tagICCProfile = 34675,
    tagGPSIFD = 34853,
    tagXPTitle = 40091,
    tagXPComment = 40092,
    tagXPAuthor = 40093,
    tagXPKeywords = 40094,
    tagXPSubject = 40095,
};

// Compression tag values.
enum : uint32_t {
    tcNone = 1,
    tcCcittRle = 2,
    tcCcittT4 = 3,
    tcCcittT6 = 4,
    tcLzw = 5,
    tcOJpeg = 6,
    tcJpeg = 7,
    tcAdobeDeflate = 8,
    tcPackBits = 32773,
    tcDeflate = 32946,
};

// Photometric interpretation values.
enum : uint32_t {
    tpWhiteIsZero = 0,
    tpBlackIsZero = 1,
    tpRGB = 2,
    tpPalette = 3,
    tpMask = 4,
    tpSeparated = 5,
    tpYCbCr = 6,
    tpCIELab = 8,
};

// The storage of one page (the reader's working state).
struct TTiffPage {
    bool BigEndian = false;
    uint32_t Width = 0, Height = 0;
    uint32_t Samples = 1;
    uint32_t Bits = 1;
    bool BitsConsistent = true; // every BitsPerSample value is the same
    uint32_t SampleFormat = 1;  // 1 unsigned, 2 signed, 3 floating point
    uint32_t RowsPerStrip = 0;  // strips: at least 1, at most Height
    bool Tiled = false;
    uint32_t TileWidth = 0, TileLength = 0;
    uint32_t Photometric = tpRGB; // as interpreted (a missing tag is guessed)
    uint32_t StoredPhotometric = tpRGB; // the tag's value, or 2 when missing
    uint32_t Planar = 1;
    uint32_t Orientation = 1;
    uint32_t Compression = tcNone;
    uint32_t Predictor = 1;
    uint32_t FillOrder = 1;
    uint32_t T4Options = 0, T6Options = 0;
    uint32_t ExtraSample = 0; // the first ExtraSamples value: 1 associated, 2 unassociated alpha
    bool HasExtraSamples = false;
    uint32_t YCbCrH = 2, YCbCrV = 2;
    uint32_t JpegProc = 0;
    uint32_t JpegIF = 0, JpegIFLength = 0;
    std::vector<TRGB> ColorMap; // 2^Bits entries when the page has a colour map
    std::vector<uint8_t> JpegTables;
    std::vector<uint64_t> Offsets, ByteCounts; // of the strips or the tiles
    bool HasByteCounts = false;
    std::string Software;
};

// Fills the page from its directory. Returns an empty string, or the reason why the
// page's description cannot be used (inconsistent BitsPerSample values, a chunk list
// larger than the file).
std::string TiffDescribePage(const TTiffDir& dir, TTiffPage& page);

// Sets the record's fields from the page's directory: size, depth, TIFF fields, texts,
// orientation, resolution, colour map, IPTC, XMP, ICC profile, annotations, the XP tags
// and the EXIF and GPS directories.
void TiffPageToParams(const TTiffDir& dir, const TTiffPage& page, TIOParamsVals& params);

// Fills the record's EXIF and GPS fields from the directories at these offsets (0:
// none). Sets ExifPresent when the EXIF directory exists.
void TiffReadExifDir(TTiffSource& source, uint32_t offset, TIOParamsVals& params);
void TiffReadGpsDir(TTiffSource& source, uint32_t offset, TIOParamsVals& params);

// The record's TiffCompression selector for a Compression tag value.
uint8_t TiffCompressionSelector(uint32_t compression, uint32_t t4Options);

} // namespace tw
