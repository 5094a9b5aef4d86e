// The writer's options: what the parameter record asks for, and the OpenJPEG compression
// parameters that give it.
//
// Jp2Rate keeps the meaning it had as the rate option of the Part's original library:
// the target size as a fraction of the uncompressed size, where 1 (the default) means
// no limit. At 1 or more the image is coded losslessly (reversible 5/3 wavelet and
// colour transform, as that library's default integer mode did); below 1 it is coded
// lossy with the irreversible 9/7 wavelet and colour transform at the compression ratio
// 1 / Jp2Rate, which keeps more detail at a given size than cutting a reversible stream.
#pragma once

#include <openjpeg.h>

namespace tw {

class TIOParamsVals;

struct TJ2kWriteOptions {
    bool Gray = false;     // one gray component (Jp2ColorSpace 0); otherwise RGB
    int Bits = 8;          // precision of every component
    bool Lossless = true;
    double Ratio = 0;      // lossy: uncompressed size / target size
    int Order = -1;        // an OPJ_PROG_ORDER, or -1 for OpenJPEG's default (LRCP)
    int Resolutions = 6;   // wavelet levels + 1, fewer for images narrower than 32 pixels
};

// oneBit: the bitmap is ie1g, written as one 1-bit gray component. Otherwise
// BitsPerSample outside 1..16 writes 8 bits, and so does a value below 8 when the last
// image read had a palette (ColorMap not empty): it then counts index bits, and colour
// components that narrow would lose the palette's colours. Jp2ColorSpace values other than
// 0 write RGB;
// a Jp2Rate that is not a positive number writes losslessly; rates below 1e-9 count as
// 1e-9; Jp2ScalableBy 0 orders the packets layer first (LRCP), 1 resolution first
// (RLCP), other values leave OpenJPEG's default.
TJ2kWriteOptions J2kWriteOptionsOf(const TIOParamsVals& params, int width, int height, bool oneBit);

// OpenJPEG's parameters for those options: one quality layer, the multiple-component
// transform for three or more components, code-blocks of 64 x 64, no comment of ours
// (OpenJPEG adds its own).
opj_cparameters_t J2kEncoderParameters(const TJ2kWriteOptions& options, int components);

} // namespace tw
