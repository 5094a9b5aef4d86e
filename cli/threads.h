// TARNWICK_THREADS: how many threads a conversion run spreads its work over.
#pragma once

namespace tw {

// The thread count a value of TARNWICK_THREADS asks for: 0 when the value is absent or
// empty (one thread per online core), else a whole number from 1 to
// TIEThreadPool::MaxThreads. Anything else raises EIEException with a message that says
// what is accepted.
int ThreadCountSetting(const char* value);

// Sizes the engine's thread pool from the environment (see ThreadCountSetting).
void ApplyThreadSetting();

} // namespace tw
