/*
 * Connects a filter module to its host: it makes filter objects through the module's definition
 * and runs a trace provider while the module is loaded. The load and unload hooks call DllMain,
 * which registers the provider and installs the note sink, or unregisters the provider again. The
 * control callback stores logger, level and flags in one shared block, and both senders check that
 * block before each message, so tracing can be switched while filters run.
 */
#include "framework/module_entry.h"

#include <string>

#include "framework/filter_note.h"
#include "framework/module_entry_lock.h"
#include "framework/xd_exception.h"
#include "platform/system/modules.h"

namespace {

TraceControlBlock gTraceControl{};
// Null before registration and after unregistration, so the senders then loop over nothing.
TraceControlBlock* gTraceControlList = nullptr;
HMODULE gModule = nullptr;

void SendTraceMessage(USHORT number) {
  for (TraceControlBlock* block = gTraceControlList; block; block = block->next) {
    if (!(block->flags.load() & kTraceModuleFlag)) continue;
    TraceMessage(block->loggerHandle.load(), kTraceMessageFlags, &kFilterModule.traceMessageGuid,
                 number, nullptr);
  }
}

// A filter's note goes out as message kTraceFilterNote with its UTF-8 text.
void SendFilterNote(const std::u16string& text) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // takes its place.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  // The arguments of TraceMessage are pairs of address and length, ended by a null address.
  for (TraceControlBlock* block = gTraceControlList; block; block = block->next) {
    if (!(block->flags.load() & kTraceModuleFlag)) continue;
    TraceMessage(block->loggerHandle.load(), kTraceMessageFlags, &kFilterModule.traceMessageGuid, kTraceFilterNote,
                 utf8.data(), utf8.size(), nullptr);
  }
}

void RegisterTraceProvider() {
  // The block is cleared before registering, because registration may call the control callback at
  // once when a session has already enabled the provider; clearing later would wipe out what it
  // stored.
  gTraceControl.next = nullptr;
  gTraceControl.registrationHandle = 0;
  gTraceControl.loggerHandle = 0;
  gTraceControl.level = 0;
  gTraceControl.flags = 0;
  gTraceControl.controlGuid = &kFilterModule.traceControlGuid;
  gTraceControlList = &gTraceControl;
  SetFilterNoteSink(SendFilterNote);
  TRACE_GUID_REGISTRATION registration{&kFilterModule.traceControlGuid, nullptr};
  TRACEHANDLE handle = 0;
  // Without a registration the flags stay 0 and nothing is traced.
  if (RegisterTraceGuidsW(TraceControlCallback, &gTraceControl, &kFilterModule.traceControlGuid, 1,
                          &registration, nullptr, nullptr, &handle) == ERROR_SUCCESS)
    gTraceControl.registrationHandle = handle;
}

void UnregisterTraceProviders() {
  for (TraceControlBlock* block = gTraceControlList; block; block = block->next) {
    // The exchange leaves 0 behind, so a handle is never unregistered twice.
    TRACEHANDLE handle = block->registrationHandle.exchange(0);
    if (handle) UnregisterTraceGuids(handle);
  }
  gTraceControlList = nullptr;
}

// DllMain runs from the module's load and unload.
__attribute__((constructor)) void OnModuleLoad() {
  // The address of a variable in this module identifies the module. The count stays unchanged
  // because a reference to itself would keep the module from being unloaded.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&gTraceControl), &gModule);
  DllMain(gModule, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnModuleUnload() { DllMain(gModule, DLL_PROCESS_DETACH, nullptr); }

}  // namespace

BOOL DllMain(HMODULE module, DWORD reason, void* reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      RegisterTraceProvider();
      SendTraceMessage(kTraceModuleLoaded);
      break;
    case DLL_PROCESS_DETACH:
      // Sent first, since unregistering empties the list that the sender walks.
      SendTraceMessage(kTraceModuleUnloading);
      UnregisterTraceProviders();
      break;
    default:
      break;
  }
  return TRUE;
}

const TraceControlBlock& ModuleTraceControl() { return gTraceControl; }

ULONG TraceControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG* bufferSize,
                           void* buffer) {
  if (bufferSize) *bufferSize = 0;
  TraceControlBlock* block = static_cast<TraceControlBlock*>(context);
  TRACEHANDLE logger = 0;
  UCHAR level = 0;
  ULONG flags = 0;
  switch (requestCode) {
    case WMI_ENABLE_EVENTS:
      logger = GetTraceLoggerHandle(buffer);
      level = GetTraceEnableLevel(logger);
      flags = GetTraceEnableFlags(logger);
      break;
    // The zeros set above are stored, which clears the flag bit and stops the messages.
    case WMI_DISABLE_EVENTS:
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  if (!block) return ERROR_INVALID_PARAMETER;
  // The flags are stored last: when tracing is switched on, a sender that sees the flag bit finds
  // the logger handle already in place.
  block->loggerHandle = logger;
  block->level = level;
  block->flags = flags;
  return ERROR_SUCCESS;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kFilterModule.clsid) return CLASS_E_CLASSNOTAVAILABLE;
  // createFilter may throw, and an exception must not cross the C interface to the host, so it is
  // turned into an HRESULT.
  return CatchHresult([&]() -> HRESULT {
    IPrintPipelineFilter* filter = kFilterModule.createFilter();
    if (!filter) return E_OUTOFMEMORY;
    HRESULT hr = filter->QueryInterface(iid, out);
    // Drops the creation reference: after a successful query the caller's reference remains, after
    // a failed one the object is destroyed.
    filter->Release();
    return hr;
  });
}

HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
