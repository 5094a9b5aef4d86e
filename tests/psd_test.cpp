// PSD reader and writer: hand-built documents for every mode and depth, the image
// resources, the layer section and the one-layer transparency rule, hostile and truncated
// input; the writer's bytes, round trips through our reader, and its files read back by
// Pillow and ImageMagick; the corpus's documents against exiftool's metadata.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "image/bitmap.h"
#include "io/imageio.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "tests/helpers.h"
#include "tests/refimage.h"

using namespace tw;
using namespace twtest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as two bytes, high byte first; bits above the lowest 16 are dropped, so 0x1234 and
// 0x11234 both give 12 34.
void Be16(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
// Appends v as four bytes, most significant first: 0x01020304 gives 01 02 03 04. Negative
// rectangle coordinates reach it cast to uint32_t, so -1 is written as FF FF FF FF.
void Be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
// Reads four bytes at `at` as one big-endian value. The caller must make sure at + 3 lies inside
// b, because nothing here checks it.
uint32_t ReadBe32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Two-byte counterpart of ReadBe32, with the same requirement that at + 1 lie inside b.
uint16_t ReadBe16(const Bytes& b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}

// Run-length rows made of literal packets only, so that the reader's expansion is checked
// against rows that no encoder of ours produced.
Bytes LiteralPackets(const uint8_t* row, size_t n) {
    // Each packet is a header byte k - 1 followed by k bytes copied from the row, with k at most
    // 128. A 136-byte row becomes a packet with header 127 and 128 bytes, then a packet with
    // header 7 and 8 bytes. An empty row gives no packets.
    Bytes out;
    for (size_t i = 0; i < n; i += 128) {
        const size_t k = std::min<size_t>(128, n - i);
        out.push_back(uint8_t(k - 1));
        out.insert(out.end(), row + i, row + i + k);
    }
    return out;
}

// Wraps s in single quotes so that a path with spaces reaches the shell as one word.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// True when the command exits with status 0. Its output and errors are discarded, so only the exit
// status decides whether a test skips.
bool Available(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ---- building documents ------------------------------------------------------------------

struct TResource {
    // The resource ID, written big-endian in the block. Data is kept unpadded here; ResourceBytes
    // adds the padding.
    uint16_t Id;
    Bytes Data;
};

// Each block holds the signature "8BIM", the ID, an empty name as two zero bytes, the data length,
// the data, and one zero byte after odd-length data. The length field keeps the unpadded size, so
// a 5-byte resource takes 12 + 5 + 1 = 18 bytes.
Bytes ResourceBytes(const std::vector<TResource>& list) {
    Bytes b;
    for (const TResource& r : list) {
        b.insert(b.end(), {'8', 'B', 'I', 'M'});
        Be16(b, r.Id);
        b.insert(b.end(), {0, 0});
        Be32(b, uint32_t(r.Data.size()));
        Append(b, r.Data);
        if (r.Data.size() & 1) b.push_back(0);
    }
    return b;
}

// Sixteen bytes in all. Each resolution is a 16.16 fixed-point value (300 dpi is 300 << 16 =
// 0x012C0000) followed by two unit words of 1. The writer test expects the same 16-byte size from
// the writer.
Bytes Resolution(uint32_t dpiX, uint32_t dpiY) {
    Bytes b;
    Be32(b, dpiX << 16);
    Be16(b, 1);
    Be16(b, 1);
    Be32(b, dpiY << 16);
    Be16(b, 1);
    Be16(b, 1);
    return b;
}

// One layer of a hand-built layer section: its rectangle, its channels (ID and the whole
// channel data: compression field, row counts, rows), and its record fields.
struct TLayer {
    // The layer rectangle in canvas coordinates. Bottom and Right are exclusive: a layer from top
    // 20 to bottom 70 is 50 rows tall.
    int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
    // Each entry pairs a channel ID with its complete data. As the tests use them, -1 gives
    // transparency, -2 gives a user mask that the reader lists as its own entry, and 0 upward are
    // colour channels.
    std::vector<std::pair<int, Bytes>> Channels;
    // In the writer test a flags byte of 0 reads as visible. A value of 2 makes the reader report
    // the layer hidden.
    uint8_t Opacity = 255, Flags = 0;
    Bytes MaskData; // the layer mask data after its length field
    std::string Name;
};

// Raw channel data of rows given top first.
Bytes RawChannel(const Bytes& rows) {
    // Compression word 0 (raw) followed by the rows unchanged. The rows must add up to the layer's
    // height times width, or the reader fails, as one case of the failure table shows.
    Bytes b;
    Be16(b, 0);
    Append(b, rows);
    return b;
}

// The layer and mask information section after its length field.
Bytes LayerSection(const std::vector<TLayer>& layers, int count) {
    // The layer info holds the layer count, then every layer's record, then every layer's channel
    // data in record order.
    Bytes info;
    // The count is written as given, so -3 becomes FF FD. With that negative count the reader
    // still finds all three records.
    Be16(info, uint16_t(int16_t(count)));
    for (const TLayer& l : layers) {
        // The rectangle goes out in the order top, left, bottom, right.
        for (int32_t v : {l.Top, l.Left, l.Bottom, l.Right})
            Be32(info, uint32_t(v));
        Be16(info, uint32_t(l.Channels.size()));
        // One six-byte entry per channel: its ID, then the length of its whole data with the
        // compression word included.
        for (const auto& [id, data] : l.Channels) {
            Be16(info, uint16_t(int16_t(id)));
            Be32(info, uint32_t(data.size()));
        }
        // The blend signature and the normal blend mode, then opacity, a zero byte, the flags and
        // a zero filler byte.
        info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
        info.insert(info.end(), {l.Opacity, 0, l.Flags, 0});
        // The extra data holds the mask data's length and bytes, a zero-length blending-ranges
        // block, and the name as a length byte and its characters, padded with zeros to a multiple
        // of 4. For example "only" takes 4 + 4 + 1 + 4 = 13 bytes, padded to 16.
        Bytes extra;
        Be32(extra, uint32_t(l.MaskData.size()));
        Append(extra, l.MaskData);
        Be32(extra, 0);
        extra.push_back(uint8_t(l.Name.size()));
        extra.insert(extra.end(), l.Name.begin(), l.Name.end());
        while (extra.size() % 4)
            extra.push_back(0);
        Be32(info, uint32_t(extra.size()));
        Append(info, extra);
    }
    for (const TLayer& l : layers)
        for (const auto& c : l.Channels)
            Append(info, c.second);
    // The layer info is padded to an even length. The writer test checks the writer's output for
    // the same evenness.
    if (info.size() % 2) info.push_back(0);
    Bytes section;
    Be32(section, uint32_t(info.size()));
    Append(section, info);
    Be32(section, 0); // global layer mask info
    return section;
}

// A document: header fields, colour mode data, resources, the layer section's content and
// the composite's channels (each all its rows, top first).
struct TDoc {
    // Mode and depth as the header stores them. The defaults 3 and 8 give an 8-bit RGB document,
    // so patching only the depth to 4 yields the "RGB documents of 4 bits" message in the failure
    // table.
    int Mode = 3, Depth = 8;
    int Channels = 0; // 0: the number of planes
    uint32_t Width = 1, Height = 1;
    // Colour mode data. An Indexed document needs 768 bytes here (red, then green, then blue, 256
    // of each), as the palette tests build it.
    Bytes ColourData;
    std::vector<TResource> Resources;
    Bytes LayerSection;
    // 0 writes Planes raw. Any other value writes a table of row byte counts followed by
    // run-length rows.
    int Compression = 0;
    // One plane per channel, each holding all its rows top first. At depth 16 every sample is a
    // big-endian word.
    std::vector<Bytes> Planes;
    // Run-length composite rows given as packets, channel by channel (replaces Planes' rows).
    std::vector<Bytes> PackedRows;

    // Assembles the file in order: the 26-byte header, the three length-prefixed sections, then
    // the composite. With no colour data, resources or layers, the lengths sit at 26, 30 and 34
    // and the compression word at 38; these are the offsets the failure table patches.
    Bytes Build() const {
        Bytes b = {'8', 'B', 'P', 'S'};
        Be16(b, 1);
        // Six reserved zero bytes follow version 1. They put the channel count at offset 12, the
        // height at 14, the width at 18, the depth at 22 and the mode at 24.
        b.insert(b.end(), 6, 0);
        // A non-zero Channels overrides the plane count, which lets a test claim more or fewer
        // channels than it supplies.
        Be16(b, uint32_t(Channels ? Channels : int(Planes.size())));
        Be32(b, Height);
        Be32(b, Width);
        Be16(b, uint32_t(Depth));
        Be16(b, uint32_t(Mode));
        Be32(b, uint32_t(ColourData.size()));
        Append(b, ColourData);
        const Bytes res = ResourceBytes(Resources);
        Be32(b, uint32_t(res.size()));
        Append(b, res);
        Be32(b, uint32_t(LayerSection.size()));
        Append(b, LayerSection);
        Be16(b, uint32_t(Compression));
        // Raw composite: the planes go out as they are, with no check that their size matches the
        // header.
        if (Compression == 0) {
            for (const Bytes& p : Planes)
                Append(b, p);
            return b;
        }
        // PackedRows wins when given, so the number of rows need not match channels times height.
        // The "table past the end" case claims 100000 rows of 3 channels but writes only one
        // count.
        std::vector<Bytes> rows = PackedRows;
        if (rows.empty()) {
            // Bytes per row, rounded up to whole bytes: 10 pixels at 1 bit take 2 bytes, and 2
            // pixels at 16 bits take 4.
            const size_t rowLength = (size_t(Width) * size_t(Depth) + 7) / 8;
            for (const Bytes& p : Planes)
                for (size_t y = 0; y < Height; ++y)
                    rows.push_back(LiteralPackets(p.data() + y * rowLength, rowLength));
        }
        // First all row byte counts, one 16-bit word per row across every channel, then all row
        // data in the same order.
        for (const Bytes& r : rows)
            Be16(b, uint32_t(r.size()));
        for (const Bytes& r : rows)
            Append(b, r);
        return b;
    }
};

// ---- reading -------------------------------------------------------------------------------

struct TRead {
    TIEBitmap Bitmap;
    TIOParamsVals Params;
    TPsdLayerList Layers;
    // Set through the progress record's abort flag when the reader gives up; Reason then holds its
    // message.
    bool Aborted = false;
    std::string Reason;
};

// PsdReadStream on the bytes, with a layer list.
void ReadPsd(const Bytes& file, TRead& r, bool readLayers = false, bool native = true) {
    TMemoryViewStream s(file.data(), file.size());
    TIEProgressRecord p;
    // The reader reports failure only through these two pointers. The failure table relies on
    // this, and expects no exception.
    p.AbortFlag = &r.Aborted;
    p.AbortReason = &r.Reason;
    r.Params.NativePixelFormat = native;
    PsdReadStream(s, &r.Bitmap, r.Params, &r.Layers, readLayers, p);
}

// The load path (content detection, the reader, the one-layer rule, the resolution fix).
void Load(TImageIO& io, const Bytes& file) {
    // A failure shows in io.Aborted and io.AbortReason rather than in a return value.
    TMemoryViewStream s(file.data(), file.size());
    io.LoadFromStream(s);
}

// Upper-case hex of the first `bytes` bytes of row y as stored, so byte and channel order show as
// written. An RGB pixel with R 1, G 3, B 5 prints as "050301".
std::string RowHex(TIEBitmap& b, int y, int bytes) {
    std::string s;
    char buf[4];
    for (int i = 0; i < bytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", b.Scanline(y)[i]);
        s += buf;
    }
    return s;
}

// Returns "none" for a bitmap without alpha. Otherwise it returns row y's alpha values in decimal,
// separated by commas, such as "0,255,0".
std::string AlphaRow(TIEBitmap& b, int y) {
    if (!b.HasAlphaChannel()) return "none";
    std::string s;
    for (int x = 0; x < b.Width(); ++x)
        s += (x ? "," : "") + std::to_string(b.AlphaPixel(x, y));
    return s;
}

// Each value becomes one big-endian 16-bit word: Words({0x1234, 0xABCD}) gives 12 34 AB CD.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        Be16(b, w);
    return b;
}

} // namespace

