/*
 * Tests the ticket manager against in-memory parts, property bags and streams, with merging done
 * by the provider for a default test printer. ManagerTest starts from a base ticket with Portrait
 * orientation; tests then feed in parts with other orientations, so the option read back tells
 * which ticket a scope was derived from. Further tests cover bad tickets and failing parts,
 * capabilities and DEVMODE sizes, and start-up from the property bag. The last one checks the
 * stream adapter that carries the user's ticket into the manager.
 */
#include "printticket/print_ticket_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_property_bag.h"
#include "framework/testing/memory_streams.h"
#include "printticket/page_geometry.h"
#include "printticket/print_read_stream_adapter.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using namespace pipeline_doubles;
using test_tickets::CountOf;
using test_tickets::LoadXml;
using test_tickets::Text;
using test_tickets::TicketXml;
using test_tickets::Utf8;
using test_tickets::XmlOf;

std::string ToUtf8(const std::u16string& text) { return Utf8(text); }

CComPtr<IPrintReadStream> ReadStreamOf(const std::string& bytes) {
  CComPtr<IPrintReadStream> stream;
  // Detach and Attach hand the one reference over from the concrete class to the interface
  // pointer, so the count stays balanced.
  stream.Attach(MakeObject<CMemoryReadStream>(std::make_shared<const std::string>(bytes)).Detach());
  return stream;
}

// A user default ticket with the two N-up features the base must not carry,
// one parameter of each, and a parameter that is referenced from elsewhere.
const std::u16string kUserDefault = TicketXml(
    u"<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\">"
    u"<psf:Option name=\"psk:Two\"><psf:ScoredProperty name=\"psk:PagesPerSheet\">"
    u"<psf:ParameterRef name=\"psk:JobNUpPagesPerSheet\"/></psf:ScoredProperty></psf:Option>"
    u"</psf:Feature>"
    u"<psf:Feature name=\"psk:DocumentNUp\">"
    u"<psf:Option name=\"psk:Four\"><psf:ScoredProperty name=\"psk:PagesPerSheet\">"
    u"<psf:ParameterRef name=\"psk:DocumentNUpPagesPerSheet\"/></psf:ScoredProperty></psf:Option>"
    u"</psf:Feature>"
    u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
    u"<psf:Feature name=\"psk:JobCopiesAllDocuments\"><psf:Option>"
    u"<psf:ScoredProperty name=\"psk:Copies\"><psf:ParameterRef name=\"psk:JobCopies\"/>"
    u"</psf:ScoredProperty></psf:Option></psf:Feature>"
    u"<psf:ParameterInit name=\"psk:JobNUpPagesPerSheet\">"
    u"<psf:Value xsi:type=\"xsd:integer\">2</psf:Value></psf:ParameterInit>"
    u"<psf:ParameterInit name=\"psk:DocumentNUpPagesPerSheet\">"
    u"<psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ParameterInit>"
    u"<psf:ParameterInit name=\"psk:JobCopies\">"
    u"<psf:Value xsi:type=\"xsd:integer\">3</psf:Value></psf:ParameterInit>");

// Parts deliver bytes, so the ticket text is turned into UTF-8 before it is put into one.
std::string Delta(const std::u16string& body) { return ToUtf8(TicketXml(body)); }

std::u16string Orientation(const std::u16string& option) {
  return u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:" + option +
         u"\"/></psf:Feature>";
}

// The option of a feature in a ticket document ("" when absent).
std::u16string OptionOf(IXMLDOMDocument2* ticket, const WCHAR* prefix, const WCHAR* feature) {
  // A missing ticket gets a text of its own, so that it cannot pass for a ticket without the
  // feature, which gives "".
  if (!ticket) return u"<no ticket>";
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, ticket);
  CComBSTR option;
  INT isPrivate = 0;
  // A null prefix stands for the public keywords. The prefix is asked from the document and not
  // written as "psk:", so the lookup does not depend on how the merged XML names that namespace.
  const WCHAR* qualifier = prefix ? prefix : doc.PskPrefix();
  if (FAILED(doc.GetFeatureOption(qualifier, feature, &option, &isPrivate))) return u"";
  return Text(option);
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // provider and a loaded base.
    ASSERT_EQ(manager.Initialize(ReadStreamOf(ToUtf8(kUserDefault)),
                                 CComBSTR(kPTDefaultPrinterName)),
              S_OK);
  }
  // The ticket of a scope right now (borrowed).
  IXMLDOMDocument2* TicketOf(int scope) {
    // An ASSERT cannot be used in a function that returns a value. On failure the result is null,
    // which OptionOf can take.
    IXMLDOMDocument2* ticket = nullptr;
    EXPECT_EQ(manager.GetTicket(scope, &ticket), S_OK);
    return ticket;
  }

  CPrintTicketManager manager;
};

