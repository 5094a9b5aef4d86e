// TWorkAhead: a step of the run on a thread of its own, which the next step may join as
// soon as the work says it is ready (or has ended), and which is waited for at the end.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class TWorkAhead {
  public:
    // work runs on the new thread and may call MarkReady() on the object it is given once
    // the next step can start.
    explicit TWorkAhead(std::function<void(TWorkAhead&)> work);
    // Waits for the work to end.
    ~TWorkAhead();
    TWorkAhead(const TWorkAhead&) = delete;
    TWorkAhead& operator=(const TWorkAhead&) = delete;

    void MarkReady();
    // Waits until the work is ready or has ended.
    void WaitReady();
    // Waits for the work to end; an exception it raised comes out here, every time.
    void Finish();

  private:
    std::function<void(TWorkAhead&)> work_;
    std::mutex mutex_;
    std::condition_variable readyChanged_;
    bool ready_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace tw
