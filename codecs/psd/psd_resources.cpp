// The image resources of a PSD document: resolution, IPTC records, thumbnail, ICC profile,
// transparency index and XMP packet, read into the parameter record and built from it.
#include <algorithm>
#include <cstring>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd_internal.h"

namespace tw {

namespace {

enum : uint16_t {
    resResolution = 1005,
    resIptc = 1028,
    resThumbnail = 1036,
    resIccProfile = 1039,
    resTransparencyIndex = 1047,
    resXmp = 1060,
};

// The thumbnail resource: a 28-byte header, then a JPEG datastream.
constexpr size_t ThumbnailHeaderSize = 28;

// Signatures of resource blocks. Blocks of the other signatures that some programs write
// are stepped over; their IDs mean nothing here.
bool IsResourceSignature(const uint8_t* s) {
    return std::memcmp(s, "8BIM", 4) == 0 || std::memcmp(s, "MeSa", 4) == 0 ||
           std::memcmp(s, "AgHg", 4) == 0 || std::memcmp(s, "PHUT", 4) == 0 || std::memcmp(s, "DCSR", 4) == 0;
}

// Decodes the thumbnail into ExifThumbnail; true when it decoded completely. A thumbnail
// that does not decode is ignored: ExifThumbnail keeps what the JPEG reader left in it.
bool ReadThumbnail(const std::vector<uint8_t>& data, TIOParamsVals& params) {
    if (data.size() <= ThumbnailHeaderSize) return false;
    TMemoryViewStream jpeg(data.data() + ThumbnailHeaderSize, data.size() - ThumbnailHeaderSize);
    if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TIEBitmap>();
    TIOParamsVals fresh;
    TIELocalProgress local;
    try {
        JpegReadStream(jpeg, nullptr, *params.ExifThumbnail, false, -1, false, false, false, false, false,
                       local.Record, fresh);
    } catch (const EIEException&) {
        local.Aborted = true;
    }
    return !local.Aborted && !params.ExifThumbnail->IsEmpty();
}

void HandleResource(int id, const std::vector<uint8_t>& data, TIOParamsVals& params, TPsdDocument& doc) {
    switch (id) {
    case resResolution:
        // 16.16 fixed point, rounded: 72 dpi is often stored as 71.99998.
        if (data.size() >= 12) {
            params.SetDpiX(int32_t((uint64_t(LoadBE32(data.data())) + 0x8000) >> 16));
            params.SetDpiY(int32_t((uint64_t(LoadBE32(data.data() + 8)) + 0x8000) >> 16));
        }
        break;
    case resIptc:
        params.IptcInfo.LoadFromBuffer(data.data(), data.size());
        break;
    case resThumbnail:
        doc.ThumbnailDecoded = ReadThumbnail(data, params);
        break;
    case resIccProfile:
        params.InputIccProfile.LoadFromBuffer(data.data(), data.size());
        break;
    case resTransparencyIndex:
        if (data.size() >= 2) doc.TransparentIndex = LoadBE16(data.data());
        break;
    case resXmp: {
        const auto end = std::find(data.begin(), data.end(), uint8_t(0));
        params.XmpPacket.assign(data.begin(), end);
        break;
    }
    default:
        break;
    }
}

} // namespace

void PsdReadResources(TByteStreamReader& in, int64_t length, TIOParamsVals& params, TPsdDocument& doc) {
    const int64_t end = in.Position() + length;
    // Each block: signature (4), ID (2), name (a length byte and the characters, padded to an
    // even total), data size (4), data (padded to an even length). A block that does not fit
    // in the section ends the list.
    while (end - in.Position() >= 12) {
        uint8_t head[7];
        if (!in.ReadExact(head, 7) || !IsResourceSignature(head)) break;
        const bool ours = std::memcmp(head, "8BIM", 4) == 0;
        const int id = LoadBE16(head + 4);
        const int nameLength = head[6];
        in.Skip(nameLength + ((nameLength + 1) & 1));
        if (end - in.Position() < 4) break;
        const uint32_t size = in.U32();
        if (int64_t(size) > end - in.Position()) break;
        if (ours && size > 0) {
            std::vector<uint8_t> data(size);
            if (!in.ReadExact(data.data(), size)) break;
            HandleResource(id, data, params, doc);
        } else {
            in.Skip(size);
        }
        if (size & 1) in.Skip(1);
    }
    in.SeekTo(end);
}

// ---- writing ----------------------------------------------------------------------------------

namespace {

void PutBE16(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
void PutBE32(std::vector<uint8_t>& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// One block with an empty name. The section starts at an even position of the file (the
// header and the colour mode data have even lengths), so padding the data to an even length
// keeps every block on an even position.
void PutBlock(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, size_t size) {
    out.insert(out.end(), {'8', 'B', 'I', 'M'});
    PutBE16(out, id);
    out.insert(out.end(), {0, 0}); // empty name
    PutBE32(out, uint32_t(size));
    out.insert(out.end(), data, data + size);
    if (out.size() & 1) out.push_back(0);
}

// True when no pixel of a palette image uses the index.
bool IndexUnused(TIEBitmap& bitmap, uint8_t index) {
    const int w = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        if (std::find(row, row + w, index) != row + w) return false;
    }
    return true;
}

std::vector<uint8_t> Thumbnail(TIEBitmap& thumbnail) {
    TMemoryStream jpeg;
    TIOParamsVals defaults;
    TIELocalProgress local;
    try {
        JpegWriteStream(jpeg, thumbnail, defaults, local.Record);
    } catch (const EIEException&) {
        local.Aborted = true;
    }
    if (local.Aborted || jpeg.Data().empty()) return {};
    const uint32_t w = uint32_t(thumbnail.Width()), h = uint32_t(thumbnail.Height());
    std::vector<uint8_t> data;
    PutBE32(data, 1); // JPEG, RGB order
    PutBE32(data, w);
    PutBE32(data, h);
    PutBE32(data, w * 3);
    PutBE32(data, w * h * 3);
    PutBE32(data, uint32_t(jpeg.Data().size()));
    PutBE16(data, 24);
    PutBE16(data, 1);
    data.insert(data.end(), jpeg.Data().begin(), jpeg.Data().end());
    return data;
}

} // namespace

std::vector<uint8_t> PsdBuildResources(TIOParamsVals& params, TIEBitmap& composite) {
    std::vector<uint8_t> out;

    std::vector<uint8_t> resolution;
    PutBE32(resolution, uint32_t(params.DpiX()) << 16);
    PutBE16(resolution, 1);
    PutBE16(resolution, 1);
    PutBE32(resolution, uint32_t(params.DpiY()) << 16);
    PutBE16(resolution, 1);
    PutBE16(resolution, 1);
    PutBlock(out, resResolution, resolution.data(), resolution.size());

    // Index 255 is declared transparent only where that cannot hide a colour the image uses.
    if (composite.PixelFormat() == ie8p && IndexUnused(composite, 255)) {
        const uint8_t index[2] = {0, 255};
        PutBlock(out, resTransparencyIndex, index, 2);
    }

    if (params.IptcInfo.Count() > 0) {
        const std::vector<uint8_t> iptc = params.IptcInfo.SaveToBuffer(false);
        PutBlock(out, resIptc, iptc.data(), iptc.size());
    }

    if (!params.InputIccProfile.IsEmpty())
        PutBlock(out, resIccProfile, params.InputIccProfile.Data(), params.InputIccProfile.Size());

    if (params.ExifThumbnail && !params.ExifThumbnail->IsEmpty()) {
        const std::vector<uint8_t> thumbnail = Thumbnail(*params.ExifThumbnail);
        if (!thumbnail.empty()) PutBlock(out, resThumbnail, thumbnail.data(), thumbnail.size());
    }

    if (!params.XmpPacket.empty()) {
        std::vector<uint8_t> xmp(params.XmpPacket.begin(), params.XmpPacket.end());
        xmp.push_back(0);
        PutBlock(out, resXmp, xmp.data(), xmp.size());
    }
    return out;
}

} // namespace tw
