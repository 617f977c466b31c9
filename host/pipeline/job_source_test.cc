#include "host/pipeline/job_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/testing/test_filter.h"
#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

using testing::NameOf;

TEST(JobSource, PartsComeInPipelineOrderAndSharedResourcesAreOnePart) {
  std::vector<testing::ZipItem> items = testing::MinimalXps(2);
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"f\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/F.ttf\"/></Relationships>";
  testing::PutItem(&items, "Resources/F.ttf", "font");
  testing::PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels", rels);
  testing::PutItem(&items, "Documents/1/Pages/_rels/2.fpage.rels", rels);
  std::string path = testing::ScratchDir() + "/job.xps";
  testing::WriteZip(path, items);
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK);
  auto store = std::make_shared<ContentStore>(1 << 20);
  JobSource source(reader.get(), store);
  ASSERT_EQ(source.SetSequenceTicket("<ticket from the command line/>"), S_OK);
  std::vector<CComPtr<IUnknown>> parts;
  ASSERT_EQ(source.Run([&](IUnknown* p) { parts.push_back(p); return S_OK; }, &fault), S_OK);
  ASSERT_EQ(parts.size(), 5u);
  CComPtr<IXpsDocument> xps;
  EXPECT_EQ(xps.QueryFrom(parts[0]), S_OK);
  EXPECT_EQ(NameOf(parts[1]), "/FixedDocumentSequence.fdseq");
  EXPECT_EQ(NameOf(parts[2]), "/Documents/1/FixedDocument.fdoc");
  EXPECT_EQ(NameOf(parts[3]), "/Documents/1/Pages/1.fpage");
  CComPtr<IUnknown> fonts[2];
  for (int i = 0; i < 2; ++i) {
    CComPtr<IFixedPage> page;
    ASSERT_EQ(page.QueryFrom(parts[3 + i]), S_OK);
    ASSERT_EQ(page->GetPagePart(u"/Resources/F.ttf", &fonts[i]), S_OK);
  }
  EXPECT_EQ(fonts[0].Get(), fonts[1].Get());
  CComPtr<IFixedDocumentSequence> seq;
  ASSERT_EQ(seq.QueryFrom(parts[1]), S_OK);
  CComPtr<IPartPrintTicket> ticket;
  ASSERT_EQ(seq->GetPrintTicket(&ticket), S_OK);
  CComPtr<IPrintReadStream> s;
  ASSERT_EQ(ticket->GetStream(&s), S_OK);
  char buf[64];
  ULONG n = 0;
  ASSERT_EQ(s->ReadBytes(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "<ticket from the command line/>");
  // A failure of the receiver stops the source at once and comes back unchanged.
  int sent = 0;
  EXPECT_EQ(source.Run([&](IUnknown*) { return ++sent == 2 ? E_ABORT : S_OK; }, &fault), E_ABORT);
  EXPECT_EQ(sent, 2);
}

// The ticket the command line gives takes a name that no part of the
// package has: here the package's document ticket already carries the
// name the first choice would be (as a job printed by xpsprint before does).
TEST(JobSource, TheCommandLineTicketTakesAFreeName) {
  std::vector<testing::ZipItem> items = testing::MinimalXps(1);
  testing::PutItem(&items, "XPSPRINT_job_ticket.xml", "<the document's ticket/>");
  testing::PutItem(&items, "xpsprint_job_ticket_2.xml", "<a resource/>");
  testing::PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels",
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"t\" Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" "
                   "Target=\"/XPSPRINT_job_ticket.xml\"/></Relationships>");
  std::string path = testing::ScratchDir() + "/job.xps";
  testing::WriteZip(path, items);
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK) << fault.Describe();
  JobSource source(reader.get(), std::make_shared<ContentStore>(1 << 20));
  ASSERT_EQ(source.SetSequenceTicket("<ticket from the command line/>"), S_OK);
  std::vector<CComPtr<IUnknown>> parts;
  ASSERT_EQ(source.Run([&](IUnknown* p) { parts.push_back(p); return S_OK; }, &fault), S_OK);
  CComPtr<IFixedDocumentSequence> seq;
  CComPtr<IFixedDocument> doc;
  ASSERT_EQ(seq.QueryFrom(parts[1]), S_OK);
  ASSERT_EQ(doc.QueryFrom(parts[2]), S_OK);
  CComPtr<IPartPrintTicket> jobTicket, docTicket;
  ASSERT_EQ(seq->GetPrintTicket(&jobTicket), S_OK);
  ASSERT_EQ(doc->GetPrintTicket(&docTicket), S_OK);
  EXPECT_EQ(NameOf(docTicket), "/XPSPRINT_job_ticket.xml");
  EXPECT_EQ(NameOf(jobTicket), "/xpsprint_job_ticket_3.xml");
}

// A resource that only one page uses is let go of once that page is sent:
// a receiver that drops each part at once sees no more than one page's
// image held at any time, however long the job. A resource shared by the
// first and the last page stays alive throughout and is still one part.
TEST(JobSource, HoldsAResourceOnlyUntilTheLastPageThatUsesIt) {
  const int kPages = 40;
  const size_t kImage = 20000;
  std::vector<testing::ZipItem> items = testing::ImagePerPageXps(kPages, kImage);
  const std::string shared =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"f\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/F.ttf\"/></Relationships>";
  testing::PutItem(&items, "Resources/F.ttf", "font");
  testing::PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels", shared);
  testing::PutItem(&items, "Documents/1/Pages/_rels/" + std::to_string(kPages) + ".fpage.rels", shared);
  std::string path = testing::ScratchDir() + "/job.xps";
  testing::WriteZip(path, items);
  std::unique_ptr<XpsPackageReader> reader;
  PackageFault fault;
  ASSERT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK) << fault.Describe();
  auto store = std::make_shared<ContentStore>(64 << 20);
  JobSource source(reader.get(), store);
  size_t pages = 0;
  size_t mostHeld = 0;
  CComPtr<IUnknown> fonts[2];
  ASSERT_EQ(source.Run(
                [&](IUnknown* p) {
                  CComPtr<IFixedPage> page;
                  if (SUCCEEDED(page.QueryFrom(p))) {
                    ++pages;
                    if (pages == 1) page->GetPagePart(u"/Resources/F.ttf", &fonts[0]);
                    if (pages == kPages) page->GetPagePart(u"/Resources/F.ttf", &fonts[1]);
                  }
                  mostHeld = std::max(mostHeld, store->memoryInUse());
                  return S_OK;
                },
                &fault),
            S_OK)
      << fault.Describe();
  EXPECT_EQ(pages, static_cast<size_t>(kPages));
  ASSERT_TRUE(fonts[0] && fonts[1]);
  EXPECT_EQ(fonts[0].Get(), fonts[1].Get());
  // One page (markup and its image) and the font.
  EXPECT_LT(mostHeld, 2 * kImage);
  fonts[0].Release();
  fonts[1].Release();
  EXPECT_EQ(store->memoryInUse(), 0u);
}

}  // namespace
}  // namespace xpshost
