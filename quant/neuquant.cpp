/*
 * Builds an n-colour palette by training neurons on pixels of a 24-bit bitmap, then maps colours
 * to palette indices. The constructor does all the setup in order: it spreads the neurons along
 * the grey diagonal, trains them in Learn, and writes the palette scaled back to 0..255.
 * BuildIndex then sorts the neurons by green and records a start position for each green value,
 * and BuildLanes packs the sorted components into 16-bit arrays. IndexOf and SearchIndexOf read
 * only this finished state. IndexOf scans every neuron with SSE2 where available and otherwise
 * uses SearchIndexOf.
 */
#include "quant/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/bitmap.h"

namespace tw {

namespace {

constexpr int NetBiasShift = 4;        // colour values are kept scaled by 16
constexpr int IntBiasShift = 16;       // frequency and bias fractions
constexpr int IntBias = 1 << IntBiasShift;
constexpr int GammaShift = 10;
constexpr int BetaShift = 10;
constexpr int Beta = IntBias >> BetaShift;                        // 64
constexpr int BetaGamma = IntBias << (GammaShift - BetaShift);    // 65536
constexpr int RadiusBiasShift = 6;
constexpr int RadiusBias = 1 << RadiusBiasShift;
constexpr int RadiusDec = 30;
constexpr int AlphaBiasShift = 10;
constexpr int InitAlpha = 1 << AlphaBiasShift;                    // 1024
constexpr int RadBiasShift = 8;
// Equals InitAlpha times 256, the scale of radPower_ entries, so a neighbour's pull is
// radPower_[q] / 262144 of its distance to the sample.
constexpr int AlphaRadBias = 1 << (AlphaBiasShift + RadBiasShift); // 262144
constexpr int Cycles = 100;
// Learn steps through the pixels by the first of these that does not divide 3 * pixels, or by 503
// if all three do.
constexpr int Primes[4] = {499, 491, 487, 503};

} // namespace

// n and samplingFactor are clamped first, so palette receives n_ entries, which is n after
// clamping.
TIENeuralQuantizer::TIENeuralQuantizer(TIEBitmap& source, int n, int samplingFactor, TRGB* palette)
    : n_(std::clamp(n, 1, 256)), samplingFactor_(std::clamp(samplingFactor, 1, 30)), network_(size_t(n_)),
      freq_(size_t(n_)), bias_(size_t(n_)), radPower_(size_t(std::max(n_ / 8, 1))) {
    for (int i = 0; i < n_; ++i) {
        // Worked example with n = 256 and i = 128: (128 << 12) / 256 = 2048, which is grey 128 at
        // the scale of 16. Each neuron starts with an equal share IntBias / n_ of frequency.
        int v = (i << (NetBiasShift + 8)) / n_;
        network_[size_t(i)] = TNeuron{v, v, v, i};
        freq_[size_t(i)] = IntBias / n_;
        bias_[size_t(i)] = 0;
    }
    Learn(source);
    // index records each neuron's palette slot before BuildIndex reorders network_, so lookups can
    // still return palette positions.
    for (int i = 0; i < n_; ++i) {
        TNeuron& p = network_[size_t(i)];
        p.b = std::clamp(p.b >> NetBiasShift, 0, 255);
        p.g = std::clamp(p.g >> NetBiasShift, 0, 255);
        p.r = std::clamp(p.r >> NetBiasShift, 0, 255);
        p.index = i;
        palette[i] = TRGB{uint8_t(p.b), uint8_t(p.g), uint8_t(p.r)};
    }
    // BuildIndex must follow the palette write because it reorders network_. BuildLanes reads the
    // sorted order, so it comes last.
    BuildIndex();
    BuildLanes();
}

// Sets radPower_[j] = alpha * (1 - j²/rad²) scaled by 256. Worked example with rad = 4, alpha =
// 1024, j = 2: ((16 - 4) << 8) / 16 = 192, and 192 * 1024 = 196608, which is 0.75 of AlphaRadBias.
void TIENeuralQuantizer::ComputeRadiusPowers(int rad, int alpha) {
    for (int j = 0; j < rad && j < int(radPower_.size()); ++j)
        radPower_[size_t(j)] = alpha * (((rad * rad - j * j) << RadBiasShift) / (rad * rad));
}

void TIENeuralQuantizer::Learn(TIEBitmap& source) {
    const int w = source.Width(), h = source.Height();
    const int64_t pixels = int64_t(w) * h;
    // An empty bitmap leaves the initial grey ramp untrained.
    if (pixels <= 0) return;
    const int64_t lengthCount = pixels * 3;
    // alphaDec is 30 for sampling factors 1..3 and rises to 39 at 30, so coarser sampling decays
    // alpha more slowly.
    const int alphaDec = 30 + (samplingFactor_ - 1) / 3;
    const int64_t samples = lengthCount / (3 * int64_t(samplingFactor_));
    // alpha and radius shrink about Cycles times over the run, once every samples / 100 steps, and
    // at least once per step.
    const int64_t every = std::max<int64_t>(samples / Cycles, 1);
    int alpha = InitAlpha;
    // The starting neighbourhood spans n_ / 8 neurons, held with 6 fraction bits. A rad of 1 or
    // less turns neighbour updates off.
    int radius = (n_ >> 3) * RadiusBias;
    int rad = radius >> RadiusBiasShift;
    if (rad <= 1) rad = 0;
    ComputeRadiusPowers(rad, alpha);

    int64_t step = Primes[3];
    for (int i = 0; i < 3; ++i)
        if (lengthCount % Primes[i] != 0) {
            step = Primes[i];
            break;
        }

    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
        const TRGB* px = reinterpret_cast<const TRGB*>(source.Scanline(int(pos / w))) + pos % w;
        int b = px->b << NetBiasShift, g = px->g << NetBiasShift, r = px->r << NetBiasShift;
        int j = Contest(b, g, r);
        AlterSingle(alpha, j, b, g, r);
        if (rad) AlterNeighbours(rad, j, b, g, r);
        // pos wraps modulo pixels, so the fixed prime step scatters samples across the image
        // instead of reading rows in order.
        pos = (pos + step) % pixels;
        ++i;
        if (i % every == 0) {
            // Worked example with alphaDec = 30: alpha falls from 1024 to 1024 - 34 = 990.
            alpha -= alpha / alphaDec;
            radius -= radius / RadiusDec;
            rad = radius >> RadiusBiasShift;
            if (rad <= 1) rad = 0;
            ComputeRadiusPowers(rad, alpha);
        }
    }
}

