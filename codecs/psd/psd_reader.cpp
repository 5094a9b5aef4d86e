// PsdReadStream: the header, the colour mode data, the image resources, the layer section
// and the composite image, in the order the file holds them.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd_internal.h"
#include "io/limits.h"

namespace tw {

namespace {

// Formats a size for messages: a width of 640 and a height of 480 give "640 x 480".
std::string SizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// The header's fields, or the reason they are not read.
std::string ReadHeader(TByteStreamReader& in, TPsdHeader& h) {
    // The fields sit at fixed offsets: the version at 4, the channels at 12, the height at 14
    // before the width at 18, the depth at 22 and the mode at 24. Bytes 6 to 11 are not read.
    uint8_t b[PsdHeaderSize];
    if (!in.ReadExact(b, PsdHeaderSize)) return "PSD: the file ends early, in the 26-byte header";
    if (std::memcmp(b, "8BPS", 4) != 0) return "PSD: the file does not start with \"8BPS\"";
    h.Version = LoadBE16(b + 4);
    h.Channels = LoadBE16(b + 12);
    h.Height = LoadBE32(b + 14);
    h.Width = LoadBE32(b + 18);
    h.Depth = LoadBE16(b + 22);
    h.Mode = LoadBE16(b + 24);
    // Version 2 is tested before the general version test, so a large document is refused by name
    // rather than as an unknown version.
    if (h.Version == 2) return "PSD: large documents (PSB, version 2) are not read";
    if (h.Version != 1) return "PSD: version " + std::to_string(h.Version) + " is not read";
    if (h.Channels < 1 || h.Channels > PsdMaxChannels)
        return "PSD: " + std::to_string(h.Channels) + " channels (1 to 24 are read)";
    if (h.Depth < 1 || h.Depth > 16)
        return "PSD: a depth of " + std::to_string(h.Depth) + " bits per channel is outside 1 to 16";
    // Modes above psdLab are refused. The empty string returned below means the header can be
    // used.
    if (h.Mode > psdLab) return "PSD: colour mode " + std::to_string(h.Mode) + " is unknown";
    return {};
}

// Reads the composite image into bitmap; returns the reason of a failure.
std::string ReadComposite(TByteStreamReader& in, const TPsdDocument& doc, TIEBitmap& bitmap,
                          TIEProgressRecord& progress) {
    const TPsdHeader& h = doc.Header;
    const TPsdLayout& layout = doc.Layout;
    // ieNone means PsdLayoutOf found no pixel format for this mode and depth, so nothing can be
    // placed. Multichannel gets its own message; every other case names the mode and the depth.
    if (layout.Format == ieNone) {
        if (h.Mode == psdMultichannel) return "PSD: Multichannel documents are not read";
        return "PSD: " + PsdModeName(h.Mode) + " documents of " + std::to_string(h.Depth) +
               " bits per channel are not read";
    }
    // Fewer channels than the layout's colour channels cannot fill a pixel. For example, a layout
    // of 3 colour channels with a header of 2 is refused before anything is read.
    if (h.Channels < layout.ColourChannels)
        return "PSD: an " + PsdModeName(h.Mode) + " document needs " + std::to_string(layout.ColourChannels) +
               " channels, the header gives " + std::to_string(h.Channels);
    if (std::string e = CheckImageSize(h.Width, h.Height); !e.empty()) return "PSD: " + e;
    // doc.Palette is filled only when the colour mode data is exactly PsdPaletteSize bytes long,
    // so an Indexed document with any other length ends here.
    if (layout.Format == ie8p && doc.Palette.size() != PsdPaletteSize)
        return "PSD: the Indexed document has no 768-byte colour table";

    if (in.Remaining() < 2) return "PSD: the file ends early, before the composite image";
    const int compression = in.U16();
    // The two ZIP codes are refused by name. Any value other than raw or RLE after them is
    // reported as unknown.
    if (compression == psdZip || compression == psdZipPredicted)
        return "PSD: the composite image is ZIP-compressed, which is not read";
    if (compression != psdRaw && compression != psdRLE)
        return "PSD: the composite image has the unknown compression " + std::to_string(compression);

    // Channels 0 .. read - 1 are placed; those after them are not read at all.
    const int read = std::min(h.Channels, layout.ColourChannels + (layout.AlphaChannel >= 0 ? 1 : 0));
    // read counts the colour channels plus one when the layout has an alpha channel, capped by the
    // header. For example, 3 colour channels and alpha with 5 channels in the header give read =
    // 4.
    const int height = int(h.Height);
    const int64_t rowLength = PsdRowLength(h.Width, h.Depth);
    std::vector<uint16_t> counts;
    if (compression == psdRLE) {
        // The RLE table holds a 16-bit byte count for every row of every channel in the header,
        // not only the channels that are read, and it all comes before the row data. 64-bit
        // arithmetic keeps channels x height x 2 from overflowing.
        const int64_t tableBytes = int64_t(h.Channels) * height * 2;
        if (tableBytes > in.Remaining())
            return "PSD: the file ends early, in the row byte counts of the composite image";
        // Only the counts of the read channels are kept and the rest of the table is skipped, so
        // the reader ends on the first row of channel 0. With 4 channels, a height of 100 and read
        // = 3, 600 of the 800 bytes are kept and 200 are skipped.
        std::vector<uint8_t> table(size_t(read) * size_t(height) * 2);
        in.ReadExact(table.data(), int64_t(table.size()));
        in.Skip(tableBytes - int64_t(table.size()));
        counts.resize(size_t(read) * size_t(height));
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] = LoadBE16(table.data() + 2 * i);
    }
    // Everything the placed channels need must be there before any pixel memory is taken.
    {
        // available falls by each channel's bytes in turn, so channel c is checked against what
        // remains after channels 0 to c - 1. A raw channel takes rowLength x height bytes; an RLE
        // channel takes the sum of its row counts.
        int64_t available = in.Remaining();
        for (int c = 0; c < read; ++c) {
            std::span<const uint16_t> rows;
            if (compression == psdRLE)
                rows = std::span<const uint16_t>(counts).subspan(size_t(c) * size_t(height), size_t(height));
            bool missing = false;
            const std::string e =
                PsdChannelShortfall(compression, rows, height, rowLength, available, &missing);
            // missing separates a file that is too short from the other problems
            // PsdChannelShortfall reports, which get a message without "ends early".
            if (missing)
                return "PSD: the file ends early, in channel " + std::to_string(c) +
                       " of the composite image (" + e + ")";
            if (!e.empty()) return "PSD: channel " + std::to_string(c) + " of the composite image: " + e;
            if (compression == psdRaw)
                available -= rowLength * height;
            else
                for (uint16_t n : rows)
                    available -= n;
        }
    }

