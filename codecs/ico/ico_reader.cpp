// IcoReadStream and CurReadStream: the directory, the choice of one image, the record's
// fields, and the image itself (a bitmap without file header, or a PNG image).
#include <algorithm>
#include <cstring>

#include "codecs/bmp/bmp.h"
#include "codecs/ico/ico.h"
#include "codecs/ico/ico_internal.h"
#include "codecs/png/png.h"
#include "io/bytereader.h"
#include "io/limits.h"

namespace tw {

namespace {

enum class TKind { Icon, Cursor };

// Above this the bitmap header's size is not believed over the directory's.
constexpr int32_t kHeaderSizeTrusted = 2048;

// The bit count recorded for an entry in IcoImageDepths.
int EntryDepth(const TIcoEntry& e) {
    if (e.BitCount != 0) return e.BitCount;
    const int colors = IcoEntryColors(e);
    return colors != 0 ? IcoHighestBit(colors) : 24;
}

// Records the directory in IcoImageSizes / IcoImageDepths and returns the index-th entry
// that has a size, or null. Entries whose width or height byte is 0 (256 pixels) are
// passed over, unless no entry has a size: then every entry counts, as 256 where its
// byte is 0.
const TIcoEntry* ChooseIcon(const std::vector<TIcoEntry>& entries, int index, TIOParamsVals& params) {
    params.IcoImageSizes.fill(TIEIcoImageSize{});
    params.IcoImageDepths.fill(0);
    const bool anySized =
        std::any_of(entries.begin(), entries.end(), [](const TIcoEntry& e) { return e.Width != 0 && e.Height != 0; });
    const TIcoEntry* chosen = nullptr;
    size_t k = 0;
    for (const TIcoEntry& e : entries) {
        if (anySized && (e.Width == 0 || e.Height == 0)) continue;
        if (k < params.IcoImageSizes.size()) {
            params.IcoImageSizes[k] = {e.Width != 0 ? e.Width : 256, e.Height != 0 ? e.Height : 256};
            params.IcoImageDepths[k] = EntryDepth(e);
        }
        if (int64_t(k) == index) chosen = &e;
        ++k;
    }
    return chosen;
}

bool StartsWithPng(TStream& stream) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t b[8];
    const int64_t got = stream.Read(b, 8);
    stream.Seek(-got, TSeekOrigin::Current);
    return got == 8 && std::memcmp(b, signature, 8) == 0;
}

std::unique_ptr<TIEMask> ToMask(const std::vector<uint8_t>& alpha, int width, int height) {
    auto mask = std::make_unique<TIEMask>(width, height, 8);
    if (mask->Width() != width || mask->Height() != height) return nullptr;
    for (int y = 0; y < height; ++y)
        std::memcpy(mask->Scanline(y), alpha.data() + size_t(y) * size_t(width), size_t(width));
    mask->UpdateFull();
    mask->UpdateBoundingBox();
    return mask;
}

class TIconReader {
  public:
    TIconReader(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                TIEProgressRecord& progress, bool preview, TKind kind)
        : stream_(stream), bitmap_(bitmap), params_(params), ignoreAlpha_(ignoreAlpha), progress_(progress),
          preview_(preview), kind_(kind), format_(kind == TKind::Icon ? "ICO" : "CUR") {}

    std::unique_ptr<TIEMask> Read();

  private:
    std::unique_ptr<TIEMask> Fail(const std::string& reason) {
        progress_.Abort(format_ + ": " + reason);
        return nullptr;
    }
    std::unique_ptr<TIEMask> ReadPng();
    std::unique_ptr<TIEMask> ReadBitmap(const TIcoEntry& entry);

    TStream& stream_;
    TIEBitmap& bitmap_;
    TIOParamsVals& params_;
    const bool ignoreAlpha_;
    TIEProgressRecord& progress_;
    const bool preview_;
    const TKind kind_;
    const std::string format_;
    int index_ = 0;
};

std::unique_ptr<TIEMask> TIconReader::Read() {
    const int64_t start = stream_.Position();
    uint8_t head[6] = {};
    const int64_t got = stream_.Read(head, 6);
    if (got >= 2 && head[0] == 'B' && head[1] == 'M') {
        // A bitmap file under an icon's name.
        stream_.Seek(start, TSeekOrigin::Begin);
        return BmpReadStream(stream_, bitmap_, params_, progress_, preview_, !ignoreAlpha_,
                             std::max<int64_t>(1, stream_.Size() - start));
    }
    if (got < 6) return Fail("the data ends early: the file stops inside the directory header");
    const int count = LoadLE16(head + 4);
    index_ = kind_ == TKind::Icon ? params_.IcoImageIndex : params_.CurImageIndex;
    if (count == 0) return Fail("the directory holds no image");
    if (index_ < 0 || index_ >= count)
        return Fail("there is no image " + std::to_string(index_) + " (the directory holds " +
                    std::to_string(count) + ")");
    std::vector<TIcoEntry> entries;
    if (!IcoReadDirectory(stream_, count, entries))
        return Fail("the data ends early: the directory of " + std::to_string(count) +
                    " entries runs past the end of the file");

    const TIcoEntry* entry = nullptr;
    if (kind_ == TKind::Icon) {
        entry = ChooseIcon(entries, index_, params_);
        if (!entry) return Fail("there is no image " + std::to_string(index_) + " among the entries that give a size");
    } else {
        entry = &entries[size_t(index_)];
        params_.CurHotSpotX = entry->Planes;
        params_.CurHotSpotY = entry->BitCount;
    }

    if (int64_t(entry->Offset) >= stream_.Size() - start)
        return Fail("the data ends early: image " + std::to_string(index_) + " would start at " +
                    std::to_string(entry->Offset) + ", beyond the end of the file");
    stream_.Seek(start + int64_t(entry->Offset), TSeekOrigin::Begin);
    if (StartsWithPng(stream_)) return ReadPng();
    return ReadBitmap(*entry);
}

// An image stored as a PNG file: the PNG reader fills the record and puts the
// transparency in the bitmap's alpha channel.
std::unique_ptr<TIEMask> TIconReader::ReadPng() {
    PngReadStream(stream_, bitmap_, params_, preview_, progress_);
    if (!preview_ && ignoreAlpha_ && bitmap_.HasAlphaChannel()) bitmap_.RemoveAlphaChannel();
    return nullptr;
}

std::unique_ptr<TIEMask> TIconReader::ReadBitmap(const TIcoEntry& entry) {
    TIcoDibHeader dib;
    if (std::string why = IcoReadDibHeader(stream_, dib); !why.empty()) return Fail(why);
    const int dpiX = IcoDpiFromPelsPerMeter(dib.XPelsPerMeter), dpiY = IcoDpiFromPelsPerMeter(dib.YPelsPerMeter);
    params_.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
    params_.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);

