// GIF reader: the frame-level read of one image.
#include "codecs/gif/gif.h"
#include "codecs/gif/gif_frame.h"

namespace tw {

namespace {

std::string ImageName(const TGifImageInfo& info) {
    return "image " + std::to_string(info.Index);
}

} // namespace

TGifReadResult GifReadStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params,
                             TIEProgressRecord& progress, bool preview, bool ignoreTransparency) {
    TGifReadResult result;
    progress.Report(0);
    TByteStreamReader in(stream);
    // Cleared before the walker starts, so the list ends up holding only the comment lines met in
    // this stream.
    params.GifComments.clear();
    TGifWalker walker(in, &params.GifComments);
    TGifHeader header;
    std::string error = walker.ReadHeader(header);
    // The header fields are stored whenever a version was read, even if ReadHeader then failed, so
    // a caller still sees what the header gave.
    if (!header.Version.empty()) GifSetHeaderFields(params, header);
    if (!error.empty()) {
        progress.Abort(error);
        if (!header.Version.empty()) params.SetImageCount(0);
        return result;
    }

    const int selected = params.GifImageIndex;
    TGifImageInfo info;
    // The walk goes past the selected image to the end of the stream so that ImagesSeen counts
    // every image; it stops early only once progress is aborted.
    while (!progress.Aborted() && walker.NextImage(info)) {
        if (info.Index != selected) continue;
        TGifTake taken = GifTakeImage(in, header, info, bitmap, params, progress, preview, ignoreTransparency,
                                      result.Transparency);
        // A NoPixels result aborts, and the loop condition then ends the walk, so the count covers
        // only the images seen so far.
        if (taken == TGifTake::NoPixels)
            progress.Abort("GIF: " + ImageName(info) + " is " + std::to_string(info.Width) + " x " +
                           std::to_string(info.Height) + " pixels");
    }
    result.ImageCount = walker.ImagesSeen();
    params.SetImageCount(result.ImageCount);
    if (!progress.Aborted()) progress.Report(100);
    return result;
}

} // namespace tw
