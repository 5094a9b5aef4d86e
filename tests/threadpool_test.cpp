// The engine's thread pool: every item runs once, ordered completions arrive in order
// on the caller's thread within their window, failures stop a job and surface once,
// nested and concurrent jobs finish, and the program's TARNWICK_THREADS setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/threads.h"
#include "image/errors.h"
#include "image/threadpool.h"
#include "tests/helpers.h"

using namespace tw;
using twtest::TPoolSize;

// Every pool size is crossed with every item count, including 0 for an empty job, and each item's
// counter must end at exactly 1, so a skipped item and an item run twice both fail.
TEST(ThreadPool, EveryItemRunsOnce) {
    for (int threads : {1, 2, 3, 7}) {
        TIEThreadPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (int count : {0, 1, 5, 1000}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " items");
            // The atomics cannot be copied, so the vector is sized at construction; they are
            // atomic because items may run on several workers at once.
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            pool.Run(count, [&](int i) { runs[size_t(i)].fetch_add(1); });
            EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r == 1; }));
        }
    }
}

TEST(ThreadPool, OrderedCompletionsKeepOrderThreadAndWindow) {
    for (int threads : {1, 2, 7}) {
        for (int window : {1, 3, 64}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, window " + std::to_string(window));
            TIEThreadPool pool(threads);
            const int count = 200;
            std::vector<std::atomic<int>> ended(static_cast<size_t>(count));
            std::atomic<int> consumed{0}, widest{0};
            std::vector<int> order;
            bool onCaller = true;
            const std::thread::id caller = std::this_thread::get_id();
            pool.RunOrdered(
                count, window,
                [&](int i) {
                    // Items started ahead of the last completion handed out.
                    int ahead = i - consumed.load() + 1;
                    int w = widest.load();
                    // This raises widest to the largest ahead seen; a failed compare_exchange_weak
                    // reloads w, and the loop ends once widest is already at least ahead.
                    while (ahead > w && !widest.compare_exchange_weak(w, ahead)) {
                    }
                    ended[size_t(i)] = 1;
                },
                [&](int i) {
                    // The plain bool and vector are written without locks, which holds only if
                    // every completion runs on the caller's thread, as this line checks.
                    onCaller = onCaller && std::this_thread::get_id() == caller;
                    EXPECT_EQ(ended[size_t(i)], 1);
                    order.push_back(i);
                    // The next item is counted from the first completion not yet handed out.
                    consumed = i + 1;
                });
            std::vector<int> expected(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) expected[size_t(i)] = i;
            EXPECT_EQ(order, expected);
            EXPECT_TRUE(onCaller);
            // No item started more than window items past the oldest item not yet completed.
            EXPECT_LE(widest.load(), window);
        }
    }
}

// Items 7 and 300 both throw, and only the lowest index, "item 7", reaches the caller, whichever
// thread failed first.
TEST(ThreadPool, TheLowestFailureSurfacesAndThePoolGoesOn) {
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TIEThreadPool pool(threads);
        std::atomic<int> started{0};
        try {
            pool.Run(400, [&](int i) {
                started.fetch_add(1);
                if (i == 7 || i == 300) throw std::runtime_error("item " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 7");
        }
        // Items not started when the failure was seen are skipped.
        EXPECT_LT(started.load(), 400);

        // An exception from the ordered completion stops the job the same way.
        std::vector<int> done;
        // The completion for item 3 throws, so done keeps only 0, 1 and 2, and no later completion
        // is delivered.
        EXPECT_THROW(pool.RunOrdered(50, 4, [](int) {},
                                     [&](int i) {
                                         if (i == 3) throw EIEException("stop");
                                         done.push_back(i);
                                     }),
                     EIEException);
        EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));

        std::atomic<int> sum{0};
        pool.Run(100, [&](int i) { sum.fetch_add(i); });
        // 0 + 1 + ... + 99 = 4950, which shows the same pool still runs a full job after two
        // failed ones.
        EXPECT_EQ(sum.load(), 4950);
    }
}

TEST(ThreadPool, NestedAndConcurrentJobsFinish) {
    TIEThreadPool pool(3);
    // Items that start jobs of their own on the same pool.
    std::atomic<int> inner{0};
    // The 8 outer items occupy workers while they wait on inner jobs, yet all 8 × 50 = 400 inner
    // items must finish on the 3-thread pool.
    pool.Run(8, [&](int) { pool.Run(50, [&](int) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 400);

    // Callers on threads of their own share the pool.
    std::vector<std::thread> callers;
    // Each caller thread writes only its own slot, so the sums need no lock.
    std::vector<int64_t> sums(6, 0);
    for (size_t c = 0; c < sums.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                std::atomic<int64_t> sum{0};
                pool.Run(64, [&](int i) { sum.fetch_add(i); });
                sums[c] += sum.load();
            }
        });
    for (std::thread& t : callers) t.join();
    // Each round adds 0 + 1 + ... + 63 = 2016, and there are 20 rounds per caller.
    for (int64_t s : sums) EXPECT_EQ(s, 20 * 2016);
}

