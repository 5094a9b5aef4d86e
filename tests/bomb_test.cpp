// Decompression bombs and the image limits: tiny files that declare enormous images must
// fail at once with a reason, without taking the memory they declare; the limits can be
// lowered and raised from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <zlib.h>

#include "image/errors.h"
#include "io/codec.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "io/params.h"
#include "tests/helpers.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// AddressSanitizer reserves terabytes of address space up front, so an address-space
// limit cannot be used to catch large allocations in a sanitizer build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The program's address space in the bomb runs: plenty for a small image, far too little
// for any of the declared ones.
constexpr long long kAddressSpace = 1LL << 30;

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void Le32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void Be16(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
void Be32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// ---- hand-built files -----------------------------------------------------------------

Bytes Bmp(uint32_t width, uint32_t height) {
    Bytes b = {'B', 'M'};
    Le32(b, 54 + 16); // file size
    Le32(b, 0);       // reserved
    Le32(b, 54);      // pixel data offset
    Le32(b, 40);      // info header size
    Le32(b, width);
    Le32(b, height);
    Le16(b, 1);  // planes
    Le16(b, 24); // bits per pixel
    Le32(b, 0);  // BI_RGB
    Le32(b, 0);  // image size
    Le32(b, 2835);
    Le32(b, 2835);
    Le32(b, 0); // colours used
    Le32(b, 0); // important colours
    b.resize(b.size() + 16, 0x55);
    return b;
}

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    Be32(b, uint32_t(data.size()));
    const size_t start = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    Be32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// A PNG with the given header whose image data is the deflated raw bytes.
Bytes Png(uint32_t width, uint32_t height, int depth, int colourType, const Bytes& raw) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    Be32(ihdr, width);
    Be32(ihdr, height);
    ihdr.insert(ihdr.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, 0});
    PngChunk(b, "IHDR", ihdr);
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9);
    z.resize(size);
    PngChunk(b, "IDAT", z);
    PngChunk(b, "IEND", {});
    return b;
}

// A gray 8-bit PNG whose rows are all the given value.
Bytes GrayPng(uint32_t width, uint32_t height, uint8_t value) {
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), width, value);
    }
    return Png(width, height, 8, 0, raw);
}

// A baseline JPEG header (one gray component, one quantisation table, one-code Huffman
// tables) followed by a little entropy data.
Bytes Jpeg(uint16_t width, uint16_t height) {
    Bytes b = {0xFF, 0xD8};
    b.insert(b.end(), {0xFF, 0xDB});
    Be16(b, 67);
    b.push_back(0x00);
    b.insert(b.end(), 64, 1);
    b.insert(b.end(), {0xFF, 0xC0});
    Be16(b, 11);
    b.push_back(8);
    Be16(b, height);
    Be16(b, width);
    b.insert(b.end(), {1, 1, 0x11, 0});
    for (uint8_t tableClass : {0x00, 0x10}) {
        b.insert(b.end(), {0xFF, 0xC4});
        Be16(b, 20);
        b.push_back(tableClass);
        b.push_back(1); // one code of length 1
        b.insert(b.end(), 15, 0);
        b.push_back(0); // its symbol
    }
    b.insert(b.end(), {0xFF, 0xDA});
    Be16(b, 8);
    b.insert(b.end(), {1, 1, 0x00, 0, 63, 0});
    b.insert(b.end(), 16, 0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// One image filling a logical screen of the given size: a two-colour table and LZW data
// holding only a clear code and the end code.
Bytes Gif(uint16_t width, uint16_t height) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(b, width);
    Le16(b, height);
    b.insert(b.end(), {0x80, 0, 0}); // global table of 2 colours
    b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    b.push_back(0x2C);
    Le16(b, 0);
    Le16(b, 0);
    Le16(b, width);
    Le16(b, height);
    b.push_back(0);
    b.push_back(2);                  // minimum code size
    b.insert(b.end(), {1, 0x2C, 0}); // codes 4 (clear) and 5 (end) in 3 bits each
    b.push_back(0x3B);
    return b;
}

// One gray page of width x height in strips of one row: `strips` StripOffsets and
// StripByteCounts are declared (their values out of line, past the end of the file when
// there are many), and the directory's next offset leads back to itself when `loop`.
Bytes Tiff(uint32_t width, uint32_t height, uint32_t strips, bool loop) {
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    const uint16_t entries = 9;
    const uint32_t end = 8 + 2 + 12 * entries + 4;
    Le16(b, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        Le16(b, tag);
        Le16(b, type);
        Le32(b, count);
        if (type == 3 && count == 1) {
            Le16(b, value);
            Le16(b, 0);
        } else {
            Le32(b, value);
        }
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 1);
    entry(273, 4, strips, strips == 1 ? end : end + 16);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, 1);
    entry(279, 4, strips, strips == 1 ? 16 : end + 16);
    Le32(b, loop ? 8 : 0);
    b.resize(b.size() + 16, 0); // the first strip
    return b;
}

