/*
 * Tests the ticket helpers from the bottom up: part names, writing one ticket as a part, the job
 * and document pattern on a single part, and finally the default hooks in a whole filter run.
 * Tickets are built as XML strings, loaded into a DOM and compared either byte by byte through
 * their streams or by the option a feature holds. Consumers from the test library, or the small
 * one defined here, record what was made and sent and can be told to fail.
 */
#include "framework/ticket_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "framework/pipeline_filter.h"
#include "framework/testing/filter_rig.h"
#include "framework/ticket_part_namer.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"

namespace {

using namespace pipeline_doubles;

// Encodes each UTF-16 unit on its own, so the text must hold no surrogate pairs.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes for 0x80 to 0x7FF: 0xE9 gives 0xC3 from its upper bits and 0xA9 from its lower
      // six.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // Three bytes from 0x800 up: 0x20AC gives 0xE2, 0x82 and 0xAC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Declares the prefixes on the root, so that a body can use psf, psk, xsi, xsd and ns0000 without
// declaring them itself.
std::string Ticket(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket xmlns:psf=\"") +
         Utf8(kPsfNamespaceUri) + "\" xmlns:psk=\"" + Utf8(kPskNamespaceUri) +
         "\" xmlns:xsi=\"" + Utf8(kXsiNamespaceUri) + "\" xmlns:xsd=\"" +
         Utf8(kXsdNamespaceUri) + "\" xmlns:ns0000=\"" + Utf8(kPrivateKeywordsNamespaceUri) +
         "\" version=\"1\">" + body + "</psf:PrintTicket>";
}

std::string Orientation(const std::string& option) {
  return "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:" + option +
         "\"/></psf:Feature>";
}

// Returns null when either the stream or the DOM cannot be made, so tests assert on the result
// before using it.
CComPtr<IXMLDOMDocument2> LoadXml(const std::string& xml) {
  CComPtr<IStream> stream;
  CComPtr<IXMLDOMDocument2> document;
  if (FAILED(CreateStreamOnBytes(xml.data(), xml.size(), &stream)) ||
      FAILED(CPrintTicketManager::LoadDom(stream, &document))) {
    return nullptr;
  }
  return document;
}

// The serialisation a document's stream gives.
std::string BytesOf(IXMLDOMDocument2* document) {
  // The stream is rewound first, as the code under test does, so both read the same whole
  // serialisation. A failure gives an empty string.
  CComPtr<IStream> stream;
  if (FAILED(document->QueryInterface(__uuidof(IStream), reinterpret_cast<void**>(&stream))) ||
      FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) {
    return "";
  }
  std::string bytes;
  char buffer[8192];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) bytes.append(buffer, read);
  return bytes;
}

