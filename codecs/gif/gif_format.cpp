// The GIF format: its table row, save extensions and the load and save adapters.
#include "codecs/gif/gif.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    TGifReadResult r = GifLoadComposed(s, io.Bitmap(), io.Params, p);
    io.SetBackground(TRGB2TColor(GifLoadBackground(io.Params)));
    return std::move(r.Transparency);
}

void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    GifWriteStream(s, io.Bitmap(), io.Params, p);
}

} // namespace

const TIECodecDescriptor GifCodec = {
    .Code = ioGIF,
    .DisplayName = "CompuServe Bitmap",
    .Extensions = "GIF",
    .DialogPages = 0x0010,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".gif",
    .ProgramOutput = true,
    .HostTakesResolution = false,
    .Read = Read,
    .Write = Write,
};

} // namespace tw
