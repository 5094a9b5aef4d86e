/*
 * Turns an image into a palette of at most N colours and maps colours to indexes in that palette.
 * The constructor picks one path. A non-gray colour image is reduced to a 24-bit copy; its own
 * colours become the palette when no more than N distinct ones occur, and otherwise a box or
 * neural quantiser builds it. An ie8p image keeps its own palette, and a gray image gets an even
 * ramp. PaletteIndexOf and MapRow then answer through whichever path was set up, checking the
 * exact list first. QuantizeToPalette ties these together for a whole bitmap: it maps bands of
 * rows, possibly at the same time, and each band borrows its own TIEColorCache.
 */
#include "quant/quantizer.h"

#include <algorithm>
#include <cmath>

#include "image/bitmap.h"
#include "image/convert.h"
#include "image/rows.h"
#include "image/threadpool.h"
#include "quant/boxquantizer.h"
#include "quant/neuquant.h"

namespace tw {

int QuantizerMethod = -1;
// Passed unchanged to NeuralSamplingFactor, where only 0..100 selects the quality formula; any
// other value falls back to the size rule.
int NeuralQuality = -1;

// With a quality of 0..100 the factor falls linearly from 30 to 1: quality 100 gives trunc(0) + 1
// = 1, quality 50 gives trunc(14.5) + 1 = 15, and quality 0 gives 30. Otherwise it grows with the
// pixel count. Below 2000 pixels every pixel is learnt from, and 2000 pixels give exactly 2.
// 100000 pixels give nearbyint(1274000 / 148000 + 2) = 11, and from about 321000 pixels on the
// clamp holds it at 30.
int NeuralSamplingFactor(int64_t pixels, int quality) {
    if (quality >= 0 && quality <= 100) return int(std::trunc((100 - quality) / 100.0 * 29)) + 1;
    if (pixels < 2000) return 1;
    double f = std::nearbyint((double(pixels) * 13 - 26000) / 148000 + 2);
    return int(std::clamp(f, 1.0, 30.0));
}

namespace {

// A power of two, so slot arithmetic wraps with a mask. With at most 256 keys stored the table
// never fills, which lets the probing loops stop at an empty slot.
constexpr size_t ExactTableSize = 1024; // at least four slots per colour of a 256-entry list

// Packs a colour into 24 bits with red highest, so distinct colours give distinct keys.
inline uint32_t Key(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
// Multiplicative hash: the 32-bit product wraps, and shifting right by 22 keeps its top 10 bits,
// one of the 1024 slots; the mask repeats that bound.
inline size_t Slot(uint32_t key) { return size_t((key * 2654435761u) >> 22) & (ExactTableSize - 1); }

// Images in these formats are converted to ie24RGB before any colour search.
bool IsColourFormat(TIEPixelFormat f) {
    return f == ie24RGB || f == ie32RGB || f == ieCMYK || f == ieRGB48 || f == ieCIELab;
}

} // namespace

// colorCount_ keeps the requested count unclamped, while n, clamped to 1..256, bounds every
// palette write. An empty source returns at once, leaving palette untouched and Method() at
// qmNone.
TIEQuantizer::TIEQuantizer(TIEBitmap& source, int colorCount, TRGB* palette) : colorCount_(colorCount) {
    const int n = std::clamp(colorCount, 1, 256);
    if (source.IsEmpty()) return;
    grayscale_ = source.IsGrayscale();
    const TIEPixelFormat f = source.PixelFormat();

    // A gray image in a colour format skips this branch and gets the ramp below. An ie8p image is
    // handled next even when gray, so it keeps its own palette rather than a ramp.
    if (IsColourFormat(f) && !grayscale_) {
        // Colour formats other than 24-bit are quantised from a 24-bit copy.
        TIEBitmap converted;
        TIEBitmap* rgb = &source;
        if (f != ie24RGB) {
            // If the 24-bit copy cannot be allocated, nothing is written and no mapper is built.
            if (!converted.Allocate(source.Width(), source.Height(), ie24RGB)) return;
            ConvertPixels(source, converted);
            rgb = &converted;
        }
        // When the image holds at most n distinct colours they become the palette exactly, in
        // order of first appearance, and no quantiser is built. Entries from that colour count on
        // keep the caller's values.
        if (FindExactColors(*rgb, n)) {
            std::copy(exactColors_.begin(), exactColors_.end(), palette);
            return;
        }
        // With QuantizerMethod at -1, a request for 16 colours takes the box path and one for 128
        // or 256 the neural one; 1 forces box and 0 forces neural.
        bool box = QuantizerMethod == 1 || (QuantizerMethod != 0 && n < 128);
        if (box) {
            method_ = qmBox;
            box_ = std::make_unique<TIEBoxQuantizer>(*rgb, n, palette);
        } else {
            method_ = qmNeural;
            // The product is taken in 64 bits, so the pixel count of a large image cannot
            // overflow.
            int64_t pixels = int64_t(rgb->Width()) * rgb->Height();
            neural_ = std::make_unique<TIENeuralQuantizer>(*rgb, n, NeuralSamplingFactor(pixels, NeuralQuality),
                                                           palette);
        }
    } else if (f == ie8p) {
        // Only the first n source entries are copied; later lookups search this copy linearly.
        paletteSource_ = true;
        sourcePalette_.resize(size_t(n));
        for (int i = 0; i < n; ++i) palette[i] = sourcePalette_[size_t(i)] = source.PaletteColor(i);
    } else if (grayscale_) {
        // An even ramp of n grays. With n = 4 the values are trunc(64 i), that is 0, 64, 128 and
        // 192; with n = 256 every level 0..255 appears.
        for (int i = 0; i < n; ++i) {
            auto v = uint8_t(std::trunc(256.0 / n * i));
            palette[i] = TRGB{v, v, v};
        }
    }
}

TIEQuantizer::~TIEQuantizer() = default;

// Collects the distinct colours in order of first appearance; gives up at the
// (n + 1)-th.
bool TIEQuantizer::FindExactColors(TIEBitmap& rgb, int n) {
    // The table is rebuilt on each call. A slot holds key + 1 so that 0 can mark it empty, even
    // for black, whose key is 0.
    exactTable_.assign(ExactTableSize, 0);
    exactSlot_.assign(ExactTableSize, 0);
    exactColors_.clear();
    int w = rgb.Width(), h = rgb.Height();
    uint32_t lastKey = UINT32_MAX;
    for (int y = 0; y < h; ++y) {
        const TRGB* p = reinterpret_cast<const TRGB*>(rgb.Scanline(y));
        for (int x = 0; x < w; ++x) {
            uint32_t key = Key(p[x]);
            // A pixel equal to the one before it (the previous pixel in the row, or the last pixel
            // of the row above) skips the lookup.
            if (key == lastKey) continue;
            lastKey = key;
            // Linear probing: from the hashed slot, step forward with wraparound until an empty
            // slot or this key is found.
            size_t s = Slot(key);
            while (exactTable_[s] != 0 && uint32_t(exactTable_[s] - 1) != key) s = (s + 1) & (ExactTableSize - 1);
            // A filled slot here means the key is already listed.
            if (exactTable_[s] != 0) continue;
            // A new colour arriving when n are already listed is the (n + 1)-th. All three lists
            // are emptied, so HasExactColors() and the mapping paths see no exact list.
            if (int(exactColors_.size()) == n) {
                exactColors_.clear();
                exactTable_.clear();
                exactSlot_.clear();
                return false;
            }
            exactTable_[s] = int32_t(key + 1);
            // The list position is also the palette index, 0..255, which fits int16_t.
            exactSlot_[s] = int16_t(exactColors_.size());
            exactColors_.push_back(p[x]);
        }
    }
    return true;
}

// Probes as FindExactColors does; reaching an empty slot means the colour never appeared, giving
// -1. It is reached only while the exact list is non-empty, so the table is allocated.
int TIEQuantizer::ExactIndexOf(TRGB c) const {
    uint32_t key = Key(c);
    for (size_t s = Slot(key); exactTable_[s] != 0; s = (s + 1) & (ExactTableSize - 1))
        if (uint32_t(exactTable_[s] - 1) == key) return exactSlot_[s];
    return -1;
}

int TIEQuantizer::PaletteIndexOf(TRGB color) const {
    // The exact list is checked first, since its presence means no quantiser was built.
    if (!exactColors_.empty()) return ExactIndexOf(color);
    // A palette source maps through its own palette, gray or not.
    if (paletteSource_) {
        for (size_t i = 0; i < sourcePalette_.size(); ++i)
            if (sourcePalette_[i] == color) return int(i);
        // A colour absent from the source palette yields the palette's size, one past its last
        // index.
        return int(sourcePalette_.size());
    }
    // Only red is read, scaled to the ramp. With 4 colours, red 200 gives 800 / 256 = 3, the entry
    // holding 192.
    if (grayscale_) return color.r * std::clamp(colorCount_, 1, 256) / 256;
    if (box_) return box_->IndexOf(color);
    if (neural_) return neural_->IndexOf(color);
    // Nothing was built (an empty source, a failed conversion, or a format none of the paths
    // handles), so every colour maps to 0.
    return 0;
}

// Storage for all 2^18 slots is allocated on the first store, so a cache that is borrowed but
// never stored into stays empty. Slots are direct-mapped: a store overwrites whatever key shared
// its slot.
void TIEColorCache::Store(uint32_t key, size_t slot, uint8_t index) {
    if (keys_.empty()) {
        keys_.assign(size_t(1) << Bits, 0);
        indexes_.assign(size_t(1) << Bits, 0);
    }
    keys_[slot] = key;
    indexes_[slot] = index;
}

// Under the lock, this reuses the most recently returned cache when one is free and otherwise
// starts an empty one; the loan hands the cache back when it is destroyed.
TIEColorCaches::TLoan TIEColorCaches::Borrow() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return TLoan(*this, std::make_unique<TIEColorCache>());
    std::unique_ptr<TIEColorCache> cache = std::move(free_.back());
    free_.pop_back();
    return TLoan(*this, std::move(cache));
}

// Called from TLoan's destructor, which must not throw; hence noexcept and the catch.
void TIEColorCaches::Return(std::unique_ptr<TIEColorCache> cache) noexcept {
    std::lock_guard lock(mutex_);
    try {
        free_.push_back(std::move(cache));
    } catch (...) {
        // Out of memory for the list: the cache is simply dropped (a later band makes another).
    }
}

// Chooses one of three loops by what the constructor built. The box and neural quantisers are used
// directly only when there is no exact list, since an exact list answers every colour itself.
void TIEQuantizer::MapRow(const TRGB* colors, uint8_t* indexes, int count, TIEColorCache& cache) const {
    if (box_ && exactColors_.empty()) {
        // The box quantiser is asked for every pixel, with no memo.
        for (int i = 0; i < count; ++i) indexes[i] = uint8_t(box_->IndexOf(colors[i]));
        return;
    }
    if (neural_ && exactColors_.empty()) {
        // The network search is the costly part of mapping a photograph; colours recur
        // often enough that remembering recent answers pays.
        for (int i = 0; i < count; ++i) {
            // The +1 keeps every stored key non-zero, so the cache's zero-filled slots never match
            // a real colour, black included.
            const uint32_t key = Key(colors[i]) + 1;
            // The same multiplicative hash as Slot, but keeping the top 18 bits: one of the
            // cache's 2^18 slots.
            const size_t slot = size_t((key * 2654435761u) >> (32 - TIEColorCache::Bits));
            int index = cache.Find(key, slot);
            if (index < 0) {
                index = neural_->IndexOf(colors[i]);
                cache.Store(key, slot, uint8_t(index));
            }
            indexes[i] = uint8_t(index);
        }
        return;
    }
    // Neighbouring pixels often share a colour: remember the last answer.
    TRGB last{};
    // -2 means nothing is remembered yet; -1 cannot serve, because PaletteIndexOf returns it for a
    // colour missing from an exact list. A -1 answer is stored as byte 255.
    int lastIndex = -2;
    for (int i = 0; i < count; ++i) {
        if (lastIndex == -2 || !(colors[i] == last)) {
            last = colors[i];
            lastIndex = PaletteIndexOf(last);
        }
        indexes[i] = uint8_t(lastIndex);
    }
}

void QuantizeToPalette(TIEBitmap& rgb, TIEBitmap& target) {
    // Zeroed, so entries the quantiser does not produce are written to the target as black; all
    // 256 entries are set below.
    TRGB palette[256] = {};
    const int count = std::clamp(target.ColorCount, 1, 256);
    // Building the quantiser scans the whole image, and trains a quantiser when one is needed,
    // before any row is mapped.
    TIEQuantizer quantizer(rgb, count, palette);
    for (int i = 0; i < 256; ++i) target.SetPaletteColor(i, palette[i]);
    const int w = rgb.Width(), h = rgb.Height();
    TAccessScope read(rgb, iedRead), write(target, iedWrite);
    const TIERows srcRows(rgb), dstRows(target);
    TIEColorCaches caches;
    // Rows are handed out in bands [first, end). Each band borrows its own cache for its duration,
    // so bands running at once never share one.
    ForEachBand(TIEBands(h, int64_t(w) * 3, int64_t(1) << 20), [&](int64_t first, int64_t end) {
        const TIEColorCaches::TLoan cache = caches.Borrow();
        for (int64_t y = first; y < end; ++y)
            quantizer.MapRow(reinterpret_cast<const TRGB*>(srcRows[y]), dstRows[y], w, *cache);
    }, CanShareRows({&srcRows, &dstRows}));
}

} // namespace tw