// Every mode and depth of the reader's table, each read with its own pixel format: the
// stored bytes of the first row, hand-worked from the channel values, and the alpha row.
TEST(PsdRead, EveryModeAndDepthInItsOwnPixelFormat) {
    // The full 768-byte table is needed only so the Indexed case counts as having a colour table.
    // This test checks indices and alpha, not colours.
    Bytes palette(768);
    for (int i = 0; i < 256; ++i) {
        palette[size_t(i)] = uint8_t(i);
        palette[size_t(256 + i)] = uint8_t(255 - i);
        palette[size_t(512 + i)] = uint8_t(i / 2);
    }
    // Resource 1047 holds the transparent index as one big-endian word, 5 here.
    Bytes transparent5;
    Be16(transparent5, 5);
    struct TCase {
        const char* Name;
        TDoc Doc;
        TIEPixelFormat Format;
        int RowBytes; // bytes of the first row compared
        const char* Row;
        const char* Alpha;
    };
    const TCase cases[] = {
        {"Bitmap, 10 wide: two bytes a row, all 16 bits inverted",
         {.Mode = 0, .Depth = 1, .Width = 10, .Planes = {{0xB0, 0x40}}},
         ie1g,
         2,
         "4FBF",
         "none"},
        {"Grayscale 8 with an alpha channel",
         {.Mode = 1, .Width = 2, .Planes = {{10, 200}, {0, 255}}},
         ie8g,
         2,
         "0AC8",
         "0,255"},
        {"Duotone 8 reads as gray", {.Mode = 8, .Width = 2, .Planes = {{10, 200}}}, ie8g, 2, "0AC8", "none"},
        {"Grayscale 16: words",
         {.Mode = 1, .Depth = 16, .Width = 2, .Planes = {Words({0x1234, 0xABCD})}},
         ie16g,
         4,
         "3412CDAB",
         "none"},
        {"Grayscale 16 with alpha: its high bytes",
         {.Mode = 1, .Depth = 16, .Width = 2, .Planes = {Words({1, 2}), Words({0x80FF, 0x0100})}},
         ie16g,
         4,
         "01000200",
         "128,1"},
        {"Indexed with transparency index 5",
         {.Mode = 2,
          .Width = 3,
          .ColourData = palette,
          .Resources = {{1047, transparent5}},
          .Planes = {{5, 6, 5}}},
         ie8p,
         3,
         "050605",
         "0,255,0"},
        {"RGB 8 with alpha, raw",
         {.Width = 2, .Planes = {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
         ie24RGB,
         6,
         "050301060402",
         "7,8"},
        {"RGB 8, run-length",
         {.Width = 2, .Compression = 1, .Planes = {{1, 2}, {3, 4}, {5, 6}}},
         ie24RGB,
         6,
         "050301060402",
         "none"},
        {"RGB 8: a fifth channel is not read",
         {.Width = 1, .Planes = {{1}, {2}, {3}, {4}, {5}}},
         ie24RGB,
         3,
         "030201",
         "4"},
        {"RGB 16: words R, G, B",
         {.Depth = 16, .Width = 1, .Planes = {Words({0x1234}), Words({0x5678}), Words({0x9ABC})}},
         ieRGB48,
         6,
         "34127856BC9A",
         "none"},
        {"CMYK 8 with alpha: values as stored",
         {.Mode = 4, .Planes = {{10}, {20}, {30}, {40}, {50}}},
         ieCMYK,
         4,
         "0A141E28",
         "50"},
        {"CMYK 16: high bytes",
         {.Mode = 4,
          .Depth = 16,
          .Compression = 1,
          .Planes = {Words({0x0AFF}), Words({0x1401}), Words({0x1E80}), Words({0x2800})}},
         ieCMYK,
         4,
         "0A141E28",
         "none"},
        {"Lab 8: a and b minus 128",
         {.Mode = 9, .Planes = {{200}, {100}, {160}}},
         ieCIELab,
         3,
         "C8E420",
         "none"},
        {"Lab 16: high bytes, a and b minus 128",
         {.Mode = 9,
          .Depth = 16,
          .Planes = {Words({0xC8FF}), Words({0x6401}), Words({0xA0A0}), Words({0x7F00})}},
         ieCIELab,
         3,
         "C8E420",
         "127"},
    };
    // Each case is read with the native pixel format on (ReadPsd's default), so CMYK and Lab stay
    // in their own formats instead of turning into RGB.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead r;
        ReadPsd(c.Doc.Build(), r);
        ASSERT_FALSE(r.Aborted) << r.Reason;
        ASSERT_EQ(r.Bitmap.PixelFormat(), c.Format);
        EXPECT_EQ(r.Bitmap.Width(), int(c.Doc.Width));
        // Worked rows: Bitmap bytes B0 40 come back inverted as 4F BF, padding bits included. The
        // 16-bit word 0x1234 is stored little-endian as 34 12. For Lab 8, L 200 stays C8, a 100 -
        // 128 = -28 gives E4, and b 160 - 128 = 32 gives 20.
        EXPECT_EQ(RowHex(r.Bitmap, 0, c.RowBytes), c.Row);
        EXPECT_EQ(AlphaRow(r.Bitmap, 0), c.Alpha);
        // SamplesPerPixel counts every plane supplied. The RGB case with five planes therefore
        // expects 5, although the fifth plane is not read.
        EXPECT_EQ(r.Params.BitsPerSample, c.Doc.Depth);
        EXPECT_EQ(r.Params.SamplesPerPixel, int(c.Doc.Planes.size()));
    }
}

TEST(PsdRead, ConvertsToRgbUnlessTheNativeFormatIsAsked) {
    Bytes palette(768);
    // The palette is planar: entry 6's red sits at 6, its green at 256 + 6 and its blue at 512 +
    // 6.
    palette[6] = 11, palette[256 + 6] = 22, palette[512 + 6] = 33;
    struct TCase {
        const char* Name;
        TDoc Doc;
        TIEPixelFormat Format;
        TRGB First;
    };
    const TCase cases[] = {
        // R = C' K' div 255, G = M' K' div 255, B = Y' K' div 255 (stored bytes, 255 = no ink).
        {"CMYK by the formulas",
         {.Mode = 4, .Planes = {{200}, {100}, {50}, {128}}},
         ie24RGB,
         MakeRGB(100, 50, 25)},
        {"Lab white", {.Mode = 9, .Planes = {{255}, {128}, {128}}}, ie24RGB, MakeRGB(255, 255, 255)},
        {"Gray 16: the high byte",
         {.Mode = 1, .Depth = 16, .Planes = {Words({0x7F80})}},
         ie24RGB,
         MakeRGB(127, 127, 127)},
        {"Indexed: the palette colour",
         {.Mode = 2, .ColourData = palette, .Planes = {{6}}},
         ie24RGB,
         MakeRGB(11, 22, 33)},
        {"Bitmap stays 1-bit", {.Mode = 0, .Depth = 1, .Planes = {{0x80}}}, ie1g, MakeRGB(0, 0, 0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead r;
        // Native format off. CMYK 200, 100, 50, 128 gives 25600 / 255 = 100, 12800 / 255 = 50 and
        // 6400 / 255 = 25, truncated. The gray word 0x7F80 keeps its high byte, 127. A 1-bit
        // document stays ie1g, and its set bit reads as black.
        ReadPsd(c.Doc.Build(), r, false, false);
        ASSERT_FALSE(r.Aborted) << r.Reason;
        EXPECT_EQ(r.Bitmap.PixelFormat(), c.Format);
        EXPECT_EQ(r.Bitmap.GetPixelRGB(0, 0), c.First);
    }
}

TEST(PsdRead, RunLengthPacketsExpandWithinTheRow) {
    // -3, 7 gives four 7s; -128 is skipped; a literal of two; a row whose packets expand
    // beyond it keeps its first row length of bytes.
    TDoc doc{.Mode = 1, .Channels = 1, .Width = 6, .Height = 2, .Compression = 1};
    // Row 0: header FD (-3) repeats 7 four times, 80 (-128) is passed over, and 01 copies the two
    // bytes 8 and 9, six bytes in all. Row 1: FB (-5) gives six 3s, which fills the row; the four
    // further bytes from FD 4 are dropped.
    doc.PackedRows = {{0xFD, 7, 0x80, 1, 8, 9}, {0xFB, 3, 0xFD, 4}};
    TRead r;
    ReadPsd(doc.Build(), r);
    ASSERT_FALSE(r.Aborted) << r.Reason;
    EXPECT_EQ(RowHex(r.Bitmap, 0, 6), "070707070809");
    EXPECT_EQ(RowHex(r.Bitmap, 1, 6), "030303030303");
}

// ---- image resources ----------------------------------------------------------------------------

TEST(PsdRead, ResolutionIccIptcXmpAndThumbnail) {
    // A 16 x 8 JPEG thumbnail written by the JPEG codec, behind the 28-byte header.
    TIEBitmap thumb(16, 8, ie24RGB);
    // A single flat colour keeps the lossy JPEG within a few levels of 200, 40, 40 at the centre
    // pixel.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            thumb.SetPixels_ie24RGB(x, y, MakeRGB(200, 40, 40));
    TMemoryStream jpeg;
    {
        TIOParamsVals jp;
        bool aborted = false;
        TIEProgressRecord p;
        p.AbortFlag = &aborted;
        JpegWriteStream(jpeg, thumb, jp, p);
        ASSERT_FALSE(aborted);
    }
    Bytes thumbnail;
    // The thumbnail header as six words: format 1, width 16, height 8, row bytes 48 (16 × 3),
    // total 384 (48 × 8) and the JPEG's size. Then come depth 24 and planes 1, making 28 bytes in
    // all.
    for (uint32_t v : {1u, 16u, 8u, 48u, 384u, uint32_t(jpeg.Data().size())})
        Be32(thumbnail, v);
    Be16(thumbnail, 24);
    Be16(thumbnail, 1);
    Append(thumbnail, jpeg.Data());

    // An ICC header carries "acsp" at offset 36. The rest stays zero, and the profile must come
    // back byte for byte.
    Bytes icc(200, 0);
    std::memcpy(icc.data() + 36, "acsp", 4);
    // Two IPTC datasets, each written as 1C, record 2, dataset number, a two-byte length and the
    // data. Dataset 0 holds two bytes and dataset 5 holds "abc", which the test finds at index 1.
    const Bytes iptc = {0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 5, 0, 3, 'a', 'b', 'c'};
    const std::string xmp = "<x:xmpmeta>packet</x:xmpmeta>";
    Bytes xmpData(xmp.begin(), xmp.end());
    // The trailing zero is stored in the resource but must not appear in the loaded packet.
    xmpData.push_back(0);
    // Resource 4000 is unknown to the reader and must be stepped over. Its odd length of 5 also
    // exercises the pad byte before the thumbnail block.
    const TDoc doc{.Width = 2,
                   .Resources = {{1005, Resolution(300, 150)},
                                 {1039, icc},
                                 {1028, iptc},
                                 {1060, xmpData},
                                 {4000, Bytes(5, 9)},
                                 {1036, thumbnail}},
                   .Planes = {{1, 2}, {3, 4}, {5, 6}}};
    const Bytes file = doc.Build();

    TImageIO io;
    Load(io, file);
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    EXPECT_EQ(io.Params.DpiX(), 300);
    EXPECT_EQ(io.Params.DpiY(), 150);
    EXPECT_EQ(io.Params.InputIccProfile.Bytes(), icc);
    // Both datasets are kept, the record-version one included, so the count is 2 and "abc" is the
    // second.
    ASSERT_EQ(io.Params.IptcInfo.Count(), 2);
    EXPECT_EQ(io.Params.IptcInfo[1].DataSet, 5);
    EXPECT_EQ(io.Params.IptcInfo[1].Data, Bytes({'a', 'b', 'c'}));
    EXPECT_EQ(io.Params.XmpPacket, xmp);
    ASSERT_TRUE(io.Params.ExifThumbnail);
    EXPECT_EQ(io.Params.ExifThumbnail->Width(), 16);
    // Without ReadThumbnail the composite is the image: 2 wide, not the thumbnail's 16.
    EXPECT_EQ(io.Bitmap().Width(), 2);
    EXPECT_EQ(io.Params.FileType, ioPSD);

    // With ReadThumbnail the image is the thumbnail and the composite is not read.
    TImageIO thumbIo;
    thumbIo.Params.SetReadThumbnail(true);
    Load(thumbIo, file);
    ASSERT_FALSE(thumbIo.Aborted) << thumbIo.AbortReason;
    EXPECT_EQ(thumbIo.Bitmap().Width(), 16);
    EXPECT_EQ(thumbIo.Bitmap().Height(), 8);
    // JPEG is lossy, so the centre pixel is compared within 6 levels rather than exactly.
    const TRGB c = thumbIo.Bitmap().GetPixelRGB(8, 4);
    EXPECT_NEAR(c.r, 200, 6);
    EXPECT_NEAR(c.g, 40, 6);

    // Without resource 1005 the document says 96 dpi.
    TImageIO plain;
    Load(plain, TDoc{.Planes = {{1}, {2}, {3}}}.Build());
    ASSERT_FALSE(plain.Aborted) << plain.AbortReason;
    EXPECT_EQ(plain.Params.DpiX(), 96);
    EXPECT_EQ(plain.Params.DpiY(), 96);
    // A plain three-channel RGB document carries no alpha after loading.
    EXPECT_FALSE(plain.Bitmap().HasAlphaChannel());
}

TEST(PsdRead, AThumbnailThatDoesNotDecodeLeavesTheCompositeInPlace) {
    // Twenty-eight zero bytes stand in place of the thumbnail header, followed by a JPEG start
    // marker and a frame marker whose segment is cut off. Counting 26 + 4 + 4 for the header and
    // lengths, 28 for the resolution block, 12 for the thumbnail block's head and 28 for its
    // header puts that signature at byte 102.
    Bytes broken(28, 0);
    broken.insert(broken.end(), {0xFF, 0xD8, 0xFF, 0xC0, 0, 11});
    TImageIO io;
    io.Params.SetReadThumbnail(true);
    // (The resolution block first keeps the JPEG signature beyond the first 100 bytes, where
    // content detection would take the file for a JPEG.)
    Load(io, TDoc{.Width = 3,
                  .Resources = {{1005, Resolution(72, 72)}, {1036, broken}},
                  .Planes = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}}
                 .Build());
    // The thumbnail that fails to decode does not abort the load. The composite's first pixel, 1,
    // 2, 3, arrives instead.
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 3);
    EXPECT_EQ(io.Bitmap().GetPixelRGB(0, 0), MakeRGB(1, 2, 3));
}

// ---- layers ---------------------------------------------------------------------------------------

namespace {

// A 100 x 100 gray canvas with one 50 x 50 layer at (10, 20) whose transparency is x + y
// of the layer.
Bytes OneLayerDocument(int32_t left, int32_t top) {
    // The layer's colour, 77, differs from the composite's 200, so a test can tell which one
    // reaches the image. Alpha x + y + 1 runs from 1 at the layer's corner to 99 and is never 0,
    // so a 0 can only mean outside the layer.
    Bytes colour(2500, 77), alpha(2500);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            alpha[size_t(y * 50 + x)] = uint8_t(x + y + 1);
    TLayer layer{.Top = top, .Left = left, .Bottom = top + 50, .Right = left + 50, .Name = "only"};
    // The transparency channel comes first, then gray channel 0.
    layer.Channels = {{-1, RawChannel(alpha)}, {0, RawChannel(colour)}};
    return TDoc{.Mode = 1,
                .Width = 100,
                .Height = 100,
                .LayerSection = LayerSection({layer}, 1),
                .Planes = {Bytes(10000, 200)}}
        .Build();
}

} // namespace

TEST(PsdRead, TheOnlyLayerGivesTheImageItsTransparency) {
    struct TCase {
        const char* Name;
        int32_t Left, Top;
    };
    const TCase cases[] = {{"at (10, 20)", 10, 20},
                           {"at (-5, -30): left and top cut off", -5, -30},
                           {"at (80, 90): right and bottom cut off", 80, 90},
                           {"entirely off the canvas", 200, 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageIO io;
        Load(io, OneLayerDocument(c.Left, c.Top));
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        TIEBitmap& b = io.Bitmap();
        ASSERT_TRUE(b.HasAlphaChannel());
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                // Worked example: at (-5, -30), canvas pixel (0, 0) is layer pixel (5, 30), giving
                // 36. Pixels off the layer must read 0; in the off-canvas case every pixel does,
                // yet the alpha channel must still exist.
                const int lx = x - c.Left, ly = y - c.Top;
                const int expected = lx >= 0 && lx < 50 && ly >= 0 && ly < 50 ? lx + ly + 1 : 0;
                ASSERT_EQ(b.AlphaPixel(x, y), expected) << x << "," << y;
            }
        EXPECT_EQ(b.GetPixelRGB(50, 50), MakeRGB(200, 200, 200)); // the composite, not the layer
    }
}

TEST(PsdRead, LayerEntriesAndTheirMasks) {
    // Two layers: the first with a user mask and a channel of an unknown ID between its
    // colour channels (stepped over by its length), the second hidden and 30% opaque. An
    // empty third layer is dropped.
    Bytes mask;
    for (int32_t v : {1, 2, 3, 5}) // mask rectangle: top 1, left 2, bottom 3, right 5
        Be32(mask, uint32_t(v));
    // Four more zero bytes bring the mask data to 20 bytes.
    mask.insert(mask.end(), {0, 0, 0, 0});
    TLayer a{.Top = 0, .Left = 0, .Bottom = 2, .Right = 3, .MaskData = mask, .Name = "first"};
    // Channel -7 holds 3 bytes that fit no row size of the 3 × 2 layer, so only its length field
    // lets the reader get past it. The mask rectangle is 2 rows by 3 columns, so channel -2 holds
    // 6 bytes.
    a.Channels = {{0, RawChannel({1, 2, 3, 4, 5, 6})},
                  {-7, RawChannel({9, 9, 9})},
                  {-2, RawChannel({10, 20, 30, 40, 50, 60})},
                  {-1, RawChannel({255, 128, 0, 1, 2, 3})}};
    TLayer b{.Top = 1, .Left = 1, .Bottom = 2, .Right = 2, .Opacity = 77, .Flags = 2, .Name = "second"};
    b.Channels = {{0, RawChannel({99})}};
    // The empty layer has an all-zero rectangle and one channel with only its compression word.
    TLayer empty{.Name = "empty"};
    empty.Channels = {{0, RawChannel({})}};
    const Bytes file = TDoc{
        .Mode = 1,
        .Width = 4,
        .Height = 4,
        .LayerSection = LayerSection({a, b, empty}, -3),
        .Planes = {
            Bytes(16, 5)}}.Build();

    TRead r;
    ReadPsd(file, r, true);
    ASSERT_FALSE(r.Aborted) << r.Reason;
    // Three entries come from three records: the first layer, its mask as an entry of its own
    // right after it, and the second layer. The empty layer gives none.
    ASSERT_EQ(r.Layers.size(), 3u);
    EXPECT_EQ(r.Layers[0].Name, "first");
    EXPECT_TRUE(r.Layers[0].Visible);
    // Row 1 of the 3 × 2 layer holds 4, 5, 6.
    EXPECT_EQ(RowHex(*r.Layers[0].Bitmap, 1, 3), "040506");
    EXPECT_EQ(AlphaRow(*r.Layers[0].Bitmap, 0), "255,128,0");
    EXPECT_TRUE(r.Layers[1].IsMask);
    EXPECT_FALSE(r.Layers[1].Visible);
    // The mask entry takes the mask's own rectangle, left 2 and top 1, and its row 1 holds 40, 50,
    // 60 (28 32 3C).
    EXPECT_EQ(r.Layers[1].Left, 2);
    EXPECT_EQ(r.Layers[1].Top, 1);
    EXPECT_EQ(RowHex(*r.Layers[1].Bitmap, 1, 3), "28323C");
    EXPECT_EQ(r.Layers[2].Name, "second");
    // Flags 2 marks the second layer hidden, and its opacity of 77 comes through unchanged.
    EXPECT_FALSE(r.Layers[2].Visible);
    EXPECT_EQ(r.Layers[2].Opacity, 77);
    EXPECT_EQ(r.Layers[2].Left, 1);
    // Entries were read, so without the load path's choice the composite is not.
    EXPECT_TRUE(r.Bitmap.IsEmpty());

    // Without readLayers a document of several layers skips the section: no entries, and
    // the load path gives the composite without transparency.
    TRead skipped;
    ReadPsd(file, skipped, false);
    ASSERT_FALSE(skipped.Aborted) << skipped.Reason;
    EXPECT_TRUE(skipped.Layers.empty());
    EXPECT_EQ(skipped.Bitmap.Width(), 4);
    TImageIO io;
    Load(io, file);
    ASSERT_FALSE(io.Aborted) << io.AbortReason;
    EXPECT_FALSE(io.Bitmap().HasAlphaChannel());

    // A layer section that fails half-way leaves no entries behind, not even complete ones.
    TLayer bad{.Top = 0, .Left = 0, .Bottom = 1, .Right = 1};
    bad.Channels = {{0, {0, 9, 0}}}; // compression 9
    TRead failed;
    // bad is the third record, index 2. b and empty parse before it, yet the list must end empty.
    ReadPsd(TDoc{.Mode = 1, .LayerSection = LayerSection({b, empty, bad}, 3), .Planes = {{5}}}.Build(),
            failed, true);
    EXPECT_TRUE(failed.Aborted);
    EXPECT_NE(failed.Reason.find("channel 0 of layer 2: unknown compression 9"), std::string::npos)
        << failed.Reason;
    EXPECT_TRUE(failed.Layers.empty());

    // PsdReadLayers set: every layer is parsed, and the load still delivers the composite.
    TImageIO withLayers;
    withLayers.Params.PsdReadLayers = true;
    Load(withLayers, file);
    ASSERT_FALSE(withLayers.Aborted) << withLayers.AbortReason;
    EXPECT_EQ(withLayers.Bitmap().Width(), 4);
    // Composite pixel (3, 3) is gray 5, so even with every layer parsed the image still comes from
    // the composite.
    EXPECT_EQ(withLayers.Bitmap().GetPixelRGB(3, 3), MakeRGB(5, 5, 5));
}

// ---- failures ---------------------------------------------------------------------------------------

TEST(PsdRead, BadDocumentsFailWithAReason) {
    // A 4 × 2 RGB document with raw planes and no colour data, resources or layers. Its lengths
    // sit at 26, 30 and 34 and its compression word at 38.
    const Bytes good =
        TDoc{.Width = 4, .Height = 2, .Planes = {Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)}}.Build();
    // Copies good and overwrites the bytes from `at` onward. Offset 12 is the channel count, 22
    // the depth and 24 the mode.
    auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        Bytes b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
        return b;
    };
    // Keeps only the first `length` bytes of good, to end the file inside a chosen part.
    auto cut = [&](size_t length) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(length)); };
    TLayer broken{.Top = 0, .Left = 0, .Bottom = 4, .Right = 4};
    broken.Channels = {{0, RawChannel(Bytes(3, 0))}}; // 16 bytes needed
    TLayer runaway{.Top = 0, .Left = 0, .Bottom = 1, .Right = 1};
    // runaway's channel is four bytes long, but its length field is patched below.
    runaway.Channels = {{0, Bytes(4, 0)}};
    Bytes runawaySection = LayerSection({runaway}, 1);
    // Offset 29 is 4 (info length) + 2 (count) + 16 (rectangle) + 2 (channel count) + 2 (channel
    // ID) + 3: the lowest byte of the channel's length, which turns 4 into 200.
    runawaySection[4 + 2 + 16 + 2 + 2 + 3] = 200; // the channel's length: past the layer info
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Reason;
    };
    // patched(26, {0, 0, 1, 0}) claims 256 bytes of colour data; the patches at 30 and 34 claim
    // 65536 bytes of resources and of layer section; cut(38) stops just before the compression
    // word. The "too few" case reports the 2 stored bytes against the 300-byte row, while with
    // width 8 the row FD 01 expands to only 4 bytes.
    const TCase cases[] = {
        {"wrong signature", patched(0, {'8', 'B', 'P', 'X'}), "does not start with \"8BPS\""},
        {"version 2", patched(4, {0, 2}), "large documents (PSB, version 2) are not read"},
        {"no channels", patched(12, {0, 0}), "0 channels"},
        {"25 channels", patched(12, {0, 25}), "25 channels"},
        {"depth 17", patched(22, {0, 17}), "depth of 17 bits"},
        {"mode 10", patched(24, {0, 10}), "colour mode 10 is unknown"},
        {"32 bits per channel", patched(22, {0, 32}), "depth of 32"},
        {"depth 4", patched(22, {0, 4}), "RGB documents of 4 bits per channel are not read"},
        {"Multichannel", patched(24, {0, 7}), "Multichannel documents are not read"},
        {"RGB with two channels", patched(12, {0, 2}), "needs 3 channels"},
        {"ZIP composite", patched(26 + 12, {0, 2}), "ZIP-compressed"},
        {"compression 9", patched(26 + 12, {0, 9}), "unknown compression 9"},
        {"header cut", cut(20), "ends early, in the 26-byte header"},
        {"no colour mode data", cut(27), "ends early, before the colour mode data"},
        {"colour mode data past the end", patched(26, {0, 0, 1, 0}), "ends early, in the colour mode data"},
        {"resources past the end", patched(30, {0, 1, 0, 0}), "ends early, in the image resources"},
        {"layer section past the end", patched(34, {0, 1, 0, 0}), "ends early, in the layer section"},
        {"no composite", cut(38), "ends early, before the composite image"},
        {"a composite row missing", cut(good.size() - 1), "ends early, in channel 2 of the composite image"},
        {"Indexed without a colour table", patched(24, {0, 2}), "no 768-byte colour table"},
        {"run-length row too short for the width",
         TDoc{.Channels = 3, .Width = 300, .Compression = 1, .PackedRows = {{0xFD, 1}, {0xFD, 1}, {0xFD, 1}}}
             .Build(),
         "run-length row 0 holds 2 bytes, too few for a row of 300"},
        {"run-length row that expands short",
         TDoc{.Channels = 3, .Width = 8, .Compression = 1, .PackedRows = {{0xFD, 1}, {0xF9, 1}, {0xF9, 1}}}
             .Build(),
         "run-length row 0 expands to 4 of 8 bytes"},
        {"run-length table past the end",
         TDoc{.Channels = 3, .Width = 1, .Height = 100000, .Compression = 1, .PackedRows = {{0, 1}}}.Build(),
         "ends early, in the row byte counts"},
        {"raw data far short of the size (16000 x 16000)",
         TDoc{.Width = 16000, .Height = 16000, .Planes = {{1}, {2}, {3}}}.Build(),
         "ends early, in channel 0 of the composite image"},
        {"over the pixel limit", TDoc{.Width = 30000, .Height = 30000, .Planes = {{1}, {2}, {3}}}.Build(),
         "exceeds the limit"},
        {"a single layer's channel short of its rows",
         TDoc{.Mode = 1,
              .Width = 4,
              .Height = 4,
              .LayerSection = LayerSection({broken}, 1),
              .Planes = {Bytes(16, 5)}}
             .Build(),
         "channel 0 of layer 0: needs 16 bytes of raw rows, 3 remain"},
        {"a layer channel's length past the layer info",
         TDoc{.Mode = 1, .LayerSection = runawaySection, .Planes = {{5}}}.Build(),
         "channel 0 of layer 0 runs past the end of the layer info"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead r;
        // Every failure must arrive through the abort flag rather than an exception, with a reason
        // that starts with "PSD: ".
        ASSERT_NO_THROW(ReadPsd(c.File, r));
        EXPECT_TRUE(r.Aborted);
        EXPECT_NE(r.Reason.find(c.Reason), std::string::npos) << r.Reason;
        EXPECT_EQ(r.Reason.rfind("PSD: ", 0), 0u) << r.Reason;
    }
}

