// GIF load: the selected frame of an animated file composed on the logical screen.
//
// The file is walked twice: once to count the images and collect the comments, once
// to decode the frames 0 .. GifImageIndex in order and draw each on a canvas. Frames
// after the selected one are never decoded, so the work is bounded by the frames that
// the picture is made of.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_frame.h"
#include "io/limits.h"

namespace tw {

namespace {

constexpr int32_t kFileTypeGif = 2;

struct TRect {
    int X = 0, Y = 0, W = 0, H = 0;
};

// The part of a frame rectangle that lies on a canvas of cw × ch pixels.
TRect ClipToCanvas(int x, int y, int w, int h, int cw, int ch) {
    TRect r;
    r.X = std::clamp(x, 0, cw);
    r.Y = std::clamp(y, 0, ch);
    r.W = std::max(0, std::min(x + w, cw) - r.X);
    r.H = std::max(0, std::min(y + h, ch) - r.Y);
    if (r.W == 0 || r.H == 0) r.W = r.H = 0;
    return r;
}

// One row of a frame as TRGB (the frame is ie1g, ie8p or ie24RGB).
void FrameRow(TIEBitmap& frame, int y, TRGB* out) {
    const int w = frame.Width();
    const uint8_t* row = frame.Scanline(y);
    switch (frame.PixelFormat()) {
    case ie1g:
        for (int x = 0; x < w; ++x) {
            uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            out[x] = TRGB{v, v, v};
        }
        break;
    case ie8p:
        for (int x = 0; x < w; ++x)
            out[x] = frame.PaletteColor(row[x]);
        break;
    default:
        std::memcpy(out, row, size_t(w) * 3);
        break;
    }
}

// The canvas: a 24-bit picture with an 8-bit alpha channel, composed straight in the
// bitmap that receives the result, so that it is never copied.
class TGifCanvas {
  public:
    TGifCanvas(TIEBitmap& image, TRGB background) : image_(image), background_(background) {}

    bool Empty() { return image_.IsEmpty(); }
    int Width() { return image_.Width(); }
    int Height() { return image_.Height(); }
    TIEBitmap& Image() { return image_; }

    // Allocates w × h, background colour, fully transparent.
    bool Create(int w, int h) {
        if (!image_.Allocate(w, h, ie24RGB) || image_.PixelFormat() != ie24RGB) return false;
        TIEBitmap* alpha = image_.AlphaChannel();
        if (!alpha || alpha->IsEmpty()) return false;
        Fill(TRect{0, 0, w, h}, 0);
        return true;
    }

    // Enlarges to w × h keeping the picture at the top left; the new area is
    // background colour and opaque.
    void Grow(int w, int h) { image_.ResizeCanvas(w, h, double(TRGB2TColor(background_)), 255, 0, 0); }

    // Background colour and the given alpha over r (clipped).
    void Fill(TRect r, uint8_t alphaValue) {
        r = ClipToCanvas(r.X, r.Y, r.W, r.H, Width(), Height());
        TIEBitmap* alpha = image_.AlphaChannel();
        for (int y = r.Y; y < r.Y + r.H; ++y) {
            auto* p = reinterpret_cast<TRGB*>(image_.Scanline(y)) + r.X;
            std::fill(p, p + r.W, background_);
            std::memset(alpha->Scanline(y) + r.X, alphaValue, size_t(r.W));
        }
    }

    // Keeps the pixels and alpha under r so that Restore can put them back.
    void Save(TRect r) {
        saved_ = ClipToCanvas(r.X, r.Y, r.W, r.H, Width(), Height());
        savedPixels_.resize(size_t(saved_.W) * size_t(saved_.H));
        savedAlpha_.resize(savedPixels_.size());
        TIEBitmap* alpha = image_.AlphaChannel();
        for (int i = 0; i < saved_.H; ++i) {
            const int y = saved_.Y + i;
            std::memcpy(&savedPixels_[size_t(i) * size_t(saved_.W)],
                        reinterpret_cast<TRGB*>(image_.Scanline(y)) + saved_.X, size_t(saved_.W) * 3);
            std::memcpy(&savedAlpha_[size_t(i) * size_t(saved_.W)], alpha->Scanline(y) + saved_.X,
                        size_t(saved_.W));
        }
    }

