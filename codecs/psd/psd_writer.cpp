// PsdWriteStream: header, colour mode data, image resources, a layer section and the
// composite image, every channel run-length encoded.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/common/packbits.h"
#include "codecs/psd/psd_internal.h"

namespace tw {

namespace {

// Big-endian output through a buffer; lengths that are known only later are written as
// placeholders and patched. A stream that accepts fewer bytes than given marks the output
// failed.
class TPsdOut {
  public:
    // start_ is the stream position at construction. Position adds the bytes flushed and the bytes
    // still buffered, so every position is absolute in the stream.
    explicit TPsdOut(TStream& stream) : stream_(stream), start_(stream.Position()) {}

    bool Failed() const { return failed_; }
    int64_t Position() const { return start_ + written_ + int64_t(buffer_.size()); }

    void Put(const void* data, size_t count) {
        const auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + count);
        // The buffer is written once it reaches 65536 bytes. U8 and Zeros do not flush; the next
        // Put or Flush writes their bytes.
        if (buffer_.size() >= 1 << 16) Flush();
    }
    void U8(uint32_t v) { buffer_.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        Put(b, 2);
    }
    void U32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Put(b, 4);
    }
    void Zeros(size_t count) { buffer_.resize(buffer_.size() + count, 0); }

    // Overwrites bytes written earlier at an absolute position.
    void Patch(int64_t at, const void* data, size_t count) {
        // Flushing first puts every earlier byte into the stream, so any earlier position can be
        // patched. This needs a stream that can seek back and forth.
        Flush();
        const int64_t end = Position();
        stream_.Seek(at, TSeekOrigin::Begin);
        Write(data, int64_t(count));
        stream_.Seek(end, TSeekOrigin::Begin);
    }
    void PatchU32(int64_t at, uint32_t v) {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        Patch(at, b, 4);
    }

    void Flush() {
        if (buffer_.empty()) return;
        Write(buffer_.data(), int64_t(buffer_.size()));
        written_ += int64_t(buffer_.size());
        buffer_.clear();
    }

  private:
    void Write(const void* data, int64_t count) {
        bool shortWrite = false;
        CheckedWrite(stream_, &shortWrite, data, count);
        // failed_ stays set once any write, patches included, comes up short.
        failed_ = failed_ || shortWrite;
    }

    TStream& stream_;
    int64_t start_;
    int64_t written_ = 0;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
};

// One layer as it is written: the bitmap in the document's pixel format and the user mask
// that follows it, if any.
struct TLayerOut {
    // Points at the caller's bitmap or at a converted copy kept alive by the owned list.
    TIEBitmap* Bitmap = nullptr;
    int32_t Left = 0, Top = 0;
    uint8_t Opacity = 255;
    std::string Name;
    bool Visible = true;
    TIEBitmap* Mask = nullptr; // ie8g
    int32_t MaskLeft = 0, MaskTop = 0;
    std::vector<int> Channels;     // IDs in the order written
    // Filled by WriteLayerRecord with one position per entry of Channels, in the same order. Each
    // is patched once that channel's data is written.
    std::vector<int64_t> LengthAt; // where each channel's data length goes
};

// Writes the run-length rows of the channels one after another, preceded by a table of the
// compressed length of every row (channels x height entries), and patches the table.
// after(i) runs when channel i is done. Returns the bytes written (table included).
int64_t WriteChannelRows(TPsdOut& out, TIEBitmap& bitmap, int depth, const std::vector<int>& channels,
                         const std::function<void(size_t)>& after) {
    const int height = bitmap.Height();
    // The table is written as zeros to reserve its place and patched after the rows, once every
    // compressed length is known. For example, 3 channels of height 10 reserve 60 bytes.
    const int64_t tableAt = out.Position();
    std::vector<uint8_t> table(channels.size() * size_t(height) * 2);
    out.Zeros(table.size());
    int64_t total = int64_t(table.size());
    std::vector<uint8_t> row, packed;
    for (size_t i = 0; i < channels.size(); ++i) {
        for (int y = 0; y < height; ++y) {
            // Mask rows are copied from the 8-bit scanline as they are; other channels come from
            // PsdChannelRow at the given depth.
            if (channels[i] == PsdUserMaskChannel) {
                const uint8_t* p = bitmap.Scanline(y);
                row.assign(p, p + bitmap.Width());
            } else {
                PsdChannelRow(bitmap, depth, channels[i], y, row);
            }
            packed.clear();
            PackBitsEncode(row, packed);
            // Row y of channel i has entry i x height + y. For example, channel 1, row 4, at a
            // height of 10 sits at bytes 28 and 29.
            const size_t entry = (i * size_t(height) + size_t(y)) * 2;
            table[entry] = uint8_t(packed.size() >> 8);
            table[entry + 1] = uint8_t(packed.size());
            out.Put(packed.data(), packed.size());
            total += int64_t(packed.size());
        }
        if (after) after(i);
    }
    out.Patch(tableAt, table.data(), table.size());
    // The total includes the table but not the compression word written before it.
    return total;
}

