// A decoder for lossless JPEG (the predictive, Huffman-coded process of ITU-T T.81, frame
// type SOF3), as the two lossless transfer syntaxes carry it: precision 2 to 16 bits, one
// or more components with one sample each per pixel, predictors 1 to 7, point transform,
// restart intervals, and interleaved scans or one scan per component.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tw {

struct TLosslessJpegFrame {
    int Precision = 0;
    int Width = 0, Height = 0;
    int Components = 0;
};

// Called once the frame header is read; a non-empty result (the reason) stops the decode.
using TLosslessFrameStart = std::function<std::string(const TLosslessJpegFrame& frame)>;
// Receives each row of a component once it is complete: row, component in frame order,
// Width samples.
using TLosslessRowSink = std::function<void(int row, int component, const uint16_t* samples)>;

// Decodes the datastream that starts (after at most 99 bytes of anything else) with a
// start-of-image marker. Returns an empty string once every row of every component has
// gone to put, or why that did not happen.
std::string DecodeLosslessJpeg(std::span<const uint8_t> data, const TLosslessFrameStart& start,
                               const TLosslessRowSink& put);

} // namespace tw