TEST_F(ManagerTest, BaseTicketLeavesTheNUpFeaturesOut) {
  // No part has been passed in, so the job ticket is a plain copy of the base and shows what
  // LoadBaseTicket left.
  IXMLDOMDocument2* job = TicketOf(kPTJobScope);
  const std::u16string xml = XmlOf(job);
  // The four names to be gone, two features and their two parameters, share the letters "NUp", so
  // one count of 0 covers them.
  EXPECT_EQ(CountOf(xml, u"NUp"), 0u) << Utf8(xml);
  EXPECT_EQ(OptionOf(job, nullptr, u"PageOrientation"), u"Portrait");
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, job);
  INT copies = 0;
  // The Copies value is reached through a ParameterRef to JobCopies. Reading 3 shows that both the
  // reference and its ParameterInit outlived the removal.
  EXPECT_EQ(doc.GetScoredPropertyInt(u"JobCopiesAllDocuments", u"Copies", &copies), S_OK);
  EXPECT_EQ(copies, 3) << "other parameters stay";
}

// The steps build on each other in pipeline order: sequence, document, first page, second page,
// then a new sequence. Orientation marks the origin: Portrait is the base, Landscape the job,
// ReverseLandscape the first page.
TEST_F(ManagerTest, ScopesFollowThePartsAndFallBackToTheirParent) {
  auto jobTicket = MakePrintTicket(u"/job.xml", Delta(Orientation(u"Landscape")));
  auto pageTicket = MakePrintTicket(
      u"/page.xml",
      Delta(Orientation(u"ReverseLandscape") +
            u"<psf:Feature name=\"ns0000:PageMark\"><psf:Option name=\"ns0000:On\"/>"
            u"</psf:Feature>"));
  auto sequence = MakeObject<CMemoryFixedDocumentSequence>(u"/seq.fdseq", jobTicket);
  auto document = MakeObject<CMemoryFixedDocument>(u"/Documents/1/doc.fdoc");
  auto page1 = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "<FixedPage/>");
  auto page2 = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/2.fpage", "<FixedPage/>");
  ASSERT_EQ(page1->SetPrintTicket(pageTicket), S_OK);

  ASSERT_EQ(manager.UpdateFromPart(kPTJobScope, sequence), S_OK);
  EXPECT_TRUE(manager.PartHasTicket(kPTJobScope));
  EXPECT_EQ(OptionOf(TicketOf(kPTJobScope), nullptr, u"PageOrientation"), u"Landscape");

  ASSERT_EQ(manager.UpdateFromPart(kPTDocumentScope, document), S_OK);
  EXPECT_FALSE(manager.PartHasTicket(kPTDocumentScope));
  EXPECT_EQ(XmlOf(TicketOf(kPTDocumentScope)), XmlOf(TicketOf(kPTJobScope)))
      << "a document without a ticket gets a copy of the job's";
  // Equal text alone would also hold if both scopes shared one DOM, and then an edit to the
  // document's ticket would change the job's.
  EXPECT_NE(TicketOf(kPTDocumentScope), TicketOf(kPTJobScope)) << "a copy, not the same DOM";

  ASSERT_EQ(manager.UpdateFromPart(kPTPageScope, page1), S_OK);
  EXPECT_TRUE(manager.PartHasTicket(kPTPageScope));
  IXMLDOMDocument2* first = TicketOf(kPTPageScope);
  EXPECT_EQ(OptionOf(first, nullptr, u"PageOrientation"), u"ReverseLandscape");
  EXPECT_EQ(OptionOf(first, u"ns0000:", u"PageMark"), u"On");
  EXPECT_NE(XmlOf(first).find(u"psk:JobCopiesAllDocuments"), std::u16string::npos)
      << "merged at job scope: the job features stay in a page's ticket";

  // The first page's ticket is still in the slot at this point. The E_NOTFOUND path has to drop
  // it, and the TicketOf call below makes the new copy from the document.
  ASSERT_EQ(manager.UpdateFromPart(kPTPageScope, page2), S_OK);
  EXPECT_FALSE(manager.PartHasTicket(kPTPageScope));
  EXPECT_EQ(XmlOf(TicketOf(kPTPageScope)), XmlOf(TicketOf(kPTDocumentScope)))
      << "the second page sees the document's ticket, not the first page's";

  auto plainSequence = MakeObject<CMemoryFixedDocumentSequence>(u"/seq2.fdseq");
  ASSERT_EQ(manager.UpdateFromPart(kPTJobScope, plainSequence), S_OK);
  // Asking for the page alone proves the whole chain: the job, document and page tickets were
  // dropped, and are copied again from the base on this call.
  EXPECT_EQ(OptionOf(TicketOf(kPTPageScope), nullptr, u"PageOrientation"), u"Portrait")
      << "a sequence without a ticket resets every scope to the base";
}

