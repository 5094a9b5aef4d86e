#include "cli/run.h"

#include <memory>

#include "cli/imagehost.h"
#include "cli/loadahead.h"
#include "cli/processing.h"
#include "cli/threads.h"
#include "image/errors.h"
#include "image/threadpool.h"
#include "io/filenames.h"

namespace tw {

namespace {

std::string Reason(const TImageIO& io, const char* fallback) {
    return io.AbortReason.empty() ? std::string(fallback) : io.AbortReason;
}

void CheckLoaded(const TRunState& state, const TImageIO& loader, TImageHost& host) {
    if (loader.Aborted || host.Bitmap().IsEmpty())
        throw EIEException("Cannot load \"" + state.InputName + "\": " + Reason(loader, "no image was decoded"));
}

void Save(TImageIO& io, const std::string& name) {
    io.SaveToFile(name);
    if (io.Aborted) throw EIEException("Cannot save \"" + name + "\": " + Reason(io, "the image was not written"));
}

// The steps after the load: processing, then the save.
void ProcessAndSave(const TRunState& state, TImageHost& host, TLineWriter& out) {
    TImageIO& io = host.IO();
    ProcessingSequence(state, host.Proc(), out);
    if (state.OutputName.empty()) {
        Save(io, state.InputName);
        out.Line("Save to :", ExtractFilePath(state.InputName));
    } else {
        if (FileExists(state.UserParamsPath)) io.Params.LoadFromFile(state.UserParamsPath);
        Save(io, state.SaveName);
        out.Line("Save to :", state.OutputName);
    }
}

} // namespace

int ConversionRun(const TRunState& state, TLineWriter& out) {
    ApplyThreadSetting();
    TImageHost host;
    // With one thread, or when the output replaces the input, the load ends first.
    if (EngineThreadPool().Threads() < 2 || state.OutputName.empty()) {
        TImageIO& io = host.IO();
        io.LoadFromFile(state.InputName);
        CheckLoaded(state, io, host);
        ProcessAndSave(state, host, out);
        return 0;
    }

    // Otherwise processing and saving start on the rows already decoded; a failure of
    // the load is what the run reports, whatever it made fail after it.
    TLoadAhead load(host, state.InputName);
    load.WaitReady();
    try {
        if (host.Bitmap().RowGate() == nullptr) CheckLoaded(state, load.Finish(), host);
        ProcessAndSave(state, host, out);
    } catch (...) {
        CheckLoaded(state, load.Finish(), host);
        throw;
    }
    CheckLoaded(state, load.Finish(), host);
    return 0;
}

} // namespace tw
