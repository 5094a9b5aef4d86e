/*
 * Implements OpenJPEG's stream callbacks and message handlers over one TJ2kContext. J2kOpenInput
 * and J2kOpenOutput record the engine stream's current position as Base, and OpenJPEG then sees
 * positions relative to it. Every read, skip, seek and write callback keeps Position in step with
 * the engine stream through that context. Once a callback has parked an exception in Pending,
 * every later callback fails at once without touching the stream, so the library winds down
 * quickly. ErrorFn keeps only the first message, under a mutex.
 */
#include "codecs/jp2/jp2_lib.h"

#include <algorithm>

#include "image/threadpool.h"

namespace tw {

namespace {

// OpenJPEG's "nothing read or written" and "cannot skip" answers.
const OPJ_SIZE_T kFailed = static_cast<OPJ_SIZE_T>(-1);
// A skip callback answers with the count skipped, or this value when it cannot skip.
constexpr OPJ_OFF_T kSkipFailed = -1;

TJ2kContext& ContextOf(void* user) { return *static_cast<TJ2kContext*>(user); }

// Reads at most what remains of [0, Length): a request for 10 bytes with 4 left reads 4, and
// Position grows only by what the engine stream actually delivered.
OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T count, void* user) {
    TJ2kContext& c = ContextOf(user);
    if (c.Pending) return kFailed;
    const int64_t left = c.Length - c.Position;
    // HitEnd is set only when bytes were really wanted, so a zero-length request is not reported
    // as a truncation by FailureReason.
    if (left <= 0 || count == 0) {
        if (count > 0) c.HitEnd = true;
        return kFailed;
    }
    const int64_t wanted = int64_t(std::min<uint64_t>(count, uint64_t(left)));
    try {
        const int64_t got = c.Stream->Read(buffer, wanted);
        // A zero or negative result from the engine stream is treated as the end of the data as
        // well.
        if (got <= 0) {
            c.HitEnd = true;
            return kFailed;
        }
        c.Position += got;
        return OPJ_SIZE_T(got);
    } catch (...) {
        // Pending was checked empty on entry, so this keeps the first exception only.
        c.Pending = std::current_exception();
        return kFailed;
    }
}

// Moves OpenJPEG's position; false when the target lies outside [0, limit].
bool MoveTo(TJ2kContext& c, int64_t target, int64_t limit) {
    // The engine stream is sought before Position is updated, so a failed Seek leaves Position
    // where it was.
    if (target < 0 || target > limit) return false;
    try {
        c.Stream->Seek(c.Base + target, TSeekOrigin::Begin);
    } catch (...) {
        c.Pending = std::current_exception();
        return false;
    }
    c.Position = target;
    return true;
}

OPJ_OFF_T SkipInputFn(OPJ_OFF_T count, void* user) {
    TJ2kContext& c = ContextOf(user);
    if (c.Pending) return kSkipFailed;
    // A skip beyond the end is refused: the data it would pass over is not there.
    if (count > c.Length - c.Position) {
        c.HitEnd = true;
        return kSkipFailed;
    }
    return MoveTo(c, c.Position + count, c.Length) ? count : kSkipFailed;
}

OPJ_BOOL SeekInputFn(OPJ_OFF_T position, void* user) {
    TJ2kContext& c = ContextOf(user);
    if (c.Pending) return OPJ_FALSE;
    // Seeking exactly to Length is allowed; anything past it marks HitEnd before MoveTo refuses
    // it.
    if (position > c.Length) c.HitEnd = true;
    return MoveTo(c, position, c.Length) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T count, void* user) {
    TJ2kContext& c = ContextOf(user);
    // After one short write every later write fails immediately, so nothing is appended after a
    // gap.
    if (c.Pending || c.ShortWrite) return kFailed;
    try {
        const int64_t put = c.Stream->Write(buffer, int64_t(count));
        if (put < 0 || uint64_t(put) != count) {
            c.ShortWrite = true;
            // AbortFlag lets the caller learn of the short write without waiting for OpenJPEG's
            // own return value.
            if (c.AbortFlag) *c.AbortFlag = true;
            return kFailed;
        }
        c.Position += put;
        // Length is the furthest byte written, not Position, because the encoder seeks back to
        // patch earlier bytes.
        c.Length = std::max(c.Length, c.Position);
        return count;
    } catch (...) {
        c.Pending = std::current_exception();
        return kFailed;
    }
}

// The encoder skips forward over bytes it fills in later, and seeks back to them.
OPJ_OFF_T SkipOutputFn(OPJ_OFF_T count, void* user) {
    TJ2kContext& c = ContextOf(user);
    if (c.Pending) return kSkipFailed;
    // An output stream has no end yet, so only targets below 0 or beyond INT64_MAX / 2 are
    // refused; a skip past Length is allowed, and later writes extend Length.
    return MoveTo(c, c.Position + count, INT64_MAX / 2) ? count : kSkipFailed;
}

OPJ_BOOL SeekOutputFn(OPJ_OFF_T position, void* user) {
    TJ2kContext& c = ContextOf(user);
    if (c.Pending) return OPJ_FALSE;
    return MoveTo(c, position, INT64_MAX / 2) ? OPJ_TRUE : OPJ_FALSE;
}

void ErrorFn(const char* message, void* user) {
    TJ2kContext& c = ContextOf(user);
    std::lock_guard<std::mutex> lock(c.ErrorMutex);
    // Only the first error is kept, and a null message is ignored.
    if (!c.Error.empty() || !message) return;
    try {
        c.Error = message;
        // Trailing newlines, carriage returns and spaces are trimmed so the message reads cleanly
        // inside a longer reason.
        while (!c.Error.empty() && (c.Error.back() == '\n' || c.Error.back() == '\r' || c.Error.back() == ' '))
            c.Error.pop_back();
    } catch (...) {
        // Out of memory for the message: the failure itself is still reported.
    }
}

void QuietFn(const char*, void*) {}

} // namespace

