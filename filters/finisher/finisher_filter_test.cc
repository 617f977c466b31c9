/*
 * Runs whole scripted jobs through the Finisher filter and checks what comes out: page markup,
 * tickets, the parts sent and the final result. Each test first puts tickets on the sequence,
 * documents or pages of the job, then calls Run, which hands the job to the rig and drives a new
 * filter over it. Pages are rewritten in place and tickets are set on the parts themselves, so the
 * checks read the same job objects that were scripted, beside the calls recorded by the consumer
 * and the control.
 */
#include "filters/finisher/finisher_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/testing/filter_rig.h"
#include "printticket/page_geometry.h"
#include "printticket/print_ticket_doc.h"

namespace {

using namespace pipeline_doubles;

const std::string kMirrorWidth =
    "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>";
const std::string kTransverse =
    "<psf:Property name=\"ns0000:PageMediaSizeData\"><psf:Property name=\"ns0000:TransverseMode\">"
    "<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>";
const std::string kLandscape =
    "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>";

// The empty rig page after the rewrite.
constexpr char kFlippedPage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xml:lang=\"en-US\" Width=\"816.00\" Height=\"1056.00\"><Canvas RenderTransform=\"-1,0,0,1,816.00,0\">"
    "</Canvas></FixedPage>";
// The matrix sends (x, y) to (1056 - y, x): the top left corner moves to the top right and the
// bottom left one, (0, 1056), to the origin. Width and height change places to match.
constexpr char kTurnedPage[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xml:lang=\"en-US\" Width=\"1056.00\" Height=\"816.00\"><Canvas RenderTransform=\"0,1,-1,0,1056.00,0\">"
    "</Canvas></FixedPage>";

class FinisherFilterTest : public testing::Test {
 protected:
  // Tickets and page content must be in place before this call. Attach takes over the reference
  // the new filter starts with, so the filter is released when Run returns.
  HRESULT Run() {
    rig.Script(job);
    CComPtr<IPrintPipelineFilter> filter;
    filter.Attach(new CFinisherFilter());
    return rig.Run(filter);
  }

  // The media of a ticket part the filter wrote.
  PageGeometry GeometryOf(IPartPrintTicket* part) {
    const std::string bytes = ContentOf(part);
    CComPtr<IXMLDOMDocument2> doc;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                               reinterpret_cast<void**>(&doc)),
              S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Widens each byte to one UTF-16 unit, which is right only while the ticket is plain ASCII.
    CComBSTR text(std::u16string(bytes.begin(), bytes.end()).c_str());
    EXPECT_EQ(doc->loadXML(text, &ok), S_OK);
    CPrintTicketDoc ticket(u"PrintTicket", kPrivateKeywordsNamespace, doc);
    PageGeometry geometry;
    EXPECT_TRUE(SUCCEEDED(ReadPageGeometry(&ticket, &geometry)));
    return geometry;
  }

  static std::u16string UriOf(IUnknown* part) {
    CComPtr<IPartBase> base;
    part->QueryInterface(IID_IPartBase, reinterpret_cast<void**>(&base));
    CComBSTR uri;
    base->GetUri(&uri);
    return std::u16string(uri.Get());
  }

  FilterRig rig;
  // One document of two pages; a test that needs another shape replaces it before Run.
  ScriptedJob job = MakeJob({2});
};

TEST_F(FinisherFilterTest, MirrorOfTheJobTicketFlipsEveryPage) {
  job.sequence->SetPrintTicket(TicketPart(kMirrorWidth));
  ASSERT_EQ(Run(), S_OK);
  // The transform maps x to 816 - x. The second page has no ticket either, so it is flipped from
  // the settings the filter kept after the first.
  for (const auto& page : job.pages) EXPECT_EQ(page->Content(), kFlippedPage);
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).size(), 0u);  // no ticket changed
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).size(), 2u);
  EXPECT_TRUE(rig.consumer->Closed());
}

// Pages without a ticket of their own follow the merged ticket of their
// document, whatever the pages before them asked; a new document's pages
// follow that document.
TEST_F(FinisherFilterTest, PagesWithoutTicketsFollowTheirDocument) {
  job = MakeJob({3, 2});
  job.documents[0]->SetPrintTicket(TicketPart(kMirrorWidth));
  // This page's own ticket turns the mirror off for itself only. It must not replace the settings
  // kept from page 0, which page 2 uses again.
  job.pages[1]->SetPrintTicket(TicketPart(
      "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:None\"/></psf:Feature>"));
  job.pages[4]->SetPrintTicket(TicketPart(kMirrorWidth));
  ASSERT_EQ(Run(), S_OK);
  // Pages 0 to 2 belong to the first document. Page 3 opens the second, where the kept settings
  // are dropped and computed anew without a mirror; page 4 is flipped by its own ticket.
  const bool flipped[] = {true, false, true, false, true};
  for (size_t i = 0; i < 5; ++i) {
    if (flipped[i]) {
      EXPECT_EQ(job.pages[i]->Content(), kFlippedPage) << "page " << i;
    } else {
      EXPECT_EQ(job.pages[i]->WritersOpened(), 0) << "page " << i;
    }
  }
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).size(), 5u);
}

