// The table rows and save extensions of the TGA formats. This build has no reader
// or writer for them yet.
#include "codecs/tga/tga.h"

namespace tw {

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
    .ConvertTo24 = true,
};

} // namespace tw
