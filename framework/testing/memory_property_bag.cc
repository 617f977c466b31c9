/*
 * Keeps properties in a map of copied variants, so later changes to a caller's VARIANT do not
 * reach the bag.
 */
#include "framework/testing/memory_property_bag.h"

namespace pipeline_doubles {

HRESULT CMemoryPropertyBag::AddProperty(const WCHAR* name, const VARIANT* value) {
  if (!name || !value) return E_POINTER;
  // Copying into a local first keeps the old value when VariantCopy fails.
  CComVariant copy;
  HRESULT hr = VariantCopy(&copy, value);
  if (FAILED(hr)) return hr;
  values_[name] = copy;
  return S_OK;
}

HRESULT CMemoryPropertyBag::GetProperty(const WCHAR* name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  // Recorded before the lookup, so unknown names are listed too.
  requested_.emplace_back(name);
  auto it = values_.find(name);
  if (it == values_.end()) return E_NOTFOUND;
  return VariantCopy(value, &it->second);
}

BOOL CMemoryPropertyBag::DeleteProperty(const WCHAR* name) {
  return name && values_.erase(name) ? TRUE : FALSE;
}

}  // namespace pipeline_doubles
