#include "cli/run.h"

#include <memory>

#include "cli/imagehost.h"
#include "cli/loadahead.h"
#include "cli/processing.h"
#include "cli/workahead.h"
#include "cli/threads.h"
#include "image/errors.h"
#include "image/threadpool.h"
#include "io/codec.h"
#include "io/filenames.h"
#include "proc/imageproc.h"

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

void SaveToOutput(const TRunState& state, TImageIO& io) {
    if (FileExists(state.UserParamsPath)) io.Params.LoadFromFile(state.UserParamsPath);
    Save(io, state.SaveName);
}

// The steps after the load: processing, then the save.
void ProcessAndSave(const TRunState& state, TImageHost& host, TLineWriter& out) {
    TImageIO& io = host.IO();
    ProcessingSequence(state, host.Proc(), out);
    if (state.OutputName.empty()) {
        Save(io, state.InputName);
        out.Line("Save to :", ExtractFilePath(state.InputName));
    } else {
        SaveToOutput(state, io);
        out.Line("Save to :", state.OutputName);
    }
}

bool Resamples(const TRunState& state) {
    return !state.Filter.empty() && (state.ResizeMode == "2" || state.ResizeMode == "3");
}

// Whether the steps after the load can start on rows a reader has finished: a resample
// first, or no step at all and a writer that takes its rows as they come.
bool LoadAheadHelps(const TRunState& state) {
    if (state.OutputName.empty() || WholeImageSteps(state)) return false;
    if (Resamples(state)) return true;
    const TIECodecDescriptor* writer = CodecOf(TImageIO::SaveFormatOf(state.SaveName));
    return writer && writer->StreamsRows;
}

// The resample, the only step, runs on a thread of its own and the save starts on the rows
// of the result made so far. The resample's failure is reported before the save's.
void ResampleAndSaveSideBySide(const TRunState& state, TImageHost& host, TLineWriter& out) {
    TImageProc& proc = host.Proc();
    TIEResultRows result;
    result.Gate = std::make_shared<TIERowGate>();
    proc.ResultRows = &result;
    struct TDetach {
        TImageProc& proc;
        ~TDetach() { proc.ResultRows = nullptr; }
    } detach{proc};
    bool early = false; // the result's rows go out as they are made
    TWorkAhead resample([&](TWorkAhead& self) {
        result.Ready = [&] {
            early = true;
            self.MarkReady();
        };
        ProcessingSequence(state, proc, out);
    });
    resample.WaitReady();
    // Otherwise the resample has ended: its failure ends the run before anything is saved.
    if (!early) resample.Finish();
    try {
        SaveToOutput(state, host.IO());
    } catch (...) {
        resample.Finish();
        throw;
    }
    resample.Finish();
    out.Line("Save to :", state.OutputName);
}

} // namespace

int ConversionRun(const TRunState& state, TLineWriter& out) {
    ApplyThreadSetting();
    TImageHost host;
    // With one thread, when the output replaces the input, or when nothing could start
    // early, the load ends first.
    if (EngineThreadPool().Threads() < 2 || !LoadAheadHelps(state)) {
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
        if (Resamples(state)) ResampleAndSaveSideBySide(state, host, out);
        else ProcessAndSave(state, host, out);
    } catch (...) {
        CheckLoaded(state, load.Finish(), host);
        throw;
    }
    CheckLoaded(state, load.Finish(), host);
    return 0;
}

} // namespace tw
