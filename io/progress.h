// The progress record handed by reference to every reader and writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "image/rowgate.h"

namespace tw {

using TIEProgressHandler = std::function<void(void* sender, int percent)>;

struct TIEProgressRecord {
    TIEProgressHandler Handler; // the I/O component's forwarder; may be empty
    void* Sender = nullptr;     // the I/O component
    int32_t Counter = 0;        // work units done
    int32_t Total = 0;          // work units in all (not every codec uses it)
    double Scale = 0;           // 100 / number of work units
    double Scale2 = 0;          // second factor for multi-pass or multi-page codecs
    bool* AbortFlag = nullptr;  // points at the I/O component's Aborted
    // Where a codec leaves a one-line reason when it aborts; may be null.
    std::string* AbortReason = nullptr;
    int LastPercent = -1;       // last value reported through Handler

    // Set by a load frame that lets the image's consumer start before the rows are all
    // decoded. A reader that fills its rows from the top down, each row written once,
    // may call ImageReady() once its bitmap (and alpha channel) is allocated, the record
    // describes the file completely and it returns no mask; from then on it reaches its
    // rows through addresses taken before that call, and calls RowsDone(n) whenever the
    // rows [0, n) are final. A reader that does neither is simply waited for.
    std::function<void()> OnImageReady;
    TIERowGate* Rows = nullptr; // set by OnImageReady

    bool StreamsRows() const { return bool(OnImageReady); }
    void ImageReady() {
        if (OnImageReady) OnImageReady();
    }
    void RowsDone(int rows) {
        if (Rows) Rows->Publish(rows);
    }

    bool Aborted() const { return AbortFlag && *AbortFlag; }

    // Sets the abort flag and, when no reason was given yet, records this one.
    void Abort(std::string_view reason = {}) {
        if (AbortFlag) *AbortFlag = true;
        if (AbortReason && AbortReason->empty() && !reason.empty()) *AbortReason = std::string(reason);
    }

    // Starts counting units (Scale = 100 / units).
    void Begin(int64_t units) {
        Counter = 0;
        Scale = units > 0 ? 100.0 / double(units) : 0;
    }

    // Reports percent when a handler is set and the value changed since the last report.
    void Report(int percent) {
        if (Handler && percent != LastPercent) {
            LastPercent = percent;
            Handler(Sender, percent);
        }
    }

    // One unit done: raise Counter and report trunc(Counter * Scale).
    void Step() {
        ++Counter;
        Report(int(Counter * Scale));
    }
};

// A progress record for work a codec runs on its own account (an embedded thumbnail, an
// EXIF block, one datastream of a larger file): it owns its abort flag and reason and
// reports to nobody.
struct TIELocalProgress {
    bool Aborted = false;
    std::string Reason;
    TIEProgressRecord Record;

    TIELocalProgress() {
        Record.AbortFlag = &Aborted;
        Record.AbortReason = &Reason;
    }
    TIELocalProgress(const TIELocalProgress&) = delete;
    TIELocalProgress& operator=(const TIELocalProgress&) = delete;
};

} // namespace tw
