// PCX run-length coding: a byte with both top bits set is a count (its low 6 bits) for the
// byte after it; any other byte stands for itself.
#include <algorithm>
#include <cstring>

#include "codecs/pcx/pcx_internal.h"

namespace tw {

size_t TPcxLineReader::Next(uint8_t* out, size_t count) {
    if (!rle_) {
        const size_t n = std::min(count, data_.size() - pos_);
        if (n) std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    size_t done = 0;
    while (done < count) {
        if (runLeft_ > 0) {
            const size_t n = std::min(runLeft_, count - done);
            std::memset(out + done, runValue_, n);
            done += n;
            runLeft_ -= n;
            continue;
        }
        if (pos_ >= data_.size()) break;
        const uint8_t b = data_[pos_++];
        if (b < 0xC0) {
            out[done++] = b;
            continue;
        }
        if (pos_ >= data_.size()) break; // a count without its value
        runLeft_ = b & 0x3F;
        runValue_ = data_[pos_++];
    }
    return done;
}

int64_t PcxMaxDecodedBytes(int64_t size, bool runLength) {
    if (size <= 0) return 0;
    return runLength ? (size / 2) * 63 + size % 2 : size;
}

size_t PcxLineBytes(size_t count) {
    return count + ((count & 1) && count < 65535 ? 1 : 0);
}

void PcxEncodeLine(const uint8_t* line, size_t count, size_t lineBytes, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < count) {
        const uint8_t v = line[i];
        size_t run = 1;
        while (i + run < count && line[i + run] == v && run < 63)
            ++run;
        if (run > 1 || v >= 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(v);
        i += run;
    }
    out.insert(out.end(), lineBytes > count ? lineBytes - count : 0, uint8_t(0));
}

} // namespace tw