    void Restore() {
        TIEBitmap* alpha = image_.AlphaChannel();
        for (int i = 0; i < saved_.H; ++i) {
            const int y = saved_.Y + i;
            std::memcpy(reinterpret_cast<TRGB*>(image_.Scanline(y)) + saved_.X,
                        &savedPixels_[size_t(i) * size_t(saved_.W)], size_t(saved_.W) * 3);
            std::memcpy(alpha->Scanline(y) + saved_.X, &savedAlpha_[size_t(i) * size_t(saved_.W)],
                        size_t(saved_.W));
        }
        saved_ = TRect{};
    }

    // Draws frame at (x, y): transparent pixels leave the canvas, opaque ones replace
    // it; the canvas alpha becomes the larger of its own and the frame's.
    void Draw(TIEBitmap& frame, const TIEMask* plane, int x, int y) {
        const TRect r = ClipToCanvas(x, y, frame.Width(), frame.Height(), Width(), Height());
        if (r.W == 0 || r.H == 0) return;
        const int sx = r.X - x;
        std::vector<TRGB> row(size_t(frame.Width()));
        TIEBitmap* alpha = image_.AlphaChannel();
        for (int i = 0; i < r.H; ++i) {
            const int fy = r.Y - y + i;
            FrameRow(frame, fy, row.data());
            const uint8_t* fa = plane ? plane->Scanline(fy) : nullptr;
            auto* dst = reinterpret_cast<TRGB*>(image_.Scanline(r.Y + i)) + r.X;
            uint8_t* da = alpha->Scanline(r.Y + i) + r.X;
            for (int c = 0; c < r.W; ++c) {
                const uint8_t a = fa ? fa[sx + c] : 255;
                if (a != 0) dst[c] = row[size_t(sx + c)];
                da[c] = std::max(da[c], a);
            }
        }
    }

  private:
    TIEBitmap& image_;
    TRGB background_;
    TRect saved_;
    std::vector<TRGB> savedPixels_;
    std::vector<uint8_t> savedAlpha_;
};

// The canvas alpha as a plane; null when every pixel is opaque.
std::unique_ptr<TIEMask> PlaneOf(TIEBitmap& image) {
    TIEBitmap* alpha = image.AlphaChannel();
    const int w = image.Width(), h = image.Height();
    auto plane = std::make_unique<TIEMask>(w, h, 8);
    for (int y = 0; y < h; ++y)
        std::memcpy(plane->Scanline(y), alpha->Scanline(y), size_t(w));
    plane->UpdateFull();
    if (plane->Full) return nullptr;
    plane->UpdateBoundingBox();
    return plane;
}

// The canvas in black and white (ie1g) when it holds only black and white; else empty.
bool ToBlackAndWhite(TIEBitmap& canvas, TIEBitmap& bw) {
    const int w = canvas.Width(), h = canvas.Height();
    if (!bw.Allocate(w, h, ie1g)) return false;
    for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const TRGB*>(canvas.Scanline(y));
        uint8_t* out = bw.Scanline(y);
        for (int x = 0; x < w; ++x) {
            if (p[x] == TRGB{255, 255, 255})
                out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else if (!(p[x] == TRGB{}))
                return false;
        }
    }
    return true;
}

// The canvas as a palette image (ie8p) when it holds at most 256 colours.
bool ToPalette(TIEBitmap& canvas, TIEBitmap& indexed) {
    const int w = canvas.Width(), h = canvas.Height();
    std::vector<TRGB> colors;
    std::vector<int16_t> slotIndex(size_t(1) << 16, -1); // small open hash of colours
    std::vector<uint32_t> slotKey(slotIndex.size(), 0);
    if (!indexed.Allocate(w, h, ie8p)) return false;
    for (int y = 0; y < h; ++y) {
        const auto* p = reinterpret_cast<const TRGB*>(canvas.Scanline(y));
        uint8_t* out = indexed.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t key = (uint32_t(p[x].r) << 16 | uint32_t(p[x].g) << 8 | p[x].b) + 1;
            size_t s = size_t((key * 2654435761u) >> 16);
            while (slotKey[s] != 0 && slotKey[s] != key)
                s = (s + 1) & (slotKey.size() - 1);
            if (slotKey[s] == 0) {
                if (colors.size() == 256) return false;
                slotKey[s] = key;
                slotIndex[s] = int16_t(colors.size());
                colors.push_back(p[x]);
            }
            out[x] = uint8_t(slotIndex[s]);
        }
    }
    for (size_t i = 0; i < colors.size(); ++i)
        indexed.SetPaletteColor(int(i), colors[i]);
    return true;
}

