/*
 * Checks how a PrintTicket becomes finisher settings: small tickets are put together from string
 * pieces, parsed, passed to ComputeFinisherSettings, and the result compared field by field. The
 * fixture supplies an initialized ticket manager, so that the printable area can be asked for; the
 * plain tests pass an uninitialized or null manager to reach the fallback and the failure codes.
 * The computation can edit the ticket in place, so each case loads a document of its own, and the
 * media test reads that same document back afterwards.
 */
#include "filters/finisher/finisher_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/pipeline_filter.h"
#include "framework/testing/memory_streams.h"
#include "platform/ptprovider/prntvpt.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/print_ticket_manager.h"

namespace {

using pipeline_doubles::CMemoryReadStream;
using pipeline_doubles::MakeObject;

// Declares the prefixes the fragments below rely on; a fragment with an undeclared prefix would
// not parse. The element is left open here and closed by Ticket().
const std::u16string kRoot =
    u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    u"xmlns:ns0000=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" version=\"1\">";

// The body must be a sequence of complete elements; an empty body gives a valid ticket that asks
// for nothing.
std::u16string Ticket(const std::u16string& body) { return kRoot + body + u"</psf:PrintTicket>"; }

std::u16string Feature(const std::u16string& name, const std::u16string& option) {
  return u"<psf:Feature name=\"" + name + u"\"><psf:Option name=\"" + option + u"\"/></psf:Feature>";
}
std::u16string Mirror(const std::u16string& option) { return Feature(u"psk:PageMirrorImage", u"psk:" + option); }
std::u16string Reverse(const std::u16string& option) {
  return Feature(u"ns0000:PageReverseImage", u"ns0000:" + option);
}
std::u16string Orientation(const std::u16string& option) { return Feature(u"psk:PageOrientation", u"psk:" + option); }
std::u16string Transverse(const std::u16string& value) {
  return u"<psf:Property name=\"ns0000:PageMediaSizeData\"><psf:Property name=\"ns0000:TransverseMode\">"
         u"<psf:Value xsi:type=\"xsd:string\">" + value + u"</psf:Value></psf:Property></psf:Property>";
}
// The cut-out feature is nested inside PagePoster, beside its Option, because it is read as a
// sub-feature of the poster and not as a feature of the page.
std::u16string CutOut(const std::u16string& option) {
  return u"<psf:Feature name=\"psk:PagePoster\"><psf:Option><psf:ScoredProperty name=\"psk:SheetsPerPage\">"
         u"<psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ScoredProperty></psf:Option>" +
         Feature(u"ns0000:PagePrintCutOutLine", u"ns0000:" + option) + u"</psf:Feature>";
}
const std::u16string kA4 =
    u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"
    u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000</psf:Value>"
    u"</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">"
    u"297000</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";

// Parses the text into a new document. loadXML reports malformed text through both its result and
// the flag, so a typing error in a fragment shows up here and not as a puzzling setting later.
CComPtr<IXMLDOMDocument2> Load(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                             reinterpret_cast<void**>(&doc)),
            S_OK);
  VARIANT_BOOL ok = VARIANT_FALSE;
  CComBSTR text(xml.c_str());
  EXPECT_EQ(doc->loadXML(text, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  return doc;
}

// A ticket manager on the embedded default printer (Letter, 4.2 mm margins).
class FinisherSettingsTest : public testing::Test {
 protected:
  // The manager needs a ticket stream and a printer name before it can answer for a printable
  // area. The stream holds an empty ticket, and a failure here is fatal, so the test body does not
  // run on a half-opened manager.
  void SetUp() override {
    auto bytes = std::make_shared<const std::string>(
        "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
        "version=\"1\"/>");
    CComBSTR printer(kPTDefaultPrinterName);
    ASSERT_EQ(manager.Initialize(MakeObject<CMemoryReadStream>(bytes), printer), S_OK);
  }

  HRESULT Compute(IXMLDOMDocument2* ticket, FinisherSettings* settings) {
    return ComputeFinisherSettings(&manager, kPrivateKeywordsNamespace, ticket, settings);
  }

  CPrintTicketManager manager{kPrivateKeywordsNamespace};
};

struct SettingsCase {
  const char* name;
  std::u16string body;
  int rotate;
  int mirrorCode;
  bool cutOutLines;
};

// Mirror and half turn combine into one code: a half turn on top of a left-right flip equals a
// top-bottom flip, so 1 becomes 2, 2 becomes 1, and no flip becomes 3. An unknown mirror option
// counts as none. For transverse paper only plain Landscape gives 2; the reverse orientations give
// 1 like Portrait.
TEST_F(FinisherSettingsTest, MirrorReverseTransverseAndCutOutLines) {
  const SettingsCase cases[] = {
      {"nothing asked", u"", 0, 0, false},
      {"mirror width", Mirror(u"MirrorImageWidth"), 0, 1, false},
      {"mirror height", Mirror(u"MirrorImageHeight"), 0, 2, false},
      {"mirror none", Mirror(u"None"), 0, 0, false},
      {"unknown mirror option", Mirror(u"MirrorImageDiagonal"), 0, 0, false},
      {"upside down", Reverse(u"On"), 0, 3, false},
      {"upside down off", Reverse(u"Off"), 0, 0, false},
      {"mirror width upside down: top-bottom", Mirror(u"MirrorImageWidth") + Reverse(u"On"), 0, 2, false},
      {"mirror height upside down: left-right", Mirror(u"MirrorImageHeight") + Reverse(u"On"), 0, 1, false},
      {"mirror none upside down", Mirror(u"None") + Reverse(u"On"), 0, 3, false},
      {"transverse portrait", Transverse(u"On"), 1, 0, false},
      {"transverse landscape", Transverse(u"On") + Orientation(u"Landscape"), 2, 0, false},
      {"transverse reverse landscape", Transverse(u"On") + Orientation(u"ReverseLandscape"), 1, 0, false},
      {"transverse reverse portrait", Transverse(u"On") + Orientation(u"ReversePortrait"), 1, 0, false},
      {"transverse off", Transverse(u"Off"), 0, 0, false},
      {"cut-out lines", CutOut(u"On"), 0, 0, true},
      {"cut-out lines off", CutOut(u"Off"), 0, 0, false},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXMLDOMDocument2> ticket = Load(Ticket(c.body));
    // Fresh settings for each case, since the computation starts from the defaults and a value
    // left by an earlier case would hide a missing one.
    FinisherSettings s;
    ASSERT_EQ(Compute(ticket, &s), S_OK);
    EXPECT_EQ(s.rotate, c.rotate);
    EXPECT_EQ(s.mirrorCode, c.mirrorCode);
    EXPECT_EQ(s.cutOutLines, c.cutOutLines);
    // The ticket counts as changed for both transverse results, 1 and 2, although the page itself
    // is turned only for 1.
    EXPECT_EQ(s.ticketChanged, c.rotate != 0);
  }
}

// Transverse A4: the ticket states the paper as it travels, turned.
TEST_F(FinisherSettingsTest, TransversePaperTurnsTheTicketMedia) {
  // Both orientations must end in the same ticket: 210000 x 297000 becomes 297000 x 210000 and the
  // orientation becomes Portrait, also where the page is not turned.
  for (const WCHAR* orientation : {u"Portrait", u"Landscape"}) {
    CComPtr<IXMLDOMDocument2> ticket = Load(Ticket(kA4 + Orientation(orientation) + Transverse(u"On")));
    FinisherSettings s;
    ASSERT_EQ(Compute(ticket, &s), S_OK);
    ASSERT_TRUE(s.ticketChanged);
    // Wraps the same document again, so the geometry read below comes from the edited ticket and
    // not from the returned settings.
    CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespace, ticket);
    PageGeometry g;
    ASSERT_TRUE(SUCCEEDED(ReadPageGeometry(&doc, &g)));
    EXPECT_EQ(g.mediaName, u"ISOA4");
    EXPECT_EQ(g.width, 297000);
    EXPECT_EQ(g.height, 210000);
    EXPECT_EQ(g.orientation, kOrientationPortrait);
    // The transverse mark survives the edit; only size and orientation are rewritten.
    EXPECT_EQ(g.transverseMode, 1);
  }
}

