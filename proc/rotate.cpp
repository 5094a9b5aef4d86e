// Rotation algorithms: exact quarter turns, the three-shear rotation with optional
// blending, nearest-neighbour rotation of 1-bit and 8-bit images, the padded
// nearest-neighbour rotation of the other formats and the inverse-mapped bilinear /
// bicubic rotation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "image/errors.h"
#include "proc/geometry_impl.h"

namespace tw::proc {

// Copies all 256 palette entries, and only when both bitmaps are ie8p; for any other pair of
// formats it does nothing.
void CopyPalette(TIEBitmap& source, TIEBitmap& target) {
    if (source.PixelFormat() != ie8p || target.PixelFormat() != ie8p) return;
    for (int i = 0; i < 256; ++i) target.SetPaletteColor(i, source.PaletteColor(i));
}

// Returns how many quarter turns (0..3) an angle in degrees is when it is a whole multiple of 90,
// and -1 otherwise, including for NaN and infinities. For example, -90 gives a remainder of -90,
// which becomes 270 and then 3 turns; 450 gives 90 and 1 turn.
int QuarterTurnsOf(double angle) {
    if (!std::isfinite(angle)) return -1;
    double m = std::fmod(angle, 360.0); // exact
    if (m < 0) m += 360.0;
    if (std::fmod(m, 90.0) != 0.0) return -1;
    // m is below 360 except when a tiny negative remainder plus 360 rounds to 360.0; the mask
    // folds that 4 back to 0.
    return int(m / 90.0) & 3;
}

// Allocates a scratch result of the given size and format, checking the size first.
static void AllocateResult(TIEBitmap& result, int64_t width, int64_t height, TIEPixelFormat format,
                           int64_t limitBytes) {
    // The size is checked against limitBytes while it is still 64-bit, before the int casts below
    // could truncate it.
    CheckImageSize(width, height, format, limitBytes);
    AllocateOrThrow(result, int(width), int(height), format);
    // Allocation can succeed with a different pixel format than asked for; callers write pixels of
    // `format`, so that case is an error too.
    if (result.PixelFormat() != format)
        throw EIELimitError(std::string("Cannot hold a ") + PixelFormatName(format) + " result");
}

// ---- quarter turns ---------------------------------------------------------------------

// Quarter turns of memory and device images go tile by tile: a tile of target rows
// reads one pixel from each of kTurnTile source rows, whose lines stay cached for the
// next target rows, which read their neighbours.
constexpr int kTurnTile = 256;

// One tile of a quarter turn: target rows [y0, y1) x target columns [x0, x1), whole
// pixels of P bytes.
template <int P>
static void TurnTile(const TRowSet& rows, const TIERows& dst, int W, int H, int x0, int x1, int y0, int y1,
                     int turns) {
    // Only odd turns reach here. Target column x reads source row x (turns 1) or H - 1 - x (turns
    // 3), always at the same byte offset within that row. With W = 4 and H = 3, for example, a
    // quarter turn gives target (0, 0) = source (3, 0).
    for (int y = y0; y < y1; ++y) {
        uint8_t* d = dst[y];
        if (turns == 1) { // target (x, y) = source (W - 1 - y, x)
            const size_t off = size_t(W - 1 - y) * P;
            for (int x = x0; x < x1; ++x) std::memcpy(d + size_t(x) * P, rows[x] + off, P);
        } else { // target (x, y) = source (y, H - 1 - x)
            const size_t off = size_t(y) * P;
            for (int x = x0; x < x1; ++x) std::memcpy(d + size_t(x) * P, rows[H - 1 - x] + off, P);
        }
    }
}

// Target rows [y0, y1), tile by tile.
template <int P>
static void TurnTiles(const TRowSet& rows, const TIERows& dst, int W, int H, int Wn, int y0, int y1, int turns) {
    // Each tile spans kTurnTile target columns, which means kTurnTile source rows, for all target
    // rows of the band.
    for (int x0 = 0; x0 < Wn; x0 += kTurnTile)
        TurnTile<P>(rows, dst, W, H, x0, std::min(Wn, x0 + kTurnTile), y0, y1, turns);
}

static void TurnTilesAny(const TRowSet& rows, const TIERows& dst, int W, int H, int Wn, int y0, int y1, int turns,
                         int P) {
    // The fixed pixel sizes make each memcpy size a compile-time constant.
    switch (P) {
    case 1: TurnTiles<1>(rows, dst, W, H, Wn, y0, y1, turns); return;
    case 2: TurnTiles<2>(rows, dst, W, H, Wn, y0, y1, turns); return;
    case 3: TurnTiles<3>(rows, dst, W, H, Wn, y0, y1, turns); return;
    case 4: TurnTiles<4>(rows, dst, W, H, Wn, y0, y1, turns); return;
    case 6: TurnTiles<6>(rows, dst, W, H, Wn, y0, y1, turns); return;
    default: return;
    }
}

// dst pixel x = src pixel W - 1 - x, pixels of P bytes.
template <int P> static void ReverseRowP(const uint8_t* src, uint8_t* dst, int W) {
    for (int x = 0; x < W; ++x) std::memcpy(dst + size_t(x) * P, src + size_t(W - 1 - x) * P, P);
}

static void ReverseRow(const uint8_t* src, uint8_t* dst, int W, int P) {
    switch (P) {
    case 1: ReverseRowP<1>(src, dst, W); return;
    case 2: ReverseRowP<2>(src, dst, W); return;
    case 3: ReverseRowP<3>(src, dst, W); return;
    case 4: ReverseRowP<4>(src, dst, W); return;
    case 6: ReverseRowP<6>(src, dst, W); return;
    default:
        // Pixel sizes without a template instantiation copy with a runtime size.
        for (int x = 0; x < W; ++x) std::memcpy(dst + size_t(x) * size_t(P), src + size_t(W - 1 - x) * size_t(P), size_t(P));
    }
}

// The mask also normalises negative counts (-1 & 3 is 3, a clockwise quarter turn). Odd turns swap
// width and height. The target is allocated here through AllocateResult, which throws when the
// size exceeds limitBytes or the format cannot be held.
void QuarterTurn(TIEBitmap& source, TIEBitmap& target, int ccwTurns, int64_t limitBytes) {
    const int W = source.Width(), H = source.Height();
    const TIEPixelFormat f = source.PixelFormat();
    const int turns = ccwTurns & 3;
    const bool odd = turns & 1;
    const int Wn = odd ? H : W, Hn = odd ? W : H;
    AllocateResult(target, Wn, Hn, f, limitBytes);
    const TRowSet rows(source);
    // P of 0 marks 1-bit rows, which are addressed bit by bit rather than in whole bytes.
    const int P = f == ie1g ? 0 : PixelBytes(f);
    TAccessScope write(target, iedWrite);
    const TIERows dst(target);
    const bool parallel = CanShareRows({&dst});

    // 1-bit images, half turns and zero turns always take the row-by-row path; the tiled path is
    // used only for odd turns of byte pixels when dst.Shared() holds.
    if (P == 0 || turns == 0 || turns == 2 || !dst.Shared()) {
        // One target row at a time.
        const size_t targetRow = size_t(target.RowLength());
        RowBands(Hn, int64_t(targetRow), parallel, [&](int64_t first, int64_t end) {
            for (int64_t yy = first; yy < end; ++yy) {
                const int y = int(yy);
                uint8_t* d = dst[y];
                if (P == 0) {
                    // SetBit only sets bits, so the row is cleared first; that yields the 0 pixels
                    // and zeroes the padding bits.
                    std::memset(d, 0, targetRow);
                    for (int x = 0; x < Wn; ++x) {
                        bool bit = turns == 1   ? GetBit(rows[x], W - 1 - y)
                                   : turns == 3 ? GetBit(rows[H - 1 - x], y)
                                   : turns == 2 ? GetBit(rows[H - 1 - y], W - 1 - x)
                                                : GetBit(rows[y], x);
                        if (bit) SetBit(d, x, true);
                    }
                } else if (turns == 2) {
                    // In a half turn, target row y is source row H - 1 - y with its pixels in
                    // reverse order; Wn equals W here.
                    ReverseRow(rows[H - 1 - y], d, Wn, P);
                } else {
                    for (int x = 0; x < Wn; ++x) {
                        const uint8_t* s = turns == 1   ? rows[x] + size_t(W - 1 - y) * size_t(P)
                                           : turns == 3 ? rows[H - 1 - x] + size_t(y) * size_t(P)
                                                        : rows[y] + size_t(x) * size_t(P);
                        std::memcpy(d + size_t(x) * size_t(P), s, size_t(P));
                    }
                }
            }
        });
    } else {
        // Bands of whole tile rows.
        const TIEBands bands(Hn, 1, kTurnTile);
        RowBands(bands, parallel, [&](int b) {
            TurnTilesAny(rows, dst, W, H, Wn, int(bands.First(b)), int(bands.End(b)), turns, P);
        });
    }
    // Palette colours do not depend on position, so the ie8p palette is copied unchanged.
    CopyPalette(source, target);
}

void QuarterTurnInPlace(TIEBitmap& image, int ccwTurns, int64_t limitBytes) {
    if ((ccwTurns & 3) == 0) return;
    // The image's storage moves to a scratch, the image is allocated anew at the turned
    // size and the pixels are turned straight into it.
    TIEBitmap source;
    // After the transfer, image has no pixels and source holds the old ones, so QuarterTurn can
    // allocate image at the turned size.
    image.TransferStorageTo(source);
    try {
        QuarterTurn(source, image, ccwTurns, limitBytes);
    } catch (...) {
        source.TransferStorageTo(image); // put the image back as it was
        throw;
    }
}

// ---- three-shear rotation -------------------------------------------------------------------

// Blend of two samples with A/4096 of prev and the rest of cur, rounded half up
// (the sum plus 2048, divided by 4096 with the floor), so that blending a sample with
// itself gives it back.
static inline uint8_t Blend(int prev, int cur, int A) {
    // For example, prev 0, cur 255 and A 2048 give (522240 + 2048) >> 12 = 128, so the exact value
    // 127.5 rounds up.
    return uint8_t(ClampByte((int64_t(prev) * A + int64_t(cur) * (4096 - A) + 2048) >> 12));
}

namespace {

// A plain top-down pixel buffer of L bytes per pixel.
struct TPlane {
    // L is bytes per pixel; rows are packed with no padding, W * L bytes each.
    int W = 0, H = 0, L = 0;
    std::vector<uint8_t> data;
    void Init(int w, int h, int l, const uint8_t* fill) {
        // The size is checked before resize, so an oversized plane fails before any memory is
        // taken.
        CheckWorkSize(w, h, l);
        W = w;
        H = h;
        L = l;
        data.resize(size_t(w) * size_t(h) * size_t(l));
        // Every pixel starts as the L-byte fill colour, so pixels a shear never writes show the
        // background.
        FillPixels(data.data(), w * h, fill, l);
    }
    // There is no bounds check; callers must keep x < W and y < H.
    uint8_t* At(int x, int y) { return data.data() + (size_t(y) * size_t(W) + size_t(x)) * size_t(L); }
};

} // namespace

// One line of a shear pass: count pixels, src(i) giving pixel i, are shifted by o into a
// line of limit pixels, dst(t) giving pixel t. With antialias each pixel is blended with
// its predecessor by A/4096 (the first with the background), and the pixel after the
// last, when A > 0, blends the last with the background. The predecessor is the previous
// source pixel (the first pass) or the previous one that landed inside the line (the
// other two).
enum class TShearPrev { Source, InRange };

// A negative o shifts pixels off the start of the line. With count 3, o = -1 and limit 5, for
// example, pixel 0 is dropped, pixels 1 and 2 land at 0 and 1, and the trailing blend goes to 2.
template <class Src, class Dst>
void ShearLine(int count, int64_t o, int64_t limit, int A, bool antialias, TShearPrev prevRule, const uint8_t* bg,
               int L, Src src, Dst dst) {
    const uint8_t* prev = bg;
    for (int i = 0; i < count; ++i) {
        const uint8_t* cur = src(i);
        const int64_t t = i + o;
        if (t < 0 || t >= limit) {
            // Under the Source rule, a dropped pixel still becomes the predecessor, so the first
            // pixel that lands blends with its true neighbour rather than with the background.
            if (prevRule == TShearPrev::Source) prev = cur;
            continue;
        }
        uint8_t* d = dst(t);
        if (antialias)
            for (int ch = 0; ch < L; ++ch) d[ch] = Blend(prev[ch], cur[ch], A);
        else
            std::memcpy(d, cur, size_t(L));
        prev = cur;
    }
    // The trailing pixel is written only when it falls inside the line.
    if (antialias && A > 0 && o + count >= 0 && o + count < limit) {
        uint8_t* d = dst(o + count);
        for (int ch = 0; ch < L; ++ch) d[ch] = Blend(prev[ch], bg[ch], A);
    }
}

void RotateShear(TIEBitmap& image, double angle, bool antialias, const uint8_t* bg, TProgress& progress,
                 int64_t limitBytes) {
    // 24-bit images are sheared with 3 bytes per pixel; every other format the callers pass is
    // treated as one byte per pixel.
    const int L = image.PixelFormat() == ie24RGB ? 3 : 1;
    // The angle is truncated to thousandths of a degree and reduced modulo 360000; C++ % keeps the
    // sign, so negative angles stay negative.
    const int64_t a = TruncInt(angle * 1000.0) % 360000;
    double c = double(a) / 1000.0;
    int turns = 0;
    // These loops bring c into [-45, 45] and count the quarter turns taken out. For example, -200
    // becomes -110 and then -20 with turns = -2, and -2 & 3 is 2, a half turn.
    while (c > 45.0) {
        ++turns;
        c -= 90.0;
    }
    while (c < -45.0) {
        --turns;
        c += 90.0;
    }
    // The quarter turns compose into one exact turn.
    if (c == 0.0) {
        QuarterTurnInPlace(image, turns & 3, limitBytes);
        return;
    }
    TIEBitmap turned;
    TIEBitmap* src = &image;
    if ((turns & 3) != 0) {
        // The quarter turns go into the scratch `turned`, so the shears only ever handle angles up
        // to 45 degrees.
        QuarterTurn(image, turned, turns & 3, limitBytes);
        src = &turned;
    }

    const int W = src->Width(), H = src->Height();
    const double theta = c * std::numbers::pi / 180.0;
    // T is |tan(theta/2)| and S is |sin(theta)|, the shear factors of the horizontal and vertical
    // passes.
    const double T = std::fabs(std::sin(theta / 2.0) / std::cos(theta / 2.0));
    const double S = std::fabs(std::sin(theta));
    // W1 is the width after pass 1 (W plus the largest row shift plus one). K2 rows are trimmed
    // from each end of the pass-2 height and K3 columns from each end of the pass-3 width; the
    // trimming is applied both in the sizes (H2 -= 2 * K2, W3 minus 2 * K3) and in the shifts (n -
    // K2, n - K3).
    const int64_t W1 = RoundEvenInt(double(H) * T + double(W) + 1.0);
    const int64_t K2 = RoundEvenInt(double(W1 - W) * S);
    int64_t H2 = RoundEvenInt(S * double(W1) + double(H) + 1.0);
    const int64_t K3 = RoundEvenInt(T * double(H2 - H - K2));
    H2 -= 2 * K2;
    const int64_t W3 = std::max<int64_t>(1, RoundEvenInt(T * double(H2) + double(W1) + 1.0 - double(2 * K3)));
    H2 = std::max<int64_t>(1, H2);
    // Both intermediate sizes are checked before either plane or the result is allocated.
    CheckImageSize(W1, H2, image.PixelFormat(), limitBytes);
    CheckImageSize(W3, H2, image.PixelFormat(), limitBytes);
    const bool positive = theta > 0;
    // The three passes touch H + W1 + H2 lines in total; report(offset) turns a line of one pass
    // into an overall percentage. It returns an empty function when progress is inactive.
    const double P = 100.0 / double(int64_t(H) + W1 + H2);

    const auto report = [&](int64_t offset) -> std::function<void(int64_t)> {
        if (!progress.Active()) return {};
        return [&progress, offset, P](int64_t line) { progress.Send(int(TruncInt(double(offset + line) * P))); };
    };

    // Pass 1: horizontal shear into W1 x H.
    TPlane p1;
    p1.Init(int(W1), H, L, bg);
    {
        TAccessScope read(*src, iedRead);
        const TIERows rows(*src);
        RowBands(H, W1 * L, CanShareRows({&rows}), [&](int64_t first, int64_t end) {
            for (int64_t yy = first; yy < end; ++yy) {
                const int y = int(yy);
                const uint8_t* s = rows[y];
                // The shift grows with y for positive angles and with H - y for negative ones. A
                // is the fraction left after rounding, in 4096ths; because n is rounded, A can be
                // negative, and Blend clamps the result.
                const double F = double(positive ? y : H - y) * T;
                const int64_t n = RoundEvenInt(F);
                const int A = int(TruncInt((F - double(n)) * 4096.0));
                ShearLine(
                    W, n, W1, A, antialias, TShearPrev::Source, bg, L,
                    [&](int x) { return s + size_t(x) * size_t(L); }, [&](int64_t t) { return p1.At(int(t), y); });
            }
        }, report(0));
    }
    // Pass 1 was the only reader of the pre-turned copy, so its memory is released before p2 is
    // allocated.
    turned.FreeImage();

    // Pass 2: vertical shear into W1 x H2, column by column.
    TPlane p2;
    p2.Init(int(W1), int(H2), L, bg);
    // Pass 2 reads and writes only the in-memory planes, so only the thread count decides whether
    // it runs in parallel; each band owns whole columns, so no two bands write the same pixel.
    const bool parallel = EngineThreadPool().Threads() > 1;
    RowBands(W1, H2 * L, parallel, [&](int64_t first, int64_t end) {
        for (int64_t xx = first; xx < end; ++xx) {
            const int x = int(xx);
            const double F = double(positive ? W1 - x : x) * S;
            const int64_t n = RoundEvenInt(F);
            const int A = int(RoundEvenInt((F - double(n)) * 4096.0));
            ShearLine(
                H, n - K2, H2, A, antialias, TShearPrev::InRange, bg, L, [&](int y) { return p1.At(x, y); },
                [&](int64_t t) { return p2.At(x, int(t)); });
        }
    }, report(H));
    // p1 is released once pass 2 has consumed it.
    p1 = TPlane();

    // Pass 3: horizontal shear into the W3 x H2 result.
    TIEBitmap result;
    AllocateResult(result, W3, H2, image.PixelFormat(), limitBytes);
    {
        TAccessScope write(result, iedWrite);
        const TIERows rows(result);
        RowBands(H2, W3 * L, CanShareRows({&rows}), [&](int64_t first, int64_t end) {
            for (int64_t yy = first; yy < end; ++yy) {
                const int y = int(yy);
                uint8_t* d = rows[y];
                // Each result row is filled with the background first, because ShearLine writes
                // only the pixels that land in the line.
                FillPixels(d, int(W3), bg, L);
                const double F = double(positive ? y : H2 - y) * T;
                const int64_t n = RoundEvenInt(F);
                const int A = int(RoundEvenInt((F - double(n)) * 4096.0));
                ShearLine(
                    int(W1), n - K3, W3, A, antialias, TShearPrev::InRange, bg, L, [&](int x) { return p2.At(x, y); },
                    [&](int64_t t) { return d + size_t(t) * size_t(L); });
            }
        }, report(H + W1));
    }
    image.AssignImage(result);
}

// ---- nearest-neighbour rotation of 1-bit and 8-bit images ------------------------------------

void RotateNearest(TIEBitmap& image, double angle, uint8_t background, TProgress& progress, int64_t limitBytes) {
    const TIEPixelFormat f = image.PixelFormat();
    // Exact multiples of 90 go to the quarter turns (90 degrees being one counter-clockwise turn);
    // 0 and 360 still take the general path below.
    if (angle == 90.0) return QuarterTurnInPlace(image, 1, limitBytes);
    if (angle == -90.0 || angle == 270.0) return QuarterTurnInPlace(image, 3, limitBytes);
    if (angle == 180.0 || angle == -180.0) return QuarterTurnInPlace(image, 2, limitBytes);

    const int W = image.Width(), H = image.Height();
    // The constant is 180/pi, so phi is the angle in radians, negated. cs and sn are then
    // truncated to four decimals.
    const double phi = -angle / 57.295779513082320877;
    const double cs = double(TruncInt(std::cos(phi) * 10000.0)) / 10000.0;
    const double sn = double(TruncInt(std::sin(phi) * 10000.0)) / 10000.0;
    // The result is the bounding box of the turned image, at least 1 x 1.
    const int64_t Wn = std::max<int64_t>(1, TruncInt(std::fabs(double(W) * cs) + std::fabs(double(H) * sn)));
    const int64_t Hn = std::max<int64_t>(1, TruncInt(std::fabs(sn * double(W)) + std::fabs(cs * double(H))));
    TIEBitmap result;
    AllocateResult(result, Wn, Hn, f, limitBytes);

    // The column part of the inverse mapping is computed once per column, relative to the centre.
    // With Wn = 4, for example, u is -1.5, -0.5, 0.5 and 1.5.
    std::vector<int64_t> dx(static_cast<size_t>(Wn)), dy(static_cast<size_t>(Wn));
    for (int64_t j = 0; j < Wn; ++j) {
        const double u = double(j) - (double(Wn) / 2.0 - 0.5);
        dx[size_t(j)] = TruncInt(cs * u);
        dy[size_t(j)] = TruncInt(-sn * u);
    }
    const TRowSet rows(image);
    const bool bits = f == ie1g;
    TAccessScope write(result, iedWrite);
    const TIERows dst(result);
    const size_t resultRow = size_t(result.RowLength());
    std::function<void(int64_t)> report;
    if (progress.Active()) report = [&](int64_t r) { progress.Send(int(TruncInt(double(r) * 100.0 / double(Hn)))); };
    RowBands(Hn, int64_t(resultRow), CanShareRows({&dst}), [&](int64_t first, int64_t end) {
        for (int64_t r = first; r < end; ++r) {
            // The row part gives the source position of the row's centre; each pixel adds its
            // column's truncated offsets to it.
            const double v = double(r) - (double(Hn) / 2.0 - 0.5);
            const int64_t X0 = TruncInt((double(W) / 2.0 - 0.5) + sn * v);
            const int64_t Y0 = TruncInt((double(H) / 2.0 - 0.5) + cs * v);
            uint8_t* d = dst[r];
            // 1-bit rows are cleared because SetBit only sets bits.
            if (bits) std::memset(d, 0, resultRow);
            for (int64_t j = 0; j < Wn; ++j) {
                const int64_t sx = X0 + dx[size_t(j)], sy = Y0 + dy[size_t(j)];
                const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
                if (bits) {
                    // Outside the source, a 1-bit pixel is set exactly when background is nonzero.
                    if (inside ? GetBit(rows[int(sy)], sx) : background != 0) SetBit(d, j, true);
                } else {
                    d[j] = inside ? rows[int(sy)][sx] : background;
                }
            }
        }
    }, report);
    image.AssignImage(result);
}

// ---- padded nearest-neighbour rotation ------------------------------------------------------

void RotatePadded(TIEBitmap& image, double angle, const uint8_t* bg, TProgress& progress, int64_t limitBytes) {
    const TIEPixelFormat f = image.PixelFormat();
    const int P = PixelBytes(f);
    const int64_t W = image.Width(), H = image.Height();
    // The source is treated as padded by 3 pixels of background on each side. The bounding box is
    // taken for that padded image, and the same 3 pixels are later cut from each side of the
    // result.
    const int64_t Wp = W + 6, Hp = H + 6;
    const double theta = angle * std::numbers::pi / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const int64_t Wn = RoundEvenInt(std::fabs(cs * double(Wp - 1)) + std::fabs(sn * double(Hp - 1)));
    const int64_t Hn = RoundEvenInt(std::fabs(double(Wp - 1) * sn) + std::fabs(double(Hp - 1) * cs));
    // The 3-pixel border is cut from the result again.
    const int64_t Wf = std::max<int64_t>(1, Wn - 6), Hf = std::max<int64_t>(1, Hn - 6);
    TIEBitmap result;
    AllocateResult(result, Wf, Hf, f, limitBytes);

    // The column terms of the mapping are precomputed per column; each row adds its own terms Pm
    // and Qm.
    std::vector<int64_t> px(static_cast<size_t>(Wf)), py(static_cast<size_t>(Wf));
    for (int64_t x = 0; x < Wf; ++x) {
        const double J = double(x + 3) - double(Wn - 1) / 2.0;
        px[size_t(x)] = TruncInt(double(Wp - 1) / 2.0 + cs * J);
        py[size_t(x)] = TruncInt(double(Hp - 1) / 2.0 + sn * J);
    }
    const TRowSet rows(image);
    TAccessScope write(result, iedWrite);
    const TIERows dst(result);
    std::function<void(int64_t)> report;
    if (progress.Active())
        report = [&](int64_t y) { progress.Send(int(TruncInt(100.0 / double(Hn) * double(y + 3)))); };
    RowBands(Hf, Wf * P, CanShareRows({&dst}), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const double O = double(y + 3) - double(Hn - 1) / 2.0;
            const int64_t Pm = TruncInt(sn * O), Qm = TruncInt(cs * O);
            uint8_t* d = dst[y];
            for (int64_t x = 0; x < Wf; ++x) {
                // Position in the padded source; the border and beyond read as background.
                const int64_t sx = px[size_t(x)] - Pm - 3, sy = Qm + py[size_t(x)] - 3;
                const uint8_t* s =
                    (sx >= 0 && sx < W && sy >= 0 && sy < H) ? rows[int(sy)] + size_t(sx) * size_t(P) : bg;
                std::memcpy(d + size_t(x) * size_t(P), s, size_t(P));
            }
        }
    }, report);
    // The palette is copied before AssignImage, so an ie8p result carries the source colours.
    CopyPalette(image, result);
    image.AssignImage(result);
}

