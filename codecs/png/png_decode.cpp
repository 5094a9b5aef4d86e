#include "codecs/png/png_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "codecs/png/png_lib.h"
#include "image/rows.h"
#include "io/bytereader.h"
#include "io/limits.h"

namespace tw {

namespace {

// How one row, after the libpng transformations, lands in the bitmap.
enum class TPngRowKind {
    Bits1,       // packed 1-bit gray -> ie1g (alpha from a tRNS gray value)
    Index8,      // 8-bit palette index -> ie8p (alpha from the tRNS table)
    Gray8,       // -> ie8g
    Gray16,      // little-endian words -> ie16g
    GrayAlpha8,  // gray, alpha -> ie8g + alpha
    GrayAlpha16, // little-endian gray word, alpha word -> ie16g + alpha (high byte)
    BGR,         // -> ie24RGB
    BGRA,        // -> ie24RGB + alpha
};

size_t RowBytesOf(TPngRowKind kind, size_t width) {
    switch (kind) {
    case TPngRowKind::Bits1: return (width + 7) / 8;
    case TPngRowKind::Index8:
    case TPngRowKind::Gray8: return width;
    case TPngRowKind::Gray16:
    case TPngRowKind::GrayAlpha8: return width * 2;
    case TPngRowKind::BGR: return width * 3;
    case TPngRowKind::GrayAlpha16:
    case TPngRowKind::BGRA: return width * 4;
    }
    return 0;
}

bool HasAlphaSamples(TPngRowKind kind) {
    return kind == TPngRowKind::GrayAlpha8 || kind == TPngRowKind::GrayAlpha16 || kind == TPngRowKind::BGRA;
}

// Transparency that the adapter applies itself (rows that libpng leaves untouched).
struct TPngKeyedAlpha {
    int GrayBit = -1;     // Bits1: the transparent bit value, -1 none
    uint8_t Alpha[256];   // Index8: alpha of each palette index
};

// Moves one decoded row into bitmap row `dst` and alpha row `alpha` (may be null).
void StoreRow(TPngRowKind kind, const uint8_t* src, size_t width, uint8_t* dst, uint8_t* alpha,
              const TPngKeyedAlpha& keyed) {
    switch (kind) {
    case TPngRowKind::Bits1:
        std::memcpy(dst, src, RowBytesOf(kind, width));
        if (alpha)
            for (size_t x = 0; x < width; ++x) {
                int bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
                alpha[x] = bit == keyed.GrayBit ? 0 : 255;
            }
        return;
    case TPngRowKind::Index8:
        std::memcpy(dst, src, width);
        if (alpha)
            for (size_t x = 0; x < width; ++x) alpha[x] = keyed.Alpha[src[x]];
        return;
    case TPngRowKind::Gray8:
    case TPngRowKind::Gray16:
    case TPngRowKind::BGR: std::memcpy(dst, src, RowBytesOf(kind, width)); return;
    case TPngRowKind::GrayAlpha8:
        for (size_t x = 0; x < width; ++x) {
            dst[x] = src[2 * x];
            alpha[x] = src[2 * x + 1];
        }
        return;
    case TPngRowKind::GrayAlpha16:
        for (size_t x = 0; x < width; ++x) {
            dst[2 * x] = src[4 * x];
            dst[2 * x + 1] = src[4 * x + 1];
            alpha[x] = src[4 * x + 3];
        }
        return;
    case TPngRowKind::BGRA:
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(dst + 3 * x, src + 4 * x, 3);
            alpha[x] = src[4 * x + 3];
        }
        return;
    }
}

// The reverse of StoreRow, used before each row of an interlaced image: libpng
// fills in only the pixels of the current pass and keeps the rest of the buffer.
void LoadRow(TPngRowKind kind, uint8_t* buf, size_t width, const uint8_t* dst, const uint8_t* alpha) {
    switch (kind) {
    case TPngRowKind::Bits1:
    case TPngRowKind::Index8:
    case TPngRowKind::Gray8:
    case TPngRowKind::Gray16:
    case TPngRowKind::BGR: std::memcpy(buf, dst, RowBytesOf(kind, width)); return;
    case TPngRowKind::GrayAlpha8:
        for (size_t x = 0; x < width; ++x) {
            buf[2 * x] = dst[x];
            buf[2 * x + 1] = alpha[x];
        }
        return;
    case TPngRowKind::GrayAlpha16:
        for (size_t x = 0; x < width; ++x) {
            buf[4 * x] = dst[2 * x];
            buf[4 * x + 1] = dst[2 * x + 1];
            buf[4 * x + 2] = alpha[x];
            buf[4 * x + 3] = alpha[x];
        }
        return;
    case TPngRowKind::BGRA:
        for (size_t x = 0; x < width; ++x) {
            std::memcpy(buf + 4 * x, dst + 3 * x, 3);
            buf[4 * x + 3] = alpha[x];
        }
        return;
    }
}

// What png_read_info left in the info structure. Plain data only: it is filled
// inside a guarded region. The pointers belong to libpng's info structure.
struct TPngRawHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
    png_byte channels = 0;
    png_textp text = nullptr;
    int textCount = 0;
    png_color_16p background = nullptr;
    png_colorp palette = nullptr;
    int paletteCount = 0;
    bool hasTrns = false;
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    png_uint_32 xppm = 0, yppm = 0;
};

