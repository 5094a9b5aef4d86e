// PnmReadStream: the header tokens, then the raster of one of the six variants.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/pnm/pnm.h"
#include "io/limits.h"

namespace tw {

namespace {

// No header token of a real file comes near this; a longer comment line is cut here and
// its rest skipped.
constexpr int64_t kHeaderTokenBytes = 65536;
// A raster sample of an ASCII file: a number of at most a few digits.
constexpr int64_t kSampleTokenBytes = 4096;
// Comment lines beyond these are read past and not kept.
constexpr size_t kMaxComments = 4096;
constexpr size_t kMaxCommentBytes = size_t(1) << 20;
// Decimal values are held up to this; anything larger is refused by the size checks.
constexpr int64_t kValueCap = int64_t(1) << 48;
// The buffer in front of the stream while an ASCII raster is read byte by byte.
constexpr int kAsciiBuffer = 65536;

// The decimal value of a token, capped; -1 when it is not a number.
int64_t DecimalValue(const std::string& token) {
    if (token.empty()) return -1;
    int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return -1;
        v = std::min(kValueCap, v * 10 + (c - '0'));
    }
    return v;
}

struct THeader {
    std::string Magic;
    int64_t Width = 0, Height = 0, Maxval = 0;

    // A numeric slot counts as empty while it holds 0.
    bool Complete() const { return !Magic.empty() && Width != 0 && Height != 0 && Maxval != 0; }
};

bool IsMagic(const std::string& magic) {
    return magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
}

// Reads a header token; a comment cut at the token bound loses the rest of its line.
std::string HeaderToken(TStream& stream) {
    const int64_t before = stream.Position();
    std::string token = PnmReadToken(stream, kHeaderTokenBytes);
    if (!token.empty() && token[0] == '#' && stream.Position() - before >= kHeaderTokenBytes) {
        uint8_t c = 0;
        while (stream.Read(&c, 1) == 1 && c != 10 && c != 13) {
        }
    }
    return token;
}

// 8-bit samples of maxval scaled to 0..255; 16-bit ones to 0..65535. Values above maxval
// are taken as maxval.
uint8_t Scale8(int64_t v, int64_t maxval) {
    v = std::min(v, maxval);
    return uint8_t(maxval == 255 ? v : v * 255 / maxval);
}
uint16_t Scale16(int64_t v, int64_t maxval) {
    v = std::min(v, maxval);
    return uint16_t(maxval == 65535 ? v : v * 65535 / maxval);
}

class TPnmReader {
  public:
    TPnmReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview, TIEProgressRecord& progress)
        : stream_(stream), bitmap_(bitmap), params_(params), preview_(preview), progress_(progress) {}

    void Read();

  private:
    void Fail(const std::string& reason) { progress_.Abort("PNM: " + reason); }
    void FailShort() { Fail("the data ends early: the file stops inside the image"); }
    bool ReadHeader();
    bool Allocate(TIEPixelFormat format);
    // Whether the next row may be decoded.
    bool NextRow() { return !progress_.Aborted(); }
    void ReadPlainBits();
    void ReadPlainSamples(int samples);
    void ReadRawBits();
    void ReadRawSamples(int samples);

    TStream& stream_;
    TIEBitmap& bitmap_;
    TIOParamsVals& params_;
    const bool preview_;
    TIEProgressRecord& progress_;
    THeader h_;
    int width_ = 0, height_ = 0;
};

