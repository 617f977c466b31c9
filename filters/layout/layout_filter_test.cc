// The Layout filter over scripted jobs: what it sends for each setting, the
// blank back sides of two-sided printing, the gutter per side, and bad
// input. Every input page must end up in exactly one sent part.
#include "filters/layout/layout_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "framework/testing/filter_rig.h"

namespace {

using namespace pipeline_doubles;

std::string NUp(const std::string& pages) {
  return "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option><psf:ScoredProperty "
         "name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">" +
         pages + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
}

std::string Duplex(const std::string& option) {
  return "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:" + option +
         "\"/></psf:Feature>";
}

std::string Binding(const std::string& kind, int gutter) {
  return "<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:" + kind +
         "\"><psf:ScoredProperty name=\"psk:BindingGutter\"><psf:Value xsi:type=\"xsd:integer\">" +
         std::to_string(gutter) +
         "</psf:Value></psf:ScoredProperty></psf:Option><psf:Feature name=\"ns0000:BindingGutterControl\">"
         "<psf:Option name=\"ns0000:On\"/></psf:Feature></psf:Feature>";
}

class LayoutFilterTest : public testing::Test {
 protected:
  HRESULT Run(std::initializer_list<int> documents, const std::string& ticket) {
    job = MakeJob(documents);
    if (!ticket.empty()) job.sequence->SetPrintTicket(TicketPart(ticket));
    rig.Script(job);
    CComPtr<IPrintPipelineFilter> filter;
    filter.Attach(new CLayoutFilter());
    return rig.Run(filter);
  }

  // What was sent after the sequence, in order: "D" for a document, "S<n>"
  // for a sheet holding n pages, "E" for an empty page, "P" for an input page.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const ConsumerRecord& r : rig.consumer->Records()) {
      if (r.call == ConsumerCall::SendFixedDocument) out.push_back("D");
      if (r.call != ConsumerCall::SendFixedPage) continue;
      if (r.uri.rfind(u"/LO_NUpPage_", 0) == 0) {
        // Page canvases carry six decimals, the outer canvas two.
        static const std::regex pageCanvas("<Canvas RenderTransform=\"-?[0-9]+\\.[0-9]{6},");
        const std::string markup = ContentOf(r.part);
        out.push_back("S" + std::to_string(std::distance(
                                std::sregex_iterator(markup.begin(), markup.end(), pageCanvas), std::sregex_iterator())));
      } else if (r.uri.rfind(u"/LO_Empty_", 0) == 0) {
        out.push_back("E");
      } else {
        out.push_back("P");
      }
    }
    return out;
  }
  std::vector<std::string> SheetMarkup() const {
    std::vector<std::string> out;
    for (const ConsumerRecord* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) out.push_back(ContentOf(r->part));
    return out;
  }

  FilterRig rig;
  ScriptedJob job;
};

using Sends = std::vector<std::string>;

