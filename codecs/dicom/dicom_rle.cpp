// The RLE transfer syntax: a 64-byte header with up to 15 segment offsets, then one
// PackBits-style segment per byte of each sample (most significant byte first, sample
// after sample). The segments are decoded side by side, one row at a time.
#include <vector>

#include "codecs/dicom/dicom_internal.h"

namespace tw {

namespace {

constexpr size_t kHeaderSize = 64;
constexpr uint32_t kMaxSegments = 15;

// One segment: control byte n, then n + 1 literal bytes (n 0..127) or one byte repeated
// 257 - n times (n 129..255); 128 does nothing. A run may go on into the next row.
class TRleSegment {
  public:
    TRleSegment(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

    // Produces count bytes; false when the segment ends first.
    bool Read(uint8_t* out, size_t count) {
        size_t done = 0;
        while (done < count) {
            if (literal_ > 0) {
                if (p_ == end_) return false;
                out[done++] = *p_++;
                --literal_;
            } else if (repeat_ > 0) {
                out[done++] = byte_;
                --repeat_;
            } else {
                if (p_ == end_) return false;
                const uint8_t n = *p_++;
                if (n < 128) {
                    literal_ = n + 1;
                } else if (n > 128) {
                    if (p_ == end_) return false;
                    byte_ = *p_++;
                    repeat_ = 257 - n;
                }
            }
        }
        return true;
    }

  private:
    const uint8_t* p_;
    const uint8_t* end_;
    int literal_ = 0, repeat_ = 0;
    uint8_t byte_ = 0;
};

} // namespace

std::string DicomDecodeRle(std::span<const uint8_t> frame, int bytesPerSample, TIEBitmap& bitmap,
                           const TDicomSampleLayout& layout) {
    if (frame.size() < kHeaderSize) return "DICOM: the data ends early, inside the RLE header";
    const uint32_t count = LoadLE32(frame.data());
    const uint32_t wanted = uint32_t(layout.Samples * bytesPerSample);
    if (count > kMaxSegments) return "DICOM: the RLE header declares " + std::to_string(count) + " segments";
    if (count < wanted)
        return "DICOM: the RLE data has " + std::to_string(count) + " segments, the image needs " +
               std::to_string(wanted);

    std::vector<TRleSegment> segments;
    const size_t w = size_t(layout.Width), h = size_t(layout.Height);
    for (uint32_t s = 0; s < wanted; ++s) {
        const size_t start = LoadLE32(frame.data() + 4 + 4 * s);
        size_t end = frame.size();
        if (s + 1 < count) {
            const size_t next = LoadLE32(frame.data() + 8 + 4 * s);
            if (next > start && next < end) end = next;
        }
        if (start < kHeaderSize || start >= frame.size())
            return "DICOM: RLE segment " + std::to_string(s + 1) + " starts at " + std::to_string(start) +
                   ", outside the " + std::to_string(frame.size()) + " bytes of the frame";
        // Two bytes give at most 128: a segment shorter than that cannot fill the plane.
        if ((end - start) * 64 < w * h)
            return "DICOM: the RLE data ends early: segment " + std::to_string(s + 1) + " holds " +
                   std::to_string(end - start) + " bytes for " + std::to_string(w * h) + " samples";
        segments.emplace_back(frame.data() + start, frame.data() + end);
    }

    if (!bitmap.Allocate(layout.Width, layout.Height, layout.Format()))
        return "DICOM: not enough memory for the image";
    std::vector<uint8_t> bytes(w);
    std::vector<uint16_t> values(w);
    for (int y = 0; y < layout.Height; ++y) {
        for (int sample = 0; sample < layout.Samples; ++sample) {
            std::fill(values.begin(), values.end(), uint16_t(0));
            for (int b = 0; b < bytesPerSample; ++b) {
                const size_t s = size_t(sample * bytesPerSample + b);
                if (!segments[s].Read(bytes.data(), w))
                    return "DICOM: the RLE data ends early, in segment " + std::to_string(s + 1) + " at row " +
                           std::to_string(y);
                for (size_t x = 0; x < w; ++x)
                    values[x] = uint16_t((values[x] << 8) | bytes[x]);
            }
            DicomStoreSamples(bitmap, layout, y, sample, values.data());
        }
    }
    return {};
}

} // namespace tw
