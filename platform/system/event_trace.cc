/*
 * Carries trace messages from providers to logger sinks within one process. One registry holds
 * registrations, sessions and enablements under a single recursive lock; an enablement joins a
 * session to a control GUID, and its key is the logger handle a provider traces on. EnableTrace
 * stores the enablement and calls back the providers already registered, while RegisterTraceGuidsW
 * catches up a provider that comes later. TraceMessage follows the logger handle to the
 * enablement, from there to the session, and so to the sink.
 */
#include "platform/system/event_trace.h"

#include <cstdarg>
#include <map>
#include <mutex>

#include "platform/system/last_error.h"
#include "platform/system/module_address.h"

namespace {

// The context pointer is borrowed and handed back to the callback as it came, so it must stay
// valid until the provider is unregistered.
struct Registration {
  WMIDPREQUEST callback;
  void* context;
  GUID controlGuid;
};

// There is at most one per session and control GUID, since EnableTrace looks for an existing one
// before it makes a new handle.
struct Enablement {
  TRACEHANDLE session;
  GUID controlGuid;
  UCHAR level;
  ULONG flags;
};

struct Registry {
  // Recursive because callbacks and sinks run with the lock held and may call the tracing
  // functions again, as a callback does to read its level.
  std::recursive_mutex lock;
  // Registrations, sessions and loggers draw from this one counter, so a handle of one kind is not
  // found in the map of another. Starting above 0 leaves 0 free to mean no handle.
  TRACEHANDLE nextHandle = 0x5A000001;
  ULONG nextSequence = 1;
  std::map<TRACEHANDLE, Registration> registrations;
  std::map<TRACEHANDLE, TraceSink> sessions;
  std::map<TRACEHANDLE, Enablement> enablements;  // by logger handle

  TRACEHANDLE NewHandle() { return nextHandle++; }

  // The logger handle of (session, control GUID), or 0.
  TRACEHANDLE FindEnablement(TRACEHANDLE session, const GUID& controlGuid) const {
    for (const auto& [logger, e] : enablements)
      if (e.session == session && e.controlGuid == controlGuid) return logger;
    return 0;
  }

  // Calls one provider's control callback for an enablement.
  static void Notify(const Registration& r, WMIDPREQUESTCODE code, TRACEHANDLE logger) {
    WNODE_HEADER header{};
    header.BufferSize = sizeof header;
    // The logger handle travels in this field; GetTraceLoggerHandle takes it out again on the
    // provider's side.
    header.HistoricalContext = logger;
    header.Guid = r.controlGuid;
    ULONG size = sizeof header;
    // The callback's result is dropped, so a provider that reports an error stays registered and
    // enabled.
    r.callback(code, r.context, &size, &header);
  }

  void NotifyAll(const GUID& controlGuid, WMIDPREQUESTCODE code, TRACEHANDLE logger) {
    // A callback may unregister; walk a copy.
    std::map<TRACEHANDLE, Registration> current = registrations;
    // The count in the live map skips a provider that an earlier callback of this walk has
    // unregistered.
    for (const auto& [handle, r] : current)
      if (r.controlGuid == controlGuid && registrations.count(handle)) Notify(r, code, logger);
  }