TEST(PsdRead, LargeDocumentsAreRefusedByNameThroughTheProgram) {
    // A version-2 header is recognised by its content, whatever the name, so the run says
    // why it stops instead of calling the file unknown.
    Bytes psb = TDoc{.Width = 4, .Height = 2, .Planes = {Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)}}.Build();
    // Byte 5 is the low byte of the version word, so the header now says version 2. The name
    // ending in .bin leaves the choice of reader to the content.
    psb[5] = 2;
    TempDir dir;
    const std::string in = dir.file("large.bin"), out = dir.file("out.png");
    WriteFile(in, psb);
    // RunTarnwick runs the program on the input, with -O naming the output file.
    RunResult r = RunTarnwick({in, "-O" + out});
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_NE(r.out.find("large documents (PSB, version 2) are not read"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(PsdRead, TrailingBytesAfterACompleteImageAreHarmless) {
    Bytes file = TDoc{.Width = 2, .Planes = {{1, 2}, {3, 4}, {5, 6}}}.Build();
    // One hundred bytes after a complete composite must be ignored, neither read as data nor taken
    // as an error.
    file.insert(file.end(), 100, 0xEE);
    TRead r;
    ReadPsd(file, r);
    EXPECT_FALSE(r.Aborted) << r.Reason;
    EXPECT_EQ(RowHex(r.Bitmap, 0, 6), "050301060402");
}

// Documents written by ImageMagick from PNG images it made: each decodes to its source's
// pixels (CMYK through the formulas, within 2 levels of the RGB it came from).
TEST(PsdRead, DocumentsWrittenByImageMagickMatchTheirSources) {
    if (!Available("/usr/bin/convert -version")) GTEST_SKIP() << "ImageMagick not installed";
    TempDir dir;
    const std::string convert = "/usr/bin/convert ";
    // True when convert exits 0. Every file it writes goes into dir.
    auto run = [&](const std::string& args) {
        return std::system((convert + args + " >/dev/null 2>&1").c_str()) == 0;
    };
    const std::string rgb = dir.file("rgb.png"), gray = dir.file("gray.png"), rgba = dir.file("rgba.png"),
                      mono = dir.file("mono.png");
    // A 37 × 23 swirled gradient serves as the RGB source; the gray, alpha and monochrome sources
    // are made from it.
    ASSERT_TRUE(run("-size 37x23 gradient:'#ff2010'-'#10e0f0' -swirl 90 -depth 8 " + Quote(rgb)));
    ASSERT_TRUE(run(Quote(rgb) + " -colorspace Gray -depth 8 " + Quote(gray)));
    // Alpha i/w rises from 0 at the left edge across each row, so the transparency varies along x.
    ASSERT_TRUE(run(Quote(rgb) + " -alpha set -channel A -fx 'i/w' +channel -depth 8 " + Quote(rgba)));
    ASSERT_TRUE(run(Quote(rgb) + " -monochrome " + Quote(mono)));
    struct TCase {
        const char* Name;
        std::string Source, Options;
        int Tolerance;
    };
    const TCase cases[] = {
        {"RGB 8, run-length", rgb, "-depth 8", 0},
        {"RGB 8, raw", rgb, "-depth 8 -compress None", 0},
        {"RGB 16", rgb, "-depth 16", 0},
        {"gray 8", gray, "-depth 8", 0},
        {"gray 16", gray, "-depth 16", 0},
        {"black and white", mono, "", 0},
        {"RGB with alpha: the composite's fourth channel and the only layer's", rgba, "-depth 8", 0},
        {"CMYK 8", rgb, "-depth 8 -colorspace CMYK", 2},
        {"CMYK 16", rgb, "-depth 16 -colorspace CMYK", 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string psd = dir.file("im.psd");
        // The same im.psd path is overwritten for each case.
        ASSERT_TRUE(run(Quote(c.Source) + " " + c.Options + " " + Quote(psd)));
        RefImage expected;
        ASSERT_TRUE(ReadPngRgba(c.Source, expected));
        TImageIO io;
        io.LoadFromFile(psd);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        TIEBitmap& b = io.Bitmap();
        ASSERT_EQ(b.Width(), expected.width);
        ASSERT_EQ(b.Height(), expected.height);
        int worst = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const TRGB ours = b.GetPixelRGB(x, y);
                const uint8_t* e = expected.At(x, y);
                worst = std::max(
                    {worst, std::abs(ours.r - e[0]), std::abs(ours.g - e[1]), std::abs(ours.b - e[2])});
                // A bitmap without alpha counts as fully opaque, 255, so a source without
                // transparency must decode as opaque. Alpha is compared exactly, while colour may
                // differ by the case's tolerance.
                ASSERT_EQ(b.HasAlphaChannel() ? b.AlphaPixel(x, y) : 255, e[3]) << x << "," << y;
            }
        EXPECT_LE(worst, c.Tolerance);
    }
}

// ---- writing ---------------------------------------------------------------------------------------

namespace {

struct TWritten {
    // The stream's bytes after the write; the tests expect them to be empty when the writer
    // refuses.
    Bytes File;
    bool Aborted = false;
    std::string Reason;
};

// Takes the layer list by value so callers move their list in. The abort state lands in the
// returned TWritten together with the bytes.
TWritten WritePsd(TIEBitmap& bitmap, TIOParamsVals& params, TPsdLayerList layers = {}) {
    TWritten w;
    TMemoryStream s;
    TIEProgressRecord p;
    p.AbortFlag = &w.Aborted;
    p.AbortReason = &w.Reason;
    PsdWriteStream(s, params, p, layers, bitmap);
    w.File = s.Data();
    return w;
}

// Fills every byte of every row with a pattern of x, y and the byte's index.
void Pattern(TIEBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.Scanline(y);
        for (int i = 0; i < b.RowLength(); ++i)
            row[i] = uint8_t(i * 37 + y * 11 + (i / 3) * (y % 3 == 0 ? 1 : 9));
    }
}

// The meaningful bytes of row y (the 1-bit row's padding bits excluded).
Bytes RowBytes(TIEBitmap& b, int y) {
    const uint8_t* row = b.Scanline(y);
    // For ie1g the width is divided down to whole bytes: 136 pixels give 17 bytes, and 10 pixels
    // would give 1, leaving out the partial last byte. Other formats take width × bits per pixel /
    // 8.
    const size_t n =
        b.PixelFormat() == ie1g ? size_t(b.Width()) / 8 : size_t(b.Width()) * size_t(b.BitsPerPixel()) / 8;
    return Bytes(row, row + n);
}

} // namespace

TEST(PsdWrite, EveryWritableFormatReadsBackWithTheSamePixels) {
    const TIEPixelFormat formats[] = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32RGB, ieCMYK, ieRGB48, ieCIELab};
    for (TIEPixelFormat f : formats) {
        SCOPED_TRACE(PixelFormatName(f));
        TIEBitmap image(136, 9, f); // rows over 128 bytes: several packets each
        Pattern(image);
        if (f == ie8p)
            for (int i = 0; i < 256; ++i)
                image.SetPaletteColor(i, MakeRGB(uint8_t(i), uint8_t(i * 3), uint8_t(255 - i)));
        TIOParamsVals params;
        const TWritten w = WritePsd(image, params);
        ASSERT_FALSE(w.Aborted) << w.Reason;

        TRead r;
        ReadPsd(w.File, r);
        ASSERT_FALSE(r.Aborted) << r.Reason;
        // ie32RGB comes back as ie24RGB, because its fourth byte is written as a channel that the
        // reader takes for alpha.
        const TIEPixelFormat back = f == ie32RGB ? ie24RGB : f;
        ASSERT_EQ(r.Bitmap.PixelFormat(), back);
        ASSERT_EQ(r.Bitmap.Width(), 136);
        for (int y = 0; y < 9; ++y) {
            Bytes expected = RowBytes(image, y);
            if (f == ie32RGB) // channel 3 (the spare byte) comes back as alpha
                for (size_t i = 0, o = 0; i < expected.size(); i += 4)
                    for (size_t k = 0; k < 3; ++k)
                        expected[o++] = expected[i + k];
            // Compacting every four bytes to their first three leaves the first 136 × 3 = 408
            // bytes valid, and the rest is cut off.
            if (f == ie32RGB) expected.resize(136 * 3);
            ASSERT_EQ(RowBytes(r.Bitmap, y), expected) << "row " << y;
        }
        if (f == ie8p) {
            // 600 wraps to 88 in uint8_t, so entry 200 must read back as 200, 88, 55.
            EXPECT_EQ(r.Bitmap.PaletteColor(200), MakeRGB(200, uint8_t(600), 55));
            EXPECT_EQ(r.Params.ColorMapCount(), 256);
        }
        // One layer was written: the image's own, without transparency.
        ASSERT_EQ(r.Layers.size(), 1u);
        EXPECT_EQ(r.Layers[0].Bitmap->Width(), 136);
    }
}

