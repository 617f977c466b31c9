// The feeder with the real converter library (build/lib/3/xpsconvx.so),
// whose calls land in a converter context of the test's that records them.
#include "filters/rip/converter_feeder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/testing/memory_parts.h"
#include "maker/converter_context.h"
#include "platform/system/spooler.h"
#include "platform/text/utf_convert.h"

namespace {

using namespace pipeline_doubles;

// The recording functions are plain C callbacks and ignore their context argument, so they reach
// the running fixture's list through this pointer. It is set only between SetUp and TearDown.
std::vector<std::string>* gCalls = nullptr;

extern "C" {
void SetResources(void*, IFixedPage*, void*, void*, void*) { gCalls->push_back("resources"); }
// Joins the flag and exactly 18 values into one string, so a single comparison in the expected
// list checks the whole device record.
void SetPageDevice(void*, BYTE flag, const int32_t* v) {
  std::string s = "device " + std::to_string(flag);
  for (int i = 0; i < 18; ++i) s += "," + std::to_string(v[i]);
  gCalls->push_back(s);
}
int32_t Start(void*, const char* name) {
  gCalls->push_back(std::string("start ") + name);
  return 1;
}
// A non-null wide value wins and is marked "u16:", so a test can tell which of the two forms the
// feeder passed. The 8-bit value is read only when wide is null.
int32_t Attribute(void*, const char* name, const char* value, const WCHAR* wide) {
  gCalls->push_back(std::string("att ") + name + "=" + (wide ? "u16:" + xps_utf::Utf16ToUtf8(wide) : value));
  return 1;
}
// A null name is recorded as "end-current". The expected lists show it for elements without child
// elements, while those with children are ended by name.
int32_t End(void*, const char* name) {
  gCalls->push_back(name ? std::string("end ") + name : "end-current");
  return 1;
}
}

const MakerConverterOps kOps = {SetResources, SetPageDevice, Start, Attribute, End};
constexpr DWORD kJob = 41;

class FeederTest : public testing::Test {
 protected:
  // Registers the job under kJob, the id that Feed passes to the feeder and that the deletion test
  // marks. The driver folder comes from XPS_BUILD_DIR, so the tests fail here when that variable
  // is not set.
  void SetUp() override {
    gCalls = &calls_;
    const char* build = std::getenv("XPS_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    SpoolerJobData job;
    job.printerName = u"Feeder Printer";
    job.driverFolder = xps_utf::Utf8ToUtf16(std::string(build) + "/lib");
    job.jobId = kJob;
    SpoolerRegisterJob(job);
  }
  // Drops the job, with any status a test added to it, and the pointer to calls_, which dies with
  // the fixture.
  void TearDown() override {
    SpoolerClearJob();
    gCalls = nullptr;
  }

  // Runs one page through a new feeder and returns its result. Each dictionary is a pair of part
  // name and markup, attached to the page before feeding; stop is handed on as it is, null by
  // default.
  HRESULT Feed(const std::string& markup, std::vector<std::pair<std::u16string, std::string>> dictionaries = {},
               const std::atomic<LONG>* stop = nullptr) {
    // Lets a test feed several pages in turn: calls_ then describes the last run only.
    calls_.clear();
    CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", markup);
    for (auto& d : dictionaries)
      page->SetPagePart(MakeObject<CMemoryPart<IPartResourceDictionary>>(d.first, d.second));
    PageDeviceParams device;
    device.width = 210000;
    device.height = 297000;
    CComPtr<CConverterFeeder> feeder;
    // Attach takes over the new object's pointer without adding a reference, so the CComPtr's
    // release is the one that matches the new.
    feeder.Attach(new CConverterFeeder(true, page, device, nullptr, &context_, u"Feeder Printer", kJob, stop));
    EXPECT_TRUE(feeder->Ready());
    CComPtr<IPrintReadStream> stream;
    EXPECT_EQ(page->GetStream(&stream), S_OK);
    return feeder->Feed(stream);
  }

  std::vector<std::string> calls_;
  MakerConverterContext context_ = {kConverterContextSignature, nullptr, &kOps};
};

// Left open on purpose: callers add the body and the closing tag. Its three attributes give three
// records after the start of FixedPage.
const char kPage[] = "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"10\" Height=\"20\">";

// Attributes arrive in reverse: Data then Fill in the markup is recorded as Fill, then Data.
TEST_F(FeederTest, ElementsReachTheConverterInDocumentOrderAttributesLastFirst) {
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> calls;  // after the page's own start and attributes
  } cases[] = {
      {"an empty Path", "<Path Data=\"M 0,0\" Fill=\"#FF0000\"/>",
       {"start Path", "att Fill=#FF0000", "att Data=M 0,0", "end-current"}},
      {"a Canvas holding a Path", "<Canvas><Path Data=\"M 1,1\"/></Canvas>",
       {"start Canvas", "start Path", "att Data=M 1,1", "end-current", "end Canvas"}},
      {"glyph text as UTF-16, other values 8-bit",
       "<Glyphs UnicodeString=\"\xC3\xA9\xE2\x82\xAC &amp;\" Fill=\"#\xC3\xA9\"/>",
       {"start Glyphs", "att Fill=#\xC3\xA9", "att UnicodeString=u16:\xC3\xA9\xE2\x82\xAC &", "end-current"}},
      {"text content is not fed", "<Canvas>text<Path/>more</Canvas>",
       {"start Canvas", "start Path", "end-current", "end Canvas"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Feed(std::string(kPage) + c.body + "</FixedPage>"), S_OK);
    // Calls common to all cases: resources and device come before the first element, then the
    // page's start and its attributes, last first.
    std::vector<std::string> expected = {"resources",
                                         "device 1,1,210000,297000,0,0,210000,297000,600,600,2,0,4,100,297000,297000,"
                                         "3,3,8",
                                         "start FixedPage", "att Height=20", "att Width=10",
                                         "att xmlns=http://schemas.microsoft.com/xps/2005/06"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    expected.push_back("end FixedPage");
    EXPECT_EQ(calls_, expected);
  }
}

TEST_F(FeederTest, ARemoteDictionaryIsFedRightAfterTheElementNamingIt) {
  ASSERT_EQ(Feed(std::string(kPage) +
                     "<FixedPage.Resources><ResourceDictionary Source=\"/R/d.dict\"/></FixedPage.Resources>"
                     "<Path Fill=\"{StaticResource B}\"/></FixedPage>",
                 {{u"/R/d.dict", "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                                 "xmlns:x=\"k\"><SolidColorBrush x:Key=\"B\" Color=\"#FF000000\"/></ResourceDictionary>"}}),
            S_OK);
  // Skips the six records that come before the body: resources, device, the page's start and its
  // three attributes.
  const std::vector<std::string> tail(calls_.begin() + 6, calls_.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "start FixedPage.Resources", "start ResourceDictionary", "att Source=/R/d.dict",
                      "end-current", "start ResourceDictionary", "att xmlns:x=k",
                      "att xmlns=http://schemas.microsoft.com/xps/2005/06", "start SolidColorBrush",
                      "att Color=#FF000000", "att x:Key=B", "end-current", "end ResourceDictionary",
                      "end FixedPage.Resources", "start Path", "att Fill={StaticResource B}", "end-current",
                      "end FixedPage"}));
}

// Deletion takes effect at the end of an image brush, not at other elements: the plain page still
// feeds to its end after the job is marked.
TEST_F(FeederTest, ADeletedJobStopsThePageAtTheEndOfItsFirstImageBrush) {
  const std::string brushes = std::string(kPage) +
                              "<Path><Path.Fill><ImageBrush ImageSource=\"/a.png\"/></Path.Fill></Path>"
                              "<Path><Path.Fill><ImageBrush ImageSource=\"/b.png\"/></Path.Fill></Path></FixedPage>";
  const std::string plain = std::string(kPage) + "<Path Data=\"M 0,0\"/><Path Data=\"M 1,1\"/></FixedPage>";
  ASSERT_EQ(Feed(brushes), S_OK) << "a job not deleted prints";
  // Must follow the first feed, which shows that the same markup prints while the job is live. The
  // status stays for both feeds below.
  SpoolerAddJobStatus(kJob, JOB_STATUS_DELETING);
  EXPECT_EQ(Feed(plain), S_OK) << "a page without image brushes is not stopped";
  EXPECT_EQ(Feed(brushes), E_PRINT_CANCELLED);
  ASSERT_FALSE(calls_.empty());
  EXPECT_EQ(calls_.back(), "end-current") << "the first ImageBrush ended";
  // The second brush was never started, so the stop came from the first one.
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start ImageBrush"), 1);
}

TEST_F(FeederTest, AShutDownFilterStopsThePageAtTheNextElementEnd) {
  // Already set before feeding begins, yet the first Path is still started: the flag acts when an
  // element ends, so only the second Path is missing.
  std::atomic<LONG> stop{1};
  EXPECT_EQ(Feed(std::string(kPage) + "<Path/><Path/></FixedPage>", {}, &stop), E_PRINT_CANCELLED);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start Path"), 1);
}

}  // namespace
