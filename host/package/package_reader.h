// Reads an XPS package (XPS or OpenXPS) with libzip: content types,
// relationships, the FixedDocumentSequence start part, its FixedDocuments and
// FixedPages, their PrintTickets and each page's required resources (fonts,
// images, colour profiles, remote resource dictionaries and the resources
// these require). Open checks the whole structure, so that a bad package is
// refused before any filter runs; part content is read later, part by part.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/package/content_types.h"
#include "host/pipeline/part_content.h"
#include "host/package/relationships.h"
#include "host/package/xps_parts.h"
#include "host/package/xps_vocabulary.h"

typedef struct zip zip_t;
struct zip_stat;

namespace xpshost {

class MarkupScanner;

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

// One page as handed out by PageList: made from the reader's compact index
// when asked for, owned by the caller.
struct PageEntry {
  std::string name;
  std::string ticket;  // "" when the page has no PrintTicket
  std::vector<ResourceEntry> resources;
  bool wide = false;   // the FixedPage's Width is larger than its Height
};

class XpsPackageReader;

// The pages of one FixedDocument. The reader keeps them as small index
// records over one name table; each element is made into a PageEntry when
// read. Valid while the reader that made it lives.
class PageList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = PageEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PageEntry;
    PageEntry operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return index_ == o.index_; }
    bool operator!=(const const_iterator& o) const { return index_ != o.index_; }

   private:
    friend class PageList;
    const_iterator(const PageList* list, size_t index) : list_(list), index_(index) {}
    const PageList* list_;
    size_t index_;
  };

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The page at `i` (0-based, below size()).
  PageEntry operator[](size_t i) const;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count_); }
  // Every page, made at once.
  operator std::vector<PageEntry>() const;

 private:
  friend class XpsPackageReader;
  const XpsPackageReader* reader_ = nullptr;
  size_t first_ = 0;  // job-order index of the first page
  size_t count_ = 0;
};

struct DocumentEntry {
  std::string name;
  std::string ticket;
  PageList pages;
};

struct PackageStructure {
  XpsFlavour flavour = XpsFlavour::Xps;
  std::string sequence;
  std::string sequenceTicket;
  std::string thumbnail;  // package thumbnail part, "" when none
  std::string thumbnailType;
  std::vector<DocumentEntry> documents;
  size_t pageCount = 0;
  // PrintTickets, fonts, images, colour profiles and dictionaries of the
  // package that no relationship the job reads and no page's markup reaches:
  // they are not part of the job, and the caller says so.
  std::vector<std::string> unreached;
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

  // The page at `index` in job order (below structure().pageCount).
  PageEntry Page(size_t index) const;

  // Parts of the package are numbered 0 .. partCount()-1; PartId gives the
  // number of the part `name` (any case), or kNoPart when it is missing.
  static constexpr uint32_t kNoPart = UINT32_MAX;
  size_t partCount() const { return items_.size(); }
  uint32_t PartId(std::string_view name) const;

  // Bytes of memory the reader's index of parts and pages holds (names,
  // records, lookup tables), for checking that it stays small per page.
  size_t IndexBytes() const;

 private:
  // A part: its normalised name in names_ and its zip items. With one piece
  // `zip` is the zip index; with more it is the first of `pieces` entries of
  // pieceIndices_ (in order).
  struct Item {
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t zip;
    uint32_t pieces;
  };
  // A page: name refs of the page and its ticket (kNoPart when none), and
  // its resources as a range of resourceIds_. A name ref below partCount() is
  // a part id; above it, the name was written in another case than the
  // part's and is kept as spelled, in aliases_.
  struct PageRecord {
    uint32_t name;
    uint32_t ticket;
    uint32_t firstResource;
    uint32_t resources;
    bool wide;  // Width > Height on the FixedPage root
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
  // Records that the part `name` plays `role` (a Role bit; `context` says
  // where, for the message). A part may be a PrintTicket, a resource and the
  // thumbnail at once, but the sequence, a document or a page only once and
  // nothing else; a relationships part nothing at all. False, with *fault
  // naming the part, for anything else: the output holds one item per name.
  bool Claim(const std::string& name, uint8_t role, const std::string& context, PackageFault* fault);
  // Reads the part's markup into `scanner` (until it needs no more).
  bool ScanPart(const std::string& name, MarkupScanner* scanner, PackageFault* fault);
  // Refuses a page whose root element is not a FixedPage (or that has a DTD);
  // *wide tells whether the root's Width is larger than its Height.
  bool CheckPageRoot(const std::string& name, bool* wide, PackageFault* fault);
  // Reads the markup of pages (and of the dictionaries they use) for the
  // resources it names, and adds those the package holds to the page's
  // resources, as a reader that ignores relationships finds them: every
  // page's when the package holds a font, image, colour profile or
  // dictionary that no relationship links, else the pages without
  // relationships (none when the package holds no such part).
  bool AddMarkupResources(PackageFault* fault);
  // The part id of a name ref (kNoPart when missing).
  uint32_t IdOfRef(uint32_t ref) const;
  bool ReadDocument(DocumentEntry* doc, PackageFault* fault);
  bool ReadPageRelationships(const std::string& name, PageRecord* page, PackageFault* fault);
  bool AddResources(const std::string& source, const std::vector<Relationship>& rels,
                    size_t first, int depth, PackageFault* fault);
  bool FindTicket(const std::string& source, const std::vector<Relationship>& rels,
                  std::string* ticket, PackageFault* fault);
  std::string_view NameOf(uint32_t id) const;
  // The name ref of `name`, a part in the package.
  uint32_t RefOf(const std::string& name);
  std::string_view RefName(uint32_t ref) const;
  // Appends a part to the index (sorted by Index once all are in).
  bool AddItem(const std::string& name, uint32_t zip, uint32_t pieces, PackageFault* fault);
  // Stats zip item `index` of part `name`; false, with *fault, when it is
  // encrypted or compressed other than stored or deflated.
  bool StatItem(const std::string& name, uint64_t index, struct ::zip_stat* st, PackageFault* fault);
  // Reads the zip items `pieces[0..count)` as the content of part `name`.
  HRESULT ReadItem(const std::string& name, const uint32_t* pieces, size_t count,
                   const std::shared_ptr<ContentStore>& store, ContentPtr* out,
                   PackageFault* fault, EXpsCompressionOptions* compression = nullptr);

  zip_t* zip_ = nullptr;
  std::string path_;
  std::string names_;                  // every part name, one after another
  std::vector<Item> items_;            // sorted by part-name key
  std::vector<uint32_t> pieceIndices_; // zip indices of interleaved parts
  struct Alias {
    uint32_t nameOffset;
    uint32_t nameLength;
  };
  std::vector<Alias> aliases_;
  std::vector<PageRecord> pages_;      // job order
  std::vector<uint32_t> resourceIds_;  // the pages' resources, page after page
  // Relationships of resource dictionaries, read once for all pages while
  // the structure is read.
  std::map<std::string, std::vector<Relationship>> dictionaryRels_;
  ContentTypes types_;
  PackageStructure structure_;
  // While the structure is read: the roles each part plays (Role bits, by
  // part id).
  std::vector<uint8_t> roles_;
};

}  // namespace xpshost