bool TPnmReader::ReadHeader() {
    params_.PnmComments.clear();
    size_t commentBytes = 0;
    while (stream_.Position() < stream_.Size()) {
        const std::string token = HeaderToken(stream_);
        if (token.empty()) break;
        if (token[0] == '#') {
            if (params_.PnmComments.size() < kMaxComments && commentBytes + token.size() <= kMaxCommentBytes) {
                params_.PnmComments.push_back(token.substr(1));
                commentBytes += token.size();
            }
            continue;
        }
        if (h_.Magic.empty()) {
            h_.Magic = token;
            if (!IsMagic(h_.Magic)) {
                Fail("\"" + h_.Magic.substr(0, 16) + "\" is not one of the magic numbers P1 to P6");
                return false;
            }
            if (h_.Magic == "P1" || h_.Magic == "P4") h_.Maxval = 1;
        } else if (h_.Width == 0) {
            h_.Width = DecimalValue(token);
        } else if (h_.Height == 0) {
            h_.Height = DecimalValue(token);
        } else if (h_.Maxval == 0) {
            h_.Maxval = DecimalValue(token);
        }
        if (h_.Complete()) break;
    }
    if (h_.Magic.empty()) {
        Fail("the file holds no header");
        return false;
    }
    if (h_.Width == 0 || h_.Height == 0) {
        Fail("the data ends early: the file stops inside the header, before the width and height");
        return false;
    }
    if (h_.Width < 0 || h_.Height < 0) {
        Fail("the width and height are not numbers");
        return false;
    }
    if (std::string why = CheckImageSize(h_.Width, h_.Height); !why.empty()) {
        Fail(why);
        return false;
    }
    width_ = int(h_.Width);
    height_ = int(h_.Height);
    return true;
}

bool TPnmReader::Allocate(TIEPixelFormat format) {
    // A fresh allocation, so that nothing of an earlier image shows.
    bitmap_.Dirty = true;
    if (!bitmap_.Allocate(width_, height_, format) || bitmap_.Width() != width_ || bitmap_.Height() != height_ ||
        bitmap_.PixelFormat() != format) {
        Fail("cannot allocate a " + std::to_string(width_) + " x " + std::to_string(height_) + " image");
        return false;
    }
    return true;
}

void TPnmReader::Read() {
    if (!ReadHeader()) return;
    params_.ColorMap.clear();
    params_.Width = width_;
    params_.Height = height_;
    params_.SetDpiX(DefaultDpiX);
    params_.SetDpiY(DefaultDpiY);
    progress_.Begin(height_);

    const char kind = h_.Magic[1];
    const bool bits = kind == '1' || kind == '4';
    const int samples = kind == '3' || kind == '6' ? 3 : 1;
    if (!bits) {
        if (h_.Maxval == 0) return Fail("the data ends early: the file stops inside the header, before the maxval");
        if (h_.Maxval < 0) return Fail("the maxval is not a number");
        if (h_.Maxval > 65535) return Fail("maxval " + std::to_string(h_.Maxval) + " is above 65535");
    }
    const bool wide = h_.Maxval > 255 && (kind == '5' || kind == '6');
    params_.BitsPerSample = bits ? 1 : wide ? 16 : 8;
    params_.SamplesPerPixel = samples;
    if (preview_) return;

    // What the raster takes at the least, against what the file holds, before any pixel
    // memory is taken.
    const int64_t pixels = int64_t(width_) * height_;
    int64_t needed = 0;
    switch (kind) {
    case '1':
    case '2':
    case '3':
        needed = pixels * samples; // a character per pixel or sample
        break;
    case '4':
        needed = (int64_t(width_) + 7) / 8 * height_;
        break;
    default:
        needed = pixels * samples * (wide ? 2 : 1);
        break;
    }
    if (needed > stream_.Remaining())
        return Fail("the data ends early: " + std::to_string(width_) + " x " + std::to_string(height_) +
                    " pixels need at least " + std::to_string(needed) + " bytes, " +
                    std::to_string(stream_.Remaining()) + " remain");

    const bool native = kind == '6' && wide && params_.NativePixelFormat;
    if (!Allocate(bits ? ie1g : native ? ieRGB48 : ie24RGB)) return;
    switch (kind) {
    case '1':
        ReadPlainBits();
        break;
    case '2':
    case '3':
        ReadPlainSamples(samples);
        break;
    case '4':
        ReadRawBits();
        break;
    default:
        ReadRawSamples(samples);
        break;
    }
}

