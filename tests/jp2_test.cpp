// JPEG 2000 codec: fixtures made by OpenJPEG's own encoder and ImageMagick
// (tests/data/jp2/make.sh) decoded against the formulas that made them, JP2 boxes built
// here around those codestreams, the header limits, the writer's options as they land
// in the codestream, and round trips through independent decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/jp2/jp2.h"
#include "codecs/jp2/jp2_header.h"
#include "codecs/jp2/jp2_options.h"
#include "image/bitmap.h"
#include "io/imageio.h"
#include "io/params.h"
#include "io/stream.h"
#include "tests/helpers.h"
#include "tests/refimage.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads a named file from the fixture directory in the source tree. The directory is fixed at
// build time through TW_SOURCE_DIR.
Bytes Fixture(const std::string& name) {
    return ReadFile(std::string(TW_SOURCE_DIR) + "/tests/data/jp2/good/" + name);
}

// Appends the value most significant byte first, since JP2 box and codestream marker fields are
// big-endian. Only the low 16 or 32 bits of v are kept.
void Be16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// Wraps contents in a JP2 box whose 32-bit length also counts the 8-byte header, so 12 bytes of
// contents give a length of 20. type must point at four characters, and no terminator is copied.
Bytes Box(const char* type, const Bytes& contents) {
    Bytes b;
    Be32(b, uint32_t(8 + contents.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The JP2 signature box in full: a length of 12, the type, then its four fixed bytes. The probe
// test shows that the same box with any other length is refused.
const Bytes kSignature = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// A file-type box: brand 'jp2 ', minor version 0, and 'jp2 ' as its one compatible brand.
Bytes FileType() {
    Bytes c = {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '};
    return Box("ftyp", c);
}

// An image header box with height stored before width, as the box lays them out. bpc is stored as
// given, so callers pass the bit depth minus one, for example 7 for 8 bits.
Bytes ImageHeader(uint32_t width, uint32_t height, uint16_t components, uint8_t bpc) {
    Bytes c;
    Be32(c, height);
    Be32(c, width);
    Be16(c, components);
    c.insert(c.end(), {bpc, 7, 0, 0}); // bits - 1, wavelet, colour space known, no IPR
    return Box("ihdr", c);
}

// A colour specification box: method 1 (enumerated), precedence 0, approximation 0, then the
// 32-bit enumerated colour space.
Bytes EnumeratedColour(uint32_t enumcs) {
    Bytes c = {1, 0, 0};
    Be32(c, enumcs);
    return Box("colr", c);
}

// A resc or resd box: vertical and horizontal numerator, denominator, exponent.
Bytes Resolution(const char* type, uint16_t vn, uint16_t vd, uint16_t hn, uint16_t hd, int8_t ve, int8_t he) {
    // Fields go in the order the box holds them: the two 16-bit numerators and denominators, then
    // the two signed exponents. Each exponent is cast to one byte, so a negative exponent keeps
    // its two's-complement form.
    Bytes c;
    Be16(c, vn);
    Be16(c, vd);
    Be16(c, hn);
    Be16(c, hd);
    c.push_back(uint8_t(ve));
    c.push_back(uint8_t(he));
    return Box(type, c);
}

// The contents of a JP2 file's codestream box.
Bytes CodestreamOf(const Bytes& jp2) {
    // Walks the top-level boxes from the start of the file. A length of 0 means the box runs to
    // the end of the file, so a codestream box with that length takes everything after its header.
    for (size_t at = 0; at + 8 <= jp2.size();) {
        const uint32_t length = (uint32_t(jp2[at]) << 24) | (uint32_t(jp2[at + 1]) << 16) |
                                (uint32_t(jp2[at + 2]) << 8) | jp2[at + 3];
        if (std::string(jp2.begin() + long(at) + 4, jp2.begin() + long(at) + 8) == "jp2c")
            return Bytes(jp2.begin() + long(at) + 8, length ? jp2.begin() + long(at + length) : jp2.end());
        // A length below 8, which includes 0 on any box other than the codestream, ends the walk;
        // without this stop a 0 would leave at unchanged and loop forever.
        if (length < 8) break;
        at += length;
    }
    // Records a non-fatal test failure and returns an empty codestream, so callers go on with
    // empty data.
    ADD_FAILURE() << "no codestream box";
    return {};
}

// Holds what one decode leaves behind: the abort flag and reason the decoder sets, the bitmap and
// record it fills, and how often the progress handler ran along with the last percent it saw.
struct TDecoded {
    bool Aborted = false;
    std::string Reason;
    TIEBitmap Bitmap;
    TIOParamsVals Params;
    int Reports = 0;
    int LastPercent = -1;
};

// Decodes from memory with the abort flag, the reason and the progress handler all pointing into
// d, so d must outlive the call. With paramsOnly set, the record is filled and the bitmap stays
// empty, as the header-only test checks.
void Decode(const Bytes& file, TDecoded& d, bool paramsOnly = false) {
    TMemoryViewStream stream(file.data(), file.size());
    TIEProgressRecord progress;
    progress.AbortFlag = &d.Aborted;
    progress.AbortReason = &d.Reason;
    progress.Handler = [&d](void*, int percent) {
        ++d.Reports;
        d.LastPercent = percent;
    };
    J2kReadStream(stream, d.Bitmap, d.Params, paramsOnly, progress);
}

// Our encoder's output for a bitmap and a record.
Bytes Encode(TIEBitmap& bitmap, TIOParamsVals& params, int format, std::string* reason = nullptr) {
    // Writes into a memory stream and returns its bytes. An abort fails the current test with the
    // writer's reason. When reason is given, it receives that text whether or not an abort
    // happened.
    TMemoryStream out;
    bool aborted = false;
    std::string why;
    TIEProgressRecord progress;
    progress.AbortFlag = &aborted;
    progress.AbortReason = &why;
    J2kWriteStream(out, bitmap, params, format, progress);
    if (reason) *reason = why;
    EXPECT_FALSE(aborted) << why;
    return out.Data();
}

// A photograph-like test image: smooth gradients, edges and pseudo-random grain.
void PhotoLike(TIEBitmap& bitmap, int width, int height) {
    // Red rises from left to right and green from top to bottom, with 40 added on alternate cells
    // 37 wide and 23 tall; blue follows a sine wave. Every channel gets grain from -8 to 7, taken
    // from bits 16 to 19 of a linear congruential generator seeded with 12345, so every run yields
    // the same pixels. Each result is clamped to 0..255.
    ASSERT_TRUE(bitmap.Allocate(width, height, ie24RGB));
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int grain = int((seed >> 16) & 15) - 8;
            const int edge = ((x / 37 + y / 23) % 2) ? 40 : 0;
            row[3 * x] = uint8_t(std::clamp(x * 255 / width + grain, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(y * 255 / height + edge + grain, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(128 + int(100 * std::sin(x * 0.05 + y * 0.03)) + grain, 0, 255));
        }
    }
}

// ---- independent tools -------------------------------------------------------------

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// command -v exits 0 only when the shell can find the name, so this tells whether a tool can be
// run. Shell discards the output.
bool HaveTool(const std::string& name) { return Shell("command -v " + name); }

// A Python that has Pillow, or empty.
std::string PillowPython() {
    // Returns the first interpreter that can import PIL. An empty string tells callers to go on
    // without Pillow.
    for (const char* python : {"python3", "/usr/bin/python3"})
        if (Shell(std::string(python) + " -c 'import PIL'")) return python;
    return {};
}

// A PGM or PPM file's samples (8- or 16-bit), row by row, channel by channel.
bool ReadPnm(const std::string& path, int& width, int& height, int& channels, std::vector<int>& samples) {
    // Reads the whole file, then takes the header tokens in order: magic, width, height, maxval.
    // Only binary P5 (one channel) and P6 (three channels) are accepted; any other magic returns
    // false.
    const Bytes b = ReadFile(path);
    size_t at = 0;
    auto token = [&]() {
        // Skips whitespace and comments; a '#' comment runs to the end of its line.
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        std::string t;
        while (at < b.size() && !std::isspace(b[at])) t += char(b[at++]);
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6") return false;
    channels = magic == "P5" ? 1 : 3;
    width = std::stoi(token());
    height = std::stoi(token());
    const int maxval = std::stoi(token());
    // Steps over the single whitespace byte that separates maxval from the samples.
    ++at;
    const size_t count = size_t(width) * size_t(height) * size_t(channels);
    // A maxval above 255 means two bytes per sample, most significant first; for example, bytes
    // 0x0F 0xFF read as 4095.
    const size_t bytes = maxval > 255 ? 2 : 1;
    // Returns false, with samples untouched, when the file holds fewer sample bytes than the
    // header promises.
    if (b.size() < at + count * bytes) return false;
    samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = bytes == 2 ? (b[at + 2 * i] << 8) | b[at + 2 * i + 1] : b[at + i];
    return true;
}

// ---- codestream inspection ---------------------------------------------------------------

// What the main header of a codestream says about the coding (the markers are read here,
// not by the decoder).
struct TCoding {
    // Components and Precision come from SIZ, and Precision only from component 0. The other
    // fields come from COD and keep their -1 or 0 defaults when no COD segment appears before the
    // first tile-part.
    int Components = 0, Precision = 0;
    int Progression = -1, Layers = 0, Mct = -1, Levels = -1, Transform = -1;
};

// Finds the first SOC marker that is directly followed by SIZ anywhere in the bytes, so a JP2 file
// works as well as a bare codestream. It then walks the main-header marker segments until the
// first SOT.
TCoding CodingOf(const Bytes& file) {
    TCoding c;
    size_t at = 0;
    while (at + 4 <= file.size() && !(file[at] == 0xFF && file[at + 1] == 0x4F && file[at + 2] == 0xFF &&
                                      file[at + 3] == 0x51))
        ++at;
    // Skips SOC, which has no length field, so at lands on SIZ.
    at += 2;
    while (at + 4 <= file.size()) {
        const int marker = (file[at] << 8) | file[at + 1];
        // A segment length counts its own two bytes but not the marker, hence the step of 2 +
        // length below.
        const size_t length = size_t((file[at + 2] << 8) | file[at + 3]);
        const uint8_t* p = file.data() + at + 4;
        if (marker == 0xFF51) {
            // In SIZ, Rsiz and the eight 32-bit size and offset fields take 34 bytes. Csiz
            // therefore sits at 34 and component 0's Ssiz at 36; the low seven bits of Ssiz hold
            // precision minus one, and the top bit holds the sign.
            c.Components = (p[34] << 8) | p[35];
            c.Precision = (p[36] & 0x7F) + 1;
        } else if (marker == 0xFF52) {
            // In COD, byte 0 is the coding style. Then come the progression order, a 16-bit layer
            // count, the multiple-component-transform flag and the decomposition levels; after
            // code-block width, height and style, byte 9 is the wavelet transform.
            c.Progression = p[1];
            c.Layers = (p[2] << 8) | p[3];
            c.Mct = p[4];
            c.Levels = p[5];
            c.Transform = p[9];
        } else if (marker == 0xFF90) {
            // The main header ends at the first tile-part, so markers past it are not read.
            break;
        }
        at += 2 + length;
    }
    return c;
}

// Offsets of the SOT markers of a codestream, found by the tile-part lengths.
std::vector<size_t> TilePartOffsets(const Bytes& codestream) {
    // Starts after the 2-byte SOC and skips main-header segments by their lengths. At each SOT,
    // the 32-bit Psot at offset 6 gives the whole tile-part's length counted from the SOT marker,
    // so adding it lands on the next SOT or on EOC. A Psot of 0, meaning the tile-part runs to the
    // end, is recorded and then ends the walk.
    std::vector<size_t> sots;
    size_t at = 2;
    while (at + 10 <= codestream.size()) {
        const int marker = (codestream[at] << 8) | codestream[at + 1];
        if (marker == 0xFF90) {
            sots.push_back(at);
            const size_t psot = (size_t(codestream[at + 6]) << 24) | (size_t(codestream[at + 7]) << 16) |
                                (size_t(codestream[at + 8]) << 8) | codestream[at + 9];
            if (psot == 0) break;
            at += psot;
        } else if (marker == 0xFFD9) {
            break;
        } else {
            at += 2 + size_t((codestream[at + 2] << 8) | codestream[at + 3]);
        }
    }
    return sots;
}

// Searches the raw bytes for the text and counts any occurrence, in a box header or anywhere else.
// It is used to tell whether a cdef box was written.
bool Contains(const Bytes& file, const char* text) {
    const std::string s(file.begin(), file.end());
    return s.find(text) != std::string::npos;
}

} // namespace

// ---- content tests ------------------------------------------------------------------------

TEST(Jp2Probe, SignaturesAreRecognisedAndThePositionRestored) {
    // Each case is probed behind three bytes of junk with the stream positioned at 3. Both probes
    // must therefore read from the current position and put it back afterwards. A signature box
    // needs length exactly 12 and all 12 bytes present. A codestream needs SOC directly followed
    // by SIZ, so SOC then COD, or only three bytes, is refused.
    struct TCase {
        const char* Name;
        Bytes Data;
        bool Jp2, Codestream;
    } cases[] = {
        {"JP2 signature box", kSignature, true, false},
        {"codestream", {0xFF, 0x4F, 0xFF, 0x51, 0, 0x29}, false, true},
        {"signature box of length 13", {0, 0, 0, 13, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false, false},
        {"signature cut to 11 bytes", Bytes(kSignature.begin(), kSignature.end() - 1), false, false},
        {"SOC followed by COD", {0xFF, 0x4F, 0xFF, 0x52}, false, false},
        {"three bytes", {0xFF, 0x4F, 0xFF}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes data = {'x', 'y', 'z'};
        data.insert(data.end(), c.Data.begin(), c.Data.end());
        TMemoryViewStream s(data.data(), data.size());
        s.SetPosition(3);
        EXPECT_EQ(J2kIsJp2(s), c.Jp2);
        EXPECT_EQ(s.Position(), 3);
        EXPECT_EQ(J2kIsCodestream(s), c.Codestream);
        EXPECT_EQ(s.Position(), 3);
    }
}

// ---- reading ----------------------------------------------------------------------------

TEST(Jp2Read, FixturesDecodeToTheSamplesTheirFormulasGive) {
    using TColour = std::function<TRGB(int x, int y)>;
    // Expected colours come from the formulas that made the fixtures, and one-component files read
    // as equal R, G and B. For example, gray12 pixel (1, 0) holds 263, which shifted down by 4
    // gives 16; gray4 pixel (3, 1) holds 11, which shifted up by 4 gives 176.
    auto gray = [](int v) { return MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v)); };
    struct TCase {
        const char* File;
        int Width, Height;
        TIEPixelFormat Format;
        int Bits, Samples;
        TColour Colour;
        std::function<int(int x, int y)> Alpha; // null: no alpha channel
    } cases[] = {
        // More than 8 bits: the top 8; fewer: shifted up.
        {"gray12.j2k", 16, 8, ie24RGB, 12, 1, [&](int x, int y) { return gray(((263 * x + 511 * y) % 4096) >> 4); }},
        {"tiles12.j2k", 16, 8, ie24RGB, 12, 1, [&](int x, int y) { return gray(((263 * x + 511 * y) % 4096) >> 4); }},
        {"gray4.j2k", 8, 2, ie24RGB, 4, 1, [&](int x, int y) { return gray(((x + 8 * y) % 16) << 4); }},
        {"bilevel.j2k", 13, 7, ie1g, 1, 1, [&](int x, int y) { return gray((x + y) % 3 == 0 ? 255 : 0); }},
        // Signed samples move up by 128.
        {"signed8.j2k", 16, 4, ie24RGB, 8, 1, [&](int x, int y) { return gray(16 * x + y); }},
        {"rgba.jp2", 8, 8, ie24RGB, 8, 4,
         [](int x, int y) { return MakeRGB(uint8_t(32 * x), uint8_t(32 * y), 128); },
         [](int x, int y) { return 16 * (x + y); }},
        {"graya.jp2", 8, 8, ie24RGB, 8, 2, [&](int x, int) { return gray(30 * x); },
         [](int, int y) { return 255 - 30 * y; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TDecoded d;
        Decode(Fixture(c.File), d);
        ASSERT_FALSE(d.Aborted) << d.Reason;
        ASSERT_EQ(d.Bitmap.Width(), c.Width);
        ASSERT_EQ(d.Bitmap.Height(), c.Height);
        EXPECT_EQ(d.Bitmap.PixelFormat(), c.Format);
        EXPECT_EQ(d.Params.Width, c.Width);
        EXPECT_EQ(d.Params.Height, c.Height);
        EXPECT_EQ(d.Params.BitsPerSample, c.Bits);
        EXPECT_EQ(d.Params.SamplesPerPixel, c.Samples);
        // Every fixture must report 300 dpi both ways, the same value the palette test expects
        // when no res box is present.
        EXPECT_EQ(d.Params.DpiX(), 300);
        EXPECT_EQ(d.Params.DpiY(), 300);
        EXPECT_EQ(d.Bitmap.HasAlphaChannel(), bool(c.Alpha));
        EXPECT_EQ(d.LastPercent, 100);
        // Counts mismatches over the whole image, colour and alpha together, but reports only the
        // first three. Pixels without an alpha function must read 255.
        int wrong = 0;
        for (int y = 0; y < c.Height; ++y)
            for (int x = 0; x < c.Width; ++x) {
                const TRGB want = c.Colour(x, y), got = d.Bitmap.GetPixelRGB(x, y);
                const int alpha = c.Alpha ? c.Alpha(x, y) : 255;
                if (want.r != got.r || want.g != got.g || want.b != got.b || d.Bitmap.AlphaPixel(x, y) != alpha) {
                    if (wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " "
                                      << int(got.b) << " / " << int(d.Bitmap.AlphaPixel(x, y)) << ", expected "
                                      << int(want.r) << " " << int(want.g) << " " << int(want.b) << " / " << alpha;
                }
            }
    }
}

// The decoded components become rows in bands that may run side by side: a lossless file
// tall enough for several bands (RGB with alpha, and gray) gives back its source exactly,
// with the progress complete, whatever the number of threads.
TEST(Jp2Read, EveryNumberOfThreadsGivesBackTheLosslessSource) {
    // 301 x 1203 is tall enough for several bands. Alpha is x + 3y kept to its low byte, so it
    // wraps often: pixel (0, 86) has 258, stored as 2.
    TIEBitmap rgba;
    PhotoLike(rgba, 301, 1203);
    TIEBitmap* alpha = rgba.AlphaChannel();
    ASSERT_TRUE(alpha && !alpha->IsEmpty());
    for (int y = 0; y < rgba.Height(); ++y)
        for (int x = 0; x < rgba.Width(); ++x) alpha->Scanline(y)[x] = uint8_t(x + 3 * y);
    // The gray source is RGB with three equal bytes per pixel, (7x + y) mod 256.
    TIEBitmap gray(301, 1203, ie24RGB);
    for (int y = 0; y < gray.Height(); ++y)
        for (int x = 0; x < gray.Width(); ++x) std::memset(gray.Scanline(y) + 3 * x, (x * 7 + y) % 256, 3);
    for (TIEBitmap* source : {&rgba, &gray}) {
        TIOParamsVals p;
        // Each source is encoded once with a default record. The exact row comparisons below
        // require that output to be lossless.
        const Bytes file = Encode(*source, p, J2kFormatJp2);
        for (int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (source == &gray ? ", gray" : ", RGBA"));
            TPoolSize size(threads);
            TDecoded d;
            Decode(file, d);
            ASSERT_FALSE(d.Aborted) << d.Reason;
            ASSERT_EQ(d.Bitmap.Width(), source->Width());
            ASSERT_EQ(d.Bitmap.Height(), source->Height());
            ASSERT_EQ(d.Bitmap.PixelFormat(), ie24RGB);
            EXPECT_EQ(d.LastPercent, 100);
            ASSERT_EQ(d.Bitmap.HasAlphaChannel(), source == &rgba);
            // Rows are compared byte for byte: 3 bytes per pixel for colour and 301 one-byte
            // samples for alpha. The ASSERTs stop at the first row that differs.
            const size_t bytes = size_t(source->Width()) * 3;
            for (int y = 0; y < source->Height(); ++y) {
                ASSERT_EQ(std::memcmp(d.Bitmap.Scanline(y), source->Scanline(y), bytes), 0) << "row " << y;
                if (source == &rgba) {
                    ASSERT_EQ(std::memcmp(d.Bitmap.AlphaChannel()->Scanline(y), alpha->Scanline(y), 301), 0)
                        << "alpha row " << y;
                }
            }
        }
    }
}

TEST(Jp2Read, YCbCrWithHalvedChromaSharesEachChromaSampleOverTwoByTwoPixels) {
    // ycc420 holds luma at full size and one chroma sample for each 2 x 2 block, so pixel (x, y)
    // takes chroma sample (x / 2, y / 2). Thus (1, 1) shares the chroma of (0, 0), and (14, 0)
    // falls in block (7, 0), where Cb is 124 and Cr is 125.
    TDecoded d;
    Decode(Fixture("ycc420.jp2"), d);
    ASSERT_FALSE(d.Aborted) << d.Reason;
    ASSERT_EQ(d.Bitmap.Width(), 16);
    EXPECT_EQ(d.Params.SamplesPerPixel, 3);
    // Worked by hand from Y = 16 + 8x + y, Cb = 96 + 4i + 3j, Cr = 160 - 5i - 2j with the
    // conversion tables: R = Y + round(1.402 dCr), G = Y - round(0.344136 dCb) -
    // round(0.714136 dCr), B = Y + round(1.772 dCb), clamped.
    struct TPixel {
        int X, Y;
        int R, G, B;
    } pixels[] = {
        {0, 0, 61, 4, 0},      // Y 16, dCb -32, dCr 32: 16 + 45, 16 + 11 - 23, 16 - 57
        {1, 1, 70, 13, 0},     // same block, Y 25
        {15, 15, 127, 157, 181}, // Y 151, block (7, 7): dCb 17, dCr -17: 151 - 24, 151 - 6 + 12, 151 + 30
        {14, 0, 124, 131, 121},  // Y 128, block (7, 0): dCb -4, dCr -3: 128 - 4, 128 + 1 + 2, 128 - 7
    };
    for (const TPixel& p : pixels) {
        SCOPED_TRACE("pixel " + std::to_string(p.X) + "," + std::to_string(p.Y));
        const TRGB c = d.Bitmap.GetPixelRGB(p.X, p.Y);
        EXPECT_EQ(int(c.r), p.R);
        EXPECT_EQ(int(c.g), p.G);
        EXPECT_EQ(int(c.b), p.B);
    }
}

TEST(Jp2Read, PaletteAndResolutionBoxes) {
    const Bytes indexes = Fixture("index4.j2k"); // 4 x 2, index (x + y) mod 4
    const uint8_t palette[4][3] = {{255, 0, 0}, {0, 200, 0}, {0, 0, 150}, {10, 20, 30}};
    // pclr holds 4 entries of 3 channels, each channel byte 7 (8-bit unsigned), then the entries
    // row by row. cmap maps component 0 through the palette (mapping type 1) to palette columns 0,
    // 1 and 2.
    Bytes pclr;
    Be16(pclr, 4);
    pclr.insert(pclr.end(), {3, 7, 7, 7});
    for (const auto& e : palette) pclr.insert(pclr.end(), e, e + 3);
    const Bytes cmap = Box("cmap", {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2});

    // Densities are pixels per metre, numerator / denominator x 10^exponent, turned into dpi at
    // 0.0254 m per inch: 3780 gives 96, 5906 gives 150, 2835 gives 72. In the exponent case,
    // vertical is 7559 / 100 x 100 = 7559 (192 dpi) and horizontal is 378 x 10 = 3780 (96 dpi). A
    // capture box wins over a display box whichever comes first, and a zero denominator falls back
    // to 300.
    struct TCase {
        const char* Name;
        Bytes Res; // the res box's contents
        int DpiX, DpiY;
    } cases[] = {
        {"no res box", {}, 300, 300},
        {"capture 3780 per metre", Resolution("resc", 3780, 1, 3780, 1, 0, 0), 96, 96},
        {"display 5906 per metre", Resolution("resd", 5906, 1, 5906, 1, 0, 0), 150, 150},
        {"capture before display", Cat({Resolution("resd", 3780, 1, 3780, 1, 0, 0), Resolution("resc", 2835, 1, 2835, 1, 0, 0)}), 72, 72},
        {"exponent and denominator", Resolution("resc", 7559, 100, 378, 1, 2, 1), 96, 192},
        {"zero denominator", Resolution("resc", 3780, 0, 3780, 0, 0, 0), 300, 300},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The header holds ihdr for a 4 x 2, one-component, 8-bit image, then colr, pclr and cmap.
        // A res super-box holding the case's resc and resd boxes is appended only when the case
        // has one.
        Bytes header = Cat({ImageHeader(4, 2, 1, 7), EnumeratedColour(16), Box("pclr", pclr), cmap});
        if (!c.Res.empty()) header = Cat({header, Box("res ", c.Res)});
        const Bytes file = Cat({kSignature, FileType(), Box("jp2h", header), Box("jp2c", indexes)});
        TDecoded d;
        Decode(file, d);
        ASSERT_FALSE(d.Aborted) << d.Reason;
        EXPECT_EQ(d.Params.DpiX(), c.DpiX);
        EXPECT_EQ(d.Params.DpiY(), c.DpiY);
        EXPECT_EQ(d.Params.SamplesPerPixel, 3);
        // Each pixel must show the palette entry for its index (x + y) mod 4; for example, (3, 1)
        // has index 0 and so reads 255, 0, 0.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                const uint8_t* e = palette[(x + y) % 4];
                const TRGB got = d.Bitmap.GetPixelRGB(x, y);
                EXPECT_EQ(got.r, e[0]) << x << "," << y;
                EXPECT_EQ(got.g, e[1]) << x << "," << y;
                EXPECT_EQ(got.b, e[2]) << x << "," << y;
            }
    }
}

TEST(Jp2Read, HeaderOnlyFillsTheRecordWithoutPixels) {
    TDecoded d;
    // Header-only reading fills width, height, bits and 4 samples per pixel (colour plus alpha)
    // into the record while leaving the bitmap unallocated.
    Decode(Fixture("rgba.jp2"), d, true);
    EXPECT_FALSE(d.Aborted) << d.Reason;
    EXPECT_TRUE(d.Bitmap.IsEmpty());
    EXPECT_EQ(d.Params.Width, 8);
    EXPECT_EQ(d.Params.Height, 8);
    EXPECT_EQ(d.Params.BitsPerSample, 8);
    EXPECT_EQ(d.Params.SamplesPerPixel, 4);
}

TEST(Jp2Read, BrokenAndUnsupportedFilesFailWithTheirReason) {
    const Bytes gray12 = Fixture("gray12.j2k");
    const Bytes rgba = Fixture("rgba.jp2");
    // three and four are the bare codestreams of a 3-component and a 4-component JP2. They are
    // later wrapped under colr boxes that declare the unsupported spaces.
    const Bytes three = CodestreamOf(Fixture("ycc420.jp2"));
    const Bytes four = CodestreamOf(rgba);
    auto wrap = [](const Bytes& header, const Bytes& codestream) {
        return Cat({kSignature, FileType(), Box("jp2h", header), Box("jp2c", codestream)});
    };
    // colr contents with method 1, precedence 0, approximation 0 and enumerated space 14, used for
    // the CIELab case.
    const Bytes lab = {1, 0, 0, 0, 0, 0, 14};
    // Four tiles of 8 x 4, the last two missing.
    const Bytes tiled = Fixture("tiles12.j2k");
    // tiles12 must hold four tile-parts; cutting the file at the third SOT keeps exactly two
    // complete tiles.
    const std::vector<size_t> tileParts = TilePartOffsets(tiled);
    ASSERT_EQ(tileParts.size(), 4u);
    // A tile-part of unknown length (Psot 0) runs to the end-of-codestream marker, which is
    // cut off here.
    Bytes open = gray12;
    // Zeroes Psot in gray12's first tile-part, so that tile-part now runs to the EOC marker.
    const size_t sot = TilePartOffsets(gray12).at(0);
    std::fill(open.begin() + long(sot) + 6, open.begin() + long(sot) + 10, uint8_t(0));
    TDecoded whole;
    // The rewritten file still decodes in full, so the later failure comes only from dropping its
    // last two bytes, the EOC marker.
    Decode(open, whole);
    EXPECT_FALSE(whole.Aborted) << "with its end-of-codestream marker: " << whole.Reason;
    // A JP2 file whose header box declares more bytes than the file holds.
    Bytes cut = Cat({kSignature, FileType()});
    Be32(cut, 500);
    cut.insert(cut.end(), {'j', 'p', '2', 'h', 0, 0, 0, 0});
    struct TCase {
        const char* Name;
        Bytes File;
        const char* Reason;
    } cases[] = {
        {"no signature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, "neither a JP2 signature nor a codestream"},
        {"JP2 without a codestream box", Cat({kSignature, FileType()}), "no codestream box"},
        {"a box that runs past the end", cut, "the file ends inside the 'jp2h' box at offset 32"},
        {"codestream cut inside SIZ", Bytes(gray12.begin(), gray12.begin() + 20), "ends inside the codestream's SIZ marker"},
        {"codestream cut in the tile data", Bytes(gray12.begin(), gray12.end() - 40),
         "the file ends before the image is complete"},
        {"JP2 cut in the tile data", Bytes(rgba.begin(), rgba.end() - 40), "the file ends before the image is complete"},
        {"two of four tiles", Bytes(tiled.begin(), tiled.begin() + long(tileParts[2])),
         "the file ends before the image is complete: only 2 of its 4 tiles are in the file"},
        {"open tile-part without its end", Bytes(open.begin(), open.end() - 2),
         "the last tile-part of tile 0 has no end-of-codestream marker"},
        {"SIZ declaring no components", {0xFF, 0x4F, 0xFF, 0x51, 0, 38, 0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "declares 0 components"},
        {"CIELab", wrap(Cat({ImageHeader(16, 16, 3, 7), Box("colr", lab)}), three), "CIELab colour space is not supported"},
        {"CMYK", wrap(Cat({ImageHeader(8, 8, 4, 7), EnumeratedColour(12)}), four), "CMYK colour space is not supported"},
    };
    // Every case must abort, name its reason, and begin that reason with "JPEG2000: ".
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TDecoded d;
        Decode(c.File, d);
        EXPECT_TRUE(d.Aborted);
        EXPECT_NE(d.Reason.find(c.Reason), std::string::npos) << d.Reason;
        EXPECT_EQ(d.Reason.rfind("JPEG2000: ", 0), 0u) << d.Reason;
    }
}

TEST(Jp2Read, HeaderLimitsRefuseWhatOpenJpegWouldAllocateFromNothing) {
    // Builds a header without decoding anything: an image from the origin of width x height,
    // square tiles of the given side, the given number of identical components, and the
    // codestream's byte count.
    auto header = [](uint32_t width, uint32_t height, uint32_t tile, int components, int64_t bytes) {
        TJ2kHeader h;
        h.X1 = width;
        h.Y1 = height;
        h.TileWidth = h.TileHeight = tile;
        h.Components.assign(size_t(components), TJ2kComponentSiz{8, false, 1, 1});
        h.CodestreamBytes = bytes;
        return h;
    };
    struct TCase {
        const char* Name;
        TJ2kHeader Header;
        const char* Reason; // empty: accepted
    } cases[] = {
        {"2^20 x 2^20", header(1u << 20, 1u << 20, 1u << 20, 1, 300), "exceeds the limit of"},
        {"small image, tiny file", header(1000, 1000, 1000, 3, 100), ""},
        {"65536 tiles", header(256, 256, 1, 1, 1 << 20), "the image has 65536 tiles (the format allows 65535)"},
        {"255 x 255 tiles in 300 bytes", header(255, 255, 1, 1, 300), "65025 tiles cannot come from the 300 bytes"},
        {"255 x 255 tiles in 1 MB, 3 components", header(255, 255, 1, 3, 1 << 20), "65025 tiles of 3 components"},
        {"150 x 150 tiles in 1 MB, 3 components", header(150, 150, 1, 3, 1 << 20), ""},
        {"16384 components, 16 tiles", header(4, 4, 1, 16384, 1 << 20), "16 tiles of 16384 components"},
        {"16384 components of 1024 x 1024", header(1024, 1024, 1024, 16384, 49200), "exceed the limit of 1073741824 samples"},
        {"flat 6000 x 4000 x 3 in 300 bytes", header(6000, 4000, 6000, 3, 300), ""},
        {"8192 x 8192 x 3 in 49151 bytes", header(8192, 8192, 8192, 3, 49151), "cannot come from the 49151 bytes"},
        {"8192 x 8192 x 3 in 49152 bytes", header(8192, 8192, 8192, 3, 49152), ""},
    };
    TJ2kHeader deep = header(16, 16, 16, 1, 1000);
    deep.Components[0].Precision = 32;
    TJ2kHeader palette = header(8192, 8192, 8192, 1, 49152);
    palette.PaletteChannels = 3; // 64M indexes become 256M samples: 65536 bytes needed
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string reason = J2kCheckHeader(c.Header);
        // An empty expected reason means the header must be accepted with an empty string;
        // otherwise the expected text must appear in the refusal.
        if (*c.Reason == 0)
            EXPECT_EQ(reason, "");
        else
            EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
    }
    EXPECT_NE(J2kCheckHeader(deep).find("component 0 has 32 bits per sample (at most 31 are read)"), std::string::npos);
    EXPECT_NE(J2kCheckHeader(palette).find("cannot come from the 49152 bytes"), std::string::npos);
}

// ---- writing ----------------------------------------------------------------------------

TEST(Jp2Write, RecordOptionsMapOntoOpenJpegsParameters) {
    // A rate of 1 or more, 0, or NaN gives lossless. A lower rate gives ratio 1 / rate, so 0.5
    // gives 2 and 0.1 gives 10, but 1e-12 gives 1e9, not 1e12. Colour space 0, or any one-bit
    // bitmap, gives gray. Scalable-by 0 and 1 give LRCP and RLCP, and 9 gives -1. 12 and 4 bits
    // are kept, while 17, 0 and palette indexes give 8. Resolutions top out at 6 and are fewer for
    // short sides: 32 keeps 6 since 2^5 is 32, 31 gets 5, and 1 gets 1.
    struct TCase {
        const char* Name;
        uint8_t ColorSpace;
        double Rate;
        uint8_t ScalableBy;
        int BitsPerSample, Width, Height;
        bool Palette, OneBit; // the last image read had a palette; the bitmap is ie1g
        bool Gray, Lossless;
        double Ratio;
        int Order, Bits, Resolutions;
    } cases[] = {
        {"defaults", 1, 1.0, 0, 8, 640, 480, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"rate 0.5, by resolution", 2, 0.5, 1, 8, 640, 480, false, false, false, false, 2, OPJ_RLCP, 8, 6},
        {"gray, rate 0.1", 0, 0.1, 0, 8, 640, 480, false, false, true, false, 10, OPJ_LRCP, 8, 6},
        {"other layout and order", 7, 1.5, 9, 8, 640, 480, false, false, false, true, 0, -1, 8, 6},
        {"rate 0", 1, 0.0, 0, 8, 640, 480, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"rate NaN", 1, std::nan(""), 0, 8, 640, 480, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"rate 1e-12", 1, 1e-12, 0, 8, 640, 480, false, false, false, false, 1e9, OPJ_LRCP, 8, 6},
        {"12 bits", 1, 1.0, 0, 12, 640, 480, false, false, false, true, 0, OPJ_LRCP, 12, 6},
        {"17 bits", 1, 1.0, 0, 17, 640, 480, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"0 bits", 1, 1.0, 0, 0, 640, 480, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"4 bits", 1, 1.0, 0, 4, 640, 480, false, false, false, true, 0, OPJ_LRCP, 4, 6},
        {"4-bit palette indexes", 1, 1.0, 0, 4, 640, 480, true, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"1-bit bitmap, colour asked", 2, 1.0, 0, 8, 640, 480, true, true, true, true, 0, OPJ_LRCP, 1, 6},
        {"32 x 1000", 1, 1.0, 0, 8, 32, 1000, false, false, false, true, 0, OPJ_LRCP, 8, 6},
        {"31 x 1000", 1, 1.0, 0, 8, 31, 1000, false, false, false, true, 0, OPJ_LRCP, 8, 5},
        {"1 x 1", 1, 1.0, 0, 8, 1, 1, false, false, false, true, 0, OPJ_LRCP, 8, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals p;
        p.Jp2ColorSpace = c.ColorSpace;
        p.Jp2Rate = c.Rate;
        p.Jp2ScalableBy = c.ScalableBy;
        p.BitsPerSample = c.BitsPerSample;
        // A non-empty colour map marks the case where the last image read had a palette.
        if (c.Palette) p.ColorMap.assign(16, MakeRGB(1, 2, 3));
        const TJ2kWriteOptions o = J2kWriteOptionsOf(p, c.Width, c.Height, c.OneBit);
        EXPECT_EQ(o.Gray, c.Gray);
        EXPECT_EQ(o.Lossless, c.Lossless);
        // The ratio is checked only for lossy cases.
        if (!c.Lossless) {
            EXPECT_DOUBLE_EQ(o.Ratio, c.Ratio);
        }
        EXPECT_EQ(o.Order, c.Order);
        EXPECT_EQ(o.Bits, c.Bits);
        EXPECT_EQ(o.Resolutions, c.Resolutions);
        // Converts the options into OpenJPEG parameters for 1 or 3 components. Every case must
        // come out irreversible only when lossy, with the first layer's rate equal to the ratio
        // (or 0 for lossless), exactly one layer, and the component transform only for colour.
        const opj_cparameters_t e = J2kEncoderParameters(o, c.Gray ? 1 : 3);
        EXPECT_EQ(e.irreversible, c.Lossless ? 0 : 1);
        EXPECT_FLOAT_EQ(e.tcp_rates[0], c.Lossless ? 0.0f : float(c.Ratio));
        EXPECT_EQ(e.tcp_numlayers, 1);
        EXPECT_EQ(e.tcp_mct, c.Gray ? 0 : 1);
    }
}

TEST(Jp2Write, TheCodestreamCarriesTheChosenCoding) {
    TIEBitmap photo;
    PhotoLike(photo, 64, 40);
    // A 13 x 7 one-bit checkerboard.
    TIEBitmap bits(13, 7, ie1g);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) bits.SetPixels_ie1(x, y, (x + y) % 2 == 0);

    // Expected values are raw COD and SIZ fields: progression 0 is LRCP and 1 is RLCP. Levels are
    // resolutions minus one, so 5 for the 64 x 40 photo and 2 for the 13 x 7 bitmap, whose 7-pixel
    // side allows three resolutions. Format 0 must start with the signature box, and format 1 with
    // SOC and SIZ.
    struct TCase {
        const char* Name;
        std::function<void(TIOParamsVals&)> Set;
        bool OneBit, Alpha;
        int Format;
        int Components, Precision, Progression, Mct, Levels, Transform; // transform 1: 5/3, 0: 9/7
        bool Jp2, ChannelDefinition;
    } cases[] = {
        {"defaults", [](TIOParamsVals&) {}, false, false, 0, 3, 8, 0, 1, 5, 1, true, false},
        {"rate 0.5, by resolution", [](TIOParamsVals& p) { p.Jp2Rate = 0.5; p.Jp2ScalableBy = 1; }, false, false, 0, 3, 8, 1, 1, 5, 0, true, false},
        {"gray", [](TIOParamsVals& p) { p.Jp2ColorSpace = 0; }, false, false, 0, 1, 8, 0, 0, 5, 1, true, false},
        {"12 bits, codestream", [](TIOParamsVals& p) { p.BitsPerSample = 12; }, false, false, 1, 3, 12, 0, 1, 5, 1, false, false},
        {"alpha not full", [](TIOParamsVals&) {}, false, true, 0, 4, 8, 0, 1, 5, 1, true, true},
        {"1-bit", [](TIOParamsVals& p) { p.Jp2ColorSpace = 2; }, true, false, 0, 1, 1, 0, 0, 2, 1, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TIOParamsVals p;
        c.Set(p);
        TIEBitmap& source = c.OneBit ? bits : photo;
        // The photo is shared by all cases, so its alpha is removed before each one. Only the
        // alpha case sets a single pixel to 100, which must give a fourth component and a cdef
        // box.
        photo.RemoveAlphaChannel(false, clWhite);
        if (c.Alpha) photo.SetAlphaPixel(3, 4, 100);
        const Bytes out = Encode(source, p, c.Format);
        ASSERT_GT(out.size(), 20u);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 12) == kSignature, c.Jp2);
        if (!c.Jp2) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xFF, 0x4F, 0xFF, 0x51}));
        }
        EXPECT_EQ(Contains(out, "cdef"), c.ChannelDefinition);
        const TCoding k = CodingOf(out);
        EXPECT_EQ(k.Components, c.Components);
        EXPECT_EQ(k.Precision, c.Precision);
        EXPECT_EQ(k.Progression, c.Progression);
        EXPECT_EQ(k.Layers, 1);
        EXPECT_EQ(k.Mct, c.Mct);
        EXPECT_EQ(k.Levels, c.Levels);
        EXPECT_EQ(k.Transform, c.Transform);
        // The writer puts what it actually wrote back into p: 1 bit and colour space 0, even
        // though colour was asked for.
        if (c.OneBit) {
            EXPECT_EQ(p.BitsPerSample, 1);
            EXPECT_EQ(p.Jp2ColorSpace, 0);
        }
    }
}

