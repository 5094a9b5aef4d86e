// The JPEG encoding core on libjpeg.
#include "codecs/jpeg/jpeg_encode.h"

#include <algorithm>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_decode.h"
#include "codecs/jpeg/jpeg_lib.h"

namespace tw {

namespace {

// Any ColorSpace value other than the four jcs* codes writes an RGB file.
J_COLOR_SPACE FileColorSpace(int cs) {
    switch (cs) {
    case jcsGray: return JCS_GRAYSCALE;
    case jcsYCbCr: return JCS_YCbCr;
    case jcsCMYK: return JCS_CMYK;
    case jcsYCCK: return JCS_YCCK;
    default: return JCS_RGB;
    }
}

} // namespace

void JpegEncode(TStream& stream, TIEBitmap& bitmap, const TJpegEncodeOptions& o, TIEProgressRecord& progress) {
    bool localFlag = false;
    // Without a caller's abort flag, a local one is used, so the library callbacks and the row
    // loop always have a flag to set and test.
    bool* flag = progress.AbortFlag ? progress.AbortFlag : &localFlag;
    const int width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0) {
        *flag = true;
        progress.Abort("JPEG: an empty image cannot be saved");
        return;
    }
    // Rows go to the library as B, G, R triples, or through the BGR to CMYK conversion, so other
    // pixel formats are refused before any byte is written.
    if (bitmap.PixelFormat() != ie24RGB) {
        *flag = true;
        progress.Abort("JPEG: the encoder takes 24-bit images only");
        return;
    }

    // The compressor is destroyed on every exit, including the exceptions that raise throws.
    TJpegCompressor c;
    // A library error: the abort flag is set already; the stream's own exception, if
    // that was the cause, passes on unchanged.
    auto raise = [&]() {
        progress.Abort(std::string("JPEG: ") + c.err.message);
        if (c.dest.failure) std::rethrow_exception(c.dest.failure);
        throw EIEJpegException(c.err.message);
    };
    if (!c.Create(flag)) raise();
    j_compress_ptr ci = &c.cinfo;
    JpegAttachDestination(ci, c.dest, stream, flag);
    if (*flag) return;

    // Both CMYK and YCCK files take four CMYK samples per pixel, converted row by row below; every
    // other file takes the bitmap's own rows as BGR.
    const J_COLOR_SPACE fileSpace = FileColorSpace(o.ColorSpace);
    const bool cmyk = fileSpace == JCS_CMYK || fileSpace == JCS_YCCK;
    ci->image_width = JDIMENSION(width);
    ci->image_height = JDIMENSION(height);
    ci->input_components = cmyk ? 4 : 3;
    ci->in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR; // our rows are B, G, R
    // jpeg_set_defaults resets the fields set after it, so it must run first.
    if (!JpegGuarded(c.err, [&] {
            jpeg_set_defaults(ci);
            jpeg_set_colorspace(ci, fileSpace);
        }))
        raise();

    // Unit 1 is dots per inch; the clamp keeps the 16-bit density fields valid, so DpiX 0 writes 1
    // and 100000 writes 65535.
    ci->density_unit = 1;
    ci->X_density = UINT16(std::clamp(o.DpiX, 1, 65535));
    ci->Y_density = UINT16(std::clamp(o.DpiY, 1, 65535));
    // Other values keep the method chosen by jpeg_set_defaults.
    switch (o.DCTMethod) {
    case 0: ci->dct_method = JDCT_ISLOW; break;
    case 1: ci->dct_method = JDCT_IFAST; break;
    case 2: ci->dct_method = JDCT_FLOAT; break;
    default: break;
    }
    ci->optimize_coding = o.OptimizeCoding ? TRUE : FALSE;
    ci->smoothing_factor = std::clamp(o.Smoothing, 0, 100);
    // The quality is set after the defaults, which would otherwise reset the quantization tables.
    if (!JpegGuarded(c.err, [&] { jpeg_set_quality(ci, o.Quality, TRUE); })) raise();
    // A CMYK file carries the JFIF header as well as the Adobe marker.
    if (fileSpace == JCS_CMYK) ci->write_JFIF_header = TRUE;
    if (o.Progressive && !JpegGuarded(c.err, [&] { jpeg_simple_progression(ci); })) raise();
    // Segments may only be written after jpeg_start_compress and before the first scanline.
    if (!JpegGuarded(c.err, [&] { jpeg_start_compress(ci, TRUE); })) raise();

    for (const TJpegMarkerRef& m : o.Markers) {
        // Only APPn and COM segments are kept with an image (a list read from a
        // parameters file could hold anything); APP14 is the library's own Adobe marker.
        const bool appOrCom = (m.Code >= ieMarkerAPP0 && m.Code <= ieMarkerAPP0 + 15) || m.Code == ieMarkerCOM;
        // For example, code APP0 + 14 is skipped, as is any code outside APP0..APP15 and COM.
        if (!appOrCom || m.Code == ieMarkerAPP0 + 14) continue;
        if (!JpegGuarded(c.err, [&] { jpeg_write_marker(ci, m.Code, m.Data, unsigned(m.Length)); })) raise();
    }

    progress.Begin(height);
    // The conversion buffer holds one CMYK row, 4 bytes a pixel (width 100 gives 400 bytes); RGB
    // files leave it empty.
    std::vector<uint8_t> buffer(cmyk ? size_t(width) * 4 : 0);
    // A set abort flag, for example from a short write, ends the loop before the image is
    // complete.
    while (ci->next_scanline < ci->image_height && !*flag) {
        bitmap.AwaitRows(int(ci->next_scanline) + 1);
        JSAMPROW row = bitmap.Scanline(int(ci->next_scanline));
        if (cmyk) {
            ColorConvertHook(row, iecBGR, buffer.data(), iecCMYK, width, o.Params);
            // Ink amounts invert each sample: 0 becomes 255, 200 becomes 55.
            if (o.InkCmyk)
                for (uint8_t& v : buffer) v = uint8_t(255 - v);
            row = buffer.data();
        }
        JDIMENSION n = 0;
        if (!JpegGuarded(c.err, [&] { n = jpeg_write_scanlines(ci, &row, 1); })) raise();
        // The library took no row, so the loop stops instead of spinning.
        if (n == 0) break;
        progress.Counter += int32_t(n) - 1;
        progress.Step();
    }
    // An aborted image is not finished, so no end-of-image marker is written.
    if (!*flag && !JpegGuarded(c.err, [&] { jpeg_finish_compress(ci); })) raise();
    // A short write is reported through the progress record, not as an exception.
    if (c.dest.shortWrite) progress.Abort("JPEG: the output stream accepted fewer bytes than written");
}

} // namespace tw
