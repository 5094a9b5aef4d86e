// The portable anymap and wireless bitmap formats: their table rows, save extensions and
// the load and save adapters.
#include "codecs/pnm/pnm.h"
#include "io/imageio.h"

namespace tw {

namespace {

// Decodes the whole raster (preview false) into the host's bitmap and parameter record. No mask is
// produced, so null is always returned and any failure travels only through the progress record.
std::unique_ptr<TIEMask> ReadPnm(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    PnmReadStream(s, io.Bitmap(), io.Params, false, p);
    return nullptr;
}

void WritePnm(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    PnmWriteStream(s, io.Bitmap(), io.Params, p);
}

std::unique_ptr<TIEMask> ReadWbmp(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    WbmpReadStream(s, io.Bitmap(), io.Params, false, p);
    return nullptr;
}

void WriteWbmp(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    WbmpWriteStream(s, io.Bitmap(), p);
}

} // namespace

// The anymap row accepts four extensions for reading and offers four for saving. Its Probe is
// PnmProbe, so content with a P1 to P6 magic and two sizes above 0 is recognised whatever the file
// name.
const TIECodecDescriptor PnmCodec = {
    .Code = ioPXM,
    .DisplayName = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".pxm;.pbm;.pgm;.ppm",
    .Probe = PnmProbe,
    .HostTakesResolution = false,
    .Read = ReadPnm,
    .ConvertTo24 = true,
    .KeepRGB48 = true,
    .Write = WritePnm,
};

// Unlike the anymap row, this row sets no Probe, so only the WBMP extension leads here.
const TIECodecDescriptor WbmpCodec = {
    .Code = ioWBMP,
    .DisplayName = "Wireless Bitmap",
    .Extensions = "WBMP",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".wbmp",
    .AutoAdjust = false,
    .HostTakesResolution = false,
    .Read = ReadWbmp,
    .ConvertTo24 = true,
    .Write = WriteWbmp,
};

} // namespace tw
