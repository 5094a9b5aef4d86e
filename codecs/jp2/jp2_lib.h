// Glue between OpenJPEG and the engine, shared by the JPEG 2000 reader and writer: the
// library objects as RAII handles, OpenJPEG streams over the engine's streams, and the
// message handlers.
//
// OpenJPEG reports errors through a callback and a false return; it never jumps. The
// stream callbacks run engine code, so they catch every exception themselves, park it
// in the context and report a failed read or write; the caller rethrows it once the
// library call has returned. No C++ exception ever unwinds through OpenJPEG.
#pragma once

#include <openjpeg.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "io/stream.h"

namespace tw {

// State shared between the adapter and OpenJPEG's callbacks: the stream, what went
// wrong, and the library's first error message.
struct TJ2kContext {
    TStream* Stream = nullptr;
    int64_t Base = 0;           // position of the stream where OpenJPEG's position 0 lies
    int64_t Length = 0;         // reading: bytes from Base to the end of the stream
    int64_t Position = 0;       // OpenJPEG's position, relative to Base
    bool* AbortFlag = nullptr;  // writing: set when the stream accepts fewer bytes
    bool HitEnd = false;        // reading: OpenJPEG asked for bytes beyond the end
    bool ShortWrite = false;    // writing: the stream accepted fewer bytes
    std::string Error;          // the library's first error message
    std::mutex ErrorMutex;      // the library's worker threads may report errors too
    std::exception_ptr Pending; // an engine exception caught inside a callback

    // Rethrows an exception caught inside a callback, if there was one.
    void RethrowPending() {
        if (Pending) std::rethrow_exception(std::exchange(Pending, nullptr));
    }
};

struct TOpjCodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TOpjStreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TOpjImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
struct TOpjCodestreamInfoDeleter {
    void operator()(opj_codestream_info_v2_t* i) const { opj_destroy_cstr_info(&i); }
};
using TOpjCodec = std::unique_ptr<opj_codec_t, TOpjCodecDeleter>;
using TOpjStream = std::unique_ptr<opj_stream_t, TOpjStreamDeleter>;
using TOpjImage = std::unique_ptr<opj_image_t, TOpjImageDeleter>;
using TOpjCodestreamInfo = std::unique_ptr<opj_codestream_info_v2_t, TOpjCodestreamInfoDeleter>;

// Size of the buffer OpenJPEG keeps in front of our stream.
constexpr OPJ_SIZE_T J2kStreamBufferSize = 1 << 20;

// An input stream over context.Stream from its current position to its end (the
// context's Base and Length are set here). Null when OpenJPEG cannot create it.
TOpjStream J2kOpenInput(TJ2kContext& context);
// An output stream that writes to context.Stream from its current position.
TOpjStream J2kOpenOutput(TJ2kContext& context);

// Routes the codec's messages: the first error goes into context.Error, warnings and
// information are dropped.
void J2kInstallHandlers(opj_codec_t* codec, TJ2kContext& context);

// Gives the codec as many threads as the engine's pool has (none of its own at one
// thread); the codestream does not depend on it. False when the library refuses.
bool J2kSetThreads(opj_codec_t* codec);

} // namespace tw
