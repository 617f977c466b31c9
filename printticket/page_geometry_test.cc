/*
 * Checks reading and writing of page geometry and imageable records against small XML fixtures.
 * String helpers build ticket fragments, Ticket loads them into a DOM with its document wrapper,
 * and Describe turns a geometry into one line of text for comparison. Write tests inspect the
 * resulting XML and then read it back through a reloaded copy, so writer and reader are checked
 * against each other.
 */
#include "printticket/page_geometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::CountOf;
using test_tickets::LoadXml;
using test_tickets::Text;
using test_tickets::TicketXml;
using test_tickets::Utf16;
using test_tickets::Utf8;
using test_tickets::XmlOf;

// If the XML does not load, `doc` stays null, which is why tests assert on it before going on.
// `dom` is declared first because the constructor body builds `doc` from it.
struct Ticket {
  explicit Ticket(const std::u16string& xml, const WCHAR* root = u"PrintTicket")
      : dom(LoadXml(xml)) {
    EXPECT_TRUE(dom) << "fixture does not load";
    if (dom) doc = std::make_unique<CPrintTicketDoc>(root, kPrivateKeywordsNamespaceUri, dom);
  }
  // The document serialised and loaded again, as the next filter sees it.
  std::unique_ptr<Ticket> Reloaded() const {
    // Going through text tests what was really serialised, not just the live tree. The default
    // root name is used, so this suits PrintTicket fixtures only.
    return std::make_unique<Ticket>(u"<?xml version=\"1.0\"?>" + XmlOf(dom));
  }
  CComPtr<IXMLDOMDocument2> dom;
  std::unique_ptr<CPrintTicketDoc> doc;
};

// `option` carries its own prefix, so a caller can choose a psk or an ns0000 name; Orientation
// below puts psk in front itself.
std::u16string Media(const std::u16string& option, const std::u16string& sizes) {
  return u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"" + option + u"\">" +
         sizes + u"</psf:Option></psf:Feature>";
}
std::u16string Size(const std::u16string& name, int value) {
  return u"<psf:ScoredProperty name=\"psk:" + name +
         u"\"><psf:Value xsi:type=\"xsd:integer\">" + Utf16(value) + u"</psf:Value>" +
         u"</psf:ScoredProperty>";
}
std::u16string Orientation(const std::u16string& option) {
  return u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:" + option +
         u"\"/></psf:Feature>";
}
// `type` is the bare xsd name, "string" or "integer" in these tests, and should match the kind of
// the sub-property.
std::u16string Sub(const std::u16string& name, const std::u16string& type,
                   const std::u16string& value) {
  return u"<psf:Property name=\"ns0000:" + name + u"\"><psf:Value xsi:type=\"xsd:" + type +
         u"\">" + value + u"</psf:Value></psf:Property>";
}
// An empty `subs` still gives a property that is present, which is enough for the reader to go on
// to look for sub-properties.
std::u16string MediaData(const std::u16string& subs) {
  return u"<psf:Property name=\"ns0000:PageMediaSizeData\">" + subs + u"</psf:Property>";
}

// Every field, printable, so that a mismatch shows which one differs.
std::string Describe(const PageGeometry& g) {
  std::string s = "media " + Utf8(g.mediaName) + (g.mediaNameIsPrivate ? " (private) " : " ") +
                  std::to_string(g.width) + "x" + std::to_string(g.height) + " orientation " +
                  std::to_string(g.orientation) + " unit " + std::to_string(g.customUnitType) +
                  " transverse " + std::to_string(g.transverseMode) + " thickness " +
                  std::to_string(g.thicknessType) + " fixed " +
                  std::to_string(g.useFixedMargin) + " doc";
  // Same order as the table of sub-properties: left, right, top, bottom.
  for (int m : {g.docMarginLeft, g.docMarginRight, g.docMarginTop, g.docMarginBottom})
    s += " " + std::to_string(m);
  s += " out";
  for (int m : {g.outMarginLeft, g.outMarginRight, g.outMarginTop, g.outMarginBottom})
    s += " " + std::to_string(m);
  // The int16_t promotes to int here, so it prints as a number.
  return s + " temp " + std::to_string(g.customPaperTemp);
}

