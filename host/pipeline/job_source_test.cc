/*
 * Checks what a JobSource sends for an XPS package by building small packages as zip files and
 * running the source over them. The tests share one path: items are put together, written with
 * WriteZip, opened with XpsPackageReader::Open and handed with a ContentStore to a JobSource,
 * whose settings are made before Run passes the parts one after another to a lambda. The lambda
 * plays the receiver: it keeps or drops parts, and its result decides whether the run goes on. The
 * assertions then look at part order, names, print tickets, object identity and memory held.
 */
#include "host/pipeline/job_source.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/testing/test_filter.h"
#include "host/testing/zip_fixture.h"

namespace xpshost {
namespace {

using testing::NameOf;

// Two pages make five parts: the IXpsDocument, the sequence, the document and the two pages. The
// font that both pages refer to is not delivered on its own; it is reached through GetPagePart on
// either page.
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
  // The source is given a bare pointer to the reader, so reader is declared first and outlives it.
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
  // Comparing pointers rather than bytes shows that both pages hand out one object; two equal
  // copies of the font would fail here.
  EXPECT_EQ(fonts[0].Get(), fonts[1].Get());
  CComPtr<IFixedDocumentSequence> seq;
  ASSERT_EQ(seq.QueryFrom(parts[1]), S_OK);
  CComPtr<IPartPrintTicket> ticket;
  ASSERT_EQ(seq->GetPrintTicket(&ticket), S_OK);
  CComPtr<IPrintReadStream> s;
  ASSERT_EQ(ticket->GetStream(&s), S_OK);
  char buf[64];
  ULONG n = 0;
  // The ticket text is 31 bytes long, so a single read into 64 bytes can take it whole. The buffer
  // is not terminated, so n has to bound the string built from it.
  ASSERT_EQ(s->ReadBytes(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "<ticket from the command line/>");
  // A failure of the receiver stops the source at once and comes back unchanged.
  int sent = 0;
  // The lambda fails on the second of the five parts; had the source gone on, sent would end above
  // 2. This is also a second Run on the same source.
  EXPECT_EQ(source.Run([&](IUnknown*) { return ++sent == 2 ? E_ABORT : S_OK; }, &fault), E_ABORT);
  EXPECT_EQ(sent, 2);
}

// The ticket the command line gives takes a name that no part of the
// package has: here the package's document ticket already carries the
// name the first choice would be (as a job printed by xpsprint before does).
TEST(JobSource, TheCommandLineTicketTakesAFreeName) {
  std::vector<testing::ZipItem> items = testing::MinimalXps(1);
  testing::PutItem(&items, "XPSPRINT_job_ticket.xml", "<the document's ticket/>");
  // No relationship added here points to this item; it only occupies a name. Part names that
  // differ only in ASCII case count as equal, so the upper-case item above takes the first choice,
  // this one takes _2, and the search is expected to end at _3.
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
  // The document's ticket keeps its name as the package spells it; only the added ticket has to
  // move to another one.
  EXPECT_EQ(NameOf(docTicket), "/XPSPRINT_job_ticket.xml");
  EXPECT_EQ(NameOf(jobTicket), "/xpsprint_job_ticket_3.xml");
}

// A resource that only one page uses is let go of once that page is sent:
// a receiver that drops each part at once sees no more than one page's
// image held at any time, however long the job. A resource shared by the
// first and the last page stays alive throughout and is still one part.
TEST(JobSource, HoldsAResourceOnlyUntilTheLastPageThatUsesIt) {
  const int kPages = 40;
  // Forty images of 20000 bytes come to 800000 bytes, far over the limit of 40000 checked at the
  // end. Two images held at once would already reach that limit, and the check wants less.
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
  // The budget of 64 MiB is far more than this job needs. memoryInUse counts only chunks in
  // memory, so a budget small enough to cause spilling would hide held content from the
  // measurement.
  auto store = std::make_shared<ContentStore>(64 << 20);
  JobSource source(reader.get(), store);
  size_t pages = 0;
  size_t mostHeld = 0;
  // These references outlive the callback. While fonts[0] is held its address cannot be reused, so
  // equal pointers at the end really mean the same object.
  CComPtr<IUnknown> fonts[2];
  ASSERT_EQ(source.Run(
                [&](IUnknown* p) {
                  CComPtr<IFixedPage> page;
                  if (SUCCEEDED(page.QueryFrom(p))) {
                    ++pages;
                    // ASSERT macros return without a value and so cannot be used in a lambda that
                    // returns an HRESULT. The results are checked after the run instead, by
                    // testing that both pointers are set.
                    if (pages == 1) page->GetPagePart(u"/Resources/F.ttf", &fonts[0]);
                    if (pages == kPages) page->GetPagePart(u"/Resources/F.ttf", &fonts[1]);
                  }
                  // Measured while the source is still inside the call, so the content of the part
                  // being delivered is included.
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
  // The source still exists at this point, so a count of exactly 0 once the font references are
  // gone shows that it holds on to no content in memory after the run.
  fonts[0].Release();
  fonts[1].Release();
  EXPECT_EQ(store->memoryInUse(), 0u);
}

}  // namespace
}  // namespace xpshost

namespace xpshost {
namespace {

const char kPsfNs[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const char kPskNs[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// Wraps the given features in a PrintTicket. The prefixes f and k differ from the customary psf
// and psk, so code that went by prefix instead of namespace would not recognise these tickets.
std::string TicketOf(const std::string& body) {
  return std::string("<f:PrintTicket xmlns:f=\"") + kPsfNs + "\" xmlns:k=\"" + kPskNs + "\" version=\"1\">" + body +
         "</f:PrintTicket>";
}
std::string Orientation(const char* option) {
  return std::string("<f:Feature name=\"k:PageOrientation\"><f:Option name=\"k:") + option + "\"/></f:Feature>";
}
const std::string kA4 = "<f:Feature name=\"k:PageMediaSize\"><f:Option name=\"k:ISOA4\"/></f:Feature>";

// A relative target is resolved against the folder of the part that owns the relationships:
// 1_PT.xml on page 1 becomes /Documents/1/Pages/1_PT.xml. A target that starts with a slash, such
// as /Job_PT.xml, counts from the package root.
std::string TicketRels(const std::string& target) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"t\" Type=\"http://schemas.microsoft.com/xps/2005/06/printticket\" Target=\"" +
         target + "\"/></Relationships>";
}

// The text of `part`'s PrintTicket, and its name; "" for none.
std::string TicketText(IFixedPage* page, std::string* name) {
  CComPtr<IPartPrintTicket> ticket;
  name->clear();
  // A failed call and a null ticket both count as no ticket, with an empty name and an empty text.
  if (FAILED(page->GetPrintTicket(&ticket)) || !ticket) return "";
  *name = NameOf(ticket);
  CComPtr<IPrintReadStream> s;
  // A text of its own keeps a ticket that cannot be opened from passing for a missing one.
  if (FAILED(ticket->GetStream(&s))) return "<unreadable>";
  std::string text;
  char buf[4096];
  ULONG n = 0;
  while (SUCCEEDED(s->ReadBytes(buf, sizeof buf, &n)) && n > 0) text.append(buf, n);
  return text;
}

// Pages wider than tall get a page ticket saying Landscape where no ticket
// that applies to them states an orientation; the rest keep theirs.
TEST(JobSource, WidePagesPrintLandscapeWhereNoTicketSaysOtherwise) {
  // kOwn is the package's ticket unchanged. kLandscape is a made ticket for a page that had none,
  // and kOwnAndLandscape is a made ticket that also carries over what the page's own ticket said.
  enum class Got { kNoTicket, kOwn, kLandscape, kOwnAndLandscape };
  struct PageCase {
    int width, height;
    std::string ticket;  // "": none
    Got got;
  };
  // The table keeps bare pointers into these strings through c_str(), so they have to be named
  // variables that live as long as the loop; a temporary would be gone before it is read.
  const std::string portraitJob = TicketOf(Orientation("Portrait")), a4Job = TicketOf(kA4);
  // Only a page with width above height is a candidate, so 1056 by 816 is turned while 816 by 1056
  // and the square 800 by 800 are not. A stated orientation on page, document or job level stops
  // the turning, whether it says Portrait or Landscape. A ticket that cannot be parsed stops it
  // too, since what it says is unknown.
  const struct {
    const char* what;
    std::vector<PageCase> pages;
    std::string sequenceTicket, documentTicket;  // the package's ("": none)
    const char* commandLineTicket;               // SetSequenceTicket's (null: none)
    bool autoRotate;
  } cases[] = {
      {"nothing says",
       {{816, 1056, "", Got::kNoTicket},
        {1056, 816, "", Got::kLandscape},
        {1056, 816, TicketOf(kA4), Got::kOwnAndLandscape},
        {1056, 816, TicketOf(Orientation("Portrait")), Got::kOwn},
        {800, 800, "", Got::kNoTicket},
        {1056, 816, "", Got::kLandscape},
        {816, 1056, TicketOf(kA4), Got::kOwn}},
       "", "", nullptr, true},
      {"off", {{1056, 816, "", Got::kNoTicket}, {1056, 816, TicketOf(kA4), Got::kOwn}}, "", "", nullptr, false},
      {"the document says", {{1056, 816, "", Got::kNoTicket}, {1056, 816, TicketOf(kA4), Got::kOwn}}, "",
       TicketOf(Orientation("Portrait")), nullptr, true},
      {"the document says something else", {{1056, 816, "", Got::kLandscape}}, "", TicketOf(kA4), nullptr, true},
      {"the package's job ticket says", {{1056, 816, "", Got::kNoTicket}}, TicketOf(Orientation("Landscape")), "",
       nullptr, true},
      {"the command line's job ticket says", {{1056, 816, "", Got::kNoTicket}}, "", "", portraitJob.c_str(), true},
      {"the command line's job ticket says nothing of it, in place of the package's that does",
       {{1056, 816, "", Got::kLandscape}}, TicketOf(Orientation("Portrait")), "", a4Job.c_str(), true},
      {"an unreadable job ticket", {{1056, 816, "", Got::kNoTicket}}, "not a ticket", "", nullptr, true},
      {"an unreadable page ticket", {{1056, 816, "not a ticket", Got::kOwn}}, "", "", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<testing::ZipItem> items = testing::MinimalXps(static_cast<int>(c.pages.size()));
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const PageCase& p = c.pages[i];
      const std::string n = std::to_string(i + 1);
      // This is the name that page i + 1 has in the minimal package, so the table decides the
      // page's size while its place in the document stays the same.
      testing::PutItem(&items, "Documents/1/Pages/" + n + ".fpage",
                       "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" +
                           std::to_string(p.width) + "\" Height=\"" + std::to_string(p.height) +
                           "\" xml:lang=\"en-US\"/>");
      if (p.ticket.empty()) continue;
      testing::PutItem(&items, "Documents/1/Pages/" + n + "_PT.xml", p.ticket);
      testing::PutItem(&items, "Documents/1/Pages/_rels/" + n + ".fpage.rels", TicketRels(n + "_PT.xml"));
    }
    if (!c.documentTicket.empty()) {
      testing::PutItem(&items, "Documents/1/Doc_PT.xml", c.documentTicket);
      testing::PutItem(&items, "Documents/1/_rels/FixedDocument.fdoc.rels", TicketRels("Doc_PT.xml"));
    }
    if (!c.sequenceTicket.empty()) {
      testing::PutItem(&items, "Job_PT.xml", c.sequenceTicket);
      testing::PutItem(&items, "_rels/FixedDocumentSequence.fdseq.rels", TicketRels("/Job_PT.xml"));
    }
    const std::string path = testing::ScratchDir() + "/job.xps";
    testing::WriteZip(path, items);
    std::unique_ptr<XpsPackageReader> reader;
    PackageFault fault;
    ASSERT_EQ(XpsPackageReader::Open(path, &reader, &fault), S_OK) << fault.Describe();
    JobSource source(reader.get(), std::make_shared<ContentStore>(1 << 20));
    // With a null pointer the call is left out and the package's own job ticket stays in force.
    // Otherwise the given ticket counts in place of it: in the a4Job case the package says
    // Portrait, yet the wide page is still turned.
    if (c.commandLineTicket) {
      ASSERT_EQ(source.SetSequenceTicket(c.commandLineTicket), S_OK);
    }
    source.SetAutoRotate(c.autoRotate);
    std::vector<CComPtr<IFixedPage>> pages;
    ASSERT_EQ(source.Run(
                  [&](IUnknown* part) {
                    CComPtr<IFixedPage> page;
                    if (SUCCEEDED(page.QueryFrom(part))) pages.push_back(page);
                    return S_OK;
                  },
                  &fault),
              S_OK)
        << fault.Describe();
    // The loop below pairs pages[i] with c.pages[i], so a different count has to end the test
    // here.
    ASSERT_EQ(pages.size(), c.pages.size());
    std::vector<std::string> madeNames;
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const PageCase& p = c.pages[i];
      std::string name;
      const std::string text = TicketText(pages[i].Get(), &name);
      const std::string own = "/Documents/1/Pages/" + std::to_string(i + 1) + "_PT.xml";
      switch (p.got) {
        case Got::kNoTicket:
          EXPECT_EQ(text, "");
          break;
        case Got::kOwn:
          // Name and text are both compared, so a made copy with the same content would not pass
          // for the package's ticket.
          EXPECT_EQ(name, own);
          EXPECT_EQ(text, p.ticket);
          break;
        case Got::kLandscape:
        case Got::kOwnAndLandscape: {
          EXPECT_NE(name, own);
          EXPECT_EQ(reader->PartId(name), XpsPackageReader::kNoPart) << name << " is a name of the package";
          EXPECT_EQ(OrientationInTicket(text), StatedOrientation::kStated) << text;
          // The check above does not name the orientation, so this one looks for the option
          // itself. Starting at the colon accepts whatever prefix the made ticket uses.
          EXPECT_NE(text.find(":Landscape\""), std::string::npos) << text;
          // Both sides are booleans: ISOA4 must be present when the page's own ticket was
          // extended, and absent from the ticket made for pages without one.
          EXPECT_EQ(text.find("ISOA4") != std::string::npos, p.got == Got::kOwnAndLandscape) << text;
          if (p.got == Got::kLandscape) {
            madeNames.push_back(name);
          } else {
            // A made ticket with a page's own settings must not share its name with the plain one.
            // In the first case page 3 is compared with the name collected from page 2.
            EXPECT_EQ(std::count(madeNames.begin(), madeNames.end(), name), 0) << name;
          }
          break;
        }
      }
    }
    // Pages without a ticket of their own share one made ticket.
    if (madeNames.size() > 1) {
      // The first name occurs as often as the list is long only if all the names are equal. In the
      // first case pages 2 and 6 give two names, so the count must be 2.
      EXPECT_EQ(std::count(madeNames.begin(), madeNames.end(), madeNames[0]), static_cast<long>(madeNames.size()));
    }
  }
}

}  // namespace
}  // namespace xpshost
