// The content tests of the two JPEG 2000 forms.
#include "codecs/jp2/jp2.h"

#include "io/bytereader.h"

namespace tw {

namespace {

// Reads up to count bytes and moves the stream back by what was read.
int64_t Peek(TStream& stream, uint8_t* buffer, int64_t count) {
    const int64_t got = stream.Read(buffer, count);
    if (got > 0) stream.Seek(-got, TSeekOrigin::Current);
    return got;
}

} // namespace

bool J2kIsJp2(TStream& Stream) {
    uint8_t b[12];
    return Peek(Stream, b, 12) == 12 && LoadBE32(b) == 12 && LoadBE32(b + 4) == 0x6A502020 &&
           LoadBE32(b + 8) == 0x0D0A870A;
}

bool J2kIsCodestream(TStream& Stream) {
    uint8_t b[4];
    return Peek(Stream, b, 4) == 4 && LoadBE16(b) == 0xFF4F && LoadBE16(b + 2) == 0xFF51;
}

} // namespace tw
