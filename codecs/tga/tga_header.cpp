// The Targa header, the extension area and its date stamp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/tga/tga_internal.h"
#include "io/bytereader.h"

namespace tw {

// The 17 characters and the terminating 0 fill all 18 bytes, so comparing the footer's last 18
// bytes against this array also checks that the file ends with a 0 byte.
const char kTgaSignature[18] = "TRUEVISION-XFILE.";

namespace {

// Low byte first: 0x1234 is stored as 34 12, the order LoadLE16 reads back.
void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Text of a fixed field: the bytes up to the first 0 byte.
std::string FieldText(const uint8_t* p, size_t size) {
    // A field with no 0 byte keeps all of its bytes, so a full 41-byte author field gives 41
    // characters.
    size_t n = 0;
    while (n < size && p[n])
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A 0-terminated text in a field of size bytes (at most size - 1 characters kept).
void StoreText(uint8_t* p, size_t size, const std::string& text) {
    // Only the text bytes are copied, and the terminator comes from the caller zeroing the area
    // first; a 50-character author keeps its first 40 characters, and byte 40 stays 0.
    std::memcpy(p, text.data(), std::min(text.size(), size - 1));
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian calendar).
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counting the year from 1 March puts 29 February last. Tracing 1970-01-01: y becomes 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 x 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Floor division, so a negative year falls into the era below it rather than era 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil: 0 gives 1970, 1, 1; mp counts months from March as 0 to February
// as 11.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = int64_t(yoe) + era * 400 + (m <= 2);
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The date value's day 0, 30 December 1899, counted from 1970-01-01.
constexpr int64_t kDay0 = DaysFromCivil(1899, 12, 30);

// The dates a date value can hold: 1 January of year 1 to 31 December 9999.
constexpr int64_t kFirstDay = DaysFromCivil(1, 1, 1) - kDay0;
// TgaDecodeDate gives no date outside kFirstDay to kLastDay, so the year always fits the 16-bit
// field.
constexpr int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kDay0;

} // namespace

// The caller must supply all 18 bytes; 16-bit fields are little-endian at fixed offsets.
void TgaParseHeader(const uint8_t* b, TTgaHeader& h) {
    h.IdLength = b[0];
    h.ColorMapType = b[1];
    h.ImageType = b[2];
    h.MapFirst = LoadLE16(b + 3);
    h.MapLength = LoadLE16(b + 5);
    h.MapEntrySize = b[7];
    h.XOrigin = LoadLE16(b + 8);
    h.YOrigin = LoadLE16(b + 10);
    h.Width = LoadLE16(b + 12);
    h.Height = LoadLE16(b + 14);
    h.Depth = b[16];
    h.Descriptor = b[17];
}

// The exact inverse of TgaParseHeader, offset for offset.
void TgaBuildHeader(const TTgaHeader& h, uint8_t* b) {
    b[0] = h.IdLength;
    b[1] = h.ColorMapType;
    b[2] = h.ImageType;
    StoreLE16(b + 3, h.MapFirst);
    StoreLE16(b + 5, h.MapLength);
    b[7] = h.MapEntrySize;
    StoreLE16(b + 8, h.XOrigin);
    StoreLE16(b + 10, h.YOrigin);
    StoreLE16(b + 12, h.Width);
    StoreLE16(b + 14, h.Height);
    b[16] = h.Depth;
    b[17] = h.Descriptor;
}

// The fields come in the order month, day, year. Year 0, year 2500 or later, or a day past the
// month's end is refused; 29 February 2023 fails because February then has 28 days. 1 January 1900
// at 12:00:00 gives 2 days plus 0.5, that is 2.5.
bool TgaEncodeDate(const uint16_t f[6], double& date) {
    const unsigned month = f[0], day = f[1], year = f[2], hour = f[3], minute = f[4], second = f[5];
    if (month == 0 || day == 0 || year == 0 || year >= 2500 || month >= 13 || day >= 32 || hour >= 24 ||
        minute >= 60 || second >= 60)
        return false;
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned length = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    if (day > length) return false;
    const double days = double(DaysFromCivil(year, month, day) - kDay0);
    const double time = double(hour * 3600 + minute * 60 + second) / 86400.0;
    // Before day 0 the time of day is counted away from it, as the date value does.
    date = days < 0 ? days - time : days + time;
    return true;
}

// A value that is not finite, or out of range, leaves all six fields 0. Truncating toward zero
// undoes the sign rule above: -1.25 gives whole -1, and the fraction's magnitude 0.25 is 21600000
// ms, or 06:00:00.
void TgaDecodeDate(double date, uint16_t f[6]) {
    std::fill(f, f + 6, uint16_t(0));
    if (!std::isfinite(date)) return;
    const double whole = std::trunc(date);
    if (whole < double(kFirstDay) || whole > double(kLastDay)) return;
    int64_t y;
    unsigned m, d;
    CivilFromDays(int64_t(whole) + kDay0, y, m, d);
    int64_t ms = std::llround(std::fabs(date - whole) * 86400000.0);
    ms = std::min<int64_t>(ms, 86400000 - 1000); // rounding never moves into the next day
    f[0] = uint16_t(m);
    f[1] = uint16_t(d);
    f[2] = uint16_t(y);
    // Any part of a second is dropped; 12:34:56.7 gives 12, 34, 56.
    f[3] = uint16_t(ms / 3600000);
    f[4] = uint16_t(ms / 60000 % 60);
    f[5] = uint16_t(ms / 1000 % 60);
}

// Tries denominators 10000, 1000, 100, 10 and 1 in turn: 1.5 gives 15000 / 10000, 10 gives 10000 /
// 1000 because 100000 does not fit, and 70000 fits none and gives 65535 / 1.
void TgaRatio(double value, uint16_t& numerator, uint16_t& denominator) {
    numerator = 0;
    denominator = 10000;
    // The negated test also catches NaN, which compares false with everything.
    if (!(value > 0)) return;
    for (int d = 10000; d >= 1; d /= 10) {
        const double n = std::trunc(value * d);
        if (n <= 65535) {
            numerator = uint16_t(n);
            denominator = uint16_t(d);
            return;
        }
    }
    numerator = 65535;
    denominator = 1;
}

// Fixed offsets: author at 2 (41 bytes), date words at 367, job name at 379, key colour at 471 to
// 473, aspect at 474 and 476, gamma at 478 and 480. A zero numerator or denominator leaves the Has
// flag false.
void TgaParseExtension(const uint8_t* a, TTgaExtension& ext) {
    ext.Author = FieldText(a + 2, 41);
    ext.JobName = FieldText(a + 379, 41);
    uint16_t f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = LoadLE16(a + 367 + 2 * i);
    ext.HasDate = TgaEncodeDate(f, ext.Date);
    ext.KeyColour = MakeRGB(a[471], a[472], a[473]);
    const uint16_t an = LoadLE16(a + 474), ad = LoadLE16(a + 476);
    ext.HasAspect = an != 0 && ad != 0;
    if (ext.HasAspect) ext.Aspect = double(an) / double(ad);
    const uint16_t gn = LoadLE16(a + 478), gd = LoadLE16(a + 480);
    ext.HasGamma = gn != 0 && gd != 0;
    if (ext.HasGamma) ext.Gamma = double(gn) / double(gd);
}

void TgaBuildExtension(const std::string& author, const std::string& jobName, double date, TRGB keyColour,
                       double aspect, double gamma, uint8_t* a) {
    // Zeroing first leaves every field not written here at 0 and gives StoreText its terminators.
    std::memset(a, 0, kTgaExtensionSize);
    // The area begins with its own size, 495.
    StoreLE16(a, kTgaExtensionSize);
    StoreText(a + 2, 41, author);
    uint16_t f[6];
    // A date out of range is stored as six zeros, which TgaEncodeDate refuses on reading, so it
    // reads back as no date.
    TgaDecodeDate(date, f);
    for (int i = 0; i < 6; ++i)
        StoreLE16(a + 367 + 2 * i, f[i]);
    StoreText(a + 379, 41, jobName);
    a[470] = 0;
    // The reader takes the same three bytes back through MakeRGB in the same order, so the key
    // colour survives a round trip.
    a[471] = keyColour.r;
    a[472] = keyColour.g;
    a[473] = keyColour.b;
    uint16_t n, d;
    // Aspect 1.0 is stored as 10000 / 10000, and gamma 2.2 as 22000 / 10000.
    TgaRatio(aspect, n, d);
    StoreLE16(a + 474, n);
    StoreLE16(a + 476, d);
    TgaRatio(gamma, n, d);
    StoreLE16(a + 478, n);
    StoreLE16(a + 480, d);
}

} // namespace tw
