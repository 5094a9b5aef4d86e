// DicomReadStream: the data set walk, then the pixel data of one frame by transfer syntax,
// then the gray mapping and the photometric interpretation.
#include "codecs/dicom/dicom.h"

#include <algorithm>
#include <cstring>

#include "codecs/dicom/dicom_internal.h"
#include "codecs/dicom/dicom_lossless.h"
#include "codecs/jpeg/jpeg.h"
#include "io/limits.h"

namespace tw {

namespace {

// Length of the file preamble that comes before the "DICM" magic.
constexpr int kPreamble = 128;

enum class TCoding { Native, Jpeg, LosslessJpeg, Rle, Unsupported };

struct TSyntax {
    TCoding Coding = TCoding::Native;
    std::string Name; // for the reasons of unsupported syntaxes
};

// Maps a transfer syntax UID to how its pixel data is coded; any UID outside the JPEG family and
// not RLE is read as native, and the unsupported ones get a name for the refusal message.
TSyntax SyntaxOf(const std::string& uid) {
    if (uid == DicomJpegBaseline || uid == DicomJpegExtended) return {TCoding::Jpeg, {}};
    if (uid == DicomJpegLossless || uid == DicomJpegLosslessSV1) return {TCoding::LosslessJpeg, {}};
    if (uid == DicomRle) return {TCoding::Rle, {}};
    const std::string jpeg = "1.2.840.10008.1.2.4.";
    if (uid.compare(0, jpeg.size(), jpeg) != 0) return {TCoding::Native, {}};
    int n = 0;
    try {
        // stoi reads the leading digits of the rest, so "…4.80" gives 80; a rest with no leading
        // digits throws and is reported as unknown.
        n = std::stoi(uid.substr(jpeg.size()));
    } catch (const std::exception&) {
        return {TCoding::Unsupported, "an unknown compression"};
    }
    if (n == 80 || n == 81) return {TCoding::Unsupported, "JPEG-LS"};
    if (n >= 90 && n <= 93) return {TCoding::Unsupported, "JPEG 2000"};
    if (n >= 201 && n <= 203) return {TCoding::Unsupported, "High-Throughput JPEG 2000"};
    if (n == 94 || n == 95) return {TCoding::Unsupported, "JPIP"};
    if (n >= 100 && n <= 108) return {TCoding::Unsupported, "MPEG or HEVC video"};
    if (n >= 52 && n <= 66) return {TCoding::Unsupported, "a retired JPEG process"};
    return {TCoding::Unsupported, "an unknown compression"};
}

std::string Refused(const std::string& uid, const std::string& name) {
    return "DICOM: transfer syntax " + uid + " (" + name + ") is not supported";
}

// Decodes the pixel data at the reader's position into bitmap.
class TPixelDecoder {
  public:
    TPixelDecoder(TByteStreamReader& in, const TDicomImageInfo& info, TIOParamsVals& params,
                  TIEProgressRecord& progress)
        : in_(in), info_(info), params_(params), progress_(progress) {}