TEST(ReadPageGeometry, OverlaysWhatTheTicketStates) {
  // Holds all thirteen sub-properties; with even one left out, the "everything stated" case could
  // not expect S_OK.
  const std::u16string allData = MediaData(
      Sub(u"CustomUnitType", u"string", u"inch") + Sub(u"TransverseMode", u"string", u"On") +
      Sub(u"ThicknessType", u"string", u"Thick") + Sub(u"UseFixedMargin", u"string", u"On") +
      Sub(u"DocMarginLeft", u"integer", u"1") + Sub(u"DocMarginRight", u"integer", u"2") +
      Sub(u"DocMarginTop", u"integer", u"3") + Sub(u"DocMarginBottom", u"integer", u"4") +
      Sub(u"OutMarginLeft", u"integer", u"5") + Sub(u"OutMarginRight", u"integer", u"6") +
      Sub(u"OutMarginTop", u"integer", u"7") + Sub(u"OutMarginBottom", u"integer", u"8") +
      Sub(u"CustomPaperTemp", u"integer", u"-3"));
  // One run of the reader: `before` prepares the record and `expect` is applied to a copy of it,
  // so a case lists only the fields that should change. `none` as `expect` therefore claims that
  // the read alters nothing.
  struct Case {
    const char* what;
    std::u16string body;
    std::function<void(PageGeometry*)> before;  // what the caller put in first
    std::function<void(PageGeometry*)> expect;  // changes to `before`'s record
    HRESULT hr;
  };
  auto none = [](PageGeometry*) {};
  // Only "everything stated" expects S_OK, since each other body lacks at least one feature or
  // sub-property. An unknown name alone would not cause S_SETTING_NOT_FOUND; the cases with
  // "portrait" and "cm" get it from what else is absent.
  const Case cases[] = {
      {"nothing stated keeps the defaults", u"", none, none, S_SETTING_NOT_FOUND},
      {"everything stated",
       Media(u"psk:ISOA4", Size(u"MediaSizeWidth", 210000) + Size(u"MediaSizeHeight", 297000)) +
           Orientation(u"ReverseLandscape") + allData,
       none,
       [](PageGeometry* g) {
         g->SetMedia(u"ISOA4", 210000, 297000, 0);
         g->orientation = kOrientationReverseLandscape;
         // "inch", "On", "Thick" and "On" each stand at index 1 of their name lists.
         g->customUnitType = g->transverseMode = g->thicknessType = g->useFixedMargin = 1;
         g->docMarginLeft = 1, g->docMarginRight = 2, g->docMarginTop = 3, g->docMarginBottom = 4;
         g->outMarginLeft = 5, g->outMarginRight = 6, g->outMarginTop = 7, g->outMarginBottom = 8;
         g->customPaperTemp = -3;
       },
       S_OK},
      {"a private media name",
       Media(u"ns0000:ISOA4", Size(u"MediaSizeWidth", 1) + Size(u"MediaSizeHeight", 2)), none,
       [](PageGeometry* g) { g->SetMedia(u"ISOA4", 1, 2, 1); }, S_SETTING_NOT_FOUND},
      {"a media size without its height changes nothing of the media",
       Media(u"psk:ISOA3", Size(u"MediaSizeWidth", 297000)),
       [](PageGeometry* g) { g->SetMedia(u"ISOA5", 148000, 210000, 0); }, none,
       S_SETTING_NOT_FOUND},
      {"custom media sizes through parameters",
       Media(u"psk:CustomMediaSize",
             u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\">"
             u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>"
             u"<psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
             u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty>") +
           u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\">"
           u"<psf:Value xsi:type=\"xsd:integer\">100000</psf:Value></psf:ParameterInit>"
           u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\">"
           u"<psf:Value xsi:type=\"xsd:integer\">123456</psf:Value></psf:ParameterInit>",
       none, [](PageGeometry* g) { g->SetMedia(u"CustomMediaSize", 100000, 123456, 0); },
       S_SETTING_NOT_FOUND},
      {"orientation names are case-sensitive", Orientation(u"portrait"),
       [](PageGeometry* g) { g->orientation = kOrientationLandscape; }, none,
       S_SETTING_NOT_FOUND},
      {"unknown names leave a field, known ones set it",
       MediaData(Sub(u"CustomUnitType", u"string", u"cm") +
                 Sub(u"ThicknessType", u"string", u"Envelope") +
                 Sub(u"TransverseMode", u"string", u"on")),
       [](PageGeometry* g) { g->customUnitType = 1; },
       [](PageGeometry* g) { g->thicknessType = 2; }, S_SETTING_NOT_FOUND},
      {"one margin alone", MediaData(Sub(u"DocMarginTop", u"integer", u"4200")), none,
       [](PageGeometry* g) { g->docMarginTop = 4200; }, S_SETTING_NOT_FOUND},
      {"paper temperature keeps its low 16 bits",
       MediaData(Sub(u"CustomPaperTemp", u"integer", u"70000")), none,
       [](PageGeometry* g) { g->customPaperTemp = 4464; }, S_SETTING_NOT_FOUND},
      {"sub-properties are found outside PageMediaSizeData too",
       MediaData(u"") + Sub(u"OutMarginBottom", u"integer", u"9"), none,
       [](PageGeometry* g) { g->outMarginBottom = 9; }, S_SETTING_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ticket t(TicketXml(c.body));
    ASSERT_TRUE(t.doc);
    PageGeometry read;
    // `read` and `expected` start out equal, and the copy is taken before the reader runs, so
    // later differences come only from the read or from `expect`.
    c.before(&read);
    PageGeometry expected = read;
    c.expect(&expected);
    EXPECT_EQ(ReadPageGeometry(t.doc.get(), &read), c.hr);
    EXPECT_EQ(Describe(read), Describe(expected));
  }
}

TEST(ReadPageGeometry, DefaultsAreTheLetterPortraitRecord) {
  PageGeometry g;
  // Moves several fields off their defaults first; otherwise SetDefaults could do nothing and the
  // test would still pass.
  g.SetMedia(u"ISOA4", 1, 2, 1);
  g.customPaperTemp = 1;
  g.SetDefaults();
  EXPECT_EQ(Describe(g),
            "media NorthAmericaLetter 215900x279400 orientation 1 unit 0 transverse 0 "
            "thickness 0 fixed 0 doc -1 -1 -1 -1 out -1 -1 -1 -1 temp 256");
  // True means unchanged, so the width must still be the default and not 5.
  EXPECT_TRUE(g.SetMedia(nullptr, 5, 6, 1)) << "no name: nothing changes";
  EXPECT_EQ(g.width, 215900);
}

// The local names of the root's children, in order.
std::u16string ChildNames(CPrintTicketDoc* doc) {
  CComPtr<IXMLDOMNodeList> children;
  // The path names PrintTicket as the root, so a PrintCapabilities document would give no children
  // here.
  EXPECT_EQ(doc->SelectNodes(u"/psf:PrintTicket/*", &children), S_OK);
  std::u16string names;
  for (;;) {
    // Declared inside the loop so that each pass hands nextNode an empty pointer.
    CComPtr<IXMLDOMNode> child;
    // The end of the list is a result other than S_OK, namely S_FALSE. The null test is needed
    // because the EXPECT above does not stop the function.
    if (!children || children->nextNode(&child) != S_OK) break;
    CComBSTR name;
    doc->GetAttribute(child, u"name", &name);
    names += (names.empty() ? u"" : u" ") + Text(name);
  }
  return names;
}

TEST(WritePageGeometry, CustomSizesGoThroughParameters) {
  // An unrelated feature, there to show that writing leaves it in place and appends after it.
  Ticket t(TicketXml(u"<psf:Feature name=\"psk:JobCopiesAllDocuments\"/>"));
  ASSERT_TRUE(t.doc);
  PageGeometry g;
  g.SetMedia(u"CustomMediaSize", 100000, 200000, 0);
  g.orientation = kOrientationLandscape;
  g.docMarginLeft = 5000;
  g.customPaperTemp = -2;
  ASSERT_EQ(WritePageGeometry(t.doc.get(), g), S_OK);
  // Each ParameterInit goes to the root as its size is written, so both stand between
  // PageMediaSize and PageOrientation.
  EXPECT_EQ(ChildNames(t.doc.get()),
            u"psk:JobCopiesAllDocuments psk:PageMediaSize psk:PageMediaSizeMediaSizeWidth "
            u"psk:PageMediaSizeMediaSizeHeight psk:PageOrientation ns0000:PageMediaSizeData");
  const std::u16string xml = XmlOf(t.dom);
  // The leading "<" counts start tags only; there is one of each element for the width and one for
  // the height.
  EXPECT_EQ(CountOf(xml, u"<psf:ParameterRef"), 2u) << Utf8(xml);
  EXPECT_EQ(CountOf(xml, u"<psf:ParameterInit"), 2u);

  auto reread = t.Reloaded();
  ASSERT_TRUE(reread->doc);
  // Starts from the defaults, while `g` differs from them in media, orientation, a margin and
  // temperature, so equality shows that these were really written and read.
  PageGeometry back;
  EXPECT_EQ(ReadPageGeometry(reread->doc.get(), &back), S_OK) << "all thirteen sub-properties";
  EXPECT_EQ(Describe(back), Describe(g));
}

TEST(WritePageGeometry, NamedSizesAreValuesAndRewritingReplaces) {
  // The old ticket has a width parameter but none for the height, so the write also has to cope
  // with removing an init that is not there.
  Ticket t(TicketXml(
      Media(u"psk:CustomMediaSize",
            u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\">"
            u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>") +
      u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\">"
      u"<psf:Value xsi:type=\"xsd:integer\">1</psf:Value></psf:ParameterInit>" +
      Orientation(u"Portrait")));
  ASSERT_TRUE(t.doc);
  PageGeometry g;
  // The private flag of 1 should turn into the ns0000 prefix on the option, which is looked for
  // below.
  g.SetMedia(u"ISOA4", 210000, 297000, 1);
  g.orientation = kOrientationReversePortrait;
  g.thicknessType = 2;
  ASSERT_EQ(WritePageGeometry(t.doc.get(), g), S_OK);
  // The second write starts from a ticket that already holds its own output; the counts of one
  // below fail if it appends without removing.
  ASSERT_EQ(WritePageGeometry(t.doc.get(), g), S_OK);
  const std::u16string xml = XmlOf(t.dom);
  // The quotes on both sides keep longer names that begin the same way, such as
  // psk:PageMediaSizeMediaSizeWidth, out of the count.
  EXPECT_EQ(CountOf(xml, u"\"psk:PageMediaSize\""), 1u) << Utf8(xml);
  EXPECT_EQ(CountOf(xml, u"\"psk:PageOrientation\""), 1u);
  EXPECT_EQ(CountOf(xml, u"\"ns0000:PageMediaSizeData\""), 1u);
  // The bare word matches both ParameterRef and ParameterInit.
  EXPECT_EQ(CountOf(xml, u"Parameter"), 0u) << "the old parameter went with its feature";
  EXPECT_NE(xml.find(u"<psf:Option name=\"ns0000:ISOA4\">"), std::u16string::npos);
  EXPECT_NE(xml.find(u"<psf:Value xsi:type=\"xsd:string\">Envelope</psf:Value>"),
            std::u16string::npos);

  auto reread = t.Reloaded();
  ASSERT_TRUE(reread->doc);
  PageGeometry back;
  EXPECT_EQ(ReadPageGeometry(reread->doc.get(), &back), S_OK);
  EXPECT_EQ(Describe(back), Describe(g));
}

TEST(WritePageGeometry, RefusesCodesItCannotName) {
  Ticket t(TicketXml(Orientation(u"Portrait")));
  ASSERT_TRUE(t.doc);
  PageGeometry g;
  // One past the last code, 3.
  g.orientation = 4;
  EXPECT_EQ(WritePageGeometry(t.doc.get(), g), E_INVALIDARG);
  // Back to a valid orientation, so that only the thickness, one past its last code 2, can cause
  // the second refusal.
  g.orientation = 0;
  g.thicknessType = 3;
  EXPECT_EQ(WritePageGeometry(t.doc.get(), g), E_INVALIDARG);
  // The old feature would be gone if the codes were checked only after the removals.
  EXPECT_EQ(t.doc->HasFeature(u"PageOrientation"), S_OK) << "the ticket was left alone";
}

// Like Size, but a Property, as the imageable figures are looked up as properties and not as
// scored properties.
std::u16string Capability(const std::u16string& name, int value) {
  return u"<psf:Property name=\"psk:" + name + u"\"><psf:Value xsi:type=\"xsd:integer\">" +
         Utf16(value) + u"</psf:Value></psf:Property>";
}

TEST(ReadImageableRecord, ReadsFieldByFieldUntilSomethingIsMissing) {
  const std::u16string size = Capability(u"ImageableSizeWidth", 215900) +
                              Capability(u"ImageableSizeHeight", 279400);
  // The extents leave the origin's margin on both sides: 215900 - 2 * 4200 = 207500 and 279400 - 2
  // * 4300 = 270800.
  const std::u16string area =
      u"<psf:Property name=\"psk:ImageableArea\">" + Capability(u"OriginWidth", 4200) +
      Capability(u"OriginHeight", 4300) + Capability(u"ExtentWidth", 207500) +
      Capability(u"ExtentHeight", 270800) + u"</psf:Property>";
  auto wrap = [](const std::u16string& inside) {
    return TicketXml(u"<psf:Property name=\"psk:PageImageableSize\">" + inside +
                         u"</psf:Property>",
                     u"PrintCapabilities");
  };
  // The expected records show how far the read got: without the area the two sizes are filled
  // before the failure, while an area outside PageImageableSize is not accepted and nothing is
  // filled.
  struct Case {
    const char* what;
    std::u16string xml;
    HRESULT hr;
    ImageableRecord expected;
  } cases[] = {
      {"complete", wrap(size + area), S_OK, {215900, 279400, 4200, 4300, 207500, 270800}},
      {"no imageable area", wrap(size), E_NOTFOUND, {215900, 279400, -1, -1, -1, -1}},
      {"no imageable size", TicketXml(area, u"PrintCapabilities"), E_NOTFOUND,
       {-1, -1, -1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ticket caps(c.xml, u"PrintCapabilities");
    ASSERT_TRUE(caps.doc);
    // -1 rather than the default 0, so that a field the reader never reached can be told from one
    // it set to zero.
    ImageableRecord r{-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(ReadImageableRecord(caps.doc.get(), &r), c.hr);
    // Compared even when the call failed, because fields read before the failure are expected to
    // stay.
    EXPECT_EQ(r.imageableSizeWidth, c.expected.imageableSizeWidth);
    EXPECT_EQ(r.imageableSizeHeight, c.expected.imageableSizeHeight);
    EXPECT_EQ(r.originWidth, c.expected.originWidth);
    EXPECT_EQ(r.originHeight, c.expected.originHeight);
    EXPECT_EQ(r.extentWidth, c.expected.extentWidth);
    EXPECT_EQ(r.extentHeight, c.expected.extentHeight);
  }
}

}  // namespace