TEST(PsdWrite, HeaderResourcesAndLayerRecordBytes) {
    // Alpha 100 + x + y gives row 0 of the layer's transparency the values 100, 101, 102, which
    // the channel-data check below expects.
    TIEBitmap image(3, 2, ie24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            image.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(10 * x), uint8_t(20 * y), 99));
            image.SetAlphaPixel(x, y, uint8_t(100 + x + y));
        }
    TIOParamsVals params;
    // Resolution, XMP and IPTC are all set, so the writer emits resources 1005, 1028 and 1060.
    params.SetDpiX(72);
    params.SetDpiY(144);
    params.XmpPacket = "<x/>";
    params.IptcInfo.Add(2, 120, "hi", 2);
    const TWritten w = WritePsd(image, params);
    ASSERT_FALSE(w.Aborted) << w.Reason;
    const Bytes& f = w.File;
    // Header: signature, version 1, six zeros, 3 channels, height 2, width 3, depth 8, mode 3.
    const Bytes header = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0,
                          3,   0,   0,   0,   2, 0, 0, 0, 3, 0, 8, 0, 3};
    ASSERT_GT(f.size(), 100u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 26), header);
    EXPECT_EQ(ReadBe32(f, 26), 0u); // no colour mode data
    // Resources in the order 1005, 1028, 1060 here, each with an empty name.
    const uint32_t resLength = ReadBe32(f, 30);
    size_t p = 34;
    std::vector<uint16_t> ids;
    // Walks the resource blocks. Each has 12 bytes of signature, ID, empty name and length, then
    // the data, then one pad byte when the length is odd.
    while (p < 34 + resLength) {
        EXPECT_EQ(std::string(f.begin() + std::ptrdiff_t(p), f.begin() + std::ptrdiff_t(p) + 4), "8BIM");
        ids.push_back(ReadBe16(f, p + 4));
        EXPECT_EQ(ReadBe16(f, p + 6), 0); // empty name
        const uint32_t size = ReadBe32(f, p + 8);
        if (ids.back() == 1005) {
            EXPECT_EQ(size, 16u);
            EXPECT_EQ(ReadBe32(f, p + 12), 72u * 65536);
            EXPECT_EQ(ReadBe32(f, p + 20), 144u * 65536);
        }
        if (ids.back() == 1028) {
            const Bytes iptc(f.begin() + std::ptrdiff_t(p + 12), f.begin() + std::ptrdiff_t(p + 12 + size));
            // The writer puts a record-version dataset 2:0, holding the two bytes 0 and 2, ahead
            // of the 2:120 dataset it was given.
            EXPECT_EQ(iptc, Bytes({0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 120, 0, 2, 'h', 'i'}));
        }
        if (ids.back() == 1060) {
            const std::string xmp(f.begin() + std::ptrdiff_t(p + 12),
                                  f.begin() + std::ptrdiff_t(p + 12 + size));
            // The XMP is written with a trailing zero, making 5 bytes, so its block gets a pad
            // byte.
            EXPECT_EQ(xmp, std::string("<x/>\0", 5));
        }
        p += 12 + size + (size & 1);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{1005, 1028, 1060}));

    // The layer section: one layer of 3 x 2 at (0, 0) with channels -1, 0, 1, 2.
    p = 34 + resLength;
    const uint32_t section = ReadBe32(f, p);
    const uint32_t info = ReadBe32(f, p + 4);
    EXPECT_EQ(info % 2, 0u);
    // The section is the info plus the info's own 4-byte length field plus the 4-byte global mask
    // length.
    EXPECT_EQ(section, info + 4 + 4);
    EXPECT_EQ(ReadBe16(f, p + 8), 1); // one layer
    // Record layout: the rectangle at r to r + 15, the channel count at r + 16, then 4 channel
    // entries of 6 bytes from r + 18, 42 bytes in all.
    size_t r = p + 10;
    EXPECT_EQ(ReadBe32(f, r + 8), 2u);  // bottom
    EXPECT_EQ(ReadBe32(f, r + 12), 3u); // right
    EXPECT_EQ(ReadBe16(f, r + 16), 4);  // channels
    std::vector<int> channelIds;
    uint32_t channelBytes = 0;
    for (int c = 0; c < 4; ++c) {
        channelIds.push_back(int16_t(ReadBe16(f, r + 18 + size_t(c) * 6)));
        channelBytes += ReadBe32(f, r + 20 + size_t(c) * 6);
    }
    EXPECT_EQ(channelIds, (std::vector<int>{-1, 0, 1, 2}));
    r += 18 + 24;
    EXPECT_EQ(std::string(f.begin() + std::ptrdiff_t(r), f.begin() + std::ptrdiff_t(r) + 8), "8BIMnorm");
    // After the 8 signature and mode bytes come opacity at r + 8, a zero byte, the flags at r + 10
    // and a filler byte. The extra-data length follows at r + 12.
    EXPECT_EQ(f[r + 8], 255); // opacity
    EXPECT_EQ(f[r + 10], 0);  // visible
    const uint32_t extra = ReadBe32(f, r + 12);
    EXPECT_EQ(extra, 12u); // mask data 0, blending ranges 0, empty name padded to 4
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(r + 16), f.begin() + std::ptrdiff_t(r + 28)),
              Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    // Channel -1: run-length, its rows the alpha bytes.
    const size_t data = r + 28;
    EXPECT_EQ(ReadBe16(f, data), 1);
    EXPECT_EQ(ReadBe16(f, data + 2), 4); // row 0: a literal of three bytes
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(data + 6), f.begin() + std::ptrdiff_t(data + 10)),
              Bytes({2, 100, 101, 102}));
    // Layer info: count, record, channel data, padding.
    EXPECT_EQ(info, 2 + 18 + 24 + 16 + 12 + channelBytes + (channelBytes % 2));
    // The composite: run-length, a table of 3 x 2 counts, red first.
    const size_t composite = p + 4 + section;
    EXPECT_EQ(ReadBe16(f, composite), 1);
    EXPECT_EQ(ReadBe16(f, composite + 2), 4);
    EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(composite + 14), f.begin() + std::ptrdiff_t(composite + 18)),
              Bytes({2, 0, 10, 20}));
    // Six rows of 4 bytes each end the file exactly, so no alpha channel goes with the composite.
    EXPECT_EQ(composite + 14 + 6 * 4, f.size());
}

