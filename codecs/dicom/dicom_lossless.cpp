/*
 * Decodes a lossless JPEG datastream whose frame header is SOF3. Run walks the markers from the
 * start-of-image. It builds Huffman tables from DHT segments, reads the restart interval and takes
 * the single frame header, which it hands to the start callback before any scan. Each scan is
 * decoded row by row through TBitReader and THuffmanTable, predicting every sample from its
 * neighbours, and each finished row of each component goes to the row sink with the point
 * transform undone. At the end every component must have delivered all its rows.
 */
#include "codecs/dicom/dicom_lossless.h"

#include <array>
#include <climits>
#include <vector>

namespace tw {

namespace {

// A frame with more components is refused in Frame.
constexpr int kMaxComponents = 4;
// Messages name the format as the reader's other reasons do.
const std::string kPrefix = "DICOM: lossless JPEG: ";

// A Huffman table (T.81 Annex C and F.2.2.3): codes of each length, and their values.
struct THuffmanTable {
    bool Defined = false;
    std::array<int32_t, 18> MaxCode{}; // largest code of each length, -1 when none
    // Indexed by code length 1..16; index 0 is unused.
    std::array<int32_t, 17> MinCode{};
    std::array<int32_t, 17> ValPtr{};
    std::array<uint8_t, 256> Values{};

    // counts[l - 1]: codes of length l. False when the counts do not make a code.
    bool Build(const uint8_t counts[16], const uint8_t* values, int total) {
        // Canonical codes: each length's codes continue from the shorter length's next code,
        // doubled. Counts 0, 1, 5 give length 2 the code 0 (MaxCode 0), then length 3 the codes
        // 2..6 (MinCode 2, ValPtr 1).
        std::copy(values, values + total, Values.begin());
        int32_t code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            const int n = counts[l - 1];
            if (n == 0) {
                MaxCode[size_t(l)] = -1;
            } else {
                ValPtr[size_t(l)] = k;
                MinCode[size_t(l)] = code;
                code += n;
                k += n;
                MaxCode[size_t(l)] = code - 1;
                // After length l the next code must fit in l bits: five codes of length 2 reach
                // code 5 > 4 and fail.
                if (code > (1 << l)) return false; // more codes than this length can hold
            }
            code <<= 1;
        }
        MaxCode[17] = INT32_MAX;
        Defined = true;
        return true;
    }
};

// Reads entropy-coded bits: a stuffed 0xFF 0x00 is one 0xFF byte; any other marker ends
// the data. Bits asked for beyond the end are zero and mark the reader overrun.
class TBitReader {
  public:
    TBitReader(std::span<const uint8_t> data, size_t pos) : data_(data), pos_(pos) {}

    size_t Position() const { return pos_; }
    bool Overrun() const { return overrun_; }

    // Bits come most significant first; past a marker or the end, Fill supplies zero bits.
    int Bit() {
        if (bits_ == 0) Fill();
        --bits_;
        return (acc_ >> bits_) & 1;
    }

    // n bits as an unsigned number, first bit highest; n = 0 gives 0.
    int Bits(int n) {
        int v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | Bit();
        return v;
    }

    // Drops the bits left in the current byte; true when a restart marker follows, which
    // is then passed over.
    bool Restart() {
        // The partial byte's fill bits are dropped and 0xFF fill bytes skipped; any RST0..RST7
        // code is accepted without comparing its number to the sequence.
        bits_ = 0;
        atMarker_ = false;
        while (pos_ < data_.size() && data_[pos_] == 0xFF)
            ++pos_;
        if (pos_ >= data_.size() || data_[pos_] < 0xD0 || data_[pos_] > 0xD7) return false;
        ++pos_;
        return true;
    }

  private:
    void Fill() {
        bits_ = 8;
        acc_ = 0;
        // Once a marker is hit the position never moves past it, and every further byte reads as
        // zero.
        if (atMarker_ || pos_ >= data_.size()) {
            overrun_ = true;
            return;
        }
        const uint8_t b = data_[pos_];
        if (b != 0xFF) {
            acc_ = b;
            ++pos_;
            return;
        }
        // 0xFF followed by 0x00 is a stuffed data byte; 0xFF as the very last byte counts as a
        // marker.
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == 0x00) {
            acc_ = 0xFF;
            pos_ += 2;
            return;
        }
        atMarker_ = true; // the position stays on the marker
        overrun_ = true;
    }

    std::span<const uint8_t> data_;
    size_t pos_;
    uint32_t acc_ = 0;
    int bits_ = 0;
    bool atMarker_ = false;
    bool overrun_ = false;
};