    // The bit count: an icon's entry, overridden by the header; a cursor's header. Both
    // fall back on the colour count.
    int bits = kind_ == TKind::Icon ? entry.BitCount : 0;
    if (dib.BitCount != 0) bits = dib.BitCount;
    if (bits == 0) {
        const int colors = IcoEntryColors(entry);
        if (colors == 0) return Fail("image " + std::to_string(index_) + " gives no bit count");
        bits = IcoHighestBit(colors);
    }
    if (bits <= 8) {
        params_.BitsPerSample = bits;
        params_.SamplesPerPixel = 1;
    } else {
        params_.BitsPerSample = 8;
        params_.SamplesPerPixel = bits == 32 ? 4 : 3;
    }

    // The size: the entry's, where it gives one; an icon whose entry disagrees with a
    // plausible header takes the header's.
    const int32_t headerHeight = dib.Height / 2;
    int width = entry.Width != 0 ? entry.Width : dib.Width;
    int height = entry.Height != 0 ? entry.Height : headerHeight;
    if (kind_ == TKind::Icon) {
        const bool differs = (entry.Width != 0 && dib.Width != 0 && entry.Width != dib.Width) ||
                             (entry.Height != 0 && headerHeight != 0 && entry.Height != headerHeight);
        if (differs && dib.Width > 0 && headerHeight > 0 && dib.Width < kHeaderSizeTrusted &&
            dib.Height < kHeaderSizeTrusted) {
            width = dib.Width;
            height = headerHeight;
        }
    }

    // The colour table: 2^bits entries for an icon; for a cursor the entry's colour count
    // (or 2^bits when it gives none).
    int tableEntries = 0;
    if (bits <= 8) {
        tableEntries = 1 << bits;
        if (kind_ == TKind::Cursor && IcoEntryColors(entry) != 0) tableEntries = IcoEntryColors(entry);
    }
    TIcoPixels pixels;
    pixels.ColorTable.resize(size_t(tableEntries));
    if (tableEntries > 0) {
        std::vector<uint8_t> raw(size_t(tableEntries) * 4);
        if (stream_.Read(raw.data(), int64_t(raw.size())) != int64_t(raw.size()))
            return Fail("the data ends early: the file stops inside the colour table");
        for (size_t i = 0; i < size_t(tableEntries); ++i)
            pixels.ColorTable[i] = TRGB{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    }
    params_.ColorMap = pixels.ColorTable;
    params_.Width = width;
    params_.Height = height;
    if (preview_) return nullptr;

    if (width <= 0 || height <= 0)
        return Fail("image " + std::to_string(index_) + " has no pixels (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return Fail(std::to_string(bits) + " bits per pixel are not supported");
    if (dib.Compression != 0)
        return Fail("compressed bitmaps (compression " + std::to_string(dib.Compression) + ") are not supported");
    if (std::string why = CheckImageSize(width, height); !why.empty()) return Fail(why);
    // The colour rows, and the mask rows up to 8 bits, must all be in the file.
    int64_t needed = IcoXorRowBytes(width, bits) * height;
    if (bits <= 8) needed += IcoAndRowBytes(width) * height;
    if (needed > stream_.Remaining())
        return Fail("the data ends early: " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels at " + std::to_string(bits) + " bits need " + std::to_string(needed) + " bytes, " +
                    std::to_string(stream_.Remaining()) + " remain");

    pixels.Bits = bits;
    pixels.Width = width;
    pixels.Height = height;
    pixels.Background = kind_ == TKind::Icon ? params_.IcoBackground : params_.CurBackground;
    pixels.WantAlpha = !ignoreAlpha_;
    std::vector<uint8_t> alpha;
    if (!IcoDecodePixels(stream_, pixels, bitmap_, alpha, progress_, format_)) return nullptr;
    if (alpha.empty()) return nullptr;
    // An icon drops an alpha plane that is opaque everywhere; a cursor returns it.
    if (kind_ == TKind::Icon && std::all_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v == 255; }))
        return nullptr;
    return ToMask(alpha, width, height);
}

} // namespace

std::unique_ptr<TIEMask> IcoReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                                       TIEProgressRecord& progress, bool preview) {
    return TIconReader(stream, bitmap, params, ignoreAlpha, progress, preview, TKind::Icon).Read();
}

std::unique_ptr<TIEMask> CurReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                                       TIEProgressRecord& progress, bool preview) {
    return TIconReader(stream, bitmap, params, ignoreAlpha, progress, preview, TKind::Cursor).Read();
}

} // namespace tw