TEST_F(LayoutFilterTest, SheetsHoldEveryPageOnce) {
  struct Case {
    const char* name;
    std::initializer_list<int> documents;
    std::string ticket;
    Sends sent;
  } cases[] = {
      {"no layout: pages pass", {2}, "", {"D", "P", "P"}},
      {"4-up of 10 pages", {10}, NUp("4"), {"D", "S4", "S4", "S2"}},
      {"4-up over two documents runs on", {3, 3}, NUp("4"), {"D", "S4", "S2"}},
      {"pages per sheet 0: none", {2}, NUp("0"), {"D", "P", "P"}},
      {"pages per sheet -4: none", {2}, NUp("-4"), {"D", "P", "P"}},
      {"3 per sheet on a 2 x 2 grid", {7}, NUp("3"), {"D", "S3", "S3", "S1"}},
      {"a job of one page", {1}, NUp("4"), {"D", "S1"}},
      {"a job of no pages", {0}, NUp("4"), {"D"}},
      {"two-sided: a sheet per page", {2}, Duplex("TwoSidedLongEdge"), {"D", "S1", "S1"}},
      // An odd document leaves its last sheet with a blank back side, so
      // that the next document starts on a sheet of its own.
      {"two-sided, odd document", {3, 2}, Duplex("TwoSidedLongEdge"), {"D", "S1", "S1", "S1", "E", "D", "S1", "S1"}},
      {"two-sided, even document", {2, 1}, Duplex("TwoSidedShortEdge"), {"D", "S1", "S1", "D", "S1"}},
      {"booklet spreads", {4}, Binding("Booklet", 0) + Duplex("TwoSidedShortEdge"), {"D", "S2", "S2"}},
      // The printer's default ticket prints one side: a booklet cannot be
      // folded from that, so the job is bound at the left instead.
      {"booklet one-sided", {4}, Binding("Booklet", 0), {"D", "P", "P", "P", "P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    ASSERT_EQ(Run(c.documents, c.ticket), S_OK);
    EXPECT_EQ(Sent(), c.sent);
  }
}

// Settings that would print nothing legible are refused before any page
// goes on.
TEST_F(LayoutFilterTest, SettingsThatPrintNothingLegibleAreRefused) {
  struct Case {
    const char* name;
    std::string ticket;
  } cases[] = {
      {"a million pages per sheet", NUp("1000000")},
      {"a gutter wider than the paper", Binding("BindLeft", 300000)},
      {"a gutter taller than the paper, two-sided", Binding("BindTop", 300000) + Duplex("TwoSidedLongEdge")},
      {"a booklet gutter wider than the spread", Binding("Booklet", 300000) + Duplex("TwoSidedShortEdge")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    EXPECT_EQ(Run({2}, c.ticket), E_INVALIDARG);
    EXPECT_TRUE(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).empty());
  }
}

TEST_F(LayoutFilterTest, TheJobTicketSaysOnePagePerSheetAfterNUp) {
  ASSERT_EQ(Run({4}, NUp("4")), S_OK);
  ASSERT_EQ(job.sequence->TicketsSet(), 2);
  const std::string ticket = ContentOf(job.sequence->Ticket());
  EXPECT_NE(ticket.find("PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">1<"), std::string::npos) << ticket;
  // Every sheet's ticket too.
  for (const ConsumerRecord* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) {
    CComPtr<IFixedPage> page;
    ASSERT_EQ(r->part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page)), S_OK);
    CComPtr<IPartPrintTicket> sheetTicket;
    ASSERT_EQ(page->GetPrintTicket(&sheetTicket), S_OK);
    const std::string text = ContentOf(sheetTicket);
    EXPECT_NE(text.find("PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">1<"), std::string::npos);
  }
}

// The outer canvas of each side carries the gutter: away from the binding
// edge, the backs of a top-bound job moved the other way.
TEST_F(LayoutFilterTest, TheGutterMovesFrontsAndBacksToOppositeEdges) {
  struct Case {
    const char* name;
    std::string ticket;
    std::vector<std::string> shifts;  // dx,dy of each side
  } cases[] = {
      {"BindTop, long edge", Binding("BindTop", 5000) + Duplex("TwoSidedLongEdge"),
       {"0.00,18.90", "0.00,-18.90", "0.00,18.90"}},
      {"BindLeft, long edge", Binding("BindLeft", 5000) + Duplex("TwoSidedLongEdge"),
       {"18.90,0.00", "18.90,0.00", "18.90,0.00"}},
      {"BindRight, one-sided: pages wrapped in place", Binding("BindRight", 5000),
       {"-18.90,0.00", "-18.90,0.00", "-18.90,0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    ASSERT_EQ(Run({3}, c.ticket), S_OK);
    const std::vector<std::string> sides = SheetMarkup();
    ASSERT_EQ(sides.size(), c.shifts.size());
    const std::regex outer("<Canvas RenderTransform=\"1(?:\\.0+)?,0(?:\\.0+)?,0(?:\\.0+)?,1(?:\\.0+)?,([-0-9.]+),([-0-9.]+)\"");
    for (size_t i = 0; i < sides.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_search(sides[i], m, outer)) << sides[i].substr(0, 300);
      char text[64];
      std::snprintf(text, sizeof text, "%.2f,%.2f", std::stof(m[1]), std::stof(m[2]));
      EXPECT_EQ(text, c.shifts[i]) << "side " << i + 1;
    }
  }
}

TEST_F(LayoutFilterTest, APageWithoutASizeCannotBeWrapped) {
  job = MakeJob({2});
  job.sequence->SetPrintTicket(TicketPart(Binding("BindLeft", 5000)));
  job.pages[1] = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/2.fpage",
                                              "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>");
  job.parts.back() = static_cast<IUnknown*>(static_cast<IFixedPage*>(job.pages[1].Get()));
  rig.Script(job);
  CComPtr<IPrintPipelineFilter> filter;
  filter.Attach(new CLayoutFilter());
  EXPECT_EQ(rig.Run(filter), E_INVALIDARG);
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).size(), 1u);
}

}  // namespace

namespace {

std::string DivideCondition(const std::string& value) {
  return "<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:DivideCondition\">"
         "<psf:Value xsi:type=\"xsd:string\">" +
         value + "</psf:Value></psf:Property></psf:Property>";
}

// A DivideCondition change on page 2 of a two-sided 4-up job: the sheet
// holding page 1 is closed, a blank back side keeps page 2 on a front side.
TEST_F(LayoutFilterTest, ADivideConditionChangeStartsANewSheet) {
  job = MakeJob({3});
  job.sequence->SetPrintTicket(TicketPart(NUp("4") + Duplex("TwoSidedLongEdge")));
  job.pages[0]->SetPrintTicket(TicketPart(DivideCondition("A")));
  job.pages[1]->SetPrintTicket(TicketPart(DivideCondition("B")));
  job.pages[2]->SetPrintTicket(TicketPart(DivideCondition("B")));
  rig.Script(job);
  CComPtr<IPrintPipelineFilter> filter;
  filter.Attach(new CLayoutFilter());
  ASSERT_EQ(rig.Run(filter), S_OK);
  EXPECT_EQ(Sent(), (Sends{"D", "S1", "E", "S2"}));
}

}  // namespace

namespace {

// Pages of other orientations and sizes on one 4-up sheet: a landscape page
// is turned into its cell, an A4 page keeps the first page's reduction;
// each is placed once.
TEST_F(LayoutFilterTest, MixedPagesShareASheet) {
  job = MakeJob({3});
  job.sequence->SetPrintTicket(TicketPart(NUp("4")));
  job.pages[1]->SetPrintTicket(
      TicketPart("<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"));
  job.pages[2]->SetPrintTicket(TicketPart(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"><psf:ScoredProperty "
      "name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000</psf:Value></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">297000</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>"));
  rig.Script(job);
  CComPtr<IPrintPipelineFilter> filter;
  filter.Attach(new CLayoutFilter());
  ASSERT_EQ(rig.Run(filter), S_OK);
  const std::vector<std::string> sheets = SheetMarkup();
  ASSERT_EQ(sheets.size(), 1u);
  const std::regex canvas("<Canvas RenderTransform=\"([-0-9.]+),([-0-9.]+),([-0-9.]+),([-0-9.]+),");
  std::vector<std::smatch> found;
  for (auto it = std::sregex_iterator(sheets[0].begin(), sheets[0].end(), canvas); it != std::sregex_iterator(); ++it) {
    found.push_back(*it);
  }
  ASSERT_EQ(found.size(), 3u);
  EXPECT_GT(std::stof(found[0][1]), 0.4f);                  // upright, reduced
  EXPECT_FLOAT_EQ(std::stof(found[1][1]), 0.0f);            // turned a quarter
  EXPECT_NEAR(std::fabs(std::stof(found[1][2])), std::stof(found[0][1]), 1e-5);
  EXPECT_FLOAT_EQ(std::stof(found[2][1]), std::stof(found[0][1]));  // the first page's reduction
}

}  // namespace

namespace {

std::string Poster(const std::string& sheets) {
  return "<psf:Feature name=\"psk:PagePoster\"><psf:Option><psf:ScoredProperty name=\"psk:SheetsPerPage\">"
         "<psf:Value xsi:type=\"xsd:integer\">" +
         sheets + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
}

// A job of `count` pages under `jobTicket`; the pages listed in `posters`
// are posters of `sheets` sheets.
class PosterJobTest : public LayoutFilterTest {
 protected:
  HRESULT RunPosters(int count, const std::string& jobTicket, std::initializer_list<int> posters,
                     const std::string& sheets) {
    job = MakeJob({count});
    if (!jobTicket.empty()) job.sequence->SetPrintTicket(TicketPart(jobTicket));
    for (int p : posters) job.pages[p]->SetPrintTicket(TicketPart(Poster(sheets)));
    rig.Script(job);
    CComPtr<IPrintPipelineFilter> filter;
    filter.Attach(new CLayoutFilter());
    return rig.Run(filter);
  }
};

// Tiles are sheets of their own: a partly filled N-up sheet is closed first
// (with a blank back when two-sided printing needs one), the tiles' backs
// are counted without empty pages, and the next page starts a new sheet.
TEST_F(PosterJobTest, TilesAreSheetsOfTheirOwnAmongOtherPages) {
  struct Case {
    const char* name;
    int count;
    std::string ticket;
    std::initializer_list<int> posters;
    std::string sheets;
    Sends sent;
  } cases[] = {
      {"2 x 2 poster", 1, "", {0}, "4", {"D", "S1", "S1", "S1", "S1"}},
      {"3 x 3 poster between pages", 3, "", {1}, "9",
       {"D", "P", "S1", "S1", "S1", "S1", "S1", "S1", "S1", "S1", "S1", "P"}},
      {"one sheet", 2, "", {0}, "1", {"D", "S1", "P"}},
      {"no poster for -9", 2, "", {0}, "-9", {"D", "P", "P"}},
      {"in the middle of a 4-up job", 4, NUp("4"), {2}, "4", {"D", "S2", "S1", "S1", "S1", "S1", "S1"}},
      // Printed two-sided, every tile gets an empty back.
      {"4-up, two-sided: the partial sheet gets a back", 3, NUp("4") + Duplex("TwoSidedLongEdge"), {1}, "4",
       {"D", "S1", "E", "S1", "E", "S1", "E", "S1", "E", "S1", "E", "S1"}},
      {"two-sided by hand: no empty pages", 2,
       "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\">"
       "<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">Manual</psf:Value>"
       "</psf:ScoredProperty></psf:Option></psf:Feature>",
       {0}, "4", {"D", "S1", "S1", "S1", "S1", "S1"}},
      {"one-sided with a gutter: no empty pages", 2, Binding("BindLeft", 5000), {0}, "4",
       {"D", "S1", "S1", "S1", "S1", "P"}},
      {"a poster opening a 4-up job", 2, NUp("4"), {0}, "4", {"D", "S1", "S1", "S1", "S1", "S1"}},
      {"two-sided without N-up", 2, Duplex("TwoSidedLongEdge"), {0}, "4",
       {"D", "S1", "E", "S1", "E", "S1", "E", "S1", "E", "S1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    ASSERT_EQ(RunPosters(c.count, c.ticket, c.posters, c.sheets), S_OK);
    EXPECT_EQ(Sent(), c.sent);
  }
}

// Each tile is the page's own size and shows its quarter: the transform
// enlarges twice and moves the tile's region onto the printable origin; the
// clip is that region.
TEST_F(PosterJobTest, TileMarkupCarriesTheTilesTransformAndClip) {
  ASSERT_EQ(RunPosters(1, "", {0}, "4"), S_OK);
  const std::vector<std::string> tiles = SheetMarkup();
  ASSERT_EQ(tiles.size(), 4u);
  const float kU = 264.58f, x0 = 4200 / kU, ew = 207500 / kU, eh = 271000 / kU;
  const std::regex canvas("<Canvas RenderTransform=\"([-0-9.]+),0\\.000000,0\\.000000,([-0-9.]+),([-0-9.]+),([-0-9.]+)\" "
                          "Clip=\"M ([-0-9.]+),([-0-9.]+) L ([-0-9.]+),");
  for (const ConsumerRecord* r : rig.consumer->RecordsOf(ConsumerCall::SendFixedPage)) {
    CComPtr<IFixedPage> page;
    ASSERT_EQ(r->part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page)), S_OK);
    CComPtr<IPartPrintTicket> ticket;
    ASSERT_EQ(page->GetPrintTicket(&ticket), S_OK);
    const std::string text = ContentOf(ticket);
    EXPECT_EQ(text.find("SheetsPerPage"), std::string::npos) << "a tile is no poster again: " << text;
    EXPECT_NE(text.find("psk:PagePoster"), std::string::npos) << text;
  }
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_NE(tiles[t].find("<FixedPage Width=\"816.01\" Height=\"1056.01\""), std::string::npos) << tiles[t].substr(0, 200);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tiles[t], m, canvas)) << tiles[t].substr(0, 400);
    const int col = t % 2, row = t / 2;
    EXPECT_FLOAT_EQ(std::stof(m[1]), 2.0f);
    EXPECT_FLOAT_EQ(std::stof(m[2]), 2.0f);
    EXPECT_NEAR(std::stof(m[3]), -x0 - col * ew, 0.01);
    EXPECT_NEAR(std::stof(m[4]), -x0 - row * eh, 0.01);
    EXPECT_NEAR(std::stof(m[5]), x0 + col * ew / 2, 0.01);
    EXPECT_NEAR(std::stof(m[6]), x0 + row * eh / 2, 0.01);
    EXPECT_NEAR(std::stof(m[7]), x0 + (col + 1) * ew / 2, 0.01);
  }
}

// A poster count without a square grid stops the job at that page; the
// pages before it went out once. (A printable area of no size never comes
// from the printer description, which refuses such paper; the engine
// refuses it too.)
TEST_F(PosterJobTest, PostersThatCannotBeCutAreRefused) {
  for (const char* sheets : {"3", "1000000", "8"}) {
    SCOPED_TRACE(sheets);
    rig = FilterRig();
    EXPECT_EQ(RunPosters(3, "", {1}, sheets), E_INVALIDARG);
    EXPECT_EQ(Sent(), (Sends{"D", "P"}));
  }
}

}  // namespace

