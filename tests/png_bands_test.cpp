// PNG image data deflated in bands: an image of one band is compressed exactly as libpng
// compresses the same rows (today's bytes), the rows are filtered as libpng filters them,
// and an image of many bands is one valid zlib stream that libpng, Pillow and ImageMagick
// decode to the image, with the same bytes whatever the number of threads.
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "image/threadpool.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"
#include "tests/helpers.h"

using namespace tw;
using twtest::TPoolSize;
using twtest::ReadFile;
using twtest::TempDir;
using twtest::WriteFile;

namespace {

using Bytes = std::vector<uint8_t>;

// A photograph-like 24-bit image: smooth gradients, noisy patches and flat areas, so that
// rows choose different filters.
void FillPhotoLike(TIEBitmap& b, uint32_t seed) {
    // A fixed seed and a linear congruential step give the same image on every run for the same
    // seed.
    uint32_t s = seed;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x) {
            s = s * 1103515245u + 12345u;
            // Noise 0..31 (the top five bits) only in patches where (y/37+x/53)%3 is 0; elsewhere
            // the gradients are smooth.
            const int noise = ((y / 37 + x / 53) % 3 == 0) ? int(s >> 27) : 0;
            // Rows whose y/61 is 3 mod 4, such as 183..243, are one flat colour.
            const bool flat = (y / 61) % 4 == 3;
            // max(1, Width-1) keeps the one-column cases from dividing by zero; sums over 255 wrap
            // when cast to uint8_t.
            r[3 * x] = uint8_t(flat ? 200 : (x * 255 / std::max(1, b.Width() - 1) + noise));
            r[3 * x + 1] = uint8_t(flat ? 90 : (y * 3 + x / 7 + noise));
            r[3 * x + 2] = uint8_t(flat ? 17 : ((x ^ y) & 0xFF));
        }
    }
}

// Where (7x+3y)%5 is 0 alpha is 0; elsewhere it is 255-(x+y)%200, so 56..255. Pixel (0,0) is
// transparent, (1,0) gets 254.
std::unique_ptr<TIEMask> AlphaMask(int w, int h) {
    auto m = std::make_unique<TIEMask>(w, h, 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m->SetPixel(x, y, (x * 7 + y * 3) % 5 == 0 ? 0 : uint8_t(255 - (x + y) % 200));
    return m;
}

struct TWritten {
    Bytes File;
    bool Aborted = false;
    std::string Reason;
};

// The abort flag and reason of the progress record point into w, so a writer abort shows up in the
// result.
TWritten Write(TIEBitmap& bmp, TIOParamsVals& params, const TIEMask* mask) {
    TWritten w;
    TIEProgressRecord progress;
    progress.AbortFlag = &w.Aborted;
    progress.AbortReason = &w.Reason;
    TMemoryStream stream;
    PngWriteStream(stream, bmp, params, mask, progress);
    w.File = stream.Data();
    return w;
}

// The chunks of a PNG file: type and payload.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& f) {
    std::vector<std::pair<std::string, Bytes>> out;
    size_t pos = 8;
    while (pos + 12 <= f.size()) {
        const size_t len = size_t(f[pos]) << 24 | size_t(f[pos + 1]) << 16 | size_t(f[pos + 2]) << 8 | f[pos + 3];
        out.emplace_back(std::string(reinterpret_cast<const char*>(&f[pos + 4]), 4),
                         Bytes(f.begin() + std::ptrdiff_t(pos + 8), f.begin() + std::ptrdiff_t(pos + 8 + len)));
        pos += 12 + len;
    }
    return out;
}

// Order and sizes of IDAT payloads are kept, so comparing the vectors compares the chunk split as
// well as the bytes.
std::vector<Bytes> IdatPayloads(const Bytes& f) {
    std::vector<Bytes> out;
    for (auto& [type, data] : Chunks(f))
        if (type == "IDAT") out.push_back(data);
    return out;
}

