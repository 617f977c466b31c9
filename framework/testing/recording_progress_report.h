// An IPrintPipelineProgressReport that records each report in order.
#pragma once

#include <vector>

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

// Accepts each report with S_OK, so the reporting side meets no failure here. The list has no
// lock, so calls and reads must not overlap between threads.
class CRecordingProgressReport final : public CTestObject<IPrintPipelineProgressReport> {
 public:
  HRESULT ReportProgress(EXpsJobConsumption update) override {
    reports_.push_back(update);
    return S_OK;
  }
  const std::vector<EXpsJobConsumption>& Reports() const { return reports_; }

 private:
  std::vector<EXpsJobConsumption> reports_;
};

}  // namespace pipeline_doubles