namespace {

std::string Bins(const std::string& first, const std::string& second) {
  std::string t = "<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"" + first + "\"/></psf:Feature>";
  if (!second.empty()) {
    t += "<psf:Feature name=\"ns0000:JobInput2ndBin\"><psf:Option name=\"" + second + "\"/></psf:Feature>";
  }
  return t;
}

std::string SeparateTrays(bool firstPaper) {
  std::string t =
      "<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:SeparateTrayMode\">"
      "<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>";
  if (firstPaper) {
    t += "<psf:Property name=\"ns0000:JobDuplexData\"><psf:Property name=\"ns0000:TraySeparationMode\">"
         "<psf:Value xsi:type=\"xsd:string\">DuplexPrintFirstPaper</psf:Value></psf:Property></psf:Property>";
  }
  return t;
}

class SheetTicketTest : public PosterJobTest {
 protected:
  // Each sent part as its kind and the bin its ticket names ("-" for none).
  std::vector<std::string> SentBins() const {
    const std::vector<std::string> kinds = Sent();
    std::vector<std::string> out;
    size_t k = 0;
    for (const ConsumerRecord& r : rig.consumer->Records()) {
      if (r.call == ConsumerCall::SendFixedDocument) ++k;
      if (r.call != ConsumerCall::SendFixedPage) continue;
      std::string bin = "-";
      CComPtr<IFixedPage> page;
      CComPtr<IPartPrintTicket> ticket;
      if (SUCCEEDED(r.part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page))) &&
          page->GetPrintTicket(&ticket) == S_OK && ticket) {
        static const std::regex option("PageInputBin\"[^>]*>\\s*<psf:Option name=\"(?:[A-Za-z0-9]+:)?([A-Za-z0-9]+)\"");
        const std::string text = ContentOf(ticket);
        std::smatch m;
        if (std::regex_search(text, m, option)) bin = m[1];
      }
      out.push_back(kinds[k++] + " " + bin);
    }
    return out;
  }
};

