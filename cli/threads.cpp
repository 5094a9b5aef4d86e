/*
 * Reads TARNWICK_THREADS into a thread count and hands it to the engine's pool; zero means one
 * thread per core.
 */
#include "cli/threads.h"

#include <cstdlib>
#include <string>

#include "image/errors.h"
#include "image/threadpool.h"

namespace tw {

int ThreadCountSetting(const char* value) {
    if (!value || !*value) return 0;
    const std::string text(value);
    const std::string max = std::to_string(TIEThreadPool::MaxThreads);
    // Capping the length at the digits of MaxThreads keeps stoi from overflowing; a sign, blank or
    // other character fails the digit test and ends in the exception.
    bool digits = text.size() <= max.size();
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    const int n = digits ? std::stoi(text) : 0;
    if (n < 1 || n > TIEThreadPool::MaxThreads)
        throw EIEException("TARNWICK_THREADS is \"" + text + "\": it must be a whole number of threads from 1 to " +
                           max + ", or unset for one thread per processor core");
    return n;
}

void ApplyThreadSetting() { EngineThreadPool().SetThreads(ThreadCountSetting(std::getenv("TARNWICK_THREADS"))); }

} // namespace tw
