// The TIFF compression codecs against libtiff (libtiff-tools): strips that tiffcp wrote
// with LZW, PackBits and the CCITT codings decode with our codecs to the rows they came
// from; strips that our encoders wrote decode through tiffcp to the rows we gave; and the
// LZW, PackBits and fax pages of the conformance corpus decode like libtiff decodes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw.h"
#include "io/stream.h"
#include "tests/helpers.h"
#include "tests/tiff_codec_files.h"

using namespace tw;
using namespace twtest;

namespace {

namespace fs = std::filesystem;

// ---- Our codecs on one strip or tile ------------------------------------------------

void UndoPredictor(const TTiffPage& page, Bytes& rows, size_t rowBytes) {
    // Undoes horizontal differencing (predictor 2) row by row: each sample adds the one `samples`
    // places to its left, so the first pixel stays as stored. An 8-bit RGB row 10 20 30 5 5 5
    // becomes 10 20 30 15 25 35. Only 8- and 16-bit samples are handled; other depths are left
    // unchanged.
    const size_t samples = page.Planar == 2 ? 1 : page.SamplesPerPixel;
    // Only whole rows are visited; a trailing partial row is left unchanged.
    for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) {
        uint8_t* row = rows.data() + at;
        if (page.BitsPerSample == 8) {
            for (size_t i = samples; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - samples]);
        } else if (page.BitsPerSample == 16) {
            // 16-bit samples are read and written in the page's byte order, and the sums wrap
            // modulo 65536.
            auto get = [&](size_t w) {
                return page.BigEndian ? uint16_t(row[2 * w] << 8 | row[2 * w + 1])
                                      : uint16_t(row[2 * w] | row[2 * w + 1] << 8);
            };
            auto put = [&](size_t w, uint16_t v) {
                row[2 * w + (page.BigEndian ? 0 : 1)] = uint8_t(v >> 8);
                row[2 * w + (page.BigEndian ? 1 : 0)] = uint8_t(v);
            };
            for (size_t w = samples; w < rowBytes / 2; ++w)
                put(w, uint16_t(get(w) + get(w - samples)));
        }
    }
}

// Decodes one strip or tile into rows * BlockRowBytes bytes with our codecs; AssembleRaster calls
// it through TBlockDecoder.
bool DecodeBlock(const TTiffPage& page, const Bytes& block, uint32_t rows, Bytes& out, std::string& error) {
    const size_t rowBytes = page.BlockRowBytes();
    const int width = int(page.Tiled() ? page.TileWidth : page.Width);
    const int fillOrder = int(page.FillOrder);
    // Sized and zeroed first, because the fax decoders write into spans of it row by row.
    out.assign(rowBytes * rows, 0);
    switch (page.Compression) {
    case 2:
    case 3:
    case 4: {
        // The decoders give white as 1 bits (see the inversion below), so the all-0xFF reference
        // row is an all-white line above the first row.
        Bytes reference(rowBytes, 0xFF);
        size_t pos = 0;
        for (uint32_t y = 0; y < rows; ++y) {
            const std::span<uint8_t> row(out.data() + y * rowBytes, rowBytes);
            TCcittDecoded d;
            if (page.Compression == 2) {
                // The MH decoder gets the data from pos onward, so its reported position is
                // relative to that start and at is added back. std::min keeps the start inside the
                // block.
                const size_t at = std::min(pos, block.size());
                d = CcittDecodeMhRow(row, std::span<const uint8_t>(block).subspan(at), fillOrder, width);
                d.Position += at;
            } else if (page.Compression == 3 && !(page.T4Options & 1)) {
                d = CcittDecodeT4Row(row, block, fillOrder, pos, width);
            } else {
                d = CcittDecode2dRow(row, block, page.Compression == 3, fillOrder, pos, reference, width);
            }
            if (d.DataEnded) {
                error = "the fax data ends in row " + std::to_string(y);
                return false;
            }
            // The position carries over, so each row starts where the last one ended.
            pos = d.Position;
            // White runs stand for 0 bits of the stored data whatever the photometric
            // interpretation; the decoders give them as 1 bits.
            for (uint8_t& b : row)
                b = uint8_t(~b);
        }
        return true;
    }
    case 5: {
        // Each call returns the next rowBytes bytes of the block, or null when decoding fails; the
        // state is created by the calls and kept across rows.
        std::unique_ptr<TTiffLzwDecodeState> state;
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* row = TiffLzwDecode(block.data(), block.size(), int(rowBytes), state);
            if (!row) {
                error = std::string("LZW ") + (state && state->EndedEarly() ? "ends early" : "is bad") +
                        " in row " + std::to_string(y);
                return false;
            }
            std::memcpy(out.data() + y * rowBytes, row, rowBytes);
        }
        TiffLzwDecode(nullptr, 0, 0, state);
        // The whole-strip entry (the reader's) gives the same bytes.
        std::vector<uint8_t> all(out.size());
        bool endedEarly = false;
        // Decoding the whole block in one call must give exactly out.size() bytes, equal to the
        // row-by-row result, so both entry points are checked on every block.
        if (TiffLzwDecodeAll(block.data(), block.size(), all.data(), all.size(), endedEarly) != all.size() ||
            all != out) {
            error = "LZW decoded whole differs from row by row";
            return false;
        }
        break;
    }
    case 32773: {
        // consumed carries over rows, so each call continues where the previous row stopped; fewer
        // than rowBytes bytes means the data ran out.
        size_t consumed = 0;
        for (uint32_t y = 0; y < rows; ++y) {
            const size_t n = PackBitsDecode(block, consumed, std::span<uint8_t>(out.data() + y * rowBytes, rowBytes),
                                            fillOrder == 2);
            if (n < rowBytes) {
                error = "PackBits ends early in row " + std::to_string(y);
                return false;
            }
        }
        break;
    }
    default: error = "compression " + std::to_string(page.Compression); return false;
    }
    // The predictor is undone on the whole decompressed block, after any of the codings.
    if (page.Predictor == 2) UndoPredictor(page, out, rowBytes);
    return true;
}

