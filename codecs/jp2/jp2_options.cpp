/*
 * Translates the parameter record into TJ2kWriteOptions, and then translates those options into
 * OpenJPEG's encoder parameters. The writer calls J2kWriteOptionsOf first, then passes its result
 * and the component count to J2kEncoderParameters.
 */
#include "codecs/jp2/jp2_options.h"

#include <algorithm>

#include "io/params.h"

namespace tw {

namespace {

constexpr double kSmallestRate = 1e-9;
constexpr int kDefaultResolutions = 6;

} // namespace

TJ2kWriteOptions J2kWriteOptionsOf(const TIOParamsVals& params, int width, int height, bool oneBit) {
    TJ2kWriteOptions o;
    o.Gray = oneBit || params.Jp2ColorSpace == 0;
    if (oneBit)
        o.Bits = 1;
    else if (params.BitsPerSample < 1 || params.BitsPerSample > 16 ||
             (params.BitsPerSample < 8 && !params.ColorMap.empty()))
        o.Bits = 8;
    else
        o.Bits = params.BitsPerSample;
    const double rate = params.Jp2Rate;
    o.Lossless = !(rate > 0 && rate < 1); // NaN too
    // A rate of 0.25 gives a Ratio of 4; the floor caps Ratio at 1e9 for tiny rates.
    if (!o.Lossless) o.Ratio = 1.0 / std::max(rate, kSmallestRate);
    if (params.Jp2ScalableBy == 0) o.Order = OPJ_LRCP;
    else if (params.Jp2ScalableBy == 1) o.Order = OPJ_RLCP;
    // Each wavelet level halves the image; the smallest level keeps at least one pixel.
    const int side = std::max(1, std::min(width, height));
    // Counts halvings of the shorter side up to the default: for side 10, the shifts give 5, 2, 1,
    // then 0, so Resolutions is 4. For a side of 1 it stays 1.
    o.Resolutions = 1;
    while (o.Resolutions < kDefaultResolutions && (side >> o.Resolutions) > 0)
        ++o.Resolutions;
    return o;
}

opj_cparameters_t J2kEncoderParameters(const TJ2kWriteOptions& options, int components) {
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 1;
    // A rate of 0 with distortion allocation leaves the single layer without a size target.
    p.tcp_rates[0] = options.Lossless ? 0.0f : float(options.Ratio);
    p.irreversible = options.Lossless ? 0 : 1;
    p.tcp_mct = char(components >= 3 ? 1 : 0);
    p.numresolution = options.Resolutions;
    p.cblockw_init = 64;
    p.cblockh_init = 64;
    // Order -1 keeps the default progression set by opj_set_default_encoder_parameters.
    if (options.Order >= 0) p.prog_order = OPJ_PROG_ORDER(options.Order);
    return p;
}

} // namespace tw
