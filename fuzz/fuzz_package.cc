// The XPS package reader on any bytes as a job file: open and check the
// package, then make every part the job source hands the first filter (wide
// pages turned to Landscape, as xpsprint prints them) and
// read each part's content (pages, tickets, resources, thumbnail) to its end,
// as a filter would.
//
// Input that starts with "@@ " or "@@z " is a listing of parts instead, each
// "@@ NAME\n" (stored) or "@@z NAME\n" (deflated) followed by its content up
// to the next "\n@@": the package is written from it first, so that
// mutations reach the XML and the names rather than only the zip records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/pipeline/job_source.h"
#include "host/package/package_reader.h"
#include "host/package/zip_writer.h"

namespace {

bool IsListing(const uint8_t* data, size_t size) {
  return (size >= 3 && std::memcmp(data, "@@ ", 3) == 0) || (size >= 4 && std::memcmp(data, "@@z ", 4) == 0);
}

// Writes the package the listing describes into `file`; false when it cannot.
bool WriteListing(const uint8_t* data, size_t size, const fuzzing::MemoryFile& file,
                  const std::shared_ptr<xpshost::ContentStore>& store) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  xpshost::ZipWriter zip(file.fd(), store);
  size_t at = 0;
  while (at < text.size()) {
    bool deflate = text.compare(at, 4, "@@z ") == 0;
    size_t nameStart = std::min(at + (deflate ? 4 : 3), text.size());
    size_t nameEnd = text.find('\n', nameStart);
    if (nameEnd == std::string::npos) nameEnd = text.size();
    size_t next = text.find("\n@@", nameEnd);
    size_t contentStart = std::min(nameEnd + 1, text.size());
    size_t contentEnd = std::max(contentStart, next == std::string::npos ? text.size() : next);
    xpshost::ContentPtr content;
    if (FAILED(xpshost::MakeContent(store, text.data() + contentStart, contentEnd - contentStart, &content)) ||
        FAILED(zip.AddItem(text.substr(nameStart, nameEnd - nameStart), content, deflate ? 6 : 0)))
      return false;
    at = next == std::string::npos ? text.size() : next + 1;
  }
  return SUCCEEDED(zip.Finish());
}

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
  // A small budget, so that larger parts also go through the spill file.
  auto store = std::make_shared<xpshost::ContentStore>(256 * 1024);
  const bool listing = IsListing(data, size);
  fuzzing::MemoryFile file(data, listing ? 0 : size);
  if (listing && !WriteListing(data, size, file, store)) return 0;
  std::unique_ptr<xpshost::XpsPackageReader> reader;
  xpshost::PackageFault fault;
  if (FAILED(xpshost::XpsPackageReader::Open(file.path(), &reader, &fault))) return 0;
  xpshost::JobSource source(reader.get(), store);
  source.SetAutoRotate(true);  // as xpsprint runs it: wide pages get tickets made
  source.Run(
      [](IUnknown* part) {
        ReadPart(part);
        return S_OK;
      },
      &fault);
  return 0;
}
