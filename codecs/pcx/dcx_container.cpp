// DCX containers: a signature, a table of up to 1024 page offsets ended by 0, and the PCX
// pages. Reading picks one page for the PCX reader; writing inserts a new page.
#include <algorithm>
#include <cstring>

#include "codecs/common/writeguard.h"
#include "codecs/pcx/pcx.h"
#include "io/bytereader.h"

namespace tw {

namespace {

constexpr uint32_t kDcxMagic = 987654321; // bytes B1 68 DE 3A
constexpr int kDcxMaxPages = 1024;

// The pages of a container of size bytes: where each starts and how long it is (up to
// the next larger offset of another page, or to the end).
struct TDcxPage {
    int64_t Offset = 0;
    int64_t Size = 0;
};

// Reads the signature and the page table through read(offset, buffer, count) (which
// returns how many bytes arrived); returns an empty string or why this is not a container.
template <class TRead> std::string ReadPageTable(TRead read, int64_t size, std::vector<TDcxPage>& pages) {
    uint8_t b[4];
    if (read(0, b, 4) != 4 || LoadLE32(b) != kDcxMagic) return "DCX: not a multi-page PCX file (no signature)";
    for (int i = 0; i < kDcxMaxPages; ++i) {
        if (read(4 + 4 * int64_t(i), b, 4) != 4) break;
        const uint32_t offset = LoadLE32(b);
        if (offset == 0) break;
        if (int64_t(offset) >= size)
            return "DCX: page " + std::to_string(i) + " starts at " + std::to_string(offset) +
                   ", beyond the end of the file (" + std::to_string(size) + " bytes)";
        pages.push_back({int64_t(offset), 0});
    }
    for (TDcxPage& p : pages) {
        int64_t end = size;
        for (const TDcxPage& q : pages)
            if (q.Offset > p.Offset) end = std::min(end, q.Offset);
        p.Size = end - p.Offset;
    }
    return {};
}

void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

std::unique_ptr<TIEMask> DcxReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, bool preview,
                                       TIEProgressRecord& progress) {
    const int64_t start = stream.Position();
    const int64_t size = std::max<int64_t>(0, stream.Size() - start);
    auto read = [&stream, start](int64_t offset, uint8_t* buffer, int64_t count) {
        stream.SetPosition(start + offset);
        return stream.Read(buffer, count);
    };
    std::vector<TDcxPage> pages;
    if (std::string why = ReadPageTable(read, size, pages); !why.empty()) {
        progress.Abort(why);
        return nullptr;
    }
    if (pages.empty()) {
        progress.Abort("DCX: the container holds no pages");
        return nullptr;
    }
    const int page = std::clamp<int>(params.DcxImageIndex, 0, int(pages.size()) - 1);
    params.SetImageIndex(page);
    stream.SetPosition(start + pages[size_t(page)].Offset);
    return PcxReadStream(stream, bitmap, params, preview, progress, pages[size_t(page)].Size);
}

void DcxWriteStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIEProgressRecord& progress) {
    // The container as it stands.
    const int64_t oldSize = stream.Size();
    std::vector<uint8_t> old(size_t(std::max<int64_t>(oldSize, 0)));
    stream.SetPosition(0);
    if (!old.empty() && stream.Read(old.data(), int64_t(old.size())) != int64_t(old.size())) {
        progress.Abort("DCX: cannot read the existing container");
        return;
    }
    std::vector<TDcxPage> pages;
    if (!old.empty()) {
        auto read = [&old](int64_t offset, uint8_t* buffer, int64_t count) -> int64_t {
            if (offset >= int64_t(old.size())) return 0;
            const int64_t n = std::min<int64_t>(count, int64_t(old.size()) - offset);
            std::memcpy(buffer, old.data() + offset, size_t(n));
            return n;
        };
        if (std::string why = ReadPageTable(read, int64_t(old.size()), pages); !why.empty()) {
            progress.Abort(why + "; the existing file is not a container a page can be added to");
            return;
        }
    }
    if (pages.size() >= size_t(kDcxMaxPages)) {
        progress.Abort("DCX: the container already holds the most pages its table can list");
        return;
    }

    // The new container in memory: signature, a table of pages + 2 entries (the last
    // stays 0), then the pages with the new one inserted before old page `insert`. An
    // index beyond the last page appends the new one.
    const size_t insert = size_t(std::clamp<int64_t>(params.DcxImageIndex, 0, int64_t(pages.size())));
    TMemoryStream built;
    std::vector<uint8_t> head(4 + 4 * (pages.size() + 2), 0);
    StoreLE32(head.data(), kDcxMagic);
    built.Write(head.data(), int64_t(head.size()));
    size_t entry = 0;
    std::vector<uint32_t> table;
    for (size_t p = 0; p <= pages.size(); ++p) {
        if (p == insert) {
            table.push_back(uint32_t(built.Position()));
            PcxWriteStream(built, bitmap, params, progress);
            if (progress.Aborted()) return;
        }
        if (p < pages.size()) {
            table.push_back(uint32_t(built.Position()));
            built.Write(old.data() + pages[p].Offset, pages[p].Size);
        }
        if (built.Size() > int64_t(UINT32_MAX)) {
            progress.Abort("DCX: the container grows beyond the 4 GiB its offsets can reach");
            return;
        }
    }
    for (uint32_t offset : table)
        StoreLE32(built.Data().data() + 4 + 4 * entry++, offset);

    stream.SetPosition(0);
    TWriteGuard out(stream, progress, "DCX");
    if (!out.Write(built.Data().data(), built.Size())) return;
    if (stream.Size() > built.Size() && !stream.SetSize(built.Size()))
        progress.Abort("DCX: the output stream cannot be shortened to the new container");
}

} // namespace tw