    // Refuses unsupported syntaxes and empty, oversized or non-1/3-sample images before touching
    // the stream, then checks that encapsulation matches the syntax and dispatches.
    std::string Decode(TIEBitmap& bitmap) {
        const TSyntax syntax = SyntaxOf(info_.TransferSyntax);
        if (syntax.Coding == TCoding::Unsupported) return Refused(info_.TransferSyntax, syntax.Name);
        if (info_.Columns <= 0 || info_.Rows <= 0)
            return "DICOM: the image has no pixels (" + std::to_string(info_.Columns) + " x " +
                   std::to_string(info_.Rows) + ")";
        if (std::string limit = CheckImageSize(info_.Columns, info_.Rows); !limit.empty()) return "DICOM: " + limit;
        if (info_.SamplesPerPixel != 1 && info_.SamplesPerPixel != 3)
            return "DICOM: " + std::to_string(info_.SamplesPerPixel) + " samples per pixel are not supported";

        const int64_t start = in_.Position();
        uint8_t head[4] = {};
        // Peeks at the first four bytes: an item tag (FFFE,E000) in little-endian order marks
        // encapsulated fragments; otherwise the reader is rewound so native data is read from its
        // start.
        const bool encapsulated = in_.Read(head, 4) == 4 && LoadLE16(head) == 0xFFFE && LoadLE16(head + 2) == 0xE000;
        if (!encapsulated) in_.SeekTo(start);
        if (encapsulated && syntax.Coding == TCoding::Native)
            return "DICOM: the pixel data is encapsulated, but transfer syntax \"" + info_.TransferSyntax +
                   "\" names no compression this reader knows";
        if (!encapsulated && syntax.Coding != TCoding::Native)
            return "DICOM: the pixel data of transfer syntax " + info_.TransferSyntax + " is not encapsulated";
        // Native data needs a defined length, since its size cannot otherwise be found.
        if (!encapsulated && info_.PixelDataLength < 0)
            return "DICOM: the pixel data has an undefined length but holds no items";

        if (syntax.Coding == TCoding::Native) return Native(bitmap);
        std::vector<uint8_t> frame;
        // The frame index is passed by reference and whatever DicomReadFrame leaves in it is
        // written back to params.
        int32_t index = params_.ImageIndex;
        std::string err = DicomReadFrame(in_, info_.Frames, syntax.Coding == TCoding::Rle, index, frame);
        params_.SetImageIndex(index);
        if (!err.empty()) return err;
        switch (syntax.Coding) {
        case TCoding::Jpeg: return Jpeg(frame, bitmap);
        case TCoding::LosslessJpeg: return Lossless(frame, bitmap);
        default: return Rle(frame, bitmap);
        }
    }

  private:
    // Bits stored within 1..the sample's width (a missing or larger value: the width).
    int BitsStored(int width) const {
        // e.g. BitsStored 12 in a 16-bit sample stays 12; 0 or 20 becomes 16.
        return info_.BitsStored >= 1 && info_.BitsStored <= width ? info_.BitsStored : width;
    }

    std::string SampleWidth(int& bytes) const {
        if (info_.BitsAllocated == 8 || info_.BitsAllocated == 16) {
            bytes = info_.BitsAllocated / 8;
            return {};
        }
        return "DICOM: " + std::to_string(info_.BitsAllocated) + " bits allocated per sample are not supported";
    }

    // The colour interpretations that native, RLE and lossless data can be given in (YCbCr
    // with 8-bit samples only).
    std::string ColourCheck(int bits) const {
        // Gray images and RGB always pass; YBR_FULL passes only up to 8 bits, so YBR_FULL with
        // 12-bit samples is refused.
        if (info_.SamplesPerPixel != 3 || info_.Photometric == "RGB" ||
            (info_.Photometric == "YBR_FULL" && bits <= 8))
            return {};
        return "DICOM: photometric interpretation " + info_.Photometric + " with " + std::to_string(bits) +
               "-bit samples is not supported for this data";
    }

    TDicomSampleLayout Layout(int samples, int bitsStored) const {
        TDicomSampleLayout l;
        l.Width = info_.Columns;
        l.Height = info_.Rows;
        l.Samples = samples;
        // Up to 8 stored bits go into an 8-bit container, anything wider into 16 bits.
        l.Container = bitsStored <= 8 ? 8 : 16;
        l.BitsStored = bitsStored;
        return l;
    }

    TDicomGrayMapping Mapping(int container) const {
        TDicomGrayMapping m;
        m.Slope = info_.RescaleSlope;
        m.Intercept = info_.RescaleIntercept;
        m.Center = info_.WindowCenter;
        m.Width = info_.WindowWidth;
        m.Signed = info_.PixelRepresentation == 1;
        // Bits are limited to the container width so the mapper masks and sign-extends at the
        // right bit.
        m.Bits = BitsStored(container);
        return m;
    }

