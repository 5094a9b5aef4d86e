// The TIFF format: its table row, save extensions and the load and save adapters.
#include "codecs/tiff/tiff.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    TTiffReadOptions options;
    std::unique_ptr<TIEMask> mask;
    int32_t count = 0;
    TiffReadStream(io.Bitmap(), s, count, options, mask, p, io.Params);
    return mask;
}

void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    TiffWriteStream(s, false, &io.Bitmap(), p, io.Params);
}

} // namespace

const TIECodecDescriptor TiffCodec = {
    .Code = ioTIFF,
    .DisplayName = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .DialogPages = 0x0008,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".tif;.tiff;.fax;.g3f;.g3n",
    .ProgramOutput = true,
    .Probe = TiffProbe,
    .ReadBuffer = 8192,
    .Read = Read,
    .Write = Write,
};

} // namespace tw
