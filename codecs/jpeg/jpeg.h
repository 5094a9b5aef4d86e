// JPEG reader and writer on libjpeg, and the helpers other codecs share with them (start
// search, datastream length, ICC profile collection).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/codec.h"
#include "image/bitmap.h"
#include "image/errors.h"
#include "io/progress.h"
#include "codecs/common/colorconvert.h"
#include "io/stream.h"

namespace tw {

// The format's descriptor: table row, save extensions, load and save adapters.
extern const TIECodecDescriptor JpegCodec;

class TIOParamsVals;

// A libjpeg error while writing (or while reading the tables of a TIFF file).
class EIEJpegException : public EIEException {
  public:
    using EIEException::EIEException;
};

// Reads the JPEG image at the stream's position (or up to 99 bytes before it) into
// bitmap and params; returns the number of rows decoded. Bad data sets the abort flag
// of progress with a reason and keeps what was decoded.
int32_t JpegReadStream(TStream& stream, TStream* tablesStream, TIEBitmap& bitmap, bool nativeFormat,
                       int32_t maxRows, bool readIcc, bool invertCmyk, bool readMetadata, bool rawYCbCr,
                       bool paramsOnly, TIEProgressRecord& progress, TIOParamsVals& params);

// Encodes bitmap as a JPEG datastream with the writer options of params. Library
// errors raise EIEJpegException (with the abort flag set). With inkCmyk, CMYK samples are
// stored as ink amounts (as TIFF pages hold them) instead of the inverted values of CMYK
// JPEG files.
void JpegWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool inkCmyk = false);

// Brings params' marker list up to date before a save: the IPTC records as APP13 and
// the XMP packet as APP1.
void JpegPrepareMarkers(TIOParamsVals& params);

// Position of the first 0xFF 0xD8 0xFF within 100 bytes of the current position, or
// -1. The position is left unchanged.
int64_t JpegFindStart(TStream& stream);

// Bytes of the JPEG datastream starting at the current position, up to and including
// its end-of-image marker (or to the end of the stream). The position is left unchanged.
int64_t JpegStreamLength(TStream& stream);

// The ICC profile carried in APP2 "ICC_PROFILE" segments of the datastream at the
// current position, chunks joined in order; empty when there is none. The position is
// left unchanged.
std::vector<uint8_t> JpegCollectIccProfile(TStream& stream);
// Loads that profile into params' InputIccProfile.
void JpegReadIccProfile(TStream& stream, TIOParamsVals& params);

// The standard XMP namespace identifier that starts an XMP APP1 segment (28 characters
// and a zero byte).
inline constexpr char JpegXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t JpegXmpNamespaceSize = 29;
// True for an APP1 payload that is an XMP packet.
bool JpegIsXmpPayload(const std::vector<uint8_t>& payload);
// Index of the XMP APP1 entry in a marker list, or -1.
class TIEMarkerList;
int JpegIndexOfXmp(const TIEMarkerList& list);

} // namespace tw
