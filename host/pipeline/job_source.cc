/*
 * Turns a package into pipeline parts and sends them one at a time. Run first walks the pages to
 * note where each part is last used, then walks the documents again to make and send the parts.
 * Resources and tickets pass through MakeResource, which keeps one shared object per part name
 * until ReleaseAfter drops it. For wide pages with auto-rotation on, LandscapeTicket may put a
 * made ticket in place of the page's own.
 */
#include "host/pipeline/job_source.h"

#include "host/job/printer_tickets.h"
#include "host/package/part_name.h"
#include "host/package/xps_vocabulary.h"

namespace xpshost {

JobSource::JobSource(XpsPackageReader* reader, std::shared_ptr<ContentStore> store)
    : reader_(reader), store_(std::move(store)) {}

// The first request reads the part and keeps it in shared_; later ones get another reference to
// the same object. A failed read is not remembered, so a later request tries again.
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
  // A part without IPartBase goes on without the package's compression setting; that is no
  // failure.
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
  // QueryInterface gives the caller a reference of its own; shared_ keeps the other.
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

// The counter runs on between calls, so two made tickets cannot get the same name. The first is
// `stem`.xml and the next `stem`_2.xml; if the package already has the latter, the loop goes on to
// `stem`_3.xml.
std::string JobSource::FreeTicketName(const std::string& stem) {
  for (;;) {
    ++madeTickets_;
    std::string name = stem + (madeTickets_ == 1 ? std::string() : "_" + std::to_string(madeTickets_)) + ".xml";
    if (reader_->PartId(name) == XpsPackageReader::kNoPart) return name;
  }
}

bool JobSource::ReadTicket(const std::string& name, std::string* xml) {
  ContentPtr content;
  // The fault is dropped because callers need just a yes or no here. An unreadable ticket is
  // reported when it is made into a part for its page, document or sequence.
  PackageFault ignored;
  return SUCCEEDED(reader_->ReadPart(name, store_, &content, &ignored)) &&
         SUCCEEDED(ReadWholeContent(content, kMaxTicketFileBytes, xml));
}

StatedOrientation JobSource::OrientationOf(const std::string& name) {
  if (name.empty()) return StatedOrientation::kNone;
  std::string xml;
  return ReadTicket(name, &xml) ? OrientationInTicket(xml) : StatedOrientation::kUnreadable;
}

// S_OK with a null *out means that the page keeps its own ticket, so callers must test the pointer
// as well as the result.
HRESULT JobSource::LandscapeTicket(const std::string& name, IPartPrintTicket** out, PackageFault* fault) {
  *out = nullptr;
  const std::string key = name.empty() ? std::string() : PartNameKey(name);
  auto made = landscape_.find(key);
  // A null entry is a remembered decision to keep the ticket, which saves reading it again for the
  // next page that uses it.
  if (made != landscape_.end()) return made->second ? made->second.CopyTo(out) : S_OK;
  // A ticket that cannot be read, or one that states an orientation, stays
  // the page's (the first is reported when the page's ticket is made).
  CComPtr<IPartPrintTicket>& turned = landscape_[key];
  // The entry made above is still null, so the early returns below leave the "keep" mark in the
  // map. `xml` stays empty for a page without a ticket, and the new ticket is then made from the
  // options alone.
  std::string xml, landscape, why;
  if (!name.empty() && (!ReadTicket(name, &xml) || OrientationInTicket(xml) != StatedOrientation::kNone))
    return S_OK;
  JobTicketOptions options;
  options.orientation = "Landscape";
  if (!ExtendJobTicket(xml, options, &landscape, &why)) return S_OK;
  ContentPtr content;
  CComPtr<IUnknown> part;
  const std::string partName = FreeTicketName("/xpsprint_page_ticket");
  if (FAILED(MakeContent(store_, landscape.data(), landscape.size(), &content)) ||
      FAILED(CreateResourcePart(store_, PartKind::PrintTicket, partName, kPrintTicketContentType, content, &part)) ||
      FAILED(part->QueryInterface(IID_IPartPrintTicket, reinterpret_cast<void**>(&turned)))) {
    fault->part = partName;
    fault->fault = "out of memory";
    return E_OUTOFMEMORY;
  }
  return turned.CopyTo(out);
}

HRESULT JobSource::MakePage(const PageEntry& entry, bool landscape, IFixedPage** out, PackageFault* fault) {
  *out = nullptr;
  ContentPtr content;
  EXpsCompressionOptions compression;
  HRESULT hr = reader_->ReadPart(entry.name, store_, &content, fault, &compression);
  if (FAILED(hr)) return hr;
  CComPtr<IFixedPage> page;
  hr = CreateFixedPagePart(store_, entry.name, content, &page);
  if (FAILED(hr)) return hr;
  page->SetPartCompression(compression);
  CComPtr<IPartPrintTicket> turned;
  if (landscape) {
    hr = LandscapeTicket(entry.ticket, &turned, fault);
    if (FAILED(hr)) return hr;
  }
  // Null also when Landscape was asked for but the page's ticket says, for example, Portrait. The
  // page then gets its own ticket, and a ticket that cannot be read fails here with its fault.
  if (turned)
    page->SetPrintTicket(turned);
  else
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
  // Detach passes the local reference to the caller. The returns above leave *out null and release
  // the unfinished page.
  return S_OK;
}

// Called in page order, so the last write wins: a part used by pages 0, 3 and 5 ends with 5. Names
// the package lacks are ignored.
void JobSource::NoteUse(const std::string& name, size_t pageIndex) {
  uint32_t id = reader_->PartId(name);
  if (id != XpsPackageReader::kNoPart) lastUse_[id] = pageIndex;
}

void JobSource::ReleaseAfter(const PageEntry& entry, size_t pageIndex) {
  auto release = [&](const std::string& name) {
    uint32_t id = reader_->PartId(name);
    // After the release the entry becomes kKeep, so a part listed twice on the page is not
    // released again.
    if (id != XpsPackageReader::kNoPart && lastUse_[id] == pageIndex) {
      shared_.erase(PartNameKey(name));
      landscape_.erase(PartNameKey(name));
      lastUse_[id] = kKeep;
    }
  };
  // Pages without a ticket are skipped, so their shared Landscape ticket, kept under the empty
  // key, stays for later pages.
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
  // QueryInterface writes over the raw pointer, so a ticket from an earlier call must be released
  // first.
  sequenceTicket_.Release();
  // Noted now so that Run need not read the ticket back.
  sequenceOrientation_ = OrientationInTicket(xml);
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
  // Made tickets and their numbering start afresh with each run.
  landscape_.clear();
  madeTickets_ = 0;
  // `i` counts pages through the whole job, as `index` does in the sending loop; ReleaseAfter
  // compares the two, so both must follow the same order.
  for (size_t i = 0; i < s.pageCount; ++i) {
    PageEntry p = reader_->Page(i);
    if (!p.ticket.empty()) NoteUse(p.ticket, i);
    for (const ResourceEntry& r : p.resources) NoteUse(r.name, i);
  }
  // Must run after the page loop, as it overwrites what that loop noted: a ticket used by page 4
  // and by a document ends as kKeep.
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
  // With a replacement set, the package's own sequence ticket is not read.
  if (sequenceTicket_) {
    seq->SetPrintTicket(sequenceTicket_);
  } else {
    hr = AttachTicket(seq.Get(), s.sequenceTicket, fault);
    if (FAILED(hr)) return hr;
  }
  hr = send(seq);
  if (FAILED(hr)) return hr;

  // Whether the sequence's and the document's tickets leave a wide page's
  // orientation open: read when the first wide page comes.
  enum class Open { kUnknown, kYes, kNo };
  Open jobOpen = Open::kUnknown;
  // An unreadable ticket counts as not open, so no page is turned against an orientation nobody
  // could read.
  auto open = [](StatedOrientation o) { return o == StatedOrientation::kNone ? Open::kYes : Open::kNo; };
  // Not reset between documents: after a document of 3 pages, the next one starts at 3.
  size_t index = 0;
  for (const DocumentEntry& d : s.documents) {
    // Asked anew for each document, while jobOpen holds for the whole job.
    Open documentOpen = Open::kUnknown;
    CComPtr<IFixedDocument> doc;
    if (FAILED(CreateFixedDocumentPart(d.name, &doc))) return outOfMemory(d.name);
    hr = AttachTicket(doc.Get(), d.ticket, fault);
    if (FAILED(hr)) return hr;
    hr = send(doc);
    if (FAILED(hr)) return hr;
    for (const PageEntry p : d.pages) {
      bool landscape = false;
      if (autoRotate_ && p.wide) {
        if (jobOpen == Open::kUnknown)
          jobOpen = open(sequenceTicket_ ? sequenceOrientation_ : OrientationOf(s.sequenceTicket));
        // The document's ticket is read only when the job leaves the orientation open. The page's
        // own ticket is checked later, in LandscapeTicket.
        if (jobOpen == Open::kYes && documentOpen == Open::kUnknown) documentOpen = open(OrientationOf(d.ticket));
        landscape = jobOpen == Open::kYes && documentOpen == Open::kYes;
      }
      CComPtr<IFixedPage> page;
      hr = MakePage(p, landscape, &page, fault);
      if (FAILED(hr)) return hr;
      hr = send(page);
      if (FAILED(hr)) return hr;
      // Comes after the page is made and sent. Dropping a part before its last page would make
      // that page read it again and create a second object of the same name.
      ReleaseAfter(p, index++);
    }
  }
  return S_OK;
}

}  // namespace xpshost
