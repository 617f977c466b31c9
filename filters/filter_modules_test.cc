// Loads each built filter module and drives its exported entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/testing/filter_rig.h"
#include "platform/pipeline/pipeline.h"
#include "platform/system/event_trace.h"
#include "tests/support/tool_run.h"

namespace {

using namespace pipeline_doubles;

// One row of the module table. Every test below runs once for each row, so a field here changes
// what all of them expect of that module.
struct ModuleCase {
  const char* file;
  CLSID clsid;
  GUID traceControl;
  // Exports beyond DllGetClassObject and DllCanUnloadNow. The export test compares whole sets, so
  // a new entry point of a module must be listed here as well.
  std::vector<std::string> extraExports;
  // The filter passes parts on (the Rip filter writes printer data instead).
  bool forwardsParts = true;
};

// Names the case by its module file in test listings and failure messages.
void PrintTo(const ModuleCase& c, std::ostream* out) { *out << c.file; }

// Class ids must differ from row to row, because ForeignClsid finds the current row by its id and
// takes the next row's id as a foreign one. The file name up to the dot becomes the test name, so
// it may hold letters, digits and underscores only.
const ModuleCase kModules[] = {
    {"pipeprep.so",
     {0xE16B816C, 0xD1FB, 0x43C8, {0x9B, 0x0F, 0x0D, 0x68, 0xAC, 0xAC, 0x1A, 0x40}},
     {0xE068A897, 0xBE77, 0x4097, {0xB2, 0x9E, 0x5A, 0xD3, 0x61, 0x5E, 0xA4, 0x8A}},
     {}},
    {"pipelayout.so",
     {0x565E8DF1, 0x288C, 0x4EAE, {0xBA, 0xAC, 0x6D, 0xAE, 0x50, 0x96, 0xC6, 0x3D}},
     {0xB4F49D45, 0x28DE, 0x40AC, {0xB5, 0x57, 0xE6, 0x42, 0xAC, 0x53, 0x93, 0x03}},
     {}},
    {"pipeorder.so",
     {0x0338B91C, 0xFB1A, 0x409B, {0xB1, 0x3C, 0xF0, 0xAE, 0x34, 0x02, 0x5A, 0x82}},
     {0x977A71CB, 0xA363, 0x413E, {0xA5, 0xC2, 0xE6, 0x8D, 0x4B, 0xB3, 0xCD, 0x62}},
     {}},
    {"pipefinish.so",
     {0xACF994F0, 0xC691, 0x4546, {0x81, 0x41, 0xA7, 0xF7, 0x94, 0xD3, 0xCE, 0x3E}},
     {0x4C7B822B, 0x2F4B, 0x4EA6, {0x95, 0xD8, 0xE9, 0x58, 0x4C, 0x57, 0xD4, 0x67}},
     {}},
    {"piperip.so",
     {0x4048888E, 0x2F5E, 0x491B, {0x9A, 0xF4, 0x59, 0x63, 0xD0, 0x01, 0x1F, 0x0F}},
     {0x70EADFF1, 0x3577, 0x4A36, {0xB0, 0x37, 0x29, 0x7E, 0xB8, 0x7A, 0x51, 0xC0}},
     {"StartManualDuplex", "GetXPSFontData", "GetXPSICCData", "GetXPSImageData"},
     false},
};

// Without XPS_BUILD_DIR the path is relative to the working directory, for instance
// ./lib/pipeprep.so. It always holds a slash, so dlopen opens exactly that file and does not
// search the library directories.
std::string ModulePath(const char* file) {
  const char* build = std::getenv("XPS_BUILD_DIR");
  return std::string(build ? build : ".") + "/lib/" + file;
}

// One dlopen of a module, closed with the object.
class LoadedModule {
 public:
  // RTLD_NOW resolves functions at load time, so an unresolved one fails here and not in the
  // middle of a test. RTLD_LOCAL keeps the entry points, which have the same names in every
  // module, out of the global scope.
  explicit LoadedModule(const char* file) : handle_(dlopen(ModulePath(file).c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = dlerror();
    getClassObject_ = reinterpret_cast<PFN_DllGetClassObject>(Symbol("DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<PFN_DllCanUnloadNow>(Symbol("DllCanUnloadNow"));
  }
  ~LoadedModule() { Close(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Must be asserted before GetClassObject or CanUnloadNow, which call through their pointers
  // unchecked. If the module opened but an entry point is absent, this is false while Error()
  // stays empty.
  bool Loaded() const { return handle_ && getClassObject_ && canUnloadNow_; }
  const std::string& Error() const { return error_; }
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const { return getClassObject_(clsid, iid, out); }
  HRESULT CanUnloadNow() const { return canUnloadNow_(); }
  // Clearing the handle lets the destructor run after an explicit Close without a second dlclose.
  // The function pointers are left as they were, so neither entry point may be called afterwards.
  void Close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

 private:
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

  void* handle_;
  std::string error_;
  PFN_DllGetClassObject getClassObject_ = nullptr;
  PFN_DllCanUnloadNow canUnloadNow_ = nullptr;
};

class FilterModule : public ::testing::TestWithParam<ModuleCase> {
 protected:
  // The CLSID of another module of the set.
  static const CLSID& ForeignClsid() {
    const ModuleCase* self = std::find_if(std::begin(kModules), std::end(kModules), [](const ModuleCase& m) {
      return m.clsid == GetParam().clsid;
    });
    // The modulo wraps the last row to the first: for piperip.so at index 4, (4 + 1) % 5 is 0,
    // which gives the class of pipeprep.so.
    return kModules[static_cast<size_t>(self - kModules + 1) % std::size(kModules)].clsid;
  }
};

TEST_P(FilterModule, ExportsOnlyItsEntryPoints) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.Path().empty());
  std::string listing = scratch.File("nm.txt");
  ASSERT_EQ(RunTool({"nm", "-D", "--defined-only", ModulePath(GetParam().file)}, listing), 0)
      << ReadTextFile(listing);
  std::set<std::string> exported;
  std::istringstream lines(ReadTextFile(listing));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Lines with fewer than three fields are skipped. A version suffix is cut at the first '@', so
    // Name@@V1 counts as Name; without an '@', find returns npos and the whole name is kept.
    if (fields >> address >> type >> name) exported.insert(name.substr(0, name.find('@')));
  }
  std::set<std::string> expected{"DllGetClassObject", "DllCanUnloadNow"};
  expected.insert(GetParam().extraExports.begin(), GetParam().extraExports.end());
  EXPECT_EQ(exported, expected);
}

TEST_P(FilterModule, ClassObjectRequests) {
  LoadedModule module(GetParam().file);
  ASSERT_TRUE(module.Loaded()) << module.Error();
  struct Request {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The class factory row shows that the entry point hands out the filter object itself: a factory
  // is refused even for the module's own class.
  const Request requests[] = {
      {"filter interface", &GetParam().clsid, &IID_IPrintPipelineFilter, S_OK},
      {"IUnknown", &GetParam().clsid, &IID_IUnknown, S_OK},
      {"class factory", &GetParam().clsid, &IID_IClassFactory, E_NOINTERFACE},
      {"another module's class", &ForeignClsid(), &IID_IPrintPipelineFilter, CLASS_E_CLASSNOTAVAILABLE},
      {"null class", &GUID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    // A non-null start value proves that a refused request clears the out pointer itself.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(module.GetClassObject(*r.clsid, *r.iid, &out), r.expected);
    if (SUCCEEDED(r.expected)) {
      ASSERT_NE(out, nullptr);
      IUnknown* object = static_cast<IUnknown*>(out);
      CComPtr<IPrintPipelineFilter> filter;
      EXPECT_EQ(filter.QueryFrom(object), S_OK);
      // The reference that QueryFrom added has to go first, or the count returned by the Release
      // below would not be zero.
      filter.Release();
      // The caller held the only reference.
      EXPECT_EQ(object->Release(), 0u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    // No object is left alive by any request.
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
  }
  EXPECT_EQ(module.GetClassObject(GetParam().clsid, IID_IPrintPipelineFilter, nullptr), E_POINTER);
}

TEST_P(FilterModule, CanUnloadOnlyWithoutLiveObjects) {
  LoadedModule module(GetParam().file);
  ASSERT_TRUE(module.Loaded()) << module.Error();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  IPrintPipelineFilter* first = nullptr;
  IPrintPipelineFilter* second = nullptr;
  ASSERT_EQ(module.GetClassObject(GetParam().clsid, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(module.GetClassObject(GetParam().clsid, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  // The count of first goes 1, 2, 1, 0, so it is gone after the second Release. The module must
  // still answer S_FALSE because second is alive: live objects decide, not the calls made on one
  // of them.
  first->AddRef();
  first->Release();
  first->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  second->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// Messages of one logger, collected.
struct TraceCapture {
  TraceCapture() {
    // The callback holds this, so a capture must stay where it was built. The destructor stops the
    // logger before the messages vector is destroyed.
    session = StartTraceLogger([this](const TraceMessageRecord& m) { messages.push_back(m); });
  }
  ~TraceCapture() { StopTraceLogger(session); }
  std::vector<USHORT> Numbers() const {
    std::vector<USHORT> out;
    for (const TraceMessageRecord& m : messages) out.push_back(m.messageNumber);
    return out;
  }
  TRACEHANDLE session;
  std::vector<TraceMessageRecord> messages;
};

TEST_P(FilterModule, TracesLoadAndUnloadOnlyWhileFlagBitTwoIsSet) {
  struct FlagCase {
    ULONG flags;
    std::vector<USHORT> expected;
  };
  // The value 0x4 has bit two set and 0x3 has only bits zero and one, so the pairs show that this
  // bit alone decides. Message 10 is sent on load and 11 on unload.
  const FlagCase cases[] = {
      {0x4, {10, 11}},
      {0xFFFFFFFF, {10, 11}},
      {0x3, {}},
      {0x0, {}},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.flags);
    TraceCapture capture;
    // Tracing is enabled before the module is opened, otherwise the load message would be lost, as
    // the next test shows.
    ASSERT_EQ(EnableTrace(TRUE, c.flags, 5, &GetParam().traceControl, capture.session), ERROR_SUCCESS);
    {
      // The inner block closes the module before the messages are read, so the unload message is
      // already among them.
      LoadedModule module(GetParam().file);
      ASSERT_TRUE(module.Loaded()) << module.Error();
    }
    EXPECT_EQ(capture.Numbers(), c.expected);
    for (const TraceMessageRecord& m : capture.messages) {
      EXPECT_EQ(m.controlGuid, GetParam().traceControl);
      EXPECT_NE(m.messageGuid, GUID_NULL);
      EXPECT_EQ(m.messageFlags, 0x2Bu);
      EXPECT_NE(m.sequence, 0u);
      EXPECT_EQ(m.module, ModulePath(GetParam().file));
    }
  }
}

TEST_P(FilterModule, TracingEnabledWhileLoadedSendsOnlyTheUnloadMessage) {
  TraceCapture capture;
  LoadedModule module(GetParam().file);
  ASSERT_TRUE(module.Loaded()) << module.Error();
  ASSERT_EQ(EnableTrace(TRUE, 0x4, 4, &GetParam().traceControl, capture.session), ERROR_SUCCESS);
  EXPECT_TRUE(capture.messages.empty());
  // Closed by hand so that the unload message arrives before the check; the destructor then finds
  // a null handle and does nothing.
  module.Close();
  EXPECT_EQ(capture.Numbers(), std::vector<USHORT>{11});
}

TEST_P(FilterModule, ForwardsAJobThroughItsFilterObject) {
  if (!GetParam().forwardsParts) GTEST_SKIP() << GetParam().file << " forwards no parts";
  LoadedModule module(GetParam().file);
  ASSERT_TRUE(module.Loaded()) << module.Error();
  IPrintPipelineFilter* filter = nullptr;
  ASSERT_EQ(module.GetClassObject(GetParam().clsid, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)), S_OK);
  FilterRig rig;
  ScriptedJob job = MakeJob({2, 1});
  rig.Script(job);
  EXPECT_EQ(rig.Run(filter), S_OK);
  // Raw pointers are compared, so the consumer must receive the very same part objects, in the
  // order of the job, and not copies.
  std::vector<IUnknown*> expected;
  for (const CComPtr<IUnknown>& part : job.parts) expected.push_back(part);
  EXPECT_EQ(rig.consumer->SentParts(), expected);
  EXPECT_EQ(rig.consumer->CloseCount(), 1);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
  EXPECT_TRUE(rig.control->ShutdownReasons().empty());
  // This drops the test's own reference. S_OK from CanUnloadNow then proves that the rig and the
  // pipeline kept none, and the last check that destroying the filter does not report the job
  // finished again.
  filter->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  EXPECT_EQ(rig.control->FinishedCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Modules, FilterModule, ::testing::ValuesIn(kModules),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           // The test name must not contain a dot, so pipeprep.so is listed as
                           // pipeprep.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
