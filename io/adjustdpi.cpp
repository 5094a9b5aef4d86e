// Making the pixel aspect square after a load (AutoAdjustDPI).
#include <cmath>

#include "io/imageio.h"
#include "proc/imageproc.h"

namespace tw {

// The height is rescaled when it is the smaller dimension, otherwise the width, and both DPI
// values then match; e.g. 1000x600 at 300x150 dpi gives height trunc(600/150*300) = 1200 at 300
// dpi.
void TImageIO::AdjustDpi() {
    int dx = Params.DpiX(), dy = Params.DpiY();
    if (dx == dy || dx <= 0 || dy <= 0 || bitmap_->IsEmpty()) return;
    if (Params.Height < Params.Width) {
        Params.Height = int32_t(std::trunc(double(Params.Height) / dy * dx));
        Params.SetDpiY(dx);
    } else {
        Params.Width = int32_t(std::trunc(double(Params.Width) / dx * dy));
        Params.SetDpiX(dy);
    }
    // Filtered resampling first converts the bitmap to ie24RGB; without filtering, rfNone is used
    // and no conversion is made here.
    if (FilteredAdjustDPI) {
        bitmap_->SetPixelFormat(ie24RGB);
        ResampleImage(*bitmap_, Params.Width, Params.Height, rfFastLinear);
    } else {
        ResampleImage(*bitmap_, Params.Width, Params.Height, rfNone);
    }
}

} // namespace tw
