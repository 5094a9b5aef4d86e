// Compression of the rows of TIFF strips.
#include "codecs/tiff/tiff_encode.h"

#include <zlib.h>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_page.h"

namespace tw {

// Per-strip coder state: only the members for the current compression are used, Out is scratch
// output for PackBits and deflate, and EndStrip resets the coders so the next strip starts fresh.
struct TTiffStripEncoder::TState {
    std::unique_ptr<TTiffLzwEncodeState> Lzw;
    bool ZipOpen = false;
    z_stream Zip{};
    std::vector<uint8_t> Out;
    std::unique_ptr<TTiffFaxEncoder> Fax;
    // The coders write small pieces (LZW packets of 254 bytes, fax rows); they gather here
    // and go to the file in large writes.
    TMemoryStream Pending;
};

namespace {

// Pending is written out once it reaches 1 MiB, which keeps memory bounded while writes stay
// large.
constexpr size_t kPendingLimit = size_t(1) << 20;

} // namespace

// EndStrip passes always, so all of a strip's bytes are on the stream before the next strip
// begins.
void TTiffStripEncoder::Flush(bool always) {
    std::vector<uint8_t>& pending = s_->Pending.Data();
    if (pending.empty() || (!always && pending.size() < kPendingLimit)) return;
    CheckedWrite(stream_, abort_, pending.data(), int64_t(pending.size()));
    s_->Pending.Clear();
}

TTiffStripEncoder::TTiffStripEncoder(TStream& stream, const TTiffEncodeOptions& options, bool* abortFlag)
    : stream_(stream), o_(options), abort_(abortFlag), s_(std::make_unique<TState>()) {}

// Releases a deflate stream that is still open because no EndStrip followed the last rows.
TTiffStripEncoder::~TTiffStripEncoder() {
    if (s_->ZipOpen) deflateEnd(&s_->Zip);
}

namespace {

// Runs deflate over the input with the given flush mode, writing what it produces.
void Deflate(z_stream& z, std::vector<uint8_t>& out, TStream& stream, bool* abortFlag, const uint8_t* data,
             size_t size, int flush) {
    // Each pass gives deflate a 64 KiB buffer and writes its output straight to the stream,
    // bypassing Pending.
    out.resize(65536);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    for (;;) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        const int ret = deflate(&z, flush);
        const size_t made = out.size() - z.avail_out;
        if (made) CheckedWrite(stream, abortFlag, out.data(), int64_t(made));
        if (ret == Z_STREAM_ERROR) {
            if (abortFlag) *abortFlag = true;
            return;
        }
        // Z_FINISH must run until Z_STREAM_END. With other modes the loop ends once all input is
        // consumed and deflate left room in the buffer, which means it had nothing more to emit.
        if (flush == Z_FINISH ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
}

} // namespace

void TTiffStripEncoder::Row(const uint8_t* data, size_t size) {
    TMemoryStream& pending = s_->Pending;
    switch (o_.Compression) {
    case tcCcittRle:
    case tcCcittT4:
    case tcCcittT6:
        // The fax encoder is created on the first row of each strip and writes into Pending.
        if (!s_->Fax) s_->Fax = TiffNewFaxEncoder(pending, o_, abort_);
        if (s_->Fax) s_->Fax->Row(data);
        Flush(false);
        return;
    case tcLzw:
        if (o_.Lzw && size) o_.Lzw(data, int(size), pending, abort_, s_->Lzw);
        Flush(false);
        return;
    case tcPackBits:
        s_->Out.clear();
        PackBitsEncode(std::span<const uint8_t>(data, size), s_->Out);
        CheckedWrite(pending, abort_, s_->Out.data(), int64_t(s_->Out.size()));
        Flush(false);
        return;
    case tcAdobeDeflate:
    case tcDeflate:
        if (!s_->ZipOpen) {
            s_->Zip = z_stream{};
            // A failed init sets the abort flag and drops the row, and the next row tries again.
            if (deflateInit(&s_->Zip, o_.ZipLevel) != Z_OK) {
                if (abort_) *abort_ = true;
                return;
            }
            s_->ZipOpen = true;
        }
        Deflate(s_->Zip, s_->Out, stream_, abort_, data, size, Z_NO_FLUSH);
        return;
    // Uncompressed rows go straight to the stream.
    default: CheckedWrite(stream_, abort_, data, int64_t(size)); return;
    }
}

void TTiffStripEncoder::EndStrip() {
    switch (o_.Compression) {
    case tcCcittRle:
    case tcCcittT4:
    case tcCcittT6:
        // End writes the strip's closing codes; the reset makes the next strip start with a new
        // encoder, so no reference row carries over.
        if (s_->Fax) s_->Fax->End();
        s_->Fax.reset();
        Flush(true);
        return;
    case tcLzw:
        // A call with no data makes the compressor finish its strip.
        if (o_.Lzw && s_->Lzw) o_.Lzw(nullptr, 0, s_->Pending, abort_, s_->Lzw);
        s_->Lzw.reset();
        Flush(true);
        return;
    case tcPackBits: Flush(true); return;
    case tcAdobeDeflate:
    case tcDeflate:
        if (s_->ZipOpen) {
            // Finishing writes the remaining deflate output, and closing the stream makes the next
            // strip begin a fresh zlib stream.
            Deflate(s_->Zip, s_->Out, stream_, abort_, nullptr, 0, Z_FINISH);
            deflateEnd(&s_->Zip);
            s_->ZipOpen = false;
        }
        return;
    default: return;
    }
}

} // namespace tw
