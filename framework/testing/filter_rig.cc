/*
 * Builds scripted jobs from in-memory parts and wires up the doubles a filter runs against. The
 * FilterRig constructor registers the test printer and fills the property bag, Script feeds a
 * job's parts to the provider, and Run initializes the filter and then starts it. The default
 * ticket is read through the PrintTicket provider on first use and shared by all rigs after that.
 */
#include "framework/testing/filter_rig.h"

#include "platform/ptprovider/prntvpt.h"

namespace pipeline_doubles {

namespace {

std::u16string Number(size_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// XPS units are 1/96 inch, so 816 x 1056 is a page of 8.5 x 11 inches.
constexpr char kEmptyPage[] =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
    "xml:lang=\"en-US\"></FixedPage>";

// The embedded printer's default ticket, read once.
std::string ReadDefaultTicket() {
  HPTPROVIDER provider = nullptr;
  if (FAILED(PTOpenProvider(kPTDefaultPrinterName, 1, &provider))) return {};
  CComPtr<IStream> stream;
  std::string bytes;
  // Writing the ticket leaves the stream position behind it, so the stream is rewound before the
  // read loop. A failure in any of these steps leaves bytes empty.
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
      SUCCEEDED(PTGetDefaultPrintTicket(provider, stream, nullptr)) &&
      SUCCEEDED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) {
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) bytes.append(buffer, read);
  }
  PTCloseProvider(provider);
  return bytes;
}

}  // namespace

const std::string& FilterRig::DefaultTicket() {
  // The static is filled on the first call only, so an empty result from a failed read is kept as
  // well.
  static const std::string ticket = ReadDefaultTicket();
  return ticket;
}

// Page numbers restart in each document. For {2, 1} the parts are the XPS document, the sequence,
// document 1 with pages 1 and 2, then document 2 with its page 1: seven parts, three of them in
// pages.
ScriptedJob MakeJob(std::initializer_list<int> pagesPerDocument) {
  ScriptedJob job;
  job.xpsDocument = MakeObject<CMemoryXpsDocument>();
  job.sequence = MakeObject<CMemoryFixedDocumentSequence>(u"/FixedDocumentSequence.fdseq");
  job.parts.emplace_back(static_cast<IXpsDocument*>(job.xpsDocument));
  job.parts.emplace_back(static_cast<IFixedDocumentSequence*>(job.sequence));
  size_t d = 0;
  for (int pages : pagesPerDocument) {
    ++d;
    std::u16string folder = u"/Documents/" + Number(d);
    auto document = MakeObject<CMemoryFixedDocument>(folder + u"/FixedDocument.fdoc");
    job.documents.push_back(document);
    job.parts.emplace_back(static_cast<IFixedDocument*>(document));
    for (int p = 1; p <= pages; ++p) {
      auto page = MakeObject<CMemoryFixedPage>(folder + u"/Pages/" + Number(static_cast<size_t>(p)) + u".fpage",
                                               kEmptyPage);
      job.pages.push_back(page);
      job.parts.emplace_back(static_cast<IFixedPage*>(page));
    }
  }
  return job;
}

// Members are initialized in the order the struct declares them, so provider and consumer must
// stay declared before communicator, which is built from both.
FilterRig::FilterRig()
    : provider(MakeObject<CScriptedProvider>()),
      consumer(MakeObject<CRecordingConsumer>()),
      communicator(MakeObject<CTestCommunicator>(static_cast<IXpsDocumentProvider*>(provider),
                                                 static_cast<IXpsDocumentConsumer*>(consumer))),
      bag(MakeObject<CMemoryPropertyBag>()),
      control(MakeObject<CRecordingManagerControl>()) {
  PTRegisterPrinter(kPrinterName, nullptr, nullptr);
  bag->Set(u"PrinterName", CComVariant(kPrinterName));
  bag->Set(u"PrintJobId", CComVariant(kJobId));
  auto factory = MakeObject<CMemoryReadStreamFactory>(DefaultTicket());
  bag->Set(u"PerUserPrintTicket", CComVariant(static_cast<IUnknown*>(factory.Get())));
}

void FilterRig::Script(const ScriptedJob& job) {
  for (const CComPtr<IUnknown>& part : job.parts) provider->Add(part);
}

HRESULT FilterRig::Initialize(IPrintPipelineFilter* filter) {
  return filter->InitializeFilter(communicator, bag, control);
}

HRESULT FilterRig::Run(IPrintPipelineFilter* filter) {
  HRESULT hr = Initialize(filter);
  // Only failure codes stop here; another success code such as S_FALSE still leads to
  // StartOperation.
  return FAILED(hr) ? hr : filter->StartOperation();
}

}  // namespace pipeline_doubles
