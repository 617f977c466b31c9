// A filter module for the signal tests (blocking_filter.so): at the job's
// first page (or the page the property "WaitAtPage" numbers; the pages
// before it are forwarded) it writes a line to the descriptor that the job's
// property "ReadyFd" names (or, for a tool that takes no properties, the
// environment's BLOCKING_FILTER_READY_FD), then waits there until the job is
// shut down. The test
// that started xpsprint reads the line and knows where the job stands.
#include <unistd.h>

#include <cstdlib>

#include "host/testing/test_filter.h"

using xpshost::testing::TestFilter;

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<TestFilter> filter = TestFilter::Make([pages = 0](TestFilter& self, IUnknown* part) mutable -> HRESULT {
    CComPtr<IFixedPage> page;
    if (FAILED(page.QueryFrom(part))) return self.Forward(part);
    CComVariant waitAt;
    if (SUCCEEDED(self.bag()->GetProperty(u"WaitAtPage", &waitAt)) && waitAt.vt == VT_I4 && ++pages < waitAt.lVal)
      return self.Forward(part);
    CComVariant fd;
    int readyFd = -1;
    if (SUCCEEDED(self.bag()->GetProperty(u"ReadyFd", &fd)) && fd.vt == VT_I4) readyFd = fd.lVal;
    else if (const char* env = std::getenv("BLOCKING_FILTER_READY_FD")) readyFd = std::atoi(env);
    if (readyFd >= 0 && write(readyFd, "waiting\n", 8) != 8) return E_FAIL;
    while (!self.shutdownRequested()) usleep(1000);
    return self.Forward(part);
  });
  return filter->QueryInterface(iid, out);
}

// Stays loaded: the process ends soon after the job.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
}