TEST(Jp2Write, LosslessOutputReadsBackIdenticalThroughIndependentDecoders) {
    // The test is skipped, not failed, when the OpenJPEG command-line decoder is missing.
    if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress (libopenjp2-tools) is not installed";
    TempDir dir;
    TIEBitmap photo;
    PhotoLike(photo, 301, 203);
    TIOParamsVals p;
    const std::string jp2 = dir.file("photo.jp2");
    // The file is written with a default record and must be lossless: each decoder's PNG must
    // match every source pixel, with alpha 255.
    WriteFile(jp2, Encode(photo, p, J2kFormatJp2));

    std::vector<std::pair<std::string, std::string>> decoders = {
        {"opj_decompress", "opj_decompress -i " + jp2 + " -o " + dir.file("opj.png")}};
    const std::string python = PillowPython();
    // Pillow opens the file, converts it to RGBA and saves a PNG. When no Python has Pillow, only
    // opj_decompress is checked.
    if (!python.empty())
        decoders.push_back({"Pillow", python + " -c \"from PIL import Image; Image.open('" + jp2 +
                                          "').convert('RGBA').save('" + dir.file("pil.png") + "')\""});
    else
        std::printf("[ note ] Pillow is not installed: opj_decompress only\n");
    for (const auto& [name, command] : decoders) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Shell(command)) << command;
        RefImage ref;
        ASSERT_TRUE(ReadPngRgba(dir.file(name == "Pillow" ? "pil.png" : "opj.png"), ref));
        ASSERT_EQ(ref.width, 301);
        ASSERT_EQ(ref.height, 203);
        // All wrong pixels are counted, but only the first three are reported.
        int wrong = 0;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const TRGB c = photo.GetPixelRGB(x, y);
                const uint8_t* r = ref.At(x, y);
                if ((r[0] != c.r || r[1] != c.g || r[2] != c.b || r[3] != 255) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
    }
}

