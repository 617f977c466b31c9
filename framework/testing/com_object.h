// Reference counting and QueryInterface for the test doubles of the pipeline
// interfaces.
#pragma once

#include <atomic>
#include <utility>

#include "platform/com/com.h"

namespace pipeline_doubles {

// Implements IUnknown for an object that implements `Interface`. QueryInterface
// answers IUnknown, Interface and each of `Bases` (which must be base
// interfaces of Interface). The object starts with one reference, owned by
// whoever created it, and deletes itself at the last Release.
template <class Interface, class... Bases>
class CTestObject : public Interface {
 public:
  CTestObject() = default;
  CTestObject(const CTestObject&) = delete;
  CTestObject& operator=(const CTestObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == __uuidof(Interface) || ((iid == __uuidof(Bases)) || ...)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // References held right now (tests check that a filter gave back all it took).
  ULONG ReferenceCount() const { return refs_; }

 protected:
  virtual ~CTestObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Creates a double and hands its first reference to the returned pointer.
template <class T, class... Args>
CComPtr<T> MakeObject(Args&&... args) {
  CComPtr<T> p;
  p.Attach(new T(std::forward<Args>(args)...));
  return p;
}

}  // namespace pipeline_doubles
