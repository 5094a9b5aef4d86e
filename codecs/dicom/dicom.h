// DICOM reader.
#pragma once

#include "io/codec.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor DicomCodec;

} // namespace tw