// Leaves the composed canvas (the target itself) in the selected frame's pixel format
// when that loses nothing (black and white for ie1g, at most 256 colours for ie8p), else
// as ie24RGB. The transparency stays in the target's alpha channel, or in the returned
// plane when the image was reduced; an alpha that is opaque everywhere is dropped.
std::unique_ptr<TIEMask> DeliverCanvas(TIEBitmap& target, TIEPixelFormat frameFormat) {
    TIEBitmap reduced;
    const bool reduce = (frameFormat == ie1g && ToBlackAndWhite(target, reduced)) ||
                        (frameFormat == ie8p && ToPalette(target, reduced));
    std::unique_ptr<TIEMask> plane = PlaneOf(target);
    if (!reduce) {
        if (!plane) target.RemoveAlphaChannel();
        return nullptr;
    }
    target.RemoveAlphaChannel();
    target.AssignImage(reduced);
    return plane;
}

// What the first walk finds out: the header, the images, and the size of the canvas that
// the frames 0 .. selected need, against the pixels their data can supply.
struct TGifSurvey {
    TGifHeader Header;
    int Count = 0;
    int64_t CanvasWidth = 0, CanvasHeight = 0;
    int64_t DataPixels = 0; // pixels the composed frames' data can fill at most
};

std::string Survey(TByteStreamReader& in, TIOParamsVals& params, int selected, TGifSurvey& survey) {
    TGifWalker walker(in, &params.GifComments);
    std::string error = walker.ReadHeader(survey.Header);
    if (!survey.Header.Version.empty()) GifSetHeaderFields(params, survey.Header);
    if (!error.empty()) return error;
    survey.CanvasWidth = survey.Header.ScreenWidth;
    survey.CanvasHeight = survey.Header.ScreenHeight;
    TGifImageInfo info;
    while (walker.NextImage(info)) {
        if (info.Index > std::max(selected, 0)) continue;
        survey.CanvasWidth = std::max<int64_t>(survey.CanvasWidth, info.Width);
        survey.CanvasHeight = std::max<int64_t>(survey.CanvasHeight, info.Height);
        survey.DataPixels += std::min(int64_t(info.Width) * info.Height, GifMaxDecodablePixels(info.DataBytes));
    }
    survey.Count = walker.ImagesSeen();
    return {};
}

// A canvas of this many pixels is composed whatever the frames hold (16 MiB with alpha).
constexpr int64_t kFreeCanvasPixels = int64_t(1) << 22;
// Beyond that, the canvas may be at most this many times the pixels the frames can fill.
constexpr int64_t kCanvasPerDataPixel = 16;

// The logical screen is allocated whole; a screen far larger than anything the file's
// frames can paint on it is refused before its memory is taken.
std::string CheckCanvas(const TGifSurvey& survey) {
    const int64_t pixels = survey.CanvasWidth * survey.CanvasHeight;
    if (std::string limit = CheckImageSize(survey.CanvasWidth, survey.CanvasHeight); !limit.empty())
        return "GIF: logical screen: " + limit;
    if (pixels <= kFreeCanvasPixels || pixels / kCanvasPerDataPixel <= survey.DataPixels) return {};
    return "GIF: a logical screen of " + std::to_string(survey.CanvasWidth) + " x " +
           std::to_string(survey.CanvasHeight) + " pixels is refused: the frames composed on it can paint at most " +
           std::to_string(survey.DataPixels) + " of its " + std::to_string(pixels) + " pixels";
}

} // namespace

TRGB GifLoadBackground(const TIOParamsVals& params) {
    return params.GifHasTransparency ? params.GifTransparentColor : params.GifBackground;
}

