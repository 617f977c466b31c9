#include "framework/module_entry.h"

#include "framework/module_entry_lock.h"
#include "framework/xd_exception.h"
#include "platform/system/modules.h"

namespace {

TraceControlBlock gTraceControl{};
TraceControlBlock* gTraceControlList = nullptr;
HMODULE gModule = nullptr;

void SendTraceMessage(USHORT number) {
  for (TraceControlBlock* block = gTraceControlList; block; block = block->next) {
    if (!(block->flags.load() & kTraceModuleFlag)) continue;
    TraceMessage(block->loggerHandle.load(), kTraceMessageFlags, &kFilterModule.traceMessageGuid,
                 number, nullptr);
  }
}

void RegisterTraceProvider() {
  gTraceControl.next = nullptr;
  gTraceControl.registrationHandle = 0;
  gTraceControl.loggerHandle = 0;
  gTraceControl.level = 0;
  gTraceControl.flags = 0;
  gTraceControl.controlGuid = &kFilterModule.traceControlGuid;
  gTraceControlList = &gTraceControl;
  TRACE_GUID_REGISTRATION registration{&kFilterModule.traceControlGuid, nullptr};
  TRACEHANDLE handle = 0;
  // Without a registration the flags stay 0 and nothing is traced.
  if (RegisterTraceGuidsW(TraceControlCallback, &gTraceControl, &kFilterModule.traceControlGuid, 1,
                          &registration, nullptr, nullptr, &handle) == ERROR_SUCCESS)
    gTraceControl.registrationHandle = handle;
}

void UnregisterTraceProviders() {
  for (TraceControlBlock* block = gTraceControlList; block; block = block->next) {
    TRACEHANDLE handle = block->registrationHandle.exchange(0);
    if (handle) UnregisterTraceGuids(handle);
  }
  gTraceControlList = nullptr;
}

// DllMain runs from the module's load and unload.
__attribute__((constructor)) void OnModuleLoad() {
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
    case WMI_DISABLE_EVENTS:
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  if (!block) return ERROR_INVALID_PARAMETER;
  block->loggerHandle = logger;
  block->level = level;
  block->flags = flags;
  return ERROR_SUCCESS;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kFilterModule.clsid) return CLASS_E_CLASSNOTAVAILABLE;
  return CatchHresult([&]() -> HRESULT {
    IPrintPipelineFilter* filter = kFilterModule.createFilter();
    if (!filter) return E_OUTOFMEMORY;
    HRESULT hr = filter->QueryInterface(iid, out);
    filter->Release();
    return hr;
  });
}

HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