    // The old image is released first. If Allocate yields a format other than the one asked for,
    // that also counts as a memory failure.
    bitmap.FreeImage(true);
    if (!bitmap.Allocate(int(h.Width), height, layout.Format) || bitmap.PixelFormat() != layout.Format)
        return "PSD: not enough memory for " + SizeText(h.Width, h.Height) + " pixels";
    if (layout.Format == ie8p) {
        // The palette is planar: 256 reds, then 256 greens, then 256 blues, so entry i is
        // (Palette[i], Palette[256 + i], Palette[512 + i]).
        for (int i = 0; i < 256; ++i)
            bitmap.SetPaletteColor(i, MakeRGB(doc.Palette[size_t(i)], doc.Palette[size_t(256 + i)],
                                              doc.Palette[size_t(512 + i)]));
    }

    // One progress unit is counted for every row of every placed channel.
    progress.Begin(int64_t(read) * height);
    for (int c = 0; c < read; ++c) {
        // The channel at the layout's alpha index is stored as PsdAlphaChannel; every other
        // channel keeps its own index as the target channel.
        const int channel = c == layout.AlphaChannel ? PsdAlphaChannel : c;
        std::span<const uint16_t> rows;
        if (compression == psdRLE)
            rows = std::span<const uint16_t>(counts).subspan(size_t(c) * size_t(height), size_t(height));
        // The transparency index is applied only while rows of channel 0 of an Indexed image are
        // stored, and only when the resources gave an index of 0 or more.
        const bool transparency = layout.Format == ie8p && c == 0 && doc.TransparentIndex >= 0;
        std::string e =
            PsdReadRows(in, compression, rows, height, rowLength, &progress, [&](int y, const uint8_t* row) {
                PsdStoreRow(bitmap, layout, h.Depth, channel, y, row);
                if (transparency) PsdStoreTransparency(bitmap, y, doc.TransparentIndex);
            });
        if (!e.empty()) return "PSD: channel " + std::to_string(c) + " of the composite image: " + e;
        // An abort through progress ends reading with no message, and the rows stored so far stay
        // in the bitmap.
        if (progress.Aborted()) return {};
    }
    return {};
}

// Converts to ie24RGB unless the bitmap is ie24RGB or ie1g; false when that fails.
bool ConvertTo24(TIEBitmap& bitmap) {
    const TIEPixelFormat f = bitmap.PixelFormat();
    if (bitmap.IsEmpty() || f == ie24RGB || f == ie1g) return true;
    bitmap.SetPixelFormat(ie24RGB);
    // A failed conversion shows only in the format read back afterwards.
    return bitmap.PixelFormat() == ie24RGB;
}

// Reads the layer and mask information at the reader's position: the section's length and
// what it holds. Leaves the reader at the section's end.
std::string ReadLayerSection(TByteStreamReader& in, const TPsdDocument& doc, TPsdLayerList* layers,
                             bool readLayers, bool needEnd, TIEProgressRecord& progress) {
    // A missing or truncated section is an error only when needEnd is set. Otherwise the function
    // returns empty after at most reading the length.
    if (in.Remaining() < 4) return needEnd ? "PSD: the file ends early, before the layer section" : "";
    const uint32_t length = in.U32();
    const int64_t start = in.Position();
    const int64_t end = start + length;
    if (length > in.Remaining() && needEnd) return "PSD: the file ends early, in the layer section";
    // Entries already in the list before this call are neither filtered nor removed on failure;
    // only the entries added here are.
    const size_t before = layers ? layers->size() : 0;
    if (length >= 4 && layers) {
        const uint32_t infoLength = in.U32();
        // An empty layer info has no layer count (16-bit documents keep their layers elsewhere).
        if (infoLength >= 2) {
            // The count is a signed 16-bit value and is read by its magnitude: -3 gives 3.
            const int count = std::abs(int(int16_t(in.U16())));
            // One layer or none is read even when readLayers is false; reading more needs
            // readLayers.
            if (count <= 1 || readLayers) {
                // The layer info ends its length plus 4 bytes (the length field itself) after
                // start, but never past the section's end.
                const int64_t infoEnd = std::min<int64_t>(start + 4 + int64_t(infoLength), end);
                std::string e = PsdReadLayerRecords(in, doc, infoEnd, count, *layers, progress);
                if (!e.empty()) {
                    // A failed read leaves no half-read entries behind.
                    layers->erase(layers->begin() + std::ptrdiff_t(before), layers->end());
                    return "PSD: " + e;
                }
            }
        }
    }
    // Whatever was read, the reader moves to the section's end, where the composite's compression
    // word begins.
    in.SeekTo(end);
    // Entries without an image go, and with them the mask entry that follows one.
    if (!layers) return {};
    // For example, new entries [empty layer, its mask, layer B] leave only layer B. An empty mask
    // entry is dropped as well, while the mask after a kept layer stays.
    TPsdLayerList kept;
    for (size_t i = 0; i < before; ++i)
        kept.push_back(std::move((*layers)[i]));
    for (size_t i = before; i < layers->size(); ++i) {
        PsdLayerEntry& e = (*layers)[i];
        if (e.Bitmap && e.Bitmap->Width() > 0 && e.Bitmap->Height() > 0) {
            kept.push_back(std::move(e));
            continue;
        }
        if (!e.IsMask && i + 1 < layers->size() && (*layers)[i + 1].IsMask) ++i;
    }
    *layers = std::move(kept);
    return {};
}

} // namespace

