/*
 * Runs the numbered items of a job on a pool of worker threads, with the calling thread taking
 * items too, and splits image rows into bands run through the shared engine pool. Each job lives
 * on its caller's stack and is listed in jobs_ while it runs; workers and caller claim the next
 * index under mutex_, and each ended item wakes that job's caller through its own condition
 * variable. RunOrdered also passes ended items to done() in index order on the calling thread, and
 * its window limits how far starts run ahead of done(). A failure cancels further starts, and the
 * error of the lowest failing index is rethrown once no item is running. Workers belong to a
 * generation: changing the thread count or destroying the pool bumps it and joins the old workers,
 * and new ones start with the next job.
 */
#include "image/threadpool.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <system_error>
#include <unistd.h>

namespace tw {

// Clamps the online core count to 1..MaxThreads, also when sysconf fails and returns -1.
int OnlineCores() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int(std::min<long>(n, TIEThreadPool::MaxThreads));
}

// One call of Run or RunOrdered. All fields are guarded by the pool's mutex.
struct TIEThreadPool::TJob {
    const std::function<void(int)>* Work = nullptr;
    int Count = 0;
    int Window = INT_MAX;  // items that may be started ahead of Consumed
    int Next = 0;          // the next item to start
    int Running = 0;       // items started and not yet ended
    int Consumed = 0;      // items whose done() has run (ordered jobs)
    // One flag per item, set when its work has ended, whether or not it threw.
    std::vector<uint8_t> Ended;
    bool Cancelled = false;
    std::exception_ptr Error;
    // The index of the lowest failed item so far, so the error rethrown is that item's, whichever
    // thread saw it first.
    int ErrorIndex = INT_MAX;
    std::condition_variable Changed; // the caller waits here

    // Window example: with Window 4 and Consumed 2, items up to index 5 may start.
    bool CanStart() const { return !Cancelled && Next < Count && Next - Consumed < Window; }
};

TIEThreadPool::TIEThreadPool(int threads) { SetThreads(threads); }

TIEThreadPool::~TIEThreadPool() {
    std::vector<std::thread> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Bumping the generation ends each worker's loop; they are joined after the mutex is
        // released, because they need it to notice.
        ++generation_;
        old.swap(workers_);
    }
    wake_.notify_all();
    for (std::thread& t : old) t.join();
}

int TIEThreadPool::Threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
}

void TIEThreadPool::SetThreads(int threads) {
    std::vector<std::thread> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int n = threads <= 0 ? OnlineCores() : std::min(threads, MaxThreads);
        // Nothing to do when the count is unchanged and no surplus worker runs. A pool of n
        // threads has n - 1 workers because the caller runs items too.
        if (n == threads_ && workers_.size() <= size_t(n - 1)) return;
        threads_ = n;
        // The current workers stop once idle; new ones start with the next job.
        ++generation_;
        old.swap(workers_);
    }
    wake_.notify_all();
    // A worker busy with an item finishes it before leaving; items it would have taken are run by
    // their job's caller.
    for (std::thread& t : old) t.join();
}

void TIEThreadPool::StartWorkers(std::unique_lock<std::mutex>&) {
    while (int(workers_.size()) < threads_ - 1) {
        try {
            // Each worker captures the generation current at its start and leaves once that
            // changes.
            workers_.emplace_back([this, g = generation_] { WorkerLoop(g); });
        } catch (const std::system_error&) {
            return; // the system gives no more threads: the ones there are do the work
        }
    }
}

// Jobs are searched in the order they were added, so an earlier job's items start first.
TIEThreadPool::TJob* TIEThreadPool::Claimable() {
    for (TJob* job : jobs_)
        if (job->CanStart()) return job;
    return nullptr;
}

