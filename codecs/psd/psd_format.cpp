// The PSD format: its table row, save extension, and the load and save adapters. The load
// reads the composite and the layer entries, and gives the image the transparency of a
// document's only layer.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_internal.h"
#include "io/imageio.h"

namespace tw {

void PsdApplySingleLayerAlpha(TIEBitmap& image, TPsdLayerList& layers) {
    if (layers.size() != 1 || image.IsEmpty() || !layers[0].Bitmap) return;
    PsdLayerEntry& layer = layers[0];
    TIEBitmap* alpha = image.AlphaChannel();
    if (!alpha || alpha->Width() != image.Width() || alpha->Height() != image.Height()) return;
    TIEBitmap* source = layer.Bitmap->HasAlphaChannel() ? layer.Bitmap->AlphaChannel() : nullptr;
    const int64_t w = image.Width(), h = image.Height();
    const int64_t lw = layer.Bitmap->Width(), lh = layer.Bitmap->Height();
    // The layer's columns that fall on the image.
    const int64_t x0 = std::max<int64_t>(0, -int64_t(layer.Left));
    const int64_t x1 = std::min<int64_t>(lw, w - layer.Left);
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* dst = alpha->Scanline(int(y));
        std::memset(dst, 0, size_t(w));
        const int64_t ly = y - layer.Top;
        if (ly < 0 || ly >= lh || x0 >= x1) continue;
        uint8_t* to = dst + (x0 + layer.Left);
        if (source)
            std::memcpy(to, source->Scanline(int(ly)) + x0, size_t(x1 - x0));
        else
            std::memset(to, 255, size_t(x1 - x0));
    }
}

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    // This system has no layer support to hand the entries to, so the composite is read
    // whatever PsdReadLayers asks.
    TPsdLayerList layers;
    TPsdReadOptions options;
    options.ReadLayers = io.Params.PsdReadLayers;
    options.CompositeAlways = true;
    const TPsdReadResult r = PsdReadDocument(s, &io.Bitmap(), io.Params, &layers, options, p);
    if (!p.Aborted() && !r.ThumbnailUsed) PsdApplySingleLayerAlpha(io.Bitmap(), layers);
    return nullptr;
}

void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    TPsdLayerList none;
    PsdWriteStream(s, io.Params, p, none, io.Bitmap());
}

} // namespace

const TIECodecDescriptor PsdCodec = {
    .Code = ioPSD,
    .DisplayName = "Photoshop PSD",
    .Extensions = "PSD",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".psd",
    .Probe = PsdProbe,
    .Read = Read,
    .Write = Write,
};

} // namespace tw
