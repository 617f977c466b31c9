// The print system's asynchronous user-interface host, as xpsprint plays it:
// the notification service a filter reaches through "PrintClassFactory",
// whose channels take "customUI" requests (run a module's entry point on the
// desktop of the user who printed). Requests wait until the job has printed;
// then each loads its module from the modules folder and calls the entry
// point with the request's text, unescaped.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pipeline/async_notify.h"

namespace xpshost {

struct CustomUiRequest {
  std::string module;      // a module file name ("PIPERIP.DLL")
  std::string entryPoint;  // its export
  std::u16string text;     // the element's text, unescaped
};

// Reads a request document (UTF-16 text up to its first NUL): root
// asyncPrintUIRequest of the request namespace, v1, requestOpen, customUI
// with dll and entrypoint. False with *fault for anything else (a DTD, a
// module name with a folder or "..").
bool ParseCustomUiRequest(const BYTE* data, size_t size, CustomUiRequest* request, std::string* fault);

class PrintUiHost {
 public:
  explicit PrintUiHost(std::string moduleFolder);
  ~PrintUiHost();
  PrintUiHost(const PrintUiHost&) = delete;
  PrintUiHost& operator=(const PrintUiHost&) = delete;

  // A new notification service object (thread-safe; the object keeps the
  // host alive).
  HRESULT CreateNotify(IPrintAsyncNotify** notify);
  // Runs the requests received so far, in order, on the calling thread, and
  // forgets them. False with *fault when one cannot be read or its module or
  // entry point cannot be found (the later ones still run).
  bool RunRequests(std::string* fault);
  // Forgets the requests (a job that did not print).
  void DropRequests();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace xpshost
