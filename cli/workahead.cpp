/*
 * Runs the work on its own thread, which stores any exception it throws and then marks the object
 * ready, so WaitReady returns even after a failure; Finish joins the thread and rethrows.
 */
#include "cli/workahead.h"

namespace tw {

TWorkAhead::TWorkAhead(std::function<void(TWorkAhead&)> work) : work_(std::move(work)) {
    thread_ = std::thread([this] {
        try {
            work_(*this);
        } catch (...) {
            error_ = std::current_exception();
        }
        MarkReady();
    });
}

TWorkAhead::~TWorkAhead() {
    if (thread_.joinable()) thread_.join();
}

void TWorkAhead::MarkReady() {
    std::lock_guard lock(mutex_);
    ready_ = true;
    readyChanged_.notify_all();
}

void TWorkAhead::WaitReady() {
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, [this] { return ready_; });
}

void TWorkAhead::Finish() {
    if (thread_.joinable()) thread_.join();
    // error_ is never cleared, so every later call rethrows it.
    if (error_) std::rethrow_exception(error_);
}

} // namespace tw