    // Palette indexes: looked up; other gray: the mapping (unless skipped) and MONOCHROME1;
    // colour: YBR_FULL to RGB.
    std::string Finish(TIEBitmap& bitmap, bool grayMapping) const {
        // Palette images are looked up and returned before the mapping, so MONOCHROME1 inversion
        // never applies to them; for other gray images inversion comes after the mapping.
        const TIEPixelFormat f = bitmap.PixelFormat();
        if (f == ie8g || f == ie16g) {
            if (info_.HasPalette()) {
                if (!DicomApplyPalette(bitmap, info_.Palette, info_.BigEndian))
                    return "DICOM: not enough memory for the image";
                return {};
            }
            if (grayMapping) DicomApplyGrayMapping(bitmap, Mapping(f == ie16g ? 16 : 8));
            if (info_.Photometric == "MONOCHROME1") DicomInvert(bitmap);
        } else if (f == ie24RGB && info_.Photometric == "YBR_FULL") {
            DicomYbrFullToRgb(bitmap);
        }
        return {};
    }

    std::string Native(TIEBitmap& bitmap) {
        int bytes = 0;
        if (std::string err = SampleWidth(bytes); !err.empty()) return err;
        if (std::string err = ColourCheck(BitsStored(8 * bytes)); !err.empty()) return err;
        if (info_.SamplesPerPixel == 3 && info_.PlanarConfiguration != 0 && info_.PlanarConfiguration != 1)
            return "DICOM: planar configuration " + std::to_string(info_.PlanarConfiguration) + " is not valid";
        TDicomSampleLayout layout = Layout(info_.SamplesPerPixel, BitsStored(8 * bytes));
        // 8-bit gray takes no gray mapping: its samples are moved up to the top bit instead
        // (palette indexes stay as they are).
        layout.ShiftUp = info_.SamplesPerPixel == 3 || (layout.Container == 8 && !info_.HasPalette());
        const int64_t available =
            info_.PixelDataLength >= 0 ? std::min(info_.PixelDataLength, in_.Remaining()) : in_.Remaining();
        // With big-endian OW data, 8-bit samples come out as swapped byte pairs, so each pair is
        // put back in order before reading.
        const bool swapPairs = info_.BigEndian && bytes == 1 && info_.PixelDataVR[0] == 'O' &&
                               info_.PixelDataVR[1] == 'W';
        std::string err = DicomDecodeNative(in_, available, bytes, info_.BigEndian,
                                            info_.SamplesPerPixel == 3 && info_.PlanarConfiguration == 1,
                                            swapPairs, bitmap, layout);
        if (!err.empty()) return err;
        // Only 16-bit containers get the gray mapping; 8-bit gray was shifted up instead.
        return Finish(bitmap, layout.Container == 16);
    }

    std::string Rle(const std::vector<uint8_t>& frame, TIEBitmap& bitmap) {
        int bytes = 0;
        if (std::string err = SampleWidth(bytes); !err.empty()) return err;
        if (std::string err = ColourCheck(BitsStored(8 * bytes)); !err.empty()) return err;
        TDicomSampleLayout layout = Layout(info_.SamplesPerPixel, BitsStored(8 * bytes));
        // Unlike native data, 8-bit RLE gray is not shifted and goes through the gray mapping in
        // Finish.
        layout.ShiftUp = info_.SamplesPerPixel == 3;
        std::string err = DicomDecodeRle(frame, bytes, bitmap, layout);
        if (!err.empty()) return err;
        return Finish(bitmap, true);
    }

