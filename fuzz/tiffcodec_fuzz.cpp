// libFuzzer harness for the TIFF compression codecs: LZW, PackBits and the CCITT fax
// decoders, each followed by a round trip of what it decoded through the matching encoder.
//
// Input layout: byte 0 picks the codec (bits 0-2: 0 LZW, 1 MH, 2 T.4 one-dimensional,
// 3 T.4 two-dimensional, 4 T.6, 5 T.6 with fill bits, 6 PackBits, 7 LZW) and the fill order
// (bit 3: 2 instead of 1); bytes 1-2 (little-endian) are the row length in bytes (LZW,
// PackBits) or the width in pixels (fax), 1..4096; the rest is the strip's data. Rows are
// decoded until the data fails or ends, at most kMaxRows. Every row lies between guard
// bytes that must stay untouched; the data is a buffer of its exact size. A round trip
// that does not give back the decoded rows aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/common/packbits.h"
#include "codecs/engine.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw.h"
#include "io/stream.h"

namespace {

using namespace tw;
using Bytes = std::vector<uint8_t>;

constexpr int kMaxRows = 256;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

// A row buffer with guard bytes on both sides.
class TGuardedRow {
  public:
    explicit TGuardedRow(size_t size) : size_(size), buffer_(kGuard + size + kGuard, kGuardByte) {}
    std::span<uint8_t> Row() { return {buffer_.data() + kGuard, size_}; }
    void Check() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (buffer_[i] != kGuardByte || buffer_[kGuard + size_ + i] != kGuardByte) std::abort();
    }

  private:
    size_t size_;
    Bytes buffer_;
};

void Same(const std::vector<Bytes>& a, const std::vector<Bytes>& b) {
    if (a.size() != b.size()) std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) std::abort();
}

// ---- LZW ------------------------------------------------------------------------------

std::vector<Bytes> LzwRows(const Bytes& data, size_t rowLength, int maxRows) {
    std::vector<Bytes> rows;
    std::unique_ptr<TTiffLzwDecodeState> state;
    for (int y = 0; y < maxRows; ++y) {
        const uint8_t* row = TiffLzwDecode(data.data(), data.size(), int(rowLength), state);
        if (!row) break;
        rows.emplace_back(row, row + rowLength);
    }
    TiffLzwDecode(nullptr, 0, 0, state);
    if (state) std::abort();
    return rows;
}

void FuzzLzw(const Bytes& data, size_t rowLength) {
    const std::vector<Bytes> rows = LzwRows(data, rowLength, kMaxRows);
    // The whole-strip entry decodes the same rows and stays inside its buffer.
    {
        TGuardedRow all(rowLength * kMaxRows);
        bool endedEarly = false;
        const size_t got = TiffLzwDecodeAll(data.data(), data.size(), all.Row().data(), all.Row().size(), endedEarly);
        all.Check();
        if (got / rowLength != rows.size()) std::abort();
        for (size_t y = 0; y < rows.size(); ++y)
            if (std::memcmp(rows[y].data(), all.Row().data() + y * rowLength, rowLength) != 0) std::abort();
    }
    if (rows.empty()) return;
    TMemoryStream coded;
    std::unique_ptr<TTiffLzwEncodeState> state;
    for (const Bytes& row : rows)
        TiffLzwEncode(row.data(), int(row.size()), coded, nullptr, state);
    TiffLzwEncode(nullptr, 0, coded, nullptr, state);
    Same(LzwRows(coded.Data(), rowLength, int(rows.size())), rows);
}

// ---- PackBits -------------------------------------------------------------------------

void FuzzPackBits(const Bytes& data, size_t rowLength, bool reversed) {
    std::vector<Bytes> rows;
    size_t consumed = 0;
    while (consumed < data.size() && rows.size() < size_t(kMaxRows)) {
        TGuardedRow row(rowLength);
        const size_t before = consumed;
        const size_t n = PackBitsDecode(data, consumed, row.Row(), reversed);
        row.Check();
        if (consumed <= before || consumed > data.size()) std::abort();
        if (n < rowLength) break;
        rows.emplace_back(row.Row().begin(), row.Row().end());
    }
    Bytes coded;
    for (const Bytes& row : rows)
        PackBitsEncode(row, coded);
    std::vector<Bytes> back;
    consumed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        Bytes row(rowLength);
        if (PackBitsDecode(coded, consumed, row) != rowLength) std::abort();
        back.push_back(row);
    }
    Same(back, rows);
}

