/*
 * Reads and writes just enough classic TIFF for the codec tests. ReadTiffPage parses the first
 * directory through TTiffBytes, which reads 16- and 32-bit numbers in the file's byte order and
 * finds each entry's values inline or at their offset, then copies every strip or tile out as a
 * block. MakeTiff goes the other way, writing a little-endian one-page file with the blocks as
 * strips. AssembleRaster places decoded blocks into a plane-by-plane raster using BlockRows and
 * BlockRowBytes, and UncompressedRaster supplies it with a copying decoder. RunTiffTool starts an
 * external program and captures its output through a temporary file.
 */
#include "tests/tiff_codec_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, handed to posix_spawnp so the tool sees the same PATH and variables.
extern char** environ;

namespace twtest {

namespace {

// One directory entry as ReadTiffPage keeps it; EntryPos is where its 12 bytes start, so its value
// field is at EntryPos + 8.
struct TEntry {
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t ValueField = 0; // raw, in the file's order
    size_t EntryPos = 0;
};

class TTiffBytes {
  public:
    TTiffBytes(const Bytes& file, bool big) : f_(file), big_(big) {}
    // Written as two tests so a large pos plus n cannot wrap around: pos 0xFFFFFFF0 with n 0x20 on
    // a 100-byte file fails at the first test.
    bool Has(size_t pos, size_t n) const { return pos <= f_.size() && n <= f_.size() - pos; }
    uint32_t U16(size_t p) const {
        // No bounds check here: callers check the range first (the header size, the whole
        // directory, or Has in Values).
        return big_ ? uint32_t(f_[p] << 8 | f_[p + 1]) : uint32_t(f_[p] | f_[p + 1] << 8);
    }
    uint32_t U32(size_t p) const {
        return big_ ? uint32_t(f_[p]) << 24 | uint32_t(f_[p + 1]) << 16 | uint32_t(f_[p + 2]) << 8 | f_[p + 3]
                    : uint32_t(f_[p + 3]) << 24 | uint32_t(f_[p + 2]) << 16 | uint32_t(f_[p + 1]) << 8 | f_[p];
    }

    // The values of a SHORT, LONG or BYTE entry.
    bool Values(const TEntry& e, std::vector<uint32_t>& out) const {
        // Byte size per value: SHORT (3) 2, LONG (4) 4, BYTE (1) 1; other types are refused, and
        // the count cap keeps size * Count within 64 MiB.
        const size_t size = e.Type == 3 ? 2 : e.Type == 4 ? 4 : e.Type == 1 ? 1 : 0;
        if (size == 0 || e.Count > (1u << 24)) return false;
        const size_t total = size * e.Count;
        // Values of 4 bytes or fewer sit in the value field itself; larger ones are at the offset
        // the field holds. Two SHORTs (4 bytes) are inline, three SHORTs (6 bytes) are not.
        const size_t at = total <= 4 ? e.EntryPos + 8 : U32(e.EntryPos + 8);
        if (!Has(at, total)) return false;
        out.clear();
        for (size_t i = 0; i < e.Count; ++i) {
            const size_t p = at + i * size;
            out.push_back(size == 2 ? U16(p) : size == 4 ? U32(p) : f_[p]);
        }
        return true;
    }