// Finds the closest neuron (raising its frequency) and returns the one with the
// smallest biased distance.
int TIENeuralQuantizer::Contest(int b, int g, int r) {
    int bestd = INT32_MAX, bestBiasd = INT32_MAX, bestPos = 0, bestBiasPos = 0;
    const TNeuron* net = network_.data();
    const int32_t* bias = bias_.data();
    for (int i = 0; i < n_; ++i) {
        // The distance is Manhattan, in the scaled units.
        int dist = std::abs(net[i].b - b) + std::abs(net[i].g - g) + std::abs(net[i].r - r);
        if (dist < bestd) {
            bestd = dist;
            bestPos = i;
        }
        // The bias carries 16 fraction bits. Shifting by 12 brings it to the colour scale of 16,
        // so a large bias makes a neuron look closer.
        int biasDist = dist - (bias[i] >> (IntBiasShift - NetBiasShift));
        if (biasDist < bestBiasd) {
            bestBiasd = biasDist;
            bestBiasPos = i;
        }
    }
    // Every neuron's frequency decays and its bias grows by the same amount (after the
    // distances above were taken with the old bias).
    int32_t* freq = freq_.data();
    int32_t* biasw = bias_.data();
    for (int i = 0; i < n_; ++i) {
        // Each neuron loses 1/1024 of its frequency and gains that amount times 1024 in bias.
        int32_t betaFreq = freq[i] >> BetaShift;
        freq[i] -= betaFreq;
        biasw[i] += betaFreq << GammaShift;
    }
    // The plain-distance winner gains frequency and loses bias, so neurons that win often lose the
    // biased contest. The caller moves the biased winner.
    freq_[size_t(bestPos)] += Beta;
    bias_[size_t(bestPos)] -= BetaGamma;
    return bestBiasPos;
}

