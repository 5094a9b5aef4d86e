// What the pieces of the DICOM reader share: the image description gathered while the
// data set is walked, the transfer syntaxes, and the steps from the pixel data to the
// bitmap.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/bytereader.h"
#include "io/dicomtags.h"

namespace tw {

// Transfer syntaxes the reader treats by name.
inline constexpr char DicomImplicitLittle[] = "1.2.840.10008.1.2";
inline constexpr char DicomExplicitBig[] = "1.2.840.10008.1.2.2";
inline constexpr char DicomDeflated[] = "1.2.840.10008.1.2.1.99";
inline constexpr char DicomJpegBaseline[] = "1.2.840.10008.1.2.4.50";
inline constexpr char DicomJpegExtended[] = "1.2.840.10008.1.2.4.51";
inline constexpr char DicomJpegLossless[] = "1.2.840.10008.1.2.4.57";
inline constexpr char DicomJpegLosslessSV1[] = "1.2.840.10008.1.2.4.70";
inline constexpr char DicomRle[] = "1.2.840.10008.1.2.5";

// One colour's palette lookup table of a PALETTE COLOR image.
struct TDicomLut {
    bool Described = false; // the descriptor was read
    int Entries = 0;        // 1..65536
    int First = 0;          // the sample value of the first entry
    int Bits = 16;          // bits per entry
    std::vector<uint8_t> Data;
};

// The elements of the data set that describe the image, with their defaults.
struct TDicomImageInfo {
    std::string TransferSyntax; // trimmed of spaces and zero bytes
    bool BigEndian = false;     // numbers outside group 2 are big-endian
    int SamplesPerPixel = 1;
    std::string Photometric; // trimmed, upper case
    int PlanarConfiguration = 0;
    int32_t Frames = 1;
    int Rows = 0, Columns = 0;
    int BitsAllocated = 0, BitsStored = 0;
    bool BitsAllocatedKnown = false, BitsStoredKnown = false;
    int PixelRepresentation = 0; // 1: signed samples
    double WindowCenter = -1, WindowWidth = -1;
    double RescaleIntercept = 0, RescaleSlope = 1;
    TDicomLut Palette[3]; // red, green, blue

    // A palette image whose three tables arrived: its samples are looked up.
    bool HasPalette() const {
        if (Photometric != "PALETTE COLOR") return false;
        for (const TDicomLut& l : Palette)
            if (!l.Described || l.Data.empty()) return false;
        return true;
    }

    // The pixel data element (7FE0,0010) of the data set itself (not one in a sequence).
    bool HasPixelData = false;
    int64_t PixelDataLength = 0; // -1: undefined (encapsulated data)
    char PixelDataVR[2] = {0, 0};     // as written in the file ("OB", "OW"); zero when implicit
};

// Walks the data set from the reader's position: every element goes to tags, the
// elements of the image are interpreted into info. Stops at the pixel data, with the
// reader at the start of its value. Returns an empty string, or why the data set cannot
// be read.
std::string DicomWalkDataSet(TByteStreamReader& in, TIEDicomTags& tags, TDicomImageInfo& info);

// The first value of a decimal string (DS, IS): the text before the first backslash,
// without surrounding spaces. False when it is not a finite decimal number.
bool DicomParseDecimal(const std::string& text, double& value);
// The same for a whole number.
bool DicomParseInteger(const std::string& text, int64_t& value);

// ---- from samples to the bitmap ---------------------------------------------------------

// How decoded samples are written: the bitmap's format follows the samples per pixel and
// the sample width, and each sample is kept to its stored bits.
struct TDicomSampleLayout {
    int Width = 0, Height = 0;
    int Samples = 1;     // 1 (gray) or 3 (colour)
    int Container = 8;   // 8 or 16 bits per sample in the bitmap
    int BitsStored = 8;  // 1..Container
    bool ShiftUp = true; // colour and 8-bit gray samples are moved up to the container's top bit

    TIEPixelFormat Format() const {
        return Samples == 1 ? (Container == 8 ? ie8g : ie16g) : (Container == 8 ? ie24RGB : ieRGB48);
    }
};

// Stores one row of one sample (0 = red or gray, 1 = green, 2 = blue) into the bitmap.
void DicomStoreSamples(TIEBitmap& bitmap, const TDicomSampleLayout& layout, int y, int sample,
                       const uint16_t* values);

// The gray mapping: rescale, window, and a stretch to the full range of ie8g or ie16g.
struct TDicomGrayMapping {
    double Slope = 1, Intercept = 0;
    double Center = -1, Width = -1; // windowing is on when neither is -1
    bool Signed = false;
    int Bits = 16; // the stored bits (the sign bit is the highest of them)
};
void DicomApplyGrayMapping(TIEBitmap& bitmap, const TDicomGrayMapping& mapping);
// Complements every sample of an ie8g or ie16g image.
void DicomInvert(TIEBitmap& bitmap);
// Turns full-range YCbCr samples of an ie24RGB image into RGB.
void DicomYbrFullToRgb(TIEBitmap& bitmap);
// Turns an ie8g or ie16g image of palette indexes into ie24RGB through the three tables
// (their 16-bit entries in the data set's byte order). False when memory ran out.
bool DicomApplyPalette(TIEBitmap& bitmap, const TDicomLut (&palette)[3], bool bigEndian);

// ---- decoders ---------------------------------------------------------------------------

// Decodes one RLE-compressed frame (the segment header and its segments, one per byte of
// each sample) into the bitmap, which is allocated with the layout. Returns an empty
// string or the reason.
std::string DicomDecodeRle(std::span<const uint8_t> frame, int bytesPerSample, TIEBitmap& bitmap,
                           const TDicomSampleLayout& layout);

// Reads native (uncompressed) samples from the reader's position into the bitmap, which is
// allocated with the layout: rows top first, the samples of a pixel together or (planar)
// one plane after the other; bytesPerSample 1 or 2, two-byte samples in the data set's byte
// order. With swapPairs the bytes of every pair are exchanged first (8-bit samples in a
// big-endian OW value). available: the bytes the pixel data holds. Returns an empty string
// or the reason.
std::string DicomDecodeNative(TByteStreamReader& in, int64_t available, int bytesPerSample, bool bigEndian,
                              bool planar, bool swapPairs, TIEBitmap& bitmap, const TDicomSampleLayout& layout);

// The fragments of one frame of encapsulated pixel data, joined. The reader stands after
// the item tag that starts the basic offset table. index: the frame wanted, clamped on
// return to the frames there are (frames: the data set's number of frames).
// onePerFragment: every fragment is a frame of its own (RLE); otherwise, without an offset
// table, a fragment that starts a JPEG datastream starts a frame. Returns an empty string
// or the reason.
std::string DicomReadFrame(TByteStreamReader& in, int32_t frames, bool onePerFragment, int32_t& index,
                           std::vector<uint8_t>& frame);

} // namespace tw
