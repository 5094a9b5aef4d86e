// The table rows and save extensions of the PCX formats. This build has no reader
// or writer for them yet.
#include "codecs/pcx/pcx.h"

namespace tw {

const TIECodecDescriptor PcxCodec = {
    .Code = ioPCX,
    .DisplayName = "PaintBrush",
    .Extensions = "PCX",
    .DialogPages = 0x0040,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".pcx",
    .ProgramOutput = true,
    .ConvertTo24 = true,
};

const TIECodecDescriptor DcxCodec = {
    .Code = ioDCX,
    .DisplayName = "Multipage PCX",
    .Extensions = "DCX",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".dcx",
    .Probe = DcxProbe,
    .ConvertTo24 = true,
};

} // namespace tw
