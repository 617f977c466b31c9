/*
 * Passes the job, document and page hooks to the layout engine, giving it the current consumer
 * before each, and returns results through CatchHresult. The rotation read at initialization
 * reaches the engine when a job starts.
 */
#include "filters/layout/layout_filter.h"

#include "framework/xd_exception.h"

CLayoutFilter::CLayoutFilter() : engine_(new CLayoutEngine(&ticketManager, privateNamespace)) {}

HRESULT CLayoutFilter::InitializeFilter(IInterFilterCommunicator* communicator,
                                        IPrintPipelinePropertyBag* bag, IPrintPipelineManagerControl* control) {
  HRESULT hr = CPipelineFilter::InitializeFilter(communicator, bag, control);
  if (FAILED(hr) || !bag) return hr;
  CComVariant value;
  // Set before the read, so an absent property or a failed conversion leaves 270, not a value from
  // an earlier call.
  landscapeRotation_ = 270;
  if (SUCCEEDED(bag->GetProperty(u"LandscapeRotation", &value))) {
    // Other types are converted: a string "90" gives 90.
    CComVariant converted;
    if (value.vt == VT_I4 || value.vt == VT_INT) {
      landscapeRotation_ = value.lVal;
    } else if (SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I4))) {
      landscapeRotation_ = converted.lVal;
    }
  }
  return hr;
}

HRESULT CLayoutFilter::OnJob(IFixedDocumentSequence* sequence) {
  engine_->SetConsumer(consumer);
  engine_->SetLandscapeRotation(landscapeRotation_);
  return CatchHresult([&] { return engine_->OnJob(sequence); });
}

HRESULT CLayoutFilter::OnDocument(IFixedDocument* document) {
  engine_->SetConsumer(consumer);
  return CatchHresult([&] { return engine_->OnDocument(document); });
}

HRESULT CLayoutFilter::OnPage(IFixedPage* page) {
  if (!consumer) return E_PENDING;
  engine_->SetConsumer(consumer);
  return CatchHresult([&] { return engine_->OnPage(page); });
}

HRESULT CLayoutFilter::OnJobEnd() {
  // Sets no consumer: an open sheet goes to the one the last hook set.
  return CatchHresult([&] { return engine_->OnJobEnd(); });
}
