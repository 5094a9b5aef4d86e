// Targa pixel data: the buffered source, run-length packets in and out. A packet header
// h stands for (h AND 0x7F) + 1 pixels; with bit 7 set one value follows and repeats,
// otherwise that many values follow.
#include <algorithm>
#include <cstring>

#include "codecs/tga/tga_internal.h"

namespace tw {

size_t TTgaSource::Read(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (pos_ < len_) {
            const size_t n = std::min(len_ - pos_, count - done);
            std::memcpy(out + done, buffer_.data() + pos_, n);
            pos_ += n;
            done += n;
            continue;
        }
        if (count - done >= buffer_.size()) { // large reads go straight to the stream
            const int64_t got = stream_.Read(out + done, int64_t(count - done));
            if (got <= 0) break;
            done += size_t(got);
            continue;
        }
        const int64_t got = stream_.Read(buffer_.data(), int64_t(buffer_.size()));
        if (got <= 0) break;
        pos_ = 0;
        len_ = size_t(got);
    }
    return done;
}

size_t TTgaPixelReader::Next(uint8_t* out, size_t count) {
    if (!rle_) return source_.Read(out, count * unit_) / unit_;
    size_t done = 0;
    while (done < count) {
        if (left_ == 0) {
            const int h = source_.Byte();
            if (h < 0) break;
            left_ = size_t(h & 0x7F) + 1;
            repeat_ = (h & 0x80) != 0;
            if (repeat_ && source_.Read(value_, unit_) != unit_) {
                left_ = 0;
                break;
            }
        }
        const size_t n = std::min(left_, count - done);
        if (repeat_) {
            for (size_t i = 0; i < n; ++i)
                std::memcpy(out + (done + i) * unit_, value_, unit_);
        } else {
            const size_t units = source_.Read(out + done * unit_, n * unit_) / unit_;
            if (units < n) return done + units;
        }
        done += n;
        left_ -= n;
    }
    return done;
}

int64_t TgaMaxUnits(int64_t size, size_t unitBytes, bool runLength) {
    if (size <= 0) return 0;
    const int64_t unit = int64_t(unitBytes);
    return runLength ? (size + unit) / (1 + unit) * 128 : size / unit;
}

void TgaEncodeRow(const uint8_t* row, int pixels, int pixelBytes, std::vector<uint8_t>& out) {
    const size_t pb = size_t(pixelBytes);
    auto same = [row, pb](int a, int b) { return std::memcmp(row + size_t(a) * pb, row + size_t(b) * pb, pb) == 0; };
    int i = 0;
    while (i < pixels) {
        int run = 1;
        while (i + run < pixels && run < 128 && same(i, i + run))
            ++run;
        if (run >= 2) {
            out.push_back(uint8_t(0x80 + run - 1));
            out.insert(out.end(), row + size_t(i) * pb, row + size_t(i + 1) * pb);
            i += run;
            continue;
        }
        // A raw packet stops just before a pair of equal pixels, after 127 pixels, or at
        // the row's end, where it may take the last pixel as its 128th.
        int length = 1;
        while (i + length < pixels && length < 128) {
            const int candidate = i + length;
            if (candidate + 1 < pixels && (length >= 127 || same(candidate, candidate + 1))) break;
            ++length;
        }
        out.push_back(uint8_t(length - 1));
        out.insert(out.end(), row + size_t(i) * pb, row + size_t(i + length) * pb);
        i += length;
    }
}

} // namespace tw
