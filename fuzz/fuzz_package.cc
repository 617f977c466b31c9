// The XPS package reader on any bytes as a job file: open and check the
// package, then make every part the job source hands the first filter and
// read each part's content (pages, tickets, resources, thumbnail) to its end,
// as a filter would.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "host/job_source.h"
#include "host/package_reader.h"

namespace {

void ReadPart(IUnknown* part);

// The ticket a sequence, document or page carries.
template <class Holder>
void ReadTicketOf(IUnknown* part) {
  CComPtr<Holder> holder;
  if (FAILED(holder.QueryFrom(part))) return;
  CComPtr<IPartPrintTicket> ticket;
  if (SUCCEEDED(holder->GetPrintTicket(&ticket)) && ticket) ReadPart(ticket);
}

// Reads the content of `part` (any part kind) and of the parts it carries:
// tickets, a page's resources, the package thumbnail.
void ReadPart(IUnknown* part) {
  ReadTicketOf<IFixedDocumentSequence>(part);
  ReadTicketOf<IFixedDocument>(part);
  CComPtr<IXpsDocument> xps;
  if (SUCCEEDED(xps.QueryFrom(part))) {
    CComPtr<IPartThumbnail> thumbnail;
    if (SUCCEEDED(xps->GetThumbnail(&thumbnail)) && thumbnail) ReadPart(thumbnail);
  }
  CComPtr<IPartBase> base;
  if (SUCCEEDED(base.QueryFrom(part))) {
    CComPtr<IPrintReadStream> stream;
    if (SUCCEEDED(base->GetStream(&stream)) && stream) fuzzing::Drain(stream);
  }
  CComPtr<IFixedPage> page;
  if (FAILED(page.QueryFrom(part))) return;
  ReadTicketOf<IFixedPage>(part);
  CComPtr<IXpsPartIterator> parts;
  if (FAILED(page->GetXpsPartIterator(&parts)) || !parts) return;
  for (parts->Reset(); !parts->IsDone(); parts->Next()) {
    CComBSTR uri;
    CComPtr<IUnknown> resource;
    if (SUCCEEDED(parts->Current(&uri, &resource)) && resource) ReadPart(resource);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::MemoryFile file(data, size);
  std::unique_ptr<xpshost::XpsPackageReader> reader;
  xpshost::PackageFault fault;
  if (FAILED(xpshost::XpsPackageReader::Open(file.path(), &reader, &fault))) return 0;
  // A small budget, so that larger parts also go through the spill file.
  auto store = std::make_shared<xpshost::ContentStore>(256 * 1024);
  xpshost::JobSource source(reader.get(), store);
  source.Run(
      [](IUnknown* part) {
        ReadPart(part);
        return S_OK;
      },
      &fault);
  return 0;
}
