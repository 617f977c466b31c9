// Writes the parts the pipeline delivers as an XPS package: pages, their
// PrintTickets and required resources with their relationships, the
// FixedDocuments and the FixedDocumentSequence (built from the documents and
// pages as they arrived), the package relationships and the content types.
// Parts are written as they arrive, so memory does not grow with the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/package/content_types.h"
#include "host/job/output_file.h"
#include "host/pipeline/part_content.h"
#include "host/package/relationships.h"
#include "host/package/xps_parts.h"
#include "host/package/xps_vocabulary.h"

namespace xpshost {

class ContentChecker;
class ZipWriter;

class XpsPackageWriter {
 public:
  // Starts the package at `path`. It is written into a new file beside it and
  // renamed to `path` by Commit, so that a failed job leaves no partial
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
  // Writes the documents, the sequence, relationships and content types,
  // waits for the checks of the parts and writes the zip directory: the
  // package is complete but not in place yet. Fails when the job had no
  // sequence or no page.
  HRESULT Finish();
  // Puts the package Finish completed in place (the one step a cancel cannot
  // undo); false with *fault.
  bool Commit(std::string* fault);
  // Stops the writing (thread-safe; from any thread): an Add or Finish under
  // way, the checks running beside it included, fails with E_JOB_CANCELLED
  // at its next piece of content, and so does every later call; Commit
  // refuses. Nothing is left of the package once the writer is gone.
  void Cancel();

  const std::string& fault() const { return fault_; }
  // What the failure means for the job when it lies in a part's content
  // rather than in the writing ("the job is damaged", "the job is refused");
  // "" otherwise. The content of a part may be found damaged or refused
  // by a later Add, or by Finish (its check runs beside the writing).
  const std::string& summary() const { return summary_; }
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
  // Writes one zip item, and has it checked (see ContentChecker) when it is
  // a deflate stream or the markup of a page or resource dictionary.
  HRESULT WriteItem(const std::string& name, const std::string& type, const ContentPtr& content,
                    EXpsCompressionOptions compression, PartKind kind = PartKind::Other);
  // The failure of a part's check, as the writer's own.
  HRESULT CheckFailure(HRESULT hr);

  OutputFile file_;
  bool finished_ = false;
  std::atomic<bool> cancelled_{false};
  XpsFlavour flavour_ = XpsFlavour::Xps;
  std::shared_ptr<ContentStore> store_;
  std::unique_ptr<ZipWriter> zip_;
  std::unique_ptr<ContentChecker> checker_;
  ContentTypes types_;
  // Every name written so far, as a digest of its key: two independent
  // 64-bit hashes, so two different names agree with odds of about n^2/2^129
  // (below 1e-20 for a billion parts), far beneath any hardware fault rate.
  struct NameDigest {
    uint64_t a;
    uint64_t b;
    bool operator==(const NameDigest& o) const { return a == o.a && b == o.b; }
  };
  struct DigestHash {
    size_t operator()(const NameDigest& d) const { return static_cast<size_t>(d.a); }
  };
  static NameDigest DigestOf(const std::string& key);
  std::unordered_set<NameDigest, DigestHash> written_;
  // What the parts written so far held, while it may still arrive again: a
  // part shared by many pages is written once, and a different part of a
  // written name is refused. Host content is tracked without keeping it
  // alive; once it is gone no part can be that one, so its entry is dropped
  // (the name stays in written_) and a later part of the name is a clash.
  struct Written {
    std::weak_ptr<const PartContent> content;
    CComPtr<IUnknown> foreign;  // a part not made by the host
  };
  std::unordered_map<NameDigest, Written, DigestHash> live_;
  size_t pruneAt_ = 64;  // live_ size at which gone entries are dropped
  // Drops live_ entries whose content is gone.
  void PruneLive();
  std::string sequence_;
  CComPtr<IPartPrintTicket> sequenceTicket_;
  CComPtr<IXpsDocument> xpsDocument_;
  std::vector<std::string> documents_;
  std::unique_ptr<Document> current_;
  size_t pages_ = 0;
  std::string fault_;
  std::string summary_;
};

}  // namespace xpshost