// Clears the bits after the last pixel of every row (their value is nobody's business).
void ClearPadding(const TTiffPage& page, Bytes& raster) {
    // Keeps only the pixel bits of each row's last byte. Width 13 at 1 bit gives 13 % 8 = 5 bits
    // and a mask of 0xF8. Rows are per plane, matching the raster layout.
    const uint64_t samples = page.Planar == 2 ? 1 : page.SamplesPerPixel;
    const uint64_t bits = uint64_t(page.Width) * samples * page.BitsPerSample;
    if (bits % 8 == 0) return;
    const size_t rowBytes = size_t((bits + 7) / 8);
    const uint8_t mask = uint8_t(0xFF << (8 - bits % 8));
    for (size_t at = rowBytes - 1; at < raster.size(); at += rowBytes)
        raster[at] &= mask;
}

// Where two rasters of rows of rowBytes first differ, for the failure message.
std::string FirstDifference(const Bytes& ours, const Bytes& theirs, size_t rowBytes) {
    // A size mismatch is reported first; otherwise the byte index is split by rowBytes into row
    // and column.
    if (ours.size() != theirs.size())
        return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "row %zu, byte %zu: ours 0x%02X, expected 0x%02X", i / rowBytes,
                          i % rowBytes, ours[i], theirs[i]);
            return text;
        }
    return "none";
}

bool OurRaster(const TTiffPage& page, Bytes& raster, std::string& error) {
    // Padding is cleared so comparisons ignore the bits after the last pixel.
    if (!AssembleRaster(page, DecodeBlock, raster, error)) return false;
    ClearPadding(page, raster);
    return true;
}

// The raster that libtiff decodes: the page rewritten uncompressed by tiffcp (same byte
// order, most significant bit first).
bool LibtiffRaster(const std::string& file, const TTiffPage& page, const std::string& dir, Bytes& raster,
                   std::string& error) {
    // tiffcp rewrites page 0 (the ",0" after the name) uncompressed, most significant bit first
    // and in the page's byte order, so UncompressedRaster can read it. plain.tif is overwritten on
    // every call.
    const std::string out = dir + "/plain.tif";
    std::string messages;
    if (RunTiffTool({"tiffcp", "-c", "none", "-f", "msb2lsb", page.BigEndian ? "-B" : "-L", file + ",0", out},
                    &messages) != 0) {
        error = "tiffcp -c none failed: " + messages;
        return false;
    }
    TTiffPage plain;
    if (!ReadTiffPage(ReadFile(out), plain, error) || !UncompressedRaster(plain, raster, error)) return false;
    // If the rewrite still records fill order 2, every byte is bit-reversed to match our
    // most-significant-first raster.
    if (plain.FillOrder == 2)
        for (uint8_t& b : raster)
            b = ReverseBits(b);
    // A different layout would make a byte-for-byte comparison meaningless.
    if (plain.Planar != page.Planar || plain.Width != page.Width || plain.Height != page.Height) {
        error = "tiffcp changed the layout";
        return false;
    }
    ClearPadding(plain, raster);
    return true;
}

