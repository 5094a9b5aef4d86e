// Fast linear resampling: 17-bit fixed-point interpolation when a direction
// enlarges, an integer box mean when it shrinks. Horizontal pass into a work image of
// destination width, then the vertical pass over the work rows.
#include <algorithm>
#include <cstring>

#include "proc/resample_impl.h"

namespace tw::proc {

namespace {

// The integer mean sum div count of byte samples.
inline uint8_t MeanOf(uint64_t sum, const TDivider& count) { return uint8_t(count(sum)); }

} // namespace

// Resizes a W x H image of L bytes per pixel to Wd x Hd through the row reader and writer.
// Nonpositive sizes write nothing, and equal sizes copy each row unchanged. Otherwise the
// horizontal pass fills a work image of Wd x H, and the vertical pass reads that work image to
// write all Hd target rows.
void FastLinear(int W, int H, int Wd, int Hd, int L, const TRowIO& io, TProgress& progress) {
    // Any empty source or target size returns before any row is read or written.
    if (W <= 0 || H <= 0 || Wd <= 0 || Hd <= 0) return;
    const double xs = double(Wd) / double(W);
    const double ys = double(Hd) / double(H);
    // Both scales are exactly 1 here, so each row is read and written back unchanged in parallel
    // bands.
    if (xs == 1.0 && ys == 1.0) {
        RowBands(H, int64_t(W) * L, io.Parallel, [&](int64_t first, int64_t end) {
            std::vector<uint8_t> scratch;
            for (int64_t y = first; y < end; ++y) io.Write(int(y), io.Read(int(y), scratch));
        });
        return;
    }
    // P is percent per row over both passes, H horizontal rows then Hd vertical rows. The 0.5
    // keeps the last report below 100. For H = 100 and Hd = 50, P is about 0.664, and the last
    // vertical row (j = 49) reports about 99.
    const double P = 100.0 / (double(H) + double(Hd) + 0.5);
    // With inactive progress this yields an empty function, so RowBands gets no callback and no
    // values are computed.
    const auto report = [&](auto value) -> std::function<void(int64_t)> {
        if (!progress.Active()) return {};
        return [&progress, value](int64_t row) { progress.Send(value(row)); };
    };

    // Column tables, computed once.
    std::vector<int> q(static_cast<size_t>(Wd)), q1(static_cast<size_t>(Wd)), e(static_cast<size_t>(Wd));
    // q, q1 and frac are the two taps and the 17-bit weight used when enlarging. q and e bound the
    // inclusive box of source columns used when shrinking.
    std::vector<int32_t> frac(static_cast<size_t>(Wd));
    for (int i = 0; i < Wd; ++i) {
        const TLinearTap tap = LinearTap(i, xs, W);
        q[size_t(i)] = tap.Lo;
        q1[size_t(i)] = tap.Hi;
        frac[size_t(i)] = tap.Frac;
        // e is the source column reached by the start of the next destination column. The 1e-10
        // keeps an exact quotient such as 4.9999999 from truncating one column short. The last
        // column reuses index Wd - 1.
        int64_t ei = TruncInt(double(std::min(i + 1, Wd - 1)) / xs + 1e-10);
        // The clamp keeps e at or after q, so every box holds at least one column and stays inside
        // the row.
        e[size_t(i)] = ClampInt(ei, q[size_t(i)], W - 1);
    }

    TIEWorkBitmap work;
    // The work image keeps the source height but the target width, at L bytes per pixel.
    AllocateWork(work, Wd, H, 8 * L);
    const auto horizontal = [&](int64_t first, int64_t end) {
        std::vector<uint8_t> scratch;
        for (int64_t y = first; y < end; ++y) {
            const uint8_t* s = io.Read(int(y), scratch);
            uint8_t* d = work.Scanline(int(y));
            // Widening: each channel is interpolated between the two tap columns. Every other
            // case, including equal width, takes the box path below.
            if (xs > 1.0) {
                for (int i = 0; i < Wd; ++i) {
                    const uint8_t* a = s + size_t(q[size_t(i)]) * size_t(L);
                    const uint8_t* b = s + size_t(q1[size_t(i)]) * size_t(L);
                    for (int ch = 0; ch < L; ++ch)
                        d[size_t(i) * size_t(L) + size_t(ch)] = Lerp17(a[ch], b[ch], frac[size_t(i)]);
                }
                continue;
            }
            for (int i = 0; i < Wd; ++i) {
                const int lo = q[size_t(i)], hi = e[size_t(i)];
                // One divider per column is shared by all of its channels.
                const TDivider count(uint32_t(hi - lo + 1));
                // Three-byte pixels sum all channels in one walk over the interleaved run.
                if (L == 3) {
                    uint64_t s0 = 0, s1 = 0, s2 = 0;
                    for (const uint8_t* p = s + 3 * size_t(lo); p <= s + 3 * size_t(hi); p += 3) {
                        s0 += p[0];
                        s1 += p[1];
                        s2 += p[2];
                    }
                    d[3 * size_t(i)] = MeanOf(s0, count);
                    d[3 * size_t(i) + 1] = MeanOf(s1, count);
                    d[3 * size_t(i) + 2] = MeanOf(s2, count);
                } else {
                    for (int ch = 0; ch < L; ++ch) {
                        uint64_t sum = 0;
                        for (int x = lo; x <= hi; ++x) sum += s[size_t(x) * size_t(L) + size_t(ch)];
                        d[size_t(i) * size_t(L) + size_t(ch)] = MeanOf(sum, count);
                    }
                }
            }
        }
    };
    // The source row is the larger of the two rows a band walks.
    RowBands(H, int64_t(std::max(W, Wd)) * L, io.Parallel, horizontal,
             report([P](int64_t y) { return int(TruncInt(P * double(y))); }));

    const int n = Wd * L;
    const auto vertical = [&](int64_t first, int64_t end) {
        std::vector<uint8_t> row(static_cast<size_t>(n));
        std::vector<uint64_t> acc;
        for (int64_t jj = first; jj < end; ++jj) {
            const int j = int(jj);
            // Heightening interpolates between the two work rows that LinearTap picks for target
            // row j.
            if (ys > 1.0) {
                const TLinearTap tap = LinearTap(j, ys, H);
                const uint8_t* a = work.Scanline(tap.Lo);
                const uint8_t* b = work.Scanline(tap.Hi);
                for (int x = 0; x < n; ++x) row[size_t(x)] = Lerp17(a[x], b[x], tap.Frac);
            } else {
                // The rows lo..hi are averaged. For H = 10 and Hd = 4 (ys = 0.4), j = 1 gives lo =
                // trunc(2.5) = 2 and hi = trunc(5) = 5, so four rows.
                int lo = ClampInt(TruncInt(double(j) / ys), 0, H - 1);
                int hi = ClampInt(TruncInt(double(std::min(j + 1, Hd - 1)) / ys), lo, H - 1);
                // The 64-bit sums are reset for each target row, since one buffer serves the whole
                // band.
                acc.assign(size_t(n), 0);
                for (int r = lo; r <= hi; ++r) {
                    const uint8_t* a = work.Scanline(r);
                    for (int x = 0; x < n; ++x) acc[size_t(x)] += a[x];
                }
                const TDivider count(uint32_t(hi - lo + 1));
                for (int x = 0; x < n; ++x) row[size_t(x)] = MeanOf(acc[size_t(x)], count);
            }
            // The finished row is handed to the writer before the buffer is reused for the next
            // target row.
            io.Write(j, row.data());
        }
    };
    // A shrinking target row sums H / Hd work rows.
    const int64_t rowsRead = ys > 1.0 ? 2 : std::max<int64_t>(1, H / Hd + 1);
    RowBands(Hd, int64_t(n) * rowsRead, io.Parallel, vertical,
             report([P, H](int64_t j) { return int(TruncInt(P * double(H + j))); }));
}

} // namespace tw::proc
