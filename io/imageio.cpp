/*
 * Runs loads and saves for one bitmap, which is either the host's or one owned by this object. A
 * load chooses a format by content or by extension, then reads through the codec descriptor for
 * built-in formats (BuiltinLoad) or through the table row's reader proc for run-time formats
 * (RegisteredLoad). A save chooses by save extension and writes through WriteSafely. Each load and
 * save path sets Aborted to true at its start and clears it only just before the reader or writer
 * runs, so an early return reads as a failure; the paths shown end in Finish, which reports 100
 * percent and OnFinishWork.
 */
#include "io/imageio.h"

#include <cmath>

#include "image/errors.h"
#include "io/codec.h"
#include "io/filenames.h"
#include "io/safefile.h"

namespace tw {

namespace {

// Runs a function when the scope ends, however it ends.
template <class F> class TOnExit {
  public:
    // The destructor runs the callable on every exit, stack unwinding included; since destructors
    // are noexcept, a callable that throws ends the program.
    explicit TOnExit(F f) : f_(std::move(f)) {}
    ~TOnExit() { f_(); }
    TOnExit(const TOnExit&) = delete;
    TOnExit& operator=(const TOnExit&) = delete;

  private:
    F f_;
};

} // namespace

// With a host, bitmap_ points at the host's bitmap, so the host must outlive this object; without
// one, the object owns its bitmap.
TImageIO::TImageIO(TIEImageHostLink* host) : host_(host) {
    if (host_) {
        bitmap_ = &host_->HostBitmap();
    } else {
        ownBitmap_ = std::make_unique<TIEBitmap>();
        bitmap_ = ownBitmap_.get();
    }
    // These callbacks capture this. DPI changes go on to the host, and the image size is answered
    // only for a host bitmap at the ieTBitmap location; otherwise ImageSize returns false and
    // leaves w and h alone.
    Params.OwnerLink.DpiChanged = [this](int32_t dx, int32_t dy) {
        if (host_) host_->SetHostResolution(dx, dy);
    };
    Params.OwnerLink.ImageSize = [this](int32_t& w, int32_t& h) {
        if (!host_ || bitmap_->Location() != ieTBitmap) return false;
        w = bitmap_->Width();
        h = bitmap_->Height();
        return true;
    };
}

TImageIO::~TImageIO() = default;

TColor TImageIO::Background() { return host_ ? host_->HostBackground() : background_; }

// With a host, the background belongs to the host, so setting it here has no effect.
void TImageIO::SetBackground(TColor c) {
    if (!host_) background_ = c;
}

void TImageIO::FillProgress(TIEProgressRecord& rec) {
    rec = TIEProgressRecord{};
    rec.Handler = [this](void*, int percent) {
        if (OnProgress) OnProgress(this, percent);
    };
    rec.Sender = this;
    rec.AbortFlag = &Aborted;
    rec.AbortReason = &AbortReason;
}

// Only the first reason is kept, so a later failure does not hide the one that started it; the
// public entry points clear the reason before they begin.
void TImageIO::Fail(const std::string& reason) {
    Aborted = true;
    if (AbortReason.empty()) AbortReason = reason;
}

void TImageIO::Finish() {
    if (OnProgress) OnProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

// The reason of the exception in flight, for the failure of an operation.
static std::string ExceptionReason(const std::string& where) {
    // This must run inside a catch block: the bare throw rethrows the exception being handled, and
    // with no exception in flight it would end the program.
    try {
        throw;
    } catch (const std::exception& e) {
        return where + ": " + e.what();
    } catch (...) {
        return where + " failed";
    }
}

static std::string FormatName(int32_t code) {
    const TIEFormatRow* row = FormatByType(code);
    return row ? row->DisplayName : "type " + std::to_string(code);
}

// ---- loading ------------------------------------------------------------------------

void TImageIO::LoadFromFile(const std::string& fileName) {
    // The content decides first; the extension is used only when detection gives ioUnknown.
    int32_t code = DetectFileType(fileName, false);
    if (code != ioUnknown) LoadFromFileAsType(fileName, code);
    else LoadFromFileByExtension(fileName);
}

void TImageIO::LoadFromFileAsType(const std::string& fileName, int32_t fileType) {
    const TIEFormatRow* row = FormatByType(fileType);
    AbortReason.clear();
    if (!row) {
        // A code that detection knows but the table does not (a video file).
        Fail(fileType == ioAVI ? "video files are not read" : "no format has the file type " + std::to_string(fileType));
        Finish();
        return;
    }
    if (!row->BuiltIn) {
        RegisteredLoad(fileName, *row);
        return;
    }
    // PostScript and PDF detected by content are loaded by extension instead, so the row that the
    // file's extension names decides the loader.
    if (fileType == ioPS || fileType == ioPDF) {
        LoadFromFileByExtension(fileName);
        return;
    }
    BuiltinLoad(fileName, nullptr, fileType);
}

void TImageIO::LoadFromFileByExtension(const std::string& fileName) {
    AbortReason.clear();
    if (fileName.empty()) {
        Fail("no file name");
        Finish();
        return;
    }
    std::string ext = LowerCase(ExtractFileExt(fileName));
    const TIEFormatRow* row = FormatByExtension(ext);
    if (!row) {
        Fail("the file's content is not a known image format");
        Finish();
        return;
    }
    if (row->BuiltIn) {
        BuiltinLoad(fileName, nullptr, row->TypeCode);
        return;
    }
    if (!row->ReaderProc) {
        Fail("no reader for " + row->DisplayName + " files");
        Finish();
        return;
    }
    RegisteredLoad(fileName, *row);
}

void TImageIO::LoadFromStream(TStream& stream) {
    AbortReason.clear();
    Params.FileName.clear();
    int32_t code = DetectStreamType(stream);
    const TIEFormatRow* row = FormatByType(code);
    if (!row) {
        Fail("the stream's content is not a known image format");
        Finish();
        return;
    }
    // A run-time row's reader gets the stream at the position that detection restored; its
    // exceptions are recorded as the failure and are not rethrown.
    if (!row->BuiltIn) {
        Aborted = true;
        Params.ResetInfo();
        TIEProgressRecord rec;
        Aborted = false;
        FillProgress(rec);
        try {
            row->ReaderProc(stream, *bitmap_, Params, rec, false);
        } catch (...) {
            Fail(ExceptionReason(row->DisplayName + " reader"));
        }
        Finish();
        return;
    }
    BuiltinLoad({}, &stream, code);
}

void TImageIO::BuiltinLoad(const std::string& fileName, TStream* stream, int32_t code) {
    Aborted = true;
    const TIECodecDescriptor* op = CodecOf(code);
    if (!op || !op->Read) {
        Fail("no reader for " + FormatName(code) + " files");
        Finish();
        return;
    }
    // With no bitmap the call only finishes; Aborted stays true from above, but no reason is
    // recorded.
    if (!bitmap_) {
        Finish();
        return;
    }
    // From here on, every exit, the rethrow below included, calls Finish exactly once.
    TOnExit finish([this] { Finish(); });

    Params.ResetInfo();
    std::unique_ptr<TIEWideFileStream> file;
    if (!stream) {
        file = std::make_unique<TIEWideFileStream>(fileName, fmOpenReadShared);
        stream = file.get();
    }
    // The buffer wraps whichever stream is in use, the opened file or the caller's; it is declared
    // after the file, so it is destroyed first.
    std::unique_ptr<TIEBufferedReadStream> buffered;
    if (op->ReadBuffer > 0) {
        buffered = std::make_unique<TIEBufferedReadStream>(*stream, op->RelativeBuffer, op->ReadBuffer);
        stream = buffered.get();
    }
    Aborted = false;
    TIEProgressRecord rec;
    FillProgress(rec);
    bitmap_->RemoveAlphaChannel(false, clWhite);
    // What the frame does to the record after the read, done early when the reader lets
    // a consumer start before its rows are all decoded (and again at the end, unchanged).
    auto finishRecord = [&] {
        // E.g. a reader that leaves DpiX at 0 and DpiY at 72 ends with DefaultDpiX and 72.
        if (op->ResolutionFix) {
            if (Params.DpiX() < 2) Params.SetDpiX(DefaultDpiX);
            if (Params.DpiY() < 2) Params.SetDpiY(DefaultDpiY);
        }
        Params.FileName = fileName;
        Params.FileType = code;
    };
    // A DPI adjustment resamples the image after the read: nothing can start before it.
    if (RowGate && op->PublishesRows && !(op->AutoAdjust && AutoAdjustDPI)) {
        // When the reader calls this, the record is completed, the gate learns the image height
        // and is attached to the bitmap, and rec.Rows gives the reader the gate for reporting
        // rows. The lambda captures locals by reference, so it may only be called during op->Read.
        rec.OnImageReady = [&] {
            finishRecord();
            RowGate->SetRows(bitmap_->Height());
            bitmap_->AttachRowGate(RowGate);
            rec.Rows = RowGate.get();
            if (OnImageReady) OnImageReady();
        };
    }

    std::unique_ptr<TIEMask> mask;
    try {
        mask = op->Read(*this, *stream, rec);
    } catch (...) {
        // The exception goes on to the caller; the operation has failed all the same.
        Fail(ExceptionReason(FormatName(code) + " reader"));
        throw;
    }

    finishRecord();
    // The mask is copied only when the bitmap already has an alpha channel; otherwise it is
    // dropped.
    if (mask) {
        if (TIEBitmap* alpha = bitmap_->AlphaChannel()) alpha->CopyFromMask(mask.get());
        mask.reset();
    }
    // The DPI adjustment runs before the host takes the resolution, because it changes Params'
    // DPI; HostImageChanged comes last, when the image is final.
    if (op->AutoAdjust && AutoAdjustDPI) AdjustDpi();
    if (host_ && op->HostTakesResolution) host_->SetHostResolution(Params.DpiX(), Params.DpiY());
    if (host_) host_->HostImageChanged();
}

// Loads a run-time format: the table row's reader proc gets the file, the bitmap and Params
// directly. Its exceptions become the recorded failure without being rethrown, and the DPI is
// adjusted and passed to the host only when the reader did not abort.
void TImageIO::RegisteredLoad(const std::string& fileName, const TIEFormatRow& row) {
    Params.FileName.clear();
    Params.FileType = 0;
    Params.ResetInfo();
    Aborted = true;
    if (!bitmap_) {
        Finish();
        return;
    }
    {
        // The file is closed at the end of this block, before Finish reports completion.
        TIEWideFileStream file(fileName, fmOpenReadShared);
        Aborted = false;
        TIEProgressRecord rec;
        FillProgress(rec);
        Params.FileName = fileName;
        Params.FileType = row.TypeCode;
        try {
            row.ReaderProc(file, *bitmap_, Params, rec, false);
        } catch (...) {
            Fail(ExceptionReason(row.DisplayName + " reader"));
        }
        if (!Aborted) {
            if (AutoAdjustDPI) AdjustDpi();
            if (host_) host_->SetHostResolution(Params.DpiX(), Params.DpiY());
        }
        if (host_) host_->HostImageChanged();
    }
    Finish();
}

// ---- saving -------------------------------------------------------------------------

int32_t TImageIO::SaveFormatOf(const std::string& fileName) {
    // Only the descriptors' save extensions count here; e.g. "a.TIFF" is lowered to ".tiff" and
    // matches a descriptor that lists ".tif;.tiff".
    return SaveCodeOfExtension(ExtractFileExt(fileName));
}

void TImageIO::SaveToFile(const std::string& fileName) {
    // An empty name does nothing at all: no failure is recorded and Finish is not called.
    if (fileName.empty()) return;
    AbortReason.clear();
    int32_t code = SaveFormatOf(fileName);
    if (code != ioUnknown) {
        BuiltinSave(fileName, code);
        return;
    }
    // Failing that, only a run-time row with a writer proc can save; a built-in row reaches no
    // writer this way.
    const TIEFormatRow* row = FormatByExtension(ExtractFileExt(fileName));
    if (row && !row->BuiltIn && row->WriterProc) {
        RegisteredSave(fileName, *row);
        return;
    }
    Fail("no writer for the extension \"" + ExtractFileExt(fileName) + "\"");
    Finish();
}

void TImageIO::BuiltinSave(const std::string& fileName, int32_t code) {
    Aborted = true;
    TOnExit finish([this] { Finish(); });
    if (!bitmap_) return;
    const TIECodecDescriptor* op = CodecOf(code);
    if (!op || !op->Write) {
        Fail("no writer for " + FormatName(code) + " files");
        return;
    }
    TIEPixelFormat pf = bitmap_->PixelFormat();
    // The conversion changes the bitmap itself, so the image stays ie24RGB after the save;
    // ie24RGB, ie1g and, with KeepRGB48, ieRGB48 are written as they are.
    const bool convert = op->ConvertTo24 && pf != ie24RGB && pf != ie1g && !(op->KeepRGB48 && pf == ieRGB48);
    // Rows a reader is still decoding: only a writer that waits for each row may start.
    if (convert || !op->StreamsRows) bitmap_->AwaitAllRows();
    if (convert) bitmap_->SetPixelFormat(ie24RGB);
    // An empty image fails here, before any temporary file is created.
    if (bitmap_->Width() == 0 || bitmap_->Height() == 0) {
        Fail("the image is empty");
        return;
    }
    WriteSafely(fileName, code, FormatName(code), [&](TStream& stream, TIEProgressRecord& rec) {
        // PrepareSave runs inside the write callback, so an exception from it also leaves the
        // target untouched.
        if (op->PrepareSave) op->PrepareSave(*this);
        op->Write(*this, stream, rec);
    });
}

void TImageIO::RegisteredSave(const std::string& fileName, const TIEFormatRow& row) {
    Aborted = true;
    TOnExit finish([this] { Finish(); });
    if (!bitmap_) return;
    bitmap_->AwaitAllRows();
    TIEPixelFormat pf = bitmap_->PixelFormat();
    // Run-time writers always get ie24RGB or ie1g; any other format is converted in place first.
    if (pf != ie24RGB && pf != ie1g) bitmap_->SetPixelFormat(ie24RGB);
    WriteSafely(fileName, row.TypeCode, row.DisplayName, [&](TStream& stream, TIEProgressRecord& rec) {
        row.WriterProc(stream, *bitmap_, Params, rec);
    });
}

// Writes through a temporary file beside the target; only a complete write replaces it.
void TImageIO::WriteSafely(const std::string& fileName, int32_t code, const std::string& formatName,
                           const std::function<void(TStream&, TIEProgressRecord&)>& write) {
    // The writer is created before Aborted is cleared, so if creating it throws, the caller's
    // Finish sees a failed operation.
    TIESafeFileWriter out(fileName);
    Aborted = false;
    TIEProgressRecord rec;
    FillProgress(rec);
    try {
        write(out.Stream(), rec);
        // A file is only complete with every row of the image in it.
        if (bitmap_) bitmap_->AwaitAllRows();
    } catch (...) {
        // The exception goes on to the caller; the target stays as it was.
        Fail(ExceptionReason("the " + formatName + " writer"));
        throw;
    }
    // The record names the file even when the writer aborted and the target stayed as it was.
    Params.FileName = fileName;
    Params.FileType = code;
    // A writer that signals failure through the abort flag instead of throwing ends here; Fail
    // keeps any reason the writer set itself.
    if (Aborted) {
        Fail("the " + formatName + " writer did not complete");
        return; // the temporary file goes away; the target is untouched
    }
    // Only this call puts the new file in place of the target, and it is reached only after a
    // complete write that did not abort.
    out.Commit();
}

} // namespace tw
