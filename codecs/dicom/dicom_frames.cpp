// Encapsulated pixel data: after the basic offset table, a row of items (fragments), ended
// by a sequence delimitation. One frame is gathered from the fragments it spans.
#include <algorithm>
#include <vector>

#include "codecs/dicom/dicom_internal.h"

namespace tw {

namespace {

constexpr uint32_t kItem = 0xFFFEE000;
constexpr uint32_t kSequenceEnd = 0xFFFEE0DD;

// The tag of an item header, read little-endian as encapsulated data is.
uint32_t TagOf(const uint8_t* head) {
    return (uint32_t(LoadLE16(head)) << 16) | LoadLE16(head + 2);
}

bool StartsJpeg(const std::vector<uint8_t>& fragment) {
    return fragment.size() >= 2 && fragment[0] == 0xFF && fragment[1] == 0xD8;
}

class TFragments {
  public:
    explicit TFragments(TByteStreamReader& in) : in_(in) {}

    // The next fragment. False, with an empty reason, at the sequence delimitation or at
    // the end of the data; false with a reason when the data is damaged.
    bool Next(std::vector<uint8_t>& fragment, std::string& reason) {
        if (in_.Remaining() < 8) return false;
        const int64_t at = in_.Position();
        uint8_t head[8];
        in_.ReadExact(head, 8);
        const uint32_t tag = TagOf(head);
        if (tag == kSequenceEnd) return false;
        if (tag != kItem) {
            reason = "DICOM: the encapsulated data holds something other than an item at offset " +
                     std::to_string(at);
            return false;
        }
        const uint32_t length = LoadLE32(head + 4);
        if (int64_t(length) > in_.Remaining()) {
            reason = "DICOM: the data ends early: a fragment declares " + std::to_string(length) + " bytes, " +
                     std::to_string(in_.Remaining()) + " remain";
            return false;
        }
        fragment.resize(length);
        in_.ReadExact(fragment.data(), int64_t(length));
        return true;
    }

  private:
    TByteStreamReader& in_;
};

} // namespace

std::string DicomReadFrame(TByteStreamReader& in, int32_t frames, bool onePerFragment, int32_t& index,
                           std::vector<uint8_t>& frame) {
    frame.clear();
    uint8_t l[4];
    if (in.Read(l, 4) != 4) return "DICOM: the data ends early, in the offset table";
    const uint32_t tableLength = LoadLE32(l);
    if (int64_t(tableLength) > in.Remaining())
        return "DICOM: the data ends early: the offset table declares " + std::to_string(tableLength) +
               " bytes, " + std::to_string(in.Remaining()) + " remain";
    std::vector<uint32_t> offsets(tableLength / 4);
    for (uint32_t& o : offsets)
        o = in.U32();
    in.Skip(tableLength % 4);
    const int64_t first = in.Position(); // the first fragment's item tag

    const int32_t last = std::max(frames, int32_t(1)) - 1;
    index = std::clamp(index, int32_t(0), last);
    TFragments fragments(in);
    std::vector<uint8_t> fragment;
    std::string reason;

    if (!offsets.empty()) {
        index = std::min(index, int32_t(offsets.size() - 1));
        const int64_t start = first + int64_t(offsets[size_t(index)]);
        if (start > in.Size() - 8)
            return "DICOM: frame " + std::to_string(index + 1) + " lies at offset " + std::to_string(start) +
                   ", beyond the data";
        const int64_t end = size_t(index) + 1 < offsets.size() ? first + int64_t(offsets[size_t(index) + 1])
                                                                 : INT64_MAX;
        in.SeekTo(start);
        if (in.Remaining() >= 4) {
            uint8_t head[4];
            in.Read(head, 4);
            in.SeekTo(start);
            if (TagOf(head) != kItem)
                return "DICOM: frame " + std::to_string(index + 1) + " does not start with an item";
        }
        while (in.Position() < end && fragments.Next(fragment, reason))
            frame.insert(frame.end(), fragment.begin(), fragment.end());
        if (!reason.empty()) return reason;
        if (frame.empty()) return "DICOM: frame " + std::to_string(index + 1) + " has no data";
        return {};
    }

    // No offset table: the frames are counted while the fragments are read, and the one
    // wanted is kept (the last one when there are fewer).
    int32_t current = -1;
    while (fragments.Next(fragment, reason)) {
        const bool starts = current < 0 || (last > 0 && (onePerFragment || StartsJpeg(fragment)));
        if (starts) {
            if (current == index) break;
            ++current;
            frame.clear();
        }
        frame.insert(frame.end(), fragment.begin(), fragment.end());
    }
    if (!reason.empty()) return reason;
    if (current < 0) return "DICOM: the encapsulated pixel data holds no fragment";
    index = std::min(index, current);
    return {};
}

} // namespace tw
