// The pieces of the Targa codec below its entry points: the header, the extension area
// and footer, the date stamp, the buffered pixel source with its run-length decoder, and
// the run-length encoder. They know nothing of the parameter record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/types.h"
#include "io/stream.h"

namespace tw {

constexpr int kTgaHeaderSize = 18;
constexpr int kTgaFooterSize = 26;
constexpr int kTgaExtensionSize = 495;
// "TRUEVISION-XFILE." and a 0 byte: the last 18 bytes of a file with a footer.
extern const char kTgaSignature[18];

// Image types.
enum : uint8_t {
    tgaColorMapped = 1,
    tgaTrueColor = 2,
    tgaGray = 3,
    tgaRleColorMapped = 9,
    tgaRleTrueColor = 10,
    tgaRleGray = 11,
};

// Image descriptor bits.
enum : uint8_t { tgaRightToLeft = 0x10, tgaTopDown = 0x20 };

struct TTgaHeader {
    uint8_t IdLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t MapFirst = 0, MapLength = 0;
    uint8_t MapEntrySize = 0;
    uint16_t XOrigin = 0, YOrigin = 0;
    uint16_t Width = 0, Height = 0;
    uint8_t Depth = 0;
    uint8_t Descriptor = 0;
};

void TgaParseHeader(const uint8_t* bytes, TTgaHeader& header);
void TgaBuildHeader(const TTgaHeader& header, uint8_t* bytes);

// ---- the extension area -------------------------------------------------------------------

// What the extension area says; a field the file leaves unset keeps its Has... false.
struct TTgaExtension {
    std::string Author, JobName;
    bool HasDate = false;
    double Date = 0; // days since 30 December 1899, the time of day as the fraction
    TRGB KeyColour{};
    bool HasAspect = false, HasGamma = false;
    double Aspect = 1.0, Gamma = 2.2;
};

// Reads the 495 bytes of an extension area.
void TgaParseExtension(const uint8_t* area, TTgaExtension& ext);
// Builds the 495 bytes of an extension area from the record's values.
void TgaBuildExtension(const std::string& author, const std::string& jobName, double date, TRGB keyColour,
                       double aspect, double gamma, uint8_t* area);

// The date stamp: month, day, year, hour, minute, second as the extension area stores
// them. Encoding fails for a date the calendar refuses; decoding gives zeros (no date)
// for a value outside the years 1 to 9999.
bool TgaEncodeDate(const uint16_t fields[6], double& date);
void TgaDecodeDate(double date, uint16_t fields[6]);

// A ratio for the 16-bit numerator and denominator fields: trunc(value x 10000) / 10000,
// with a smaller denominator where the numerator would not fit; 0 / 10000 for values
// that are not positive.
void TgaRatio(double value, uint16_t& numerator, uint16_t& denominator);

// ---- reading pixels -----------------------------------------------------------------------

// Bytes from the stream through an 8192-byte buffer.
class TTgaSource {
  public:
    explicit TTgaSource(TStream& stream) : stream_(stream), buffer_(8192) {}
    // Reads up to count bytes; returns how many arrived.
    size_t Read(uint8_t* out, size_t count);
    // The next byte, or -1 at the end.
    int Byte() {
        if (pos_ < len_) return buffer_[pos_++];
        uint8_t b;
        return Read(&b, 1) == 1 ? b : -1;
    }

  private:
    TStream& stream_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, len_ = 0;
};

// Pixel units (unitBytes each) from raw or run-length data; a packet that does not end
// with a row carries on into the next.
class TTgaPixelReader {
  public:
    TTgaPixelReader(TTgaSource& source, size_t unitBytes, bool runLength)
        : source_(source), unit_(unitBytes), rle_(runLength) {}
    // Fills out with the next count units; returns how many the data held.
    size_t Next(uint8_t* out, size_t count);

  private:
    TTgaSource& source_;
    size_t unit_;
    bool rle_;
    size_t left_ = 0;        // units left in the current packet
    bool repeat_ = false;    // the current packet repeats one value
    uint8_t value_[4] = {};  // that value
};

// The largest number of units that size bytes of data can give.
int64_t TgaMaxUnits(int64_t size, size_t unitBytes, bool runLength);

// ---- writing ------------------------------------------------------------------------------

// Appends the run-length packets of one row of pixels of 1 or 3 bytes each; packets
// never cross the row's end.
void TgaEncodeRow(const uint8_t* row, int pixels, int pixelBytes, std::vector<uint8_t>& out);

} // namespace tw
