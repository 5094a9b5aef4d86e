/*
 * Sets up the engine's process-wide state: the format descriptors in table order, the default GIF
 * and TIFF LZW procedures, and the palette reducer used for conversion to palette images.
 */
#include "codecs/engine.h"

#include <array>

#include "codecs/bmp/bmp.h"
#include "codecs/dicom/dicom.h"
#include "codecs/gif/gif.h"
#include "codecs/ico/ico.h"
#include "codecs/jp2/jp2.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/other_formats.h"
#include "codecs/pcx/pcx.h"
#include "codecs/png/png.h"
#include "codecs/pnm/pnm.h"
#include "codecs/psd/psd.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "image/convert.h"
#include "io/codec.h"
#include "quant/quantizer.h"

namespace tw {

void InitImageEngine() {
    // The order of the format table.
    static const std::array<const TIECodecDescriptor*, 24> codecs = {
        &TiffCodec,  &GifCodec,  &JpegCodec, &PcxCodec,  &BmpCodec, &IcoCodec,  &CurCodec,  &PngCodec,
        &DicomCodec, &WmfFormat, &EmfFormat, &TgaCodec,  &PnmCodec, &WbmpCodec, &Jp2Codec,  &J2kCodec,
        &PsFormat,   &PdfFormat, &DcxCodec,  &RawFormat, &PsdCodec, &IevFormat, &LyrFormat, &AllFormat,
    };
    // The order of this array is the order of the format table, and all 24 descriptors are
    // registered in one call.
    RegisterCodecs(codecs);
    GifInstallLzwDefaults();
    TiffInstallLzwDefaults();
    SetPaletteReducer(QuantizeToPalette);
}

} // namespace tw