// "P1": the characters "0" (white) and "1" (black), anything else between them ignored;
// a comment runs to the end of its line.
void TPnmReader::ReadPlainBits() {
    TIEBufferedReadStream in(stream_, false, kAsciiBuffer);
    uint8_t c = 0;
    for (int y = 0; y < height_; ++y) {
        if (!NextRow()) return;
        uint8_t* row = bitmap_.Scanline(y);
        for (int x = 0; x < width_;) {
            if (in.Read(&c, 1) != 1) return FailShort();
            if (c == '#') {
                while (in.Read(&c, 1) == 1 && c != 10 && c != 13) {
                }
                continue;
            }
            if (c != '0' && c != '1') continue;
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            if (c == '0')
                row[x >> 3] |= bit;
            else
                row[x >> 3] &= uint8_t(~bit);
            ++x;
        }
        if (y < height_ - 1) progress_.Step();
    }
}

// "P2" and "P3": one decimal token per sample, comments skipped.
void TPnmReader::ReadPlainSamples(int samples) {
    TIEBufferedReadStream in(stream_, false, kAsciiBuffer);
    for (int y = 0; y < height_; ++y) {
        if (!NextRow()) return;
        uint8_t* row = bitmap_.Scanline(y);
        for (int x = 0; x < width_; ++x) {
            uint8_t rgb[3];
            for (int s = 0; s < samples; ++s) {
                std::string token;
                do
                    token = PnmReadToken(in, kSampleTokenBytes);
                while (!token.empty() && token[0] == '#');
                if (token.empty()) return FailShort();
                const int64_t v = DecimalValue(token);
                if (v < 0) return Fail("the sample \"" + token.substr(0, 16) + "\" is not a number");
                rgb[s] = Scale8(v, h_.Maxval);
            }
            uint8_t* px = row + 3 * x;
            if (samples == 1) {
                px[0] = px[1] = px[2] = rgb[0];
            } else {
                px[0] = rgb[2];
                px[1] = rgb[1];
                px[2] = rgb[0];
            }
        }
        progress_.Step();
    }
}

// "P4": rows of whole bytes, 1 = black.
void TPnmReader::ReadRawBits() {
    const int64_t rowBytes = (int64_t(width_) + 7) / 8;
    for (int y = 0; y < height_; ++y) {
        if (!NextRow()) return;
        uint8_t* row = bitmap_.Scanline(y);
        if (stream_.Read(row, rowBytes) != rowBytes) return FailShort();
        for (int64_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(~row[i]);
        progress_.Step();
    }
}

// "P5" and "P6": bytes, or 16-bit words most significant byte first, per sample.
void TPnmReader::ReadRawSamples(int samples) {
    const bool wide = h_.Maxval > 255;
    const int64_t rowBytes = int64_t(width_) * samples * (wide ? 2 : 1);
    std::vector<uint8_t> raw(static_cast<size_t>(rowBytes));
    const bool native = bitmap_.PixelFormat() == ieRGB48;
    for (int y = 0; y < height_; ++y) {
        if (!NextRow()) return;
        if (stream_.Read(raw.data(), rowBytes) != rowBytes) return FailShort();
        uint8_t* row = bitmap_.Scanline(y);
        for (int x = 0; x < width_; ++x) {
            uint16_t v[3];
            for (int s = 0; s < samples; ++s) {
                const size_t at = size_t(x) * size_t(samples) + size_t(s);
                v[s] = wide ? Scale16((raw[2 * at] << 8) | raw[2 * at + 1], h_.Maxval)
                            : Scale8(raw[at], h_.Maxval);
            }
            if (native) {
                std::memcpy(row + 6 * x, v, 6); // R, G, B words
                continue;
            }
            uint8_t* px = row + 3 * x;
            auto byte = [wide](uint16_t s) { return uint8_t(wide ? s >> 8 : s); };
            if (samples == 1) {
                px[0] = px[1] = px[2] = byte(v[0]);
            } else {
                px[0] = byte(v[2]);
                px[1] = byte(v[1]);
                px[2] = byte(v[0]);
            }
        }
        progress_.Step();
    }
}

} // namespace

void PnmReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                   TIEProgressRecord& progress) {
    TPnmReader(stream, bitmap, params, preview, progress).Read();
}

} // namespace tw