void GetRawHeader(png_structp png, png_infop info, TPngRawHeader& h) {
    png_get_IHDR(png, info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace, &h.compression,
                 &h.filter);
    h.channels = png_get_channels(png, info);
    if (!png_get_text(png, info, &h.text, &h.textCount)) h.textCount = 0;
    if (!png_get_bKGD(png, info, &h.background)) h.background = nullptr;
    if (!png_get_PLTE(png, info, &h.palette, &h.paletteCount)) h.paletteCount = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        h.hasTrns = png_get_tRNS(png, info, &h.transAlpha, &h.transCount, &h.transColor) != 0;
    }
    h.xppm = png_get_x_pixels_per_meter(png, info);
    h.yppm = png_get_y_pixels_per_meter(png, info);
}

// A sample of the given bit depth scaled to 8 bits.
uint8_t SampleTo8(unsigned value, int bitDepth) {
    if (bitDepth == 16) return uint8_t(value >> 8);
    unsigned max = (1u << bitDepth) - 1;
    if (value >= max) return 255;
    return uint8_t(value * 255 / max);
}

void AppendTexts(const TPngRawHeader& h, int from, TPngFileInfo& info) {
    for (int i = std::max(from, 0); i < h.textCount; ++i) {
        const png_text& t = h.text[i];
        info.Texts.emplace_back(t.key ? t.key : "", t.text ? t.text : "");
    }
}

void CopyHeader(const TPngRawHeader& h, TPngFileInfo& info) {
    info.HeaderRead = true;
    info.Width = h.width;
    info.Height = h.height;
    info.BitDepth = h.bitDepth;
    info.ColorType = h.colorType;
    switch (h.colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: info.SamplesPerPixel = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: info.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB: info.SamplesPerPixel = 3; break;
    default: info.SamplesPerPixel = 4; break;
    }
    info.Interlaced = h.interlace != PNG_INTERLACE_NONE;
    info.Palette.clear();
    for (int i = 0; i < h.paletteCount; ++i)
        info.Palette.push_back(MakeRGB(h.palette[i].red, h.palette[i].green, h.palette[i].blue));
    // bKGD: libpng fills red/green/blue from the palette entry for palette images,
    // and with the gray value for gray images; samples are at the file's bit depth.
    info.HasBackground = h.background != nullptr;
    if (h.background) {
        const png_color_16& b = *h.background;
        if (h.colorType == PNG_COLOR_TYPE_PALETTE)
            info.Background = MakeRGB(uint8_t(b.red), uint8_t(b.green), uint8_t(b.blue));
        else if (h.colorType & PNG_COLOR_MASK_COLOR)
            info.Background = MakeRGB(SampleTo8(b.red, h.bitDepth), SampleTo8(b.green, h.bitDepth),
                                      SampleTo8(b.blue, h.bitDepth));
        else {
            uint8_t g = SampleTo8(b.gray, h.bitDepth);
            info.Background = MakeRGB(g, g, g);
        }
    }
    info.XPixelsPerMetre = h.xppm;
    info.YPixelsPerMetre = h.yppm;
    info.Texts.clear();
    AppendTexts(h, 0, info);
}