// The ticket names no paper, so the figures are those of the default printer's Letter sheet in
// microns: 215900 - 2 * 4200 = 207500 wide and 279400 - 2 * 4200 = 271000 high.
TEST_F(FinisherSettingsTest, CutOutLinesReadThePrintableArea) {
  CComPtr<IXMLDOMDocument2> ticket = Load(Ticket(CutOut(u"On")));
  FinisherSettings s;
  ASSERT_EQ(Compute(ticket, &s), S_OK);
  EXPECT_EQ(s.area.originWidth, 4200);
  EXPECT_EQ(s.area.originHeight, 4200);
  EXPECT_EQ(s.area.extentWidth, 215900 - 8400);
  EXPECT_EQ(s.area.extentHeight, 279400 - 8400);
  EXPECT_TRUE(s.ClipsPage());
  EXPECT_TRUE(s.RewritesPage());
}

// Without a printable area the clip would remove the whole page: the page
// is then left as it is.
TEST(FinisherSettings, UnknownPrintableAreaLeavesThePageAlone) {
  // This manager is never initialized, so it has no printer to ask. The computation still
  // succeeds: the request for cut-out lines is kept, the area stays zero, and ClipsPage() turns
  // that into no rewriting.
  CPrintTicketManager unopened(kPrivateKeywordsNamespace);
  CComPtr<IXMLDOMDocument2> ticket = Load(Ticket(CutOut(u"On")));
  FinisherSettings s;
  ASSERT_EQ(ComputeFinisherSettings(&unopened, kPrivateKeywordsNamespace, ticket, &s), S_OK);
  EXPECT_TRUE(s.cutOutLines);
  EXPECT_EQ(s.area.extentWidth, 0);
  EXPECT_FALSE(s.ClipsPage());
  EXPECT_FALSE(s.RewritesPage());
}

TEST(FinisherSettings, RefusesWhatItCannotRead) {
  FinisherSettings s;
  // A null ticket is refused with its own code, E_POINTER, even though the manager is null as
  // well.
  EXPECT_EQ(ComputeFinisherSettings(nullptr, kPrivateKeywordsNamespace, nullptr, &s), E_POINTER);
  // The private namespace as the default namespace cannot qualify names.
  CComPtr<IXMLDOMDocument2> bad = Load(
      u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      u"xmlns=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" version=\"1\"/>");
  // The document itself is well formed, so the failure comes from reading the settings. No manager
  // is needed to reach it.
  EXPECT_EQ(ComputeFinisherSettings(nullptr, kPrivateKeywordsNamespace, bad, &s), E_FAIL);
}

}  // namespace