// Runs item `index` of job with the mutex released, then records its end.
void TIEThreadPool::RunItem(TJob& job, int index, std::unique_lock<std::mutex>& lock) {
    // The item counts as running before the mutex is released, so the caller cannot decide that
    // all items have ended.
    ++job.Running;
    lock.unlock();
    std::exception_ptr error;
    try {
        (*job.Work)(index);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    --job.Running;
    job.Ended[size_t(index)] = 1;
    if (error) {
        // A failure stops further starts; items already running still finish.
        job.Cancelled = true;
        if (index < job.ErrorIndex) {
            job.ErrorIndex = index;
            job.Error = error;
        }
    }
    job.Changed.notify_all();
}

void TIEThreadPool::WorkerLoop(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (generation == generation_) {
        TJob* job = Claimable();
        if (!job) {
            wake_.wait(lock);
            continue;
        }
        // Next is advanced under the mutex, so each index is claimed by exactly one thread.
        RunItem(*job, job->Next++, lock);
    }
}

void TIEThreadPool::Run(int count, const std::function<void(int)>& work) {
    RunOrdered(count, INT_MAX, work, {});
}

void TIEThreadPool::RunOrdered(int count, int window, const std::function<void(int)>& work,
                               const std::function<void(int)>& done) {
    if (count <= 0) return;
    // With one item or one thread, work and done alternate here, and an error escapes at once,
    // leaving later items unrun.
    if (count == 1 || Threads() == 1) {
        // Nothing to share: the items run here, one after the other.
        for (int i = 0; i < count; ++i) {
            work(i);
            if (done) done(i);
        }
        return;
    }
    // The job sits on this stack. The loop breaks only with no item running, and the job leaves
    // jobs_ under the mutex before returning, so no worker touches it afterwards.
    TJob job;
    job.Work = &work;
    job.Count = count;
    // A window below 1 is raised to 1, so at least one item can always start.
    job.Window = std::max(1, window);
    job.Ended.assign(size_t(count), 0);

    std::unique_lock<std::mutex> lock(mutex_);
    StartWorkers(lock);
    jobs_.push_back(&job);
    wake_.notify_all();
    for (;;) {
        // Hand finished items to done() in order.
        while (done && !job.Cancelled && job.Consumed < count && job.Ended[size_t(job.Consumed)]) {
            const int i = job.Consumed;
            lock.unlock();
            std::exception_ptr error;
            try {
                done(i);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                job.Cancelled = true;
                if (i < job.ErrorIndex) {
                    job.ErrorIndex = i;
                    job.Error = error;
                }
                // A failing done() cancels the job; items still running finish, but done() is
                // called no more.
                break;
            }
            ++job.Consumed;
            if (job.CanStart()) wake_.notify_all(); // the window moved on
        }
        // The caller also runs items whenever one can start.
        if (job.CanStart()) {
            RunItem(job, job.Next++, lock);
            continue;
        }
        // The loop ends only when no item is running and either the job was cancelled or every
        // index was started. With done, every item must also have been consumed, unless the job
        // was cancelled.
        const bool allEnded = job.Running == 0 && (job.Cancelled || job.Next == count);
        const bool allConsumed = !done || job.Cancelled || job.Consumed == count;
        if (allEnded && allConsumed) break;
        job.Changed.wait(lock);
    }
    jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
    lock.unlock();
    if (job.Error) std::rethrow_exception(job.Error);
}

TIEThreadPool& EngineThreadPool() {
    // Built on first use with 0, which means one thread per online core.
    static TIEThreadPool pool(0);
    return pool;
}

// ---- row bands --------------------------------------------------------------------------

TIEBands::TIEBands(int64_t rows, int64_t rowBytes, int64_t bandBytes) : Rows(std::max<int64_t>(rows, 0)) {
    // Bands hold bandBytes / rowBytes rows, at least 1: with bandBytes 65536 and rowBytes 6000
    // that is 10 rows per band, and 25 rows make 3 bands.
    BandRows = std::max<int64_t>(1, bandBytes / std::max<int64_t>(rowBytes, 1));
    const int64_t count = (Rows + BandRows - 1) / BandRows;
    // When there are more bands than an int can count, the bands are widened so the count fits.
    if (count > INT_MAX) {
        BandRows = (Rows + INT_MAX - 1) / INT_MAX;
        Count = int((Rows + BandRows - 1) / BandRows);
    } else {
        Count = int(count);
    }
}

void ForEachBand(const TIEBands& bands, const std::function<void(int64_t, int64_t)>& body, bool parallel) {
    const auto item = [&](int b) { body(bands.First(b), bands.End(b)); };
    // Without parallel, the bands run in order on this thread; with it, Run may execute them in
    // any order on any thread and rethrows the first error.
    if (!parallel) {
        for (int b = 0; b < bands.Count; ++b) item(b);
        return;
    }
    EngineThreadPool().Run(bands.Count, item);
}

} // namespace tw