// Turns what the guarded region recorded into the outcome: engine exceptions are
// rethrown, library errors set the abort flag with libpng's message.
void ReportFailure(TPngContext& context, TIEProgressRecord& progress) {
    if (context.Pending) std::rethrow_exception(context.Pending);
    std::string reason = context.EndOfStream ? "PNG: the data ends early: " : "PNG: ";
    reason += context.Message[0] ? context.Message : "the decoder failed";
    // libpng checks IHDR by warning about each fault and failing with a generic text.
    if (reason.find("IHDR") != std::string::npos && context.LastWarning[0])
        reason += std::string(" (") + context.LastWarning + ")";
    progress.Abort(reason);
}

std::string SizeText(uint32_t w, uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

} // namespace

int PngDpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
    return int(std::nearbyint(double(pixelsPerMetre) / 100.0 * 2.54));
}

namespace {

// The chunks after the image data of the PNG at the stream's position, when they can be
// read ahead of it: only text and time chunks, then IEND. Walks the chunk headers (at
// most 65536 of them) and returns to where it started; a file that ends early, or a
// tail of anything else, gives nothing.
struct TPngTail {
    bool Known = false;                            // the tail is as described above
    std::vector<std::pair<int64_t, uint32_t>> Chunks; // offset and whole length of each text chunk
};

TPngTail ScanTail(TStream& stream) {
    constexpr size_t MostChunks = 64;
    constexpr int64_t MostBytes = 1 << 20;
    const int64_t start = stream.Position(), size = stream.Size();
    TPngTail tail;
    bool inData = false, afterData = false;
    int64_t pos = start + 8, tailBytes = 0;
    for (int chunk = 0; chunk < 65536 && pos + 12 <= size; ++chunk) {
        uint8_t head[8];
        stream.SetPosition(pos);
        if (stream.Read(head, 8) != 8) break;
        const uint32_t length = LoadBE32(head);
        if (length > 0x7fffffffu || int64_t(length) + 12 > size - pos) break;
        const uint8_t* type = head + 4;
        const int64_t whole = int64_t(length) + 12;
        if (!afterData && std::memcmp(type, "IDAT", 4) == 0) {
            inData = true;
        } else if (inData) {
            afterData = true;
            if (std::memcmp(type, "IEND", 4) == 0) {
                tail.Known = true;
                break;
            }
            const bool text = std::memcmp(type, "tEXt", 4) == 0 || std::memcmp(type, "zTXt", 4) == 0 ||
                              std::memcmp(type, "iTXt", 4) == 0 || std::memcmp(type, "tIME", 4) == 0;
            tailBytes += whole;
            if (!text || tail.Chunks.size() == MostChunks || tailBytes > MostBytes) break;
            tail.Chunks.emplace_back(pos, uint32_t(whole));
        }
        pos += whole;
    }
    if (!tail.Known) tail.Chunks.clear();
    stream.SetPosition(start);
    return tail;
}

// One decode: the library objects, the context their callbacks share, and what each step
// leaves for the next.
class TPngDecodeRun {
  public:
    TPngDecodeRun(TStream& stream, TIEBitmap& bitmap, const TPngDecodeOptions& options, TPngFileInfo& info,
                  TIEProgressRecord& progress)
        : stream_(stream), bitmap_(bitmap), options_(options), info_(info), progress_(progress),
          context_(MakeContext(stream)), handle_(context_) {}

    void Run() {
        if (!handle_.Valid()) {
            progress_.Abort("PNG: cannot create the decoder");
            return;
        }
        if (options_.BeforeRows && !options_.HeaderOnly) {
            streamStart_ = stream_.Position();
            tail_ = ScanTail(stream_);
        }
        if (!ReadHeaderChunks() || options_.HeaderOnly) return;
        if (!CheckDecodable() || !AllocateTarget()) return;
        PlanRows();
        if (!SetTransformations() || !DecodeRows()) return;
        ReadEnd();
    }

  private:
    static TPngContext MakeContext(TStream& stream) {
        TPngContext c;
        c.Stream = &stream;
        c.MemoryBudget = PngReadMemoryBudget;
        return c;
    }

    bool Failed() {
        ReportFailure(context_, progress_);
        return false;
    }