void TIENeuralQuantizer::AlterSingle(int alpha, int i, int b, int g, int r) {
    TNeuron& p = network_[size_t(i)];
    // This moves the neuron alpha/1024 of the way to the sample. With alpha = 1024 the component
    // lands exactly on the sample.
    p.b -= int32_t(int64_t(alpha) * (p.b - b) / InitAlpha);
    p.g -= int32_t(int64_t(alpha) * (p.g - g) / InitAlpha);
    p.r -= int32_t(int64_t(alpha) * (p.r - r) / InitAlpha);
}

void TIENeuralQuantizer::AlterNeighbours(int rad, int i, int b, int g, int r) {
    // lo and hi are exclusive bounds, clipped to the network ends.
    int lo = std::max(i - rad, -1), hi = std::min(i + rad, n_);
    int j = i + 1, k = i - 1, q = 0;
    while (j < hi || k > lo) {
        // q counts steps out from the winner, starting at 1. The neurons at i + q and i - q share
        // radPower_[q].
        int64_t a = radPower_[size_t(++q)];
        if (j < hi) {
            TNeuron& p = network_[size_t(j++)];
            p.b -= int32_t(a * (p.b - b) / AlphaRadBias);
            p.g -= int32_t(a * (p.g - g) / AlphaRadBias);
            p.r -= int32_t(a * (p.r - r) / AlphaRadBias);
        }
        if (k > lo) {
            TNeuron& p = network_[size_t(k--)];
            p.b -= int32_t(a * (p.b - b) / AlphaRadBias);
            p.g -= int32_t(a * (p.g - g) / AlphaRadBias);
            p.r -= int32_t(a * (p.r - r) / AlphaRadBias);
        }
    }
}

// Sorts the network by green (selection sort) and records where each green value is
// first served, as the published scheme does.
void TIENeuralQuantizer::BuildIndex() {
    const int maxPos = n_ - 1;
    int previous = 0, start = 0;
    for (int i = 0; i < n_; ++i) {
        int smallPos = i, smallVal = network_[size_t(i)].g;
        for (int j = i + 1; j < n_; ++j)
            if (network_[size_t(j)].g < smallVal) {
                smallPos = j;
                smallVal = network_[size_t(j)].g;
            }
        if (smallPos != i) std::swap(network_[size_t(i)], network_[size_t(smallPos)]);
        if (smallVal != previous) {
            // The green value just finished points at the middle of its run of neurons, and the
            // skipped green values point at i. Worked example with greens {0, 0, 5}: netIndex_[0]
            // = 1, netIndex_[1..4] = 2, and the final run gives netIndex_[5..255] = 2.
            netIndex_[size_t(previous)] = (start + i) >> 1;
            for (int j = previous + 1; j < smallVal; ++j) netIndex_[size_t(j)] = i;
            previous = smallVal;
            start = i;
        }
    }
    netIndex_[size_t(previous)] = (start + maxPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) netIndex_[size_t(j)] = maxPos;
}

void TIENeuralQuantizer::BuildLanes() {
    // 2000 keeps a padding neuron's distance (at most 3 * 2000) above every real one (765 at
    // most) and inside 16 bits.
    const size_t lanes = (size_t(n_) + 7) & ~size_t(7);
    laneB_.assign(lanes, 2000);
    laneG_.assign(lanes, 2000);
    laneR_.assign(lanes, 2000);
    for (size_t i = 0; i < size_t(n_); ++i) {
        laneB_[i] = int16_t(network_[i].b);
        laneG_[i] = int16_t(network_[i].g);
        laneR_[i] = int16_t(network_[i].r);
    }
}

