/*
 * Keeps named VARIANT values in a map behind one mutex, so that several threads can add, read and
 * delete them. Values are copied on the way in and again on the way out, and the bag owns the
 * copies until they are replaced, deleted or cleared by its destructor. Names match exactly,
 * including case.
 */
#include "host/pipeline/property_bag.h"

#include <map>
#include <mutex>
#include <new>
#include <string>

namespace xpshost {
namespace {

class CPropertyBag final : public IPrintPipelinePropertyBag {
 public:
  ~CPropertyBag() {
    for (auto& p : values_) VariantClear(&p.second);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPrintPipelinePropertyBag) {
      *out = static_cast<IPrintPipelinePropertyBag*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  // Adds or replaces the value (a deep copy).
  HRESULT AddProperty(const WCHAR* name, const VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    VARIANT copy;
    VariantInit(&copy);
    HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    // The replaced value is moved out and cleared only after the lock is gone. Clearing may
    // release an object, and if its destructor called back into the bag it would wait forever on a
    // mutex this thread already holds.
    VARIANT old;
    VariantInit(&old);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = values_.find(name);
      if (it != values_.end()) {
        old = it->second;
        it->second = copy;
      } else {
        values_.emplace(name, copy);
      }
    }
    VariantClear(&old);
    return S_OK;
  }

  HRESULT GetProperty(const WCHAR* name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    // The caller's old content is overwritten, not cleared, so value should come in empty. When
    // the name is not found it stays empty.
    VariantInit(value);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return E_NOTFOUND;
    // Copied under the lock, as another thread could otherwise clear the stored value meanwhile.
    return VariantCopy(value, &it->second);
  }

  BOOL DeleteProperty(const WCHAR* name) override {
    if (!name) return FALSE;
    VARIANT old;
    VariantInit(&old);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = values_.find(name);
      if (it == values_.end()) return FALSE;
      old = it->second;
      values_.erase(it);
    }
    VariantClear(&old);
    return TRUE;
  }

 private:
  CRefCounted refs_;
  std::mutex mutex_;
  std::map<std::u16string, VARIANT> values_;
};

}  // namespace

HRESULT CreatePropertyBag(IPrintPipelinePropertyBag** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CPropertyBag();
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace xpshost
