/*
 * Steps through a list of parts, one for each successful call, with a failure that fires once and
 * a hook before each hand-out.
 */
#include "framework/testing/scripted_provider.h"

namespace pipeline_doubles {

HRESULT CScriptedProvider::GetXpsPart(IUnknown** part) {
  ++calls_;
  if (!part) return E_POINTER;
  *part = nullptr;
  if (next_ == failIndex_) {
    // Disarmed after one use while next_ stays put, so a retry gets the same part.
    failIndex_ = ~size_t(0);
    return failResult_;
  }
  if (beforeHandOut_) beforeHandOut_(next_);
  if (next_ >= parts_.size()) return S_OK;
  return parts_[next_++].CopyTo(part);
}

}  // namespace pipeline_doubles
