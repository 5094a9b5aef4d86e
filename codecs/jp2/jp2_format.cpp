// The JPEG 2000 formats: their table rows, save extensions and the load and save
// adapters. One reader serves both; the writer is told which form to write.
#include "codecs/jp2/jp2.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    J2kReadStream(s, io.Bitmap(), io.Params, false, p);
    return nullptr;
}

void WriteJp2(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    J2kWriteStream(s, io.Bitmap(), io.Params, J2kFormatJp2, p);
}

void WriteCodestream(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    J2kWriteStream(s, io.Bitmap(), io.Params, J2kFormatCodestream, p);
}

} // namespace

const TIECodecDescriptor Jp2Codec = {
    .Code = ioJP2,
    .DisplayName = "JPEG2000",
    .Extensions = "JP2",
    .DialogPages = 0x0200,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".jp2",
    .ProgramOutput = true,
    .Read = Read,
    .ConvertTo24 = true,
    .Write = WriteJp2,
};

const TIECodecDescriptor J2kCodec = {
    .Code = ioJ2K,
    .DisplayName = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .DialogPages = 0x0200,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".j2k;.jpc;.j2c",
    .Read = Read,
    .ConvertTo24 = true,
    .Write = WriteCodestream,
};

} // namespace tw