TEST(PsdWrite, PaletteImagesAndFormatsThatCannotBeWritten) {
    // ie8p: the palette as 256 red, 256 green, 256 blue values and resource 1047 = 255 while
    // no pixel uses index 255; an image that uses it gets no transparency index.
    for (bool uses255 : {false, true}) {
        SCOPED_TRACE(uses255 ? "index 255 in use" : "index 255 unused");
        TIEBitmap image(2, 1, ie8p);
        image.SetPaletteColor(1, MakeRGB(10, 20, 30));
        image.SetPaletteColor(255, MakeRGB(1, 2, 3));
        image.Scanline(0)[0] = 1;
        image.Scanline(0)[1] = uses255 ? 255 : 1;
        TIOParamsVals params;
        const TWritten w = WritePsd(image, params);
        ASSERT_FALSE(w.Aborted) << w.Reason;
        // 768 bytes of colour data start at offset 30 in planar order: entry 1's red at 31, green
        // at 287 and blue at 543.
        ASSERT_EQ(ReadBe32(w.File, 26), 768u);
        EXPECT_EQ(w.File[30 + 1], 10);
        EXPECT_EQ(w.File[30 + 256 + 1], 20);
        EXPECT_EQ(w.File[30 + 512 + 1], 30);
        const std::string all(w.File.begin(), w.File.end());
        // The complete 1047 block: signature, ID 0x0417 (1047), empty name, length 2 and the index
        // 255.
        const std::string block = std::string("8BIM\x04\x17\0\0\0\0\0\x02\0\xFF", 14);
        EXPECT_EQ(all.find(block) != std::string::npos, !uses255);
        TRead r;
        ReadPsd(w.File, r);
        ASSERT_FALSE(r.Aborted) << r.Reason;
        // Both pixels use index 1, so with 255 as the transparent index they stay opaque. When 255
        // is in use no index is written and no alpha appears.
        EXPECT_EQ(AlphaRow(r.Bitmap, 0), uses255 ? "none" : "255,255");
        EXPECT_EQ(r.Bitmap.PaletteColor(255), MakeRGB(1, 2, 3));
    }
    // A float format and an empty bitmap are both refused before any byte reaches the stream.
    for (TIEPixelFormat f : {ie32f, ieNone}) {
        SCOPED_TRACE(PixelFormatName(f));
        TIEBitmap image;
        if (f != ieNone) image.Allocate(4, 4, f);
        TIOParamsVals params;
        const TWritten w = WritePsd(image, params);
        EXPECT_TRUE(w.Aborted);
        EXPECT_TRUE(w.File.empty());
        EXPECT_NE(w.Reason.find("PSD: cannot write"), std::string::npos) << w.Reason;
    }
    // A width of 30001 is one over the 30000 that the reason names, so the writer refuses before
    // writing.
    TIEBitmap wide(30001, 1, ie8g);
    TIOParamsVals params;
    const TWritten w = WritePsd(wide, params);
    EXPECT_TRUE(w.Aborted);
    EXPECT_TRUE(w.File.empty());
    EXPECT_NE(w.Reason.find("30000 per side"), std::string::npos) << w.Reason;
}