// A DICOM file: preamble, "DICM", the meta group naming the transfer syntax, then explicit
// little-endian elements.
struct TDicomBomb {
    Bytes b;
    explicit TDicomBomb(const std::string& syntax) {
        b.assign(128, 0);
        b.insert(b.end(), {'D', 'I', 'C', 'M'});
        std::string s = syntax;
        if (s.size() % 2) s.push_back('\0');
        Short(0x0002, 0x0010, "UI", Bytes(s.begin(), s.end()));
    }
    TDicomBomb& Short(uint16_t group, uint16_t element, const char* vr, const Bytes& value) {
        Le16(b, group);
        Le16(b, element);
        b.insert(b.end(), vr, vr + 2);
        Le16(b, uint32_t(value.size()));
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    TDicomBomb& Long(uint16_t group, uint16_t element, const char* vr, uint32_t length, const Bytes& value = {}) {
        Le16(b, group);
        Le16(b, element);
        b.insert(b.end(), vr, vr + 2);
        Le16(b, 0);
        Le32(b, length);
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    TDicomBomb& Us(uint16_t element, uint16_t v) { return Short(0x0028, element, "US", {uint8_t(v), uint8_t(v >> 8)}); }
    // A gray image of the given size and depth.
    TDicomBomb& Image(uint16_t rows, uint16_t columns, uint16_t bits) {
        return Us(0x0002, 1).Us(0x0010, rows).Us(0x0011, columns).Us(0x0100, bits).Us(0x0101, bits);
    }
    // Encapsulated pixel data: an empty offset table, one fragment.
    TDicomBomb& Fragment(const Bytes& data) {
        Long(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        b.insert(b.end(), {0xFE, 0xFF, 0x00, 0xE0, 0, 0, 0, 0, 0xFE, 0xFF, 0x00, 0xE0});
        Le32(b, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        b.insert(b.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
        return *this;
    }
};

Bytes DicomHugeElement() {
    return TDicomBomb("1.2.840.10008.1.2.1").Long(0x0009, 0x1010, "OB", 0xFFFFFFF0, Bytes(16, 0)).b;
}

// Sequences of undefined length, each holding an item of undefined length, nested 10^6 deep.
Bytes DicomDeepSequences() {
    TDicomBomb d("1.2.840.10008.1.2.1");
    for (int i = 0; i < 1000000; ++i) {
        d.Long(0x0040, 0x0260, "SQ", 0xFFFFFFFF);
        d.b.insert(d.b.end(), {0xFE, 0xFF, 0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    return d.b;
}

Bytes DicomNative(uint16_t rows, uint16_t columns) {
    return TDicomBomb("1.2.840.10008.1.2.1").Image(rows, columns, 16).Long(0x7FE0, 0x0010, "OW", 4, Bytes(4, 1)).b;
}

// One RLE segment of a repeat run: 2 bytes that claim to start a huge plane.
Bytes DicomRle(uint16_t rows, uint16_t columns) {
    Bytes frame(64, 0);
    frame[0] = 1;
    frame[4] = 64;
    frame.insert(frame.end(), {0x81, 0});
    return TDicomBomb("1.2.840.10008.1.2.5").Image(rows, columns, 8).Fragment(frame).b;
}

// A lossless JPEG frame header declaring the size, and a few bytes of data.
Bytes DicomLossless(uint16_t rows, uint16_t columns) {
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 8};
    Be16(jpeg, rows);
    Be16(jpeg, columns);
    jpeg.insert(jpeg.end(), {1, 1, 0x11, 0, 0xFF, 0xD9});
    return TDicomBomb("1.2.840.10008.1.2.4.70").Image(rows, columns, 8).Fragment(jpeg).b;
}

// A logical screen of the given size with two 1 x 1 frames on it: a file of 50 bytes
// whose composed picture would be the whole screen.
Bytes GifScreen(uint16_t width, uint16_t height) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    Le16(b, width);
    Le16(b, height);
    b.insert(b.end(), {0x80, 0, 0}); // global table of 2 colours
    b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    for (uint16_t at : {uint16_t(0), uint16_t(width - 1)}) {
        b.push_back(0x2C);
        Le16(b, at);
        Le16(b, 0);
        Le16(b, 1);
        Le16(b, 1);
        b.push_back(0);
        b.push_back(2);                     // minimum code size
        b.insert(b.end(), {2, 0x44, 0x01}); // clear (4), index 0, end (5) in 3 bits each
        b.push_back(0);
    }
    b.push_back(0x3B);
    return b;
}

// A JPEG 2000 codestream: SIZ with the given image, square tiles and 8-bit components,
// default coding style and quantisation, one empty tile-part, the end marker.
Bytes J2k(uint32_t width, uint32_t height, uint32_t tile, uint16_t components) {
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
    Be16(b, 38 + 3 * uint32_t(components));
    Be16(b, 0); // capabilities
    for (uint32_t v : {width, height, 0u, 0u, tile, tile, 0u, 0u})
        Be32(b, v);
    Be16(b, components);
    for (uint16_t i = 0; i < components; ++i)
        b.insert(b.end(), {7, 1, 1});
    // COD: no precincts, LRCP, one layer, no colour transform, 5 levels, 64 x 64
    // code-blocks, the reversible wavelet.
    b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});
    // QCD: no quantisation, two guard bits, an exponent for each of the 16 sub-bands.
    b.insert(b.end(), {0xFF, 0x5C, 0, 19, 0x40});
    b.insert(b.end(), 16, 0x48);
    // One tile-part (SOT of 12 bytes, then SOD) without data, and EOC.
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});
    return b;
}

// The same codestream in a JP2 file (signature, file type, header box, codestream box).
Bytes Jp2(uint32_t width, uint32_t height, uint32_t tile, uint16_t components) {
    auto box = [](Bytes& b, const char* type, const Bytes& contents) {
        Be32(b, uint32_t(8 + contents.size()));
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), contents.begin(), contents.end());
    };
    Bytes b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    box(b, "ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    Bytes ihdr, colr = {1, 0, 0, 0, 0, 0, uint8_t(components >= 3 ? 16 : 17)}, header;
    Be32(ihdr, height);
    Be32(ihdr, width);
    Be16(ihdr, components);
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    box(header, "ihdr", ihdr);
    box(header, "colr", colr);
    box(b, "jp2h", header);
    box(b, "jp2c", J2k(width, height, tile, components));
    return b;
}

// A PSD header with the given size and channel count (RGB, 8 bits), empty colour mode
// data, resources and layer section, and a few bytes of composite data.
Bytes Psd(uint32_t width, uint32_t height, int channels, int compression) {
    Bytes b = {'8', 'B', 'P', 'S'};
    Be16(b, 1);
    b.insert(b.end(), 6, 0);
    Be16(b, uint32_t(channels));
    Be32(b, height);
    Be32(b, width);
    Be16(b, 8);
    Be16(b, 3);
    Be32(b, 0); // colour mode data
    Be32(b, 0); // image resources
    Be32(b, 0); // layer and mask information
    Be16(b, uint32_t(compression));
    b.insert(b.end(), 16, 0x55);
    return b;
}

// A PCX header (24 bits in three run-length encoded planes) and two bytes of data.
Bytes Pcx(uint16_t width, uint16_t height) {
    Bytes b(128, 0);
    b[0] = 10;
    b[1] = 5;
    b[2] = 1;
    b[3] = 8;
    b[8] = uint8_t(width - 1);
    b[9] = uint8_t((width - 1) >> 8);
    b[10] = uint8_t(height - 1);
    b[11] = uint8_t((height - 1) >> 8);
    b[65] = 3;
    const uint32_t bpl = std::min<uint32_t>((uint32_t(width) + 1) & ~1u, 65535);
    b[66] = uint8_t(bpl);
    b[67] = uint8_t(bpl >> 8);
    b.insert(b.end(), {0xFF, 0x00});
    return b;
}

// A DCX container whose one page is that PCX image.
Bytes Dcx(uint16_t width, uint16_t height) {
    Bytes b = {0xB1, 0x68, 0xDE, 0x3A};
    Le32(b, 12);
    Le32(b, 0);
    Bytes page = Pcx(width, height);
    b.insert(b.end(), page.begin(), page.end());
    return b;
}

// A 40-byte Targa file: an 18-byte header (24 bits, run-length encoded when asked) and
// 22 bytes of data.
Bytes Tga(uint16_t width, uint16_t height, bool rle) {
    Bytes b = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Le16(b, width);
    Le16(b, height);
    b.insert(b.end(), {24, 0x20});
    b.resize(40, 0xFF);
    return b;
}

// An icon directory: the header declares count entries, one entry follows, then a 40-byte
// bitmap header declaring width x height (the entry's own size bytes are 0).
Bytes Icon(uint16_t count, uint32_t width, uint32_t height, uint16_t bits) {
    Bytes b;
    Le16(b, 0);
    Le16(b, 1);
    Le16(b, count);
    b.insert(b.end(), {0, 0, 0, 0}); // width, height, colours, reserved
    Le16(b, 1);
    Le16(b, bits);
    Le32(b, 40);
    Le32(b, 22);
    Le32(b, 40);
    Le32(b, width);
    Le32(b, 2 * height);
    Le16(b, 1);
    Le16(b, bits);
    b.resize(b.size() + 24, 0);
    return b;
}

Bytes Text(const std::string& s, size_t pad) {
    Bytes b(s.begin(), s.end());
    b.resize(b.size() + pad, 0x55);
    return b;
}

// ---- loading ----------------------------------------------------------------------------

bool HasReader(int32_t code) {
    const TIECodecDescriptor* codec = CodecOf(code);
    return codec && codec->Read;
}

struct TBomb {
    const char* Name;
    int32_t Code;
    const char* Extension;
    Bytes File;
};

std::vector<TBomb> Bombs() {
    return {
        {"BMP 100000 x 100000, 24-bit", ioBMP, ".bmp", Bmp(100000, 100000)},
        {"PNG 100000 x 100000, RGB", ioPNG, ".png", Png(100000, 100000, 8, 2, Bytes(64, 0))},
        {"JPEG 60000 x 60000", ioJPEG, ".jpg", Jpeg(60000, 60000)},
        {"JPEG 16000 x 16000, within the pixel limits", ioJPEG, ".jpg", Jpeg(16000, 16000)},
        {"GIF 65535 x 65535", ioGIF, ".gif", Gif(65535, 65535)},
        {"TIFF 2^24 x 2^24", ioTIFF, ".tif", Tiff(1u << 24, 1u << 24, 1, false)},
        {"TIFF 16 x 16 in 2^30 strips", ioTIFF, ".tif", Tiff(16, 16, 1u << 30, false)},
        {"TIFF 2^24 x 2^24 in a chain that loops back", ioTIFF, ".tif", Tiff(1u << 24, 1u << 24, 1, true)},
        {"PSD 30000 x 30000, 56 channels", ioPSD, ".psd", Psd(30000, 30000, 56, 0)},
        {"PSD 30000 x 30000, 24 channels, run-length", ioPSD, ".psd", Psd(30000, 30000, 24, 1)},
        {"PSD 16000 x 16000, within the pixel limits, raw", ioPSD, ".psd", Psd(16000, 16000, 3, 0)},
        {"DICOM element declaring 4 GiB", ioDICOM, ".dcm", DicomHugeElement()},
        {"DICOM sequences nested 10^6 deep", ioDICOM, ".dcm", DicomDeepSequences()},
        {"DICOM 65535 x 65535, native", ioDICOM, ".dcm", DicomNative(65535, 65535)},
        {"DICOM 16000 x 16000 native, within the pixel limits", ioDICOM, ".dcm", DicomNative(16000, 16000)},
        {"DICOM 16000 x 16000 RLE", ioDICOM, ".dcm", DicomRle(16000, 16000)},
        {"DICOM 16000 x 16000 lossless JPEG", ioDICOM, ".dcm", DicomLossless(16000, 16000)},
        {"GIF logical screen 65535 x 4096 holding two 1 x 1 frames", ioGIF, ".gif", GifScreen(65535, 4096)},
        {"JPEG 2000 codestream 2^20 x 2^20", ioJ2K, ".j2k", J2k(1u << 20, 1u << 20, 1u << 20, 1)},
        {"JPEG 2000 file 2^20 x 2^20, RGB", ioJP2, ".jp2", Jp2(1u << 20, 1u << 20, 1u << 20, 3)},
        {"JPEG 2000 8192 x 8192 RGB, within the pixel limits", ioJP2, ".jp2", Jp2(8192, 8192, 8192, 3)},
        {"JPEG 2000 2^16 tiles of 1 x 1", ioJ2K, ".j2k", J2k(256, 256, 1, 1)},
        {"JPEG 2000 65025 tiles of 1 x 1", ioJ2K, ".j2k", J2k(255, 255, 1, 1)},
        {"JPEG 2000 16384 components of 1024 x 1024", ioJ2K, ".j2k", J2k(1024, 1024, 1024, 16384)},
        {"JPEG 2000 16384 components in 16 tiles", ioJ2K, ".j2k", J2k(4, 4, 1, 16384)},
        {"PSD 16000 x 16000, within the pixel limits, run-length", ioPSD, ".psd", Psd(16000, 16000, 3, 1)},
        {"PCX 65535 x 65535, 24-bit", ioPCX, ".pcx", Pcx(65535, 65535)},
        {"PCX 16000 x 16000, within the pixel limits", ioPCX, ".pcx", Pcx(16000, 16000)},
        {"DCX page of 16000 x 16000", ioDCX, ".dcx", Dcx(16000, 16000)},
        {"Targa 65535 x 65535 in 40 bytes", ioTGA, ".tga", Tga(65535, 65535, false)},
        {"Targa 16000 x 16000 in 40 bytes, run-length encoded", ioTGA, ".tga", Tga(16000, 16000, true)},
        {"ICO directory of 65535 entries", ioICO, ".ico", Icon(65535, 16, 16, 32)},
        {"ICO image of 65535 x 65535", ioICO, ".ico", Icon(1, 65535, 65535, 32)},
        {"ICO image of 256 x 256 at 32 bits, within the limits", ioICO, ".ico", Icon(1, 256, 256, 32)},
        {"PNM 2^40 x 1", ioPXM, ".ppm", Text("P6 1099511627776 1 255\n", 16)},
        {"PNM 16384 x 16384, within the limits", ioPXM, ".pgm", Text("P5 16384 16384 255\n", 16)},
        {"PNM 16384 x 16384 plain, within the limits", ioPXM, ".pbm", Text("P1 16384 16384\n", 16)},
        {"WBMP 2^28 - 1 x 2^28 - 1", ioWBMP, ".wbmp", Bytes{0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 1}},
    };
}

// Expects a run of the program to have failed cleanly: exit code 99 with a message on
// standard output, nothing on standard error, no signal.
void ExpectCleanFailure(const RunResult& r, const std::string& mentions) {
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 99) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(mentions), std::string::npos) << r.out;
}

} // namespace

