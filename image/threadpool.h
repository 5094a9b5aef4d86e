// TIEThreadPool: the worker threads the engine spreads its row bands over.
//
// An operation cuts its work into items (row bands whose boundaries follow from the
// image alone, never from the number of threads) and hands them to the pool; the
// pool's workers and the calling thread run the items, and the call returns when all
// are done. Every item writes only its own part of the result, so the result does not
// depend on how many threads took part, nor on which thread ran which item.
//
// The engine uses one pool, EngineThreadPool(), sized to the online cores until the
// program chooses otherwise; SetThreads(1) makes every operation run on the caller's
// thread alone. Several threads of a program may use the engine at once: each call is
// a job of its own, and a caller always works on its own job, so calls (nested ones
// included) never wait for each other.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class TIEThreadPool {
  public:
    // The most threads a pool runs (a larger request is an error of the caller).
    static constexpr int MaxThreads = 256;

    // threads: how many threads share the work, the caller's included (1 = the
    // caller's alone; 0 = one per online core). Workers start on first use.
    explicit TIEThreadPool(int threads = 0);
    ~TIEThreadPool();
    TIEThreadPool(const TIEThreadPool&) = delete;
    TIEThreadPool& operator=(const TIEThreadPool&) = delete;

    int Threads() const;
    // Changes the number of threads (0 = one per online core, values above MaxThreads
    // are limited to it). Idle workers stop; jobs that are running finish on the threads
    // they still have.
    void SetThreads(int threads);

    // Runs work(i) for every i in [0, count) and returns when all have run. The
    // exception of the lowest item that raised one is raised again here, after the
    // items already started have ended; items not started by then are skipped.
    void Run(int count, const std::function<void(int)>& work);

    // The same, and done(i) runs on the calling thread for every item in the order
    // 0, 1, 2, ... as soon as item i and all before it have run. At most `window` items
    // are started ahead of the last done(): the memory of finished items that wait for
    // their turn stays bounded. An exception from done() ends the job like one from work().
    void RunOrdered(int count, int window, const std::function<void(int)>& work,
                    const std::function<void(int)>& done);

  private:
    struct TJob;

    void StartWorkers(std::unique_lock<std::mutex>& lock);
    void WorkerLoop(uint64_t generation);
    TJob* Claimable();
    void RunItem(TJob& job, int index, std::unique_lock<std::mutex>& lock);
    void Execute(TJob& job);

    mutable std::mutex mutex_;
    std::condition_variable wake_; // workers wait here for items
    std::deque<TJob*> jobs_;
    std::vector<std::thread> workers_;
    int threads_ = 1;
    uint64_t generation_ = 0; // a worker of an older generation stops when idle
};

// The number of online processor cores (at least 1).
int OnlineCores();

// The pool the engine's operations use; one per process, created on first use with one
// thread per online core.
TIEThreadPool& EngineThreadPool();

// Row bands: `rows` rows cut into bands of a height that follows from the row's size
// alone (about `bandBytes` bytes of rows per band, at least one row).
struct TIEBands {
    TIEBands(int64_t rows, int64_t rowBytes, int64_t bandBytes = 262144);
    int Count = 0;
    int64_t Rows = 0, BandRows = 1;
    int64_t First(int band) const { return int64_t(band) * BandRows; }
    int64_t End(int band) const { return First(band) + BandRows < Rows ? First(band) + BandRows : Rows; }
};

// Runs body(first, end) over the row bands of `rows` rows on the engine's pool (on the
// calling thread alone when `parallel` is false).
void ForEachBand(const TIEBands& bands, const std::function<void(int64_t first, int64_t end)>& body,
                 bool parallel = true);

} // namespace tw