// PSNR of an opj_decompress decode against the source, over R, G, B; infinity when equal.
double PsnrThroughOpenJpeg(TIEBitmap& source, const Bytes& codestream, const TempDir& dir) {
    // Writes the codestream into the temporary directory, decodes it with opj_decompress and reads
    // the PNG back. A size mismatch returns 0, which fails any minimum above it. Otherwise the
    // result is 10 log10(255^2 / mean squared error) over R, G and B; a mean squared error of 1
    // gives about 48.13 dB.
    const std::string file = dir.file("lossy.j2k");
    WriteFile(file, codestream);
    EXPECT_TRUE(Shell("opj_decompress -i " + file + " -o " + dir.file("lossy.png")));
    RefImage back;
    EXPECT_TRUE(ReadPngRgba(dir.file("lossy.png"), back));
    if (back.width != source.Width() || back.height != source.Height()) return 0;
    double se = 0;
    for (int y = 0; y < back.height; ++y)
        for (int x = 0; x < back.width; ++x) {
            const TRGB c = source.GetPixelRGB(x, y);
            const int ours[3] = {c.r, c.g, c.b};
            const uint8_t* b = back.At(x, y);
            for (int i = 0; i < 3; ++i) se += double(ours[i] - b[i]) * double(ours[i] - b[i]);
        }
    const double samples = 3.0 * back.width * back.height;
    return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / (se / samples));
}

