// The table rows of the formats without a codec in this system.
#include "codecs/other_formats.h"

namespace tw {

// These rows give the table only a name, extensions and the read and write flags; no Read, Write
// or Probe is set in any of them.
const TIECodecDescriptor WmfFormat = {
    .Code = ioWMF,
    .DisplayName = "Windows Metafile",
    .Extensions = "WMF",
    .TableReads = true,
    .TableWrites = false,
};

const TIECodecDescriptor EmfFormat = {
    .Code = ioEMF,
    .DisplayName = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .TableReads = true,
    .TableWrites = false,
};

// Extensions lists suffixes without a dot, separated by ';'. Among these rows only PS and PDF also
// carry SaveExtensions, written with the dot.
const TIECodecDescriptor PsFormat = {
    .Code = ioPS,
    .DisplayName = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .TableReads = false,
    .TableWrites = true,
    .SaveExtensions = ".ps;.eps",
};

const TIECodecDescriptor PdfFormat = {
    .Code = ioPDF,
    .DisplayName = "Adobe PDF",
    .Extensions = "PDF",
    .TableReads = false,
    .TableWrites = true,
    .SaveExtensions = ".pdf",
};

const TIECodecDescriptor RawFormat = {
    .Code = ioRAW,
    .DisplayName = "Camera RAW",
    .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
    .TableReads = true,
    .TableWrites = false,
};

// This row and the next two are flagged for both reading and writing in the table, yet like the
// others they name no adapter.
const TIECodecDescriptor IevFormat = {
    .Code = ioIEV,
    .DisplayName = "Vectorial objects",
    .Extensions = "IEV",
    .TableReads = true,
    .TableWrites = true,
};

const TIECodecDescriptor LyrFormat = {
    .Code = ioLYR,
    .DisplayName = "Layers",
    .Extensions = "LYR",
    .TableReads = true,
    .TableWrites = true,
};

const TIECodecDescriptor AllFormat = {
    .Code = ioALL,
    .DisplayName = "Layers and objects",
    .Extensions = "ALL",
    .TableReads = true,
    .TableWrites = true,
};

} // namespace tw
