#include "cli/loadahead.h"

namespace tw {

TLoadAhead::TLoadAhead(TImageHost& host, const std::string& fileName)
    : host_(host), view_(host), reader_(&view_), work_([this, fileName](TWorkAhead& work) { Load(fileName, work); }) {}

void TLoadAhead::Load(const std::string& fileName, TWorkAhead& work) {
    reader_.RowGate = gate_;
    reader_.OnImageReady = [this, &work] {
        TakeRecord();
        work.MarkReady();
    };
    try {
        reader_.LoadFromFile(fileName);
    } catch (...) {
        gate_->Close(false);
        TakeRecord();
        throw;
    }
    gate_->Close(!reader_.Aborted);
    TakeRecord(); // a reader that let nothing through is ready now
}

// On the loading thread, once: the record is complete when the reader is ready.
void TLoadAhead::TakeRecord() {
    if (taken_) return;
    taken_ = true;
    host_.IO().Params.Assign(reader_.Params);
}

TImageIO& TLoadAhead::Finish() {
    work_.Finish(); // an exception of the reader comes out here
    if (view_.resolutionSet) host_.SetHostResolution(view_.DpiX, view_.DpiY);
    return reader_;
}

} // namespace tw
