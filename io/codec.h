// The one description of a file format: its row of the format table, the extensions that
// save to it, its content probe, and the reader and writer that the load and save frames
// call with the few things that differ per format. Every format is described by exactly
// one descriptor; the format table, the save-by-extension choice and the program's output
// extension check are all derived from the registered list.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/mask.h"
#include "io/formats.h"
#include "io/progress.h"
#include "io/stream.h"

namespace tw {

class TImageIO;

struct TIECodecDescriptor {
    // ---- the format table row ----
    int32_t Code = 0;
    const char* DisplayName = "";
    // Extensions without dots, upper case, separated by ";" (the table's list).
    const char* Extensions = "";
    uint16_t DialogPages = 0;
    // The table's read and write columns (a format may be listed as readable or
    // writable although this build has no reader or writer for it).
    bool TableReads = false;
    bool TableWrites = false;

    // ---- saving by extension ----
    // The extensions whose names save in this format, lower case with their dots,
    // separated by ";" (".tif;.tiff;.fax"); empty when no name selects it.
    const char* SaveExtensions = "";
    // Offered as an output format by the program: its first save extension is accepted
    // by the command line's output name check.
    bool ProgramOutput = false;

    // ---- content detection ----
    // The format's own test in the detection sequence, for tests that need the format's
    // parser; null when the sequence tests a fixed signature or the format has none. It
    // starts at the stream's position and may leave it anywhere.
    bool (*Probe)(TStream& stream) = nullptr;

    // ---- loading ----
    int ReadBuffer = 0;              // a buffered view of this many bytes in front of the file
    bool RelativeBuffer = false;     // position 0 of that view is the image's start
    bool ResolutionFix = true;       // DPI below 2 becomes the default resolution
    bool AutoAdjust = true;          // AutoAdjustDPI applies
    bool HostTakesResolution = true; // the host takes DpiX/DpiY after the load
    // The reader may let its rows through before it ends (TIEProgressRecord::ImageReady);
    // readers of other formats that use it for embedded images are never offered that.
    bool PublishesRows = false;
    // Reads one image from the stream into io.Bitmap(); may return a transparency mask.
    // Null: this build has no reader for the format.
    std::unique_ptr<TIEMask> (*Read)(TImageIO& io, TStream& stream, TIEProgressRecord& progress) = nullptr;

    // ---- saving ----
    // Convert a bitmap that is neither ie24RGB nor ie1g to ie24RGB first (ieRGB48 is kept
    // when KeepRGB48 is set).
    bool ConvertTo24 = false;
    bool KeepRGB48 = false;
    // The writer reads the image from the top down and waits for each row it reads
    // (TIEBitmap::AwaitRows), so it may start while a reader is still decoding rows.
    bool StreamsRows = false;
    // Null: this build has no writer for the format.
    void (*Write)(TImageIO& io, TStream& stream, TIEProgressRecord& progress) = nullptr;
    // Prepares the record before writing (the JPEG marker list).
    void (*PrepareSave)(TImageIO& io) = nullptr;
};

// Installs the descriptors, in the order of the format table; called once at start-up
// before anything is loaded or saved. The descriptors must outlive every use.
void RegisterCodecs(std::span<const TIECodecDescriptor* const> codecs);
// The registered descriptors, in table order.
const std::vector<const TIECodecDescriptor*>& RegisteredCodecs();
// The descriptor of a file type code, or null.
const TIECodecDescriptor* CodecOf(int32_t code);
// The file type code whose save extensions name the extension (lower-cased first, with its
// dot), or 0.
int32_t SaveCodeOfExtension(const std::string& extension);
// The program's accepted output extensions, joined: ".jpg.bmp.png...".
std::string ProgramOutputExtensions();

} // namespace tw
