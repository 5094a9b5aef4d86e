// The CCITT row encoders of one TIFF strip.
#include <memory>

#include "codecs/tiff/tiff_encode.h"

namespace tw {

std::unique_ptr<TTiffFaxEncoder> TiffNewFaxEncoder(TStream&, const TTiffEncodeOptions&, bool* abortFlag) {
    if (abortFlag) *abortFlag = true;
    return nullptr;
}

} // namespace tw
