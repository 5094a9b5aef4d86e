// The process-wide row colour conversion that the JPEG and TIFF codecs call for every
// row they convert between colour spaces.
#pragma once

#include <cstdint>

namespace tw {

class TIOParamsVals;

// Row formats of ColorConvertHook.
enum TIEColorRowFormat : int {
    iecRGB = 0,     // bytes R, G, B
    iecBGR = 1,     // bytes B, G, R (the ie24RGB pixel)
    iecCMYK = 2,    // four bytes as in ieCMYK (255 - ink)
    iecCIELab = 4,  // three bytes as in ieCIELab
    iecRGB48 = 6,   // 16-bit words R, G, B, little-endian
    iecRGB48BE = 7, // 16-bit words R, G, B, big-endian
    iecYCbCr = 8,   // bytes Y, Cb, Cr
};

// Converts count pixels from source (in sourceFormat) to dest (in destFormat). Source
// and destination are separate buffers. Pairs the conversion does not know leave dest
// unchanged.
using TIEColorConvertProc = void (*)(const uint8_t* source, int sourceFormat, uint8_t* dest, int destFormat,
                                     int32_t count, TIOParamsVals* params);

// The conversion in force, process-wide; the JPEG and TIFF codecs always call through it.
extern TIEColorConvertProc ColorConvertHook;
// The built-in conversion ColorConvertHook starts with.
void DefaultColorConvert(const uint8_t* source, int sourceFormat, uint8_t* dest, int destFormat,
                         int32_t count, TIOParamsVals* params);

} // namespace tw
