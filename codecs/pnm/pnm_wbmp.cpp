// The wireless bitmap, type 0: multi-byte integers for type, fix header, width and
// height, then rows of whole bytes, 1 = white.
#include <algorithm>
#include <vector>

#include "codecs/pnm/pnm.h"
#include "io/limits.h"

namespace tw {

namespace {

// Four bytes give 28 value bits at most, so the value can never overflow int32_t and never goes
// negative.
constexpr int kMaxIntegerBytes = 4;
constexpr int kMaxWrittenSide = 255;

// The multi-byte form of value: seven bits per byte, most significant group first.
std::vector<uint8_t> MultiByte(uint32_t value) {
    // Traced for 300: the low group 300 & 0x7F = 44 (0x2C) goes in first; 300 >> 7 = 2 is put in
    // front as 0x82, giving 82 2C. Zero gives the single byte 00.
    std::vector<uint8_t> out{uint8_t(value & 0x7F)};
    for (value >>= 7; value != 0; value >>= 7)
        out.insert(out.begin(), uint8_t(0x80 | (value & 0x7F)));
    return out;
}

} // namespace

// Each byte shifts the value left by 7 bits and adds its low 7 bits; a clear bit 7 ends the
// integer. After four bytes the loop stops even if bit 7 is still set, and the bytes that follow
// stay in the stream.
int32_t WbmpReadInteger(TStream& stream) {
    int32_t value = 0;
    for (int i = 0; i < kMaxIntegerBytes; ++i) {
        uint8_t b = 0;
        if (stream.Read(&b, 1) != 1) return -1;
        value = value * 128 + (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return value;
}

void WbmpReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                    TIEProgressRecord& progress) {
    const int32_t type = WbmpReadInteger(stream);
    // The fix header is one byte whatever its bits: bit 7 announces extension headers,
    // which would otherwise be taken for the width.
    uint8_t fixByte = 0;
    // The fix header is a single byte, so it is not read through WbmpReadInteger.
    const int32_t fixHeader = stream.Read(&fixByte, 1) == 1 ? fixByte : -1;
    const int32_t width = WbmpReadInteger(stream);
    const int32_t height = WbmpReadInteger(stream);
    if (type < 0 || fixHeader < 0 || width < 0 || height < 0) {
        progress.Abort("WBMP: the data ends early: the file stops inside the header");
        return;
    }
    if (type != 0) {
        progress.Abort("WBMP: type " + std::to_string(type) + " is not supported (only type 0 is)");
        return;
    }
    if (fixHeader != 0) {
        progress.Abort("WBMP: fix header " + std::to_string(fixHeader) + " is not supported (only 0 is: no extension headers)");
        return;
    }
    // Zero sides are refused here, before the general size check.
    if (width == 0 || height == 0) {
        progress.Abort("WBMP: the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) +
                       ")");
        return;
    }
    if (std::string why = CheckImageSize(width, height); !why.empty()) {
        progress.Abort("WBMP: " + why);
        return;
    }
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.Width = width;
    params.Height = height;
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    params.ColorMap.clear();
    if (preview) return;

    const int64_t rowBytes = (int64_t(width) + 7) / 8;
    // The check runs before any pixel memory is taken. Width and height are below 2^28, so
    // rowBytes * height cannot overflow int64_t.
    if (rowBytes * height > stream.Remaining()) {
        progress.Abort("WBMP: the data ends early: " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels need " + std::to_string(rowBytes * height) + " bytes, " +
                       std::to_string(stream.Remaining()) + " remain");
        return;
    }
    bitmap.Dirty = true;
    if (!bitmap.Allocate(width, height, ie1g) || bitmap.Width() != width || bitmap.Height() != height ||
        bitmap.PixelFormat() != ie1g) {
        progress.Abort("WBMP: cannot allocate a " + std::to_string(width) + " x " + std::to_string(height) + " image");
        return;
    }
    progress.Begin(height);
    for (int y = 0; y < height; ++y) {
        if (progress.Aborted()) return;
        // WBMP rows hold 1 for white, the same sense the PNM reader gives ie1g bits, so the bytes
        // go into the scanline without inversion.
        if (stream.Read(bitmap.Scanline(y), rowBytes) != rowBytes) {
            progress.Abort("WBMP: the data ends early: the file stops inside the image");
            return;
        }
        progress.Report(int(y * progress.Scale));
    }
}

void WbmpWriteStream(TStream& stream, TIEBitmap& bitmap, TIEProgressRecord& progress) {
    if (bitmap.IsEmpty()) {
        progress.Abort("WBMP: cannot write an empty image");
        return;
    }
    // The work image: a black-and-white copy, cut to at most 255 x 255 keeping its
    // top-left part; the cut follows the image's proportions.
    TIEBitmap work;
    work.Assign(bitmap);
    work.RemoveAlphaChannel();
    // The conversion can fail, so the format and emptiness are checked afterwards instead of
    // trusting the call.
    if (work.PixelFormat() != ie1g) work.SetPixelFormat(ie1g);
    if (work.PixelFormat() != ie1g || work.IsEmpty()) {
        progress.Abort(std::string("WBMP: cannot convert the ") + PixelFormatName(bitmap.PixelFormat()) +
                       " image to black and white");
        return;
    }
    const int64_t w = work.Width(), h = work.Height();
    // Worked: 600 x 300 gives w > h, so nh = 300 * 255 / 600 = 127 and the result is 255 x 127. A
    // side that fits still shrinks with the other: 300 x 200 becomes 255 x 170. For 1000 x 2, nh
    // computes to 0 and is raised to 1.
    if (w > kMaxWrittenSide || h > kMaxWrittenSide) {
        int64_t nw = kMaxWrittenSide, nh = kMaxWrittenSide;
        if (w > h)
            nh = h * kMaxWrittenSide / w;
        else
            nw = w * kMaxWrittenSide / h;
        work.ResizeCanvas(int(std::max<int64_t>(1, nw)), int(std::max<int64_t>(1, nh)), 0, 255, 0, 0);
    }

    // Without an abort flag in the record, a local one stands in, so CheckedWrite always has
    // somewhere to mark a short write. put aborts only when the flag turns from false to true, so
    // the message is given once.
    bool* flag = progress.AbortFlag;
    bool localFlag = false;
    if (!flag) flag = &localFlag;
    auto put = [&](const void* data, int64_t count) {
        const bool before = *flag;
        CheckedWrite(stream, flag, data, count);
        if (*flag && !before) progress.Abort("WBMP: the output stream accepted fewer bytes than were written");
    };
    // Two zero bytes for type 0 and fix header 0, then the sides in multi-byte form: 200 x 100 is
    // written as 00 00 81 48 64.
    std::vector<uint8_t> header{0, 0};
    for (int side : {work.Width(), work.Height()})
        for (uint8_t b : MultiByte(uint32_t(side)))
            header.push_back(b);
    put(header.data(), int64_t(header.size()));

    const int height = work.Height();
    const int64_t rowBytes = (int64_t(work.Width()) + 7) / 8;
    progress.Begin(height);
    // Rows go out as stored, whole bytes each, with no inversion; a width of 10 takes 2 bytes per
    // row.
    for (int y = 0; y < height; ++y) {
        put(work.Scanline(y), rowBytes);
        progress.Report(int(y * progress.Scale));
    }
}

} // namespace tw