TEST(Jp2Write, LossyOutputKeepsItsSizeAndAReasonablePsnr) {
    if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress (libopenjp2-tools) is not installed";
    TempDir dir;
    struct TSource {
        std::string Name;
        std::unique_ptr<TImageIO> Io;
        std::vector<std::pair<double, double>> RateAndMinPsnr;
    };
    std::vector<TSource> sources;
    // Each pair is a rate and the minimum PSNR it must reach. Rate 1.0 must be lossless, hence the
    // infinite minimum.
    sources.push_back({"synthetic 320 x 240", std::make_unique<TImageIO>(), {{1.0, INFINITY}, {0.25, 45}, {0.1, 36}, {0.02, 30}}});
    PhotoLike(sources.back().Io->Bitmap(), 320, 240);
    // A real photograph, as the JPEG reader decodes it.
    const std::string corpus = CorpusDir();
    // The photograph is used only when the corpus exists and its JPEG loads as 24-bit RGB.
    if (!corpus.empty()) {
        auto io = std::make_unique<TImageIO>();
        io->LoadFromFile(corpus + "/files/jpeg/exif__Portrait_8.jpg");
        if (!io->Aborted && io->Bitmap().PixelFormat() == ie24RGB)
            sources.push_back({"photograph 1800 x 1200", std::move(io), {{1.0, INFINITY}, {0.05, 40}, {0.01, 29}}});
    }
    for (TSource& source : sources) {
        TIEBitmap& bitmap = source.Io->Bitmap();
        // raw is the uncompressed size, 3 bytes per pixel. For 320 x 240 that is 230400, so rate
        // 0.25 allows at most 57600 + 300 bytes.
        const double raw = 3.0 * bitmap.Width() * bitmap.Height();
        for (const auto& [rate, minPsnr] : source.RateAndMinPsnr) {
            SCOPED_TRACE(source.Name + ", rate " + std::to_string(rate));
            TIOParamsVals p;
            p.Jp2Rate = rate;
            const Bytes out = Encode(bitmap, p, J2kFormatCodestream);
            // The rate counts the codestream; a few hundred bytes of headers come on top.
            if (rate < 1) {
                EXPECT_LE(double(out.size()), rate * raw + 300);
            }
            const double psnr = PsnrThroughOpenJpeg(bitmap, out, dir);
            std::printf("[ jp2 ] %s, rate %.2f: %zu bytes (%.1f%% of raw), PSNR %.2f dB\n", source.Name.c_str(), rate,
                        out.size(), 100.0 * double(out.size()) / raw, psnr);
            EXPECT_GE(psnr, minPsnr);
        }
    }
}