// ---- Test images ----------------------------------------------------------------------

struct TImage {
    const char* Name;
    TTiffPage Page; // the fields; Blocks filled by the users
    Bytes Raster;   // rows top first
};

// Row bytes of interleaved samples, ignoring Planar; the test images are all planar configuration
// 1.
size_t RowBytesOf(const TTiffPage& p) { return (size_t(p.Width) * p.SamplesPerPixel * p.BitsPerSample + 7) / 8; }

// The page with its raster as uncompressed strips of rowsPerStrip rows.
TTiffPage Uncompressed(const TImage& image, uint32_t rowsPerStrip) {
    // Cuts the raster into strips of rowsPerStrip rows, with a shorter last strip: height 40 at 6
    // rows gives 7 strips, the last one holding rows 36 to 39. rowsPerStrip must be above 0.
    TTiffPage page = image.Page;
    page.Compression = 1;
    page.RowsPerStrip = rowsPerStrip;
    const size_t rowBytes = RowBytesOf(page);
    for (uint32_t y = 0; y < page.Height; y += rowsPerStrip) {
        const size_t rows = std::min(rowsPerStrip, page.Height - y);
        page.Blocks.emplace_back(image.Raster.begin() + std::ptrdiff_t(y * rowBytes),
                                 image.Raster.begin() + std::ptrdiff_t((y + rows) * rowBytes));
    }
    return page;
}

// Fixed seeds make every run produce the same images. The row kind cycles with y % 8: all 0, all
// 1, stripes whose width (1 to 3) follows y % 3, random runs of up to 2900 pixels, and four rows
// of small flips.
TImage Bilevel(const char* name, uint32_t width, uint32_t height, uint32_t photometric, uint32_t seed) {
    TImage image{name, {}, {}};
    image.Page.Width = width;
    image.Page.Height = height;
    image.Page.Photometric = photometric;
    const size_t rowBytes = (width + 7) / 8;
    image.Raster.assign(rowBytes * height, 0);
    std::mt19937 rng(seed);
    // The row above, kept for the rows made by flipping parts of it.
    std::vector<bool> previous(width, false);
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<bool> px = previous;
        switch (y % 8) {
        case 0: std::fill(px.begin(), px.end(), false); break; // all 0
        case 1: std::fill(px.begin(), px.end(), true); break;  // all 1
        case 2:                                                  // fine detail
            for (uint32_t x = 0; x < width; ++x)
                px[x] = (x / (1 + y % 3)) % 2;
            break;
        case 3: { // long runs
            bool v = rng() & 1;
            for (uint32_t x = 0; x < width;) {
                const uint32_t run = 1 + rng() % 2900;
                for (uint32_t i = 0; i < run && x < width; ++i, ++x)
                    px[x] = v;
                v = !v;
            }
            break;
        }
        default: // small changes to the row above
            // Flips 1 + width / 30 random spans of 1 to 9 pixels, so the row stays close to the
            // one above for the 2-D codings.
            for (uint32_t k = 0; k < 1 + width / 30; ++k) {
                const uint32_t at = rng() % width, len = 1 + rng() % 9;
                for (uint32_t i = at; i < at + len && i < width; ++i)
                    px[i] = !px[i];
            }
        }
        // Set pixels become 1 bits, most significant bit first within each byte.
        for (uint32_t x = 0; x < width; ++x)
            if (px[x]) image.Raster[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        previous = px;
    }
    return image;
}

