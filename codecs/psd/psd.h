// Photoshop (PSD, version 1) reader and writer.
//
// The reader delivers the document's merged (composite) image in the Bitmap, Grayscale,
// Duotone, Indexed, RGB, CMYK and Lab modes at 1, 8 or 16 bits per channel, raw or
// run-length encoded. It takes the resolution, ICC profile, IPTC records, XMP packet,
// thumbnail and transparency index from the image resources, and parses the layer section
// into layer entries. The writer produces a version-1 document: header, palette, image
// resources, a layer section and the composite image, every channel run-length encoded.
//
// Bad data is reported through progress.Abort("PSD: ..."); nothing is thrown for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

extern const TIECodecDescriptor PsdCodec;

// The detection test: the signature and plausible header fields.
bool PsdProbe(TStream& stream);

// One layer as read or to be written.
struct PsdLayerEntry {
    std::unique_ptr<TIEBitmap> Bitmap; // owned by the entry
    int32_t Left = 0, Top = 0;         // position of the bitmap on the canvas
    uint8_t Opacity = 255;
    std::string Name;
    bool Visible = true;
    // The entry holds the user mask of the entry before it; its bitmap is ie8g.
    bool IsMask = false;
};
using TPsdLayerList = std::vector<PsdLayerEntry>;

// Reads one document from the stream's position. Without a bitmap only the record is
// filled; without a layer list the layer section is skipped. readLayers asks for every
// layer entry; without it layers are read only when the document has at most one, and
// the composite is read only when no entry was read or readLayers is false.
void PsdReadStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TPsdLayerList* layers,
                   bool readLayers, TIEProgressRecord& progress);

// Writes one document holding composite as its merged image. An empty layer list writes one
// layer made from the composite (at 0, 0, opaque, visible, unnamed, with its alpha channel).
// A composite in ieNone or ie32f, or an empty one, aborts before anything is written.
void PsdWriteStream(TStream& stream, TIOParamsVals& params, TIEProgressRecord& progress,
                    TPsdLayerList& layers, TIEBitmap& composite);

// The load path's rule for a document read with exactly one layer entry: the image's alpha
// channel becomes that entry's transparency placed at its position (0 outside it; 255 inside
// when the entry has none). Nothing happens for any other number of entries.
void PsdApplySingleLayerAlpha(TIEBitmap& image, TPsdLayerList& layers);

} // namespace tw
