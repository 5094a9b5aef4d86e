/*
 * Implements the stream types declared in io/stream.h. The base helpers (size, exact reads and
 * writes, copying) are built only on each subclass's Read, Write and Seek. Memory streams keep a
 * plain index into a vector or into borrowed bytes. The file stream never moves the descriptor's
 * own offset: it keeps its position in pos_, uses pread/pwrite at that position, and keeps a 64
 * KiB read-ahead that every write or resize drops. The buffered read stream is a window onto
 * another stream and sets that stream's position again before each refill.
 */
#include "io/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/errors.h"

namespace tw {

// The generic size costs two seeks: one to the end to learn it, and one back to where the stream
// stood.
int64_t TStream::Size() {
    int64_t pos = Position();
    int64_t end = Seek(0, TSeekOrigin::End);
    Seek(pos, TSeekOrigin::Begin);
    return end;
}

bool TStream::SetSize(int64_t) {
    return false;
}

int64_t TStream::Remaining() {
    int64_t r = Size() - Position();
    return r > 0 ? r : 0;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError("Stream write error");
}

// A count of 0 first rewinds the source and takes its whole size. ReadBuffer and WriteBuffer raise
// on any short transfer, so a normal return always equals count.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The chunk is at most 1 MiB. A 3 MiB copy takes three chunks, while a 100-byte copy allocates
    // only 100 bytes.
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 1 << 20)));
    int64_t done = 0;
    while (done < count) {
        int64_t n = std::min<int64_t>(count - done, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

// ---- TMemoryStream -------------------------------------------------------------

TMemoryStream::TMemoryStream(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

TMemoryStream::TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= int64_t(data_.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - pos_);
    std::memcpy(buffer, data_.data() + pos_, size_t(n));
    pos_ += n;
    return n;
}

bool TMemoryStream::SetSize(int64_t size) {
    if (size < 0) return false;
    data_.resize(size_t(size));
    return true;
}

// A write past the end grows the vector with zeros. At position 10 on a 4-byte stream, writing 2
// bytes gives size 12 with bytes 4..9 zero.
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    size_t end = size_t(pos_ + count);
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, size_t(count));
    pos_ += count;
    return count;
}

// Gives the unclamped target. Callers clamp only below at 0, so a position past the end is kept,
// and Read there returns 0.
static int64_t SeekTarget(int64_t pos, int64_t size, int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::Begin: return offset;
    case TSeekOrigin::Current: return pos + offset;
    case TSeekOrigin::End: return size + offset;
    }
    return pos;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = SeekTarget(pos_, int64_t(data_.size()), offset, origin);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

// ---- TMemoryViewStream ---------------------------------------------------------

int64_t TMemoryViewStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, size_t(n));
    pos_ += n;
    return n;
}

// The view never accepts bytes, so WriteBuffer on it always raises EWriteError.
int64_t TMemoryViewStream::Write(const void*, int64_t) { return 0; }

int64_t TMemoryViewStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = SeekTarget(pos_, size_, offset, origin);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

// ---- TIEWideFileStream ---------------------------------------------------------

std::string ExpandFileName(const std::string& name) {
    // Empty and absolute names come back unchanged, as does any name when the working folder
    // cannot be read.
    if (name.empty() || name[0] == '/') return name;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return name;
    std::string r = cwd;
    if (r.empty() || r.back() != '/') r += '/';
    return r + name;
}

// Adds a period unless the system text already ends with one, so the message ends in a full stop.
static std::string SysErrorText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s.back() != '.') s += '.';
    return s;
}

TIEWideFileStream::TIEWideFileStream(const std::string& fileName, uint32_t mode) : name_(fileName) {
    // fmCreate truncates an existing file, while fmCreateExclusive fails with EEXIST. The errno
    // goes into the exception so callers can tell that case apart.
    if (mode == fmCreate || mode == fmCreateExclusive) {
        int flags = mode == fmCreate ? O_TRUNC : O_EXCL;
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | flags | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            int err = errno;
            throw EFCreateError("Cannot create file \"" + ExpandFileName(fileName) + "\". " + SysErrorText(err), err);
        }
    } else {
        // Every mode other than the two create modes opens read-only.
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        // errno is saved before close can overwrite it. A directory opens read-only without error,
        // so it is closed and reported as EISDIR.
        int err = errno;
        if (fd_ >= 0) {
            struct stat st {};
            if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
                ::close(fd_);
                fd_ = -1;
                err = EISDIR;
            }
        }
        if (fd_ < 0)
            throw EFOpenError("Cannot open file \"" + ExpandFileName(fileName) + "\". " + SysErrorText(err), err);
    }
}

TIEWideFileStream::~TIEWideFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

void TIEWideFileStream::DropReadBuffer() { rbufLen_ = 0; }