// A null ticket gives a marker instead of "", so a test that expects a removed feature cannot pass
// because the ticket is missing.
std::u16string OptionOf(IXMLDOMDocument2* ticket, const WCHAR* feature) {
  if (!ticket) return u"<no ticket>";
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, ticket);
  CComBSTR option;
  if (FAILED(doc.GetFeatureOption(doc.PskPrefix(), feature, &option, nullptr))) return u"";
  return option.Get() ? std::u16string(option.Get()) : u"";
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(CTicketPartNamer, NamesStayUniqueWhenTickAndRandomRepeat) {
  // The tick is captured by reference so that the test can move it later, while the random source
  // repeats 456. Five names for one tag must therefore count up from 456 to 460.
  DWORD tick = 123;
  CTicketPartNamer namer([&] { return tick; }, [] { return DWORD{456}; });
  std::set<std::u16string> names;
  for (int i = 0; i < 5; ++i) {
    CComBSTR name;
    name.Attach(namer.NextName(u"SC"));
    names.insert(name.Get());
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(names.count(u"/PT_SC_123_456.xml"), 1u);
  EXPECT_EQ(names.count(u"/PT_SC_123_460.xml"), 1u);

  // The number starts at 456 again, because the whole name has to be unique and the tag already
  // differs.
  CComBSTR other;
  other.Attach(namer.NextName(u"FI"));
  EXPECT_EQ(std::u16string(other.Get()), u"/PT_FI_123_456.xml") << "another tag, another name";
  // A new tick makes the name with 456 free again, so no counting up is expected.
  tick = 124;
  CComBSTR later;
  later.Attach(namer.NextName(u"SC"));
  EXPECT_EQ(std::u16string(later.Get()), u"/PT_SC_124_456.xml");

  // The first name uses up 32767, the highest number, so the second one for the same tag and tick
  // has to wrap round to 0.
  CTicketPartNamer wrapping([] { return DWORD{1}; }, [] { return DWORD{32767}; });
  CComBSTR first, second;
  first.Attach(wrapping.NextName(u"OD"));
  second.Attach(wrapping.NextName(u"OD"));
  EXPECT_EQ(std::u16string(second.Get()), u"/PT_OD_1_0.xml") << "the number stays within 0..32767";
}

// A consumer whose new parts' writers can be told to fail.
class CWriterConsumer final : public CTestObject<IXpsDocumentConsumer> {
 public:
  // The sends are stubs, since the tests that use this consumer only write a part and never send
  // one.
  HRESULT SendXpsUnknown(IUnknown*) override { return E_NOTIMPL; }
  HRESULT SendXpsDocument(IXpsDocument*) override { return E_NOTIMPL; }
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence*) override { return E_NOTIMPL; }
  HRESULT SendFixedDocument(IFixedDocument*) override { return E_NOTIMPL; }
  HRESULT SendFixedPage(IFixedPage*) override { return E_NOTIMPL; }
  HRESULT CloseSender() override { return E_NOTIMPL; }
  HRESULT GetNewEmptyPart(const WCHAR* uri, REFIID iid, void** part,
                          IPrintWriteStream** stream) override {
    // Each call replaces made and writer. The members hold their own references, so a test can
    // inspect both after the code under test has released its pointers.
    made = MakeObject<CMemoryPrintTicket>(uri, "");
    writer = made->OpenWriter();
    // The failures are armed while the writer is being made, so a test must set the flags before
    // the call it examines.
    if (failWrite) writer->FailNextWrite(E_ACCESSDENIED);
    if (FAILED(failClose)) writer->FailClose(failClose);
    *part = static_cast<IPartPrintTicket*>(CComPtr<CMemoryPrintTicket>(made).Detach());
    *stream = CComPtr<CMemoryWriteStream>(writer).Detach();
    return S_OK;
  }
  bool failWrite = false;
  HRESULT failClose = S_OK;
  CComPtr<CMemoryPrintTicket> made;
  CComPtr<CMemoryWriteStream> writer;
};

TEST(WritePrintTicketPart, CopiesALargeTicketInBlocks) {
  // The note alone is longer than three blocks of 65536 (196608 bytes), so the copy needs at least
  // four writes.
  const std::string note(200000, 'n');
  CComPtr<IXMLDOMDocument2> ticket = LoadXml(Ticket(
      "<psf:Property name=\"ns0000:Note\"><psf:Value xsi:type=\"xsd:string\">" + note +
      "</psf:Value></psf:Property>"));
  ASSERT_TRUE(ticket);
  auto consumer = MakeObject<CWriterConsumer>();
  CComPtr<IPartPrintTicket> part;
  ASSERT_EQ(WritePrintTicketPart(consumer, ticket, u"FI", &part), S_OK);
  // The part handed out must be the very object the consumer made, not another with equal content.
  ASSERT_EQ(part.Get(), static_cast<IPartPrintTicket*>(consumer->made.Get()));
  EXPECT_TRUE(StartsWith(consumer->made->Uri(), u"/PT_FI_"));
  EXPECT_TRUE(consumer->writer->Closed());
  const std::string expected = BytesOf(ticket);
  ASSERT_GT(expected.size(), 65536u * 3);
  EXPECT_EQ(consumer->made->Content(), expected) << "byte-identical";
  EXPECT_GE(consumer->writer->WriteSizes().size(), 4u);
  for (ULONG size : consumer->writer->WriteSizes()) EXPECT_LE(size, 65536u);
}

