// PnmWriteStream: "P4", "P5" or "P6" (8 or 16 bits) as the record and the pixel format
// choose, with the comment lines of PnmComments in the header.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/pnm/pnm.h"
#include "image/color.h"

namespace tw {

namespace {

// Bits writes P4. Gray writes P5 from a 24-bit image. Rgb16From24 widens 8-bit samples to a 65535
// P6. Rgb16 writes 48-bit pixels as they are. Rgb8 writes a plain 255 P6.
enum class TVariant { None, Bits, Gray, Rgb16From24, Rgb16, Rgb8 };

// The first row of the writer's table whose condition holds.
TVariant Choose(TIEBitmap& bitmap, const TIOParamsVals& params) {
    // Order matters. An ie1g image, or 1 bit and 1 sample, always gives Bits. Then 8 bits and 1
    // sample gives Gray whatever the format. An ieRGB48 image gives Rgb16 before the 8-bit test,
    // even when the record says 8 bits and 3 samples. A 16-bit P6 read natively (16, 3, ieRGB48)
    // comes back as Rgb16; an 8-bit P6 read (8, 3, ie24RGB) comes back as Rgb8.
    const TIEPixelFormat f = bitmap.PixelFormat();
    const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
    if ((bps == 1 && spp == 1) || f == ie1g) return TVariant::Bits;
    if (bps == 8 && spp == 1) return TVariant::Gray;
    if (bps == 16 && spp == 3 && f == ie24RGB) return TVariant::Rgb16From24;
    if (f == ieRGB48) return TVariant::Rgb16;
    if ((bps == 8 && spp == 3) || f == ie24RGB) return TVariant::Rgb8;
    return TVariant::None;
}

// A comment line as one header line: line ends inside it would start header tokens.
std::string CommentLine(std::string line) {
    // Worked: "a\nb" becomes "\n# a b\n". The leading line end starts the comment after the magic,
    // and the trailing one lets the next comment or the sizes begin a fresh line.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return "\n# " + line + "\n";
}

// bitmap itself when it has the format, else a converted copy in copy; null when the
// conversion fails.
TIEBitmap* InFormat(TIEBitmap& bitmap, TIEPixelFormat format, TIEBitmap& copy) {
    if (bitmap.PixelFormat() == format) return &bitmap;
    copy.AssignImage(bitmap);
    copy.SetPixelFormat(format);
    // An empty copy counts as a failed conversion, just as a wrong format does.
    return copy.PixelFormat() == format && !copy.IsEmpty() ? &copy : nullptr;
}

// Most significant byte first, the order the reader expects for 16-bit samples: 0x1234 is written
// as 12 34.
void Put16(uint8_t* out, unsigned v) {
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
}

} // namespace

void PnmWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("PNM: cannot write an empty image");
        return;
    }
    const int w = bitmap.Width(), h = bitmap.Height();
    const TVariant variant = Choose(bitmap, params);
    // The rows are read from an image of the format the variant needs.
    TIEPixelFormat need = ie24RGB;
    const char* magic = "P6 ";
    const char* maxval = " 255";
    switch (variant) {
    case TVariant::Bits:
        need = ie1g, magic = "P4 ", maxval = "";
        break;
    case TVariant::Gray:
        magic = "P5 ";
        break;
    case TVariant::Rgb16From24:
        maxval = " 65535";
        break;
    case TVariant::Rgb16:
        need = ieRGB48, maxval = " 65535";
        break;
    case TVariant::Rgb8:
        break;
    case TVariant::None:
        progress.Abort(std::string("PNM: cannot write a ") + PixelFormatName(bitmap.PixelFormat()) + " image");
        return;
    }
    TIEBitmap copy;
    TIEBitmap* image = InFormat(bitmap, need, copy);
    if (!image) {
        progress.Abort(std::string("PNM: cannot convert the ") + PixelFormatName(bitmap.PixelFormat()) +
                       " image for writing");
        return;
    }

    std::string header = magic;
    for (const std::string& line : params.PnmComments)
        header += CommentLine(line);
    // With no comments the header is "P6 640 480 255\n". With one comment it is "P6 \n# text\n640
    // 480 255\n".
    header += std::to_string(w) + " " + std::to_string(h) + maxval + "\n";
    bool* flag = progress.AbortFlag;
    bool localFlag = false;
    if (!flag) flag = &localFlag;
    auto put = [&](const void* data, int64_t count) {
        const bool before = *flag;
        CheckedWrite(stream, flag, data, count);
        if (*flag && !before) progress.Abort("PNM: the output stream accepted fewer bytes than were written");
    };
    put(header.data(), int64_t(header.size()));

    // For a width of 10, a row takes 2 bytes for Bits, 10 for Gray, 30 for Rgb8 and 60 for either
    // 16-bit variant.
    const size_t rowBytes = variant == TVariant::Bits   ? size_t(w + 7) / 8
                            : variant == TVariant::Gray ? size_t(w)
                            : variant == TVariant::Rgb8 ? size_t(w) * 3
                                                        : size_t(w) * 6;
    std::vector<uint8_t> out(rowBytes);
    progress.Begin(h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = image->Scanline(y);
        switch (variant) {
        case TVariant::Bits:
            for (size_t i = 0; i < rowBytes; ++i)
                out[i] = uint8_t(~src[i]);
            break;
        case TVariant::Gray:
            for (int x = 0; x < w; ++x)
                out[size_t(x)] = GrayLevel(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            break;
        case TVariant::Rgb16From24:
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < 3; ++s)
                    Put16(out.data() + 6 * x + 2 * s, src[3 * x + 2 - s] * 257u);
            break;
        case TVariant::Rgb16: {
            for (int x = 0; x < w; ++x) {
                uint16_t v[3];
                // The words are copied out rather than read in place, since the scanline may not
                // be aligned for uint16_t. They are already in R, G, B order, and Put16 gives each
                // its big-endian form.
                std::memcpy(v, src + 6 * x, 6);
                for (int s = 0; s < 3; ++s)
                    Put16(out.data() + 6 * x + 2 * s, v[s]);
            }
            break;
        }
        default: // Rgb8
            for (int x = 0; x < w; ++x) {
                // Blue, green, red in the scanline becomes red, green, blue in the file.
                out[size_t(3 * x)] = src[3 * x + 2];
                out[size_t(3 * x + 1)] = src[3 * x + 1];
                out[size_t(3 * x + 2)] = src[3 * x];
            }
            break;
        }
        put(out.data(), int64_t(rowBytes));
        progress.Step();
    }
}

} // namespace tw
