// The table rows and save extensions of the ICO formats. This build has no reader
// or writer for them yet.
#include "codecs/ico/ico.h"

namespace tw {

const TIECodecDescriptor IcoCodec = {
    .Code = ioICO,
    .DisplayName = "Windows Icon",
    .Extensions = "ICO",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".ico",
    .ProgramOutput = true,
    .Probe = IcoProbe,
    .ConvertTo24 = true,
};

const TIECodecDescriptor CurCodec = {
    .Code = ioCUR,
    .DisplayName = "Windows Cursor",
    .Extensions = "CUR",
    .TableReads = true,
    .TableWrites = false,
    .Probe = CurProbe,
};

} // namespace tw
