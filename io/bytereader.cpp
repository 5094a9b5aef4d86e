/*
 * Implements the stream reader, which clamps every read, skip and seek to the size taken at
 * construction and keeps its own position in step with the stream's; integer reads that come up
 * short mark it failed and return 0.
 */
#include "io/bytereader.h"

#include <algorithm>

namespace tw {

TByteStreamReader::TByteStreamReader(TStream& stream, bool bigEndian)
    : stream_(stream), size_(stream.Size()), pos_(stream.Position()), bigEndian_(bigEndian) {
    // A stream that is already past its end counts as having nothing left, so Remaining() never
    // goes negative.
    if (pos_ > size_) pos_ = size_;
}

int TByteStreamReader::Byte() {
    uint8_t b = 0;
    return Read(&b, 1) == 1 ? b : -1;
}

int64_t TByteStreamReader::Read(void* buffer, int64_t count) {
    count = std::min(count, Remaining());
    if (count <= 0) return 0;
    int64_t got = stream_.Read(buffer, count);
    // A negative return from the stream counts as no bytes, so pos_ only grows by what actually
    // arrived.
    if (got < 0) got = 0;
    pos_ += got;
    return got;
}

bool TByteStreamReader::ReadExact(void* buffer, int64_t count) {
    // The count is checked first, so a declared count larger than the data fails without reading
    // anything.
    if (count > Remaining() || Read(buffer, count) != count) {
        ok_ = false;
        return false;
    }
    return true;
}

uint16_t TByteStreamReader::U16() {
    uint8_t b[2];
    return ReadExact(b, 2) ? Load16(b, bigEndian_) : 0;
}

uint32_t TByteStreamReader::U32() {
    uint8_t b[4];
    return ReadExact(b, 4) ? Load32(b, bigEndian_) : 0;
}

int64_t TByteStreamReader::Skip(int64_t count) {
    count = std::min(count, Remaining());
    if (count <= 0) return 0;
    SeekTo(pos_ + count);
    return count;
}

void TByteStreamReader::SeekTo(int64_t position) {
    pos_ = std::clamp<int64_t>(position, 0, size_);
    stream_.SetPosition(pos_);
}

void TByteStreamReader::Resync() {
    pos_ = std::clamp<int64_t>(stream_.Position(), 0, size_);
}

} // namespace tw
