// The layer records of a PSD document and the channel data of each layer, read into layer
// entries. Every channel is found through the data length its record gives, so a channel
// that is not decoded (an unknown ID, ZIP data) is stepped over without disturbing the next.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/psd/psd_internal.h"
#include "io/limits.h"

namespace tw {

namespace {

struct TChannelInfo {
    int Id = 0;
    uint32_t Length = 0;
};

struct TRect {
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    int64_t Width() const { return int64_t(Right) - Left; }
    int64_t Height() const { return int64_t(Bottom) - Top; }
};

struct TLayerRecord {
    TRect Bounds;
    std::vector<TChannelInfo> Channels;
    uint8_t Opacity = 255;
    uint8_t Flags = 0;
    TRect Mask; // empty when the layer has no mask data
    std::string Name;
};

// Reads within the layer info: every read is checked against both the info's end and the
// file's end, and says which one it ran past.
class TInfoReader {
  public:
    TInfoReader(TByteStreamReader& in, int64_t end) : in_(in), end_(end) {}

    int64_t Left() const { return std::min(end_, in_.Size()) - in_.Position(); }
    // Why n more bytes cannot be read here, or empty.
    std::string Short(int64_t n, const std::string& what) const {
        if (n <= Left()) return {};
        if (in_.Position() + n <= end_) return "the file ends early, in " + what;
        return what + " runs past the end of the layer info";
    }