void WriteLayerRecord(TPsdOut& out, TLayerOut& layer) {
    // The rectangle is written as top, left, bottom, right, with bottom and right computed in 64
    // bits from the bitmap's size.
    const int64_t w = layer.Bitmap->Width(), h = layer.Bitmap->Height();
    out.U32(uint32_t(layer.Top));
    out.U32(uint32_t(layer.Left));
    out.U32(uint32_t(int64_t(layer.Top) + h));
    out.U32(uint32_t(int64_t(layer.Left) + w));
    out.U16(uint32_t(layer.Channels.size()));
    // Each channel ID gets a zero length placeholder, and its position is kept for the patch after
    // the channel's data.
    for (int id : layer.Channels) {
        out.U16(uint32_t(id));
        layer.LengthAt.push_back(out.Position());
        out.U32(0);
    }
    out.Put("8BIMnorm", 8);
    out.U8(layer.Opacity);
    out.U8(0); // clipping
    // A flag value of 2 marks a hidden layer and 0 a visible one.
    out.U8(layer.Visible ? 0 : 2);
    out.U8(0); // filler
    // A single length byte holds the name's length, so longer names are cut at 255.
    const size_t nameLength = std::min<size_t>(layer.Name.size(), 255);
    const uint32_t maskLength = layer.Mask ? 20 : 0;
    // The extra data is the mask length field, the mask data, the blending ranges field, the name
    // length byte and the name, padded to a multiple of 4. A name of "Bg" without a mask gives 11
    // + 1 = 12; a 5-byte name with a mask gives 34 + 2 = 36.
    const size_t fixed = 4 + maskLength + 4 + 1 + nameLength;
    const size_t padding = (4 - fixed % 4) % 4;
    out.U32(uint32_t(fixed + padding));
    out.U32(maskLength);
    if (layer.Mask) {
        out.U32(uint32_t(layer.MaskTop));
        out.U32(uint32_t(layer.MaskLeft));
        out.U32(uint32_t(int64_t(layer.MaskTop) + layer.Mask->Height()));
        out.U32(uint32_t(int64_t(layer.MaskLeft) + layer.Mask->Width()));
        out.U8(0); // default colour
        out.U8(0); // flags
        out.Zeros(2);
    }
    out.U32(0); // blending ranges
    out.U8(uint32_t(nameLength));
    out.Put(layer.Name.data(), nameLength);
    for (size_t i = 0; i < padding; ++i)
        out.U8(1);
}

// A copy of the bitmap in the given format (the alpha channel comes along), kept in owned.
TIEBitmap* Converted(TIEBitmap& bitmap, TIEPixelFormat format,
                     std::vector<std::unique_ptr<TIEBitmap>>& owned) {
    // Returns the bitmap itself when it is empty or already in the format, and nullptr when
    // conversion fails. The copies live in owned until the write ends.
    if (bitmap.IsEmpty() || bitmap.PixelFormat() == format) return &bitmap;
    auto copy = std::make_unique<TIEBitmap>();
    copy->Assign(bitmap);
    copy->SetPixelFormat(format);
    if (copy->PixelFormat() != format) return nullptr;
    owned.push_back(std::move(copy));
    return owned.back().get();
}

std::string SizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

} // namespace