namespace {

// Sizes the canvas for a frame: created on the first frame, grown when a frame is larger.
bool FitCanvas(TGifCanvas& canvas, const TIOParamsVals& params, const TGifImageInfo& info,
               TIEProgressRecord& progress) {
    const int cw = std::max(params.GifScreenWidth, info.Width);
    const int ch = std::max(params.GifScreenHeight, info.Height);
    if (!canvas.Empty() && canvas.Width() >= cw && canvas.Height() >= ch) return true;
    const int nw = canvas.Empty() ? cw : std::max(cw, canvas.Width());
    const int nh = canvas.Empty() ? ch : std::max(ch, canvas.Height());
    if (!canvas.Empty()) {
        canvas.Grow(nw, nh);
        return true;
    }
    if (canvas.Create(nw, nh)) return true;
    progress.Abort("GIF: cannot allocate the logical screen of " + std::to_string(nw) + " x " + std::to_string(nh) +
                   " pixels");
    return false;
}

// Second walk: decodes the frames 0 .. selected and draws each on the canvas after the
// previous frame's disposal. Returns the pixel format of the last frame drawn.
TIEPixelFormat ComposeFrames(TByteStreamReader& in, const TGifSurvey& survey, TGifCanvas& canvas,
                             TIOParamsVals& params, TIEProgressRecord& progress, int selected) {
    TGifWalker walker(in, nullptr);
    TGifHeader again;
    walker.ReadHeader(again);
    // Only the first frame reports progress through the caller's record, and only when it
    // is the selected one.
    TIEProgressRecord silent;
    silent.AbortFlag = progress.AbortFlag;
    silent.AbortReason = progress.AbortReason;
    TIEProgressRecord& frameProgress = selected < 1 ? progress : silent;

    TRect previous;
    int previousDisposal = 0;
    TIEPixelFormat frameFormat = ie24RGB;
    TGifImageInfo info;
    while (walker.NextImage(info)) {
        const int i = info.Index;
        params.SetImageIndex(i);
        frameProgress.Report(0);
        TIEBitmap frame;
        std::unique_ptr<TIEMask> plane;
        const TGifTake taken =
            GifTakeImage(in, survey.Header, info, frame, params, frameProgress, false, false, plane);
        if (taken == TGifTake::Failed || progress.Aborted()) break;
        frameProgress.Report(100);

        if (!canvas.Empty()) {
            if (previousDisposal == 2)
                canvas.Fill(previous, 0);
            else if (previousDisposal == 3)
                canvas.Restore();
        }
        if (!FitCanvas(canvas, params, info, progress)) break;
        previous = TRect{info.Left, info.Top, info.Width, info.Height};
        previousDisposal = info.Disposal;
        if (previousDisposal == 3) canvas.Save(previous);
        if (taken == TGifTake::Taken) {
            canvas.Draw(frame, plane.get(), info.Left, info.Top);
            frameFormat = frame.PixelFormat();
        }
        params.GifDisposal = 2;
        params.GifXPos = 0;
        params.GifYPos = 0;

        progress.Report(int(int64_t(i) * 100 / survey.Count));
        if (i == selected) break;
    }
    return frameFormat;
}

// A file with one image: that image alone, as the frame-level read gives it.
void TakeSingleImage(TByteStreamReader& in, const TGifSurvey& survey, TIEBitmap& bitmap, TIOParamsVals& params,
                     TIEProgressRecord& progress, TGifReadResult& result) {
    TGifWalker walker(in, nullptr);
    TGifHeader again;
    walker.ReadHeader(again);
    TGifImageInfo info;
    if (!walker.NextImage(info)) return;
    params.SetImageIndex(0);
    std::unique_ptr<TIEMask> plane;
    const TGifTake taken = GifTakeImage(in, survey.Header, info, bitmap, params, progress, false, false, plane);
    if (taken == TGifTake::NoPixels)
        progress.Abort("GIF: the only image is " + std::to_string(info.Width) + " x " + std::to_string(info.Height) +
                       " pixels");
    if (taken == TGifTake::Taken) result.Transparency = std::move(plane);
}

} // namespace

TGifReadResult GifLoadComposed(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                               TIEProgressRecord& progress) {
    TGifReadResult result;
    const int32_t selected = params.GifImageIndex;
    const int64_t start = stream.Position();

    progress.Report(0);
    TByteStreamReader in(stream);
    params.GifComments.clear();
    TGifSurvey survey;
    if (std::string error = Survey(in, params, selected, survey); !error.empty()) {
        progress.Abort(error);
        return result;
    }
    params.SetImageCount(survey.Count);
    result.ImageCount = survey.Count;
    params.FileType = kFileTypeGif;
    if (survey.Count == 0) {
        progress.Abort("GIF: the file holds no image");
        return result;
    }

    in.SeekTo(start);
    if (survey.Count == 1) {
        TakeSingleImage(in, survey, bitmap, params, progress, result);
    } else if (std::string refused = CheckCanvas(survey); !refused.empty()) {
        progress.Abort(refused);
    } else {
        TGifCanvas canvas(bitmap, params.GifBackground);
        bitmap.FreeImage();
        const TIEPixelFormat frameFormat = ComposeFrames(in, survey, canvas, params, progress, selected);
        if (!progress.Aborted() && !canvas.Empty()) result.Transparency = DeliverCanvas(bitmap, frameFormat);
    }
    params.SetImageIndex(selected);
    if (progress.Aborted()) return result;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
    params.FileType = kFileTypeGif;
    return result;
}

} // namespace tw
