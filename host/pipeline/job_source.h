// Makes the parts of a job from a package, in the order the pipeline hands
// them to the first filter: the XPS document, the FixedDocumentSequence, then
// each FixedDocument followed by its FixedPages. Each page carries its
// PrintTicket and required resources; a resource or ticket used by several
// pages is one shared part, which the source lets go of after the last page
// that uses it. Content is read when its part is made, so a job streams
// through the pipeline and holds no more parts than the pages in flight.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <cstdint>

#include "host/job/job_ticket.h"
#include "host/package/package_reader.h"

namespace xpshost {

class JobSource {
 public:
  // `reader` is borrowed and must outlive the source.
  JobSource(XpsPackageReader* reader, std::shared_ptr<ContentStore> store);

  // Makes `xml` the FixedDocumentSequence's PrintTicket, in place of the
  // package's own (call before Run), as the part "/xpsprint_job_ticket.xml",
  // or "/xpsprint_job_ticket_N.xml" when the package has a part of that name.
  HRESULT SetSequenceTicket(const std::string& xml);

  // Gives a page wider than tall the orientation Landscape when no ticket
  // that applies to it (the sequence's, its document's, its own) states an
  // orientation: the page gets a PrintTicket part that says so, made from
  // its own ticket when it has one. Off unless set (call before Run).
  void SetAutoRotate(bool on) { autoRotate_ = on; }

  // Hands each part to `send` (which takes its own reference). Returns the
  // first failure of `send` unchanged, or of reading the package with *fault
  // naming the part.
  HRESULT Run(const std::function<HRESULT(IUnknown*)>& send, PackageFault* fault);

 private:
  HRESULT MakeTicket(const std::string& name, IPartPrintTicket** out, PackageFault* fault);
  // Gives `part` (a page, document or sequence) the ticket part `name`;
  // nothing when name is empty. MakeTicket's failure is returned.
  template <class Part>
  HRESULT AttachTicket(Part* part, const std::string& name, PackageFault* fault);
  HRESULT MakeResource(const ResourceEntry& entry, IUnknown** out, PackageFault* fault);
  // `landscape`: the page gets the ticket of LandscapeTicket in place of its own.
  HRESULT MakePage(const PageEntry& entry, bool landscape, IFixedPage** out, PackageFault* fault);
  // The text of the ticket part `name`; false when it cannot be read.
  bool ReadTicket(const std::string& name, std::string* xml);
  // What the ticket part `name` says of the orientation ("": no ticket,
  // kNone). A ticket that cannot be read is kUnreadable.
  StatedOrientation OrientationOf(const std::string& name);
  // The ticket that makes a page with the ticket `name` ("": none) Landscape:
  // null when `name` states an orientation itself (or cannot be read) and
  // the page keeps it. Made once per ticket and shared like it.
  HRESULT LandscapeTicket(const std::string& name, IPartPrintTicket** out, PackageFault* fault);
  // A part name for a ticket the source makes, used by no part of the
  // package: `stem`.xml, else `stem`_N.xml.
  std::string FreeTicketName(const std::string& stem);
  // Drops the source's references to the page's ticket and resources that
  // no later page uses (lastUse_: the last page, by job order, using a part).
  void ReleaseAfter(const PageEntry& entry, size_t pageIndex);
  // Notes page `pageIndex` as the latest user of the part `name`.
  void NoteUse(const std::string& name, size_t pageIndex);

  XpsPackageReader* reader_;
  std::shared_ptr<ContentStore> store_;
  std::map<std::string, CComPtr<IUnknown>> shared_;  // resources and tickets by key
  // By the reader's part id: the last page using a page ticket or resource;
  // kKeep for parts kept to the end of the job or used by no page.
  static constexpr size_t kKeep = SIZE_MAX;
  std::vector<size_t> lastUse_;
  CComPtr<IPartPrintTicket> sequenceTicket_;         // replaces the package's when set
  StatedOrientation sequenceOrientation_ = StatedOrientation::kNone;  // of sequenceTicket_
  bool autoRotate_ = false;
  // The Landscape tickets made, by the key of the page ticket they were made
  // from ("" for pages without one); null where the ticket is kept.
  std::map<std::string, CComPtr<IPartPrintTicket>> landscape_;
  unsigned madeTickets_ = 0;  // names of made tickets handed out
};

}  // namespace xpshost