TEST(Jp2Write, GrayAndDeepSamplesFollowTheWeightsAndTheScale) {
    if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress (libopenjp2-tools) is not installed";
    TempDir dir;
    // Hand-worked: g = (21 R + 71 G + 8 B) div 100, then trunc(g / 255 x 4095).
    struct TPixel {
        uint8_t R, G, B;
        int Sample;
    } pixels[] = {{255, 0, 0, 851}, {0, 255, 0, 2906}, {0, 0, 255, 321}, {255, 255, 255, 4095}, {10, 20, 30, 289},
                  {0, 0, 0, 0}};
    // Worked examples: pure red gives 5355 div 100 = 53, and 53 / 255 x 4095 = 851.1, hence 851.
    // (10, 20, 30) gives 1870 div 100 = 18, then 289.06, hence 289.
    TIEBitmap bitmap(6, 1, ie24RGB);
    for (int x = 0; x < 6; ++x) bitmap.SetPixels_ie24RGB(x, 0, MakeRGB(pixels[x].R, pixels[x].G, pixels[x].B));
    TIOParamsVals p;
    p.Jp2ColorSpace = 0;
    p.BitsPerSample = 12;
    const std::string file = dir.file("gray12.j2k");
    WriteFile(file, Encode(bitmap, p, J2kFormatCodestream));
    // The PGM that opj_decompress writes is read back sample by sample, so the 12-bit values are
    // compared directly rather than through 8-bit colour.
    ASSERT_TRUE(Shell("opj_decompress -i " + file + " -o " + dir.file("gray12.pgm")));
    int width = 0, height = 0, channels = 0;
    std::vector<int> samples;
    ASSERT_TRUE(ReadPnm(dir.file("gray12.pgm"), width, height, channels, samples));
    ASSERT_EQ(samples.size(), 6u);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(samples[size_t(x)], pixels[x].Sample) << "pixel " << x;
}