TImage Bytewise(const char* name, uint32_t width, uint32_t height, uint32_t samples, uint32_t seed) {
    TImage image{name, {}, {}};
    image.Page.Width = width;
    image.Page.Height = height;
    image.Page.BitsPerSample = 8;
    image.Page.SamplesPerPixel = samples;
    // Photometric 2 (RGB) for 3 samples, 1 otherwise.
    image.Page.Photometric = samples == 3 ? 2 : 1;
    std::mt19937 rng(seed);
    image.Raster.resize(size_t(width) * height * samples);
    for (size_t i = 0; i < image.Raster.size(); ++i) {
        // Every fifth row is random. Other rows are flat 40 in the left third, then a gradient of
        // x + 3y plus the sample index, cut to a byte.
        const size_t x = i / samples % width, y = i / samples / width;
        // Flat areas, gradients and noise, so that strings, runs and literals all occur.
        image.Raster[i] = y % 5 == 0 ? uint8_t(rng()) : x < width / 3 ? uint8_t(40) : uint8_t(x + y * 3 + i % samples);
    }
    return image;
}

std::vector<TImage> BilevelImages() {
    // The 13-pixel width leaves padding bits in each row, and the two photometrics cover white as
    // 0 and black as 0.
    return {Bilevel("bilevel 300 x 40, white is 0", 300, 40, 0, 1),
            Bilevel("bilevel 2600 x 17, black is 0", 2600, 17, 1, 2),
            Bilevel("bilevel 13 x 9", 13, 9, 0, 3)};
}

std::vector<TImage> ByteImages() {
    return {Bytewise("gray 97 x 33", 97, 33, 1, 4), Bytewise("RGB 45 x 20", 45, 20, 3, 5),
            Bytewise("gray noise 300 x 200", 300, 200, 1, 6)};
}

class TiffCodecLibtiff : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test of the fixture is skipped when tiffcp cannot be found.
        if (!HaveTiffTool("tiffcp")) GTEST_SKIP() << "libtiff-tools (tiffcp) not installed";
    }
};

} // namespace

// Each image is written uncompressed as one strip, recompressed by tiffcp with each applicable
// option and both strip sizes, then read back and decoded by our codecs.
TEST_F(TiffCodecLibtiff, OurDecodersReadWhatLibtiffWrote) {
    struct TOption {
        std::vector<std::string> Args;
        uint32_t Compression;
        int Kind; // 0 every image, 1 bilevel images, 2 images of byte samples
    };
    // Kind 1 options are fax codings and apply only to 1-bit images; lzw:2 (LZW with the
    // horizontal predictor) applies only to byte images.
    const TOption options[] = {
        {{"-c", "lzw"}, 5, 0},
        {{"-c", "lzw:2"}, 5, 2},
        {{"-c", "packbits"}, 32773, 0},
        {{"-c", "g3"}, 3, 1},
        {{"-c", "g3:2d"}, 3, 1},
        {{"-c", "g3:fill"}, 3, 1},
        {{"-c", "g3:2d:fill"}, 3, 1},
        {{"-c", "g4"}, 4, 1},
        {{"-c", "g3", "-f", "lsb2msb"}, 3, 1},
        {{"-c", "g3:2d:fill", "-f", "lsb2msb"}, 3, 1},
        {{"-c", "g4", "-f", "lsb2msb"}, 4, 1},
    };
    TempDir dir;
    std::vector<TImage> images = BilevelImages();
    for (TImage& i : ByteImages())
        images.push_back(std::move(i));
    int checked = 0;
    for (const TImage& image : images) {
        WriteFile(dir.file("in.tif"), MakeTiff(Uncompressed(image, image.Page.Height)));
        for (const TOption& o : options) {
            const bool bilevel = image.Page.BitsPerSample == 1;
            if ((o.Kind == 1 && !bilevel) || (o.Kind == 2 && bilevel)) continue;
            // "0" adds no -r, so tiffcp picks the strip size; "7" asks for seven rows per strip.
            for (const char* rows : {"0", "7"}) {
                std::string label = std::string(image.Name) + ", tiffcp";
                for (const std::string& a : o.Args)
                    label += " " + a;
                label += std::string(" -r ") + rows;
                SCOPED_TRACE(label);
                std::vector<std::string> args = {"tiffcp"};
                args.insert(args.end(), o.Args.begin(), o.Args.end());
                if (std::string(rows) != "0") args.insert(args.end(), {"-r", rows});
                args.insert(args.end(), {dir.file("in.tif"), dir.file("out.tif")});
                std::string messages, error;
                ASSERT_EQ(RunTiffTool(args, &messages), 0) << messages;
                TTiffPage page;
                ASSERT_TRUE(ReadTiffPage(ReadFile(dir.file("out.tif")), page, error)) << error;
                // Confirms tiffcp used the coding the option asked for.
                ASSERT_EQ(page.Compression, o.Compression);
                Bytes raster;
                ASSERT_TRUE(OurRaster(page, raster, error)) << error;
                Bytes expected = image.Raster;
                // The expected raster loses its padding bits the same way ours does.
                ClearPadding(page, expected);
                EXPECT_TRUE(raster == expected) << "the decoded pixels differ at "
                                                << FirstDifference(raster, expected, RowBytesOf(page));
                ++checked;
            }
        }
    }
    // 3 bilevel images with 10 options (all but lzw:2), plus 3 byte images with 3 options (lzw,
    // lzw:2, packbits), each at 2 strip sizes: 60 + 18 = 78.
    EXPECT_EQ(checked, 3 * 10 * 2 + 3 * 3 * 2);
}