  // The pointer leads into the map, so use it under the lock and before anything can erase the
  // enablement.
  const Enablement* Find(TRACEHANDLE logger) const {
    auto it = enablements.find(logger);
    return it == enablements.end() ? nullptr : &it->second;
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every module's unload
  return *registry;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST callback, void* context, const GUID* controlGuid,
                          ULONG guidCount, TRACE_GUID_REGISTRATION* guidRegistrations,
                          LPCWSTR mofImagePath, LPCWSTR mofResourceName,
                          TRACEHANDLE* registrationHandle) {
  if (!callback || !controlGuid || !registrationHandle || (guidCount > 0 && !guidRegistrations))
    return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  TRACEHANDLE handle = reg.NewHandle();
  Registration r{callback, context, *controlGuid};
  // The registration and the caller's handle are both in place before the callback below runs, so
  // the callback can already use the handle, even to unregister.
  reg.registrations[handle] = r;
  for (ULONG i = 0; i < guidCount; ++i)
    guidRegistrations[i].RegHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
  *registrationHandle = handle;
  for (const auto& [logger, e] : reg.enablements)
    if (e.controlGuid == *controlGuid) {
      // Announces the first matching enablement, the one with the lowest logger handle. The loop
      // must end after the callback, which may have changed the map being walked; r is a local
      // copy for the same reason.
      Registry::Notify(r, WMI_ENABLE_EVENTS, logger);
      break;
    }
  return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE registrationHandle) {
  Registry& reg = TheRegistry();
  // Waits for a callback running on another thread, so once this returns the context is no longer
  // in use there. The provider gets no disable request.
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  return reg.registrations.erase(registrationHandle) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

__attribute__((noinline)) ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags,
                                             const GUID* messageGuid, USHORT messageNumber, ...) {
  // The return address tells which module sent the message. Inlining would make it the address of
  // the caller's own caller, hence noinline.
  const void* caller = __builtin_extract_return_addr(__builtin_return_address(0));
  TraceMessageRecord record{};
  record.messageNumber = messageNumber;
  record.messageFlags = messageFlags;
  if ((messageFlags & TRACE_MESSAGE_GUID) && messageGuid) record.messageGuid = *messageGuid;
  if (messageFlags & TRACE_MESSAGE_TIMESTAMP) CoFileTimeNow(&record.timeStamp);
  va_list args;
  // The signature is fixed: the last named parameter is a USHORT, which the
  // call promotes to int. The compilers' va_start finds the variable
  // arguments from the frame, not from that parameter's type, so this is
  // sound on every target we build for; clang warns about it all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, messageNumber);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  // The null test comes before the length is read, so the closing null needs no length. Pairs of 4
  // and 2 bytes give 6 argument bytes. Lengths must be passed as size_t, because variable
  // arguments are not converted.
  while (const void* data = va_arg(args, const void*)) {
    size_t length = va_arg(args, size_t);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    record.arguments.insert(record.arguments.end(), bytes, bytes + length);
  }
  va_end(args);
  // Gathering the arguments and finding the module happen before the lock is taken, so they do not
  // hold up other threads.
  record.module = ModulePathOfAddress(caller);

  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  const Enablement* e = reg.Find(loggerHandle);
  auto session = e ? reg.sessions.find(e->session) : reg.sessions.end();
  // Also covers an unknown logger handle, for which e is null; past this line e can be
  // dereferenced.
  if (session == reg.sessions.end()) return ERROR_INVALID_HANDLE;
  record.controlGuid = e->controlGuid;
  // Numbered under the lock and after the handle check, so a refused message uses up no number.
  if (messageFlags & TRACE_MESSAGE_SEQUENCE) record.sequence = reg.nextSequence++;
  // A copy: the sink may stop its own logger.
  TraceSink sink = session->second;
  // A logger may have an empty sink; its messages are dropped and still count as sent.
  if (sink) sink(record);
  return ERROR_SUCCESS;
}

TRACEHANDLE GetTraceLoggerHandle(void* buffer) {
  const WNODE_HEADER* header = static_cast<const WNODE_HEADER*>(buffer);
  if (!header || header->BufferSize < sizeof(WNODE_HEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_TRACEHANDLE;
  }
  return header->HistoricalContext;
}

UCHAR GetTraceEnableLevel(TRACEHANDLE loggerHandle) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  const Enablement* e = reg.Find(loggerHandle);
  if (!e) SetLastError(ERROR_INVALID_HANDLE);
  // An enabled level of 0 looks the same as a failure here; the last error tells them apart, but
  // success does not clear it.
  return e ? e->level : 0;
}

ULONG GetTraceEnableFlags(TRACEHANDLE loggerHandle) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  const Enablement* e = reg.Find(loggerHandle);
  if (!e) SetLastError(ERROR_INVALID_HANDLE);
  return e ? e->flags : 0;
}

TRACEHANDLE StartTraceLogger(TraceSink sink) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  TRACEHANDLE session = reg.NewHandle();
  reg.sessions[session] = std::move(sink);
  return session;
}

ULONG StopTraceLogger(TRACEHANDLE session) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  if (!reg.sessions.count(session)) return ERROR_INVALID_HANDLE;
  // The GUIDs are collected first because EnableTrace erases from the map this loop walks.
  std::vector<GUID> enabled;
  for (const auto& [logger, e] : reg.enablements)
    if (e.session == session) enabled.push_back(e.controlGuid);
  for (const GUID& controlGuid : enabled) EnableTrace(FALSE, 0, 0, &controlGuid, session);
  // Has to follow the disabling, since EnableTrace refuses a session that is no longer listed.
  reg.sessions.erase(session);
  return ERROR_SUCCESS;
}

ULONG EnableTrace(BOOL enable, ULONG enableFlags, UCHAR enableLevel, const GUID* controlGuid,
                  TRACEHANDLE session) {
  if (!controlGuid) return ERROR_INVALID_PARAMETER;
  Registry& reg = TheRegistry();
  std::lock_guard<std::recursive_mutex> lock(reg.lock);
  if (!reg.sessions.count(session)) return ERROR_INVALID_HANDLE;
  TRACEHANDLE logger = reg.FindEnablement(session, *controlGuid);
  if (!enable) {
    if (!logger) return ERROR_SUCCESS;
    // Providers are told before the enablement goes, so in the callback they can still read level
    // and flags and send last messages.
    reg.NotifyAll(*controlGuid, WMI_DISABLE_EVENTS, logger);
    reg.enablements.erase(logger);
    return ERROR_SUCCESS;
  }
  if (!logger) logger = reg.NewHandle();
  // Stored before the callbacks run, which look up level and flags by this handle. Enabling again
  // overwrites the entry under the same key.
  reg.enablements[logger] = Enablement{session, *controlGuid, enableLevel, enableFlags};
  reg.NotifyAll(*controlGuid, WMI_ENABLE_EVENTS, logger);
  return ERROR_SUCCESS;
}
