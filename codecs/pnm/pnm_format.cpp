// The table rows and save extensions of the portable anymap and wireless bitmap formats.
// This build has no reader or writer for them yet.
#include "codecs/pnm/pnm.h"

namespace tw {

const TIECodecDescriptor PnmCodec = {
    .Code = ioPXM,
    .DisplayName = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".pxm;.pbm;.pgm;.ppm",
    .Probe = PnmProbe,
    .HostTakesResolution = false,
    .ConvertTo24 = true,
    .KeepRGB48 = true,
};

const TIECodecDescriptor WbmpCodec = {
    .Code = ioWBMP,
    .DisplayName = "Wireless Bitmap",
    .Extensions = "WBMP",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".wbmp",
    .AutoAdjust = false,
    .HostTakesResolution = false,
    .ConvertTo24 = true,
};

} // namespace tw
