/*
 * Sets up the host's 24-bit device bitmap and creates the I/O and processing components lazily, on
 * first request.
 */
#include "cli/imagehost.h"

namespace tw {

TImageHost::TImageHost() : DpiX(DefaultDpiX), DpiY(DefaultDpiY) {
    bitmap_.SetLocation(ieTBitmap);
    bitmap_.DeviceBitmap()->SetDepth(24);
}

TImageHost::~TImageHost() = default;

TImageIO& TImageHost::IO() {
    if (!io_) io_ = std::make_unique<TImageIO>(this);
    return *io_;
}

TImageProc& TImageHost::Proc() {
    if (!proc_) {
        proc_ = std::make_unique<TImageProc>(&bitmap_);
        // Set only at creation: later BackgroundColor changes do not reach the processor from
        // here.
        proc_->Background = BackgroundColor;
    }
    return *proc_;
}

void TImageHost::SetHostResolution(int dpiX, int dpiY) {
    DpiX = dpiX;
    DpiY = dpiY;
}

} // namespace tw
