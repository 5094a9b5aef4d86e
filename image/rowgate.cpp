#include "image/rowgate.h"

#include <algorithm>

namespace tw {

namespace {
// A consumer that has to wait asks to be woken only once a few rows past the one it needs are
// final: it will read them next, and a reader publishing row by row then wakes it once per
// batch instead of once per row.
constexpr int kWakeAhead = 32;
} // namespace

void TIERowGate::SetRows(int rows) {
    std::lock_guard lock(mutex_);
    total_ = rows;
}

void TIERowGate::Publish(int rows) {
    {
        std::lock_guard lock(mutex_);
        published_ = std::max(published_, std::min(rows, total_));
        if (published_ < wanted_) return;
        wanted_ = INT_MAX; // the waiters that still need more say so again
    }
    changed_.notify_all();
}

void TIERowGate::Close(bool complete) {
    {
        std::lock_guard lock(mutex_);
        if (complete) published_ = total_;
        complete_ = complete;
        ended_ = true;
    }
    changed_.notify_all();
}

void TIERowGate::Await(int rows) {
    std::unique_lock lock(mutex_);
    if (rows >= total_) {
        lock.unlock();
        AwaitAll();
        return;
    }
    while (published_ < rows && !ended_) {
        wanted_ = std::min(wanted_, rows + std::min(kWakeAhead, total_ - rows));
        changed_.wait(lock);
    }
    if (published_ < rows) throw EIERowsMissing();
}

void TIERowGate::AwaitAll() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
    if (!complete_) throw EIERowsMissing();
}

void TIERowGate::AwaitEnd() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
}

bool TIERowGate::Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

} // namespace tw