// Our encoders write the strips and MakeTiff wraps them; tiffcp must then decode the original
// pixels, and so must our own decoders.
TEST_F(TiffCodecLibtiff, LibtiffReadsWhatOurEncodersWrote) {
    struct TCoding {
        const char* Name;
        uint32_t Compression, T4Options, FillOrder;
        bool Bilevel;
    };
    const TCoding codings[] = {
        {"LZW", 5, 0, 1, false},          {"LZW", 5, 0, 1, true},
        {"MH", 2, 0, 1, true},            {"MH, fill order 2", 2, 0, 2, true},
        {"T.4 1-D", 3, 0, 1, true},       {"T.4 1-D, fill order 2", 3, 0, 2, true},
        {"T.4 2-D", 3, 1, 1, true},       {"T.4 2-D, fill order 2", 3, 1, 2, true},
        {"T.6", 4, 0, 1, true},           {"T.6, fill order 2", 4, 0, 2, true},
    };
    TempDir dir;
    int checked = 0;
    for (const TCoding& c : codings) {
        for (const TImage& image : c.Bilevel ? BilevelImages() : ByteImages()) {
            // One strip for the whole image, or 6 rows per strip.
            for (uint32_t rowsPerStrip : {image.Page.Height, 6u}) {
                SCOPED_TRACE(std::string(c.Name) + ", " + image.Name + ", rows per strip " +
                             std::to_string(rowsPerStrip));
                TTiffPage page = Uncompressed(image, rowsPerStrip);
                page.Compression = c.Compression;
                page.T4Options = c.T4Options;
                page.FillOrder = c.FillOrder;
                // The fax encoders take white as 0: the rows of a white-is-0 image as they
                // are, the others inverted.
                const int width = int(page.Width);
                const size_t rowBytes = RowBytesOf(page);
                // Each strip gets fresh LZW and fax states, so every strip is coded on its own.
                for (Bytes& strip : page.Blocks) {
                    TMemoryStream out;
                    bool aborted = false;
                    std::unique_ptr<TTiffLzwEncodeState> lzw;
                    TCcittEncodeState fax;
                    for (size_t at = 0; at < strip.size(); at += rowBytes) {
                        Bytes row(strip.begin() + std::ptrdiff_t(at), strip.begin() + std::ptrdiff_t(at + rowBytes));
                        // A black-is-0 image is inverted before a fax coding so white becomes 0
                        // bits; LZW takes the rows as they are.
                        if (c.Compression != 5 && page.Photometric == 1)
                            for (uint8_t& b : row)
                                b = uint8_t(~b);
                        switch (c.Compression) {
                        case 5: TiffLzwEncode(row.data(), int(row.size()), out, &aborted, lzw); break;
                        case 2: CcittEncodeMhRow(row, width, out, int(c.FillOrder), &aborted); break;
                        case 3: CcittEncodeT4Row(row, width, out, int(c.FillOrder), &aborted, c.T4Options & 1, fax); break;
                        case 4: CcittEncodeT6Row(row, width, out, int(c.FillOrder), &aborted, fax); break;
                        }
                    }
                    // Every coding but MH gets one more call without a row after the last row,
                    // before the strip's bytes are taken.
                    if (c.Compression == 5) TiffLzwEncode(nullptr, 0, out, &aborted, lzw);
                    if (c.Compression == 3) CcittEncodeT4Row({}, width, out, int(c.FillOrder), &aborted, c.T4Options & 1, fax);
                    if (c.Compression == 4) CcittEncodeT6Row({}, width, out, int(c.FillOrder), &aborted, fax);
                    ASSERT_FALSE(aborted);
                    strip = out.Data();
                }
                // After the inversion the fax data is white-is-0, so the page is written with
                // photometric 0.
                if (c.Compression != 5) page.Photometric = 0;
                const std::string file = dir.file("ours.tif");
                WriteFile(file, MakeTiff(page));
                Bytes raster, expected = image.Raster;
                std::string error;
                ASSERT_TRUE(LibtiffRaster(file, page, dir.path().string(), raster, error)) << error;
                // The plain rewrite holds the stored bits, so the expected rows are inverted like
                // the encoder input.
                if (c.Compression != 5 && image.Page.Photometric == 1)
                    for (uint8_t& b : expected)
                        b = uint8_t(~b);
                ClearPadding(page, expected);
                EXPECT_TRUE(raster == expected) << "libtiff decodes other pixels at "
                                                << FirstDifference(raster, expected, RowBytesOf(page));
                // And our own decoders agree.
                Bytes ours;
                ASSERT_TRUE(OurRaster(page, ours, error)) << error;
                EXPECT_TRUE(ours == expected) << "our decoders read other pixels at "
                                              << FirstDifference(ours, expected, RowBytesOf(page));
                ++checked;
            }
        }
    }
    // 10 codings, 3 images each, 2 strip sizes: 60.
    EXPECT_EQ(checked, 10 * 3 * 2);
}