// ---- CCITT ----------------------------------------------------------------------------

enum class TFax { Mh, T4, T4TwoD, T6, T6Fill };

std::vector<Bytes> FaxRows(TFax fax, const Bytes& data, int width, int fillOrder, int maxRows) {
    const size_t bytes = CcittRowBytes(width);
    std::vector<Bytes> rows;
    TGuardedRow reference(bytes);
    std::memset(reference.Row().data(), 0xFF, bytes);
    size_t pos = 0;
    for (int y = 0; y < maxRows; ++y) {
        TGuardedRow row(bytes);
        TCcittDecoded d;
        if (fax == TFax::Mh) {
            if (pos > data.size()) std::abort();
            d = CcittDecodeMhRow(row.Row(), std::span<const uint8_t>(data).subspan(pos), fillOrder, width);
            d.Position += pos;
            if (d.Position > data.size()) std::abort();
        } else if (fax == TFax::T4) {
            d = CcittDecodeT4Row(row.Row(), data, fillOrder, pos, width);
        } else {
            d = CcittDecode2dRow(row.Row(), data, fax == TFax::T4TwoD || fax == TFax::T6Fill, fillOrder, pos,
                                 reference.Row(), width);
        }
        row.Check();
        reference.Check();
        if (fax != TFax::Mh && d.Position > data.size() * 8) std::abort();
        if (d.DataEnded) break;
        // Every decoded row moves on (no endless strip).
        if (d.Position <= pos) std::abort();
        pos = d.Position;
        rows.emplace_back(row.Row().begin(), row.Row().end());
    }
    return rows;
}

void FuzzFax(TFax fax, const Bytes& data, int width, int fillOrder) {
    std::vector<Bytes> rows = FaxRows(fax, data, width, fillOrder, kMaxRows);
    if (rows.empty()) return;
    // The decoders leave the padding bits white; the encoders take white as 0.
    TMemoryStream coded;
    TCcittEncodeState state;
    for (const Bytes& decoded : rows) {
        Bytes row(decoded.size());
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(~decoded[i]);
        switch (fax) {
        case TFax::Mh: CcittEncodeMhRow(row, width, coded, fillOrder, nullptr); break;
        case TFax::T4: CcittEncodeT4Row(row, width, coded, fillOrder, nullptr, false, state); break;
        case TFax::T4TwoD: CcittEncodeT4Row(row, width, coded, fillOrder, nullptr, true, state); break;
        case TFax::T6:
        case TFax::T6Fill: CcittEncodeT6Row(row, width, coded, fillOrder, nullptr, state); break;
        }
    }
    if (fax == TFax::T4 || fax == TFax::T4TwoD)
        CcittEncodeT4Row({}, width, coded, fillOrder, nullptr, fax == TFax::T4TwoD, state);
    if (fax == TFax::T6 || fax == TFax::T6Fill) CcittEncodeT6Row({}, width, coded, fillOrder, nullptr, state);
    Same(FaxRows(fax, coded.Data(), width, fillOrder, int(rows.size())), rows);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::InitImageEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int codec = data[0] & 7;
    const int fillOrder = (data[0] & 8) ? 2 : 1;
    const size_t length = 1 + (size_t(data[1] | data[2] << 8) % 4096);
    const Bytes strip(data + 3, data + size);
    switch (codec) {
    case 0:
    case 7: FuzzLzw(strip, length); break;
    case 1: FuzzFax(TFax::Mh, strip, int(length), fillOrder); break;
    case 2: FuzzFax(TFax::T4, strip, int(length), fillOrder); break;
    case 3: FuzzFax(TFax::T4TwoD, strip, int(length), fillOrder); break;
    case 4: FuzzFax(TFax::T6, strip, int(length), fillOrder); break;
    case 5: FuzzFax(TFax::T6Fill, strip, int(length), fillOrder); break;
    case 6: FuzzPackBits(strip, length, fillOrder == 2); break;
    }
    return 0;
}