TEST(Bomb, TinyFilesDeclaringHugeImagesFailWithoutTheMemory) {
    TempDir dir;
    for (const TBomb& bomb : Bombs()) {
        SCOPED_TRACE(bomb.Name);
        ASSERT_TRUE(HasReader(bomb.Code)) << "a bomb for a format without a reader";
        // In-process, through the program's load path (content first, then the extension): a
        // failure with a reason, and an empty bitmap.
        const std::string in = dir.file(std::string("bomb") + bomb.Extension);
        const std::string out = dir.file("out.png");
        WriteFile(in, bomb.File);
        TImageIO io;
        try {
            io.LoadFromFile(in);
            EXPECT_TRUE(io.Aborted);
            EXPECT_NE(io.AbortReason, "");
        } catch (const EIEException& e) {
            ADD_FAILURE() << "raised instead of aborting: " << e.what();
        }
        EXPECT_EQ(int64_t(io.Bitmap().Width()) * io.Bitmap().Height(), 0) << "pixels were allocated";
        std::printf("[ bomb ] %s: %s\n", bomb.Name, io.AbortReason.c_str());

        // The program, with its address space cut to 1 GiB where the build allows it.
        RunResult r = RunTarnwick({in, "-O" + out}, {}, {}, -1, kAddressSanitizer ? -1 : kAddressSpace);
        ExpectCleanFailure(r, "Cannot load");
        if (!io.AbortReason.empty()) {
            EXPECT_NE(r.out.find(io.AbortReason), std::string::npos) << r.out;
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Bomb, ParametersFileDeclaringHugeLengthsFailsWithoutTheMemory) {
    TempDir dir;
    // A parameters file as the program would find it, then with the length of its first
    // text (the file name, right after the version) set to 2 GiB - 1 and to a 2^30-entry
    // colour map.
    TIOParamsVals record;
    const std::string good = dir.file("good");
    record.SaveToFile(good);
    const Bytes original = ReadFile(good);
    ASSERT_GT(original.size(), 40u);
    struct TCase {
        const char* Name;
        size_t Offset;
        uint32_t Value;
    };
    // Version (4), FileName (4 + 0), FileType (4), six int32 (24), then ColorMapCount.
    const TCase cases[] = {
        {"2 GiB file name", 4, 0x7FFFFFFF},
        {"2^30 colour map entries", 4 + 4 + 4 + 24, 1u << 30},
    };
    const std::string system = dir.file("system");
    fs::create_directories(system + "/Morvatch");
    const std::string input = dir.file("in.png");
    WriteFile(input, GrayPng(4, 4, 128));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = original;
        for (int i = 0; i < 4; ++i)
            file[c.Offset + size_t(i)] = uint8_t(c.Value >> (8 * i));

        TIOParamsVals p;
        TMemoryViewStream s(file.data(), file.size());
        EXPECT_THROW(p.LoadFromStream(s), EIEException);

        WriteFile(system + "/Morvatch/UserParams", file);
        const std::string out = dir.file("out.png");
        RunResult r = RunTarnwick({input, "-O" + out}, {"XDG_CONFIG_DIRS=" + system}, {}, -1,
                                  kAddressSanitizer ? -1 : kAddressSpace);
        ExpectCleanFailure(r, "Parameters file");
        EXPECT_FALSE(fs::exists(out));
    }
}

namespace {

// The program converting a file, with extra environment settings.
RunResult Convert(const std::string& in, const std::string& out, const std::vector<std::string>& env) {
    std::error_code ec;
    fs::remove(out, ec);
    return RunTarnwick({in, "-O" + out}, env);
}

} // namespace

TEST(Bomb, LimitsComeFromTheEnvironmentAndAreNamedWhenExceeded) {
    ASSERT_TRUE(HasReader(ioPNG));
    TempDir dir;
    const std::string out = dir.file("out.png");

    // Over the default pixel count (2^28), within the default side (2^24): refused at
    // the header, whatever the data.
    const std::string big = dir.file("big.png");
    WriteFile(big, Png(20000, 20000, 8, 0, Bytes(64, 0)));
    RunResult r = Convert(big, out, {});
    ExpectCleanFailure(
        r, "exceeds the limit of 268435456 pixels per image (set TARNWICK_MAX_PIXELS to raise it)");
    EXPECT_FALSE(fs::exists(out));

    // A real 20 x 20 image against lowered limits, just below and at its size.
    const std::string small = dir.file("small.png");
    WriteFile(small, GrayPng(20, 20, 77));
    struct TCase {
        const char* Setting;
        bool Loads;
        const char* Message;
    };
    const TCase cases[] = {
        {"TARNWICK_MAX_PIXELS=399", false,
         "image of 20 x 20 pixels exceeds the limit of 399 pixels per image (set TARNWICK_MAX_PIXELS to "
         "raise it)"},
        {"TARNWICK_MAX_PIXELS=400", true, ""},
        {"TARNWICK_MAX_SIDE=19", false,
         "image of 20 x 20 pixels exceeds the limit of 19 pixels per side (set TARNWICK_MAX_SIDE to raise "
         "it)"},
        {"TARNWICK_MAX_SIDE=20", true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Setting);
        r = Convert(small, out, {c.Setting});
        if (c.Loads) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_TRUE(fs::exists(out));
        } else {
            ExpectCleanFailure(r, c.Message);
            EXPECT_FALSE(fs::exists(out));
        }
    }

    // Raised above the default: a 16385 x 16384 1-bit image (2^28 + 16384 pixels, 32 MiB)
    // is refused by default and converts once the pixel limit allows it.
    const uint32_t width = 16385, height = 16384;
    const size_t rowBytes = (width + 7) / 8;
    Bytes raw(size_t(height) * (1 + rowBytes), 0); // each row: filter byte, then black pixels
    const std::string large = dir.file("large.png");
    WriteFile(large, Png(width, height, 1, 0, raw));
    raw = Bytes();
    r = Convert(large, out, {});
    ExpectCleanFailure(r, "image of 16385 x 16384 pixels exceeds the limit of 268435456 pixels per image");
    r = Convert(large, out, {"TARNWICK_MAX_PIXELS=" + std::to_string(uint64_t(width) * height)});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(fs::exists(out));
}