TPsdReadResult PsdReadDocument(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params,
                               TPsdLayerList* layers, const TPsdReadOptions& options,
                               TIEProgressRecord& progress) {
    TPsdReadResult result;
    progress.Report(0);
    TByteStreamReader in(stream, true);
    TPsdDocument doc;
    // fail records the reason through progress and returns the result as it stands, so a
    // ThumbnailUsed set earlier is still reported.
    auto fail = [&](const std::string& reason) {
        progress.Abort(reason);
        return result;
    };
    if (std::string e = ReadHeader(in, doc.Header); !e.empty()) return fail(e);
    const TPsdHeader& h = doc.Header;
    doc.Layout = PsdLayoutOf(h.Mode, h.Depth);
    // The header's 32-bit sizes are clamped to fit the int32 fields: 4294967295 becomes
    // 2147483647.
    params.Width = int32_t(std::min<uint32_t>(h.Width, INT32_MAX));
    params.Height = int32_t(std::min<uint32_t>(h.Height, INT32_MAX));
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = h.Channels;
    // 96 dpi holds unless a resolution resource replaces it. ColorMap is cleared so that a palette
    // from an earlier read does not remain.
    params.SetDpiX(96);
    params.SetDpiY(96);
    params.ColorMap.clear();

    // Colour mode data: the palette of an Indexed document; anything else is skipped.
    if (in.Remaining() < 4) return fail("PSD: the file ends early, before the colour mode data");
    const uint32_t colourLength = in.U32();
    if (colourLength > in.Remaining()) return fail("PSD: the file ends early, in the colour mode data");
    // Colour data of exactly the palette size is kept in doc.Palette whatever the mode, but it
    // becomes ColorMap only for Indexed documents. Any other length is skipped.
    if (colourLength == PsdPaletteSize) {
        doc.Palette.resize(PsdPaletteSize);
        in.ReadExact(doc.Palette.data(), PsdPaletteSize);
        if (h.Mode == psdIndexed)
            for (int i = 0; i < 256; ++i)
                params.ColorMap.push_back(MakeRGB(doc.Palette[size_t(i)], doc.Palette[size_t(256 + i)],
                                                  doc.Palette[size_t(512 + i)]));
    } else {
        in.Skip(colourLength);
    }

    if (in.Remaining() < 4) return fail("PSD: the file ends early, before the image resources");
    const uint32_t resourceLength = in.U32();
    // PsdReadResources reads at most resourceLength bytes and leaves the reader at their end.
    if (resourceLength > in.Remaining()) return fail("PSD: the file ends early, in the image resources");
    PsdReadResources(in, resourceLength, params, doc);

    // A decoded thumbnail stands in for the composite when the record asks for it.
    TIEBitmap* target = bitmap;
    bool readLayers = options.ReadLayers;
    // When the thumbnail is used, target is null: the composite is not decoded, a truncated layer
    // section is not an error, and at most one layer is read.
    if (params.ReadThumbnail && bitmap && doc.ThumbnailDecoded) {
        bitmap->Assign(*params.ExifThumbnail);
        result.ThumbnailUsed = true;
        target = nullptr;
        readLayers = false;
    }

    // A device bitmap holds only a few pixel formats: decode into a bitmap of our own then.
    std::unique_ptr<TIEBitmap> scratch;
    // The scratch bitmap is copied into the device bitmap at the end, and only when something was
    // decoded into it.
    if (target && target->Location() == ieTBitmap) {
        scratch = std::make_unique<TIEBitmap>();
        target = scratch.get();
    }

    const size_t before = layers ? layers->size() : 0;
    // needEnd is true only when a composite follows, because the composite is read from the
    // section's end.
    if (std::string e = ReadLayerSection(in, doc, layers, readLayers, target != nullptr, progress);
        !e.empty())
        return fail(e);
    if (progress.Aborted()) return result;
    // This is true only when layers survived the section's filtering.
    const bool entriesRead = layers && layers->size() > before;

    // The composite is skipped only when layers were asked for and read and CompositeAlways is
    // off; target then stays empty.
    if (target && (!readLayers || !entriesRead || options.CompositeAlways)) {
        if (std::string e = ReadComposite(in, doc, *target, progress); !e.empty()) return fail(e);
        if (progress.Aborted()) return result;
    }

    // Without NativePixelFormat, the newly read non-mask layers and the target become ie24RGB,
    // except that ie1g stays as it is. Masks keep their format.
    if (!params.NativePixelFormat) {
        if (layers)
            for (size_t i = before; i < layers->size(); ++i)
                if (!(*layers)[i].IsMask && !ConvertTo24(*(*layers)[i].Bitmap))
                    return fail("PSD: not enough memory to convert the layers to RGB");
        if (target && !ConvertTo24(*target))
            return fail("PSD: not enough memory to convert the image to RGB");
    }
    if (scratch && !scratch->IsEmpty()) bitmap->Assign(*scratch);
    return result;
}

// Reads with default options apart from ReadLayers. The result is dropped, so errors reach the
// caller only through progress.
void PsdReadStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TPsdLayerList* layers,
                   bool readLayers, TIEProgressRecord& progress) {
    TPsdReadOptions options;
    options.ReadLayers = readLayers;
    PsdReadDocument(stream, bitmap, params, layers, options, progress);
}

} // namespace tw