TOpjStream J2kOpenInput(TJ2kContext& context) {
    TStream& s = *context.Stream;
    context.Base = s.Position();
    // Length is the rest of the stream from its current position, clamped so it is never negative.
    context.Length = std::max<int64_t>(s.Size() - context.Base, 0);
    context.Position = 0;
    TOpjStream stream(opj_stream_create(J2kStreamBufferSize, OPJ_TRUE));
    if (!stream) return stream;
    // No free function is given: the stream does not own the context, which must outlive it.
    opj_stream_set_user_data(stream.get(), &context, nullptr);
    opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(context.Length));
    opj_stream_set_read_function(stream.get(), ReadFn);
    opj_stream_set_skip_function(stream.get(), SkipInputFn);
    opj_stream_set_seek_function(stream.get(), SeekInputFn);
    return stream;
}

TOpjStream J2kOpenOutput(TJ2kContext& context) {
    context.Base = context.Stream->Position();
    context.Length = 0;
    context.Position = 0;
    // OPJ_FALSE makes this an output stream; unlike input, it has no declared length.
    TOpjStream stream(opj_stream_create(J2kStreamBufferSize, OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &context, nullptr);
    opj_stream_set_write_function(stream.get(), WriteFn);
    opj_stream_set_skip_function(stream.get(), SkipOutputFn);
    opj_stream_set_seek_function(stream.get(), SeekOutputFn);
    return stream;
}

void J2kInstallHandlers(opj_codec_t* codec, TJ2kContext& context) {
    opj_set_error_handler(codec, ErrorFn, &context);
    opj_set_warning_handler(codec, QuietFn, nullptr);
    opj_set_info_handler(codec, QuietFn, nullptr);
}

bool J2kSetThreads(opj_codec_t* codec) {
    const int threads = EngineThreadPool().Threads();
    // With one pool thread, or a library built without thread support, 0 asks OpenJPEG for no
    // worker threads.
    return opj_codec_set_threads(codec, threads > 1 && opj_has_thread_support() ? threads : 0) == OPJ_TRUE;
}

} // namespace tw
