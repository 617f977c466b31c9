// The exception that carries an HRESULT inside a module, and the helpers that
// raise it and turn it back into an HRESULT at every boundary (COM methods,
// SAX events, hooks, C callbacks), so that no exception leaves a module.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/com.h"

// Thrown by value, caught by reference. One member: the failure code.
class CXDException {
 public:
  explicit CXDException(HRESULT code) : hr(code) {}
  HRESULT hr;
};

// Throws CXDException(hr); never returns.
[[noreturn]] void Raise(HRESULT hr);

// Raises hr when it is a failure; returns it (a success code) otherwise.
inline HRESULT RaiseIfFailed(HRESULT hr) {
  if (FAILED(hr)) Raise(hr);
  return hr;
}

// Runs fn at a catch boundary and returns its HRESULT (S_OK for a callable
// returning void). CXDException becomes its HRESULT, std::bad_alloc
// E_OUTOFMEMORY, any other exception E_FAIL; nothing propagates.
template <class F>
HRESULT CatchHresult(F&& fn) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(std::forward<F>(fn)())>) {
      std::forward<F>(fn)();
      return S_OK;
    } else {
      return std::forward<F>(fn)();
    }
  } catch (const CXDException& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