TEST(PsdWrite, LayerListsWithMasksAndTheThumbnail) {
    TIEBitmap composite(6, 4, ie24RGB);
    Pattern(composite);
    TPsdLayerList layers(3);
    layers[0].Bitmap = std::make_unique<TIEBitmap>(3, 2, ie8g); // converted to the document's RGB
    Pattern(*layers[0].Bitmap);
    layers[0].Left = 2;
    // Top -1 places the layer partly above the canvas, and that value must survive the round trip.
    layers[0].Top = -1;
    layers[0].Name = "gray layer";
    layers[0].Opacity = 128;
    layers[0].Visible = false;
    layers[1].Bitmap = std::make_unique<TIEBitmap>(2, 2, ie8g);
    Pattern(*layers[1].Bitmap);
    layers[1].IsMask = true;
    layers[1].Left = 3;
    layers[1].Top = 0;
    layers[2].Bitmap = std::make_unique<TIEBitmap>(6, 4, ie24RGB);
    Pattern(*layers[2].Bitmap);
    // Setting one alpha byte to 9 marks the third layer's transparency, which must survive the
    // round trip.
    layers[2].Bitmap->AlphaChannel()->Scanline(0)[0] = 9;
    TIOParamsVals params;
    params.ExifThumbnail = std::make_unique<TIEBitmap>(8, 8, ie24RGB);
    // layers is moved into WritePsd and not used afterwards.
    const TWritten w = WritePsd(composite, params, std::move(layers));
    ASSERT_FALSE(w.Aborted) << w.Reason;

    TRead r;
    ReadPsd(w.File, r, true);
    ASSERT_FALSE(r.Aborted) << r.Reason;
    ASSERT_EQ(r.Layers.size(), 3u);
    EXPECT_EQ(r.Layers[0].Name, "gray layer");
    EXPECT_EQ(r.Layers[0].Opacity, 128);
    EXPECT_FALSE(r.Layers[0].Visible);
    EXPECT_EQ(r.Layers[0].Top, -1);
    // The gray layer comes back as RGB without alpha, while the mask keeps its gray bytes exactly.
    EXPECT_EQ(r.Layers[0].Bitmap->PixelFormat(), ie24RGB);
    EXPECT_FALSE(r.Layers[0].Bitmap->HasAlphaChannel());
    EXPECT_TRUE(r.Layers[1].IsMask);
    EXPECT_EQ(r.Layers[1].Left, 3);
    TIEBitmap mask(2, 2, ie8g);
    Pattern(mask);
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(RowBytes(*r.Layers[1].Bitmap, y), RowBytes(mask, y));
    EXPECT_EQ(r.Layers[2].Bitmap->AlphaPixel(0, 0), 9);
    ASSERT_TRUE(r.Params.ExifThumbnail);
    EXPECT_EQ(r.Params.ExifThumbnail->Width(), 8);
}

