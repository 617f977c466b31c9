// Ticket services per part: what a filter pays for each FixedPage to keep its
// page scope current (a page with its own ticket is merged by the provider, a
// page without one gets a copy of the document ticket), to read the page
// geometry from the merged ticket, and to write a changed ticket back.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_streams.h"
#include "framework/testing/recording_consumer.h"
#include "framework/ticket_hooks.h"
#include "platform/ptprovider/prntvpt.h"
#include "printticket/page_geometry.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/print_ticket_manager.h"

namespace {

using namespace pipeline_doubles;

std::string Utf8(const WCHAR* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);  // the URIs are ASCII
  return out;
}

// Wraps body in a PrintTicket root that declares the prefixes psf, psk, xsi, xsd and ns0000. The
// body goes in unescaped, so it must be well-formed markup and use only these prefixes or declare
// its own.
std::string Ticket(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket xmlns:psf=\"" +
         Utf8(kPsfNamespaceUri) + "\" xmlns:psk=\"" + Utf8(kPskNamespaceUri) + "\" xmlns:xsi=\"" +
         Utf8(kXsiNamespaceUri) + "\" xmlns:xsd=\"" + Utf8(kXsdNamespaceUri) +
         "\" xmlns:ns0000=\"" + Utf8(kPrivateKeywordsNamespaceUri) + "\" version=\"1\">" + body +
         "</psf:PrintTicket>";
}

// The page's own ticket: A5 with its size in microns (148000 x 210000 is 148 x 210 mm), turned to
// Landscape. The size stays in portrait order because orientation is a separate feature.
const std::string kPageTicket = Ticket(
    "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA5\">"
    "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">148000"
    "</psf:Value></psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
    "<psf:Value xsi:type=\"xsd:integer\">210000</psf:Value></psf:ScoredProperty></psf:Option>"
    "</psf:Feature><psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/>"
    "</psf:Feature>");

// A manager over the embedded printer with its default ticket as the user's,
// its job and document scopes filled.
std::unique_ptr<CPrintTicketManager> ReadyManager() {
  // This provider handle serves only to fetch the default ticket and is closed before the manager
  // is set up.
  HPTPROVIDER provider = nullptr;
  CComPtr<IStream> defaults;
  PTOpenProvider(kPTDefaultPrinterName, 1, &provider);
  // TRUE makes the stream free its memory block when the last reference goes.
  CreateStreamOnHGlobal(nullptr, TRUE, &defaults);
  PTGetDefaultPrintTicket(provider, defaults, nullptr);
  PTCloseProvider(provider);
  std::string bytes;
  // Writing the ticket left the stream position at its end; without this seek the loop below would
  // read nothing.
  defaults->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(defaults->Read(buffer, sizeof buffer, &read)) && read > 0) bytes.append(buffer, read);

  auto manager = std::make_unique<CPrintTicketManager>();
  // Wraps the copied bytes in the print read stream that Initialize takes.
  auto factory = MakeObject<CMemoryReadStreamFactory>(bytes);
  CComPtr<IPrintReadStream> stream;
  factory->GetStream(&stream);
  if (FAILED(manager->Initialize(stream, CComBSTR(kPTDefaultPrinterName)))) return nullptr;
  // Neither part is given a ticket here. The job scope is filled before the document scope, and a
  // failure in the first skips the second; the caller then gets a null manager.
  auto sequence = MakeObject<CMemoryFixedDocumentSequence>(u"/seq.fdseq");
  auto document = MakeObject<CMemoryFixedDocument>(u"/doc.fdoc");
  if (FAILED(manager->UpdateFromPart(kPTJobScope, sequence)) ||
      FAILED(manager->UpdateFromPart(kPTDocumentScope, document))) {
    return nullptr;
  }
  return manager;
}

// Shared body of the two page scope benchmarks. Manager, page and ticket are made once outside the
// loop, so only UpdateFromPart is timed, on the same page object in each iteration.
void PageScope(benchmark::State& state, bool withTicket) {
  auto manager = ReadyManager();
  if (!manager) {
    state.SkipWithError("the ticket manager did not start");
    return;
  }
  auto page = MakeObject<CMemoryFixedPage>(u"/p.fpage", "<FixedPage/>");
  if (withTicket) page->SetPrintTicket(MakePrintTicket(u"/p.xml", kPageTicket));
  for (auto _ : state) {
    if (FAILED(manager->UpdateFromPart(kPTPageScope, page))) {
      state.SkipWithError("the page update failed");
      // Leaves at the first failure, so no item count is set for a broken run.
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PageWithItsOwnTicket(benchmark::State& state) { PageScope(state, true); }
void BM_PageWithoutATicket(benchmark::State& state) { PageScope(state, false); }

// Times reading the geometry from the page scope's ticket. ReadyManager fills only the job and
// document scopes and no page part is sent, so the ticket is the one the manager holds after those
// two.
void BM_ReadPageGeometry(benchmark::State& state) {
  auto manager = ReadyManager();
  IXMLDOMDocument2* ticket = nullptr;
  // The null test must come first, since ReadyManager returns null on failure and the second test
  // calls through the pointer.
  if (!manager || FAILED(manager->GetTicket(kPTPageScope, &ticket))) {
    state.SkipWithError("no page ticket");
    return;
  }
  for (auto _ : state) {
    // Made anew in each iteration, so wrapping the ticket document counts towards the time along
    // with the reading.
    CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, ticket);
    PageGeometry geometry;
    benchmark::DoNotOptimize(ReadPageGeometry(&doc, &geometry));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WritePrintTicketPart(benchmark::State& state) {
  auto manager = ReadyManager();
  IXMLDOMDocument2* ticket = nullptr;
  if (!manager || FAILED(manager->GetTicket(kPTPageScope, &ticket))) {
    state.SkipWithError("no page ticket");
    return;
  }
  // One consumer serves the whole run, so creating it is not timed.
  auto consumer = MakeObject<CRecordingConsumer>();
  for (auto _ : state) {
    // Declared inside the loop so that each call gets an empty pointer to fill and the part's
    // reference is released before the next one; that release is part of the time.
    CComPtr<IPartPrintTicket> part;
    benchmark::DoNotOptimize(WritePrintTicketPart(consumer, ticket, u"FI", &part));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PageWithItsOwnTicket);
BENCHMARK(BM_PageWithoutATicket);
BENCHMARK(BM_ReadPageGeometry);
BENCHMARK(BM_WritePrintTicketPart);

}  // namespace
