// TIERowGate: rows of an image that another thread is still decoding.
//
// A reader that fills its rows from the top down may let a consumer (processing, a
// writer) start before the image is complete: it opens the gate once the bitmap is
// allocated and its description is final, then publishes how many rows from the top
// are finished. The consumer waits for the rows it needs. When the reader ends, it
// closes the gate, saying whether every row arrived; a consumer that waits for a row
// that never came gets EIERowsMissing, and the program reports the reader's failure.
//
// The gate travels with the bitmap's storage (TIEBitmap::TransferStorageTo); freeing a
// storage whose gate is still open first waits for the reader to end, so that the reader
// never writes into freed memory.
#pragma once

#include <climits>
#include <condition_variable>
#include <mutex>

#include "image/errors.h"

namespace tw {

// A consumer needed rows that the reader did not deliver.
class EIERowsMissing : public EIEException {
  public:
    EIERowsMissing() : EIEException("the image was not read completely") {}
};

class TIERowGate {
  public:
    TIERowGate() = default;
    TIERowGate(const TIERowGate&) = delete;
    TIERowGate& operator=(const TIERowGate&) = delete;

    // ---- the reader's side ----
    // The image has this many rows; called once, before the consumer is let in.
    void SetRows(int rows);
    // Rows [0, rows) are final (the count never goes down).
    void Publish(int rows);
    // The reader is done; complete: every row was published.
    void Close(bool complete);

    // ---- the consumer's side ----
    // Waits until rows [0, rows) are final; EIERowsMissing when the reader ended first.
    // Asking for every row waits for the reader to end and fails unless it completed.
    void Await(int rows);
    void AwaitAll();
    // Waits until the reader has ended, however it ended.
    void AwaitEnd();
    bool Ended();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int total_ = 0;
    int published_ = 0;
    bool ended_ = false;
    bool complete_ = false;
    // The fewest rows a waiter still needs: a publication below it wakes nobody.
    int wanted_ = INT_MAX;
};

} // namespace tw