void PsdWriteStream(TStream& stream, TIOParamsVals& params, TIEProgressRecord& progress,
                    TPsdLayerList& layers, TIEBitmap& composite) {
    int mode = 0, depth = 0, channels = 0;
    const TIEPixelFormat format = composite.PixelFormat();
    // PsdWriteLayoutOf picks the document's mode, depth and channel count from the composite's
    // format; formats it rejects are refused here.
    if (!PsdWriteLayoutOf(format, mode, depth, channels)) {
        progress.Abort(std::string("PSD: cannot write ") + PixelFormatName(format) + " images");
        return;
    }
    const int64_t width = composite.Width(), height = composite.Height();
    if (width <= 0 || height <= 0) {
        progress.Abort("PSD: the image is empty");
        return;
    }
    if (width > PsdMaxSide || height > PsdMaxSide) {
        progress.Abort("PSD: an image of " + SizeText(width, height) +
                       " pixels is larger than a document holds (30000 per side)");
        return;
    }

    // The layers to write: the list's entries in the document's formats, or the composite.
    std::vector<std::unique_ptr<TIEBitmap>> owned;
    std::vector<TLayerOut> out;
    // Without a list, the composite is written as the only layer: at 0, 0, opaque, visible and
    // unnamed.
    if (layers.empty()) {
        TLayerOut l;
        l.Bitmap = &composite;
        out.push_back(l);
    }
    for (size_t i = 0; i < layers.size(); ++i) {
        PsdLayerEntry& e = layers[i];
        // A mask entry is written only as the mask of a layer entry with a bitmap directly before
        // it.
        if (e.IsMask || !e.Bitmap) continue;
        TLayerOut l;
        l.Bitmap = Converted(*e.Bitmap, format, owned);
        l.Left = e.Left;
        l.Top = e.Top;
        l.Opacity = e.Opacity;
        l.Name = e.Name;
        l.Visible = e.Visible;
        const bool masked = i + 1 < layers.size() && layers[i + 1].IsMask && layers[i + 1].Bitmap;
        if (masked) {
            l.Mask = Converted(*layers[i + 1].Bitmap, ie8g, owned);
            l.MaskLeft = layers[i + 1].Left;
            l.MaskTop = layers[i + 1].Top;
        }
        // The message names the index in the caller's list, with mask entries counted.
        if (!l.Bitmap || (masked && !l.Mask)) {
            progress.Abort("PSD: cannot convert layer " + std::to_string(i) +
                           " to the document's pixel format");
            return;
        }
        if (l.Bitmap->Width() > PsdMaxSide || l.Bitmap->Height() > PsdMaxSide ||
            (l.Mask && (l.Mask->Width() > PsdMaxSide || l.Mask->Height() > PsdMaxSide))) {
            progress.Abort("PSD: layer " + std::to_string(i) +
                           " is larger than a document holds (30000 per side)");
            return;
        }
        out.push_back(std::move(l));
    }
    for (TLayerOut& l : out) {
        // A 1-bit document has no place for transparency.
        if (l.Bitmap->HasAlphaChannel() && depth > 1) l.Channels.push_back(PsdAlphaChannel);
        for (int c = 0; c < channels; ++c)
            l.Channels.push_back(c);
        if (l.Mask) l.Channels.push_back(PsdUserMaskChannel);
    }

    TPsdOut file(stream);
    file.Put("8BPS", 4);
    // The header is version 1, six zero reserved bytes, then the channels, the height before the
    // width, the depth and the mode.
    file.U16(1);
    file.Zeros(6);
    file.U16(uint32_t(channels));
    file.U32(uint32_t(height));
    file.U32(uint32_t(width));
    file.U16(uint32_t(depth));
    file.U16(uint32_t(mode));

    // The palette is written planar as 256 reds, greens and blues, and entries past PaletteLength
    // stay zero. Other formats write empty colour mode data.
    if (format == ie8p) {
        file.U32(PsdPaletteSize);
        uint8_t palette[PsdPaletteSize] = {};
        for (int i = 0; i < std::min(256, composite.PaletteLength()); ++i) {
            const TRGB c = composite.PaletteColor(i);
            palette[i] = c.r;
            palette[256 + i] = c.g;
            palette[512 + i] = c.b;
        }
        file.Put(palette, PsdPaletteSize);
    } else {
        file.U32(0);
    }

    const std::vector<uint8_t> resources = PsdBuildResources(params, composite);
    file.U32(uint32_t(resources.size()));
    file.Put(resources.data(), resources.size());

    // Layer and mask information.
    const int64_t sectionAt = file.Position();
    file.U32(0);
    const int64_t infoAt = file.Position();
    file.U32(0);
    file.U16(uint32_t(out.size()));
    for (TLayerOut& l : out)
        WriteLayerRecord(file, l);
    // entries counts the list's entries, masks included, and a layer with a mask advances twice.
    // For example, [A, mask of A, B] reports 0, then 33 after A's mask, then 66 for B.
    const size_t entries = layers.empty() ? 1 : layers.size();
    size_t entry = 0;
    for (TLayerOut& l : out) {
        for (size_t c = 0; c < l.Channels.size(); ++c) {
            const int id = l.Channels[c];
            // Mask channels are written at 8 bits from the mask; the other channels are written at
            // the document's depth from the layer.
            TIEBitmap& source = id == PsdUserMaskChannel ? *l.Mask : *l.Bitmap;
            file.U16(psdRLE);
            const int64_t length =
                2 + WriteChannelRows(file, source, id == PsdUserMaskChannel ? 8 : depth, {id}, {});
            // Each channel's length includes its own 2-byte compression word.
            file.PatchU32(l.LengthAt[c], uint32_t(length));
        }
        progress.Report(int(double(entry++) / double(entries) * 100));
        if (l.Mask) progress.Report(int(double(entry++) / double(entries) * 100));
    }
    // The layer info is kept to an even length.
    if ((file.Position() - infoAt) % 2) file.U8(0);
    file.PatchU32(infoAt, uint32_t(file.Position() - infoAt - 4));
    // The global layer mask info is written with zero length.
    file.U32(0); // global layer mask info
    file.PatchU32(sectionAt, uint32_t(file.Position() - sectionAt - 4));

    // The composite image.
    file.U16(psdRLE);
    std::vector<int> ids;
    for (int c = 0; c < channels; ++c)
        ids.push_back(c);
    // The composite holds only the colour channels, with no alpha, under one compression word.
    // Progress advances once per channel.
    WriteChannelRows(file, composite, depth, ids,
                     [&](size_t c) { progress.Report(int(double(c) / double(channels) * 100)); });
    file.Flush();
    // Failed covers every write, patches included, so a short write anywhere is reported only
    // here, after all the output.
    if (file.Failed()) progress.Abort("PSD: the output stream accepted fewer bytes than were written");
}

} // namespace tw