TEST_F(FinisherFilterTest, NothingAskedLeavesPagesAndTicketsAlone) {
  job.sequence->SetPrintTicket(TicketPart(kLandscape));
  // An empty ticket still counts as the page's own, so this page takes the path that could attach
  // a ticket, and must not.
  job.pages[0]->SetPrintTicket(TicketPart(""));
  ASSERT_EQ(Run(), S_OK);
  for (const auto& page : job.pages) EXPECT_EQ(page->WritersOpened(), 0);
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).size(), 0u);
  EXPECT_EQ(rig.consumer->SentParts().size(), job.parts.size());
}

// Transverse paper: the job ticket and the ticket of a page that has its own
// state the media turned; every page is turned a quarter, a Landscape page
// only gets its ticket turned.
TEST_F(FinisherFilterTest, TransversePaperTurnsPagesAndTickets) {
  job.sequence->SetPrintTicket(TicketPart(kTransverse));
  job.pages[1]->SetPrintTicket(TicketPart(kLandscape));
  ASSERT_EQ(Run(), S_OK);

  // The test's own SetPrintTicket is the first of the two, the filter's turned copy the second.
  ASSERT_EQ(job.sequence->TicketsSet(), 2);
  EXPECT_EQ(UriOf(job.sequence->Ticket()).rfind(u"/PT_FI_JOB_", 0), 0u);
  const PageGeometry jobMedia = GeometryOf(job.sequence->Ticket());
  // Media sizes are in microns: 11 inches times 25400 is 279400 and 8.5 inches is 215900, so the
  // Letter sheet now lies on its side.
  EXPECT_EQ(jobMedia.width, 279400);
  EXPECT_EQ(jobMedia.height, 215900);
  EXPECT_EQ(jobMedia.orientation, kOrientationPortrait);
  EXPECT_EQ(job.documents[0]->TicketsSet(), 0);

  EXPECT_EQ(job.pages[0]->Content(), kTurnedPage);
  EXPECT_EQ(job.pages[0]->TicketsSet(), 0);  // no ticket of its own: none attached

  // The Landscape page keeps its markup; only its ticket changes, to turned media and Portrait.
  EXPECT_EQ(job.pages[1]->WritersOpened(), 0);
  ASSERT_EQ(job.pages[1]->TicketsSet(), 2);
  EXPECT_EQ(UriOf(job.pages[1]->Ticket()).rfind(u"/PT_FI_", 0), 0u);
  const PageGeometry pageMedia = GeometryOf(job.pages[1]->Ticket());
  EXPECT_EQ(pageMedia.width, 279400);
  EXPECT_EQ(pageMedia.orientation, kOrientationPortrait);
}

TEST_F(FinisherFilterTest, TransverseDocumentTicketIsTaggedForTheDocument) {
  job.documents[0]->SetPrintTicket(TicketPart(kTransverse));
  ASSERT_EQ(Run(), S_OK);
  ASSERT_EQ(job.documents[0]->TicketsSet(), 2);
  EXPECT_EQ(UriOf(job.documents[0]->Ticket()).rfind(u"/PT_FI_DOC_", 0), 0u);
  // The sequence is handled before the document and its merged ticket asks for no transverse
  // paper, so it keeps the ticket state it had.
  EXPECT_EQ(job.sequence->TicketsSet(), 0);
  for (const auto& page : job.pages) EXPECT_EQ(page->Content(), kTurnedPage);
}

// The user's default ticket loses its N-up features before any merge, so
// that the tickets the filter writes back ask for no N-up.
TEST_F(FinisherFilterTest, TicketsWrittenBackCarryNoNUpOfTheUserDefault) {
  const std::string nup =
      "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">4</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:Feature name=\"psk:DocumentNUp\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>";
  auto defaults = MakeObject<CMemoryReadStreamFactory>(kTicketRootStart + nup + "</psf:PrintTicket>");
  rig.bag->Set(u"PerUserPrintTicket", CComVariant(static_cast<IUnknown*>(defaults.Get())));
  // Transverse paper makes the filter write a ticket back; without it there would be nothing to
  // inspect.
  job.sequence->SetPrintTicket(TicketPart(kTransverse));
  ASSERT_EQ(Run(), S_OK);
  ASSERT_EQ(job.sequence->TicketsSet(), 2);
  const std::string written = ContentOf(job.sequence->Ticket());
  // Shows that the written ticket carries the job's settings, so the missing N-up below is not
  // just an empty ticket. "NUp" occurs in both feature names.
  EXPECT_NE(written.find("TransverseMode"), std::string::npos);
  EXPECT_EQ(written.find("NUp"), std::string::npos) << written;
}

// A page that cannot be mirrored ends the job: it is not sent, and the
// pipeline is told why.
TEST_F(FinisherFilterTest, PageWithoutSizeEndsTheJob) {
  job.sequence->SetPrintTicket(TicketPart(kMirrorWidth));
  job.pages[1]->SetContent("<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\"/>");
  EXPECT_EQ(Run(), E_INVALIDARG);
  // Only page 0 went out: page 1 has no Height, its rewrite fails, and the filter returns before
  // sending it.
  EXPECT_EQ(rig.consumer->RecordsOf(ConsumerCall::SendFixedPage).size(), 1u);
  EXPECT_EQ(rig.control->ShutdownReasons(), std::vector<HRESULT>{E_INVALIDARG});
  EXPECT_TRUE(rig.consumer->Closed());
}

}  // namespace