// The inflated image data; empty when the zlib stream is not valid and complete.
Bytes Inflate(const std::vector<Bytes>& idat) {
    Bytes in;
    for (const Bytes& b : idat) in.insert(in.end(), b.begin(), b.end());
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return {};
    Bytes out;
    Bytes buffer(65536);
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    int ret = Z_OK;
    // inflate returns Z_OK while it makes progress; Z_STREAM_END comes only after the Adler-32
    // checksum matches, and a truncated stream ends with an error such as Z_BUF_ERROR.
    while (ret == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(buffer.size());
        ret = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    // Bytes left after the end of the stream also count as not complete.
    const bool complete = ret == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return complete ? out : Bytes{};
}

// ---- the same rows written by libpng itself ------------------------------------------

// Rows in PNG's own layout, read back from a file without any transformation.
struct TRawImage {
    png_uint_32 Width = 0, Height = 0;
    int BitDepth = 0, ColorType = 0, Interlace = 0;
    std::vector<png_color> Palette;
    Bytes Trns;
    std::vector<Bytes> Rows;
};

struct TMemoryReader {
    const Bytes* Data;
    size_t Pos;
};

// png_error does not return: it jumps back to the setjmp in ReadRaw, which then returns false.
void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<TMemoryReader*>(png_get_io_ptr(png));
    if (r->Pos + n > r->Data->size()) png_error(png, "end of data");
    std::memcpy(out, r->Data->data() + r->Pos, n);
    r->Pos += n;
}

void WriteToMemory(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void FlushNothing(png_structp) {}

// The setjmp must come before any libpng call that can fail; on error both structs are destroyed
// and false is returned.
bool ReadRaw(const Bytes& file, TRawImage& raw) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TMemoryReader reader{&file, 0};
    std::vector<png_bytep> pointers;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    png_get_IHDR(png, info, &raw.Width, &raw.Height, &raw.BitDepth, &raw.ColorType, &raw.Interlace, nullptr,
                 nullptr);
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count)) raw.Palette.assign(palette, palette + count);
    png_bytep trans = nullptr;
    int transCount = 0;
    // Only the palette form of tRNS is kept: for gray and RGB images libpng returns a null trans
    // pointer and the colour is not requested.
    if (png_get_tRNS(png, info, &trans, &transCount, nullptr) && trans) raw.Trns.assign(trans, trans + transCount);
    // With interlace handling set before png_read_update_info, png_read_image fills whole rows
    // from all seven passes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    raw.Rows.assign(raw.Height, Bytes(png_get_rowbytes(png, info)));
    for (Bytes& r : raw.Rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// libpng writing the rows with a filter setting (-1: libpng's own choice) and a level.
bool WriteWithLibpng(const TRawImage& raw, int filters, int level, Bytes& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> pointers;
    for (const Bytes& r : raw.Rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, raw.Width, raw.Height, raw.BitDepth, raw.ColorType, raw.Interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!raw.Palette.empty()) png_set_PLTE(png, info, raw.Palette.data(), int(raw.Palette.size()));
    if (!raw.Trns.empty()) png_set_tRNS(png, info, raw.Trns.data(), int(raw.Trns.size()), nullptr);
    // A negative setting leaves libpng's default filter selection in place.
    if (filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_level(png, level);
    png_write_info(png, info);
    // Without interlace handling, png_write_image would not split interlaced images into passes.
    png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The filter setting png_set_filter gets for a PngFilter value.
int LibpngFilters(int pngFilter) {
    switch (pngFilter) {
    case 0: return PNG_FILTER_NONE;
    case 1: return PNG_FILTER_SUB;
    case 2: return PNG_FILTER_PAETH;
    default: return -1;
    }
}

// ---- other decoders -----------------------------------------------------------------

// RGBA of a file decoded by a tool: "magick" (ImageMagick) or "pillow"; empty when the
// tool is missing or fails.
Bytes DecodeWith(const std::string& tool, const std::string& png, const TempDir& dir) {
    const std::string out = dir.file(tool + ".rgba");
    std::string cmd;
    if (tool == "magick") {
        cmd = "convert '" + png + "' -depth 8 RGBA:'" + out + "' 2>/dev/null";
    } else {
        const std::string script = dir.file("decode.py");
        WriteFile(script, std::string("import sys\nfrom PIL import Image\n"
                                      "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\n"));
        cmd = "/usr/bin/python3 '" + script + "' '" + png + "' '" + out + "' 2>/dev/null";
    }
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFile(out);
}

// Only 24-bit scanlines are read; byte 2 is taken as red and byte 0 as blue, and alpha comes from
// the mask or is 255.
Bytes ExpectedRgba(TIEBitmap& b, const TIEMask* mask) {
    Bytes out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x) {
            const int a = mask ? mask->GetPixel(x, y) : 255;
            out.insert(out.end(), {r[3 * x + 2], r[3 * x + 1], r[3 * x], uint8_t(a)});
        }
    }
    return out;
}

} // namespace