// The bin of every sheet and empty page: the first sheet from the first
// page's bin, the rest from the second bin; SameTray keeps each page's own.
// Separate-tray mode feeds the first paper from the first bin (both sides
// with DuplexPrintFirstPaper); a first sheet with one printed side gets an
// empty back, so the rest starts on paper from the second bin. A poster
// first page ends that count.
TEST_F(SheetTicketTest, EverySheetNamesTheBinTheRulesChoose) {
  const std::string trays = Bins("ns0000:Tray1", "ns0000:Tray2");
  struct Case {
    const char* name;
    int count;
    std::string ticket;
    std::initializer_list<int> posters;
    Sends sent;
  } cases[] = {
      {"2-up", 5, NUp("2") + trays, {}, {"S2 Tray1", "S2 Tray2", "S1 Tray2"}},
      {"2-up, SameTray", 3, NUp("2") + Bins("ns0000:Tray2", "ns0000:SameTray"), {}, {"S2 Tray2", "S1 Tray2"}},
      {"pages sent themselves", 3, trays, {}, {"P Tray1", "P Tray2", "P Tray2"}},
      // Without a second bin the pages keep their own tickets.
      {"pages sent themselves, no second bin", 2, Bins("ns0000:Tray1", ""), {}, {"P -", "P -"}},
      {"a tray in the wrong namespace", 3, NUp("2") + Bins("psk:Tray1", "ns0000:Tray2"), {},
       {"S2 AutoSelect", "S1 Tray2"}},
      {"a tray the table lacks", 3, NUp("2") + Bins("ns0000:Tray9", "psk:Manual"), {},
       {"S2 AutoSelect", "S1 Manual"}},
      {"two-sided: the back of a sheet keeps its bin", 3, NUp("2") + Duplex("TwoSidedLongEdge") + trays, {},
       {"S2 Tray1", "S1 Tray2"}},
      {"separate trays, one-sided", 3, trays + SeparateTrays(false), {}, {"P Tray1", "P Tray2", "P Tray2"}},
      {"separate trays, two-sided: an empty back", 3, Duplex("TwoSidedLongEdge") + trays + SeparateTrays(false), {},
       {"S1 Tray1", "E Tray1", "S1 Tray2", "S1 Tray2"}},
      {"separate trays, first paper both sides", 3, Duplex("TwoSidedLongEdge") + trays + SeparateTrays(true), {},
       {"S1 Tray1", "S1 Tray1", "S1 Tray2"}},
      {"separate trays, poster first", 2, Duplex("TwoSidedLongEdge") + trays + SeparateTrays(false), {0},
       {"S1 Tray1", "E Tray1", "S1 Tray1", "E Tray1", "S1 Tray1", "E Tray1", "S1 Tray1", "E Tray1", "S1 Tray2"}},
      {"poster tiles after the first page", 2, trays, {1}, {"P Tray1", "S1 Tray2", "S1 Tray2", "S1 Tray2", "S1 Tray2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    ASSERT_EQ(RunPosters(c.count, c.ticket, c.posters, "4"), S_OK);
    std::vector<std::string> sent = SentBins();
    EXPECT_EQ(sent, c.sent);
  }
}

// A sheet's ticket states the sheet as printed: its media and orientation,
// the mirror pair, the bins applied (the second bin marked as done),
// separate-tray mode off and one page per sheet.
TEST_F(SheetTicketTest, ASheetTicketStatesTheSheetAsPrinted) {
  const std::string mirror =
      "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";
  ASSERT_EQ(RunPosters(2, NUp("2") + Bins("ns0000:Tray1", "ns0000:Tray2") + SeparateTrays(false) + mirror, {}, "4"),
            S_OK);
  const auto pages = rig.consumer->RecordsOf(ConsumerCall::SendFixedPage);
  ASSERT_EQ(pages.size(), 1u);
  CComPtr<IFixedPage> page;
  ASSERT_EQ(pages[0]->part->QueryInterface(IID_IFixedPage, reinterpret_cast<void**>(&page)), S_OK);
  CComPtr<IPartPrintTicket> ticket;
  ASSERT_EQ(page->GetPrintTicket(&ticket), S_OK);
  const std::string text = ContentOf(ticket);
  for (const char* said : {"psk:Landscape\"", "psk:NorthAmericaLetter\"", "psk:MirrorImageWidth\"",
                           "ns0000:JobInput2ndBin\"><psf:Option name=\"ns0000:Tray2\"", ">InvalidSecondBinData<",
                           "PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">1<"}) {
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  }
  EXPECT_EQ(text.find(">On<"), std::string::npos) << "separate-tray mode is off: " << text;
}

// DivideCondition: a change starts a new sheet (in two-sided printing on a
// front side); the first page and unchanged values do not.
TEST_F(SheetTicketTest, ADivideConditionChangeStartsASheetThere) {
  struct Case {
    const char* name;
    std::string jobTicket;
    std::vector<std::string> values;
    Sends sent;
  } cases[] = {
      {"unchanged", NUp("4"), {"A", "A", "A", "A"}, {"D", "S4"}},
      {"A to B on page 3", NUp("4"), {"A", "A", "B", "B"}, {"D", "S2", "S2"}},
      {"A to B to A", NUp("4"), {"A", "B", "A"}, {"D", "S1", "S1", "S1"}},
      {"two-sided, odd side count", NUp("4") + Duplex("TwoSidedLongEdge"), {"A", "A", "B"}, {"D", "S2", "E", "S1"}},
      {"one page per sheet, two-sided", Duplex("TwoSidedLongEdge"), {"A", "B", "B"}, {"D", "S1", "E", "S1", "S1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig = FilterRig();
    job = MakeJob({static_cast<int>(c.values.size())});
    job.sequence->SetPrintTicket(TicketPart(c.jobTicket));
    for (size_t i = 0; i < c.values.size(); ++i) job.pages[i]->SetPrintTicket(TicketPart(DivideCondition(c.values[i])));
    rig.Script(job);
    CComPtr<IPrintPipelineFilter> filter;
    filter.Attach(new CLayoutFilter());
    ASSERT_EQ(rig.Run(filter), S_OK);
    EXPECT_EQ(Sent(), c.sent);
  }
}

}  // namespace
