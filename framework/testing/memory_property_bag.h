// An IPrintPipelinePropertyBag over a map, recording the names asked for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

class CMemoryPropertyBag final : public CTestObject<IPrintPipelinePropertyBag> {
 public:
  // Stores a copy of *value under name (replacing); E_POINTER for null.
  HRESULT AddProperty(const WCHAR* name, const VARIANT* value) override;
  // Copies the value into *value; E_NOTFOUND for an unknown name.
  HRESULT GetProperty(const WCHAR* name, VARIANT* value) override;
  BOOL DeleteProperty(const WCHAR* name) override;

  void Set(const std::u16string& name, const CComVariant& value) { values_[name] = value; }
  // Names passed to GetProperty, in order.
  const std::vector<std::u16string>& Requested() const { return requested_; }

 private:
  std::map<std::u16string, CComVariant> values_;
  std::vector<std::u16string> requested_;
};

}  // namespace pipeline_doubles
