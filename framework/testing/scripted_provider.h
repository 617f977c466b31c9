// An IXpsDocumentProvider that hands out a scripted list of parts in order,
// then null.
#pragma once

#include <functional>
#include <vector>

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

class CScriptedProvider final : public CTestObject<IXpsDocumentProvider> {
 public:
  // Appends a part (the provider keeps a reference).
  void Add(IUnknown* part) { parts_.emplace_back(part); }
  // The call that would hand out part `index` (parts.size(): the end) fails
  // with `hr` instead; later calls go on with that part.
  void FailAt(size_t index, HRESULT hr) {
    failIndex_ = index;
    failResult_ = hr;
  }
  // Runs `hook(index)` in GetXpsPart just before part `index` (or the end,
  // index == number of parts) is handed out.
  void BeforeHandOut(std::function<void(size_t index)> hook) { beforeHandOut_ = std::move(hook); }

  // *part receives the next part (owned), or null at the end.
  HRESULT GetXpsPart(IUnknown** part) override;

  int Calls() const { return calls_; }
  // Parts handed out so far.
  size_t HandedOut() const { return next_; }
  const std::vector<CComPtr<IUnknown>>& Parts() const { return parts_; }

 private:
  std::vector<CComPtr<IUnknown>> parts_;
  size_t next_ = 0;
  int calls_ = 0;
  size_t failIndex_ = ~size_t(0);
  HRESULT failResult_ = S_OK;
  std::function<void(size_t)> beforeHandOut_;
};

}  // namespace pipeline_doubles