  private:
    // A reference: the reader must not outlive the file bytes it was built on.
    const Bytes& f_;
    bool big_;
};

// Always little-endian, matching the II header that MakeTiff writes.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

// Width in pixels (the tile's, or the image's for strips) times samples per pixel (one when planar
// configuration is 2) times bits, rounded up to whole bytes in 64 bits: 13 pixels of 1 bit give
// (13 + 7) / 8 = 2 bytes.
size_t TTiffPage::BlockRowBytes() const {
    const uint64_t width = Tiled() ? TileWidth : Width;
    const uint64_t samples = Planar == 2 ? 1 : SamplesPerPixel;
    return size_t((width * samples * BitsPerSample + 7) / 8);
}

// Tiles always have TileLength rows, edge tiles included. For strips, rows per strip falls back to
// Height when 0 or larger; the index is taken modulo the strips per plane, so each plane restarts.
// Height 40 with 6 rows per strip gives 7 strips per plane, and strip 6 starts at row 36 and holds
// 4 rows.
uint32_t TTiffPage::BlockRows(size_t index) const {
    if (Tiled()) return TileLength;
    const uint32_t rps = RowsPerStrip == 0 || RowsPerStrip > Height ? Height : RowsPerStrip;
    const size_t perPlane = (Height + rps - 1) / rps;
    const uint32_t first = uint32_t(index % perPlane) * rps;
    return first >= Height ? 0 : std::min(rps, Height - first);
}

bool ReadTiffPage(const Bytes& file, TTiffPage& page, std::string& error) {
    // Reset so no field survives from an earlier read.
    page = TTiffPage{};
    if (file.size() < 8 || !((file[0] == 'I' && file[1] == 'I') || (file[0] == 'M' && file[1] == 'M'))) {
        error = "no TIFF header";
        return false;
    }
    page.BigEndian = file[0] == 'M';
    TTiffBytes r(file, page.BigEndian);
    if (r.U16(2) != 42) {
        error = "not a classic TIFF";
        return false;
    }
    // Only the first directory is read; its next-directory offset is ignored.
    const size_t ifd = r.U32(4);
    // The count is checked before it is read, then all count * 12 entry bytes.
    if (!r.Has(ifd, 2) || !r.Has(ifd + 2, size_t(r.U16(ifd)) * 12)) {
        error = "directory outside the file";
        return false;
    }
    // Keyed by tag: a tag given twice keeps its last entry.
    std::map<uint16_t, TEntry> entries;
    const uint32_t n = r.U16(ifd);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t p = ifd + 2 + size_t(i) * 12;
        entries[uint16_t(r.U16(p))] = TEntry{uint16_t(r.U16(p + 2)), r.U32(p + 4), 0, p};
    }
    // Sets the field only when the tag exists, has a SHORT, LONG or BYTE type and holds a value;
    // otherwise the TTiffPage default stays (BitsPerSample 1, Compression 1). Only the first value
    // is taken.
    auto one = [&](uint16_t tag, uint32_t& field) {
        auto it = entries.find(tag);
        std::vector<uint32_t> v;
        if (it != entries.end() && r.Values(it->second, v) && !v.empty()) field = v[0];
    };
    one(256, page.Width);
    one(257, page.Height);
    one(258, page.BitsPerSample);
    one(259, page.Compression);
    one(262, page.Photometric);
    one(266, page.FillOrder);
    one(277, page.SamplesPerPixel);
    one(278, page.RowsPerStrip);
    one(284, page.Planar);
    one(292, page.T4Options);
    one(293, page.T6Options);
    one(317, page.Predictor);
    one(322, page.TileWidth);
    one(323, page.TileLength);
    // The tile sizes are read first, since they decide between tags 324/325 and 273/279.
    const uint16_t offsetsTag = page.Tiled() ? 324 : 273, countsTag = page.Tiled() ? 325 : 279;
    std::vector<uint32_t> offsets, counts;
    if (!entries.count(offsetsTag) || !entries.count(countsTag) ||
        !r.Values(entries[offsetsTag], offsets) || !r.Values(entries[countsTag], counts) ||
        offsets.size() != counts.size()) {
        error = "no usable strip or tile offsets";
        return false;
    }
    // Each block must lie wholly inside the file before it is copied.
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (!r.Has(offsets[i], counts[i])) {
            error = "a strip or tile outside the file";
            return false;
        }
        page.Blocks.emplace_back(file.begin() + std::ptrdiff_t(offsets[i]),
                                 file.begin() + std::ptrdiff_t(offsets[i] + counts[i]));
    }
    // Checked after the blocks, so a page without a size fails here even when its blocks are
    // readable.
    if (page.Width == 0 || page.Height == 0) {
        error = "no image size";
        return false;
    }
    return true;
}

