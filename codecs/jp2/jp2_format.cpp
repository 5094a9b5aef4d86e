// The table rows and save extensions of the JP2 formats. This build has no reader
// or writer for them yet.
#include "codecs/jp2/jp2.h"

namespace tw {

const TIECodecDescriptor Jp2Codec = {
    .Code = ioJP2,
    .DisplayName = "JPEG2000",
    .Extensions = "JP2",
    .DialogPages = 0x0200,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".jp2",
    .ProgramOutput = true,
    .ConvertTo24 = true,
};

const TIECodecDescriptor J2kCodec = {
    .Code = ioJ2K,
    .DisplayName = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .DialogPages = 0x0200,
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".j2k;.jpc;.j2c",
    .ConvertTo24 = true,
};

} // namespace tw
