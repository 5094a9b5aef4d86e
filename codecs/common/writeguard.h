// Writes through CheckedWrite and turns the first short write into an abort whose reason
// names the format; once aborted, further writes are skipped.
#pragma once

#include <cstdint>
#include <string>

#include "io/progress.h"
#include "io/stream.h"

namespace tw {

class TWriteGuard {
  public:
    TWriteGuard(TStream& stream, TIEProgressRecord& progress, const char* format)
        : stream_(stream), progress_(progress), format_(format),
          flag_(progress.AbortFlag ? progress.AbortFlag : &local_) {}

    // False when this or an earlier write (or anything else) aborted the operation.
    bool Write(const void* data, int64_t count) {
        if (*flag_) return false;
        CheckedWrite(stream_, flag_, data, count);
        if (*flag_) progress_.Abort(std::string(format_) + ": the output stream accepted fewer bytes than written");
        return !*flag_;
    }
    bool Aborted() const { return *flag_; }

  private:
    TStream& stream_;
    TIEProgressRecord& progress_;
    const char* format_;
    bool local_ = false;
    bool* flag_;
};

} // namespace tw