#if defined(__SSE2__)
// Every neuron's distance at once, then, of those at the smallest distance, the one the
// published search meets first: it starts at the green index s and visits s, s - 1, s + 1,
// s - 2, ... (a side that runs out leaves the other to go on in its order). That search
// stops a side only where no neuron further on can be strictly closer, and keeps the first
// of equally close ones, so the two agree on every colour.
int TIENeuralQuantizer::IndexOf(TRGB c) const {
    const __m128i cb = _mm_set1_epi16(c.b), cg = _mm_set1_epi16(c.g), cr = _mm_set1_epi16(c.r);
    // max minus min gives |a - b| without overflow, since values stay within 0..2000.
    const auto absDiff = [](__m128i a, __m128i b) { return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b)); };
    const size_t lanes = laneB_.size(); // at most 256
    alignas(16) int16_t distance[256];
    __m128i least = _mm_set1_epi16(INT16_MAX);
    for (size_t k = 0; k < lanes; k += 8) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneB_.data() + k));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneG_.data() + k));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(laneR_.data() + k));
        const __m128i d = _mm_add_epi16(_mm_add_epi16(absDiff(g, cg), absDiff(b, cb)), absDiff(r, cr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(distance + k), d);
        least = _mm_min_epi16(least, d);
    }
    // These steps fold the eight lanes pairwise (halves, then 32-bit pairs, then 16-bit pairs),
    // leaving the minimum in lane 0.
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_set1_epi16(int16_t(_mm_extract_epi16(least, 0)));
    const int start = netIndex_[c.g];
    int bestRank = INT_MAX, best = 0;
    for (size_t k = 0; k < lanes; k += 8) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distance + k));
        // movemask sets two bits for each equal 16-bit lane.
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(d, least)));
        while (mask) {
            const int i = int(k) + __builtin_ctz(mask) / 2;
            mask &= mask - 1;
            mask &= mask - 1; // both bytes of the lane
            // This reproduces the alternating visit order. With start = 10, neurons 10, 9, 11 and
            // 8 get ranks 0, 1, 2 and 3.
            const int rank = i >= start ? 2 * (i - start) : 2 * (start - 1 - i) + 1;
            if (rank < bestRank) {
                bestRank = rank;
                best = i;
            }
        }
    }
    // network_ is sorted by green, so the stored index is returned rather than the position.
    return network_[size_t(best)].index;
}
#else
int TIENeuralQuantizer::IndexOf(TRGB c) const { return SearchIndexOf(c); }
#endif

int TIENeuralQuantizer::SearchIndexOf(TRGB c) const {
    const int b = c.b, g = c.g, r = c.r;
    // 1000 exceeds the largest real distance of 765, so the first neuron examined always becomes
    // best.
    int bestd = 1000, best = -1;
    int i = netIndex_[g], j = i - 1;
    while (i < n_ || j >= 0) {
        if (i < n_) {
            const TNeuron& p = network_[size_t(i)];
            int dist = p.g - g;
            // Neurons above are sorted by rising green, so once the green gap alone reaches bestd
            // none further up can be closer, and this side stops.
            if (dist >= bestd) i = n_;
            else {
                ++i;
                // Components are added one at a time, and red is skipped when green and blue
                // already reach bestd.
                dist = std::abs(dist) + std::abs(p.b - b);
                if (dist < bestd) {
                    dist += std::abs(p.r - r);
                    if (dist < bestd) {
                        bestd = dist;
                        best = p.index;
                    }
                }
            }
        }
        if (j >= 0) {
            const TNeuron& p = network_[size_t(j)];
            int dist = g - p.g;
            if (dist >= bestd) j = -1;
            else {
                --j;
                dist = std::abs(dist) + std::abs(p.b - b);
                if (dist < bestd) {
                    dist += std::abs(p.r - r);
                    if (dist < bestd) {
                        bestd = dist;
                        best = p.index;
                    }
                }
            }
        }
    }
    return best < 0 ? 0 : best;
}

} // namespace tw
