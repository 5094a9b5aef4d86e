// The CCITT row encoders of one TIFF strip.
#include <memory>

#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_encode.h"
#include "codecs/tiff/tiff_page.h"

namespace tw {

namespace {

// One encoder serves one strip. Row is called once per row in order, sharing state_ between calls,
// then End is called once after the last row.
class TFaxEncoder : public TTiffFaxEncoder {
  public:
    // Options are copied, and the row length comes from the width through CcittRowBytes.
    TFaxEncoder(TStream& stream, const TTiffEncodeOptions& o, bool* abortFlag)
        : stream_(stream), o_(o), abort_(abortFlag), width_(int(o.Width)), bytes_(CcittRowBytes(int(o.Width))) {}

    void Row(const uint8_t* row) override {
        // Each row passed in must hold bytes_ bytes.
        const std::span<const uint8_t> r(row, bytes_);
        switch (o_.Compression) {
        case tcCcittRle: CcittEncodeMhRow(r, width_, stream_, o_.FillOrder, abort_); break;
        case tcCcittT4: CcittEncodeT4Row(r, width_, stream_, o_.FillOrder, abort_, o_.TwoDimensional, state_); break;
        // The default branch covers T6 and any other compression value.
        default: CcittEncodeT6Row(r, width_, stream_, o_.FillOrder, abort_, state_); break;
        }
    }

    // T4 and T6 finish with a call on an empty row. The modified Huffman encoder needs no closing
    // call.
    void End() override {
        if (o_.Compression == tcCcittT4)
            CcittEncodeT4Row({}, width_, stream_, o_.FillOrder, abort_, o_.TwoDimensional, state_);
        else if (o_.Compression == tcCcittT6)
            CcittEncodeT6Row({}, width_, stream_, o_.FillOrder, abort_, state_);
    }

  private:
    TStream& stream_;
    TTiffEncodeOptions o_;
    bool* abort_;
    int width_;
    size_t bytes_;
    // This state carries over from row to row for the T4 and T6 encoders.
    TCcittEncodeState state_;
};

} // namespace

std::unique_ptr<TTiffFaxEncoder> TiffNewFaxEncoder(TStream& stream, const TTiffEncodeOptions& options, bool* abortFlag) {
    // A zero width, or one beyond the int range, sets the abort flag when one is given and returns
    // no encoder.
    if (options.Width == 0 || options.Width > 0x7FFFFFFF) {
        if (abortFlag) *abortFlag = true;
        return nullptr;
    }
    return std::make_unique<TFaxEncoder>(stream, options, abortFlag);
}

} // namespace tw
