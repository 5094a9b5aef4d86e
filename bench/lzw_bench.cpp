// TIFF LZW coding of photo-like strips (6000 pixels of RGB, 48 rows, horizontal
// differences as the predictor leaves them): decoding row by row through the procedure-slot
// entry and whole strips at once as the reader decodes them, and encoding row by row as the
// writer does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/tiff/tiff_lzw.h"
#include "io/stream.h"

using namespace tw;

namespace {

constexpr int kRowBytes = 6000 * 3;
constexpr int kRows = 48;

// Differences of a noisy photograph: small values around zero, a few larger ones.
const std::vector<uint8_t>& Differences() {
    static const std::vector<uint8_t> raw = [] {
        std::vector<uint8_t> r(size_t(kRowBytes) * kRows);
        uint32_t seed = 7;
        for (uint8_t& b : r) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t v = (seed >> 16) & 0xFF;
            b = uint8_t(v < 200 ? int(v % 9) - 4 : int(v) - 128);
        }
        return r;
    }();
    return raw;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& raw) {
    TMemoryStream out;
    std::unique_ptr<TTiffLzwEncodeState> state;
    for (int y = 0; y < kRows; ++y)
        TiffLzwEncode(raw.data() + size_t(y) * kRowBytes, kRowBytes, out, nullptr, state);
    TiffLzwEncode(nullptr, 0, out, nullptr, state);
    return out.Data();
}

const std::vector<uint8_t>& Strip() {
    static const std::vector<uint8_t> coded = Encode(Differences());
    return coded;
}

void RowByRow(benchmark::State& state) {
    const std::vector<uint8_t>& coded = Strip();
    std::vector<uint8_t> strip(size_t(kRowBytes) * kRows);
    for (auto _ : state) {
        std::unique_ptr<TTiffLzwDecodeState> lzw;
        for (int y = 0; y < kRows; ++y) {
            const uint8_t* row = TiffLzwDecode(coded.data(), coded.size(), kRowBytes, lzw);
            std::memcpy(strip.data() + size_t(y) * kRowBytes, row, kRowBytes);
        }
        TiffLzwDecode(nullptr, 0, 0, lzw);
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}
BENCHMARK(RowByRow)->Unit(benchmark::kMicrosecond);

void WholeStrip(benchmark::State& state) {
    const std::vector<uint8_t>& coded = Strip();
    std::vector<uint8_t> strip(size_t(kRowBytes) * kRows);
    for (auto _ : state) {
        bool endedEarly = false;
        benchmark::DoNotOptimize(TiffLzwDecodeAll(coded.data(), coded.size(), strip.data(), strip.size(), endedEarly));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}
BENCHMARK(WholeStrip)->Unit(benchmark::kMicrosecond);

void Encoding(benchmark::State& state) {
    const std::vector<uint8_t>& raw = Differences();
    for (auto _ : state)
        benchmark::DoNotOptimize(Encode(raw).size());
    state.SetBytesProcessed(int64_t(state.iterations()) * kRowBytes * kRows);
}
BENCHMARK(Encoding)->Unit(benchmark::kMicrosecond);

} // namespace
