// The PCX formats: their table rows, save extensions and the load and save adapters.
#include "codecs/pcx/pcx.h"
#include "io/imageio.h"

namespace tw {

namespace {

// The load frame gives the PCX reader the stream's size as the image's length.
std::unique_ptr<TIEMask> ReadPcx(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return PcxReadStream(s, io.Bitmap(), io.Params, false, p, s.Size() - s.Position());
}

void WritePcx(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    PcxWriteStream(s, io.Bitmap(), io.Params, p);
}

std::unique_ptr<TIEMask> ReadDcx(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    return DcxReadStream(s, io.Bitmap(), io.Params, false, p);
}

void WriteDcx(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    DcxWriteStream(s, io.Bitmap(), io.Params, p);
}

} // namespace

const TIECodecDescriptor PcxCodec = {
    .Code = ioPCX,
    .DisplayName = "PaintBrush",
    .Extensions = "PCX",
    .DialogPages = 0x0040,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".pcx",
    .ProgramOutput = true,
    .Read = ReadPcx,
    .ConvertTo24 = true,
    .Write = WritePcx,
};

const TIECodecDescriptor DcxCodec = {
    .Code = ioDCX,
    .DisplayName = "Multipage PCX",
    .Extensions = "DCX",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".dcx",
    .Probe = DcxProbe,
    .Read = ReadDcx,
    .ConvertTo24 = true,
    .Write = WriteDcx,
};

} // namespace tw
