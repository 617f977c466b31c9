#include "host/pipeline/job_source.h"

#include "host/package/part_name.h"
#include "host/package/xps_vocabulary.h"

namespace xpshost {

JobSource::JobSource(XpsPackageReader* reader, std::shared_ptr<ContentStore> store)
    : reader_(reader), store_(std::move(store)) {}

HRESULT JobSource::MakeResource(const ResourceEntry& entry, IUnknown** out, PackageFault* fault) {
  *out = nullptr;
  std::string key = PartNameKey(entry.name);
  auto it = shared_.find(key);
  if (it != shared_.end()) return it->second.CopyTo(out);
  ContentPtr content;
  EXpsCompressionOptions compression;
  HRESULT hr = reader_->ReadPart(entry.name, store_, &content, fault, &compression);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> part;
  hr = CreateResourcePart(store_, entry.kind, entry.name, entry.contentType, content, &part);
  if (FAILED(hr)) return hr;
  CComPtr<IPartBase> base;
  if (SUCCEEDED(base.QueryFrom(part))) base->SetPartCompression(compression);
  shared_[key] = part;
  return part.CopyTo(out);
}

HRESULT JobSource::MakeTicket(const std::string& name, IPartPrintTicket** out, PackageFault* fault) {
  *out = nullptr;
  ResourceEntry entry{name, PartKind::PrintTicket, std::string()};
  CComPtr<IUnknown> part;
  HRESULT hr = MakeResource(entry, &part, fault);
  if (FAILED(hr)) return hr;
  return part->QueryInterface(IID_IPartPrintTicket, reinterpret_cast<void**>(out));
}

template <class Part>
HRESULT JobSource::AttachTicket(Part* part, const std::string& name, PackageFault* fault) {
  if (name.empty()) return S_OK;
  CComPtr<IPartPrintTicket> ticket;
  HRESULT hr = MakeTicket(name, &ticket, fault);
  if (SUCCEEDED(hr)) part->SetPrintTicket(ticket);
  return hr;
}

HRESULT JobSource::MakePage(const PageEntry& entry, IFixedPage** out, PackageFault* fault) {
  *out = nullptr;
  ContentPtr content;
  EXpsCompressionOptions compression;
  HRESULT hr = reader_->ReadPart(entry.name, store_, &content, fault, &compression);
  if (FAILED(hr)) return hr;
  CComPtr<IFixedPage> page;
  hr = CreateFixedPagePart(store_, entry.name, content, &page);
  if (FAILED(hr)) return hr;
  page->SetPartCompression(compression);
  hr = AttachTicket(page.Get(), entry.ticket, fault);
  if (FAILED(hr)) return hr;
  for (const ResourceEntry& r : entry.resources) {
    CComPtr<IUnknown> resource;
    hr = MakeResource(r, &resource, fault);
    if (FAILED(hr)) return hr;
    hr = page->SetPagePart(resource);
    if (FAILED(hr)) return hr;
  }
  *out = page.Detach();
  return S_OK;
}

void JobSource::NoteUse(const std::string& name, size_t pageIndex) {
  uint32_t id = reader_->PartId(name);
  if (id != XpsPackageReader::kNoPart) lastUse_[id] = pageIndex;
}

void JobSource::ReleaseAfter(const PageEntry& entry, size_t pageIndex) {
  auto release = [&](const std::string& name) {
    uint32_t id = reader_->PartId(name);
    if (id != XpsPackageReader::kNoPart && lastUse_[id] == pageIndex) {
      shared_.erase(PartNameKey(name));
      lastUse_[id] = kKeep;
    }
  };
  if (!entry.ticket.empty()) release(entry.ticket);
  for (const ResourceEntry& r : entry.resources) release(r.name);
}

HRESULT JobSource::SetSequenceTicket(const std::string& xml) {
  ContentPtr content;
  HRESULT hr = MakeContent(store_, xml.data(), xml.size(), &content);
  if (FAILED(hr)) return hr;
  // The ticket's part name must be one the package does not use, in any
  // case: the output holds one item per name, and a job that already went
  // through xpsprint carries the name of the first run's ticket.
  std::string name = "/xpsprint_job_ticket.xml";
  for (unsigned n = 2; reader_->PartId(name) != XpsPackageReader::kNoPart; ++n)
    name = "/xpsprint_job_ticket_" + std::to_string(n) + ".xml";
  CComPtr<IUnknown> part;
  hr = CreateResourcePart(store_, PartKind::PrintTicket, name, kPrintTicketContentType, content, &part);
  if (FAILED(hr)) return hr;
  sequenceTicket_.Release();
  return part->QueryInterface(IID_IPartPrintTicket, reinterpret_cast<void**>(&sequenceTicket_));
}

HRESULT JobSource::Run(const std::function<HRESULT(IUnknown*)>& send, PackageFault* fault) {
  const PackageStructure& s = reader_->structure();
  auto outOfMemory = [&](const std::string& part) {
    fault->part = part;
    fault->fault = "out of memory";
    return E_OUTOFMEMORY;
  };
  // The last page of each page ticket and resource. A part that the
  // sequence, a document or the thumbnail also uses is kept to the end.
  lastUse_.assign(reader_->partCount(), kKeep);
  for (size_t i = 0; i < s.pageCount; ++i) {
    PageEntry p = reader_->Page(i);
    if (!p.ticket.empty()) NoteUse(p.ticket, i);
    for (const ResourceEntry& r : p.resources) NoteUse(r.name, i);
  }
  auto keep = [this](const std::string& name) {
    uint32_t id = reader_->PartId(name);
    if (id != XpsPackageReader::kNoPart) lastUse_[id] = kKeep;
  };
  for (const std::string& kept : {s.sequenceTicket, s.thumbnail}) keep(kept);
  for (const DocumentEntry& d : s.documents) keep(d.ticket);

  CComPtr<IXpsDocument> xps;
  HRESULT hr = CreateXpsDocumentPart(&xps);
  if (FAILED(hr)) return outOfMemory("");
  if (!s.thumbnail.empty()) {
    ResourceEntry entry{s.thumbnail, PartKind::Thumbnail, s.thumbnailType};
    CComPtr<IUnknown> part;
    CComPtr<IPartThumbnail> thumbnail;
    hr = MakeResource(entry, &part, fault);
    if (FAILED(hr)) return hr;
    if (SUCCEEDED(thumbnail.QueryFrom(part))) xps->SetThumbnail(thumbnail);
  }
  hr = send(xps);
  if (FAILED(hr)) return hr;

  CComPtr<IFixedDocumentSequence> seq;
  if (FAILED(CreateDocumentSequencePart(s.sequence, &seq))) return outOfMemory(s.sequence);
  if (sequenceTicket_) {
    seq->SetPrintTicket(sequenceTicket_);
  } else {
    hr = AttachTicket(seq.Get(), s.sequenceTicket, fault);
    if (FAILED(hr)) return hr;
  }
  hr = send(seq);
  if (FAILED(hr)) return hr;

  size_t index = 0;
  for (const DocumentEntry& d : s.documents) {
    CComPtr<IFixedDocument> doc;
    if (FAILED(CreateFixedDocumentPart(d.name, &doc))) return outOfMemory(d.name);
    hr = AttachTicket(doc.Get(), d.ticket, fault);
    if (FAILED(hr)) return hr;
    hr = send(doc);
    if (FAILED(hr)) return hr;
    for (const PageEntry p : d.pages) {
      CComPtr<IFixedPage> page;
      hr = MakePage(p, &page, fault);
      if (FAILED(hr)) return hr;
      hr = send(page);
      if (FAILED(hr)) return hr;
      ReleaseAfter(p, index++);
    }
  }
  return S_OK;
}

}  // namespace xpshost
