// The content test of TIFF files: the header and the tags of the first directory.
#include <vector>

#include "codecs/tiff/tiff.h"
#include "io/probe.h"

namespace tw {

namespace {

struct TTiffEntry {
    uint16_t tag, type;
    uint32_t count;
    uint8_t value[4];
};

struct TTiffFirstDir {
    bool bigEndian = false;
    std::vector<TTiffEntry> entries;

    const TTiffEntry* Find(uint16_t tag) const {
        for (const auto& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    // The inline value of a SHORT or LONG entry of count 1.
    uint32_t Value(const TTiffEntry& e) const {
        return e.type == 3 ? Load16(e.value, bigEndian) : Load32(e.value, bigEndian);
    }
};

// Reads the header and the first directory; false when either is unusable. With
// checkOffsets the header must also point inside the stream.
bool ReadFirstDir(TProbeReader& p, TTiffFirstDir& dir, bool checkOffsets) {
    uint8_t head[9] = {};
    if (p.Read(0, head, 9) < 8) return false;
    if (head[0] == 'I' && head[1] == 'I')
        dir.bigEndian = false;
    else if (head[0] == 'M' && head[1] == 'M')
        dir.bigEndian = true;
    else
        return false;
    const uint32_t ifd = Load32(head + 4, dir.bigEndian);
    if (checkOffsets) {
        if (int64_t(ifd) >= p.Size()) return false;
        if (dir.bigEndian && head[8] == 0xBA) return false;
    }
    uint8_t cnt[2];
    if (!p.Bytes(ifd, cnt, 2)) return false;
    uint32_t n = Load16(cnt, dir.bigEndian);
    // No more entries than the stream can hold.
    const int64_t avail = (p.Size() - p.Start() - int64_t(ifd) - 2) / 12;
    if (int64_t(n) > avail) n = uint32_t(avail > 0 ? avail : 0);
    std::vector<uint8_t> raw(size_t(n) * 12);
    if (n && !p.Bytes(int64_t(ifd) + 2, raw.data(), int64_t(raw.size()))) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = raw.data() + i * 12;
        dir.entries.push_back(TTiffEntry{Load16(e, dir.bigEndian),
                                         Load16(e + 2, dir.bigEndian),
                                         Load32(e + 4, dir.bigEndian),
                                         {e[8], e[9], e[10], e[11]}});
    }
    return true;
}

bool IsTiff(TProbeReader& p) {
    if (p.Size() <= 8) return false;
    TTiffFirstDir dir;
    if (!ReadFirstDir(p, dir, true)) return false;
    return dir.Find(256) && dir.Find(257);
}

// A TIFF structure that is really a camera raw file (such a file is not reported as TIFF).
bool IsCameraRaw(TProbeReader& p) {
    TTiffFirstDir dir;
    if (!ReadFirstDir(p, dir, false)) return false;
    if (const TTiffEntry* e = dir.Find(50706); e && e->type == 1 && e->count == 4) return true;
    if (const TTiffEntry* e = dir.Find(262); e && e->type == 3 && e->count == 1) {
        const uint32_t v = dir.Value(*e);
        if (v == 32803 || v == 34892) return true;
    }
    const TTiffEntry *w = dir.Find(256), *h = dir.Find(257);
    return dir.Find(330) && dir.Find(37398) && w && h && dir.Value(*w) < 200 && dir.Value(*h) < 200;
}

} // namespace

bool TiffProbe(TStream& stream) {
    TProbeReader p(stream);
    return IsTiff(p) && !IsCameraRaw(p);
}

} // namespace tw