struct TComponent {
    int Id = 0;
    // Run checks that every component reached the full height; Scan refuses a component whose
    // count is already above zero.
    int Rows = 0; // rows delivered so far
};

class TDecoder {
  public:
    TDecoder(std::span<const uint8_t> data, const TLosslessRowSink& put) : data_(data), put_(put) {}

    std::string Run(const TLosslessFrameStart& start) {
        if (std::string err = FindStart(); !err.empty()) return err;
        bool frameRead = false;
        while (true) {
            int marker = NextMarker();
            if (marker < 0) break; // the data ends: judged below
            if (marker == 0xD9) break;
            // SOI, TEM and RST markers carry no segment and are passed over.
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
            size_t length = 0;
            if (std::string err = SegmentLength(marker, length); !err.empty()) return err;
            const uint8_t* seg = data_.data() + pos_ + 2;
            // The length counts its own two bytes. pos_ is moved past the whole segment before
            // parsing, which is also how segments not handled below are skipped.
            const size_t n = length - 2;
            pos_ += length;
            std::string err;
            if (marker == 0xC3) {
                if (frameRead) return kPrefix + "a second frame header";
                err = Frame(seg, n);
                // The start callback sees the frame header before any scan, and an error from it
                // ends decoding.
                if (err.empty()) err = start(frame_);
                frameRead = true;
            } else if (marker == 0xC4) {
                err = Tables(seg, n);
            } else if (marker == 0xDD) {
                if (n < 2) return kPrefix + "restart interval segment too short";
                restartInterval_ = (seg[0] << 8) | seg[1];
            } else if (marker == 0xDA) {
                if (!frameRead) return kPrefix + "a scan before the frame header";
                err = Scan(seg, n);
            } else if (marker == 0xDC) {
                err = kPrefix + "a number-of-lines segment (DNL) is not supported";
            } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC) {
                err = FrameTypeReason(marker);
            }
            if (!err.empty()) return err;
        }
        if (!frameRead) return kPrefix + "the data ends before the frame header";
        for (int c = 0; c < frame_.Components; ++c)
            if (components_[size_t(c)].Rows < frame_.Height)
                return kPrefix + "the data ends early: component " + std::to_string(c + 1) + " has " +
                       std::to_string(components_[size_t(c)].Rows) + " of " + std::to_string(frame_.Height) +
                       " rows";
        return {};
    }

  private:
    static std::string FrameTypeReason(int marker) {
        if (marker <= 0xC2)
            return kPrefix + "the datastream is DCT-coded (frame type " + std::to_string(marker - 0xC0) +
                   "), not lossless";
        if (marker >= 0xC5)
            return kPrefix + "hierarchical or arithmetic-coded frames (type " + std::to_string(marker - 0xC0) +
                   ") are not supported";
        return kPrefix + "frame type " + std::to_string(marker - 0xC0) + " is not supported";
    }

    std::string FindStart() {
        // The start-of-image marker must begin within the first 100 bytes.
        for (size_t i = 0; i < 100 && i + 1 < data_.size(); ++i)
            if (data_[i] == 0xFF && data_[i + 1] == 0xD8) {
                pos_ = i + 2;
                return {};
            }
        return kPrefix + "no start-of-image marker";
    }

    // The code of the next marker, the position on its length; -1 at the end of the data.
    // Bytes between segments that are not markers are passed over.
    int NextMarker() {
        while (pos_ < data_.size()) {
            if (data_[pos_] != 0xFF) {
                ++pos_;
                continue;
            }
            while (pos_ < data_.size() && data_[pos_] == 0xFF)
                ++pos_;
            if (pos_ >= data_.size()) break;
            const int code = data_[pos_++];
            // A 0xFF followed by 0x00 is stuffing, not a marker, so the search goes on.
            if (code != 0) return code;
        }
        return -1;
    }

    std::string SegmentLength(int marker, size_t& length) {
        if (data_.size() - pos_ < 2) return kPrefix + "the data ends early, inside a marker segment";
        // Big-endian length: bytes 00 0B give 11, two length bytes and nine of parameters.
        length = size_t((data_[pos_] << 8) | data_[pos_ + 1]);
        if (length < 2 || length > data_.size() - pos_)
            return kPrefix + "marker segment 0xFF" + Hex(marker) + " declares " + std::to_string(length) +
                   " bytes, " + std::to_string(data_.size() - pos_) + " remain";
        return {};
    }

    static std::string Hex(int v) {
        const char* digits = "0123456789ABCDEF";
        return {digits[(v >> 4) & 15], digits[v & 15]};
    }

    std::string Frame(const uint8_t* s, size_t n) {
        if (n < 6) return kPrefix + "frame header too short";
        frame_.Precision = s[0];
        frame_.Height = (s[1] << 8) | s[2];
        frame_.Width = (s[3] << 8) | s[4];
        frame_.Components = s[5];
        if (frame_.Precision < 2 || frame_.Precision > 16)
            return kPrefix + "precision " + std::to_string(frame_.Precision) + " is outside 2..16";
        if (frame_.Height == 0) return kPrefix + "frames without a height (DNL) are not supported";
        if (frame_.Width == 0) return kPrefix + "the frame has no width";
        if (frame_.Components < 1 || frame_.Components > kMaxComponents)
            return kPrefix + std::to_string(frame_.Components) + " components";
        // Each component takes 3 bytes: id, sampling factors, quantisation table; only the first
        // two are looked at.
        if (n < 6 + 3 * size_t(frame_.Components)) return kPrefix + "frame header too short";
        for (int c = 0; c < frame_.Components; ++c) {
            const uint8_t* p = s + 6 + 3 * c;
            components_[size_t(c)].Id = p[0];
            // One component may carry any sampling factors: it is its own unit.
            if (frame_.Components > 1 && p[1] != 0x11)
                return kPrefix + "subsampled components are not supported";
        }
        return {};
    }

    std::string Tables(const uint8_t* s, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (n - i < 17) return kPrefix + "Huffman table segment too short";
            // Class 0 is the DC class, the only one a lossless scan uses; tables of other classes
            // are size-checked and skipped unbuilt.
            const int tc = s[i] >> 4, th = s[i] & 15;
            if (th > 3) return kPrefix + "Huffman table number " + std::to_string(th);
            int total = 0;
            for (int l = 0; l < 16; ++l)
                total += s[i + 1 + size_t(l)];
            // total is the number of values: at most 256, all of them inside the segment.
            if (total > 256 || n - i - 17 < size_t(total)) return kPrefix + "Huffman table segment too short";
            if (tc == 0 && !tables_[size_t(th)].Build(s + i + 1, s + i + 17, total))
                return kPrefix + "a Huffman table whose code lengths do not make a code";
            i += 17 + size_t(total);
        }
        return {};
    }

    // Extends the code one bit at a time until it is no larger than the largest code of its
    // length. With the table built from counts 0, 1, 5, bits 0 0 give code 0 at length 2, hence
    // Values[0]. The result is -1 when no code of up to 16 bits matches.
    int DecodeSize(const THuffmanTable& t, TBitReader& bits) {
        int32_t code = bits.Bit();
        int l = 1;
        while (l <= 16 && code > t.MaxCode[size_t(l)]) {
            code = (code << 1) | bits.Bit();
            ++l;
        }
        if (l > 16) return -1;
        return t.Values[size_t(t.ValPtr[size_t(l)] + code - t.MinCode[size_t(l)])];
    }

    std::string Scan(const uint8_t* s, size_t n) {
        if (n < 1) return kPrefix + "scan header too short";
        const int ns = s[0];
        // Each scan component takes 2 bytes, followed by 3 bytes of Ss, Se and Ah/Al.
        if (ns < 1 || ns > frame_.Components || n < 1 + 2 * size_t(ns) + 3)
            return kPrefix + "scan header too short or with " + std::to_string(ns) + " components";
        std::array<int, kMaxComponents> index{};
        std::array<const THuffmanTable*, kMaxComponents> table{};
        for (int k = 0; k < ns; ++k) {
            const int id = s[1 + 2 * k], td = s[2 + 2 * k] >> 4;
            int c = 0;
            while (c < frame_.Components && components_[size_t(c)].Id != id)
                ++c;
            if (c == frame_.Components) return kPrefix + "the scan names a component the frame lacks";
            if (components_[size_t(c)].Rows > 0) return kPrefix + "a component is coded twice";
            if (td > 3 || !tables_[size_t(td)].Defined)
                return kPrefix + "the scan uses Huffman table " + std::to_string(td) + ", which is not defined";
            index[size_t(k)] = c;
            table[size_t(k)] = &tables_[size_t(td)];
        }
        const uint8_t* tail = s + 1 + 2 * ns;
        // Ss selects the predictor and the low nibble of the third byte is the point transform Al;
        // Se is not used.
        const int predictor = tail[0], pt = tail[2] & 15;
        if (predictor < 1 || predictor > 7)
            return kPrefix + "predictor " + std::to_string(predictor) + " is not supported";
        if (pt >= frame_.Precision) return kPrefix + "point transform " + std::to_string(pt);

        const size_t w = size_t(frame_.Width);
        const std::vector<uint16_t> blank(w);
        const size_t count = size_t(ns);
        std::vector<std::vector<uint16_t>> prev(count, blank), cur(count, blank), out(count, blank);
        // Prediction at the start of the scan or of an interval: 2^(P - Pt - 1), so P = 12, Pt = 0
        // gives 2048.
        const int initial = 1 << (frame_.Precision - pt - 1);
        TBitReader bits(data_, pos_);
        int64_t units = 0;      // units (one sample of each component) decoded
        bool firstLine = true;  // the first line of the scan or of a restart interval
        size_t firstColumn = 0; // where that interval began within the line
        for (int y = 0; y < frame_.Height; ++y) {
            for (size_t x = 0; x < w; ++x) {
                // A restart falls after every restartInterval_ units, possibly mid-row, and resets
                // prediction as at the scan's start from the column where it occurs.
                if (restartInterval_ > 0 && units > 0 && units % restartInterval_ == 0) {
                    if (!bits.Restart()) return kPrefix + "a restart marker is missing at row " + std::to_string(y);
                    firstLine = true;
                    firstColumn = x;
                }
                for (int k = 0; k < ns; ++k) {
                    const int size = DecodeSize(*table[size_t(k)], bits);
                    if (size < 0 || size > 16) return kPrefix + "bad Huffman code at row " + std::to_string(y);
                    int32_t diff;
                    if (size == 0) {
                        diff = 0;
                    } else if (size == 16) {
                        diff = 32768;
                    } else {
                        diff = bits.Bits(size);
                        // Extra bits below half the range are negative: size 3 with bits 010 (2)
                        // gives 2 - 7 = -5.
                        if (diff < (1 << (size - 1))) diff -= (1 << size) - 1;
                    }
                    const std::vector<uint16_t>& up = prev[size_t(k)];
                    std::vector<uint16_t>& row = cur[size_t(k)];
                    int32_t p;
                    // On the first line of the scan or interval: initial at its first column, then
                    // the left neighbour. Later lines use the sample above at column 0 and the
                    // scan's predictor elsewhere.
                    if (firstLine)
                        p = x == firstColumn ? initial : row[x - 1];
                    else if (x == 0)
                        p = up[0];
                    else
                        p = Predict(predictor, row[x - 1], up[x], up[x - 1]);
                    // The sum is kept modulo 65536, as storing it as uint16 truncates it.
                    row[x] = uint16_t(p + diff);
                }
                ++units;
            }
            // Checked once per row: any bit read past a marker or the end fails the whole row.
            if (bits.Overrun())
                return kPrefix + "the data ends early at row " + std::to_string(y) + " of " +
                       std::to_string(frame_.Height);
            for (int k = 0; k < ns; ++k) {
                for (size_t x = 0; x < w; ++x)
                    out[size_t(k)][x] = uint16_t(cur[size_t(k)][x] << pt);
                put_(y, index[size_t(k)], out[size_t(k)].data());
                components_[size_t(index[size_t(k)])].Rows = y + 1;
                std::swap(prev[size_t(k)], cur[size_t(k)]);
            }
            firstLine = false;
        }
        // The marker search resumes where the entropy-coded data stopped.
        pos_ = bits.Position();
        return {};
    }

    // a is left, b above, c above-left; 7 averages a and b, while 5 and 6 halve a difference by an
    // arithmetic shift.
    static int32_t Predict(int predictor, int32_t a, int32_t b, int32_t c) {
        switch (predictor) {
        case 1: return a;
        case 2: return b;
        case 3: return c;
        case 4: return a + b - c;
        case 5: return a + ((b - c) >> 1);
        case 6: return b + ((a - c) >> 1);
        default: return (a + b) >> 1;
        }
    }

    std::span<const uint8_t> data_;
    const TLosslessRowSink& put_;
    size_t pos_ = 0;
    TLosslessJpegFrame frame_;
    std::array<TComponent, kMaxComponents> components_{};
    std::array<THuffmanTable, 4> tables_{};
    int restartInterval_ = 0;
};

} // namespace

std::string DecodeLosslessJpeg(std::span<const uint8_t> data, const TLosslessFrameStart& start,
                               const TLosslessRowSink& put) {
    return TDecoder(data, put).Run(start);
}

} // namespace tw