    bool ReadHeaderChunks() {
        png_structp png = handle_.png;
        png_infop pinfo = handle_.info;
        TPngRawHeader& raw = raw_;
        const bool ok = PngGuard(png, [&] {
            PngSetReadFn(png, context_);
            // libpng keeps its own side limit (a million pixels) unless ours is higher, so that
            // raising TARNWICK_MAX_SIDE raises both; within it our own check speaks first.
            const auto side = png_uint_32(std::clamp<int64_t>(ImageLimits().MaxSide, 1000000, 0x7fffffff));
            png_set_user_limits(png, side, side);
            png_set_chunk_cache_max(png, PngChunkCacheMax);
            png_set_chunk_malloc_max(png, PngChunkMallocMax);
            png_read_info(png, pinfo);
            GetRawHeader(png, pinfo, raw);
        });
        if (!ok) return Failed();
        CopyHeader(raw_, info_);
        // Room for the row buffers libpng makes for this image: the current and the previous
        // row at up to 8 bytes a pixel after the transformations, and the interlace space.
        context_.MemoryBudget += 4 * (uint64_t(raw_.width) * 8 + 64);
        return true;
    }

    // Refuses sizes the engine will not decode, and sizes this file cannot fill, before
    // anything is allocated.
    bool CheckDecodable() {
        const uint32_t width = raw_.width, height = raw_.height;
        if (std::string tooLarge = CheckImageSize(width, height); !tooLarge.empty()) {
            progress_.Abort("PNG: " + tooLarge);
            return false;
        }
        const uint64_t fileRowBytes = (uint64_t(width) * raw_.channels * unsigned(raw_.bitDepth) + 7) / 8;
        const uint64_t rawBytes = (fileRowBytes + 1) * height;
        const int64_t left = std::max<int64_t>(stream_.Size() - stream_.Position(), 0);
        if (rawBytes > PngMaxInflateRatio * (uint64_t(left) + 1)) {
            progress_.Abort("PNG: " + SizeText(width, height) + " pixels cannot come from the " +
                            std::to_string(left) + " bytes left in the file");
            return false;
        }
        return true;
    }

    // Chooses the bitmap's format and allocates it.
    bool AllocateTarget() {
        const int bitDepth = raw_.bitDepth, colorType = raw_.colorType;
        const bool gray = colorType == PNG_COLOR_TYPE_GRAY;
        const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
        const bool native = options_.NativePixelFormat && (bitDepth == 8 || bitDepth == 16) && (gray || palette);
        TIEPixelFormat wanted = ie24RGB;
        if (gray && bitDepth == 1)
            wanted = ie1g;
        else if (native && palette)
            wanted = ie8p;
        else if (native)
            wanted = bitDepth == 16 ? ie16g : ie8g;

        if (!bitmap_.Allocate(int(raw_.width), int(raw_.height), wanted)) {
            progress_.Abort("PNG: not enough memory for " + SizeText(raw_.width, raw_.height) + " pixels");
            return false;
        }
        got_ = bitmap_.PixelFormat();
        // A bitmap that cannot hold 16-bit gray (a device bitmap) gets 8-bit gray.
        if (got_ != wanted && !(wanted == ie16g && got_ == ie8g)) {
            progress_.Abort(std::string("PNG: the bitmap cannot hold ") + PixelFormatName(wanted) + " pixels");
            return false;
        }
        if (got_ == ie8p) {
            for (size_t i = 0; i < info_.Palette.size() && i < 256; ++i)
                bitmap_.SetPaletteColor(int(i), info_.Palette[i]);
            bitmap_.ColorCount = 1 << bitDepth;
        }
        return true;
    }

    // How a decoded row reaches the bitmap, and the alpha that tRNS gives palette and
    // 1-bit images.
    void PlanRows() {
        std::fill(std::begin(keyed_.Alpha), std::end(keyed_.Alpha), uint8_t(255));
        if (got_ == ie1g) {
            kind_ = TPngRowKind::Bits1;
            if (raw_.hasTrns && raw_.transColor) {
                keyed_.GrayBit = raw_.transColor->gray <= 1 ? int(raw_.transColor->gray) : -1;
                keyedAlpha_ = true;
            }
        } else if (got_ == ie8p) {
            kind_ = TPngRowKind::Index8;
            if (raw_.hasTrns && raw_.transAlpha) {
                for (int i = 0; i < raw_.transCount && i < 256; ++i) keyed_.Alpha[i] = raw_.transAlpha[i];
                keyedAlpha_ = true;
            }
        } else if (got_ == ie8g) {
            kind_ = raw_.hasTrns ? TPngRowKind::GrayAlpha8 : TPngRowKind::Gray8;
        } else if (got_ == ie16g) {
            kind_ = raw_.hasTrns ? TPngRowKind::GrayAlpha16 : TPngRowKind::Gray16;
        }
    }

