// Compression of the rows of TIFF strips.
#include "codecs/tiff/tiff_encode.h"

#include <zlib.h>

#include "codecs/common/packbits.h"
#include "codecs/tiff/tiff_page.h"

namespace tw {

struct TTiffStripEncoder::TState {
    std::unique_ptr<TTiffLzwEncodeState> Lzw;
    bool ZipOpen = false;
    z_stream Zip{};
    std::vector<uint8_t> Out;
    std::unique_ptr<TTiffFaxEncoder> Fax;
};

TTiffStripEncoder::TTiffStripEncoder(TStream& stream, const TTiffEncodeOptions& options, bool* abortFlag)
    : stream_(stream), o_(options), abort_(abortFlag), s_(std::make_unique<TState>()) {}

TTiffStripEncoder::~TTiffStripEncoder() {
    if (s_->ZipOpen) deflateEnd(&s_->Zip);
}

namespace {

// Runs deflate over the input with the given flush mode, writing what it produces.
void Deflate(z_stream& z, std::vector<uint8_t>& out, TStream& stream, bool* abortFlag, const uint8_t* data,
             size_t size, int flush) {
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
        if (flush == Z_FINISH ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
}

} // namespace

void TTiffStripEncoder::Row(const uint8_t* data, size_t size) {
    switch (o_.Compression) {
    case tcCcittRle:
    case tcCcittT4:
    case tcCcittT6:
        if (!s_->Fax) s_->Fax = TiffNewFaxEncoder(stream_, o_, abort_);
        if (s_->Fax) s_->Fax->Row(data);
        return;
    case tcLzw:
        if (o_.Lzw && size) o_.Lzw(data, int(size), stream_, abort_, s_->Lzw);
        return;
    case tcPackBits:
        s_->Out.clear();
        PackBitsEncode(std::span<const uint8_t>(data, size), s_->Out);
        CheckedWrite(stream_, abort_, s_->Out.data(), int64_t(s_->Out.size()));
        return;
    case tcAdobeDeflate:
    case tcDeflate:
        if (!s_->ZipOpen) {
            s_->Zip = z_stream{};
            if (deflateInit(&s_->Zip, o_.ZipLevel) != Z_OK) {
                if (abort_) *abort_ = true;
                return;
            }
            s_->ZipOpen = true;
        }
        Deflate(s_->Zip, s_->Out, stream_, abort_, data, size, Z_NO_FLUSH);
        return;
    default: CheckedWrite(stream_, abort_, data, int64_t(size)); return;
    }
}

void TTiffStripEncoder::EndStrip() {
    switch (o_.Compression) {
    case tcCcittRle:
    case tcCcittT4:
    case tcCcittT6:
        if (s_->Fax) s_->Fax->End();
        s_->Fax.reset();
        return;
    case tcLzw:
        if (o_.Lzw && s_->Lzw) o_.Lzw(nullptr, 0, stream_, abort_, s_->Lzw);
        s_->Lzw.reset();
        return;
    case tcAdobeDeflate:
    case tcDeflate:
        if (s_->ZipOpen) {
            Deflate(s_->Zip, s_->Out, stream_, abort_, nullptr, 0, Z_FINISH);
            deflateEnd(&s_->Zip);
            s_->ZipOpen = false;
        }
        return;
    default: return;
    }
}

} // namespace tw
