// The entry of a filter module, shared by all five: DllGetClassObject,
// DllCanUnloadNow, DllMain (run from the module's load and unload), and the
// module's event-trace provider. A module supplies only its definition,
// kFilterModule, in one source file.
#pragma once

#include <atomic>

#include "platform/pipeline/pipeline.h"
#include "platform/system/event_trace.h"

// What distinguishes one filter module from another.
struct FilterModuleDefinition {
  CLSID clsid;            // the filter's class
  GUID traceControlGuid;  // the module's trace provider
  GUID traceMessageGuid;  // the GUID its trace messages carry
  // Makes a new filter object with one reference (the caller's). May raise
  // CXDException or std::bad_alloc.
  IPrintPipelineFilter* (*createFilter)();
};

// Defined by each module (constant-initialised, so valid while it loads).
extern const FilterModuleDefinition kFilterModule;

extern "C" {
// Makes a filter object when clsid is the module's: *out receives the interface
// `iid` of a new object (IUnknown or IPrintPipelineFilter; the caller owns the
// only reference). E_POINTER for a null out, CLASS_E_CLASSNOTAVAILABLE for a
// foreign class, the QueryInterface failure (E_NOINTERFACE, the object gone)
// or the creation failure (E_OUTOFMEMORY...). *out is null on any failure.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                void** out);
// S_OK when no filter object of this module is alive, else S_FALSE.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
}

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// Process attach registers the trace provider and sends message 10 (module
// loaded); process detach sends message 11 (module unloading) and
// unregisters. Thread reasons do nothing. Always TRUE.
BOOL DllMain(HMODULE module, DWORD reason, void* reserved);

// Trace messages of the module entry.
constexpr USHORT kTraceModuleLoaded = 10;
constexpr USHORT kTraceModuleUnloading = 11;
// A filter's note (framework/filter_note.h); its argument is the UTF-8 text.
constexpr USHORT kTraceFilterNote = 12;
// Messages go out only while this bit of the enable flags is set.
constexpr ULONG kTraceModuleFlag = 0x4;
// Sequence number, message GUID, time stamp and system information.
constexpr ULONG kTraceMessageFlags = 0x2B;

// The module's trace provider state (a list of one element). Level, flags and
// logger handle are written by the control callback on any thread.
struct TraceControlBlock {
  TraceControlBlock* next;
  std::atomic<TRACEHANDLE> registrationHandle;
  std::atomic<TRACEHANDLE> loggerHandle;
  std::atomic<UCHAR> level;
  std::atomic<ULONG> flags;
  const GUID* controlGuid;
};

// The module's control block (for the host's diagnostics and tests).
const TraceControlBlock& ModuleTraceControl();

// The control callback given to RegisterTraceGuidsW; `context` is a
// TraceControlBlock. WMI_ENABLE_EVENTS stores the buffer's logger handle and
// its level and flags, WMI_DISABLE_EVENTS stores zeros; both return 0. Any
// other code returns ERROR_INVALID_PARAMETER and changes nothing.
ULONG TraceControlCallback(WMIDPREQUESTCODE requestCode, void* context, ULONG* bufferSize,
                           void* buffer);
