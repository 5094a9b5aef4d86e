// TIEQuantizer: builds a palette of at most N colours for an image and maps colours
// to palette indexes. Depending on the image it uses the image's own colours, a gray
// ramp, the source palette, box splitting (fewer than 128 colours) or the neural
// quantiser (128 colours and more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "image/types.h"

namespace tw {

class TIEBitmap;
class TIEBoxQuantizer;
class TIENeuralQuantizer;

// Process-wide choice of the colour quantiser: -1 automatic (box splitting below 128
// colours, neural otherwise), 0 always neural, 1 always box splitting.
extern int QuantizerMethod;
// Process-wide quality of the neural quantiser: -1 automatic (from the image size),
// 0..100 otherwise (higher samples more pixels).
extern int NeuralQuality;

// The neural quantiser's sampling factor (1..30): one pixel in f is learnt from.
int NeuralSamplingFactor(int64_t pixels, int quality);

// Answers of the neural quantiser's network search remembered by colour, for mapping
// many pixels. Each thread that maps rows at the same time uses its own.
class TIEColorCache {
  public:
    static constexpr int Bits = 18;
    // The index remembered for key (colour + 1), or -1.
    int Find(uint32_t key, size_t slot) const { return !keys_.empty() && keys_[slot] == key ? indexes_[slot] : -1; }
    void Store(uint32_t key, size_t slot, uint8_t index);

  private:
    std::vector<uint32_t> keys_;
    std::vector<uint8_t> indexes_;
};

// Colour caches for the bands of one image: a band borrows a free cache and returns it when
// it ends, so that every thread goes on with the answers it has already remembered (bands one
// after the other all use the same cache). Mapping gives the same indexes whatever the cache
// holds.
class TIEColorCaches {
  public:
    class TLoan {
      public:
        TLoan(TIEColorCaches& owner, std::unique_ptr<TIEColorCache> cache) : owner_(owner), cache_(std::move(cache)) {}
        TLoan(const TLoan&) = delete;
        TLoan& operator=(const TLoan&) = delete;
        ~TLoan() { owner_.Return(std::move(cache_)); }
        TIEColorCache& operator*() const { return *cache_; }

      private:
        TIEColorCaches& owner_;
        std::unique_ptr<TIEColorCache> cache_;
    };
    TLoan Borrow();

  private:
    void Return(std::unique_ptr<TIEColorCache> cache) noexcept;
    std::mutex mutex_;
    std::vector<std::unique_ptr<TIEColorCache>> free_;
};

class TIEQuantizer {
  public:
    enum TMethod { qmNone = -1, qmNeural = 0, qmBox = 1 };

    // Builds the palette for source asking for colorCount colours (1..256); writes up
    // to colorCount entries of palette, leaving the entries it does not produce as
    // the caller initialised them.
    TIEQuantizer(TIEBitmap& source, int colorCount, TRGB* palette);
    ~TIEQuantizer();
    TIEQuantizer(const TIEQuantizer&) = delete;
    TIEQuantizer& operator=(const TIEQuantizer&) = delete;

    // The palette index of a colour; -1 for a colour missing from an exact list.
    int PaletteIndexOf(TRGB color) const;
    int PaletteIndexOf(uint8_t r, uint8_t g, uint8_t b) const { return PaletteIndexOf(MakeRGB(r, g, b)); }
    // Maps a run of colours to indexes stored as bytes (-1 becomes 255), with the
    // quantiser's own cache: one thread at a time.
    void MapRow(const TRGB* colors, uint8_t* indexes, int count) const { MapRow(colors, indexes, count, cache_); }
    // The same with the caller's cache: several threads may map at once, each with its
    // own cache. The indexes do not depend on the cache.
    void MapRow(const TRGB* colors, uint8_t* indexes, int count, TIEColorCache& cache) const;

    TMethod Method() const { return method_; }
    bool Grayscale() const { return grayscale_; }
    bool HasExactColors() const { return !exactColors_.empty(); }
    int ColorCount() const { return colorCount_; }

  private:
    bool FindExactColors(TIEBitmap& rgb, int n);
    int ExactIndexOf(TRGB c) const;

    TMethod method_ = qmNone;
    std::unique_ptr<TIEBoxQuantizer> box_;
    std::unique_ptr<TIENeuralQuantizer> neural_;
    bool grayscale_ = false;
    std::vector<TRGB> exactColors_;
    std::vector<int32_t> exactTable_; // open-addressing table: colour key + 1, or 0
    std::vector<int16_t> exactSlot_;  // list position of each table slot
    int colorCount_ = 0;
    bool paletteSource_ = false;
    std::vector<TRGB> sourcePalette_;
    mutable TIEColorCache cache_;
};

// Reduces the 24-bit image rgb to the ie8p image target of the same size with a quantiser
// asking for target.ColorCount colours (1..256): the palette conversion of the pixel
// formats.
void QuantizeToPalette(TIEBitmap& rgb, TIEBitmap& target);

} // namespace tw
