// The DICOM format: its table row and the load adapter. There is no DICOM writer.
#include "codecs/dicom/dicom.h"
#include "io/imageio.h"

namespace tw {

namespace {

std::unique_ptr<TIEMask> Read(TImageIO& io, TStream& s, TIEProgressRecord& p) {
    DicomReadStream(s, io.Params, io.Bitmap(), false, p);
    return nullptr;
}

} // namespace

const TIECodecDescriptor DicomCodec = {
    .Code = ioDICOM,
    .DisplayName = "DICOM Bitmap",
    .Extensions = "DCM;DIC;DICOM",
    .TableReads = true,
    .TableWrites = false,
    .ResolutionFix = false,
    .AutoAdjust = false,
    .HostTakesResolution = false,
    .Read = Read,
};

} // namespace tw