TEST(ThreadPool, SizeChangesAndOneThreadRunsOnTheCaller) {
    TIEThreadPool pool(4);
    std::atomic<int> n{0};
    pool.Run(100, [&](int) { n.fetch_add(1); });
    pool.SetThreads(2);
    EXPECT_EQ(pool.Threads(), 2);
    // A size of 0 means one thread per online core, and an oversized request is clamped to
    // MaxThreads.
    pool.SetThreads(0);
    EXPECT_EQ(pool.Threads(), OnlineCores());
    pool.SetThreads(100000);
    EXPECT_EQ(pool.Threads(), TIEThreadPool::MaxThreads);

    pool.SetThreads(1);
    const std::thread::id caller = std::this_thread::get_id();
    bool allHere = true;
    // allHere is a plain bool because, with one thread, every item runs on the caller.
    pool.Run(50, [&](int) { allHere = allHere && std::this_thread::get_id() == caller; });
    EXPECT_TRUE(allHere);
}

TEST(ThreadPool, BandsFollowTheRowsOnly) {
    // Worked rows: for 95 rows of 100 bytes with 1000-byte bands, there are 1000 / 100 = 10 rows
    // per band and 10 bands. A 5000-byte row larger than a band still gets 1 row per band. With
    // 10-byte rows, one band holds 100 rows, so 3 rows fit in 1 band. Zero rows give no bands.
    struct Row {
        const char* name;
        int64_t rows, rowBytes, bandBytes;
        int count;
        int64_t bandRows;
    } rows[] = {
        {"no rows", 0, 100, 1000, 0, 10},
        {"rows of 100 bytes, 1000 per band", 95, 100, 1000, 10, 10},
        {"a row larger than a band", 7, 5000, 1000, 7, 1},
        {"one band", 3, 10, 1000, 1, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TIEBands b(r.rows, r.rowBytes, r.bandBytes);
        EXPECT_EQ(b.Count, r.count);
        EXPECT_EQ(b.BandRows, r.bandRows);
        if (b.Count > 0) {
            EXPECT_EQ(b.First(0), 0);
            EXPECT_EQ(b.End(b.Count - 1), r.rows);
        }
    }
    // The same bands whatever the pool's size.
    for (int threads : {1, 5}) {
        TPoolSize size(threads);
        std::vector<std::pair<int64_t, int64_t>> seen(4);
        // 35 one-byte rows with 10-byte bands make four bands, the last cut to end at 35. Each
        // band writes its own slot, first / 10.
        ForEachBand(TIEBands(35, 1, 10), [&](int64_t first, int64_t end) { seen[size_t(first / 10)] = {first, end}; });
        EXPECT_EQ(seen, (std::vector<std::pair<int64_t, int64_t>>{{0, 10}, {10, 20}, {20, 30}, {30, 35}}));
    }
}

// Unset or empty gives 0, meaning one thread per core. Leading zeros are accepted, while spaces,
// signs, fractions, 0, values past 256 and overflowing numbers are refused.
TEST(ThreadSetting, ValuesOfTheVariable) {
    struct Row {
        const char* value;
        int threads; // -1: refused
    } rows[] = {
        {nullptr, 0}, {"", 0},     {"1", 1},     {"2", 2},     {"16", 16}, {"256", 256}, {"007", 7},
        {"0", -1},    {"257", -1}, {"-3", -1},   {"two", -1},  {" 4", -1}, {"4 ", -1},   {"1.5", -1},
        {"99999999999999999999", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        if (r.threads >= 0) {
            EXPECT_EQ(ThreadCountSetting(r.value), r.threads);
            continue;
        }
        try {
            ThreadCountSetting(r.value);
            ADD_FAILURE() << "accepted";
        } catch (const EIEException& e) {
            // Only refused rows get here, and none of them is unset, so r.value is never null in
            // this concatenation.
            EXPECT_EQ(std::string(e.what()), std::string("TARNWICK_THREADS is \"") + r.value +
                                                 "\": it must be a whole number of threads from 1 to 256, or "
                                                 "unset for one thread per processor core");
        }
    }
}