// ---- inverse-mapped rotation ------------------------------------------------------------------

void RotateInverse(TIEBitmap& image, double angle, bool bicubic, const uint8_t* bg, TProgress& progress,
                   int64_t limitBytes) {
    const TIEPixelFormat f = image.PixelFormat();
    // 24-bit images use 3 channels; the others are treated as one byte per pixel.
    const int L = f == ie24RGB ? 3 : 1;
    const int64_t W = image.Width(), H = image.Height();
    const int64_t Wp = W + 6, Hp = H + 6;
    const double theta = angle * std::numbers::pi / 180.0;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const int64_t Wn = RoundEvenInt(std::fabs(sn * double(Hp - 1)) + std::fabs(cs * double(Wp - 1)));
    const int64_t Hn = RoundEvenInt(std::fabs(cs * double(Hp - 1)) + std::fabs(sn * double(Wp - 1)));
    const int64_t Wf = std::max<int64_t>(1, Wn - 6), Hf = std::max<int64_t>(1, Hn - 6);
    TIEBitmap result;
    AllocateResult(result, Wf, Hf, f, limitBytes);

    // cx and cy are the centre of the unclipped result; sx0 and sy0 are the centre of the padded
    // source.
    const double cx = double(Wn - 1) / 2.0, cy = double(Hn - 1) / 2.0;
    const double sx0 = double(Wp - 1) / 2.0, sy0 = double(Hp - 1) / 2.0;
    const TRowSet rows(image);
    // Pixel of the padded source; the border and everything outside is background.
    const auto pixel = [&](int64_t x, int64_t y) -> const uint8_t* {
        // Coordinates arrive in the padded frame; subtracting 3 gives real pixels, and anything
        // outside the image returns bg.
        x -= 3;
        y -= 3;
        return (x >= 0 && x < W && y >= 0 && y < H) ? rows[int(y)] + size_t(x) * size_t(L) : bg;
    };
    // These cubic weights sum to 1 for every t. At t = 0 they are 0, 1, 0, 0, which picks the
    // pixel exactly; at t = 0.5 they are -0.125, 0.625, 0.625 and -0.125.
    const auto weights = [](double t, double w[4]) {
        w[0] = -t * ((1.0 - t) * (1.0 - t));
        w[1] = 1.0 - 2.0 * (t * t) + t * t * t;
        w[2] = t * (1.0 + t - t * t);
        w[3] = -(1.0 - t) * (t * t);
    };

    TAccessScope write(result, iedWrite);
    const TIERows dst(result);
    std::function<void(int64_t)> report;
    if (progress.Active())
        report = [&](int64_t y) { progress.Send(int(TruncInt(double(y + 3) * 100.0 / double(Hn)))); };
    // The cost per row grows with the taps per sample: 4 for bilinear and 16 for bicubic.
    RowBands(Hf, Wf * L * (bicubic ? 16 : 4), CanShareRows({&dst}), [&](int64_t first, int64_t end) {
        for (int64_t y = first; y < end; ++y) {
            const int64_t m = y + 3;
            uint8_t* d = dst[y];
            for (int64_t x = 0; x < Wf; ++x) {
                const int64_t i = x + 3;
                // Each result pixel, taken in the padded frame (i, m), is rotated back about the
                // two centres to find its source position (X, Y).
                const double X = (double(i) - cx) * cs + sx0 - (double(m) - cy) * sn;
                const double Y = (double(i) - cx) * sn + sy0 + (double(m) - cy) * cs;
                const int64_t tx = TruncInt(X), ty = TruncInt(Y);
                uint8_t* q = d + size_t(x) * size_t(L);
                if (!bicubic) {
                    const double fx = X - std::floor(X), fy = Y - std::floor(Y);
                    const uint8_t *p00 = pixel(tx, ty), *p10 = pixel(tx + 1, ty), *p01 = pixel(tx, ty + 1),
                                  *p11 = pixel(tx + 1, ty + 1);
                    for (int ch = 0; ch < L; ++ch) {
                        // Bilinear interpolation works horizontally along the top and bottom
                        // pairs, then vertically between them; the result is truncated and clamped
                        // to a byte.
                        const double top = p00[ch] + (double(p10[ch]) - double(p00[ch])) * fx;
                        const double bottom = p01[ch] + (double(p11[ch]) - double(p01[ch])) * fx;
                        q[ch] = uint8_t(ClampByte(TruncInt(top + (bottom - top) * fy)));
                    }
                } else {
                    double wx[4], wy[4];
                    // The fractions are taken relative to tx and ty, and the taps run from tx - 1
                    // to tx + 2 and from ty - 1 to ty + 2.
                    weights(X - double(tx), wx);
                    weights(Y - double(ty), wy);
                    for (int ch = 0; ch < L; ++ch) {
                        double sum = 0.0;
                        for (int r = 0; r < 4; ++r) {
                            double h = 0.0;
                            for (int k = 0; k < 4; ++k) h += wx[k] * pixel(tx - 1 + k, ty - 1 + r)[ch];
                            sum += wy[r] * h;
                        }
                        // The weights sum to 1; allow for their rounding error before truncating.
                        q[ch] = uint8_t(ClampByte(TruncInt(sum + 1e-6)));
                    }
                }
            }
        }
    }, report);
    image.AssignImage(result);
}

} // namespace tw::proc