int64_t TIEWideFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    // Serve from the read-ahead buffer first.
    if (pos_ >= rbufStart_ && pos_ < rbufStart_ + rbufLen_) {
        int64_t n = std::min(count, rbufStart_ + rbufLen_ - pos_);
        std::memcpy(out, rbuf_.data() + (pos_ - rbufStart_), size_t(n));
        pos_ += n;
        done = n;
    }
    const int64_t kAhead = 65536;
    while (done < count) {
        int64_t want = count - done;
        // A request shorter than 64 KiB refills the read-ahead at pos_ and copies from it. A
        // larger request is read with pread straight into the caller's buffer.
        if (want < kAhead) {
            // Refill the buffer and copy from it.
            rbuf_.resize(size_t(kAhead));
            ssize_t got = ::pread(fd_, rbuf_.data(), size_t(kAhead), pos_);
            // An interrupted call is retried, not treated as the end of the file.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) { rbufLen_ = 0; break; }
            rbufStart_ = pos_;
            rbufLen_ = got;
            int64_t n = std::min<int64_t>(want, got);
            std::memcpy(out + done, rbuf_.data(), size_t(n));
            pos_ += n;
            done += n;
            // The file ended inside this refill and all of it was copied, so a further pread would
            // only return 0. For example, with 100 bytes left and 200 wanted, got is 100 and n is
            // 100.
            if (got < kAhead && n == got) break;
        } else {
            ssize_t got = ::pread(fd_, out + done, size_t(want), pos_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pos_ += got;
            done += got;
        }
    }
    return done;
}

int64_t TIEWideFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Dropping the read-ahead keeps later reads from returning the bytes that stood there before
    // this write.
    DropReadBuffer();
    auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, in + done, size_t(count - done), pos_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pos_ += n;
        done += n;
    }
    return done;
}

int64_t TIEWideFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Only End needs the file size (an fstat call); Begin and Current make no system call.
    int64_t size = origin == TSeekOrigin::End ? Size() : 0;
    int64_t p = SeekTarget(pos_, size, offset, origin);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

bool TIEWideFileStream::SetSize(int64_t size) {
    if (size < 0) return false;
    DropReadBuffer();
    return ::ftruncate(fd_, off_t(size)) == 0;
}

int64_t TIEWideFileStream::Size() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    return int64_t(st.st_size);
}

bool TIEWideFileStream::Sync() { return ::fsync(fd_) == 0; }

// ---- TIEBufferedReadStream -----------------------------------------------------

TIEBufferedReadStream::TIEBufferedReadStream(TStream& source, bool relative, int bufferSize)
    : src_(source), buf_(size_t(bufferSize > 0 ? bufferSize : 8192)) {
    // In relative mode, view position 0 is the source's current position and the view covers the
    // rest of the source. Otherwise the view spans the whole source at the same offsets.
    int64_t start = source.Position();
    int64_t total = source.Size();
    if (relative) {
        base_ = start;
        size_ = std::max<int64_t>(0, total - start);
        pos_ = 0;
    } else {
        base_ = 0;
        size_ = total;
        pos_ = start;
    }
}

int64_t TIEBufferedReadStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    count = std::min(count, size_ - pos_);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (pos_ >= bufStart_ && pos_ < bufStart_ + bufLen_) {
            int64_t n = std::min(count - done, bufStart_ + bufLen_ - pos_);
            std::memcpy(out + done, buf_.data() + (pos_ - bufStart_), size_t(n));
            pos_ += n;
            done += n;
            continue;
        }
        int64_t want = count - done;
        // A request larger than the buffer grows it for good, so one source read fills it.
        if (want > int64_t(buf_.size())) buf_.resize(size_t(want));
        // The source is positioned again before every fill, so a view does not depend on where
        // others left the source.
        src_.SetPosition(base_ + pos_);
        // A fill never reads past the view's end.
        int64_t fill = std::min<int64_t>(int64_t(buf_.size()), size_ - pos_);
        int64_t got = src_.Read(buf_.data(), fill);
        bufStart_ = pos_;
        bufLen_ = got > 0 ? got : 0;
        // When the source yields nothing, the loop stops and returns fewer bytes than count.
        if (bufLen_ == 0) break;
    }
    return done;
}

int64_t TIEBufferedReadStream::Write(const void*, int64_t) {
    throw EIEException("TIEBufferedReadStream cannot write!");
}

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t p = SeekTarget(pos_, size_, offset, origin);
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

void CheckedWrite(TStream& stream, bool* abortFlag, const void* data, int64_t count) {
    if (count <= 0) return;
    // A short write sets the abort flag instead of raising. With a null flag, the shortfall goes
    // unreported.
    if (stream.Write(data, count) < count && abortFlag) *abortFlag = true;
}

} // namespace tw
