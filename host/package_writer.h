// Writes the parts the pipeline delivers as an XPS package: pages, their
// PrintTickets and required resources with their relationships, the
// FixedDocuments and the FixedDocumentSequence (built from the documents and
// pages as they arrived), the package relationships and the content types.
// Parts are written as they arrive, so memory does not grow with the job.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/content_types.h"
#include "host/output_file.h"
#include "host/part_content.h"
#include "host/relationships.h"
#include "host/xps_parts.h"
#include "host/xps_vocabulary.h"

namespace xpshost {

class ZipWriter;

class XpsPackageWriter {
 public:
  // Starts the package at `path`. It is written into a new file beside it and
  // renamed to `path` by Finish, so that a failed job leaves no partial
  // package behind. `store` holds content the writer reads from parts made
  // elsewhere. On failure returns the HRESULT and sets *fault.
  static HRESULT Create(const std::string& path, XpsFlavour flavour,
                        std::shared_ptr<ContentStore> store,
                        std::unique_ptr<XpsPackageWriter>* out, std::string* fault);
  // Removes the unfinished file.
  ~XpsPackageWriter();
  XpsPackageWriter(const XpsPackageWriter&) = delete;
  XpsPackageWriter& operator=(const XpsPackageWriter&) = delete;

  // Writes one part in job order: the XPS document, the sequence, each
  // FixedDocument followed by its FixedPages; any other part (a resource sent
  // on its own) is written as it is. On failure fault() says what went wrong.
  HRESULT Add(IUnknown* part);
  // Writes the documents, the sequence, relationships and content types, and
  // puts the package in place. Fails when the job had no sequence or no page.
  HRESULT Finish();

  const std::string& fault() const { return fault_; }
  size_t pagesWritten() const { return pages_; }

 private:
  // The document being written: its markup grows page by page in the
  // content store (which spills beyond its budget), so a long document
  // keeps nothing per page in memory.
  struct Document {
    std::string name;
    CComPtr<IPartPrintTicket> ticket;
    std::unique_ptr<ContentBuilder> markup;
    size_t pages = 0;
  };
  XpsPackageWriter() = default;

  HRESULT Failure(HRESULT hr, const std::string& part, const std::string& what);
  HRESULT AddPage(IFixedPage* page);
  HRESULT FlushDocument();
  // Writes a part with content once (by part name); *name receives its name.
  HRESULT WriteContentPart(IUnknown* part, PartKind kind, std::string* name);
  HRESULT WriteTicket(IPartPrintTicket* ticket, std::string* name);
  HRESULT WriteXml(const std::string& name, const std::string& type, const std::string& xml);
  HRESULT WriteRelationships(const std::string& source, const std::vector<Relationship>& rels);
  HRESULT WriteItem(const std::string& name, const std::string& type, const ContentPtr& content,
                    EXpsCompressionOptions compression);

  OutputFile file_;
  bool finished_ = false;
  XpsFlavour flavour_ = XpsFlavour::Xps;
  std::shared_ptr<ContentStore> store_;
  std::unique_ptr<ZipWriter> zip_;
  ContentTypes types_;
  // Names written so far (by key) and what each held, so that a part shared
  // by many pages is written once and two different parts of one name are
  // noticed. Content is tracked without keeping it alive.
  struct Written {
    std::weak_ptr<const PartContent> content;
    CComPtr<IUnknown> foreign;  // a part not made by the host
  };
  std::map<std::string, Written> written_;
  std::string sequence_;
  CComPtr<IPartPrintTicket> sequenceTicket_;
  CComPtr<IXpsDocument> xpsDocument_;
  std::vector<std::string> documents_;
  std::unique_ptr<Document> current_;
  size_t pages_ = 0;
  std::string fault_;
};

}  // namespace xpshost