// ---- independent decoders --------------------------------------------------------------------------

namespace {

// Decodes one image of a file into RGBA with Pillow or ImageMagick: 0 the composite, 1 the
// first layer. False when the tool fails.
bool DecodeWith(const std::string& tool, const std::string& file, int image, RefImage& out,
                const TempDir& dir) {
    const std::string png = dir.file(tool + ".png");
    std::string cmd;
    // For Pillow, a small script opens the file, moves to frame `image` when it is not 0, converts
    // to RGBA and saves a PNG. The paths and the index arrive as arguments.
    if (tool == "pillow") {
        const std::string script = dir.file("decode.py");
        WriteFile(script, "import sys\nfrom PIL import Image\n"
                          "im = Image.open(sys.argv[1])\n"
                          "if int(sys.argv[3]): im.seek(int(sys.argv[3]))\n"
                          "im.convert('RGBA').save(sys.argv[2])\n");
        cmd = "/usr/bin/python3 " + Quote(script) + " " + Quote(file) + " " + Quote(png) + " " +
              std::to_string(image);
    } else {
        // For ImageMagick, the [n] suffix picks the image, and PNG32 forces 8-bit RGBA output.
        cmd = "/usr/bin/convert " + Quote(file + "[" + std::to_string(image) + "]") +
              " -depth 8 PNG32:" + Quote(png);
    }
    // False when the command exits non-zero or the PNG it wrote cannot be read.
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0 && ReadPngRgba(png, out);
}

// ImageMagick's 16-bit samples of one image of a file, red, green and blue of every pixel in
// rows from the top; empty when the tool fails.
std::vector<uint16_t> MagickWords(const std::string& file, int image, const TempDir& dir) {
    const std::string txt = dir.file("words.txt");
    const std::string cmd = "/usr/bin/convert " + Quote(file + "[" + std::to_string(image) + "]") +
                            " -depth 16 txt:" + Quote(txt) + " >/dev/null 2>&1";
    std::vector<uint16_t> words;
    if (std::system(cmd.c_str()) != 0) return words;
    const Bytes text = ReadFile(txt);
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(lines, line)) {
        // Lines that start with '#' or hold no ": (" are skipped. The three values after ": (" are
        // taken as red, green and blue.
        const size_t open = line.find(": (");
        if (line.empty() || line[0] == '#' || open == std::string::npos) continue;
        unsigned r = 0, g = 0, b = 0;
        // A pixel line whose values do not parse empties the whole result, so the caller's size
        // check fails rather than comparing shifted words.
        if (std::sscanf(line.c_str() + open + 3, "%u,%u,%u", &r, &g, &b) != 3) return {};
        words.insert(words.end(), {uint16_t(r), uint16_t(g), uint16_t(b)});
    }
    return words;
}

} // namespace

