/*
 * Holds an ICC profile as raw bytes and derives from them, on every load or clear, whether the
 * profile is valid together with its declared size, version and three header signatures. On an
 * invalid profile the size and version read 0 and the signatures are empty strings.
 */
#include "io/icc.h"

#include <cstring>

#include "io/bytereader.h"

namespace tw {

namespace {

} // namespace

bool TIEICC::LoadFromBuffer(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A null pointer or a zero size loads an empty profile, which parses as invalid, so the call
    // returns false.
    return LoadFromBuffer(size && bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{});
}

bool TIEICC::LoadFromBuffer(std::vector<uint8_t> data) {
    data_ = std::move(data);
    Applied = false;
    Parse();
    return valid_;
}

void TIEICC::Clear() {
    data_.clear();
    Applied = false;
    Parse();
}

void TIEICC::Assign(const TIEICC& source) {
    if (&source != this) *this = source;
}

void TIEICC::Parse() {
    // Valid means at least HeaderSize bytes with "acsp" at offset 36; the size and the version are
    // read big-endian from offsets 0 and 8.
    valid_ = data_.size() >= HeaderSize && std::memcmp(data_.data() + 36, "acsp", 4) == 0;
    declaredSize_ = valid_ ? LoadBE32(data_.data()) : 0;
    version_ = valid_ ? LoadBE32(data_.data() + 8) : 0;
}

std::string TIEICC::Signature(size_t offset) const {
    if (!valid_) return {};
    // Offsets 12, 16 and 20 lie within the first 24 bytes, so the four bytes are inside the data
    // whenever the profile is valid.
    return std::string(reinterpret_cast<const char*>(data_.data() + offset), 4);
}

std::string TIEICC::DeviceClass() const {
    return Signature(12);
}
std::string TIEICC::ColorSpace() const {
    return Signature(16);
}
std::string TIEICC::ConnectionSpace() const {
    return Signature(20);
}

} // namespace tw
