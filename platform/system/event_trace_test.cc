/*
 * Tests tracing from both ends: a Provider records what its control callback is told, and a Logger
 * keeps the messages its sink receives. A typical test registers the one, enables it through the
 * other's session, and sends messages on the logger handle the callback stored. The registry is
 * shared by the whole process, so both helpers undo their registration or session when destroyed,
 * and sequence numbers run on from one test to the next.
 */
#include "platform/system/event_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/module_address.h"

namespace {

constexpr GUID kControl = {0x3d5e8a10, 0x6c2b, 0x4f7e, {0x91, 0x0a, 0x5b, 0x44, 0xe2, 0x17, 0xc8, 0x33}};
constexpr GUID kMessages = {0x7a1f0c62, 0x2e94, 0x4b03, {0x86, 0x5d, 0x0f, 0xb9, 0x31, 0x7e, 0x4a, 0xd1}};

// A provider that remembers what its control callback was told.
struct Provider {
  struct Call {
    WMIDPREQUESTCODE code;
    TRACEHANDLE logger;
    UCHAR level;
    ULONG flags;
  };
  std::vector<Call> calls;
  TRACEHANDLE registration = 0;
  TRACEHANDLE logger = 0;

  // Asks for level and flags while the registry is still inside the callback, which works because
  // the lock is recursive. On a disable request the old values are still there, as the enablement
  // is erased afterwards.
  static ULONG Callback(WMIDPREQUESTCODE code, void* context, ULONG* size, void* buffer) {
    Provider* self = static_cast<Provider*>(context);
    TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
    self->calls.push_back(Call{code, logger, GetTraceEnableLevel(logger), GetTraceEnableFlags(logger)});
    // Set back to 0 on disable, so a test that wants the old handle must save it first.
    self->logger = code == WMI_ENABLE_EVENTS ? logger : 0;
    return ERROR_SUCCESS;
  }
  ULONG Register() {
    TRACE_GUID_REGISTRATION guid{&kControl, nullptr};
    // Passes this as the context, so a registered Provider must stay at its address. The local
    // guid may go, because the registry does not keep a pointer to it.
    return RegisterTraceGuidsW(Callback, this, &kControl, 1, &guid, nullptr, nullptr, &registration);
  }
  ~Provider() {
    // Without this the registry would go on calling back into a destroyed object.
    if (registration) UnregisterTraceGuids(registration);
  }
};

struct Logger {
  // The sink captures this, so a Logger must not be copied or moved. The session starts before
  // messages is constructed, which does no harm: nothing can arrive until a provider is enabled
  // for it.
  Logger() : session(StartTraceLogger([this](const TraceMessageRecord& m) { messages.push_back(m); })) {}
  // Runs before messages is destroyed, so the sink does not outlive the vector it fills.
  ~Logger() { StopTraceLogger(session); }
  TRACEHANDLE session;
  std::vector<TraceMessageRecord> messages;
};

TEST(EventTrace, EnableTraceDisable) {
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  EXPECT_NE(provider.registration, 0u);
  EXPECT_TRUE(provider.calls.empty());

  Logger logger;
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 5, &kControl, logger.session), ERROR_SUCCESS);
  ASSERT_EQ(provider.calls.size(), 1u);
  EXPECT_EQ(provider.calls[0].code, WMI_ENABLE_EVENTS);
  EXPECT_NE(provider.calls[0].logger, 0u);
  EXPECT_EQ(provider.calls[0].level, 5);
  EXPECT_EQ(provider.calls[0].flags, 0x4u);

  const uint32_t value = 0xA1B2C3D4;
  const char text[] = "pg";
  // 0x2B is sequence 0x01, GUID 0x02, timestamp 0x08 and system info 0x20. The length 2 is written
  // as size_t because a plain int would be read back with the wrong type; it leaves out the
  // terminator of "pg".
  ASSERT_EQ(TraceMessage(provider.logger, 0x2B, &kMessages, 10, &value, sizeof value, text, size_t(2), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(TraceMessage(provider.logger, TRACE_MESSAGE_SEQUENCE, &kMessages, 11, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(logger.messages.size(), 2u);
  const TraceMessageRecord& first = logger.messages[0];
  EXPECT_EQ(first.messageNumber, 10);
  EXPECT_EQ(first.messageGuid, kMessages);
  EXPECT_EQ(first.controlGuid, kControl);
  EXPECT_EQ(first.module, ExecutablePath());
  // The high half of a FILETIME for the present day is not zero, so this shows that a time was
  // recorded.
  EXPECT_NE(first.timeStamp.dwHighDateTime, 0u);
  // Expects the bytes of value as they lie in memory, then p and g, 6 in all, whatever the byte
  // order of the machine.
  std::vector<BYTE> arguments(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4);
  arguments.push_back('p');
  arguments.push_back('g');
  EXPECT_EQ(first.arguments, arguments);
  // Only the fields the flags ask for are filled.
  const TraceMessageRecord& second = logger.messages[1];
  EXPECT_EQ(second.messageGuid, GUID_NULL);
  EXPECT_EQ(second.timeStamp.dwHighDateTime, 0u);
  // Compares the order, not fixed numbers, because other tests in the process draw on the same
  // counter.
  EXPECT_GT(second.sequence, first.sequence);

  // Enabling again changes level and flags under the same handle.
  ASSERT_EQ(EnableTrace(TRUE, 0x6, 2, &kControl, logger.session), ERROR_SUCCESS);
  ASSERT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(provider.calls[1].logger, provider.calls[0].logger);
  EXPECT_EQ(provider.calls[1].flags, 0x6u);

  // Saved now, since the disable callback sets provider.logger to 0.
  TRACEHANDLE old = provider.logger;
  ASSERT_EQ(EnableTrace(FALSE, 0, 0, &kControl, logger.session), ERROR_SUCCESS);
  ASSERT_EQ(provider.calls.size(), 3u);
  EXPECT_EQ(provider.calls[2].code, WMI_DISABLE_EVENTS);
  EXPECT_EQ(TraceMessage(old, 0x2B, &kMessages, 12, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetTraceEnableFlags(old), 0u);
  // Still two: the message on the old handle was refused before it could reach the sink.
  EXPECT_EQ(logger.messages.size(), 2u);
}

TEST(EventTrace, ProviderRegisteringLaterIsEnabledAtRegistration) {
  Logger logger;
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 3, &kControl, logger.session), ERROR_SUCCESS);
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  // The enabling came before there was a provider to call, so this one call was made by the
  // registration itself.
  ASSERT_EQ(provider.calls.size(), 1u);
  EXPECT_EQ(provider.calls[0].code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(provider.calls[0].level, 3);
  EXPECT_EQ(TraceMessage(provider.logger, 0x2B, &kMessages, 10, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(logger.messages.size(), 1u);
}

TEST(EventTrace, UnregisteredProviderAndStoppedLoggerHearNothing) {
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  ASSERT_EQ(UnregisterTraceGuids(provider.registration), ERROR_SUCCESS);
  EXPECT_EQ(UnregisterTraceGuids(provider.registration), ERROR_INVALID_PARAMETER);
  // Keeps the destructor from unregistering a second time.
  provider.registration = 0;
  {
    // The inner scope makes the Logger's destructor stop the session, so the check below covers
    // the disable request as well as the enable request.
    Logger logger;
    ASSERT_EQ(EnableTrace(TRUE, 0x4, 3, &kControl, logger.session), ERROR_SUCCESS);
  }
  EXPECT_TRUE(provider.calls.empty());

  Provider second;
  ASSERT_EQ(second.Register(), ERROR_SUCCESS);
  // An empty sink is enough, as this part sends no messages and looks at callbacks alone.
  TRACEHANDLE session = StartTraceLogger(nullptr);
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 3, &kControl, session), ERROR_SUCCESS);
  ASSERT_EQ(StopTraceLogger(session), ERROR_SUCCESS);
  // One call for the enable and one that StopTraceLogger caused by disabling the provider.
  ASSERT_EQ(second.calls.size(), 2u);
  EXPECT_EQ(second.calls[1].code, WMI_DISABLE_EVENTS);
  EXPECT_EQ(StopTraceLogger(session), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EnableTrace(TRUE, 0x4, 3, &kControl, session), ERROR_INVALID_HANDLE);
}

TEST(EventTrace, MessagesReachOnlyTheirLogger) {
  constexpr GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  Logger mine, other;
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 1, &kControl, mine.session), ERROR_SUCCESS);
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 1, &kOther, other.session), ERROR_SUCCESS);
  // provider.logger belongs to the first session; enabling kOther called no provider, so it left
  // the handle alone.
  ASSERT_EQ(TraceMessage(provider.logger, 0x2B, &kMessages, 10, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(mine.messages.size(), 1u);
  EXPECT_TRUE(other.messages.empty());
}

TEST(EventTrace, RefusesMissingArguments) {
  TRACE_GUID_REGISTRATION guid{&kControl, nullptr};
  TRACEHANDLE handle = 0;
  int context = 0;
  // Each of the four calls leaves out one required argument and keeps the rest valid. The int
  // context is not a Provider, which does not matter because the refusal comes before a callback
  // could run.
  EXPECT_EQ(RegisterTraceGuidsW(nullptr, &context, &kControl, 1, &guid, nullptr, nullptr, &handle),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterTraceGuidsW(Provider::Callback, &context, nullptr, 1, &guid, nullptr, nullptr, &handle),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterTraceGuidsW(Provider::Callback, &context, &kControl, 1, nullptr, nullptr, nullptr, &handle),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterTraceGuidsW(Provider::Callback, &context, &kControl, 1, &guid, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(GetTraceLoggerHandle(nullptr), INVALID_TRACEHANDLE);
  // Session 1 is unknown as well, but the null GUID is checked first and decides the error.
  EXPECT_EQ(EnableTrace(TRUE, 0, 0, nullptr, 1), ERROR_INVALID_PARAMETER);
}

TEST(EventTrace, ConcurrentMessagesAllArriveOnce) {
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  std::set<ULONG> sequences;
  // The set needs no lock of its own, because sinks run under the registry's lock.
  TRACEHANDLE session = StartTraceLogger([&](const TraceMessageRecord& m) { sequences.insert(m.sequence); });
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 1, &kControl, session), ERROR_SUCCESS);
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) TraceMessage(provider.logger, 0x2B, &kMessages, 10, nullptr);
    });
  // Joined before the logger stops; a message sent after that would be refused and missing from
  // the count.
  for (std::thread& t : threads) t.join();
  StopTraceLogger(session);
  // 4 threads times 250 messages make 1000 different numbers. A lost message or a number given out
  // twice would leave the set smaller.
  EXPECT_EQ(sequences.size(), size_t(kThreads * kEach));
}

}  // namespace