// Files the save path writes read back identically through Pillow and ImageMagick: the
// composite's colours, and the layer's colours and (ImageMagick; Pillow 9.4 drops it)
// transparency. ImageMagick 6.9.11 reads no Indexed document at all, not even its own;
// Pillow 9.4 reads no 16-bit RGB document (nor the corpus's psdt__16bit5x5.psd) and no
// Grayscale document whose layer has transparency (nor the corpus's psdt__gray1.psd), and takes a set bit of
// a Bitmap document for white (as it does with the corpus's psdt__colormodes-4x4_1bit_bitmap.psd, where
// ImageMagick agrees with us): its 1-bit decode is our image inverted.
TEST(PsdWrite, SavedFilesReadBackThroughPillowAndImageMagick) {
    const bool pillow = Available("/usr/bin/python3 -c 'import PIL.Image'");
    const bool magick = Available("/usr/bin/convert -version");
    if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
    struct TCase {
        const char* Name;
        TIEPixelFormat Format;
        bool Alpha;
    };
    const TCase cases[] = {
        {"RGB", ie24RGB, false},         {"RGB with alpha", ie24RGB, true}, {"gray", ie8g, false},
        {"gray with alpha", ie8g, true}, {"black and white", ie1g, false},  {"palette", ie8p, false},
        {"16-bit RGB", ieRGB48, false}};
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TImageIO io;
        TIEBitmap& b = io.Bitmap();
        // A width of 37 leaves the 1-bit rows ending in a partial byte.
        ASSERT_TRUE(b.Allocate(37, 23, c.Format));
        Pattern(b);
        if (c.Format == ie8p)
            for (int i = 0; i < 256; ++i)
                b.SetPaletteColor(i, MakeRGB(uint8_t(i * 7), uint8_t(i), uint8_t(255 - i)));
        if (c.Alpha)
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x)
                    b.SetAlphaPixel(x, y, uint8_t(x * 7));
        const std::string file = dir.file("out.psd");
        // The save path picks the writer from the .psd name and adds the image's own layer next to
        // the composite.
        io.SaveToFile(file);
        ASSERT_FALSE(io.Aborted) << io.AbortReason;
        for (const std::string tool : {"pillow", "magick"}) {
            if (tool == "pillow" && (!pillow || (c.Format == ie8g && c.Alpha) || c.Format == ieRGB48))
                continue;
            if (tool == "magick" && (!magick || c.Format == ie8p)) continue;
            // Image 0 is the composite, and image 1 is the layer the writer adds for the image.
            for (int image : {0, 1}) {
                SCOPED_TRACE(tool + (image ? ", the layer" : ", the composite"));
                if (c.Format == ieRGB48) { // the words themselves
                    const std::vector<uint16_t> words = MagickWords(file, image, dir);
                    // 37 × 23 × 3 = 2553 words are expected, one per channel of each pixel.
                    ASSERT_EQ(words.size(), size_t(37 * 23 * 3));
                    for (int y = 0; y < 23; ++y)
                        for (int x = 0; x < 37; ++x) {
                            uint16_t w[3];
                            // Our own words come from b, so the writer must keep all 16 bits of
                            // each sample, not only the high byte.
                            b.Pixels_ie48RGB(x, y, w[0], w[1], w[2]);
                            for (size_t i = 0; i < 3; ++i)
                                ASSERT_EQ(words[(size_t(y) * 37 + size_t(x)) * 3 + i], w[i]) << x << "," << y;
                        }
                    continue;
                }
                RefImage ref;
                ASSERT_TRUE(DecodeWith(tool, file, image, ref, dir));
                ASSERT_EQ(ref.width, 37);
                ASSERT_EQ(ref.height, 23);
                for (int y = 0; y < 23; ++y)
                    for (int x = 0; x < 37; ++x) {
                        TRGB ours = b.GetPixelRGB(x, y);
                        if (c.Format == ie1g && tool == "pillow")
                            ours = MakeRGB(uint8_t(~ours.r), uint8_t(~ours.g), uint8_t(~ours.b));
                        const uint8_t* p = ref.At(x, y);
                        ASSERT_EQ(MakeRGB(p[0], p[1], p[2]), ours) << x << "," << y;
                        if (tool == "magick") {
                            // Only the layer carries transparency. The composite must decode
                            // opaque even for images with alpha, while the layer's alpha must
                            // equal x × 7.
                            const int alpha = image == 1 && c.Alpha ? x * 7 : 255;
                            ASSERT_EQ(p[3], alpha) << x << "," << y;
                        }
                    }
            }
        }
    }
}

// ---- the corpus ---------------------------------------------------------------------------------------

// The resolution and the ICC profile of every readable corpus document agree with
// exiftool's reading of its image resources.
TEST(PsdCorpus, ResolutionAndProfileAgreeWithExiftool) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    if (!Available("exiftool -ver")) GTEST_SKIP() << "exiftool not installed";
    TempDir dir;
    int compared = 0;
    for (const auto& e : fs::directory_iterator(corpus + "/files/psd")) {
        const std::string path = e.path().string();
        SCOPED_TRACE(e.path().filename().string());
        TImageIO io;
        // Files that the loader throws on or aborts are not compared.
        try {
            io.LoadFromFile(path);
        } catch (const std::exception&) {
            continue;
        }
        if (io.Aborted) continue;
        const std::string out = dir.file("tags.txt");
        // -s3 prints bare values, -f prints "-" for a missing tag and -n gives plain numbers, so
        // the output is three lines in the order asked.
        const std::string cmd =
            "exiftool -s3 -f -n -XResolution -YResolution -ICC_Profile:ProfileDescription " + Quote(path) +
            " > " + Quote(out) + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) continue;
        const Bytes text = ReadFile(out);
        std::istringstream lines(std::string(text.begin(), text.end()));
        std::string x, y, description;
        std::getline(lines, x);
        std::getline(lines, y);
        std::getline(lines, description);
        // "-" means there is no resolution tag, and the load must then fall back to 96.
        if (x != "-") {
            // Rounded to whole dots per inch; below 2 the load gives the default of 300.
            auto dpi = [](const std::string& v) {
                // For example, 71.99 rounds to 72, while 0.4 rounds to 0 and is replaced by 300.
                const int d = int(std::lround(std::stod(v)));
                return d < 2 ? 300 : d;
            };
            EXPECT_EQ(io.Params.DpiX(), dpi(x));
            EXPECT_EQ(io.Params.DpiY(), dpi(y));
            ++compared;
        } else {
            EXPECT_EQ(io.Params.DpiX(), 96);
        }
        // The profile must be valid exactly when exiftool found a profile description.
        EXPECT_EQ(io.Params.InputIccProfile.IsValid(), description != "-");
    }
    // At least six documents must have had a resolution to compare.
    EXPECT_GT(compared, 5);
}