// Every page the manifest marks as a valid TIFF with MH, T.4, T.6, LZW or PackBits compression is
// decoded by libtiff (through tiffcp) and by our codecs, and the two are compared, printing one
// table line per page.
TEST_F(TiffCodecLibtiff, CorpusPagesDecodeLikeLibtiff) {
    const std::string corpus = CorpusDir();
    if (corpus.empty()) GTEST_SKIP() << "conformance corpus not present";
    TempDir dir;
    int compared = 0, skipped = 0;
    std::printf("%-60s %-6s %s\n", "file", "comp", "result");
    for (TTsvRow& row : ReadTsv(corpus + "/MANIFEST.tsv")) {
        if (row["format"] != "tiff" || row["expect"] != "valid") continue;
        const std::string path = corpus + "/" + row["file"];
        TTiffPage page;
        std::string error;
        // Pages our reader cannot read are passed over without being counted.
        if (!ReadTiffPage(ReadFile(path), page, error)) continue;
        const uint32_t c = page.Compression;
        if (c != 2 && c != 3 && c != 4 && c != 5 && c != 32773) continue;
        const std::string name = fs::path(path).filename().string();
        SCOPED_TRACE(name);
        Bytes expected, ours;
        // Floating-point predictor pages (3) and pages tiffcp cannot rewrite are counted as
        // skipped.
        if (page.Predictor > 2 || !LibtiffRaster(path, page, dir.path().string(), expected, error)) {
            std::printf("%-60s %-6u skipped: %s\n", name.c_str(), c,
                        page.Predictor > 2 ? "floating-point predictor" : error.substr(0, 60).c_str());
            ++skipped;
            continue;
        }
        const bool decoded = OurRaster(page, ours, error);
        // The old least-significant-bit-first LZW starts with the bits of a clear code in
        // that order (0x00 0x01); it is not supported and must be refused.
        const Bytes& first = page.Blocks.front();
        // Such a page must be refused, and it is neither compared nor counted.
        if (c == 5 && first.size() >= 2 && first[0] == 0x00 && (first[1] & 1)) {
            EXPECT_FALSE(decoded) << "old-style LZW decoded";
            std::printf("%-60s %-6u %s\n", name.c_str(), c, decoded ? "DECODED" : "old-style LZW, refused");
            continue;
        }
        EXPECT_TRUE(decoded) << error;
        EXPECT_TRUE(ours == expected) << "other pixels than libtiff's at "
                                      << FirstDifference(ours, expected, RowBytesOf(page));
        // One table line per compared page: the error, a match, or DIFFERENT.
        std::printf("%-60s %-6u %s\n", name.c_str(), c,
                    !decoded ? error.c_str() : ours == expected ? "same as libtiff" : "DIFFERENT");
        ++compared;
    }
    std::printf("%d pages compared, %d skipped\n", compared, skipped);
    // Fewer than 20 compared pages fails the test, so a corpus whose pages were mostly skipped
    // does not pass unnoticed.
    EXPECT_GE(compared, 20);
}