TEST(WritePrintTicketPart, Failures) {
  CComPtr<IXMLDOMDocument2> ticket = LoadXml(Ticket(Orientation("Landscape")));
  ASSERT_TRUE(ticket);
  auto consumer = MakeObject<CWriterConsumer>();
  CComPtr<IPartPrintTicket> part;
  EXPECT_EQ(WritePrintTicketPart(consumer, nullptr, u"SC", &part), E_POINTER);
  EXPECT_EQ(WritePrintTicketPart(consumer, ticket, u"SC", nullptr), E_POINTER);
  // Both pointer arguments are valid here, so the missing consumer is what decides the result.
  EXPECT_EQ(WritePrintTicketPart(nullptr, ticket, u"SC", &part), E_PENDING);

  consumer->failWrite = true;
  EXPECT_EQ(WritePrintTicketPart(consumer, ticket, u"SC", &part), E_ACCESSDENIED);
  // The part existed in the consumer when the write failed, but it must not reach the caller.
  EXPECT_EQ(part, nullptr);
  EXPECT_TRUE(consumer->writer->Closed()) << "closed also after a failed write";

  // A part whose Close fails was not written, though every byte went in; a
  // failed write stays the failure reported when Close fails too.
  for (bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "write and Close fail" : "Close fails");
    // Each round gets a new part and writer from the consumer, so the flags set here apply to that
    // round alone.
    consumer->failWrite = writeFails;
    consumer->failClose = STG_E_WRITEFAULT;
    EXPECT_EQ(WritePrintTicketPart(consumer, ticket, u"SC", &part), writeFails ? E_ACCESSDENIED : STG_E_WRITEFAULT);
    EXPECT_EQ(part, nullptr);
    EXPECT_TRUE(consumer->writer->Closed());
    // Expected empty even in the round where the write succeeded, since Close never did.
    EXPECT_EQ(consumer->made->Content(), "");
  }

  auto recording = MakeObject<CRecordingConsumer>();
  // Fails the request for the part itself, so there is no writer yet to close.
  recording->FailOn(ConsumerCall::GetNewEmptyPart, E_OUTOFMEMORY);
  EXPECT_EQ(WritePrintTicketPart(recording, ticket, u"SC", &part), E_OUTOFMEMORY);
  EXPECT_EQ(part, nullptr);
}

// Gives each test a manager initialised from the rig's default ticket and a new recording
// consumer.
class ScopePartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto factory = MakeObject<CMemoryReadStreamFactory>(FilterRig::DefaultTicket());
    CComPtr<IPrintReadStream> stream;
    ASSERT_EQ(factory->GetStream(&stream), S_OK);
    ASSERT_EQ(manager.Initialize(stream, CComBSTR(kPTDefaultPrinterName)), S_OK);
  }
  // A reader that drops the orientation and asks for the copy to travel on.
  static HRESULT DropOrientation(IXMLDOMDocument2* ticket, bool* writeBack) {
    // The document object works on the ticket it is given, so removing the feature changes the
    // private copy that is to be written back.
    CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, ticket);
    *writeBack = true;
    return doc.RemoveFeature(u"PageOrientation");
  }

  CPrintTicketManager manager;
  CComPtr<CRecordingConsumer> consumer = MakeObject<CRecordingConsumer>();
};

