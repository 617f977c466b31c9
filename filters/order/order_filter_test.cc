/*
 * Runs scripted jobs through a new COrderFilter and checks which pages reach the recording
 * consumer, and in what order. A test puts tickets or content on the parts of job, calls Run, and
 * then reads the records through SentPages or directly. Tests that loop over cases replace both
 * rig and job each time, because the rig keeps the records of its run.
 */
#include "filters/order/order_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/testing/filter_rig.h"
#include "framework/testing/nested_pages.h"

namespace {

using namespace pipeline_doubles;

// A booklet ticket; sets: sheets per set (0: all pages at once, -1: divided
// into sets of 0 sheets).
std::string Booklet(const std::string& duplexOption = "TwoSidedShortEdge", const std::string& mode = "Automatic",
                    int sets = 0) {
  // The sign of sets picks the ticket: 0 leaves the sheet count out, a positive number is written
  // as it is, and a negative one asks for divided sets but writes 0 sheets.
  std::string t =
      "<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:Booklet\"/>"
      "<psf:Feature name=\"ns0000:BookletPrintingMethod\"><psf:Option name=\"ns0000:" +
      std::string(sets != 0 ? "DivideIntoSets" : "AllPagesAtOnce") +
      "\"/></psf:Feature></psf:Feature>";
  if (sets != 0) {
    t += "<psf:ParameterInit name=\"ns0000:JobBindBookletDivideSheets\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(sets < 0 ? 0 : sets) + "</psf:Value></psf:ParameterInit>";
  }
  t += "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:" + duplexOption + "\">";
  if (!mode.empty()) {
    t += "<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">" + mode +
         "</psf:Value></psf:ScoredProperty>";
  }
  return t + "</psf:Option></psf:Feature>";
}

std::string DivideCondition(const std::string& value) {
  return "<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:DivideCondition\">"
         "<psf:Value xsi:type=\"xsd:string\">" +
         value + "</psf:Value></psf:Property></psf:Property>";
}

class OrderFilterTest : public testing::Test {
 protected:
  HRESULT Run() {
    rig.Script(job);
    CComPtr<IPrintPipelineFilter> filter;
    // Attach takes over the reference the new filter starts with, so the CComPtr releases it at
    // the end of Run.
    filter.Attach(new COrderFilter());
    return rig.Run(filter);
  }

  // The pages sent, as their numbers in the job (1-based), "B" for blanks.
  std::vector<std::string> SentPages() const {
    // Pages are recognised by identity, not content: a record whose pointer equals that of a job
    // page gets its number, and whatever matches none stays "B". Both sides are compared as
    // IUnknown pointers.
    std::vector<std::string> out;
    for (const auto* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) {
      std::string name = "B";
      for (size_t i = 0; i < job.pages.size(); ++i) {
        if (r->part == static_cast<IUnknown*>(static_cast<IFixedPage*>(job.pages[i].Get()))) name = std::to_string(i + 1);
      }
      out.push_back(name);
    }
    return out;
  }

  FilterRig rig;
  ScriptedJob job = MakeJob({5});
};

using Order = std::vector<std::string>;

TEST_F(OrderFilterTest, ABookletIsPaddedAndSentInSaddleStitchOrder) {
  job.sequence->SetPrintTicket(TicketPart(Booklet()));
  ASSERT_EQ(Run(), S_OK);
  // Five pages need three blanks, at positions 6 to 8. The eight positions go out as 8 1, 2 7, 6
  // 3, 4 5, a pair for each sheet side, so the blanks come first, fourth and fifth.
  EXPECT_EQ(SentPages(), (Order{"B", "1", "2", "B", "B", "3", "4", "5"}));
  // Each blank is a page of its own with an "OD" ticket.
  int blanks = 0;
  for (const auto* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) {
    CComPtr<IFixedPage> page;
    ASSERT_EQ(r->part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page)), S_OK);
    CComBSTR uri;
    page->GetUri(&uri);
    if (std::u16string(uri.Get()).rfind(u"/Pad_page_", 0) != 0) continue;
    ++blanks;
    CComPtr<IPartPrintTicket> ticket;
    ASSERT_EQ(page->GetPrintTicket(&ticket), S_OK);
    CComBSTR ticketUri;
    ticket->GetUri(&ticketUri);
    EXPECT_EQ(std::u16string(ticketUri.Get()).rfind(u"/PT_OD_", 0), 0u);
  }
  EXPECT_EQ(blanks, 3);
}

