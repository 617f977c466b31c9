/*
 * Runs JobSetup against a real property bag and the spooler, and checks what a filter would read
 * back. The first test follows one job from Prepare through cancelling to the destructor; the
 * second repeats Prepare with different owners and looks at the token alone. Both take their
 * configuration from the default pipeline XML.
 */
#include "host/pipeline/job_setup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "host/pipeline/property_bag.h"
#include "host/pipeline/utf.h"
#include "platform/system/spooler.h"

namespace xpshost {
namespace {

// Stops at the first read that fails or gives no bytes, so an error part way shows up as a shorter
// text.
std::string Read(IPrintReadStream* s) {
  std::string out;
  char buf[1024];
  ULONG n = 0;
  while (SUCCEEDED(s->ReadBytes(buf, sizeof buf, &n)) && n) out.append(buf, n);
  return out;
}

TEST(JobSetup, FillsTheBagAndTheSpoolerForTheJob) {
  PipelineConfig config;
  std::string fault;
  ASSERT_TRUE(ParsePipelineConfig(kDefaultPipelineXml, &config, &fault));
  JobSettings settings;
  settings.printerName = "test printer";
  settings.jobId = 77;
  settings.document = "report.xps";
  settings.owner = "ada";
  settings.driverFolder = "/opt/drv";
  settings.overrides.push_back({"OutputPlanes", CComVariant(static_cast<LONG>(1))});
  settings.overrides.push_back({"Extra", CComVariant(u"x")});
  CComPtr<IPrintPipelinePropertyBag> bag;
  ASSERT_EQ(CreatePropertyBag(&bag), S_OK);
  {
    // The inner scope destroys the setup while the test goes on, so that the lines after it can
    // check the clean-up.
    JobSetup setup;
    ASSERT_TRUE(setup.Prepare(settings, config, bag, &fault)) << fault;
    CComVariant v;
    ASSERT_EQ(bag->GetProperty(u"PrinterName", &v), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"test printer");
    // Frees the string the variant owns before the next GetProperty writes into it.
    v.Clear();
    ASSERT_EQ(bag->GetProperty(u"PrintJobId", &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 77u);
    v.Clear();
    ASSERT_EQ(bag->GetProperty(u"OutputPlanes", &v), S_OK);
    EXPECT_EQ(v.lVal, 1);  // --property wins over the configuration
    v.Clear();
    ASSERT_EQ(bag->GetProperty(u"LandscapeRotation", &v), S_OK);
    // Not overridden above, so this value shows that the configuration reaches the bag.
    EXPECT_EQ(v.lVal, 270);
    v.Clear();
    ASSERT_EQ(bag->GetProperty(u"Extra", &v), S_OK);
    v.Clear();

    // The user's default ticket: a fresh stream from its start each time.
    ASSERT_EQ(bag->GetProperty(u"PerUserPrintTicket", &v), S_OK);
    ASSERT_EQ(v.vt, VT_UNKNOWN);
    CComPtr<IPrintReadStreamFactory> factory;
    ASSERT_EQ(factory.QueryFrom(v.punkVal), S_OK);
    CComPtr<IPrintReadStream> a, b;
    ASSERT_EQ(factory->GetStream(&a), S_OK);
    // Both streams are open before either is read: equal texts then show that they do not share a
    // position.
    ASSERT_EQ(factory->GetStream(&b), S_OK);
    std::string ticket = Read(a);
    EXPECT_NE(ticket.find("PrintTicket"), std::string::npos);
    EXPECT_EQ(Read(b), ticket);
    v.Clear();

    ASSERT_EQ(bag->GetProperty(u"PrintClassFactory", &v), S_OK);
    CComPtr<IPrintClassObjectFactory> classes;
    ASSERT_EQ(classes.QueryFrom(v.punkVal), S_OK);
    v.Clear();

    // The spooler answers for the job through the bag's printer handle.
    ASSERT_EQ(bag->GetProperty(u"PrinterHandle", &v), S_OK);
    HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v.ullVal));
    DWORD needed = 0;
    // The first call has no buffer, so it fails and reports the size needed; the second fills a
    // buffer of that size. The strings in the structure point into the buffer, which must outlive
    // their use.
    EXPECT_FALSE(GetJobW(printer, 77, 1, nullptr, 0, &needed));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetJobW(printer, 77, 1, buffer.data(), needed, &needed));
    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
    EXPECT_EQ(std::u16string(job->pDocument), u"report.xps");
    EXPECT_EQ(std::u16string(job->pUserName), u"ada");
    // A lower bound that also catches a year left counted from 1900, such as 124.
    EXPECT_GE(job->Submitted.wYear, 2024);
    setup.MarkCancelled();
    // The buffer is still large enough, as cancelling changes the status and not the strings.
    ASSERT_TRUE(GetJobW(printer, 77, 1, buffer.data(), needed, &needed));
    EXPECT_TRUE(reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status & JOB_STATUS_DELETING);
  }
  // Gone with the setup.
  HANDLE printer = nullptr;
  WCHAR name[] = u"test printer";
  // Fails because the destructor unregistered the name that Prepare had made known.
  EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
}

// The token is the job owner's account: the running user's, another user's
// by name, or none for a name without an account here.
TEST(JobSetup, TheTokenIsTheOwnersAccount) {
  PipelineConfig config;
  std::string fault;
  ASSERT_TRUE(ParsePipelineConfig(kDefaultPipelineXml, &config, &fault));
  struct Case {
    std::string owner;
    bool token;
    ULONG uid;
  };
  // Root's token is the value 0, which must stay distinct from no token; in the last case the 0 is
  // not compared.
  const Case cases[] = {{"", true, static_cast<ULONG>(getuid())},
                        {CurrentUserName(), true, static_cast<ULONG>(getuid())},
                        {"root", true, 0},
                        {"no-such-user-here", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    JobSettings settings;
    settings.printerName = "token printer";
    settings.jobId = 78;
    settings.owner = c.owner;
    CComPtr<IPrintPipelinePropertyBag> bag;
    ASSERT_EQ(CreatePropertyBag(&bag), S_OK);
    // Destroyed at the end of each round, which frees the printer name and job number for the
    // next.
    JobSetup setup;
    ASSERT_TRUE(setup.Prepare(settings, config, bag, &fault)) << fault;
    CComVariant v;
    EXPECT_EQ(SUCCEEDED(bag->GetProperty(u"UserSecurityToken", &v)), c.token);
    if (c.token) {
      EXPECT_EQ(v.vt, VT_UI4);
      EXPECT_EQ(v.ulVal, c.uid);
    }
  }
}

}  // namespace
}  // namespace xpshost