  private:
    TByteStreamReader& in_;
    int64_t end_;
};

TRect ReadRect(TByteStreamReader& in) {
    TRect r;
    r.Top = int32_t(in.U32());
    r.Left = int32_t(in.U32());
    r.Bottom = int32_t(in.U32());
    r.Right = int32_t(in.U32());
    return r;
}

std::string ReadRecord(TByteStreamReader& in, const TInfoReader& info, const std::string& name,
                       TLayerRecord& r) {
    if (std::string e = info.Short(18, "the record of " + name); !e.empty()) return e;
    r.Bounds = ReadRect(in);
    const int channels = in.U16();
    if (std::string e = info.Short(int64_t(channels) * 6 + 16, "the record of " + name); !e.empty()) return e;
    r.Channels.resize(size_t(channels));
    for (TChannelInfo& c : r.Channels) {
        c.Id = int16_t(in.U16());
        c.Length = in.U32();
    }
    uint8_t blend[12];
    in.ReadExact(blend, 12);
    if (std::memcmp(blend, "8BIM", 4) != 0) return "the record of " + name + " has no blend mode signature";
    r.Opacity = blend[8];
    r.Flags = blend[10];
    const uint32_t extra = in.U32();
    if (std::string e = info.Short(extra, "the extra data of " + name); !e.empty()) return e;
    const int64_t extraEnd = in.Position() + extra;

    // Layer mask data, blending ranges and the name, each within the extra data.
    auto left = [&] { return extraEnd - in.Position(); };
    if (left() >= 4) {
        const uint32_t maskLength = in.U32();
        if (maskLength > left()) return "the mask data of " + name + " runs past its extra data";
        const int64_t maskEnd = in.Position() + maskLength;
        if (maskLength >= 16) r.Mask = ReadRect(in);
        in.SeekTo(maskEnd);
    }
    if (left() >= 4) {
        const uint32_t rangesLength = in.U32();
        if (rangesLength > left()) return "the blending ranges of " + name + " run past its extra data";
        in.Skip(rangesLength);
    }
    if (left() >= 1) {
        const int length = std::min<int>(in.Byte(), int(left()));
        r.Name.resize(size_t(length));
        if (length > 0) in.ReadExact(r.Name.data(), length);
    }
    in.SeekTo(extraEnd);
    return {};
}

// A bitmap of the rectangle's size, cleared; the reason when it cannot be had.
std::string Allocate(TIEBitmap& bitmap, int64_t width, int64_t height, TIEPixelFormat format) {
    if (std::string e = CheckImageSize(width, height); !e.empty()) return e;
    if (!bitmap.Allocate(int(width), int(height), format) || bitmap.PixelFormat() != format)
        return "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    const size_t bytes = size_t(bitmap.RowLength());
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(bitmap.Scanline(y), 0, bytes);
    return {};
}

// Decodes one channel whose data (compression field included) ends at end into target,
// allocating it at the rectangle's size first. undecodable is set for ZIP data.
std::string ReadChannel(TByteStreamReader& in, int64_t end, TIEBitmap& target, int64_t width, int64_t height,
                        const TPsdLayout& layout, int depth, int channel, bool& undecodable) {
    const int compression = in.U16();
    if (compression == psdZip || compression == psdZipPredicted) {
        undecodable = true;
        return {};
    }
    if (compression != psdRaw && compression != psdRLE)
        return "unknown compression " + std::to_string(compression);
    const int h = int(std::min<int64_t>(height, INT32_MAX));
    std::vector<uint16_t> counts;
    if (compression == psdRLE) {
        if (2 * height > end - in.Position()) return "the row byte counts run past the channel's data";
        std::vector<uint8_t> table(size_t(h) * 2);
        in.ReadExact(table.data(), int64_t(table.size()));
        counts.resize(size_t(h));
        for (size_t y = 0; y < counts.size(); ++y)
            counts[y] = LoadBE16(table.data() + 2 * y);
    }
    const int64_t rowLength = PsdRowLength(width, depth);
    if (std::string e = PsdChannelShortfall(compression, counts, h, rowLength, end - in.Position());
        !e.empty())
        return e;
    if (target.IsEmpty())
        if (std::string e = Allocate(target, width, height, layout.Format); !e.empty()) return e;
    return PsdReadRows(in, compression, counts, h, rowLength, nullptr, [&](int y, const uint8_t* row) {
        PsdStoreRow(target, layout, depth, channel, y, row);
    });
}

} // namespace

std::string PsdReadLayerRecords(TByteStreamReader& in, const TPsdDocument& doc, int64_t infoEnd, int count,
                                TPsdLayerList& layers, TIEProgressRecord& progress) {
    const TInfoReader info(in, infoEnd);
    std::vector<TLayerRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (std::string e = ReadRecord(in, info, "layer " + std::to_string(i), records[size_t(i)]);
            !e.empty())
            return e;

    const TPsdLayout maskLayout{ie8g, 1, -1};
    const int depth = doc.Header.Depth;
    for (int i = 0; i < count; ++i) {
        const TLayerRecord& r = records[size_t(i)];
        const std::string name = "layer " + std::to_string(i);
        PsdLayerEntry layer;
        layer.Bitmap = std::make_unique<TIEBitmap>();
        layer.Left = r.Bounds.Left;
        layer.Top = r.Bounds.Top;
        layer.Opacity = r.Opacity;
        layer.Name = r.Name;
        layer.Visible = (r.Flags & 2) == 0;
        std::unique_ptr<PsdLayerEntry> mask;
        bool undecodable = false, maskUndecodable = false;

        for (const TChannelInfo& c : r.Channels) {
            const std::string what = "channel " + std::to_string(c.Id) + " of " + name;
            if (std::string e = info.Short(c.Length, what); !e.empty()) return e;
            const int64_t end = in.Position() + c.Length;
            if (c.Id == PsdUserMaskChannel && !mask) {
                mask = std::make_unique<PsdLayerEntry>();
                mask->Bitmap = std::make_unique<TIEBitmap>();
                mask->Left = r.Mask.Left;
                mask->Top = r.Mask.Top;
                mask->Visible = false;
                mask->IsMask = true;
            }
            std::string e;
            if (c.Length < 2) {
                // No compression field: nothing to decode.
            } else if (c.Id == PsdUserMaskChannel) {
                // The user mask is 8-bit whatever the document's depth.
                if (r.Mask.Width() > 0 && r.Mask.Height() > 0)
                    e = ReadChannel(in, end, *mask->Bitmap, r.Mask.Width(), r.Mask.Height(), maskLayout, 8, 0,
                                    maskUndecodable);
            } else if (doc.Layout.Format != ieNone && c.Id >= PsdAlphaChannel &&
                       c.Id < doc.Layout.ColourChannels) {
                if (r.Bounds.Width() > 0 && r.Bounds.Height() > 0)
                    e = ReadChannel(in, end, *layer.Bitmap, r.Bounds.Width(), r.Bounds.Height(), doc.Layout,
                                    depth, c.Id, undecodable);
            }
            if (!e.empty()) return what + ": " + e;
            in.SeekTo(end);
        }
        // A layer whose data this reader cannot decode is left without an image.
        if (undecodable) layer.Bitmap->FreeImage(true);
        if (maskUndecodable) mask->Bitmap->FreeImage(true);
        layers.push_back(std::move(layer));
        if (mask) layers.push_back(std::move(*mask));
        progress.Report(int(double(i) / count * 100));
    }
    return {};
}

} // namespace tw