    // The libpng transformations for the row kind. Transparency (tRNS) becomes alpha for
    // every colour type.
    bool SetTransformations() {
        png_structp png = handle_.png;
        png_infop pinfo = handle_.info;
        const int bitDepth = raw_.bitDepth, colorType = raw_.colorType;
        const bool gray = colorType == PNG_COLOR_TYPE_GRAY;
        const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
        const bool hasTrns = raw_.hasTrns;
        const TPngRowKind kind = kind_;
        const TIEPixelFormat got = got_;
        int passes = 1;
        size_t rowBytes = 0;
        png_byte channels = 0;
        const bool ok = PngGuard(png, [&] {
            if (kind == TPngRowKind::BGR) {
                if (palette || (gray && bitDepth < 8) || hasTrns) png_set_expand(png);
                if (bitDepth == 16) png_set_strip_16(png);
                if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
                png_set_bgr(png);
            } else if (kind != TPngRowKind::Bits1 && kind != TPngRowKind::Index8) {
                if (hasTrns) png_set_tRNS_to_alpha(png);
                if (bitDepth == 16) {
                    if (got == ie16g)
                        png_set_swap(png);
                    else
                        png_set_strip_16(png);
                }
            }
            passes = png_set_interlace_handling(png);
            png_read_update_info(png, pinfo);
            rowBytes = png_get_rowbytes(png, pinfo);
            channels = png_get_channels(png, pinfo);
        });
        if (!ok) return Failed();
        passes_ = passes;
        rowBytes_ = rowBytes;
        if (kind_ == TPngRowKind::BGR && channels == 4) kind_ = TPngRowKind::BGRA;
        if (rowBytes_ != RowBytesOf(kind_, raw_.width)) {
            progress_.Abort("PNG: unexpected decoded row layout");
            return false;
        }
        return true;
    }

    bool DecodeRows() {
        TIEBitmap* alpha = nullptr;
        if (HasAlphaSamples(kind_) || keyedAlpha_) {
            alpha = bitmap_.AlphaChannel();
            if (!alpha || alpha->IsEmpty()) {
                progress_.Abort("PNG: not enough memory for the alpha channel");
                return false;
            }
            alpha->Full = false;
        }
        png_structp png = handle_.png;
        const uint32_t width = raw_.width, height = raw_.height;
        std::vector<uint8_t> row(rowBytes_);
        const TIERows rows(bitmap_);
        std::optional<TIERows> alphaRows;
        if (alpha) alphaRows.emplace(*alpha);
        // Rows go out as they are finished when the rows come once each and the header
        // chunks are the whole record; from here on rows are reached through `rows` only.
        const bool publish = options_.BeforeRows && tail_.Known && passes_ == 1 && rows.Shared() &&
                             (!alphaRows || alphaRows->Shared()) && ReadTailTexts();
        if (publish) options_.BeforeRows();
        // Rows that StoreRow would only copy are decoded straight into the bitmap.
        const bool direct = !alphaRows && (kind_ == TPngRowKind::BGR || kind_ == TPngRowKind::Gray8 ||
                                           kind_ == TPngRowKind::Gray16 || kind_ == TPngRowKind::Index8 ||
                                           kind_ == TPngRowKind::Bits1);
        progress_.Begin(int64_t(height) * passes_);
        for (int pass = 0; pass < passes_ && !progress_.Aborted(); ++pass) {
            for (uint32_t r = 0; r < height && !progress_.Aborted(); ++r) {
                uint8_t* dst = rows[r];
                uint8_t* arow = alphaRows ? (*alphaRows)[r] : nullptr;
                if (direct) {
                    if (!PngGuard(png, [&] { png_read_row(png, dst, nullptr); })) return Failed();
                } else {
                    if (passes_ > 1) LoadRow(kind_, row.data(), width, dst, arow);
                    uint8_t* buffer = row.data();
                    if (!PngGuard(png, [&] { png_read_row(png, buffer, nullptr); })) return Failed();
                    StoreRow(kind_, buffer, width, dst, arow, keyed_);
                }
                if (publish) progress_.RowsDone(int(r) + 1);
                progress_.Step();
            }
        }
        return !progress_.Aborted();
    }

