// Content detection: a fixed, ordered sequence of signature tests. Fixed signatures are
// tested here; tests that need a format's own parser (the TIFF directory, the anymap
// tokens, the icon directory, ...) are the probes of the formats' descriptors.
#include <cstring>
#include <sys/stat.h>

#include "image/errors.h"
#include "io/codec.h"
#include "io/formats.h"
#include "io/probe.h"

namespace tw {

namespace {

// The probe of the format with that code; false when the format has none.
bool CodecProbe(TProbeReader& p, int32_t code) {
    // A probe starts at the stream's position and may leave it anywhere, so the reader is rewound
    // both before and after the call; a code with no descriptor or no probe counts as no match.
    const TIECodecDescriptor* codec = CodecOf(code);
    if (!codec || !codec->Probe) return false;
    p.Rewind();
    const bool found = codec->Probe(p.Stream());
    p.Rewind();
    return found;
}

// When the first 32-bit value equals that constant, the fields are read 22 bytes further in. The
// test wants 1, 9 and 0 at base, base+2 and base+16.
bool MetafileTest(TProbeReader& p) {
    uint32_t w0;
    if (!p.LE32(0, w0)) return false;
    int64_t base = w0 == 0x9AC6CDD7u ? 22 : 0;
    uint32_t a, b, c;
    return p.LE16(base, a) && p.LE16(base + 2, b) && p.LE16(base + 16, c) && a == 1 && b == 9 && c == 0;
}

// The first test that matches decides, so the order of the lines is the order of precedence. The
// built-in tests run before the table's probe procs, and the size checks keep short files from
// matching on a few bytes.
int32_t RunTests(TProbeReader& p) {
    const int64_t S = p.Size();
    if (S > 12 && p.CString(5) == "JFIF") return ioJPEG;
    uint8_t b[4] = {};
    if (S > 13 && p.Bytes(0, b, 3) && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return ioGIF;
    if (S > 12 && p.CString(5) == "PCX2") return ioPCX;
    if (S > 4 && p.CString(4) == "PCX") return ioPCX;
    uint32_t w;
    if (S > 14 && p.LE16(0, w) && w == 0x4D42) return ioBMP;
    // This looser PCX test needs more than 128 bytes, a first byte of 0x0A and a second byte of at
    // most 5.
    if (S > 128 && p.Bytes(0, b, 2) && b[0] == 0x0A && b[1] <= 5) return ioPCX;
    if (S > 12 && p.CString(5) == "TIFF") return ioTIFF;
    if (CodecProbe(p, ioTIFF)) return ioTIFF;
    if (S > 8 && p.Bytes(0, b, 4) && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return ioPNG;
    if (p.Bytes(128, b, 4) && std::memcmp(b, "DICM", 4) == 0) return ioDICOM;
    if (CodecProbe(p, ioICO)) return ioICO;
    if (CodecProbe(p, ioCUR)) return ioCUR;
    if (CodecProbe(p, ioTGA)) return ioTGA;
    if (CodecProbe(p, ioPXM)) return ioPXM;
    {
        // Looks for FF D8 FF at each of the first 100 offsets, so a JPEG with a short prefix still
        // matches; the i + 2 < got bound keeps the scan inside the bytes actually read when the
        // file is short.
        uint8_t head[102] = {};
        int64_t got = p.Read(0, head, sizeof head);
        for (int64_t i = 0; i < 100 && i + 2 < got; ++i)
            if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return ioJPEG;
    }
    uint32_t a, c, d;
    if (p.BE32(0, a) && p.BE32(4, c) && p.BE32(8, d) && a == 12 && c == 0x6A502020 && d == 0x0D0A870A) return ioJP2;
    if (p.BE16(0, a) && p.BE16(2, c) && a == 0xFF4F && c == 0xFF51) return ioJ2K;
    {
        uint8_t riff[12];
        if (p.Bytes(0, riff, 12) && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "AVI ", 4) == 0)
            return ioAVI;
    }
    if (CodecProbe(p, ioDCX)) return ioDCX;
    if (MetafileTest(p)) return ioWMF;
    if (p.LE32(0, a) && p.LE32(40, c) && a == 1 && c == 0x464D4520) return ioEMF;
    if (CodecProbe(p, ioPSD)) return ioPSD;
    // Rows with a probe proc are asked last, each after a rewind and with its own type code; the
    // first one that accepts the stream wins.
    for (const auto& row : FormatTable()) {
        if (!row.ProbeProc) continue;
        p.Rewind();
        if (row.ProbeProc(p.Stream(), row.TypeCode)) return row.TypeCode;
    }
    return ioUnknown;
}

} // namespace

// Any exception, whether from building the reader or from a test, yields ioUnknown; nothing is
// thrown to the caller.
int32_t DetectStreamType(TStream& stream) {
    try {
        TProbeReader p(stream);
        try {
            return RunTests(p);
        } catch (...) {
            return ioUnknown;
        }
    } catch (...) {
        return ioUnknown;
    }
}

int32_t DetectFileType(const std::string& fileName, bool verifyExtension) {
    if (fileName.empty()) return ioUnknown;
    struct stat st {};
    // Only regular files are examined; a missing file, a directory or a failed stat gives
    // ioUnknown before any opening is tried.
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ioUnknown;
    int32_t result = ioUnknown;
    try {
        TIEWideFileStream f(fileName, fmOpenReadShared);
        result = DetectStreamType(f);
    } catch (...) {
        result = ioUnknown;
    }
    // The extension then adjusts the content result: a row of type ioRAW turns a TIFF result into
    // ioRAW, and a row that is not built in wins over the content whatever it found.
    const TIEFormatRow* row = FormatByExtension(ExtractFileExt(fileName));
    if (row && row->TypeCode == ioRAW && result == ioTIFF) return ioRAW;
    if (row && !row->BuiltIn) return row->TypeCode;
    // With verifyExtension, a known result must agree with the extension's row or becomes
    // ioUnknown; an icon or cursor result takes the row's type instead, e.g. an ICO detection of a
    // file whose extension names CUR gives ioCUR.
    if (verifyExtension && result != ioUnknown) {
        if (!row) return ioUnknown;
        if (result == ioICO || result == ioCUR) return row->TypeCode;
        if (row->TypeCode != result) return ioUnknown;
    }
    return result;
}

} // namespace tw
