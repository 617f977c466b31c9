// The Rip filter module (build/lib/piperip.so, with the maker's libraries
// and the trace encoder) on an in-memory manual duplex job: the file list it
// hands to the print user interface, and a job shut down before the hand-off.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filters/rip/manual_duplex.h"
#include "framework/testing/filter_rig.h"
#include "framework/testing/memory_streams.h"
#include "platform/system/spooler.h"
#include "platform/text/utf_convert.h"

namespace {

using namespace pipeline_doubles;

// Must equal the class in kFilterModule of rip_module.cc, since DllGetClassObject answers any
// other with CLASS_E_CLASSNOTAVAILABLE and SetUp would stop there.
const CLSID kRipClsid = {0x4048888E, 0x2F5E, 0x491B, {0x9A, 0xF4, 0x59, 0x63, 0xD0, 0x01, 0x1F, 0x0F}};

// The ticket is set on the job's sequence, not on a page, so manual duplex holds for the whole
// job.
const char kManualDuplexTicket[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "version=\"1\"><psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option "
    "name=\"psk:TwoSidedLongEdge\"><psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">"
    "Manual</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature></psf:PrintTicket>";

// The printer stream: keeps the bytes; may shut the filter down at its first write.
class CTestWriter final : public CSingleInterfaceObject<IPrintWriteStream> {
 public:
  // Records the bytes before it asks for the shutdown and still reports success, so a failure of
  // the run comes from the shutdown and not from the write.
  HRESULT WriteBytes(const void* data, ULONG size, ULONG* written) override {
    bytes.append(static_cast<const char*>(data), size);
    if (written) *written = size;
    if (shutDown) shutDown->ShutdownOperation();
    return S_OK;
  }
  HRESULT Close() override {
    ++closed;
    return S_OK;
  }
  std::string bytes;
  int closed = 0;
  // Borrowed without a reference; the fixture's filter_ keeps the filter alive. Null lets the job
  // run through.
  IPrintPipelineFilter* shutDown = nullptr;
};

// The print system's notification service: keeps the requests sent.
class CTestChannel final : public CSingleInterfaceObject<IPrintAsyncNotifyChannel> {
 public:
  // The size is ignored: the payload is read as UTF-16 up to its terminating null. The text is
  // converted before ReleaseData, because the bytes belong to the data object.
  HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) override {
    BYTE* bytes = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    HRESULT hr = data->AcquireData(&bytes, &size, &type);
    if (FAILED(hr)) return hr;
    requests.push_back(xps_utf::Utf16ToUtf8(reinterpret_cast<const char16_t*>(bytes)));
    data->ReleaseData();
    return S_OK;
  }
  HRESULT CloseChannel(IPrintAsyncNotifyDataObject*) override { return S_OK; }
  std::vector<std::string> requests;
};

class CTestNotify final : public CSingleInterfaceObject<IPrintAsyncNotify> {
 public:
  explicit CTestNotify(CTestChannel* channel) : channel_(channel) {}
  // Each call gives out the same channel, with a reference added for the caller, so whatever is
  // sent ends up in the object the fixture looks at.
  HRESULT CreatePrintAsyncNotifyChannel(ULONG, PrintAsyncNotificationType*, PrintAsyncNotifyUserFilter,
                                        PrintAsyncNotifyConversationStyle, IPrintAsyncNotifyCallback*,
                                        IPrintAsyncNotifyChannel** channel) override {
    *channel = channel_.Get();
    channel_->AddRef();
    return S_OK;
  }

 private:
  CComPtr<CTestChannel> channel_;
};

class CTestClassFactory final : public CSingleInterfaceObject<IPrintClassObjectFactory> {
 public:
  explicit CTestClassFactory(CTestChannel* channel) : channel_(channel) {}
  // Knows just the notification service. The new object's first reference passes to the caller, so
  // no AddRef follows.
  HRESULT GetPrintClassObject(const WCHAR*, REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IPrintAsyncNotify) return E_NOINTERFACE;
    *out = static_cast<IPrintAsyncNotify*>(new CTestNotify(channel_));
    return S_OK;
  }

