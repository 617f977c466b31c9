// In-process event tracing. A module registers itself as a trace provider under
// its control GUID; a controller (the host's --trace, a test) starts a logger
// with a sink and enables providers by control GUID with a level and flags.
// Enabling calls the provider's control callback with WMI_ENABLE_EVENTS and a
// buffer that carries a logger handle; the provider then sends messages with
// TraceMessage on that handle, and the logger's sink receives each one.
//
// The registry is process-wide and thread-safe. Provider callbacks and sinks
// run under the registry's lock (which the same thread may take again), so
// they must not wait for another thread that traces.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/com.h"

typedef ULONGLONG TRACEHANDLE;
typedef uint8_t UCHAR;

constexpr TRACEHANDLE INVALID_TRACEHANDLE = ~TRACEHANDLE(0);

enum WMIDPREQUESTCODE : ULONG {
  WMI_GET_ALL_DATA = 0,
  WMI_GET_SINGLE_INSTANCE = 1,
  WMI_SET_SINGLE_INSTANCE = 2,
  WMI_SET_SINGLE_ITEM = 3,
  WMI_ENABLE_EVENTS = 4,
  WMI_DISABLE_EVENTS = 5,
  WMI_ENABLE_COLLECTION = 6,
  WMI_DISABLE_COLLECTION = 7,
  WMI_REGINFO = 8,
  WMI_EXECUTE_METHOD = 9,
};

// A provider's control callback: `context` is the one given at registration;
// `buffer` is a WNODE_HEADER for enable and disable requests. Returns a Win32
// error code (0: handled).
typedef ULONG (*WMIDPREQUEST)(WMIDPREQUESTCODE requestCode, void* context, ULONG* bufferSize,
                              void* buffer);

// The buffer handed to a control callback. HistoricalContext is the logger
// handle to trace on (read it with GetTraceLoggerHandle).
struct WNODE_HEADER {
  ULONG BufferSize;
  ULONG ProviderId;
  ULONGLONG HistoricalContext;
  GUID Guid;
  ULONG ClientContext;
  ULONG Flags;
};

struct TRACE_GUID_REGISTRATION {
  const GUID* Guid;  // a trace GUID of the provider (borrowed)
  HANDLE RegHandle;  // set by RegisterTraceGuidsW
};

// Message flags: which header fields TraceMessage records.
constexpr ULONG TRACE_MESSAGE_SEQUENCE = 0x01;
constexpr ULONG TRACE_MESSAGE_GUID = 0x02;
constexpr ULONG TRACE_MESSAGE_COMPONENTID = 0x04;
constexpr ULONG TRACE_MESSAGE_TIMESTAMP = 0x08;
constexpr ULONG TRACE_MESSAGE_SYSTEMINFO = 0x20;

// ---------------------------------------------------------------------------
// Provider side
// ---------------------------------------------------------------------------

// Registers a provider. callback, controlGuid and registrationHandle are
// required, and guidRegistrations when guidCount > 0 (else
// ERROR_INVALID_PARAMETER). The MOF arguments are accepted and ignored. When a
// logger has already enabled controlGuid, the callback is called with
// WMI_ENABLE_EVENTS before this returns. Returns ERROR_SUCCESS and a non-zero
// *registrationHandle.
ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid,
                          ULONG guidCount, TRACE_GUID_REGISTRATION* guidRegistrations,
                          LPCWSTR mofImagePath, LPCWSTR mofResourceName,
                          TRACEHANDLE* registrationHandle);
// Ends a registration: its callback is not called again. ERROR_INVALID_PARAMETER
// for an unknown handle.
ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle);

// Sends message `messageNumber` of `messageGuid` to the logger behind
// `loggerHandle`. The variable arguments are (const void* data, size_t length)
// pairs ended by a null pointer; a message without arguments passes just the
// null pointer. ERROR_INVALID_HANDLE when the handle is not (or no longer) an
// enabled logger handle; nothing is sent then.
ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, const GUID* messageGuid,
                   USHORT messageNumber, ...);

// The logger handle in a control callback's buffer; INVALID_TRACEHANDLE (and
// ERROR_INVALID_PARAMETER as the last error) for a buffer that is not one.
TRACEHANDLE GetTraceLoggerHandle(void* buffer);
// Level and flags the logger enabled the provider with; 0 for an unknown or
// disabled handle (last error ERROR_INVALID_HANDLE).
UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle);
ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle);

// ---------------------------------------------------------------------------
// Controller side
// ---------------------------------------------------------------------------

// One message as a logger receives it.
struct TraceMessageRecord {
  GUID messageGuid;       // GUID_NULL unless TRACE_MESSAGE_GUID was given
  USHORT messageNumber;
  ULONG messageFlags;
  ULONG sequence;         // process-wide count from 1; 0 unless TRACE_MESSAGE_SEQUENCE
  FILETIME timeStamp;     // zero unless TRACE_MESSAGE_TIMESTAMP
  GUID controlGuid;       // the provider the logger enabled
  std::string module;     // full path of the module that sent the message
  std::vector<BYTE> arguments;  // the argument bytes, concatenated
};

typedef std::function<void(const TraceMessageRecord&)> TraceSink;

// Starts a logger whose sink receives every message sent to it. Returns its
// session handle (non-zero).
TRACEHANDLE StartTraceLogger(TraceSink sink);
// Disables every provider the logger enabled (their callbacks receive
// WMI_DISABLE_EVENTS) and ends the logger. ERROR_INVALID_HANDLE when unknown.
ULONG StopTraceLogger(TRACEHANDLE session);
// Enables (enable TRUE) or disables (FALSE) the provider `controlGuid` for the
// logger `session` with the given flags and level. Registered providers of
// that GUID are called back at once; providers that register later are
// enabled at registration. Enabling again changes level and flags (the
// provider is called back again, with the same logger handle). ERROR_INVALID_HANDLE for
// an unknown session, ERROR_INVALID_PARAMETER for a null GUID.
ULONG EnableTrace(BOOL enable, ULONG enableFlags, UCHAR enableLevel, const GUID* controlGuid,
                  TRACEHANDLE session);
