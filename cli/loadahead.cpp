#include "cli/loadahead.h"

namespace tw {

TLoadAhead::TLoadAhead(TImageHost& host, const std::string& fileName) : host_(host), view_(host), reader_(&view_) {
    reader_.RowGate = gate_;
    reader_.OnImageReady = [this] { TakeRecord(); };
    thread_ = std::thread(&TLoadAhead::Load, this, fileName);
}

TLoadAhead::~TLoadAhead() {
    if (thread_.joinable()) thread_.join();
}

void TLoadAhead::Load(std::string fileName) {
    try {
        reader_.LoadFromFile(fileName);
    } catch (...) {
        error_ = std::current_exception();
    }
    gate_->Close(!error_ && !reader_.Aborted);
    TakeRecord(); // a reader that let nothing through is ready now
}

// Runs on the loading thread; the record is complete when the reader calls this.
void TLoadAhead::TakeRecord() {
    std::lock_guard lock(mutex_);
    if (ready_) return;
    host_.IO().Params.Assign(reader_.Params);
    ready_ = true;
    readyChanged_.notify_all();
}

void TLoadAhead::WaitReady() {
    std::unique_lock lock(mutex_);
    readyChanged_.wait(lock, [this] { return ready_; });
}

TImageIO& TLoadAhead::Finish() {
    if (thread_.joinable()) thread_.join();
    if (view_.resolutionSet) host_.SetHostResolution(view_.DpiX, view_.DpiY);
    if (error_) std::rethrow_exception(error_);
    return reader_;
}

} // namespace tw
