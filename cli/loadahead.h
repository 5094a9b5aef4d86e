// TLoadAhead: the input image loaded on a thread of its own, so that processing and
// saving can start on the rows a reader has already decoded (readers that deliver their
// rows from the top down let them through; for any other the run simply waits).
#pragma once

#include <memory>
#include <string>

#include "cli/imagehost.h"
#include "cli/workahead.h"
#include "image/rowgate.h"
#include "io/imageio.h"

namespace tw {

class TLoadAhead {
  public:
    // Starts loading fileName into the host's bitmap. The host's own I/O component gets
    // the loaded record once the image is ready (or the load is over).
    TLoadAhead(TImageHost& host, const std::string& fileName);
    TLoadAhead(const TLoadAhead&) = delete;
    TLoadAhead& operator=(const TLoadAhead&) = delete;

    // Waits until the image can be used: its rows are arriving, or the load is over.
    void WaitReady() { work_.WaitReady(); }
    // Waits for the load to end and returns the component that loaded (its Aborted and
    // AbortReason tell how). An exception the reader raised comes out here, every time.
    TImageIO& Finish();

  private:
    // The host as the loading thread sees it: the bitmap and background are the host's;
    // the resolution reaches the host in Finish, on the caller's thread.
    class THostView final : public TIEImageHostLink {
      public:
        explicit THostView(TImageHost& host) : host_(host) {}
        TIEBitmap& HostBitmap() override { return host_.Bitmap(); }
        TColor HostBackground() override { return background_; }
        void SetHostResolution(int dpiX, int dpiY) override {
            DpiX = dpiX;
            DpiY = dpiY;
            resolutionSet = true;
        }
        void HostImageChanged() override {}
        int DpiX = 0, DpiY = 0;
        bool resolutionSet = false;

      private:
        TImageHost& host_;
        const TColor background_ = host_.BackgroundColor;
    };

    void Load(const std::string& fileName, TWorkAhead& work);
    void TakeRecord();

    TImageHost& host_;
    THostView view_;
    TImageIO reader_;
    std::shared_ptr<TIERowGate> gate_ = std::make_shared<TIERowGate>();
    bool taken_ = false; // the record went to the host (loading thread only)
    TWorkAhead work_;    // last: its thread starts when it is made
};

} // namespace tw