TEST_F(ScopePartTest, AChangedJobTicketTravelsAsANewPart) {
  auto original = MakePrintTicket(u"/Metadata/Job_PT.xml", Ticket(Orientation("Landscape")));
  auto sequence = MakeObject<CMemoryFixedDocumentSequence>(u"/seq.fdseq", original);
  // DropOrientation asks for the copy to travel on, so this runs the full path: update, clone,
  // read, write, attach and send.
  ASSERT_EQ(ProcessScopePart(&manager, consumer, kPTJobScope, sequence, u"SC_JOB", DropOrientation),
            S_OK);
  ASSERT_EQ(consumer->SentUris(), std::vector<std::u16string>{u"/seq.fdseq"});
  IPartPrintTicket* attached = sequence->Ticket();
  // The sequence arrived with the original part, so a different pointer shows that a new one was
  // attached.
  ASSERT_NE(attached, static_cast<IPartPrintTicket*>(original.Get()));
  const std::u16string name = UriOf(attached);
  EXPECT_TRUE(StartsWith(name, u"/PT_SC_JOB_")) << Utf8(name);
  CComPtr<IXMLDOMDocument2> written = LoadXml(ContentOf(attached));
  ASSERT_TRUE(written) << "the part holds a ticket";
  EXPECT_EQ(OptionOf(written, u"PageOrientation"), u"");

  // The written part has lost the orientation while the manager still gives Landscape, which shows
  // that the reader changed a clone.
  IXMLDOMDocument2* merged = nullptr;
  ASSERT_EQ(manager.GetTicket(kPTJobScope, &merged), S_OK);
  EXPECT_EQ(OptionOf(merged, u"PageOrientation"), u"Landscape") << "the manager's ticket is kept";
}

// Covers the ways a rewrite can end without a new part. In each of them the document must still be
// sent, with the ticket it came with or with none.
TEST_F(ScopePartTest, WriteBackIsBestEffortAndOnlyForOwnTickets) {
  int readerCalls = 0;
  struct Case {
    const char* what;
    bool withTicket;
    ScopeTicketReader reader;
    int readerCalls;
    bool newTicket;
  } cases[] = {
      {"no ticket of its own", false, DropOrientation, 0, false},
      {"the reader fails", true,
       [&](IXMLDOMDocument2*, bool* writeBack) {
         // Asks for the write back and then fails: the failure has to win, so no part may be made.
         ++readerCalls;
         *writeBack = true;
         return E_ACCESSDENIED;
       },
       1, false},
      {"nothing to apply", true,
       [&](IXMLDOMDocument2*, bool* writeBack) {
         // Succeeds without asking for anything, which must leave the attached ticket alone.
         ++readerCalls;
         *writeBack = false;
         return S_OK;
       },
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readerCalls = 0;
    auto original = MakePrintTicket(u"/Documents/1/Doc_PT.xml", Ticket(Orientation("Landscape")));
    auto document = MakeObject<CMemoryFixedDocument>(u"/Documents/1/doc.fdoc",
                                                     c.withTicket ? original.Get() : nullptr);
    // Each round sets the job scope from a sequence without a ticket before its document is
    // processed, in the order of a real job.
    ASSERT_EQ(manager.UpdateFromPart(kPTJobScope, MakeObject<CMemoryFixedDocumentSequence>(u"/s")),
              S_OK);
    EXPECT_EQ(ProcessScopePart(&manager, consumer, kPTDocumentScope, document, u"SC_DOC", c.reader),
              S_OK);
    EXPECT_EQ(readerCalls, c.readerCalls);
    // The ticket given to the constructor is not counted, so 0 means that nothing was attached
    // afterwards.
    EXPECT_EQ(document->TicketsSet(), 0);
    // DropOrientation would have asked for a new part had it run, so in the first case this also
    // shows that the reader was skipped.
    EXPECT_TRUE(consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).empty());
    // The cast goes through IFixedDocument, the type the part was sent as, so that the same
    // IUnknown pointer is compared.
    EXPECT_EQ(consumer->SentParts().back(), static_cast<IUnknown*>(static_cast<IFixedDocument*>(document)));
  }

  // This ticket is not XML, so the scope update fails. That happens before the best-effort step,
  // so the error is returned and nothing is sent.
  auto bad = MakeObject<CMemoryFixedDocument>(u"/bad.fdoc", MakePrintTicket(u"/bad.xml", "no xml"));
  const size_t sent = consumer->SentParts().size();
  EXPECT_EQ(ProcessScopePart(&manager, consumer, kPTDocumentScope, bad, u"SC_DOC", DropOrientation),
            E_FAIL);
  EXPECT_EQ(consumer->SentParts().size(), sent) << "a part whose ticket cannot be merged stays";
}

