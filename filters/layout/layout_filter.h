// The Layout filter: N-up sheets, booklet spreads, binding gutter and blank
// back sides for two-sided printing, composed by CLayoutEngine from the
// job's PrintTickets.
#pragma once

#include <memory>

#include "filters/layout/layout_engine.h"
#include "framework/pipeline_filter.h"

class CLayoutFilter final : public CPipelineFilter {
 public:
  CLayoutFilter();
  // Reads "LandscapeRotation" (270 when absent or unreadable) besides what
  // every filter reads.
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* propertyBag,
                           IPrintPipelineManagerControl* control) override;

 protected:
  HRESULT OnJob(IFixedDocumentSequence* sequence) override;
  HRESULT OnDocument(IFixedDocument* document) override;
  HRESULT OnPage(IFixedPage* page) override;
  HRESULT OnJobEnd() override;

 private:
  ~CLayoutFilter() override = default;
  std::unique_ptr<CLayoutEngine> engine_;
  int landscapeRotation_ = 270;
};
