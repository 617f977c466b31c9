/*
 * Checks the layout readers, the writers and the booklet adjustment, with tickets built from XML
 * strings where one is needed. The reader tests and the adjustment test run tables of cases,
 * starting each from a fresh record. The writer test writes three records over an existing ticket,
 * serialises and reloads the DOM, and reads them back, so the markup itself is tested and not only
 * the DOM in memory.
 */
#include "printticket/layout_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::LoadXml;
using test_tickets::TicketXml;
using test_tickets::XmlOf;

struct Ticket {
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow; after a failed load doc stays null.
  explicit Ticket(const std::u16string& body) : dom(LoadXml(TicketXml(body))) {
    EXPECT_TRUE(dom) << "fixture does not load";
    if (dom) doc = std::make_unique<CPrintTicketDoc>(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  }
  // The document serialised and loaded again, as the next filter sees it.
  std::unique_ptr<Ticket> Reloaded() const {
    // Both members of an empty ticket are replaced, so that doc is built on the reloaded DOM and
    // not on the empty one.
    auto t = std::make_unique<Ticket>(u"");
    t->dom = LoadXml(u"<?xml version=\"1.0\"?>" + XmlOf(dom));
    t->doc = std::make_unique<CPrintTicketDoc>(u"PrintTicket", kPrivateKeywordsNamespaceUri, t->dom);
    return t;
  }
  CComPtr<IXMLDOMDocument2> dom;
  std::unique_ptr<CPrintTicketDoc> doc;
};

// The page count goes in as raw text, so a case can state 0 or -4; the second argument lands after
// the option, where the sub-features stand.
std::u16string NUp(const std::u16string& pages, const std::u16string& inside = u"") {
  return u"<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option><psf:ScoredProperty "
         u"name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">" +
         pages + u"</psf:Value></psf:ScoredProperty></psf:Option>" + inside + u"</psf:Feature>";
}

TEST(ReadNUp, ReadsTheJobWideFeatureOnly) {
  // The expected record lists scope, pagesPerSheet, direction and borderLine. So {0, 9, 3, 2} is
  // nine pages with BottomLeft at index 3 and BreakLine at index 2, while {-1, 1, 0, 1} is a count
  // of zero or less, which sets one page and leaves scope at its default.
  struct Case {
    const char* name;
    std::u16string body;
    NUpSettings expected;
  } cases[] = {
      {"absent", u"", {-1, 0, 0, 1}},
      {"document N-up only",
       u"<psf:Feature name=\"psk:DocumentNUp\"><psf:Option><psf:ScoredProperty name=\"psk:PagesPerSheet\">"
       u"<psf:Value>4</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>",
       {-1, 0, 0, 1}},
      {"4 without border: solid lines", NUp(u"4"), {0, 4, 0, 1}},
      {"direction and broken lines",
       NUp(u"9", u"<psf:Feature name=\"psk:PresentationDirection\"><psf:Option name=\"psk:BottomLeft\"/></psf:Feature>"
                 u"<psf:Feature name=\"ns0000:BorderLine\"><psf:Option name=\"ns0000:BreakLine\"/></psf:Feature>"),
       {0, 9, 3, 2}},
      {"zero pages per sheet", NUp(u"0"), {-1, 1, 0, 1}},
      {"negative", NUp(u"-4"), {-1, 1, 0, 1}},
      {"an unknown direction keeps the default",
       NUp(u"4", u"<psf:Feature name=\"psk:PresentationDirection\"><psf:Option name=\"psk:Spiral\"/></psf:Feature>"),
       {0, 4, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ticket t(c.body);
    NUpSettings s;
    ASSERT_EQ(ReadNUp(t.doc.get(), &s), S_OK);
    EXPECT_EQ(s.scope, c.expected.scope);
    EXPECT_EQ(s.pagesPerSheet, c.expected.pagesPerSheet);
    EXPECT_EQ(s.direction, c.expected.direction);
    EXPECT_EQ(s.borderLine, c.expected.borderLine);
  }
}

TEST(ReadDuplex, TakesTheModeOfTheOption) {
  // A two-sided option without a mode, or with an unknown one such as Sometimes, must give the
  // Automatic kind of its edge with mode code 0.
  struct Case {
    const char* option;
    const char16_t* mode;  // null: none
    int kind, modeCode;
  } cases[] = {{"OneSided", nullptr, kOneSided, 0},
               {"TwoSidedShortEdge", nullptr, kShortEdgeAutomatic, 0},
               {"TwoSidedShortEdge", u"Manual", kShortEdgeManual, kDuplexManual},
               {"TwoSidedLongEdge", u"Automatic", kLongEdgeAutomatic, kDuplexAutomatic},
               {"TwoSidedLongEdge", u"Manual", kLongEdgeManual, kDuplexManual},
               {"TwoSidedLongEdge", u"Sometimes", kLongEdgeAutomatic, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string o = c.option;
    std::u16string body = u"<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:" +
                          std::u16string(o.begin(), o.end()) + u"\">";
    if (c.mode) {
      body += u"<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">" +
              std::u16string(c.mode) + u"</psf:Value></psf:ScoredProperty>";
    }
    body += u"</psf:Option></psf:Feature>";
    Ticket t(body);
    DuplexSettings s;
    ASSERT_EQ(ReadDuplex(t.doc.get(), &s), S_OK);
    EXPECT_EQ(s.scope, 0);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.mode, c.modeCode);
  }
}

// What the writers write reads back to the same records.
TEST(LayoutWriters, WrittenFeaturesReadBack) {
  // The ticket starts with 16 pages, BindTop and 3 sheets, which differ from the values written,
  // so a leftover feature or parameter can show in the result.
  Ticket t(NUp(u"16") +
           u"<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindTop\"/></psf:Feature>"
           u"<psf:ParameterInit name=\"ns0000:JobBindBookletDivideSheets\"><psf:Value>3</psf:Value></psf:ParameterInit>");
  const NUpSettings nup{0, 1, kRightBottom, kBorderSolid};
  // Each field set here differs from its default, for example 4 sheets against 10 and
  // dependOnDuplex 0 against 1, so a default cannot pass for a value read back.
  BindingSettings binding;
  binding.scope = 0;
  binding.kind = kBookletReverseFlip;  // written with the private prefix
  binding.gutter = 7000;
  binding.gutterControl = 1;
  binding.unit = 1;
  binding.dependOnDuplex = 0;
  binding.optionControl = 0;
  binding.bookletMethod = 1;
  binding.divideSheets = 4;
  // In order: scope, kind, mode, printFirstPaper, subMode. Kind and mode both say Manual, because
  // the writer takes the mode text from the row of kind.
  const DuplexSettings duplex{0, kShortEdgeManual, kDuplexManual, 1, kDuplexManual};
  ASSERT_EQ(WriteNUp(t.doc.get(), nup), S_OK);
  ASSERT_EQ(WriteBinding(t.doc.get(), binding), S_OK);
  ASSERT_EQ(WriteDuplex(t.doc.get(), duplex), S_OK);

  auto back = t.Reloaded();
  NUpSettings n;
  BindingSettings b;
  DuplexSettings d;
  ASSERT_EQ(ReadNUp(back->doc.get(), &n), S_OK);
  ASSERT_EQ(ReadBinding(back->doc.get(), &b), S_OK);
  ASSERT_EQ(ReadDuplex(back->doc.get(), &d), S_OK);
  EXPECT_EQ(n.pagesPerSheet, 1);
  EXPECT_EQ(n.direction, kRightBottom);
  EXPECT_EQ(n.borderLine, kBorderSolid);
  EXPECT_EQ(b.kind, kBookletReverseFlip);
  EXPECT_EQ(b.gutter, 7000);
  EXPECT_EQ(b.gutterControl, 1);
  EXPECT_EQ(b.unit, 1);
  EXPECT_EQ(b.dependOnDuplex, 0);
  EXPECT_EQ(b.optionControl, 0);
  EXPECT_EQ(b.bookletMethod, 1);
  EXPECT_EQ(b.divideSheets, 4);  // the old parameter went
  EXPECT_EQ(d.kind, kShortEdgeManual);
  EXPECT_EQ(d.mode, kDuplexManual);
  EXPECT_EQ(d.printFirstPaper, 1);
  EXPECT_EQ(d.subMode, kDuplexManual);

  EXPECT_EQ(WriteDuplex(t.doc.get(), DuplexSettings{0, 5, 0, 0, 0}), E_INVALIDARG);
  BindingSettings bad;
  // One past the last binding kind. The record keeps its default scope of -1, so this also shows
  // that the range check comes before the scope test.
  bad.kind = 6;
  EXPECT_EQ(WriteBinding(t.doc.get(), bad), E_INVALIDARG);
}

TEST(AdjustBookletDuplex, ABookletIsPrintedOnTheShortEdge) {
  // The last two columns are the binding and duplex kinds after the call. A stated one-sided or
  // long-edge setting wins over the booklet; only an absent duplex setting is changed to suit it.
  struct Case {
    const char* name;
    int duplexScope, duplexKind;
    int bindingKind;
    bool rewriteDuplex, rewriteBinding;
    int kindAfter, duplexAfter;
  } cases[] = {
      {"booklet without duplex", -1, 0, kBooklet, true, false, kBooklet, kShortEdgeAutomatic},
      {"booklet one-sided", 0, kOneSided, kBooklet, false, true, kBindLeft, kOneSided},
      {"booklet long edge", 0, kLongEdgeManual, kBookletReverseFlip, false, true, kBindLeft, kLongEdgeManual},
      {"booklet short edge", 0, kShortEdgeManual, kBooklet, false, false, kBooklet, kShortEdgeManual},
      {"no booklet", -1, 0, kBindTop, false, false, kBindTop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindingSettings b;
    b.scope = 0;
    b.kind = c.bindingKind;
    // Starts as On so that the reset to 0 for a rewritten booklet can be seen.
    b.gutterControl = 1;
    DuplexSettings d;
    d.scope = c.duplexScope;
    d.kind = c.duplexKind;
    bool rd = false, rb = false;
    AdjustBookletDuplex(&b, &d, &rd, &rb);
    EXPECT_EQ(rd, c.rewriteDuplex);
    EXPECT_EQ(rb, c.rewriteBinding);
    EXPECT_EQ(b.kind, c.kindAfter);
    EXPECT_EQ(d.kind, c.duplexAfter);
    if (c.rewriteBinding) {
      EXPECT_EQ(b.gutterControl, 0);
    }
  }
}

}  // namespace