TEST_F(ScopePartTest, AttachPageTicket) {
  auto page = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "<FixedPage/>");
  IXMLDOMDocument2* ticket = nullptr;
  ASSERT_EQ(manager.GetTicket(kPTPageScope, &ticket), S_OK);
  ASSERT_EQ(AttachPageTicket(consumer, page, ticket, u"FI"), S_OK);
  ASSERT_NE(page->Ticket(), nullptr);
  EXPECT_TRUE(StartsWith(UriOf(page->Ticket()), u"/PT_FI_"));
  // The page ticket is written as it stands, so the part must match the manager's serialisation
  // byte for byte.
  EXPECT_EQ(ContentOf(page->Ticket()), BytesOf(ticket));
  // Only the code for an absent setting turns into success, and other failures pass through.
  EXPECT_EQ(PageReaderResult(E_NOTFOUND), S_OK);
  EXPECT_EQ(PageReaderResult(E_FAIL), E_FAIL);
}

// The default hooks of the filter object, through a whole job.
TEST(DefaultTicketHooks, PartsTravelUnchangedWithTheirScopesKeptCurrent) {
  FilterRig rig;
  ScriptedJob job = MakeJob({2, 1});
  // One ticket sits on the sequence and one on the first page, so the run has tickets to merge at
  // two levels.
  job.sequence->SetPrintTicket(MakePrintTicket(u"/Metadata/Job_PT.xml", Ticket(Orientation("Landscape"))));
  job.pages[0]->SetPrintTicket(MakePrintTicket(u"/Metadata/Page_PT.xml", Ticket(Orientation("Portrait"))));
  rig.Script(job);
  CComPtr<CPipelineFilter> filter;
  // Attach takes the new object over without adding a reference.
  filter.Attach(new CPipelineFilter());
  ASSERT_EQ(rig.Run(filter), S_OK);
  EXPECT_EQ(rig.consumer->SentParts().size(), job.parts.size());
  EXPECT_TRUE(rig.consumer->RecordsOf(ConsumerCall::GetNewEmptyPart).empty());
  // The call in the setup above accounts for the one. A filter that attached a rewritten ticket
  // would make it two.
  EXPECT_EQ(job.sequence->TicketsSet(), 1) << "only the test's own";
}

// The first two rows fail on the sequence's ticket, one because it does not parse and one because
// its root is not a print ticket. The third leaves the sequence without a ticket and removes the
// user's default from the property bag.
TEST(DefaultTicketHooks, BadTicketsAndMissingSettingsEndTheJob) {
  struct Case {
    const char* what;
    std::string sequenceTicket;  // empty: none
    bool withUserTicket;
    HRESULT hr;
  } cases[] = {
      {"a sequence ticket that is no XML", "not a ticket", true, E_FAIL},
      {"a sequence ticket of another kind", "<?xml version=\"1.0\"?><Ticket/>", true,
       E_DELTA_PRINTTICKET_FORMAT},
      {"no user default ticket", "", false, E_NOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FilterRig rig;
    if (!c.withUserTicket) rig.bag->DeleteProperty(u"PerUserPrintTicket");
    ScriptedJob job = MakeJob({1});
    if (!c.sequenceTicket.empty())
      job.sequence->SetPrintTicket(MakePrintTicket(u"/Metadata/Job_PT.xml", c.sequenceTicket));
    rig.Script(job);
    CComPtr<CPipelineFilter> filter;
    filter.Attach(new CPipelineFilter());
    EXPECT_EQ(rig.Run(filter), c.hr);
    // Only the sequence is looked for, so the test does not depend on what else was sent before
    // the job ended.
    for (IUnknown* sent : rig.consumer->SentParts())
      EXPECT_NE(sent, static_cast<IUnknown*>(static_cast<IFixedDocumentSequence*>(job.sequence)));
  }
}

}  // namespace