Bytes MakeTiff(const TTiffPage& page) {
    // Bytes 4 to 7 hold the directory offset, patched at the end once the directory's place is
    // known.
    Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& b : page.Blocks) {
        offsets.push_back(uint32_t(f.size()));
        counts.push_back(uint32_t(b.size()));
        f.insert(f.end(), b.begin(), b.end());
        // Each block is padded to an even length so the next item starts on a word boundary.
        if (f.size() & 1) f.push_back(0);
    }
    // Arrays of more than one LONG go out of line.
    auto array = [&](const std::vector<uint32_t>& v) {
        // A single value goes in the value field itself; more are written out of line and the
        // field gets their offset.
        if (v.size() == 1) return v[0];
        const uint32_t at = uint32_t(f.size());
        for (uint32_t x : v)
            Put32(f, x);
        return at;
    };
    const uint32_t offsetsValue = array(offsets), countsValue = array(counts);
    // One sample puts its bits in the low half; two samples pack both SHORTs into the field (8 and
    // 8 give 0x00080008); more than two go out of line as SHORTs, padded to even length.
    uint32_t bitsValue = page.BitsPerSample | (page.SamplesPerPixel == 2 ? page.BitsPerSample << 16 : 0);
    if (page.SamplesPerPixel > 2) {
        bitsValue = uint32_t(f.size());
        for (uint32_t i = 0; i < page.SamplesPerPixel; ++i)
            Put16(f, page.BitsPerSample);
        if (f.size() & 1) f.push_back(0);
    }
    struct TOut {
        uint16_t Tag, Type;
        uint32_t Count, Value;
    };
    // Entries in ascending tag order. Planar configuration is always written as 1, and rows per
    // strip falls back to Height when 0.
    std::vector<TOut> out = {
        {256, 4, 1, page.Width},
        {257, 4, 1, page.Height},
        {258, 3, page.SamplesPerPixel, bitsValue},
        {259, 3, 1, page.Compression},
        {262, 3, 1, page.Photometric},
        {266, 3, 1, page.FillOrder},
        {273, 4, uint32_t(offsets.size()), offsetsValue},
        {277, 3, 1, page.SamplesPerPixel},
        {278, 4, 1, page.RowsPerStrip ? page.RowsPerStrip : page.Height},
        {279, 4, uint32_t(counts.size()), countsValue},
        {284, 3, 1, 1},
    };
    // T4Options and T6Options are written only for compressions 3 and 4, and the predictor only
    // when it is not 1.
    if (page.Compression == 3) out.push_back({292, 4, 1, page.T4Options});
    if (page.Compression == 4) out.push_back({293, 4, 1, page.T6Options});
    if (page.Predictor != 1) out.push_back({317, 3, 1, page.Predictor});
    const uint32_t ifd = uint32_t(f.size());
    Put16(f, uint32_t(out.size()));
    for (const TOut& e : out) {
        Put16(f, e.Tag);
        Put16(f, e.Type);
        Put32(f, e.Count);
        // The low half goes first, so one SHORT writes its value then 0, and a packed pair
        // 0x00080008 writes 8 then 8.
        if (e.Type == 3 && e.Count <= 2) {
            // One or two SHORTs inline (two only for BitsPerSample: low half first).
            Put16(f, e.Value & 0xFFFF);
            Put16(f, e.Value >> 16);
        } else {
            Put32(f, e.Value);
        }
    }
    // Next-directory offset 0: the page is the only one.
    Put32(f, 0);
    // Patches the directory offset into the header, little-endian.
    for (int i = 0; i < 4; ++i)
        f[4 + size_t(i)] = uint8_t(ifd >> (8 * i));
    return f;
}

