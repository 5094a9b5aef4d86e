// The table rows and save extensions of the PSD formats. This build has no reader
// or writer for them yet.
#include "codecs/psd/psd.h"

namespace tw {

const TIECodecDescriptor PsdCodec = {
    .Code = ioPSD,
    .DisplayName = "Photoshop PSD",
    .Extensions = "PSD",
    .TableReads = true,
    .TableWrites = true,
    .SaveExtensions = ".psd",
    .Probe = PsdProbe,
};

} // namespace tw
