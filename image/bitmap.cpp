/*
 * Manages a raster image's pixel storage in one of three places: a memory block stored bottom-up,
 * a temporary file reached through row views, or a device bitmap. ComputeDerived derives bits per
 * pixel, channel count, row length and palette size from the format, width and alignment. On a
 * device bitmap, every public getter first calls Sync, which re-reads the device whenever its
 * version changes. SetLocation, SetRowAlignment, SetWidth and SetHeight reshape the image the same
 * way: move the storage into a scratch bitmap with TransferStorageTo, allocate again, then copy
 * the overlap back with RebuildFrom. Assign and AssignImage copy rows through CopyRowsFrom, with
 * Access narrowed on both bitmaps.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "image/errors.h"

namespace tw {

// Looks the name up by enum index; any value at or beyond ieFormatCount gives "unknown" instead of
// reading past the table.
const char* PixelFormatName(TIEPixelFormat f) {
    static const char* names[ieFormatCount] = {"ieNone", "ie1g",    "ie8p",    "ie8g",     "ie16g", "ie24RGB",
                                               "ie32f",  "ieCMYK", "ieRGB48", "ieCIELab", "ie32RGB"};
    return f < ieFormatCount ? names[f] : "unknown";
}

// Zero means the physical memory size is unknown, which gives the fixed 32 MiB. Otherwise the
// threshold is memory / 1.3; for example, 1.3e9 bytes gives 1e9.
int64_t MemoryThresholdFor(uint64_t physicalMemory) {
    if (physicalMemory == 0) return 33554432;
    return int64_t(double(physicalMemory) / 1.3);
}

int64_t DefaultMemoryThreshold() {
    // The lambda runs once, on the first call. If either sysconf call fails (it returns -1) or
    // returns 0, the total is 0, so the 32 MiB fallback applies.
    static const int64_t threshold = [] {
        long pages = sysconf(_SC_PHYS_PAGES);
        long pageSize = sysconf(_SC_PAGESIZE);
        uint64_t total = (pages > 0 && pageSize > 0) ? uint64_t(pages) * uint64_t(pageSize) : 0;
        return MemoryThresholdFor(total);
    }();
    return threshold;
}

// ---- TIEBitmap ------------------------------------------------------------------

TIEBitmap::TIEBitmap() : MemoryThreshold(DefaultMemoryThreshold()), fileBuffer_(std::make_unique<TIEFileBuffer>()) {}

// Delegating to the default constructor sets MemoryThreshold and the file buffer before Allocate
// needs them. A failed Allocate leaves an empty bitmap that still records the requested format.
TIEBitmap::TIEBitmap(int width, int height, TIEPixelFormat format) : TIEBitmap() {
    Allocate(width, height, format);
}

// Also frees the alpha bitmap and first waits for any reader still holding the row gate.
TIEBitmap::~TIEBitmap() { FreeImage(true); }

std::unique_ptr<TIEBitmap> TIEBitmap::NewAlpha() {
    auto a = std::make_unique<TIEBitmap>();
    a->isAlpha_ = true;
    return a;
}

// Rounds the row's bit count up to a multiple of the alignment, then converts it to bytes.
// Example: width 10 at 24 bpp with 32-bit alignment is 240 bits, rounded to 256, giving 32 bytes.
// SetRowAlignment only accepts multiples of 8, so alignment / 8 is exact.
static int64_t RowLengthFor(int width, int bitsPerPixel, int alignment) {
    if (alignment <= 0) alignment = 32;
    int64_t bits = int64_t(width) * bitsPerPixel;
    return ((bits + alignment - 1) / alignment) * (alignment / 8);
}

void TIEBitmap::ComputeDerived() {
    bitsPerPixel_ = BitsPerPixelOf(format_);
    channelCount_ = ChannelCountOf(format_);
    // A device bitmap always uses 32-bit row alignment, whatever rowAlignment_ holds.
    int64_t rl = RowLengthFor(width_, bitsPerPixel_, location_ == ieTBitmap ? 32 : rowAlignment_);
    // A row longer than INT32_MAX becomes 0, which IsEmpty and AllocateStorage treat as no image.
    rowLength_ = rl > INT32_MAX ? 0 : int(rl);
    if (format_ == ie8p) {
        // An existing 256-entry palette is kept; otherwise the palette is reset to 256
        // zero-initialised entries.
        if (palette_.size() != 256) palette_.assign(256, TRGB{});
        paletteLength_ = 256;
    } else {
        palette_.clear();
        paletteLength_ = 0;
    }
}

void TIEBitmap::Sync() {
    // Does nothing unless the bitmap lives on a device whose version has changed since the last
    // look, so repeated getter calls stay cheap.
    if (location_ != ieTBitmap || !device_ || device_->Version() == deviceVersion_) return;
    deviceVersion_ = device_->Version();
    TIEPixelFormat f;
    switch (device_->Depth()) {
    case 1: f = ie1g; break;
    // An 8-bit device counts as gray for alpha bitmaps or a gray-ramp palette, and as
    // palette-indexed otherwise. Depths other than 1, 8 and 32 are taken as ie24RGB.
    case 8: f = (isAlpha_ || device_->IsGrayRamp()) ? ie8g : ie8p; break;
    case 32: f = ie32RGB; break;
    default: f = ie24RGB; break;
    }
    if (device_->Width() != width_ || device_->Height() != height_ || f != format_) {
        width_ = device_->Width();
        height_ = device_->Height();
        format_ = f;
        ComputeDerived();
        // Reallocating the alpha bitmap at the new size goes through Allocate, which frees its
        // previous pixels.
        if (alpha_ && (alpha_->Width() != width_ || alpha_->Height() != height_))
            alpha_->Allocate(width_, height_, ie8g);
    }
    // Rebuilt even when the size is unchanged, because the device's row addresses may have moved.
    RebuildRowTable();
    if (format_ == ie8p) {
        for (int i = 0; i < std::min(256, device_->ColorCount()); ++i) palette_[size_t(i)] = device_->Color(i);
    }
}

// Caches one pointer per device row so that Scanline on a device is a plain lookup. The table
// stays empty with no device or a zero size.
void TIEBitmap::RebuildRowTable() {
    rowTable_.clear();
    if (!device_) return;
    int h = device_->Height();
    if (device_->Width() <= 0 || h <= 0) return;
    rowTable_.resize(size_t(h));
    for (int y = 0; y < h; ++y) rowTable_[size_t(y)] = device_->Row(y);
}

// Each getter calls Sync first, so changes made directly to the device bitmap show up here.
int TIEBitmap::Width() { Sync(); return width_; }
int TIEBitmap::Height() { Sync(); return height_; }
TIEPixelFormat TIEBitmap::PixelFormat() { Sync(); return format_; }
int TIEBitmap::BitsPerPixel() { Sync(); return bitsPerPixel_; }
int TIEBitmap::ChannelCount() { Sync(); return channelCount_; }
int TIEBitmap::RowLength() { Sync(); return rowLength_; }

bool TIEBitmap::IsEmpty() {
    Sync();
    // A zero rowLength_ also covers the overflow case from ComputeDerived.
    return width_ == 0 || height_ == 0 || rowLength_ == 0 || bitsPerPixel_ == 0;
}

void TIEBitmap::ReleaseViews() {
    // Every file view is dropped, including kept ones, so any pointer returned by Scanline or
    // KeepScanline is invalid afterwards.
    if (fileBuffer_) fileBuffer_->ReleaseAllViews();
    currentView_ = nullptr;
    keptViews_.clear();
    keptRows_.clear();
}

void TIEBitmap::FreeDevice() {
    // A device attached through AttachDeviceBitmap is never destroyed here; only the row table is
    // cleared.
    if (!deviceNotOwned_) {
        ownedDevice_.reset();
        device_ = nullptr;
    }
    rowTable_.clear();
}

void TIEBitmap::FreeImage(bool freeAlpha) {
    if (rowGate_) {
        // Waiting must come first: releasing views or memory while the reader runs would pull rows
        // out from under it.
        rowGate_->AwaitEnd(); // a reader may still write into these rows
        rowGate_.reset();
    }
    ReleaseViews();
    if (fileBuffer_) fileBuffer_->Close();
    memory_.Free();
    bits_ = nullptr;
    FreeDevice();
    palette_.clear();
    paletteLength_ = 0;
    if (freeAlpha) alpha_.reset();
    // location_, rowAlignment_ and isAlpha_ survive, so the next allocation reuses them.
    width_ = height_ = 0;
    format_ = ieNone;
    bitsPerPixel_ = channelCount_ = rowLength_ = 0;
    Full = false;
}

// Returns the device depth for a format. ie16g maps to 8 because AllocateDevice narrows it to
// ie8g. A result of 0 means the device cannot hold the format: ieNone, ie32f, ieCMYK, ieRGB48 and
// ieCIELab.
static int DeviceDepthFor(TIEPixelFormat f) {
    switch (f) {
    case ie1g: return 1;
    case ie8p:
    case ie8g:
    case ie16g: return 8;
    case ie24RGB: return 24;
    case ie32RGB: return 32;
    default: return 0;
    }
}

// Loads an identity gray palette, so 8-bit indices display as gray and Sync later reads the device
// as ie8g.
static void SetGrayRamp(TBitmap& device) {
    TRGB ramp[256];
    for (int i = 0; i < 256; ++i) ramp[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    device.SetColors(ramp, 256);
}

bool TIEBitmap::AllocateDevice() {
    // This changes only the recorded format; no pixels exist yet, and later copies land in 8-bit
    // rows.
    if (format_ == ie16g) format_ = ie8g; // the device holds 16-bit gray as 8-bit gray
    int depth = DeviceDepthFor(format_);
    if (depth == 0) return false; // "<format> pixel format not allowed when Location=ieTBitmap"
    if (!device_) {
        ownedDevice_ = std::make_unique<TBitmap>();
        device_ = ownedDevice_.get();
        deviceNotOwned_ = false;
    }
    // The chain stops at the first call that fails. A false result can then leave the device at an
    // intermediate size or depth.
    bool ok = device_->SetSize(1, 1) && device_->SetDepth(0) && device_->SetDepth(depth) &&
              device_->SetSize(width_, height_);
    if (!ok) return false;
    if (format_ == ie8g) SetGrayRamp(*device_);
    ComputeDerived();
    RebuildRowTable();
    // Recording the version after making its own changes keeps the next Sync from treating them as
    // external.
    deviceVersion_ = device_->Version();
    if (format_ == ie8p) PushPaletteToDevice();
    return true;
}

bool TIEBitmap::AllocateStorage() {
    // Rejects non-positive sizes and any format outside the valid range.
    if (width_ < 1 || height_ < 1 || format_ == ieNone || format_ >= ieFormatCount) return false;
    if (location_ == ieTBitmap) return AllocateDevice();
    ComputeDerived();
    if (rowLength_ <= 0) return false;
    uint64_t size = uint64_t(rowLength_) * uint64_t(height_);
    // The location switches on image size. A file image smaller than MemoryThreshold moves to
    // memory, and a memory image larger than it moves to a file. Example: 4000 × 3000 in ie24RGB
    // is 36,000,000 bytes, so under a 1e9 threshold it goes to memory.
    if (location_ == ieFile && MemoryThreshold > int64_t(size)) location_ = ieMemory;
    else if (location_ == ieMemory && MemoryThreshold < int64_t(size)) location_ = ieFile;
    if (location_ == ieFile) {
        try {
            fileBuffer_->Create(int64_t(size));
            return true;
        } catch (const EIEException&) {
            // If creating the temporary file fails, the image falls back to memory instead of
            // failing.
            location_ = ieMemory;
        }
    }
    // The 32 extra bytes let bits_ round up to the next 32-byte boundary. Example: an address
    // ending in 8 gives (32 - 8) & 31 = 24 bytes of offset; an address that is already aligned
    // gives 0.
    if (!memory_.Allocate(size + 32, Allocator)) return false;
    uintptr_t p = reinterpret_cast<uintptr_t>(memory_.Data());
    bits_ = memory_.Data() + ((32 - (p & 31)) & 31);
    return true;
}

bool TIEBitmap::Allocate(int width, int height, TIEPixelFormat format) {
    // Sync first, so a device resized from outside is compared at its current size.
    Sync();
    // Existing pixels are kept only when nothing changed and Dirty is clear. Any other path
    // discards both the alpha bitmap and the pixels.
    if (!Dirty && width == width_ && height == height_ && format == format_ && !IsEmpty()) return true;
    alpha_.reset();
    FreeImage(false);
    width_ = width;
    height_ = height;
    format_ = format;
    Dirty = false;
    Full = false;
    bool ok = AllocateStorage();
    if (!ok) {
        FreeImage(false);
        // After a failure, width and height are 0 but the requested format stays recorded.
        format_ = format;
        return false;
    }
    Full = false;
    return true;
}

uint8_t* TIEBitmap::Scanline(int row) {
    switch (location_) {
    // Memory rows are bottom-up. Example: height 100 and row length 32 put row 0 at offset 99 × 32
    // = 3168.
    case ieMemory: return bits_ + size_t(rowLength_) * size_t(height_ - 1 - row);
    case ieFile:
        // Only one unkept file view exists at a time; opening a row releases the previous one, so
        // its pointer dies.
        if (currentView_) fileBuffer_->ReleaseView(currentView_);
        currentView_ = fileBuffer_->OpenView(int64_t(row) * rowLength_, rowLength_, Access);
        return currentView_;
    case ieTBitmap:
        Sync();
        // There is no bounds check: the row must lie within [0, height).
        return rowTable_[size_t(row)];
    }
    return nullptr;
}

uint8_t* TIEBitmap::KeepScanline(int row) {
    // Only the file location needs tracking; elsewhere the plain Scanline address is returned.
    if (location_ != ieFile) return Scanline(row);
    uint8_t* v = fileBuffer_->OpenView(int64_t(row) * rowLength_, rowLength_, Access);
    keptViews_.push_back(v);
    keptRows_.push_back(row);
    return v;
}

// Ignores addresses that KeepScanline did not return. keptViews_ and keptRows_ are parallel, so
// the same index is removed from both.
void TIEBitmap::ReleaseScanline(uint8_t* address) {
    if (location_ != ieFile) return;
    for (size_t i = 0; i < keptViews_.size(); ++i) {
        if (keptViews_[i] == address) {
            fileBuffer_->ReleaseView(address);
            keptViews_.erase(keptViews_.begin() + ptrdiff_t(i));
            keptRows_.erase(keptRows_.begin() + ptrdiff_t(i));
            return;
        }
    }
}

void TIEBitmap::TransferStorageTo(TIEBitmap& target) {
    if (&target == this) return;
    // Sync first, so the derived fields copied below match the device's current state.
    Sync();
    // All the target's own storage, including its alpha bitmap, is freed before the storage is
    // taken over.
    target.FreeImage(true);
    target.location_ = location_;
    target.memory_ = std::move(memory_);
    target.bits_ = bits_;
    target.fileBuffer_ = std::move(fileBuffer_);
    target.currentView_ = currentView_;
    target.keptViews_ = std::move(keptViews_);
    target.keptRows_ = std::move(keptRows_);
    target.ownedDevice_ = std::move(ownedDevice_);
    target.device_ = device_;
    target.deviceNotOwned_ = deviceNotOwned_;
    target.deviceVersion_ = deviceVersion_;
    target.rowTable_ = std::move(rowTable_);
    target.palette_ = std::move(palette_);
    target.paletteLength_ = paletteLength_;
    target.alpha_ = std::move(alpha_);
    target.rowGate_ = std::move(rowGate_);
    target.width_ = width_;
    target.height_ = height_;
    target.bitsPerPixel_ = bitsPerPixel_;
    target.channelCount_ = channelCount_;
    target.rowLength_ = rowLength_;
    target.format_ = format_;
    target.Full = Full;
    target.rowAlignment_ = rowAlignment_;
    target.Allocator = Allocator;
    target.ColorCount = ColorCount;

    bits_ = nullptr;
    // Gives this bitmap a new file buffer, because AllocateStorage and ReleaseViews dereference
    // fileBuffer_ and it was just moved away.
    fileBuffer_ = std::make_unique<TIEFileBuffer>();
    currentView_ = nullptr;
    keptViews_.clear();
    keptRows_.clear();
    device_ = nullptr;
    deviceNotOwned_ = false;
    deviceVersion_ = 0;
    rowTable_.clear();
    palette_.clear();
    paletteLength_ = 0;
    width_ = height_ = 0;
    bitsPerPixel_ = channelCount_ = rowLength_ = 0;
    format_ = ieNone;
    Full = false;
    // Dirty stops the next Allocate on this now-empty bitmap from taking its early return.
    Dirty = true;
}

// Copies the top-left overlap of scratch (rows, then the alpha) into this freshly
// allocated bitmap.
void TIEBitmap::RebuildFrom(TIEBitmap& scratch) {
    // Rows and bytes are capped by both bitmaps, so only the top-left overlap is copied. Shrinking
    // crops the bottom and right; growing leaves the new area as allocated.
    int rows = std::min(Height(), scratch.Height());
    size_t bytes = size_t(std::min(RowLength(), scratch.RowLength()));
    TIEDataAccessSet sa = scratch.Access, ta = Access;
    scratch.Access = iedRead;
    Access = iedWrite;
    for (int y = 0; y < rows; ++y) std::memcpy(Scanline(y), scratch.Scanline(y), bytes);
    scratch.Access = sa;
    Access = ta;
    // The alpha bitmap is moved, not copied, and is marked as alpha before it is used here.
    if (scratch.alpha_) {
        alpha_ = std::move(scratch.alpha_);
        alpha_->isAlpha_ = true;
    }
}

void TIEBitmap::SetLocation(TIELocation location) {
    if (location == location_) return;
    TIEBitmap scratch;
    TransferStorageTo(scratch);
    location_ = location;
    bool alphaFlag = scratch.isAlpha_;
    // If the scratch is empty or reallocation fails, its pixels are dropped along with it and only
    // the alpha bitmap is carried over.
    if (scratch.format_ != ieNone && Allocate(scratch.Width(), scratch.Height(), scratch.PixelFormat())) {
        RebuildFrom(scratch);
        for (int i = 0; i < std::min(paletteLength_, scratch.paletteLength_); ++i)
            palette_[size_t(i)] = scratch.palette_[size_t(i)];
        // Applies the copied palette to an 8-bit or smaller device; elsewhere this does nothing.
        PushPaletteToDevice();
    } else if (scratch.alpha_) {
        alpha_ = std::move(scratch.alpha_);
    }
    isAlpha_ = alphaFlag;
    Dirty = true;
}

TBitmap* TIEBitmap::DeviceBitmap() {
    // Converts any existing pixels to device storage. An empty image may still have no device
    // afterwards, so one is created.
    SetLocation(ieTBitmap);
    if (!device_) {
        ownedDevice_ = std::make_unique<TBitmap>();
        device_ = ownedDevice_.get();
        deviceNotOwned_ = false;
    }
    return device_;
}

void TIEBitmap::AttachDeviceBitmap(TBitmap* bitmap, bool freeFirst) {
    // Without freeFirst, only views and an owned previous device are released, and the alpha
    // bitmap is kept.
    if (freeFirst) FreeImage(true);
    else {
        ReleaseViews();
        FreeDevice();
    }
    ownedDevice_.reset();
    device_ = bitmap;
    // Marks the device as not owned, so FreeDevice and FreeImage never destroy the caller's
    // bitmap.
    deviceNotOwned_ = true;
    location_ = ieTBitmap;
    width_ = bitmap->Width();
    height_ = bitmap->Height();
    switch (bitmap->Depth()) {
    case 1: format_ = ie1g; break;
    case 24: format_ = ie24RGB; break;
    case 32: format_ = ie32RGB; break;
    // For other depths format_ keeps its old value, and Sync corrects it after the reset below.
    default: break;
    }
    ComputeDerived();
    RebuildRowTable();
    deviceVersion_ = 0; // force the next query to re-read the device bitmap
}

void TIEBitmap::SetRowAlignment(int bits) {
    // Accepts only positive multiples of 8 bits. Dirty is set even when the storage is not re-laid
    // out.
    if (bits == rowAlignment_ || bits <= 0 || bits % 8 != 0) return;
    Dirty = true;
    // Device bitmaps have their own fixed layout, and a file image is not re-laid out;
    // an empty bitmap just records the alignment for its next allocation.
    if (location_ == ieTBitmap || (location_ == ieFile && !IsEmpty())) return;
    if (IsEmpty()) {
        rowAlignment_ = bits;
        return;
    }
    // Only a non-empty memory image reaches this point. It is re-laid out by a round trip through
    // a scratch bitmap.
    TIEBitmap scratch;
    TransferStorageTo(scratch);
    rowAlignment_ = bits;
    if (scratch.format_ != ieNone && Allocate(scratch.width_, scratch.height_, scratch.format_)) {
        RebuildFrom(scratch);
        for (int i = 0; i < paletteLength_; ++i) palette_[size_t(i)] = scratch.palette_[size_t(i)];
    }
    Dirty = true;
}

void TIEBitmap::SetWidth(int width) {
    Sync();
    if (width == width_) return;
    // The alpha bitmap is resized first, recursively, so it keeps matching the image.
    if (alpha_) alpha_->SetWidth(width);
    if (location_ == ieTBitmap) {
        if (device_) {
            // The device is resized in place and Sync then adopts its new size. A negative width
            // is clamped to 0.
            device_->SetSize(std::max(0, width), height_);
            Sync();
        } else width_ = width;
        return;
    }
    // When there are no pixels yet, only the width is recorded; storage appears at the next
    // Allocate.
    if (format_ == ieNone || height_ < 1 || IsEmpty()) {
        width_ = width;
        return;
    }
    TIEBitmap scratch;
    TransferStorageTo(scratch);
    Dirty = true;
    // RebuildFrom keeps the left columns. Extra columns are not cleared here.
    if (Allocate(width, scratch.height_, scratch.format_)) {
        RebuildFrom(scratch);
        for (int i = 0; i < paletteLength_; ++i) palette_[size_t(i)] = scratch.palette_[size_t(i)];
    }
    rowAlignment_ = scratch.rowAlignment_;
    Full = false;
}

void TIEBitmap::SetHeight(int height) {
    Sync();
    if (height == height_) return;
    if (alpha_) alpha_->SetHeight(height);
    if (location_ == ieTBitmap) {
        if (device_) {
            device_->SetSize(width_, std::max(0, height));
            Sync();
        } else height_ = height;
        return;
    }
    if (format_ == ieNone || width_ < 1 || IsEmpty()) {
        height_ = height;
        return;
    }
    TIEBitmap scratch;
    TransferStorageTo(scratch);
    Dirty = true;
    // Rows are addressed top-down through Scanline, so shrinking the height keeps the top rows.
    if (Allocate(scratch.width_, height, scratch.format_)) {
        RebuildFrom(scratch);
        for (int i = 0; i < paletteLength_; ++i) palette_[size_t(i)] = scratch.palette_[size_t(i)];
    }
    Full = false;
}

// ---- palette -----------------------------------------------------------------------

void TIEBitmap::PushPaletteToDevice() {
    // Pushes only to a device of depth 8 or less. Recording the version keeps Sync from re-reading
    // the palette it was just given.
    if (location_ == ieTBitmap && device_ && paletteLength_ > 0 && device_->Depth() <= 8) {
        device_->SetColors(palette_.data(), paletteLength_);
        deviceVersion_ = device_->Version();
    }
}

void TIEBitmap::GetPaletteColor(int index, TRGB& color) {
    Sync();
    // An out-of-range index leaves color untouched, so PaletteColor returns a zeroed TRGB for it.
    if (index >= 0 && index < paletteLength_) color = palette_[size_t(index)];
}

TRGB TIEBitmap::PaletteColor(int index) {
    TRGB c{};
    GetPaletteColor(index, c);
    return c;
}

void TIEBitmap::SetPaletteColor(int index, TRGB color) {
    // Sync first, so paletteLength_ reflects the device's current format.
    Sync();
    if (index < 0 || index >= paletteLength_) return;
    palette_[size_t(index)] = color;
    PushPaletteToDevice();
}

// ---- alpha ------------------------------------------------------------------------

TIEBitmap* TIEBitmap::AlphaChannel() {
    // An alpha bitmap has no alpha channel of its own. Otherwise an ie8g bitmap filled with 255 is
    // created on first use. If its allocation fails, the empty bitmap is attached anyway.
    if (isAlpha_) return nullptr;
    if (!alpha_) {
        auto a = NewAlpha();
        if (a->Allocate(Width(), Height(), ie8g)) {
            int rl = a->RowLength();
            for (int y = 0; y < a->Height(); ++y) std::memset(a->Scanline(y), 255, size_t(rl));
            a->Full = true;
        }
        alpha_ = std::move(a);
    }
    return alpha_.get();
}

void TIEBitmap::AdoptAlphaChannel(std::unique_ptr<TIEBitmap> alpha) {
    // Ignores null arguments, and alpha bitmaps cannot take an alpha channel. Passing the bitmap
    // already held only releases the unique_ptr, so the object is not deleted while alpha_ still
    // points to it.
    if (!alpha || isAlpha_) return;
    alpha->isAlpha_ = true;
    // The previous alpha bitmap is owned by nobody else, so replacing it frees it.
    if (alpha.get() == alpha_.get()) {
        (void)alpha.release();
        return;
    }
    alpha_ = std::move(alpha);
}

void TIEBitmap::RemoveAlphaChannel(bool merge, TColor background) {
    if (isAlpha_ || !alpha_) return;
    // Only ie24RGB with a non-empty alpha is blended; every other case just drops the alpha
    // bitmap.
    if (merge && PixelFormat() == ie24RGB && !alpha_->IsEmpty()) {
        TRGB bg = TColor2TRGB(background);
        int w = std::min(Width(), alpha_->Width()), h = std::min(Height(), alpha_->Height());
        bool oneBit = alpha_->PixelFormat() == ie1g;
        std::vector<uint8_t> arow(size_t(std::max(w, 1)));
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = alpha_->Scanline(y);
            // A 1-bit alpha is read MSB-first and expanded to 0 or 255, so both alpha forms blend
            // the same way.
            if (oneBit)
                for (int x = 0; x < w; ++x) arow[size_t(x)] = (a[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else
                std::memcpy(arow.data(), a, size_t(w));
            auto* p = reinterpret_cast<TRGB*>(Scanline(y));
            for (int x = 0; x < w; ++x) {
                // (c - bc) × alpha × 1024 >> 18 approximates (c - bc) × alpha / 256. The & 0xFF
                // plus 8-bit wraparound also handles negative differences. Example: c = 200, white
                // background, alpha 128 gives -28, so 255 + 228 wraps to 227. Alpha 255 returns c
                // itself.
                int a1024 = int(arow[size_t(x)]) * 1024;
                auto blend = [a1024](uint8_t c, uint8_t bc) {
                    return uint8_t(bc + ((((int(c) - int(bc)) * a1024) >> 18) & 0xFF));
                };
                p[x].b = blend(p[x].b, bg.b);
                p[x].g = blend(p[x].g, bg.g);
                p[x].r = blend(p[x].r, bg.r);
            }
        }
    }
    alpha_.reset();
}

// ---- whole-image copies ------------------------------------------------------------

// Copies rows (or the whole file) from source into this bitmap, already allocated at
// source's size, with Access narrowed so nothing is read or written back needlessly.
void TIEBitmap::CopyRowsFrom(TIEBitmap& source) {
    // Access is narrowed to read on the source and write on this bitmap, then restored at the end.
    TIEDataAccessSet sa = source.Access, ta = Access;
    source.Access = iedRead;
    Access = iedWrite;
    int h = std::min(Height(), source.Height());
    // Two top-down files with equal row lengths share byte offsets, so their raw bytes are copied
    // in chunks of up to 1 MiB. Example: 12,000 × 3,000 bytes takes 35 chunks.
    if (location_ == ieFile && source.location_ == ieFile && rowLength_ == source.rowLength_) {
        source.ReleaseViews();
        ReleaseViews();
        int64_t total = int64_t(rowLength_) * h;
        std::vector<uint8_t> chunk(size_t(std::min<int64_t>(total, 1048576)));
        for (int64_t off = 0; off < total; off += int64_t(chunk.size())) {
            int64_t n = std::min<int64_t>(int64_t(chunk.size()), total - off);
            source.fileBuffer_->ReadAt(off, chunk.data(), n);
            fileBuffer_->WriteAt(off, chunk.data(), n);
        }
    } else {
        size_t bytes = size_t(std::min(RowLength(), source.RowLength()));
        for (int y = 0; y < h; ++y) std::memcpy(Scanline(y), source.Scanline(y), bytes);
        // The last file view is released so the copy leaves no view open.
        if (location_ == ieFile && currentView_) {
            fileBuffer_->ReleaseView(currentView_);
            currentView_ = nullptr;
        }
    }
    source.Access = sa;
    Access = ta;
}

// ie16g is excluded even though the device can take it narrowed; Assign converts it explicitly
// instead.
static bool DeviceCanHold(TIEPixelFormat f) { return DeviceDepthFor(f) != 0 && f != ie16g; }

void TIEBitmap::Assign(TIEBitmap& source) {
    if (&source == this) return;
    Dirty = true;
    if (location_ == ieTBitmap) {
        if (source.IsEmpty()) return;
        // The copy converts ie16g to ie8g and every other format to ie24RGB. If the result is
        // still empty or unsupported, nothing is assigned.
        if (!DeviceCanHold(source.PixelFormat())) {
            // The device bitmap cannot hold this format: hand it a converted copy.
            TIEBitmap copy;
            copy.Assign(source);
            copy.SetPixelFormat(source.PixelFormat() == ie16g ? ie8g : ie24RGB);
            if (!copy.IsEmpty() && DeviceCanHold(copy.PixelFormat())) Assign(copy);
            return;
        }
        width_ = source.Width();
        height_ = source.Height();
        format_ = source.PixelFormat();
        rowAlignment_ = source.rowAlignment_;
        ReleaseViews();
        if (!AllocateDevice()) {
            FreeImage(true);
            return;
        }
        Full = source.Full;
    } else {
        FreeImage(true);
        width_ = source.Width();
        height_ = source.Height();
        format_ = source.PixelFormat();
        Full = source.Full;
        rowAlignment_ = source.rowAlignment_;
        if (!AllocateStorage()) {
            FreeImage(true);
            return;
        }
        Full = false;
    }
    CopyRowsFrom(source);
    if (!isAlpha_) {
        // The alpha channel follows the source: it is copied when the source has one and dropped
        // when it does not.
        if (source.alpha_) AlphaChannel()->Assign(*source.alpha_);
        else RemoveAlphaChannel(false, clWhite);
    }
    for (int i = 0; i < std::min(paletteLength_, source.paletteLength_); ++i)
        palette_[size_t(i)] = source.palette_[size_t(i)];
    PushPaletteToDevice();
}

void TIEBitmap::AssignImage(TIEBitmap& source) {
    // Unlike Assign, rejects empty sources in every location, keeps this bitmap's alpha and row
    // alignment, and always clears Full.
    if (&source == this || source.IsEmpty()) return;
    Dirty = true;
    if (location_ == ieTBitmap) {
        if (!DeviceCanHold(source.PixelFormat())) {
            TIEBitmap copy;
            copy.AssignImage(source);
            copy.SetPixelFormat(source.PixelFormat() == ie16g ? ie8g : ie24RGB);
            if (!copy.IsEmpty() && DeviceCanHold(copy.PixelFormat())) AssignImage(copy);
            return;
        }
        width_ = source.Width();
        height_ = source.Height();
        format_ = source.PixelFormat();
        ReleaseViews();
        if (!AllocateDevice()) {
            FreeImage(false);
            return;
        }
    } else {
        FreeImage(false);
        width_ = source.Width();
        height_ = source.Height();
        format_ = source.PixelFormat();
        if (!AllocateStorage()) {
            FreeImage(false);
            return;
        }
    }
    Full = false;
    CopyRowsFrom(source);
    for (int i = 0; i < std::min(paletteLength_, source.paletteLength_); ++i)
        palette_[size_t(i)] = source.palette_[size_t(i)];
    PushPaletteToDevice();
}

// ---- TIEWorkBitmap -------------------------------------------------------------------

void TIEWorkBitmap::Allocate(int width, int height, int bitsPerPixel) {
    // Keeps the block when nothing changed and one exists.
    if (width == Width && height == Height && bitsPerPixel == BitsPerPixel && block_.Data()) return;
    FreeImage();
    Width = width;
    Height = height;
    BitsPerPixel = bitsPerPixel;
    if (width <= 0 || height <= 0) return;
    // Rows are padded to 32 bits. Example: width 10 at 24 bpp is 240 bits, so each row is 32
    // bytes.
    RowLength = int(((int64_t(width) * bitsPerPixel + 31) / 32) * 4);
    if (!block_.Allocate(uint64_t(RowLength) * uint64_t(height), ieaMixed)) {
        // On allocation failure the size fields are zeroed, but BitsPerPixel keeps the requested
        // value.
        Width = Height = RowLength = 0;
    }
}

void TIEWorkBitmap::FreeImage() {
    // Width and Height stay recorded. The missing block still makes the next Allocate with the
    // same values reallocate.
    block_.Free();
    RowLength = 0;
}

} // namespace tw
