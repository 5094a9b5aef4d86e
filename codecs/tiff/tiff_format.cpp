// The table rows and save extensions of the TIFF formats. This build has no reader
// or writer for them yet.
#include "codecs/tiff/tiff.h"

namespace tw {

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
};

} // namespace tw
