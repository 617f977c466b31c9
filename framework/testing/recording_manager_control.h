// An IPrintPipelineManagerControl that records RequestShutdown and
// FilterFinished. Safe to call from several threads.
#pragma once

#include <mutex>
#include <vector>

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

class CRecordingManagerControl final : public CTestObject<IPrintPipelineManagerControl> {
 public:
  HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* detail) override {
    std::lock_guard<std::mutex> lock(lock_);
    shutdownReasons_.push_back(reason);
    return S_OK;
  }
  HRESULT FilterFinished() override {
    std::lock_guard<std::mutex> lock(lock_);
    ++finished_;
    return S_OK;
  }

  // Reasons given to RequestShutdown, in order.
  std::vector<HRESULT> ShutdownReasons() const {
    std::lock_guard<std::mutex> lock(lock_);
    return shutdownReasons_;
  }
  int FinishedCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return finished_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<HRESULT> shutdownReasons_;
  int finished_ = 0;
};

}  // namespace pipeline_doubles