// Each case is written by our writer, read back row for row by libpng and rewritten by libpng with
// the same filter and level; the IDAT payloads must match byte for byte.
TEST(PngBands, OneBandIsCompressedAsLibpngCompressesIt) {
    struct Case {
        const char* Name;
        int Width, Height;
        TIEPixelFormat Format;
        int Samples, Bits;
        int Filter, Level;
        bool Interlaced, Alpha;
    } cases[] = {
        {"RGB, no filter, level 5", 160, 120, ie24RGB, 3, 8, 0, 5, false, false},
        {"RGB, Sub", 160, 120, ie24RGB, 3, 8, 1, 5, false, false},
        {"RGB, Paeth, level 9", 160, 120, ie24RGB, 3, 8, 2, 9, false, false},
        {"RGB, libpng's adaptive choice", 160, 120, ie24RGB, 3, 8, 5, 6, false, false},
        {"RGB, adaptive, interlaced", 97, 61, ie24RGB, 3, 8, 5, 5, true, false},
        {"RGB, stored (level 0)", 160, 120, ie24RGB, 3, 8, 5, 0, false, false},
        {"RGBA, adaptive", 150, 90, ie24RGB, 3, 8, 5, 5, false, true},
        {"RGBA, adaptive, interlaced", 33, 29, ie24RGB, 3, 8, 5, 5, true, true},
        {"gray 8, adaptive", 200, 100, ie8g, 1, 8, 5, 5, false, false},
        {"gray 1-bit, Paeth, interlaced", 75, 40, ie1g, 1, 1, 2, 5, true, false},
        {"palette, Sub", 120, 80, ie24RGB, 1, 8, 1, 5, false, false},
        {"a small image: the window and zlib header follow the data", 9, 7, ie24RGB, 3, 8, 5, 5, false, false},
        {"one row: only None and Sub", 300, 1, ie24RGB, 3, 8, 5, 5, false, false},
        {"one column: only None and Up", 1, 300, ie24RGB, 3, 8, 5, 5, false, false},
        {"one column with Sub only: no filter", 1, 50, ie24RGB, 3, 8, 1, 5, false, false},
        {"several IDAT chunks", 400, 300, ie24RGB, 3, 8, 0, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIEBitmap rgb(c.Width, c.Height, ie24RGB);
        FillPhotoLike(rgb, 7);
        TIEBitmap image;
        image.Assign(rgb);
        // The gray, 1-bit and palette cases start from the same RGB picture, converted in place;
        // the palette case keeps ie24RGB and asks for one 8-bit sample.
        image.SetPixelFormat(c.Format);
        auto mask = c.Alpha ? AlphaMask(c.Width, c.Height) : nullptr;
        TIOParamsVals params;
        params.SamplesPerPixel = c.Samples;
        params.BitsPerSample = c.Bits;
        params.PngFilter = uint8_t(c.Filter);
        params.PngCompression = c.Level;
        params.PngInterlaced = c.Interlaced;
        const TWritten ours = Write(image, params, mask.get());
        ASSERT_FALSE(ours.Aborted) << ours.Reason;

        TRawImage raw;
        ASSERT_TRUE(ReadRaw(ours.File, raw));
        Bytes reference;
        ASSERT_TRUE(WriteWithLibpng(raw, LibpngFilters(c.Filter), c.Level, reference));
        // The same compressed bytes, in IDAT chunks of the same sizes.
        EXPECT_EQ(IdatPayloads(ours.File), IdatPayloads(reference));
        // After the IDAT chunks the file must end with IEND.
        EXPECT_EQ(Chunks(ours.File).back().first, "IEND");
    }
}

// Images large enough for several bands must give identical bytes at every thread count, inflate
// to the same filtered rows as libpng's writing, and decode to the source pixels in libpng,
// ImageMagick and Pillow.
TEST(PngBands, ManyBandsMakeOneStreamThatEveryDecoderReads) {
    struct Case {
        const char* Name;
        int Width, Height;
        int Filter;
        bool Interlaced, Alpha;
    } cases[] = {
        {"RGB, no filter", 700, 640, 0, false, false},
        {"RGB, libpng's adaptive choice", 700, 640, 5, false, false},
        {"RGBA, Paeth", 600, 520, 2, false, true},
        {"RGB, interlaced", 640, 600, 5, true, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIEBitmap image(c.Width, c.Height, ie24RGB);
        FillPhotoLike(image, 11);
        auto mask = c.Alpha ? AlphaMask(c.Width, c.Height) : nullptr;
        TIOParamsVals params;
        params.PngFilter = uint8_t(c.Filter);
        params.PngInterlaced = c.Interlaced;

        Bytes first;
        for (int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            // The pool size is held by an object that lives for one iteration.
            TPoolSize size(threads);
            const TWritten w = Write(image, params, mask.get());
            ASSERT_FALSE(w.Aborted) << w.Reason;
            // The one-thread result is the reference for the larger thread counts.
            if (first.empty()) first = w.File;
            else EXPECT_TRUE(w.File == first) << "the bytes depend on the number of threads";
        }

        // Every IDAT chunk but the last is full, and the data inflates (checksum included)
        // to exactly what libpng's own filtering of the rows gives.
        const std::vector<Bytes> idat = IdatPayloads(first);
        ASSERT_GT(idat.size(), 1u);
        // Every payload but the last is exactly 8192 bytes.
        for (size_t i = 0; i + 1 < idat.size(); ++i) EXPECT_EQ(idat[i].size(), 8192u);
        TRawImage raw;
        ASSERT_TRUE(ReadRaw(first, raw));
        Bytes reference;
        // The reference level does not affect the comparison of inflated data; it only gives
        // compressed bytes that must differ from the banded ones.
        ASSERT_TRUE(WriteWithLibpng(raw, LibpngFilters(c.Filter), 5, reference));
        const Bytes data = Inflate(idat);
        ASSERT_FALSE(data.empty()) << "not one complete zlib stream";
        // Equal inflated data means every row got the same filter byte and the same filtered bytes
        // as under libpng.
        EXPECT_TRUE(data == Inflate(IdatPayloads(reference)));
        EXPECT_NE(idat, IdatPayloads(reference)) << "expected several bands, not one";

        const Bytes want = ExpectedRgba(image, mask.get());
        const std::string file = dir.file("bands.png");
        WriteFile(file, first);
        png_image decoded{};
        decoded.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&decoded, first.data(), first.size()));
        // The simplified API with PNG_FORMAT_RGBA expands gray, palette and missing alpha, so
        // libpng's pixels compare directly with ExpectedRgba.
        decoded.format = PNG_FORMAT_RGBA;
        Bytes libpngPixels(PNG_IMAGE_SIZE(decoded));
        ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, libpngPixels.data(), 0, nullptr));
        EXPECT_TRUE(libpngPixels == want) << "libpng";
        for (const char* tool : {"magick", "pillow"}) {
            const Bytes pixels = DecodeWith(tool, file, dir);
            // Unlike the PCX and Targa test, a missing ImageMagick or Pillow counts as a failure
            // here.
            if (pixels.empty()) {
                ADD_FAILURE() << tool << " is missing or could not decode the file";
                continue;
            }
            EXPECT_TRUE(pixels == want) << tool;
        }
    }
}