// ---- the program ----------------------------------------------------------------------------

TEST(Jp2Program, ConvertsToJp2AndBackAndFailsCleanlyOnBrokenInput) {
    // Runs the program as a user would. A PNG with one alpha pixel of 77 converts to JP2, whose
    // first 12 bytes must be the signature box. It then converts back to PNG, whose RGBA must
    // match the input exactly.
    TempDir dir;
    TImageIO io;
    PhotoLike(io.Bitmap(), 97, 61);
    io.Bitmap().SetAlphaPixel(5, 6, 77);
    const std::string png = dir.file("in.png");
    io.SaveToFile(png);
    ASSERT_FALSE(io.Aborted) << io.AbortReason;

    const std::string jp2 = dir.file("out.jp2");
    RunResult r = RunTarnwick({png, "-O" + jp2});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Bytes written = ReadFile(jp2);
    ASSERT_GT(written.size(), 12u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 12), kSignature);

    const std::string back = dir.file("back.png");
    r = RunTarnwick({jp2, "-O" + back});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    RefImage a, b;
    ASSERT_TRUE(ReadPngRgba(png, a));
    ASSERT_TRUE(ReadPngRgba(back, b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_TRUE(a.rgba == b.rgba) << "the lossless round trip changed pixels";

    // A truncated file and a file the disk cannot take: exit 99 and no output.
    const std::string cut = dir.file("cut.jp2");
    // Keeps the first three quarters of the written file. The program must exit 99 with the
    // decoder's reason and create no PNG.
    WriteFile(cut, Bytes(written.begin(), written.begin() + long(written.size() * 3 / 4)));
    const std::string none = dir.file("none.png");
    r = RunTarnwick({cut, "-O" + none});
    EXPECT_EQ(r.exitCode, 99) << r.out;
    EXPECT_NE(r.out.find("the file ends before the image is complete"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(none));
    const std::string full = dir.file("full.jp2");
    r = RunTarnwick({png, "-O" + full}, {}, {}, 2000);
    EXPECT_EQ(r.exitCode, 99) << r.out;
    // After the failed write, no JP2 file may remain at the output path.
    EXPECT_FALSE(fs::exists(full));
}

// ---- the corpus -------------------------------------------------------------------------------

// OpenJPEG's own tool writes a sub-sampled component at its own size; this reader
// spreads each sample over the grid points it stands for. Every pixel must be the tool's
// sample at the component position of that pixel.
TEST(Jp2Corpus, SubSampledImagesRepeatTheSamplesOpenJpegsToolDecodes) {
    // The test is skipped when there is no corpus. Each file is also skipped when it or its
    // reference PNG is missing.
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    for (const char* name : {"opj__conf-p0_02.j2k", "opj__conf-p0_10.j2k", "opj__conf-p1_01.j2k"}) {
        SCOPED_TRACE(name);
        const Bytes file = ReadFile(corpus + "/files/jp2/" + name);
        RefImage alt;
        if (file.empty() || !ReadPngRgba(corpus + "/ref-alt/jp2/" + std::string(name) + ".png", alt)) continue;
        TJ2kHeader h;
        TMemoryViewStream s(file.data(), file.size());
        // The header is read on its own to get the image offset and component 0's subsampling. The
        // mapping below uses component 0's factors for every channel.
        ASSERT_EQ(J2kReadHeader(s, false, h), "");
        TDecoded d;
        Decode(file, d);
        ASSERT_FALSE(d.Aborted) << d.Reason;
        ASSERT_EQ(d.Bitmap.Width(), h.Width());
        const int dx = h.Components[0].Dx, dy = h.Components[0].Dy;
        // cx0 and cy0 are the first component column and row, ceil(X0 / dx) and ceil(Y0 / dy). The
        // pixel at grid position X0 + x takes column floor((X0 + x) / dx) - cx0, clamped at 0.
        // With X0 = 3 and dx = 2, cx0 is 2: pixel 0 gives 1 - 2, clamped to 0; pixel 1 gives 0;
        // pixel 3 gives 1.
        const int cx0 = int((h.X0 + uint32_t(dx) - 1) / uint32_t(dx)), cy0 = int((h.Y0 + uint32_t(dy) - 1) / uint32_t(dy));
        int wrong = 0;
        for (int y = 0; y < d.Bitmap.Height(); ++y)
            for (int x = 0; x < d.Bitmap.Width(); ++x) {
                const int col = std::max(int((h.X0 + uint32_t(x)) / uint32_t(dx)) - cx0, 0);
                const int row = std::max(int((h.Y0 + uint32_t(y)) / uint32_t(dy)) - cy0, 0);
                // These ASSERTs end the whole test as soon as a position falls outside the
                // reference image.
                ASSERT_LT(col, alt.width);
                ASSERT_LT(row, alt.height);
                const uint8_t* r = alt.At(col, row);
                const TRGB c = d.Bitmap.GetPixelRGB(x, y);
                if ((r[0] != c.r || r[1] != c.g || r[2] != c.b) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
    }
}