    // The text chunks after the image data, read ahead through a second decoder that sees
    // the header and those chunks alone, so that the texts are known before the rows. The
    // file's own end is read as always; ReadEnd checks that it gave the same texts.
    bool ReadTailTexts() {
        if (tail_.Chunks.empty()) return true;
        // The same handlers see the same bytes only while libpng's chunk limit is far.
        if (raw_.textCount + int(tail_.Chunks.size()) >= int(PngChunkCacheMax) / 2) return false;
        // The main decoder goes on reading where it stopped.
        struct TKeepPosition {
            TStream& stream;
            const int64_t at = stream.Position();
            ~TKeepPosition() { stream.SetPosition(at); }
        } keep{stream_};
        std::vector<uint8_t> bytes(8 + 25);
        stream_.SetPosition(streamStart_);
        if (stream_.Read(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) return false;
        for (const auto& [offset, length] : tail_.Chunks) {
            const size_t at = bytes.size();
            bytes.resize(at + length);
            stream_.SetPosition(offset);
            if (stream_.Read(bytes.data() + at, length) != int64_t(length)) return false;
        }
        // An empty IDAT ends the header chunks.
        static constexpr uint8_t idat[12] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
        bytes.insert(bytes.end(), std::begin(idat), std::end(idat));

        TMemoryViewStream view(bytes.data(), bytes.size());
        TPngContext context = MakeContext(view);
        TPngReadHandle handle(context);
        if (!handle.Valid()) return false;
        png_textp text = nullptr;
        int count = 0;
        const bool ok = PngGuard(handle.png, [&] {
            PngSetReadFn(handle.png, context);
            png_set_chunk_cache_max(handle.png, PngChunkCacheMax);
            png_set_chunk_malloc_max(handle.png, PngChunkMallocMax);
            png_read_info(handle.png, handle.info);
            if (!png_get_text(handle.png, handle.info, &text, &count)) count = 0;
        });
        if (!ok) return false;
        for (int i = 0; i < count; ++i)
            info_.Texts.emplace_back(text[i].key ? text[i].key : "", text[i].text ? text[i].text : "");
        readAhead_ = count;
        return true;
    }

    // The chunks after the image data; text found there is kept as well. A file that
    // merely lacks its last chunks still holds the whole image.
    void ReadEnd() {
        png_structp png = handle_.png;
        png_infop pinfo = handle_.info;
        TPngRawHeader& raw = raw_;
        const int textsBefore = raw_.textCount;
        const bool ok = PngGuard(png, [&] {
            png_read_end(png, pinfo);
            if (!png_get_text(png, pinfo, &raw.text, &raw.textCount)) raw.textCount = 0;
        });
        if (!ok) {
            if (context_.EndOfStream && !context_.Pending) return;
            ReportFailure(context_, progress_);
            return;
        }
        if (readAhead_ > 0) {
            // Texts read ahead went out with the record before the rows: they must be
            // what the end of the file holds.
            const auto first = info_.Texts.end() - readAhead_;
            const std::vector<std::pair<std::string, std::string>> ahead(first, info_.Texts.end());
            info_.Texts.erase(first, info_.Texts.end());
            const size_t before = info_.Texts.size();
            AppendTexts(raw_, textsBefore, info_);
            if (info_.Texts.size() - before != ahead.size() ||
                !std::equal(ahead.begin(), ahead.end(), info_.Texts.begin() + ptrdiff_t(before)))
                progress_.Abort("PNG: the text after the image data read differently the second time");
            return;
        }
        AppendTexts(raw_, textsBefore, info_);
    }

    TStream& stream_;
    TIEBitmap& bitmap_;
    const TPngDecodeOptions& options_;
    TPngFileInfo& info_;
    TIEProgressRecord& progress_;
    TPngContext context_;
    TPngReadHandle handle_;
    TPngRawHeader raw_;
    TIEPixelFormat got_ = ieNone;
    TPngRowKind kind_ = TPngRowKind::BGR;
    TPngKeyedAlpha keyed_;
    bool keyedAlpha_ = false;
    int passes_ = 1;
    size_t rowBytes_ = 0;
    int64_t streamStart_ = 0;
    TPngTail tail_;
    int readAhead_ = 0; // texts of tail_ already in info_
};

} // namespace

void PngDecode(TStream& stream, TIEBitmap& bitmap, const TPngDecodeOptions& options, TPngFileInfo& info,
               TIEProgressRecord& progress) {
    TPngDecodeRun(stream, bitmap, options, info, progress).Run();
}

} // namespace tw
