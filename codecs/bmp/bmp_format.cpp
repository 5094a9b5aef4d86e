// The BMP format: its table row, save extensions and the load and save adapters.
#include "codecs/bmp/bmp.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return BmpReadStream(s, io.Bitmap(), io.Params, p, false, io.Params.BmpUseAlpha);
}

void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    BmpWriteStream(s, io.Bitmap(), io.Params, p, io.Params.BmpUseAlpha);
}

} // namespace

const TIECodecDescriptor BmpCodec = {
    .Code = ioBMP,
    .DisplayName = "Windows Bitmap",
    .Extensions = "BMP;DIB;RLE",
    .DialogPages = 0x0020,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".bmp;.dib;.rle",
    .ProgramOutput = true,
    .Read = Read,
    .Write = Write,
};

} // namespace tw
