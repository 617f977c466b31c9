// Reads an XPS package (XPS or OpenXPS) with libzip: content types,
// relationships, the FixedDocumentSequence start part, its FixedDocuments and
// FixedPages, their PrintTickets and each page's required resources (fonts,
// images, colour profiles, remote resource dictionaries and the resources
// these require). Open checks the whole structure, so that a bad package is
// refused before any filter runs; part content is read later, part by part.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/content_types.h"
#include "host/part_content.h"
#include "host/relationships.h"
#include "host/xps_parts.h"
#include "host/xps_vocabulary.h"

typedef struct zip zip_t;

namespace xpshost {

// A failure that names the part (or the file) and the fault.
struct PackageFault {
  std::string part;
  std::string fault;
  // "part: fault" (or the fault alone when no part is named).
  std::string Describe() const;
};

struct ResourceEntry {
  std::string name;  // normalised part name
  PartKind kind = PartKind::Other;
  std::string contentType;
};

struct PageEntry {
  std::string name;
  std::string ticket;  // "" when the page has no PrintTicket
  std::vector<ResourceEntry> resources;
};

struct DocumentEntry {
  std::string name;
  std::string ticket;
  std::vector<PageEntry> pages;
};

struct PackageStructure {
  XpsFlavour flavour = XpsFlavour::Xps;
  std::string sequence;
  std::string sequenceTicket;
  std::string thumbnail;  // package thumbnail part, "" when none
  std::string thumbnailType;
  std::vector<DocumentEntry> documents;
  size_t pageCount = 0;
};

class XpsPackageReader {
 public:
  // Largest XML part of the package's own structure that is read.
  static constexpr uint64_t kMaxStructureXml = 16u << 20;

  // Opens the file at `path` and checks its structure. On failure returns a
  // failure HRESULT and fills *fault (the part and what is wrong with it).
  static HRESULT Open(const std::string& path, std::unique_ptr<XpsPackageReader>* out,
                      PackageFault* fault);
  ~XpsPackageReader();
  XpsPackageReader(const XpsPackageReader&) = delete;
  XpsPackageReader& operator=(const XpsPackageReader&) = delete;

  const PackageStructure& structure() const { return structure_; }

  // Reads the content of the part `name` into `store`. Deflated zip items
  // keep their deflate stream (inflated when a filter reads the part, copied
  // as they are when the part is written unchanged). Not thread-safe: one
  // thread reads at a time. *compression (optional) receives how the item
  // was stored: Compression_NotCompressed or Compression_Normal.
  HRESULT ReadPart(const std::string& name, const std::shared_ptr<ContentStore>& store,
                   ContentPtr* out, PackageFault* fault,
                   EXpsCompressionOptions* compression = nullptr);

 private:
  struct Item {
    std::string name;               // normalised part name
    std::vector<uint64_t> pieces;   // zip indices in order (one unless interleaved)
  };
  XpsPackageReader() = default;

  bool Index(PackageFault* fault);
  bool Has(const std::string& name) const;
  bool ReadXml(const std::string& name, std::string* xml, PackageFault* fault);
  bool ReadRelationships(const std::string& source, std::vector<Relationship>* out,
                         PackageFault* fault);
  bool ReadStructure(PackageFault* fault);
  // Reads the part `name`, whose root must be a `rootName` element of an XPS
  // namespace: *ticket gets the PrintTicket its relationships name, and `add`
  // each part named by the Source of a `reference` child, once that part is
  // known to be in the package ("missing ... (" listedAs name ")" otherwise).
  // False, with *fault set, on the first fault or when `add` returns false.
  bool ReadListing(const std::string& name, const char* rootName, const char* reference,
                   const char* listedAs, std::string* ticket,
                   const std::function<bool(std::string target)>& add, PackageFault* fault);
  bool ReadSequence(PackageFault* fault);
  bool ReadDocument(DocumentEntry* doc, PackageFault* fault);
  bool ReadPageRelationships(PageEntry* page, PackageFault* fault);
  bool AddResources(const std::string& source, const std::vector<Relationship>& rels,
                    std::vector<ResourceEntry>* out, std::map<std::string, bool>* seen,
                    int depth, PackageFault* fault);
  bool FindTicket(const std::string& source, const std::vector<Relationship>& rels,
                  std::string* ticket, PackageFault* fault);
  HRESULT ReadItem(const Item& item, const std::shared_ptr<ContentStore>& store, ContentPtr* out,
                   PackageFault* fault, EXpsCompressionOptions* compression = nullptr);

  zip_t* zip_ = nullptr;
  std::string path_;
  std::map<std::string, Item> items_;  // by part-name key
  // Relationships of resource dictionaries, read once for all pages.
  std::map<std::string, std::vector<Relationship>> dictionaryRels_;
  ContentTypes types_;
  PackageStructure structure_;
};

}  // namespace xpshost