TEST_F(ManagerTest, ScopeNumbersAndMissingParents) {
  CComPtr<IXMLDOMDocument2> delta = LoadXml(TicketXml(u""));
  // This must run before any GetTicket call, because that would fill the job level and the merge
  // would find its parent.
  EXPECT_EQ(manager.MergeDelta(kPTDocumentScope, delta), E_PENDING) << "no job ticket yet";
  EXPECT_EQ(manager.MergeDelta(3, delta), E_INVALIDARG);
  IXMLDOMDocument2* ticket = nullptr;
  EXPECT_EQ(manager.GetTicket(3, &ticket), E_FAIL);
  // A negative scope passes through EnsureScope, which fills job and document on the way, and
  // fails when no slot is found.
  EXPECT_EQ(manager.GetTicket(-1, &ticket), E_FAIL);
  // The scope is checked before the part is asked for an interface; otherwise the wrong kind of
  // part would decide the error.
  EXPECT_EQ(manager.UpdateFromPart(5, MakeObject<CMemoryFixedDocument>(u"/d.fdoc")),
            E_INVALIDARG);
  // The document part does not offer IFixedPage, so the call fails before any ticket is read.
  EXPECT_EQ(manager.UpdateFromPart(kPTPageScope, MakeObject<CMemoryFixedDocument>(u"/d.fdoc")),
            E_NOINTERFACE);

  manager.Reset();
  EXPECT_EQ(manager.GetTicket(kPTJobScope, &ticket), E_PENDING) << "reset drops the base";
  // The missing provider is reported first, so the arguments play no part in this result.
  EXPECT_EQ(manager.Merge(delta, delta, &ticket), E_PENDING) << "and closes the provider";

  // A manager that was not initialised must answer just like one after Reset.
  CPrintTicketManager empty;
  EXPECT_EQ(empty.GetTicket(kPTPageScope, &ticket), E_PENDING);
  EXPECT_EQ(empty.Merge(delta, delta, &ticket), E_PENDING);
  EXPECT_EQ(empty.GetPrintCapabilities(delta, &ticket), E_PENDING);
  PDEVMODEW devmode = nullptr;
  ULONG size = 0;
  EXPECT_EQ(empty.ConvertToDevMode(delta, &devmode, &size), E_PENDING);
}

