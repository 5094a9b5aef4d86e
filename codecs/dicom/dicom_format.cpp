// The table rows and save extensions of the DICOM formats. This build has no reader
// or writer for them yet.
#include "codecs/dicom/dicom.h"

namespace tw {

const TIECodecDescriptor DicomCodec = {
    .Code = ioDICOM,
    .DisplayName = "DICOM Bitmap",
    .Extensions = "DCM;DIC;DICOM",
    .TableReads = true,
    .TableWrites = false,
    .ResolutionFix = false,
    .AutoAdjust = false,
    .HostTakesResolution = false,
};

} // namespace tw