 private:
  CComPtr<CTestChannel> channel_;
};

// A folder that cannot be opened gives an empty list, just as an empty folder does. The names come
// in readdir order, which is not sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A file that cannot be opened reads as an empty string, so a search for a page marker in it fails
// the expectation.
std::string Read(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Gives each test its own temporary folder, a freshly loaded module and a filter that is made but
// not yet run. A test can therefore still change the writer or the communicator before it calls
// Run.
class RipFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("XPS_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, instead of in the middle
    // of a job.
    module_ = dlopen((std::string(build) + "/lib/piperip.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    char pattern[] = "/tmp/ripfilter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    // The old value is kept for TearDown. The new one must be in place before the filter runs, so
    // that the spool files land in the folder the tests inspect.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    // For user id 1000 this is the test's folder followed by /prnctlx-1000.
    spool_ = tmp_ + "/prnctlx-" + std::to_string(getuid());
    SpoolerJobData job;
    job.printerName = FilterRig::kPrinterName;
    job.driverFolder = xps_utf::Utf8ToUtf16(std::string(build) + "/lib");
    job.jobId = FilterRig::kJobId;
    job.document = u"job.xps";
    job.owner = u"tester";
    // Registered before the filter is made, because the filter's constructor already loads the
    // printer-control library through the job's driver folder.
    SpoolerRegisterJob(job);
    rig_.bag->Set(u"EncDllName64", CComVariant(u"enctrace.so"));
    // This value and the next come back in the request, as its program and its duplexModule.
    rig_.bag->Set(u"VqalFileName", CComVariant(u"manualduplex"));
    rig_.bag->Set(u"VqmdDllName", CComVariant(u"manualduplex.so"));
    channel_.Attach(new CTestChannel());
    CComPtr<IPrintClassObjectFactory> factory;
    factory.Attach(new CTestClassFactory(channel_));
    rig_.bag->Set(u"PrintClassFactory", CComVariant(static_cast<IUnknown*>(factory.Get())));
    writer_.Attach(new CTestWriter());
    rig_.communicator = MakeObject<CTestCommunicator>(static_cast<IXpsDocumentProvider*>(rig_.provider),
                                                      static_cast<IPrintWriteStream*>(writer_));
    // Four pages make two sheets: pages 1 and 3 are the first sides, 2 and 4 the second sides that
    // must go to spool files.
    ScriptedJob job4 = MakeJob({4});
    job4.sequence->SetPrintTicket(MakeObject<CMemoryPrintTicket>(u"/Metadata/Job_PT.xml", kManualDuplexTicket));
    rig_.Script(job4);
    auto get = reinterpret_cast<PFN_DllGetClassObject>(dlsym(module_, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    // filter_ receives the sole reference to the new object; TearDown gives it back.
    ASSERT_EQ(get(kRipClsid, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter_)), S_OK);
  }
  // Runs after a failed SetUp too, hence the null checks. The filter's code lives in the module,
  // so the filter is released first and the module closed last.
  void TearDown() override {
    if (filter_) filter_->Release();
    SpoolerClearJob();
    // Empty stands for a variable that was not set before the test.
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    std::string command = "rm -rf '" + tmp_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (module_) dlclose(module_);
  }

  void* module_ = nullptr;
  std::string tmp_, oldTmp_, spool_;
  FilterRig rig_;
  CComPtr<CTestChannel> channel_;
  CComPtr<CTestWriter> writer_;
  IPrintPipelineFilter* filter_ = nullptr;
};

// Follows one job to both of its outputs: the first sides in the printer stream, and the second
// sides in files that are reached through the request, then the list it names, then the list's
// entries.
TEST_F(RipFilterTest, TheSecondSidesAreListedInStackOrderAndHandedToThePrintUserInterface) {
  ASSERT_EQ(rig_.Run(filter_), S_OK);
  EXPECT_EQ(writer_->closed, 1);
  EXPECT_NE(writer_->bytes.find("jobpage=3"), std::string::npos);
  EXPECT_EQ(writer_->bytes.find("jobpage=2"), std::string::npos) << "second sides are not in the printer stream";
  ASSERT_EQ(channel_->requests.size(), 1u);
  const std::string& request = channel_->requests[0];
  const size_t start = request.find("StartManualDuplex\" bidi=\"false\">");
  ASSERT_NE(start, std::string::npos) << request;
  // The text searched for ends with the tag's own '>', so the parameter starts right behind that
  // and runs to the next '<', where the element closes.
  const size_t text = request.find('>', start) + 1;
  ManualDuplexRequest parsed;
  ASSERT_TRUE(ParseUiRequestParameter(xps_utf::Utf8ToUtf16(request.substr(text, request.find('<', text) - text)),
                                      &parsed));
  EXPECT_TRUE(parsed.program == u"manualduplex" && parsed.printerName == FilterRig::kPrinterName &&
              parsed.duplexModule == u"manualduplex.so");
  const std::string list = xps_utf::Utf16ToUtf8(parsed.fileList);
  // rfind from position 0 is a starts-with test: the list must lie in the spool folder under a
  // name beginning with vq.
  EXPECT_EQ(list.rfind(spool_ + "/vq", 0), 0u) << list;
  // Two second sides (pages 4 and 2), the last sheet's first.
  const std::string content = Read(list);
  // The leading newline ties the key to the start of a line, so "11=" is not taken for "1=".
  const size_t one = content.find("\n1="), two = content.find("\n2=");
  ASSERT_TRUE(content.rfind("[FileList]\n", 0) == 0 && one != std::string::npos && two != std::string::npos) << content;
  // With "[FileList]\n1=/a\n2=/b\n", one is 10, the path starts at 13 and the next newline is at
  // 15, so the length is 15 - 10 - 3 = 2, which gives "/a".
  const std::string first = content.substr(one + 3, content.find('\n', one + 1) - one - 3);
  const std::string second = content.substr(two + 3, content.find('\n', two + 1) - two - 3);
  EXPECT_NE(Read(first).find("jobpage=4"), std::string::npos);
  EXPECT_NE(Read(second).find("jobpage=2"), std::string::npos);
  // Counted after the run has ended: the files must outlive the filter's work, as the receiver of
  // the request still has to read them.
  EXPECT_EQ(FilesIn(spool_).size(), 3u) << "the list and two sides wait for the manual-duplex program";
}

TEST_F(RipFilterTest, AJobShutDownBeforeTheHandOffDeletesItsFileListAndSpoolFiles) {
  // The printer data reaches the writer only at the end of the job, after the
  // library named the second sides: the shutdown comes between the two.
  writer_->shutDown = filter_;
  // The writer returned S_OK, so this code can only stem from the shutdown request.
  EXPECT_EQ(rig_.Run(filter_), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  // A cancelled job must close the printer stream as well, and only once.
  EXPECT_EQ(writer_->closed, 1);
  EXPECT_TRUE(channel_->requests.empty());
  EXPECT_EQ(FilesIn(spool_), std::vector<std::string>{});
}

// A failure that comes as late as Close, after all data was accepted, must still become the job's
// result.
TEST_F(RipFilterTest, APrinterStreamThatCannotBeClosedFailsTheJob) {
  CComPtr<CMemoryWriteStream> failing = MakeObject<CMemoryWriteStream>(nullptr);
  failing->FailClose(STG_E_MEDIUMFULL);
  // Replaces the communicator made in SetUp; this has to happen before Run, which starts the
  // filter.
  rig_.communicator = MakeObject<CTestCommunicator>(static_cast<IXpsDocumentProvider*>(rig_.provider),
                                                    static_cast<IPrintWriteStream*>(failing));
  EXPECT_EQ(rig_.Run(filter_), STG_E_MEDIUMFULL);
  EXPECT_TRUE(failing->Closed());
  EXPECT_NE(failing->Written().find("endjob"), std::string::npos) << "the printer data was written in full";
  // Exactly one shutdown request is expected, carrying the same code that Run returned.
  EXPECT_EQ(rig_.control->ShutdownReasons(), std::vector<HRESULT>{STG_E_MEDIUMFULL});
}

}  // namespace
