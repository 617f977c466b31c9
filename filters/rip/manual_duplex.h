// The hand-off of a manual duplex job: the user-interface request that asks
// the print system to run StartManualDuplex of this module on the desktop of
// the user who printed, the data object that carries it, and the parsing of
// the request's parameter by StartManualDuplex, which starts the maker's
// manual-duplex program with the job's file list.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/pipeline/async_notify.h"

// The notification type of the channel and the request.
extern const PrintAsyncNotificationType kManualDuplexNotificationType;

// What StartManualDuplex is asked to start.
struct ManualDuplexRequest {
  std::u16string program;       // file name of the manual-duplex program ("VqalFileName")
  std::u16string printerName;
  std::u16string duplexModule;  // "VqmdDllName"
  std::u16string fileList;      // path of the file list
};

// The request parameter: "%d %s %d %s %d %s %s" (length and text of the
// program, the printer name and the duplex module, then the file list's
// path). E_INVALIDARG when it would be longer than 259 characters.
HRESULT BuildUiRequestParameter(const ManualDuplexRequest& request, std::u16string* parameter);
// Reads a parameter back. False when a length is not a decimal number, runs
// past the end of the text, or is not followed by the separating space, or
// when the file list's path is empty.
bool ParseUiRequestParameter(const std::u16string& parameter, ManualDuplexRequest* request);
// The request document: asyncPrintUIRequest / v1 / requestOpen / customUI
// (dll "PIPERIP.DLL", entrypoint "StartManualDuplex", bidi "false") holding
// the parameter, XML-escaped. E_INVALIDARG when longer than 1023 characters.
HRESULT BuildUiRequestDocument(const std::u16string& parameter, std::u16string* document);
// Whether a program file name may be started: not empty, no folder, no "..".
bool ProgramNameAllowed(const std::u16string& name);
// Starts the manual-duplex program beside this module with the argument
// vector (program path, printer name, duplex module, language id, file list)
// and waits for it; no shell is involved. The program's exit status, or -1
// when it could not be started.
int RunManualDuplexProgram(const std::string& programPath, const ManualDuplexRequest& request);

// The request as a notification data object: 2048 bytes (the document in
// UTF-16, then zeros) and the notification type. Reference count 1.
class CUiRequestData final : public IPrintAsyncNotifyDataObject {
 public:
  explicit CUiRequestData(const std::u16string& document);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // E_FAIL until filled; E_INVALIDARG for a missing out; else the buffer,
  // its size and the type (a reference is added).
  HRESULT AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override;
  // Releases one reference; returns the status.
  HRESULT ReleaseData() override;

 private:
  ~CUiRequestData() = default;
  std::atomic<LONG> refs_{1};
  HRESULT status_ = E_FAIL;
  std::vector<BYTE> data_;
  PrintAsyncNotificationType type_;
};

// The sender's side of the channel: nothing to do on either event.
class CAsyncNotifyCallback final : public IPrintAsyncNotifyCallback {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT OnEventNotify(IPrintAsyncNotifyChannel*, IPrintAsyncNotifyDataObject*) override { return S_OK; }
  HRESULT ChannelClosed(IPrintAsyncNotifyChannel*, IPrintAsyncNotifyDataObject*) override { return S_OK; }

 private:
  ~CAsyncNotifyCallback() = default;
  std::atomic<LONG> refs_{1};
};

extern "C" {
// Called by the print user-interface host with the request's (unescaped)
// parameter: starts the manual-duplex program and waits for it. Returns a
// constant empty text. Nothing is started for a parameter that does not
// parse or names a program with a folder.
__attribute__((visibility("default"))) const WCHAR* StartManualDuplex(const WCHAR* parameter);
}
