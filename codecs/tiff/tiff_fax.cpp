// CCITT-compressed strips and tiles, row by row through the fax decoders.
#include <string>
#include <vector>

#include "codecs/tiff/tiff_decode.h"

namespace tw {

std::string TiffDecodeFaxChunk(const TTiffPage& page, const TTiffChunk&, const std::vector<uint8_t>&, uint8_t*) {
    return "CCITT compression " + std::to_string(page.Compression) + " is not supported";
}

} // namespace tw
