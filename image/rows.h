// TIERows: the rows of a bitmap for work that may be spread over threads.
//
// Scanline hands out one row at a time, and a file-backed bitmap keeps only one row view
// open, so Scanline must not be called from two threads at once. Memory and device
// bitmaps lay their rows out at a fixed distance from each other: TIERows reads that
// layout once, on the calling thread, and then gives any row's address from any thread
// until the bitmap is allocated again (Shared() is true). For a file-backed bitmap it
// falls back to Scanline: such rows are walked on the calling thread alone, and a row
// stays valid until the next one is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace tw {

class TIEBitmap;

class TIERows {
  public:
    explicit TIERows(TIEBitmap& bitmap);

    bool Shared() const { return top_ != nullptr; }
    uint8_t* operator[](int64_t row) const { return top_ ? top_ + stride_ * ptrdiff_t(row) : Scanline(row); }

  private:
    uint8_t* Scanline(int64_t row) const;

    TIEBitmap* bitmap_;
    uint8_t* top_ = nullptr;
    ptrdiff_t stride_ = 0;
};

// Whether work on the rows of these bitmaps may be spread over threads: every one hands
// out its rows at once, and the engine's pool has more than one thread.
bool CanShareRows(std::initializer_list<const TIERows*> rows);

} // namespace tw
