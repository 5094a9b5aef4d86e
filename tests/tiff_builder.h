// Hand-built TIFF files for the tests: pages of tagged values and strips or tiles, laid out
// in either byte order. Written independently of the codec (no code of codecs/tiff/).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace twtest {

class TiffPage {
  public:
    struct Entry {
        uint16_t Tag, Type;
        uint32_t Count;
        std::vector<uint32_t> Values; // SHORT, LONG, BYTE values, or rational pairs
        std::vector<uint8_t> Bytes;   // ASCII, UNDEFINED, BYTE blocks
        bool Raw = false;
        bool Chunks = false;          // offsets of the chunks, filled when the file is laid out
        bool ChunkCounts = false;
        bool IfdLink = false;         // an offset of another page's directory
        size_t LinkedPage = 0;
        uint32_t Forced = 0;          // a value field written as it stands (Count as given)
        bool IsForced = false;
    };

    TiffPage& Short(uint16_t tag, std::vector<uint32_t> v) { return Add({tag, 3, uint32_t(v.size()), v}); }
    TiffPage& Long(uint16_t tag, std::vector<uint32_t> v) { return Add({tag, 4, uint32_t(v.size()), v}); }
    // Rationals as numerator / denominator pairs.
    TiffPage& Rational(uint16_t tag, std::vector<uint32_t> pairs) {
        return Add({tag, 5, uint32_t(pairs.size() / 2), pairs});
    }
    TiffPage& Ascii(uint16_t tag, const std::string& s) {
        Entry e{tag, 2, uint32_t(s.size() + 1), {}};
        e.Bytes.assign(s.begin(), s.end());
        e.Bytes.push_back(0);
        e.Raw = true;
        return Add(e);
    }
    TiffPage& Bytes(uint16_t tag, uint16_t type, std::vector<uint8_t> b) {
        Entry e{tag, type, uint32_t(b.size()), {}};
        e.Bytes = std::move(b);
        e.Raw = true;
        return Add(e);
    }
    // An entry whose count and value field are given as they stand (for hostile files).
    TiffPage& Forced(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        Entry e{tag, type, count, {}};
        e.Forced = field;
        e.IsForced = true;
        return Add(e);
    }
    // The offset of another page's directory (SubIFDs, EXIF and GPS pointers).
    TiffPage& Link(uint16_t tag, size_t page) {
        Entry e{tag, 4, 1, {}};
        e.IfdLink = true;
        e.LinkedPage = page;
        return Add(e);
    }
    // The chunks of the page: strips (tiles = false) or tiles, with their offsets and byte
    // counts under the matching tags.
    TiffPage& Data(std::vector<std::vector<uint8_t>> chunks, bool tiles = false) {
        chunks_ = std::move(chunks);
        Entry o{uint16_t(tiles ? 324 : 273), 4, uint32_t(chunks_.size()), {}};
        o.Chunks = true;
        Entry c{uint16_t(tiles ? 325 : 279), 4, uint32_t(chunks_.size()), {}};
        c.ChunkCounts = true;
        Add(o);
        return Add(c);
    }
    TiffPage& Remove(uint16_t tag) {
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Tag == tag; }),
                       entries_.end());
        return *this;
    }

    std::vector<Entry> entries_;
    std::vector<std::vector<uint8_t>> chunks_;
    bool InChain = true; // part of the main chain (false: only reached through a link)

  private:
    TiffPage& Add(Entry e) {
        Remove(e.Tag);
        entries_.push_back(std::move(e));
        return *this;
    }
};

// Lays pages out: header, then for each page its chunks, its values and its directory.
// The pages with InChain form the main chain in order. ifdOffsets receives where each
// page's directory went.
inline std::vector<uint8_t> BuildTiff(std::vector<TiffPage> pages, bool bigEndian = false,
                                      std::vector<uint32_t>* ifdOffsets = nullptr) {
    std::vector<uint8_t> f;
    auto put16 = [&](std::vector<uint8_t>& b, uint32_t v) {
        if (bigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        if (bigEndian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    auto set32 = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b;
        put32(b, v);
        std::copy(b.begin(), b.end(), f.begin() + ptrdiff_t(at));
    };
    f.assign(2, uint8_t(bigEndian ? 'M' : 'I'));
    put16(f, 42);
    put32(f, 0);
    std::vector<uint32_t> dirs(pages.size(), 0);
    std::vector<std::pair<size_t, size_t>> links; // value field position, page
    size_t lastNext = 4;
    for (size_t pi = 0; pi < pages.size(); ++pi) {
        TiffPage& p = pages[pi];
        std::vector<uint32_t> offs, counts;
        for (const auto& c : p.chunks_) {
            if (f.size() & 1) f.push_back(0);
            offs.push_back(uint32_t(f.size()));
            counts.push_back(uint32_t(c.size()));
            f.insert(f.end(), c.begin(), c.end());
        }
        std::sort(p.entries_.begin(), p.entries_.end(),
                  [](const TiffPage::Entry& a, const TiffPage::Entry& b) { return a.Tag < b.Tag; });
        // Value bytes of each entry.
        std::vector<std::vector<uint8_t>> values;
        for (auto& e : p.entries_) {
            std::vector<uint8_t> b;
            if (e.Chunks) e.Values = offs;
            if (e.ChunkCounts) e.Values = counts;
            if (e.Raw) {
                b = e.Bytes;
            } else if (!e.IsForced && !e.IfdLink) {
                for (uint32_t v : e.Values) {
                    if (e.Type == 3) put16(b, v);
                    else if (e.Type == 1) b.push_back(uint8_t(v));
                    else put32(b, v);
                }
            }
            values.push_back(std::move(b));
        }
        std::vector<uint32_t> fields(p.entries_.size(), 0);
        std::vector<bool> inline_(p.entries_.size(), true);
        for (size_t i = 0; i < p.entries_.size(); ++i) {
            if (values[i].size() > 4) {
                if (f.size() & 1) f.push_back(0);
                fields[i] = uint32_t(f.size());
                inline_[i] = false;
                f.insert(f.end(), values[i].begin(), values[i].end());
            }
        }
        if (f.size() & 1) f.push_back(0);
        dirs[pi] = uint32_t(f.size());
        put16(f, uint32_t(p.entries_.size()));
        for (size_t i = 0; i < p.entries_.size(); ++i) {
            const auto& e = p.entries_[i];
            put16(f, e.Tag);
            put16(f, e.Type);
            put32(f, e.Count);
            if (e.IsForced) {
                put32(f, e.Forced);
            } else if (e.IfdLink) {
                links.push_back({f.size(), e.LinkedPage});
                put32(f, 0);
            } else if (inline_[i]) {
                std::vector<uint8_t> v = values[i];
                v.resize(4, 0);
                f.insert(f.end(), v.begin(), v.end());
            } else {
                put32(f, fields[i]);
            }
        }
        const size_t next = f.size();
        put32(f, 0);
        if (p.InChain) {
            set32(lastNext, dirs[pi]);
            lastNext = next;
        }
    }
    for (auto [at, page] : links) set32(at, dirs[page]);
    if (ifdOffsets) *ifdOffsets = dirs;
    return f;
}

} // namespace twtest