    std::string Lossless(const std::vector<uint8_t>& frame, TIEBitmap& bitmap) {
        TDicomSampleLayout layout;
        // Runs once the frame header is known: validates components, colour and size, then fills
        // layout and allocates the bitmap; put relies on this layout, so rows can be stored only
        // after start has succeeded.
        auto start = [&](const TLosslessJpegFrame& f) -> std::string {
            if (f.Components != 1 && f.Components != 3)
                return "DICOM: lossless JPEG with " + std::to_string(f.Components) + " components is not supported";
            if (std::string err = ColourCheck(f.Precision); !err.empty()) return err;
            if (std::string limit = CheckImageSize(f.Width, f.Height); !limit.empty()) return "DICOM: " + limit;
            // Every sample takes at least one bit of the data.
            if (uint64_t(frame.size()) * 8 < uint64_t(f.Width) * uint64_t(f.Height) * uint64_t(f.Components))
                return "DICOM: a " + std::to_string(f.Width) + " x " + std::to_string(f.Height) +
                       " lossless JPEG image cannot come from " + std::to_string(frame.size()) + " bytes";
            layout.Width = f.Width;
            layout.Height = f.Height;
            layout.Samples = f.Components;
            layout.Container = f.Precision <= 8 ? 8 : 16;
            layout.BitsStored = f.Precision;
            layout.ShiftUp = f.Components == 3;
            if (!bitmap.Allocate(f.Width, f.Height, layout.Format())) return "DICOM: not enough memory for the image";
            return {};
        };
        auto put = [&](int row, int component, const uint16_t* samples) {
            DicomStoreSamples(bitmap, layout, row, component, samples);
        };
        std::string err = DecodeLosslessJpeg(frame, start, put);
        if (!err.empty()) return err;
        return Finish(bitmap, true);
    }

    // A fresh parameter set keeps the DICOM reader's own values away from the JPEG codec; only the
    // DCT method is passed on.
    std::string Jpeg(const std::vector<uint8_t>& frame, TIEBitmap& bitmap) {
        TMemoryViewStream stream(frame.data(), frame.size());
        TIOParamsVals fresh;
        fresh.JpegDCTMethod = params_.JpegDCTMethod; // the caller's choice of decoder
        JpegReadStream(stream, nullptr, bitmap, true, -1, false, false, false, false, false, progress_, fresh);
        // The codec reports its own failure through progress, so no reason is returned here.
        if (progress_.Aborted()) return {};
        // The codec turned colour into RGB already.
        if (info_.SamplesPerPixel == 1 && bitmap.PixelFormat() == ie8g) return Finish(bitmap, true);
        return {};
    }

    TByteStreamReader& in_;
    const TDicomImageInfo& info_;
    TIOParamsVals& params_;
    TIEProgressRecord& progress_;
};

} // namespace

// Reads the header into params (and into info), stops there for a preview, otherwise decodes one
// frame and reports any failure through progress.
void DicomReadStream(TStream& stream, TIOParamsVals& params, TIEBitmap& bitmap, bool preview,
                     TIEProgressRecord& progress) {
    TIEBufferedReadStream view(stream, true, 8192);
    TByteStreamReader in(view);
    // Files with a 128-byte preamble carry "DICM" after it; without the magic the walk starts from
    // byte 0.
    if (in.Size() >= kPreamble + 4) {
        uint8_t magic[4];
        in.SeekTo(kPreamble);
        in.Read(magic, 4);
        if (std::memcmp(magic, "DICM", 4) != 0) in.SeekTo(0);
    }

    TDicomImageInfo info;
    const std::string walked = DicomWalkDataSet(in, params.DicomTags, info);
    // Header values are stored before the walk's error is checked, so they reach the caller even
    // when the walk fails.
    if (info.HasPixelData) {
        params.BitsPerSample = info.BitsStored;
        params.SamplesPerPixel = info.SamplesPerPixel;
        params.Width = info.Columns;
        params.Height = info.Rows;
    }
    params.SetImageCount(info.Frames);
    if (!walked.empty()) {
        progress.Abort(walked);
        return;
    }
    if (preview) return;
    if (!info.HasPixelData) {
        progress.Abort("DICOM: the file holds no pixel data");
        return;
    }

    // A device bitmap cannot hold every format: decode beside it, then hand it the result.
    const bool device = bitmap.Location() == ieTBitmap;
    TIEBitmap scratch;
    TIEBitmap& target = device ? scratch : bitmap;
    std::string err = TPixelDecoder(in, info, params, progress).Decode(target);
    if (!err.empty()) progress.Abort(err);
    if (progress.Aborted() || !device || scratch.IsEmpty()) return;
    if (scratch.PixelFormat() != ie1g && scratch.PixelFormat() != ie24RGB) scratch.SetPixelFormat(ie24RGB);
    bitmap.Assign(scratch);
}

} // namespace tw
