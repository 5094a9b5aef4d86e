// The PNG format: its table row, save extensions and the load and save adapters.
#include "codecs/png/png.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    io.Params.PngBackground = TColor2TRGB(io.Background());
    auto takeBackground = [&io] { io.SetBackground(TRGB2TColor(io.Params.PngBackground)); };
    PngReadStream(s, io.Bitmap(), io.Params, false, p, takeBackground);
    takeBackground();
    return nullptr;
}

// The writer takes the alpha channel as a mask.
void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    std::unique_ptr<TIEMask> mask;
    if (io.Bitmap().HasAlphaChannel()) {
        io.Bitmap().AwaitAllRows();
        mask = std::make_unique<TIEMask>();
        io.Bitmap().AlphaChannel()->CopyToMask(*mask);
    }
    PngWriteStream(s, io.Bitmap(), io.Params, mask.get(), p);
}

} // namespace

const TIECodecDescriptor PngCodec = {
    .Code = ioPNG,
    .DisplayName = "Portable Network Graphics",
    .Extensions = "PNG",
    .DialogPages = 0x0080,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".png",
    .ProgramOutput = true,
    .PublishesRows = true,
    .Read = Read,
    .StreamsRows = true,
    .Write = Write,
};

} // namespace tw
