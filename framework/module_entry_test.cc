/*
 * Runs the module's exported entry points inside the test binary, with a factory whose outcome the
 * first test chooses through gCreation. That test checks that factory failures come back as an
 * HRESULT and leave the module unloadable. The other two open a trace session through
 * TraceCapture, enable the test provider on it and read the module's live trace block to see what
 * the callback and the process notices changed.
 */
#include "framework/module_entry.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "framework/module_entry_lock.h"
#include "framework/pipeline_filter.h"
#include "framework/xd_exception.h"

namespace {

// How the test module's factory behaves.
enum class Creation { kFilter, kRaise, kBadAlloc, kOtherException, kNothing };
// Shared state: set it before asking for a class object, and put kFilter back afterwards so that
// later creations succeed.
Creation gCreation = Creation::kFilter;

IPrintPipelineFilter* CreateTestFilter() {
  switch (gCreation) {
    case Creation::kFilter: return new CPipelineFilter();
    // Raise leaves by exception; if it returned, control would run into the next label and the
    // result would be E_OUTOFMEMORY, not E_ACCESSDENIED.
    case Creation::kRaise: Raise(E_ACCESSDENIED);
    case Creation::kBadAlloc: throw std::bad_alloc();
    case Creation::kOtherException: throw std::runtime_error("unexpected");
    case Creation::kNothing: return nullptr;
  }
  return nullptr;
}

constexpr CLSID kTestClsid = {0x2f1d6a40, 0x5b7e, 0x4c11, {0x9a, 0x3e, 0x71, 0x0c, 0x44, 0x8b, 0x2d, 0x95}};
constexpr GUID kTestTraceControl = {0x8c0b3e21, 0x4f6a, 0x4d9b, {0xa0, 0x57, 0x1e, 0x62, 0x93, 0xc4, 0x7a, 0x08}};

}  // namespace

// The module definition of the test binary, which links the module entry.
const FilterModuleDefinition kFilterModule = {
    kTestClsid,
    kTestTraceControl,
    {0x5e47c2d9, 0x0b18, 0x4a6f, {0x8d, 0x21, 0xc5, 0x3a, 0x9e, 0x70, 0x16, 0xb4}},
    CreateTestFilter,
};

namespace {

TEST(DllGetClassObject, NoExceptionLeavesTheModule) {
  struct Case {
    const char* name;
    Creation creation;
    HRESULT expected;
  };
  const Case cases[] = {
      {"CXDException", Creation::kRaise, E_ACCESSDENIED},
      {"allocation failure", Creation::kBadAlloc, E_OUTOFMEMORY},
      {"any other exception", Creation::kOtherException, E_FAIL},
      {"no object", Creation::kNothing, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCreation = c.creation;
    // A non-null start value shows that a failed call clears the out pointer rather than leaving
    // it alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(kTestClsid, IID_IPrintPipelineFilter, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    // A failed creation must not leave a lock behind, or the module could not be unloaded.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
  }
  gCreation = Creation::kFilter;
  IUnknown* object = nullptr;
  ASSERT_EQ(DllGetClassObject(kTestClsid, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  // The one live object holds the one lock, and its last Release gives it back.
  EXPECT_EQ(ModuleLockCount(), 1);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// Messages of one logger, collected.
struct TraceCapture {
  TraceCapture() {
    // The lambda stores this, so the capture must stay where it was built. The destructor stops
    // the session before numbers is destroyed.
    session = StartTraceLogger([this](const TraceMessageRecord& m) { numbers.push_back(m.messageNumber); });
  }
  ~TraceCapture() { StopTraceLogger(session); }
  TRACEHANDLE session;
  std::vector<USHORT> numbers;
};

TEST(TraceControlCallback, EnableDisableAndOtherRequests) {
  TraceCapture capture;
  ASSERT_EQ(EnableTrace(TRUE, 0x6, 3, &kTestTraceControl, capture.session), ERROR_SUCCESS);
  // The module's own provider was called back with the logger's settings.
  const TraceControlBlock& module = ModuleTraceControl();
  // module refers to the live block and follows later changes; this copy serves the header and the
  // comparisons below.
  TRACEHANDLE logger = module.loggerHandle;
  ASSERT_NE(logger, 0u);
  EXPECT_EQ(module.level, 3);
  EXPECT_EQ(module.flags, 0x6u);

  WNODE_HEADER header{};
  header.BufferSize = sizeof header;
  header.HistoricalContext = logger;
  TraceControlBlock block{};
  // Values unlike the module's own (level 3, flags 0x6), so that a write by a refused request
  // would show.
  block.loggerHandle = 99;
  block.level = 2;
  block.flags = 0x4;
  const WMIDPREQUESTCODE others[] = {WMI_GET_ALL_DATA, WMI_SET_SINGLE_ITEM, WMI_ENABLE_COLLECTION,
                                     WMI_DISABLE_COLLECTION, WMI_EXECUTE_METHOD,
                                     static_cast<WMIDPREQUESTCODE>(77)};
  for (WMIDPREQUESTCODE code : others) {
    SCOPED_TRACE(code);
    // Set again for each code, because the callback zeroes it even when it refuses the request.
    ULONG size = sizeof header;
    EXPECT_EQ(TraceControlCallback(code, &block, &size, &header), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(block.loggerHandle, 99u);
    EXPECT_EQ(block.level, 2);
    EXPECT_EQ(block.flags, 0x4u);
  }
  ULONG size = sizeof header;
  // Enabling fills the block passed in: 99, 2 and 0x4 become the session's handle, 3 and 0x6.
  EXPECT_EQ(TraceControlCallback(WMI_ENABLE_EVENTS, &block, &size, &header), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(block.loggerHandle, logger);
  EXPECT_EQ(block.level, 3);
  EXPECT_EQ(block.flags, 0x6u);
  EXPECT_EQ(TraceControlCallback(WMI_DISABLE_EVENTS, &block, &size, &header), ERROR_SUCCESS);
  EXPECT_EQ(block.loggerHandle, 0u);
  EXPECT_EQ(block.level, 0);
  EXPECT_EQ(block.flags, 0u);

  ASSERT_EQ(EnableTrace(FALSE, 0, 0, &kTestTraceControl, capture.session), ERROR_SUCCESS);
  EXPECT_EQ(module.loggerHandle, 0u);
  EXPECT_EQ(module.flags, 0u);
}

TEST(DllMain, ProcessDetachAndAttachTraceAndReRegister) {
  TraceCapture capture;
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 1, &kTestTraceControl, capture.session), ERROR_SUCCESS);
  const TraceControlBlock& module = ModuleTraceControl();
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(DllMain(nullptr, DLL_THREAD_DETACH, nullptr), TRUE);
  EXPECT_TRUE(capture.numbers.empty());

  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(module.registrationHandle, 0u);
  // The message arrived, so the unload is traced while the provider is still registered;
  // unregistering first would lose it.
  EXPECT_EQ(capture.numbers, std::vector<USHORT>{kTraceModuleUnloading});
  // Unregistered: enabling again reaches nobody.
  ASSERT_EQ(EnableTrace(TRUE, 0x5, 1, &kTestTraceControl, capture.session), ERROR_SUCCESS);
  EXPECT_EQ(module.flags, 0x4u);

  // Attach registers again; the logger already enabled the GUID, so the
  // provider is enabled during registration and traces the load.
  EXPECT_EQ(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_NE(module.registrationHandle, 0u);
  EXPECT_EQ(module.flags, 0x5u);
  EXPECT_EQ(capture.numbers, (std::vector<USHORT>{kTraceModuleUnloading, kTraceModuleLoaded}));
}

}  // namespace
