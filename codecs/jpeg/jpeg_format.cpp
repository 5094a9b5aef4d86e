// The JPEG format: its table row, save extensions and the load and save adapters.
#include "codecs/jpeg/jpeg.h"
#include "io/imageio.h"

namespace tw {

namespace {

// The image is read into the io's bitmap with the record's NativePixelFormat; no mask is ever
// returned.
std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    JpegReadStream(s, nullptr, io.Bitmap(), io.Params.NativePixelFormat, -1, true, false, true, false, false,
                   p, io.Params);
    return nullptr;
}

void Write(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    JpegWriteStream(s, io.Bitmap(), io.Params, p);
}

// The marker list in the parameters is made ready before Write runs.
void PrepareSave(TImageIO& io) {
    JpegPrepareMarkers(io.Params);
}

} // namespace

// Ties the read, write and save-preparation adapters to the JPEG code, its file extensions and its
// read buffer settings.
const TIECodecDescriptor JpegCodec = {
    .Code = ioJPEG,
    .DisplayName = "JPEG Bitmap",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .DialogPages = 0x0004,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".jpg;.jpeg;.jpe;.jif",
    .ProgramOutput = true,
    .ReadBuffer = 8192,
    .RelativeBuffer = true,
    .PublishesRows = true,
    .Read = Read,
    .ConvertTo24 = true,
    .StreamsRows = true,
    .Write = Write,
    .PrepareSave = PrepareSave,
};

} // namespace tw
