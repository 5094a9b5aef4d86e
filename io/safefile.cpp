#include "io/safefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "image/errors.h"

namespace tw {

namespace {

std::string FolderOf(const std::string& path) {
    size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

std::string BaseOf(const std::string& path) {
    size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A name beside the target that nothing else uses: ".<target>.<8 hex digits>.tmp".
std::string TempNameFor(const std::string& target) {
    static std::mt19937 gen{std::random_device{}()};
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08X", unsigned(gen()));
    return FolderOf(target) + "." + BaseOf(target) + "." + tag + ".tmp";
}

[[noreturn]] void CannotCreate(const std::string& target, int err) {
    throw EFCreateError("Cannot create file \"" + ExpandFileName(target) + "\". " + std::strerror(err ? err : EIO) +
                        ".");
}

} // namespace

TIESafeFileWriter::TIESafeFileWriter(const std::string& target) : target_(target) {
    // A file without a name in the target's folder: whatever happens before Commit
    // (even a kill or a power cut), no file is left behind.
    const std::string folder = FolderOf(target);
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        stream_ = std::make_unique<TIEWideFileStream>(fd, target);
        unnamed_ = true;
    } else {
        // A file system without unnamed files: a named temporary file, removed on failure.
        int lastErr = errno;
        for (int attempt = 0; attempt < 100 && !stream_; ++attempt) {
            temp_ = TempNameFor(target);
            try {
                stream_ = std::make_unique<TIEWideFileStream>(temp_, fmCreateExclusive);
            } catch (const EFCreateError& e) {
                lastErr = e.SysError;
                if (lastErr != EEXIST) break;
            }
        }
        if (!stream_) {
            temp_.clear();
            CannotCreate(target, lastErr);
        }
    }
    // A replaced file keeps its permissions.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(stream_->Handle(), st.st_mode & 07777);
}

TIESafeFileWriter::~TIESafeFileWriter() {
    stream_.reset();
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TIESafeFileWriter::Commit() {
    if (unnamed_) {
        // The complete file gets a temporary name, then the target's.
        const std::string self = "/proc/self/fd/" + std::to_string(stream_->Handle());
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            temp_ = TempNameFor(target_);
            err = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
        }
        if (err != 0) {
            temp_.clear();
            stream_.reset();
            CannotCreate(target_, err);
        }
    }
    stream_.reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        temp_.clear();
        CannotCreate(target_, err);
    }
    committed_ = true;
}

} // namespace tw
