// Reading for content tests: bytes at offsets from the position where the test started,
// without exceptions, and the position put back when the test is done.
#pragma once

#include <cstdint>
#include <string>

#include "io/bytereader.h"
#include "io/stream.h"

namespace tw {

class TProbeReader {
  public:
    explicit TProbeReader(TStream& s) : s_(s), p_(s.Position()), size_(s.Size()) {}
    ~TProbeReader() { s_.SetPosition(p_); }
    TProbeReader(const TProbeReader&) = delete;
    TProbeReader& operator=(const TProbeReader&) = delete;

    // The stream's size S (not what remains after the start).
    int64_t Size() const { return size_; }
    int64_t Start() const { return p_; }

    // Reads up to n bytes at start + offset; returns how many arrived.
    int64_t Read(int64_t offset, void* buf, int64_t n) {
        if (offset < 0 || n <= 0) return 0;
        s_.SetPosition(p_ + offset);
        return s_.Read(buf, n);
    }
    bool Bytes(int64_t offset, void* buf, int64_t n) { return Read(offset, buf, n) == n; }
    // The bytes at offset 0 up to the first zero byte within len (at most 16), as text.
    std::string CString(int len) {
        char buf[16] = {};
        int64_t got = Read(0, buf, len < 16 ? len : 16);
        std::string s;
        for (int64_t i = 0; i < got && buf[i]; ++i)
            s += buf[i];
        return s;
    }
    bool LE16(int64_t offset, uint32_t& v) { return Int(offset, 2, false, v); }
    bool BE16(int64_t offset, uint32_t& v) { return Int(offset, 2, true, v); }
    bool LE32(int64_t offset, uint32_t& v) { return Int(offset, 4, false, v); }
    bool BE32(int64_t offset, uint32_t& v) { return Int(offset, 4, true, v); }
    void Rewind() { s_.SetPosition(p_); }
    TStream& Stream() { return s_; }

  private:
    bool Int(int64_t offset, int bytes, bool bigEndian, uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(offset, b, bytes)) return false;
        v = bytes == 2 ? Load16(b, bigEndian) : Load32(b, bigEndian);
        return true;
    }

    TStream& s_;
    int64_t p_;
    int64_t size_;
};

} // namespace tw