TEST_F(ManagerTest, BadTicketsFailThePartAndKeepTheScope) {
  // 5 << 20 is 5,242,880 characters of one byte each in UTF-8, above the 4,194,304 bytes that
  // LoadFrom admits.
  const std::string huge = Delta(u"<psf:Property name=\"ns0000:Note\"><psf:Value xsi:type=\""
                                 u"xsd:string\">" +
                                 std::u16string(5u << 20, u'x') + u"</psf:Value></psf:Property>");
  std::string withDoctype = Delta(Orientation(u"Landscape"));
  // The + 2 steps over "?>", so the declaration lands between the XML declaration and the root
  // element, the place where XML allows it.
  withDoctype.insert(withDoctype.find("?>") + 2, "<!DOCTYPE x [<!ENTITY e \"e\">]>");
  struct Case {
    const char* what;
    // The cases fail at different stages. The wrong root and the large integer are well-formed
    // XML, so it takes the provider's merge to refuse them; the integer is beyond 2,147,483,647,
    // the largest signed 32-bit value.
    std::string xml;
  } cases[] = {
      {"not XML", "this is no ticket"},
      {"truncated", Delta(Orientation(u"Landscape")).substr(0, 120)},
      {"wrong root", "<?xml version=\"1.0\"?><Ticket/>"},
      {"a document type declaration", withDoctype},
      {"an integer beyond 32 bits",
       Delta(u"<psf:Feature name=\"psk:JobCopiesAllDocuments\"><psf:Option>"
             u"<psf:ScoredProperty name=\"psk:Copies\"><psf:Value xsi:type=\"xsd:integer\">"
             u"99999999999</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>")},
      {"a huge value", huge},
  };
  auto good = MakeObject<CMemoryFixedDocumentSequence>(
      u"/seq.fdseq", MakePrintTicket(u"/job.xml", Delta(Orientation(u"Landscape"))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The good ticket is merged again in each round, so a case starts from Landscape whatever the
    // one before did.
    ASSERT_EQ(manager.UpdateFromPart(kPTJobScope, good), S_OK);
    auto bad = MakeObject<CMemoryFixedDocumentSequence>(u"/bad.fdseq",
                                                        MakePrintTicket(u"/bad.xml", c.xml));
    const HRESULT hr = manager.UpdateFromPart(kPTJobScope, bad);
    // The exact code is left open, because the load and the provider report different errors.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // Portrait here would mean that the failed update had reset the job to the base.
    EXPECT_EQ(OptionOf(TicketOf(kPTJobScope), nullptr, u"PageOrientation"), u"Landscape");
  }
}

// A sequence whose GetPrintTicket fails with something other than absence.
class CBrokenSequence final : public CTestObject<IFixedDocumentSequence> {
 public:
  HRESULT GetUri(BSTR* uri) override { return E_NOTIMPL; }
  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override {
    *ticket = nullptr;
    // Any failure but E_NOTFOUND will do: that one code means "no ticket" and would reset the
    // scopes.
    return E_ACCESSDENIED;
  }
  HRESULT SetPrintTicket(IPartPrintTicket*) override { return E_NOTIMPL; }
};

TEST_F(ManagerTest, AReadFailureOfThePartIsReturnedUnchanged) {
  // Filling the page level first puts a ticket into each of the three slots, so there is something
  // a wrong reset could drop.
  IXMLDOMDocument2* before = TicketOf(kPTPageScope);
  EXPECT_EQ(manager.UpdateFromPart(kPTJobScope, MakeObject<CBrokenSequence>()), E_ACCESSDENIED);
  // Pointers are compared, not text: a ticket dropped and copied again from the base would have
  // the same XML.
  EXPECT_EQ(TicketOf(kPTPageScope), before) << "nothing was reset";
}

TEST_F(ManagerTest, CapabilitiesAndDevModeOfATicket) {
  // Print Schema sizes are in micrometres, so A4, 210 mm by 297 mm, is 210000 by 297000.
  CComPtr<IXMLDOMDocument2> a4 = LoadXml(TicketXml(
      u"<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"
      u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">"
      u"210000</psf:Value></psf:ScoredProperty>"
      u"<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">"
      u"297000</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>"));
  ASSERT_TRUE(a4);
  ImageableRecord record;
  ASSERT_EQ(QueryImageableRecord(&manager, a4, &record), S_OK);
  EXPECT_EQ(record.imageableSizeWidth, 210000);
  EXPECT_EQ(record.imageableSizeHeight, 297000);
  EXPECT_GT(record.originWidth, 0);
  // Adding the left origin a second time in place of the right margin gives the full width only if
  // both margins are equal.
  EXPECT_EQ(record.originWidth + record.extentWidth + record.originWidth, 210000)
      << "even margins on the embedded printer";
  EXPECT_EQ(QueryImageableRecord(&manager, nullptr, &record), E_POINTER);

  PDEVMODEW devmode = nullptr;
  ULONG size = 0;
  ASSERT_EQ(manager.ConvertToDevMode(a4, &devmode, &size), S_OK);
  ASSERT_NE(devmode, nullptr);
  // A driver may append private data to the public structure, so the size has a lower bound and no
  // exact value.
  EXPECT_GE(size, sizeof(DEVMODEW));
  // DEVMODE measures paper in tenths of a millimetre: 210000 / 100 = 2100, and 297000 / 100 = 2970
  // for the length.
  EXPECT_EQ(devmode->dmPaperWidth, 2100);
  EXPECT_EQ(devmode->dmPaperLength, 2970);
  manager.ReleaseDevMode(devmode);
}

// The cases fail at successive steps: reading a property, checking the name, opening the provider,
// loading the ticket. In the failing ones the manager must be left without a base.
TEST(CPrintTicketManagerInit, FromThePropertyBag) {
  const std::string ticket = ToUtf8(kUserDefault);
  struct Case {
    const char* what;
    bool perUser;
    std::string ticket;
    const WCHAR* printer;  // null: no "PrinterName"
    HRESULT hr;
  } cases[] = {
      {"complete", true, ticket, kPTDefaultPrinterName, S_OK},
      {"no user ticket", false, ticket, kPTDefaultPrinterName, E_NOTFOUND},
      {"no printer name", true, ticket, nullptr, E_NOTFOUND},
      {"empty printer name", true, ticket, u"", E_INVALIDARG},
      {"unknown printer", true, ticket, u"No Such Printer",
       HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME)},
      {"user ticket is no XML", true, "garbage", kPTDefaultPrinterName, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bag = MakeObject<CMemoryPropertyBag>();
    if (c.perUser) {
      auto factory = MakeObject<CMemoryReadStreamFactory>(c.ticket);
      // The cast selects the variant's IUnknown form, giving VT_UNKNOWN, the type
      // InitializeFromPropertyBag insists on.
      bag->Set(u"PerUserPrintTicket", CComVariant(static_cast<IUnknown*>(factory.Get())));
    }
    // A null printer leaves the property out, while u"" stores an empty string. The first fails in
    // GetProperty with E_NOTFOUND, the second passes the type check and is refused by Initialize.
    if (c.printer) bag->Set(u"PrinterName", CComVariant(c.printer));
    CPrintTicketManager manager;
    EXPECT_EQ(manager.InitializeFromPropertyBag(bag), c.hr);
    IXMLDOMDocument2* job = nullptr;
    // With a base the job ticket is copied on demand. After a failure E_PENDING shows that none
    // was kept, even for the garbage ticket, where the provider had already been opened.
    EXPECT_EQ(manager.GetTicket(kPTJobScope, &job), SUCCEEDED(c.hr) ? S_OK : E_PENDING);
  }
  CPrintTicketManager manager;
  EXPECT_EQ(manager.InitializeFromPropertyBag(nullptr), E_PENDING);
}

// Counts the seeks made on a read stream.
class CCountingStream final : public CTestObject<IPrintReadStream> {
 public:
  explicit CCountingStream(std::string bytes) : inner_(ReadStreamOf(bytes)) {}
  HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override {
    // Counted before the call is passed on, so a seek that fails counts too.
    ++seeks;
    return inner_->Seek(offset, origin, position);
  }
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override {
    return inner_->ReadBytes(buffer, cb, read);
  }
  int seeks = 0;

 private:
  CComPtr<IPrintReadStream> inner_;
};

TEST(CPrintReadStreamAdapter, StatMeasuresOnceAndNamesOnRequest) {
  auto counting = MakeObject<CCountingStream>("0123456789");
  CComPtr<IStream> adapter;
  ASSERT_EQ(CreatePrintReadStreamAdapter(counting, &adapter), S_OK);
  char buffer[4];
  ULONG read = 0;
  // Reading 3 of the 10 bytes first moves the position off the start, so a Stat that does not
  // restore it would be noticed below.
  ASSERT_EQ(adapter->Read(buffer, 3, &read), S_OK);
  EXPECT_EQ(read, 3u);

  STATSTG stat;
  ASSERT_EQ(adapter->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  // The full length counts, not the 7 bytes still to be read.
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(Text(stat.pwcsName), u"PrintReadStream");
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.grfMode, STGM_SHARE_DENY_WRITE);
  EXPECT_EQ(stat.grfLocksSupported, LOCK_WRITE);
  // By COM convention the caller owns the name and frees it. The second Stat asks for no name and
  // leaves nothing to free.
  CoTaskMemFree(stat.pwcsName);
  const int seeksAfterFirst = counting->seeks;
  // The count runs from the making of the adapter, so it takes in any seek made then or by the
  // read as well as those of Stat.
  EXPECT_EQ(seeksAfterFirst, 3);

  ASSERT_EQ(adapter->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(counting->seeks, seeksAfterFirst) << "the size is cached";

  ASSERT_EQ(adapter->Read(buffer, 4, &read), S_OK);
  // The buffer has no terminating null, so the string is built with the length read. After "012"
  // the next four bytes are "3456".
  EXPECT_EQ(std::string(buffer, read), "3456") << "Stat left the position where it was";
  EXPECT_EQ(adapter->Write("x", 1, &read), E_NOTIMPL);
  EXPECT_EQ(adapter->Read(nullptr, 1, &read), E_POINTER);
}

}  // namespace