bool AssembleRaster(const TTiffPage& page, TBlockDecoder decode, Bytes& raster, std::string& error) {
    // The raster is plane after plane of Height rows of rowBytes each. It starts zeroed, so rows
    // no block covers stay 0, and blocks beyond those needed are ignored.
    const size_t planes = page.Planar == 2 ? page.SamplesPerPixel : 1;
    const uint64_t samples = page.Planar == 2 ? 1 : page.SamplesPerPixel;
    const size_t rowBytes = size_t((uint64_t(page.Width) * samples * page.BitsPerSample + 7) / 8);
    const size_t planeBytes = rowBytes * page.Height;
    raster.assign(planeBytes * planes, 0);
    const size_t blockRow = page.BlockRowBytes();
    if (!page.Tiled()) {
        const uint32_t rps = page.RowsPerStrip == 0 || page.RowsPerStrip > page.Height ? page.Height
                                                                                       : page.RowsPerStrip;
        const size_t perPlane = (page.Height + rps - 1) / rps;
        // Strip i goes into plane i / perPlane at row (i % perPlane) * rps. With Height 40, rps 6
        // and 3 planes, strip 9 lands in plane 1 at row 12.
        for (size_t i = 0; i < page.Blocks.size() && i < perPlane * planes; ++i) {
            const uint32_t rows = page.BlockRows(i);
            Bytes out;
            if (!decode(page, page.Blocks[i], rows, out, error)) {
                error = "strip " + std::to_string(i) + ": " + error;
                return false;
            }
            const size_t at = (i / perPlane) * planeBytes + (i % perPlane) * rps * rowBytes;
            // The copy is capped at rows * rowBytes so extra decoded bytes cannot spill into the
            // next strip; a shorter output leaves the rest 0.
            std::memcpy(raster.data() + at, out.data(), std::min(out.size(), size_t(rows) * rowBytes));
        }
        return true;
    }
    // Tile columns must start on a byte, so a pixel must be whole bytes.
    if (page.BitsPerSample * samples % 8 != 0) {
        error = "tiles of pixels smaller than a byte";
        return false;
    }
    const size_t pixelBytes = page.BitsPerSample * samples / 8;
    // Tiles are counted row-major within a plane, rounding up at the edges. Width 300 with
    // 128-pixel tiles gives 3 across, so tile 4 is at column 1, row 1.
    const size_t across = (page.Width + page.TileWidth - 1) / page.TileWidth;
    const size_t down = (page.Height + page.TileLength - 1) / page.TileLength;
    for (size_t i = 0; i < page.Blocks.size() && i < across * down * planes; ++i) {
        Bytes out;
        if (!decode(page, page.Blocks[i], page.TileLength, out, error)) {
            error = "tile " + std::to_string(i) + ": " + error;
            return false;
        }
        const size_t plane = i / (across * down), tx = i % across, ty = (i / across) % down;
        // Only pixels inside the image are copied: rows past Height stop the loop, and the right
        // edge tile is clipped to Width - x0. The source stride is the full tile row, blockRow.
        for (uint32_t y = 0; y < page.TileLength; ++y) {
            const size_t row = ty * page.TileLength + y;
            const size_t x0 = tx * page.TileWidth;
            if (row >= page.Height) break;
            const size_t pixels = std::min<size_t>(page.TileWidth, page.Width - x0);
            std::memcpy(raster.data() + plane * planeBytes + row * rowBytes + x0 * pixelBytes,
                        out.data() + y * blockRow, pixels * pixelBytes);
        }
    }
    return true;
}

bool UncompressedRaster(const TTiffPage& page, Bytes& raster, std::string& error) {
    if (page.Compression != 1) {
        error = "compressed page";
        return false;
    }
    // Captureless, so it converts to TBlockDecoder. It takes exactly rows * BlockRowBytes bytes,
    // trims longer blocks and refuses shorter ones.
    auto copy = [](const TTiffPage& p, const Bytes& block, uint32_t rows, Bytes& out, std::string& e) {
        const size_t need = size_t(rows) * p.BlockRowBytes();
        if (block.size() < need) {
            e = "short uncompressed block";
            return false;
        }
        out.assign(block.begin(), block.begin() + std::ptrdiff_t(need));
        return true;
    };
    return AssembleRaster(page, copy, raster, error);
}

bool HaveTiffTool(const std::string& tool) {
    // command -v exits with 0 only when the shell finds the name.
    return RunTiffTool({"sh", "-c", "command -v " + tool}) == 0;
}

int RunTiffTool(const std::vector<std::string>& args, std::string* output) {
    // Output goes to a file made by mkstemp. Stdin is /dev/null, and stdout and stderr share the
    // file, so the messages interleave as written.
    char name[] = "/tmp/twtest-tool-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    // posix_spawnp searches PATH for argv[0]; when spawning fails, nothing is waited for.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        output->clear();
        char buf[4096];
        // The child wrote through a shared descriptor, leaving the offset at the end, so it is
        // rewound before reading.
        lseek(fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            output->append(buf, size_t(n));
    }
    close(fd);
    // The temporary file is removed whether or not output was wanted.
    unlink(name);
    // The exit code of a normal exit, otherwise -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace twtest