// A blank is the model page's FixedPage with nothing in it, also when the
// model holds a FixedPage of its own.
TEST_F(OrderFilterTest, ABlankOfAPageHoldingAnInnerPageIsOneEmptyFixedPage) {
  for (const NestedPageCase& c : NestedPageCases()) {
    SCOPED_TRACE(c.what);
    rig = FilterRig();
    job = MakeJob({5});
    for (auto& page : job.pages) page->SetContent(c.markup);
    job.sequence->SetPrintTicket(TicketPart(Booklet()));
    ASSERT_EQ(Run(), S_OK);
    int blanks = 0;
    for (const auto* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) {
      const std::string markup = ContentOf(r->part);
      // Job pages still carry the case's markup unchanged; what differs is taken for a blank.
      if (markup == c.markup) continue;
      ++blanks;
      EXPECT_EQ(XmlFault(markup), "") << markup;
      // First and last match fall on the same place when the markup has a single FixedPage tag, so
      // an inner page copied into the blank would show here.
      EXPECT_EQ(markup.find("<FixedPage"), markup.rfind("<FixedPage")) << markup;
      EXPECT_EQ(markup.find("<Path"), std::string::npos) << markup;
    }
    EXPECT_EQ(blanks, 3);
  }
}

TEST_F(OrderFilterTest, EdgeCasesOfTheOrder) {
  struct Case {
    const char* name;
    std::initializer_list<int> documents;
    std::string ticket;
    Order sent;
  } cases[] = {
      {"four pages need no blank", {4}, Booklet(), {"4", "1", "2", "3"}},
      {"one page, automatic duplex", {1}, Booklet(), {"B", "1", "B", "B"}},
      {"one page, manual duplex: the back is never printed", {1}, Booklet("TwoSidedShortEdge", "Manual"), {"B", "1"}},
      {"one-sided: no booklet", {3}, Booklet("OneSided", ""), {"1", "2", "3"}},
      {"two documents run on as one booklet", {2, 2}, Booklet(), {"4", "1", "2", "3"}},
      {"no pages", {0}, Booklet(), {}},
      {"sets of 0 sheets: all pages at once", {6}, Booklet("TwoSidedShortEdge", "Automatic", -1),
       {"B", "1", "2", "B", "6", "3", "4", "5"}},
      {"sets of one sheet", {6}, Booklet("TwoSidedShortEdge", "Automatic", 1),
       {"4", "1", "2", "3", "B", "5", "6", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    job = MakeJob(c.documents);
    job.sequence->SetPrintTicket(TicketPart(c.ticket));
    ASSERT_EQ(Run(), S_OK);
    // With sets of one sheet, pages 1 to 4 go out as 4 1 2 3; pages 5 and 6 get two blanks and go
    // out as B 5 6 B. For the lone page with manual duplex, the order B 1 B B is cut after its
    // first two entries.
    EXPECT_EQ(SentPages(), c.sent);
    if (std::string(c.name).find("two documents") == 0) {
      EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedDocument).size(), 1u);
    }
  }
}

TEST_F(OrderFilterTest, ADivideConditionChangeStartsANewSet) {
  job = MakeJob({4});
  job.sequence->SetPrintTicket(TicketPart(Booklet()));
  job.pages[0]->SetPrintTicket(TicketPart(DivideCondition("A")));
  job.pages[1]->SetPrintTicket(TicketPart(DivideCondition("A")));
  job.pages[2]->SetPrintTicket(TicketPart(DivideCondition("B")));
  job.pages[3]->SetPrintTicket(TicketPart(DivideCondition("B")));
  ASSERT_EQ(Run(), S_OK);
  // The ticket asks for all pages at once, so the split after page 2 comes from the condition
  // alone: two pages and two blanks in each set.
  EXPECT_EQ(SentPages(), (Order{"B", "1", "2", "B", "B", "3", "4", "B"}));
}

TEST_F(OrderFilterTest, ABlankThatCannotBeWrittenFailsTheJobBeforeTheSetIsSent) {
  job = MakeJob({3});
  job.sequence->SetPrintTicket(TicketPart(Booklet()));
  // Three pages need one blank, so the write fails in Flush at the end of the job, while the pages
  // are still held.
  rig.consumer->FailNewPartWrites(E_OUTOFMEMORY);
  EXPECT_EQ(Run(), E_OUTOFMEMORY);
  EXPECT_TRUE(SentPages().empty());
}

}  // namespace
