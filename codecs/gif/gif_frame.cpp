// Taking one GIF image out of a file: decoding its indexes and filling the bitmap in the
// format the image needs; shared by the frame-level reader and the load composition.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_frame.h"
#include "io/limits.h"

namespace tw {

namespace {

// Images smaller than this are decoded even when their data cannot fill them, so a
// short or damaged small file still gives what it holds.
constexpr int64_t kAlwaysDecodablePixels = 4096;

std::string ImageName(const TGifImageInfo& info) {
    return "image " + std::to_string(info.Index);
}

// The colour table the image uses: its local table, else the global one. A file
// with neither gets a gray ramp (index i shows gray level i).
TGifColorTable TableOf(const TGifHeader& header, const TGifImageInfo& info) {
    // The local table wins over the global one. The ramp is built only when neither table is
    // present.
    if (info.Local.Present) return info.Local;
    if (header.Global.Present) return header.Global;
    TGifColorTable ramp;
    ramp.Present = true;
    // Bits is one less than the bit depth: setColorMap turns 7 into BitsPerSample 8 for this
    // 256-entry ramp.
    ramp.Bits = 7;
    ramp.Colors.resize(256);
    for (int i = 0; i < 256; ++i)
        ramp.Colors[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    return ramp;
}

// Bits 0 means a 1-bit, two-entry table. Only black at index 0 and white at index 1 qualifies; a
// white-then-black table goes through the palette or true-colour path instead.
bool IsBlackAndWhite(const TGifColorTable& t) {
    return t.Bits == 0 && t.Colors.size() == 2 && t.Colors[0] == MakeRGB(0, 0, 0) &&
           t.Colors[1] == MakeRGB(255, 255, 255);
}

// Decodes the image's LZW data into indexes (width × height, zero-filled beforehand).
bool DecodeIndexes(TByteStreamReader& in, const TGifImageInfo& info, TIOParamsVals& params,
                   TIEProgressRecord& progress, std::vector<uint8_t>& indexes) {
    // The record's own decompressor slot takes precedence over the process-wide default; either
    // may be unset.
    TGifLzwDecompressor decode =
        params.GifLzwDecompressor ? params.GifLzwDecompressor : DefaultGifLzwDecompressor;
    if (!decode) {
        progress.Abort("GIF: no LZW decoder is installed");
        return false;
    }
    // The decoder puts the stream back to its entry position on failure, so an unmoved position
    // after Resync is the failure signal. Any successful decode reads at least the code-size byte.
    in.SeekTo(info.DataOffset);
    decode(in.Stream(), info.Height, info.Width, indexes.data(), info.Interlaced);
    in.Resync();
    const bool moved = in.Position() != info.DataOffset;
    // The input is always left at the image's data end, failed or not, so the walker resumes after
    // this image.
    in.SeekTo(info.DataEnd);
    if (!moved) {
        // The decoder reports no cause, so the message is chosen from what the walker already
        // recorded about the data.
        if (!info.DataTerminated)
            progress.Abort("GIF: the data of " + ImageName(info) + " ends early: the file is cut short");
        else if (info.CodeSize < 2 || info.CodeSize > 9)
            progress.Abort("GIF: " + ImageName(info) + " has an LZW minimum code size of " +
                           std::to_string(info.CodeSize) + " (2 to 9 are allowed)");
        else
            progress.Abort("GIF: the LZW data of " + ImageName(info) + " is damaged");
        return false;
    }
    return true;
}

void FillBlackAndWhite(TIEBitmap& bitmap, const std::vector<uint8_t>& indexes, int w, int h) {
    // One bit per pixel, rounded up: a width of 10 needs 2 bytes per row.
    const int bytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        // Clearing the row first leaves both index 0 and the padding bits as 0. Index 1 sets its
        // bit MSB-first, so x = 9 sets 0x40 in row[1].
        std::memset(row, 0, size_t(bytes));
        const uint8_t* src = indexes.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            if (src[x] == 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

void FillPalette(TIEBitmap& bitmap, const std::vector<uint8_t>& indexes, int w, int h,
                 const std::vector<TRGB>& colors) {
    // At most 256 entries are set. Table entries past 256 are ignored.
    for (size_t i = 0; i < colors.size() && i < 256; ++i)
        bitmap.SetPaletteColor(int(i), colors[i]);
    for (int y = 0; y < h; ++y)
        std::memcpy(bitmap.Scanline(y), indexes.data() + size_t(y) * size_t(w), size_t(w));
}

void FillTrueColor(TIEBitmap& bitmap, const std::vector<uint8_t>& indexes, int w, int h,
                   const std::vector<TRGB>& colors) {
    // Indexes beyond the colour table map to this zero-initialised entry, so they show black.
    TRGB lut[256] = {}; // indexes beyond the table show black
    std::copy_n(colors.begin(), std::min<size_t>(colors.size(), 256), lut);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<TRGB*>(bitmap.Scanline(y));
        const uint8_t* src = indexes.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            row[x] = lut[src[x]];
    }
}

// The 8-bit plane with 0 where the index is the transparent one; null when no pixel is.
std::unique_ptr<TIEMask> TransparencyPlane(const std::vector<uint8_t>& indexes, int w, int h,
                                           int transparentIndex) {
    // Scanning first avoids allocating a plane when no pixel carries the transparent index; the
    // caller then gets null.
    if (std::find(indexes.begin(), indexes.end(), uint8_t(transparentIndex)) == indexes.end()) return nullptr;
    auto plane = std::make_unique<TIEMask>(w, h, 8);
    // 255 marks opaque pixels and 0 marks transparent ones.
    plane->Fill(255);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane->Scanline(y);
        const uint8_t* src = indexes.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            if (src[x] == transparentIndex) row[x] = 0;
    }
    plane->UpdateFull();
    plane->UpdateBoundingBox();
    return plane;
}

} // namespace

// GIF stores no resolution, so the DPI is always the default. GifBackground is written only when a
// global table exists; otherwise it keeps whatever value the record already had.
void GifSetHeaderFields(TIOParamsVals& params, const TGifHeader& header) {
    params.GifVersion = header.Version;
    params.GifScreenWidth = header.ScreenWidth;
    params.GifScreenHeight = header.ScreenHeight;
    params.GifAspectByte = header.AspectByte;
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    params.SamplesPerPixel = 1;
    if (header.Global.Present) params.GifBackground = GifTableColor(header.Global, header.BackgroundIndex);
}

TGifTake GifTakeImage(TByteStreamReader& in, const TGifHeader& header, const TGifImageInfo& info, TIEBitmap& bitmap,
                      TIOParamsVals& params, TIEProgressRecord& progress, bool preview,
                      bool ignoreTransparency, std::unique_ptr<TIEMask>& transparency) {
    // Cleared up front so that every early return leaves no plane from an earlier image.
    transparency.reset();
    progress.Report(30);
    if (progress.Aborted()) return TGifTake::Failed;

    // The transparent colour comes from the local table, else the global one, never from the gray
    // ramp.
    const TGifColorTable& forTransparent = info.Local.Present ? info.Local : header.Global;
    params.GifTransparentColor = GifTableColor(forTransparent, info.TransparentIndex);
    params.GifXPos = info.Left;
    params.GifYPos = info.Top;
    params.Width = info.Width;
    params.Height = info.Height;
    params.GifDelayTime = info.Delay;
    params.GifHasTransparency = info.HasTransparency;
    params.GifInterlaced = info.Interlaced;
    params.GifDisposal = uint8_t(info.Disposal);

    const int w = info.Width, h = info.Height;
    const TGifColorTable table = TableOf(header, info);
    // ColorMap and BitsPerSample are set only on the preview, NoPixels and success paths. The
    // Failed returns leave them as they were.
    auto setColorMap = [&] {
        params.ColorMap = table.Colors;
        params.BitsPerSample = table.Bits + 1;
    };
    // A preview returns before any size check, decoding or allocation.
    if (preview) {
        setColorMap();
        return TGifTake::Taken;
    }
    if (w == 0 || h == 0) {
        setColorMap();
        return TGifTake::NoPixels;
    }

    // Checks before any pixel memory is taken.
    if (std::string limit = CheckImageSize(w, h); !limit.empty()) {
        progress.Abort("GIF: " + ImageName(info) + ": " + limit);
        return TGifTake::Failed;
    }
    // Computed in 64 bits so that the product cannot overflow int.
    const int64_t pixels = int64_t(w) * h;
    const int64_t fillable = GifMaxDecodablePixels(info.DataBytes);
    // Both conditions must hold to reject. For example, 100 × 100 = 10000 pixels exceeds 4096, so
    // it fails if the data can fill fewer pixels. A 64 × 64 image (exactly 4096 pixels) is never
    // rejected here.
    if (pixels > kAlwaysDecodablePixels && pixels > fillable) {
        progress.Abort("GIF: " + ImageName(info) + " declares " + std::to_string(w) + " x " +
                       std::to_string(h) + " pixels, but its " + std::to_string(info.DataBytes) +
                       " bytes of image data can fill at most " + std::to_string(fillable));
        return TGifTake::Failed;
    }

    // Pixels the data never reaches keep index 0.
    std::vector<uint8_t> indexes(size_t(pixels), 0);
    if (!DecodeIndexes(in, info, params, progress, indexes)) return TGifTake::Failed;
    progress.Report(70);
    if (progress.Aborted()) return TGifTake::Failed;

    setColorMap();
    const bool bw = IsBlackAndWhite(table);

    // Black-and-white tables give 1-bit gray. Otherwise NativePixelFormat selects 8-bit palette,
    // else 24-bit RGB is used.
    const TIEPixelFormat want = bw ? ie1g : (params.NativePixelFormat ? ie8p : ie24RGB);
    // The bitmap may accept the request yet end up with another format or size. Any mismatch is
    // treated as a failed allocation, because the fill routines assume exactly this layout.
    if (!bitmap.Allocate(w, h, want) || bitmap.PixelFormat() != want || bitmap.Width() != w ||
        bitmap.Height() != h) {
        progress.Abort("GIF: cannot allocate a bitmap of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels");
        return TGifTake::Failed;
    }
    switch (want) {
    case ie1g:
        FillBlackAndWhite(bitmap, indexes, w, h);
        break;
    case ie8p:
        FillPalette(bitmap, indexes, w, h, table.Colors);
        break;
    default:
        FillTrueColor(bitmap, indexes, w, h, table.Colors);
        break;
    }
    // The plane is built only when the image declares a transparent index and the caller has not
    // asked to ignore it.
    if (info.HasTransparency && !ignoreTransparency)
        transparency = TransparencyPlane(indexes, w, h, info.TransparentIndex);
    return TGifTake::Taken;
}

} // namespace tw
