// The Targa format: its table row, save extensions and the load and save adapters.
#include "codecs/tga/tga.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return TgaReadStream(s, io.Bitmap(), io.Params, false, false, p);
}

// The writer takes the alpha channel as a mask.
void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    std::unique_ptr<TIEMask> mask;
    if (io.Bitmap().HasAlphaChannel()) {
        mask = std::make_unique<TIEMask>();
        io.Bitmap().AlphaChannel()->CopyToMask(*mask);
    }
    TgaWriteStream(s, io.Bitmap(), io.Params, mask.get(), p);
}

} // namespace

const TIECodecDescriptor TgaCodec = {
    .Code = ioTGA,
    .DisplayName = "Targa Bitmap",
    .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
    .DialogPages = 0x0100,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".tga;.targa;.vda;.icb;.vst;.win",
    .ProgramOutput = true,
    .Probe = TgaProbe,
    .Read = Read,
    .ConvertTo24 = true,
    .Write = Write,
};

} // namespace tw
