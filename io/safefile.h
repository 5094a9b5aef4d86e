// Writing a file so that a failed write never damages what was there before: the data
// goes to a new file without a name in the target's folder (or, where the file system
// has no such files, to a named temporary file beside the target), and only a complete
// write is given a name and renamed over the target. A run that is killed while it
// writes leaves nothing behind.
#pragma once

#include <memory>
#include <string>

#include "io/stream.h"

namespace tw {

class TIESafeFileWriter {
  public:
    // Creates the unnamed (or temporary) file; raises EFCreateError ("Cannot create file
    // "%s". %s", naming the target) when it cannot be created.
    explicit TIESafeFileWriter(const std::string& target);
    // Removes the temporary file unless Commit succeeded.
    ~TIESafeFileWriter();
    TIESafeFileWriter(const TIESafeFileWriter&) = delete;
    TIESafeFileWriter& operator=(const TIESafeFileWriter&) = delete;

    TStream& Stream() { return *stream_; }
    // The named temporary file (empty while the file has no name).
    const std::string& TempName() const { return temp_; }
    // Names the file and renames it over the target; raises EFCreateError when that
    // fails (nothing is then left behind).
    void Commit();

  private:
    std::string target_;
    std::string temp_;
    std::unique_ptr<TIEWideFileStream> stream_;
    bool unnamed_ = false;
    bool committed_ = false;
};

} // namespace tw
