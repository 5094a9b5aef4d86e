// Native (uncompressed) pixel data: samples of 1 or 2 bytes, rows top first, the samples
// of a pixel side by side or one plane after the other.
#include <vector>

#include "codecs/dicom/dicom_internal.h"
#include "io/limits.h"

namespace tw {

// Checks that the whole image fits in the available bytes, allocates the bitmap in the layout's
// format, then reads it row by row and hands each sample of each row to DicomStoreSamples.
std::string DicomDecodeNative(TByteStreamReader& in, int64_t available, int bytesPerSample, bool bigEndian,
                              bool planar, bool swapPairs, TIEBitmap& bitmap, const TDicomSampleLayout& layout) {
    const int spp = layout.Samples;
    int64_t rowBytes, needed;
    // rowBytes is Width × samples × bytesPerSample and needed is rowBytes × Height, e.g. 512 × 512
    // with one 2-byte sample: 1024 per row, 524288 in all; an overflow returns the size error.
    if (!CheckedMul(int64_t(layout.Width) * spp, bytesPerSample, rowBytes) ||
        !CheckedMul(rowBytes, layout.Height, needed))
        return "DICOM: the image is too large";
    if (needed > available)
        return "DICOM: the pixel data ends early: the image needs " + std::to_string(needed) + " bytes, " +
               std::to_string(available) + " are there";
    if (!bitmap.Allocate(layout.Width, layout.Height, layout.Format()))
        return "DICOM: not enough memory for the image";

    // Pairs of bytes cross rows (and planes), so a swapped image is put right in memory
    // first; it cannot be larger than the data that remains.
    std::vector<uint8_t> whole;
    if (swapPairs) {
        // Rounded up to even so that the last pair can be swapped, e.g. 9 needed bytes give a
        // 10-byte buffer.
        whole.resize(size_t(needed + (needed & 1)));
        const int64_t got = in.Read(whole.data(), int64_t(whole.size()));
        // Compared with needed, not with the buffer size, so a missing padding byte at the end
        // still passes.
        if (got < needed) return "DICOM: the pixel data ends early";
        for (size_t i = 0; i + 1 < whole.size(); i += 2)
            std::swap(whole[i], whole[i + 1]);
    }
    size_t wholePos = 0;
    // Takes bytes from the stream, or from the swapped buffer; copying cannot run short there
    // because needed bytes were already checked.
    auto read = [&](uint8_t* buffer, size_t count) {
        if (!swapPairs) return in.ReadExact(buffer, int64_t(count));
        std::copy(whole.begin() + ptrdiff_t(wholePos), whole.begin() + ptrdiff_t(wholePos + count), buffer);
        wholePos += count;
        return true;
    };

    const size_t w = size_t(layout.Width);
    // Planar data is read one sample's row at a time; interleaved data is read as whole rows of
    // all samples.
    std::vector<uint8_t> bytes(planar ? w * size_t(bytesPerSample) : size_t(rowBytes));
    std::vector<uint16_t> values(w);
    auto sampleAt = [&](size_t i) -> uint16_t {
        if (bytesPerSample == 1) return bytes[i];
        const uint8_t* p = bytes.data() + 2 * i;
        return bigEndian ? LoadBE16(p) : LoadLE16(p);
    };
    const std::string early = "DICOM: the pixel data ends early";
    if (planar) {
        for (int s = 0; s < spp; ++s)
            for (int y = 0; y < layout.Height; ++y) {
                if (!read(bytes.data(), bytes.size())) return early;
                for (size_t x = 0; x < w; ++x)
                    values[x] = sampleAt(x);
                DicomStoreSamples(bitmap, layout, y, s, values.data());
            }
        return {};
    }
    for (int y = 0; y < layout.Height; ++y) {
        if (!read(bytes.data(), bytes.size())) return early;
        for (int s = 0; s < spp; ++s) {
            for (size_t x = 0; x < w; ++x)
                values[x] = sampleAt(x * size_t(spp) + size_t(s));
            DicomStoreSamples(bitmap, layout, y, s, values.data());
        }
    }
    return {};
}

} // namespace tw
