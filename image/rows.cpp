#include "image/rows.h"

#include "image/bitmap.h"
#include "image/threadpool.h"

namespace tw {

TIERows::TIERows(TIEBitmap& bitmap) : bitmap_(&bitmap) {
    if (bitmap.Location() == ieFile || bitmap.IsEmpty()) return;
    top_ = bitmap.Scanline(0);
    // Memory images are stored bottom-up, device bitmaps top-down; both at one row
    // length from row to row.
    stride_ = bitmap.Height() > 1 ? bitmap.Scanline(1) - top_ : ptrdiff_t(bitmap.RowLength());
}

uint8_t* TIERows::Scanline(int64_t row) const { return bitmap_->Scanline(int(row)); }

bool CanShareRows(std::initializer_list<const TIERows*> rows) {
    for (const TIERows* r : rows)
        if (!r->Shared()) return false;
    return EngineThreadPool().Threads() > 1;
}

} // namespace tw
