/*
 * Opens an XPS package as a zip archive and works out its structure: start part, documents, pages,
 * print tickets and the resources each page requires. Open first has Index map part names to zip
 * items and parse the content types; ReadStructure then follows relationships and listings from
 * the package root through the sequence and documents to the pages, looking up each name in that
 * map. The first fault ends the walk, and a PackageFault carries the part and the reason up to the
 * caller. Part data is read through ReadItem, into a content store given by the caller.
 */
#include "host/package_reader.h"

#include <zip.h>

#include <cstring>
#include <regex>

#include "host/package_xml.h"
#include "host/part_name.h"

namespace xpshost {
namespace {

constexpr char kContentTypesItem[] = "[Content_Types].xml";
// Remote resource dictionaries may require further resources; deeper chains
// than this are refused as a loop.
constexpr int kMaxDictionaryDepth = 8;

constexpr HRESULT E_PACKAGE = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
constexpr HRESULT E_MISSING_PART = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Returns false so that a bool method can record the fault and leave in one statement; methods
// giving an HRESULT ignore the result. fault must not be null.
bool Fail(PackageFault* fault, std::string part, std::string what) {
  fault->part = std::move(part);
  fault->fault = std::move(what);
  return false;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && PartNameKey(a) == PartNameKey(b);
}

// "Documents/1/Pages/1.fpage/[3].last.piece" -> part, index 3, last.
bool ParsePiece(const std::string& item, std::string* part, unsigned* index, bool* last) {
  // At most six digits are accepted, so std::stoul cannot overflow and the index fits an int. A
  // name that does not match leaves the outputs untouched.
  static const std::regex kPiece(R"(^(.+)/\[([0-9]{1,6})\](\.last)?\.piece$)", std::regex::icase);
  std::smatch m;
  if (!std::regex_match(item, m, kPiece)) return false;
  *part = m[1].str();
  *index = static_cast<unsigned>(std::stoul(m[2].str()));
  *last = m[3].matched;
  return true;
}

std::string ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  // Copied before zip_error_fini, which may free the text that libzip returned.
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

std::string PackageFault::Describe() const { return part.empty() ? fault : part + ": " + fault; }

XpsPackageReader::~XpsPackageReader() {
  if (zip_) zip_discard(zip_);
}

HRESULT XpsPackageReader::Open(const std::string& path, std::unique_ptr<XpsPackageReader>* out,
                               PackageFault* fault) {
  out->reset();
  std::unique_ptr<XpsPackageReader> reader(new XpsPackageReader());
  reader->path_ = path;
  int error = 0;
  reader->zip_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!reader->zip_) {
    std::string what;
    switch (error) {
      case ZIP_ER_NOENT: what = "no such file"; break;
      case ZIP_ER_NOZIP: what = "not a zip archive (no zip directory found: not a package, or truncated)"; break;
      case ZIP_ER_INCONS: what = "damaged zip archive (truncated or inconsistent): " + ZipErrorText(error); break;
      default: what = "cannot open the zip archive: " + ZipErrorText(error); break;
    }
    Fail(fault, path, what);
    return error == ZIP_ER_NOENT ? E_MISSING_PART : E_PACKAGE;
  }
  // Index has to come first: ReadStructure finds parts through items_ and types_, which Index
  // fills. *out is set only after both succeed, so a caller never gets a half-read package.
  if (!reader->Index(fault) || !reader->ReadStructure(fault)) return E_PACKAGE;
  *out = std::move(reader);
  return S_OK;
}

bool XpsPackageReader::Index(PackageFault* fault) {
  zip_int64_t count = zip_get_num_entries(zip_, 0);
  struct PieceSet {
    std::map<unsigned, uint64_t> pieces;
    int last = -1;
  };
  // Pieces of one part may lie anywhere among the zip items, so they are gathered here and checked
  // after the loop, when the set is known to be whole or not.
  std::map<std::string, PieceSet> pieced;  // by normalised part name
  bool haveTypes = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw) continue;
    std::string itemName = raw;
    if (itemName.empty() || itemName.back() == '/') continue;  // folders
    // Tested before the name is treated as a part name, and not added to items_: the content types
    // are parsed at once and kept in types_.
    if (EqualsIgnoringCase(itemName, kContentTypesItem)) {
      if (haveTypes) return Fail(fault, kContentTypesItem, "appears twice in the package");
      haveTypes = true;
      std::string xml;
      zip_stat_t st;
      if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0)
        return Fail(fault, kContentTypesItem, "cannot be read");
      Item item{kContentTypesItem, {static_cast<uint64_t>(i)}};
      ContentPtr content;
      auto store = std::make_shared<ContentStore>(kMaxStructureXml);
      if (FAILED(ReadItem(item, store, &content, fault))) return false;
      if (FAILED(ReadWholeContent(content, kMaxStructureXml, &xml)))
        return Fail(fault, kContentTypesItem, "damaged or too large");
      std::string why;
      if (!types_.Parse(xml, &why)) return Fail(fault, kContentTypesItem, why);
      continue;
    }
    std::string partPath, name, why;
    unsigned index = 0;
    bool last = false;
    if (ParsePiece(itemName, &partPath, &index, &last)) {
      if (!NormalizePartName("/" + partPath, &name, &why)) continue;
      PieceSet& set = pieced[name];
      if (!set.pieces.emplace(index, static_cast<uint64_t>(i)).second)
        return Fail(fault, name, "piece " + std::to_string(index) + " appears twice");
      if (last) set.last = static_cast<int>(index);
      continue;
    }
    // Items whose names are not part names cannot be referenced: skip them.
    if (!NormalizePartName("/" + itemName, &name, &why)) continue;
    // Keyed by PartNameKey, as in Has and ReadPart, so two items whose names give the same key are
    // a fault and not a silent choice between them.
    if (!items_.emplace(PartNameKey(name), Item{name, {static_cast<uint64_t>(i)}}).second)
      return Fail(fault, name, "two zip items name this part");
  }
  if (!haveTypes) return Fail(fault, kContentTypesItem, "missing: the file is not an XPS package");
  for (auto& p : pieced) {
    const PieceSet& set = p.second;
    // Indices are distinct, so if there are last + 1 of them and the highest is last, 0 to last
    // are all there. Pieces 0, 1 and 3 (last) fail the count, 4 against 3. Pieces 1 (last) and 5
    // pass the count, 2 against 2, but fail on the highest index.
    if (set.last < 0 || static_cast<size_t>(set.last) + 1 != set.pieces.size() ||
        set.pieces.rbegin()->first != static_cast<unsigned>(set.last))
      return Fail(fault, p.first, "interleaved pieces are incomplete");
    Item item{p.first, {}};
    // The map runs by index, so the pieces are joined in order whatever their order in the
    // archive.
    for (const auto& piece : set.pieces) item.pieces.push_back(piece.second);
    if (!items_.emplace(PartNameKey(p.first), std::move(item)).second)
      return Fail(fault, p.first, "two zip items name this part");
  }
  return true;
}

bool XpsPackageReader::Has(const std::string& name) const {
  return items_.count(PartNameKey(name)) != 0;
}

// Joins the item's pieces into one content. A single deflated item is copied as its compressed
// stream, with the size and CRC the zip directory records, and is not inflated here; damage inside
// such a stream shows only when the content is read. Everything else is read as plain bytes.
HRESULT XpsPackageReader::ReadItem(const Item& item, const std::shared_ptr<ContentStore>& store,
                                   ContentPtr* out, PackageFault* fault,
                                   EXpsCompressionOptions* compression) {
  out->reset();
  if (compression) *compression = Compression_NotCompressed;
  ContentBuilder builder(store);
  bool raw = false;
  uint64_t plainSize = 0;
  uint32_t crc = 0;
  uint64_t expectCrcOf = 0;
  for (uint64_t index : item.pieces) {
    zip_stat_t st;
    if (zip_stat_index(zip_, index, 0, &st) != 0) {
      Fail(fault, item.name, "cannot be read: " + std::string(zip_strerror(zip_)));
      return E_PACKAGE;
    }
    // The method field means something only when libzip has set its valid bit.
    if (st.valid & ZIP_STAT_ENCRYPTION_METHOD && st.encryption_method != ZIP_EM_NONE) {
      Fail(fault, item.name, "is encrypted");
      return E_PACKAGE;
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      Fail(fault, item.name, "uses compression method " + std::to_string(st.comp_method) +
                                 " (only stored and deflated items are allowed)");
      return E_PACKAGE;
    }
    // A single deflated item keeps its deflate stream; pieces are inflated
    // (each piece is a deflate stream of its own).
    raw = item.pieces.size() == 1 && st.comp_method == ZIP_CM_DEFLATE;
    if (raw) {
      plainSize = st.size;
      crc = st.crc;
    }
    expectCrcOf = st.crc;
    // One deflated piece is enough to report the whole part as compressed. The level is not looked
    // at, so deflated parts are all reported as Compression_Normal.
    if (compression && st.comp_method == ZIP_CM_DEFLATE) *compression = Compression_Normal;
    zip_file_t* f = zip_fopen_index(zip_, index, raw ? ZIP_FL_COMPRESSED : 0);
    if (!f) {
      Fail(fault, item.name, "cannot be read: " + std::string(zip_strerror(zip_)));
      return E_PACKAGE;
    }
    // The builder's size runs over all pieces, so each piece is measured by difference: after one
    // of 100 bytes, a second of 50 is 150 - 100. For a raw copy the compressed size is the one to
    // match.
    uint64_t before = builder.size();
    char buffer[ContentStore::kChunkBytes];
    HRESULT hr = S_OK;
    for (;;) {
      zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
      if (n < 0) {
        Fail(fault, item.name, "damaged data: " + std::string(zip_file_strerror(f)));
        hr = E_PACKAGE;
        break;
      }
      if (n == 0) break;
      hr = builder.Append(buffer, static_cast<size_t>(n));
      if (FAILED(hr)) {
        Fail(fault, item.name, "cannot be stored");
        break;
      }
    }
    zip_fclose(f);
    if (FAILED(hr)) return hr;
    uint64_t got = builder.size() - before;
    if (got != (raw ? st.comp_size : st.size)) {
      Fail(fault, item.name, "damaged data: the item is shorter than recorded (truncated)");
      return E_PACKAGE;
    }
  }
  HRESULT hr = raw ? builder.FinishDeflated(plainSize, crc, out) : builder.Finish(out);
  if (FAILED(hr)) {
    Fail(fault, item.name, "cannot be stored");
    return hr;
  }
  // With several pieces each recorded CRC covers just its own piece, so none can be compared with
  // the CRC of the joined content. A raw stream has not been inflated, so it is left out too.
  if (!raw && item.pieces.size() == 1 && (*out)->crc32() != expectCrcOf) {
    Fail(fault, item.name, "damaged data: CRC error");
    out->reset();
    return E_PACKAGE;
  }
  return S_OK;
}

HRESULT XpsPackageReader::ReadPart(const std::string& name,
                                   const std::shared_ptr<ContentStore>& store, ContentPtr* out,
                                   PackageFault* fault, EXpsCompressionOptions* compression) {
  auto it = items_.find(PartNameKey(name));
  if (it == items_.end()) {
    Fail(fault, name, "missing from the package");
    return E_MISSING_PART;
  }
  return ReadItem(it->second, store, out, fault, compression);
}

// For the small XML parts that describe the package; kMaxStructureXml limits what is taken into
// memory. A part kept as a deflate stream is inflated by ReadWholeContent, so damage in it is
// reported from here.
bool XpsPackageReader::ReadXml(const std::string& name, std::string* xml, PackageFault* fault) {
  auto store = std::make_shared<ContentStore>(kMaxStructureXml);
  ContentPtr content;
  if (FAILED(ReadPart(name, store, &content, fault))) return false;
  HRESULT hr = ReadWholeContent(content, kMaxStructureXml, xml);
  if (hr == E_PART_TOO_LARGE)
    return Fail(fault, name, "too large for a structure part (" + std::to_string(content->size()) +
                                 " bytes, at most " + std::to_string(kMaxStructureXml) + ")");
  if (FAILED(hr)) return Fail(fault, name, "damaged data (deflate stream or CRC error)");
  return true;
}

// A part without a relationships part is normal and gives an empty list with success.
bool XpsPackageReader::ReadRelationships(const std::string& source, std::vector<Relationship>* out,
                                         PackageFault* fault) {
  out->clear();
  std::string relsName = RelationshipsPartName(source);
  if (!Has(relsName)) return true;
  std::string xml, why;
  if (!ReadXml(relsName, &xml, fault)) return false;
  if (!ParseRelationships(xml, source, out, &why)) return Fail(fault, relsName, why);
  return true;
}

// The first PrintTicket relationship decides; later ones are not looked at. No ticket is a success
// with *ticket empty, while one that is external, unresolved or missing fails the whole Open.
bool XpsPackageReader::FindTicket(const std::string& source, const std::vector<Relationship>& rels,
                                  std::string* ticket, PackageFault* fault) {
  ticket->clear();
  for (const Relationship& r : rels) {
    if (KindOfRelationship(r.type) != RelationshipKind::PrintTicket) continue;
    std::string relsName = RelationshipsPartName(source);
    if (r.external || r.target.empty())
      return Fail(fault, relsName,
                  "PrintTicket target \"" + r.rawTarget + "\": " +
                      (r.external ? "an external target is not allowed" : r.targetFault));
    if (!Has(r.target))
      return Fail(fault, r.target, "missing from the package (the PrintTicket of " + source + ")");
    *ticket = r.target;
    return true;
  }
  return true;
}

bool XpsPackageReader::ReadStructure(PackageFault* fault) {
  std::vector<Relationship> rels;
  if (!Has("/_rels/.rels"))
    return Fail(fault, "/_rels/.rels", "missing: the package names no start part");
  if (!ReadRelationships("/", &rels, fault)) return false;
  // Points into rels, which must not change while start is in use. The first start part wins, and
  // the flavour is taken from it alone.
  const Relationship* start = nullptr;
  for (const Relationship& r : rels) {
    XpsFlavour flavour;
    switch (KindOfRelationship(r.type, &flavour)) {
      case RelationshipKind::StartPart:
        if (!start) {
          start = &r;
          structure_.flavour = flavour;
        }
        break;
      case RelationshipKind::Thumbnail:
        // A thumbnail that is external or missing is passed over instead of failing the package.
        // With several usable ones the last is kept.
        if (!r.external && !r.target.empty() && Has(r.target)) {
          structure_.thumbnail = r.target;
          structure_.thumbnailType = types_.Lookup(r.target);
        }
        break;
      default:
        break;
    }
  }
  if (!start)
    return Fail(fault, "/_rels/.rels",
                "no start part: no FixedDocumentSequence relationship (fixedrepresentation)");
  if (start->external || start->target.empty())
    return Fail(fault, "/_rels/.rels",
                "start part \"" + start->rawTarget + "\": " +
                    (start->external ? "an external target is not allowed" : start->targetFault));
  structure_.sequence = start->target;
  if (!Has(structure_.sequence))
    return Fail(fault, structure_.sequence, "the start part is missing from the package");
  return ReadSequence(fault);
}

// Shared by the sequence and the documents, which have the same form: a root element whose direct
// children name further parts in Source. The part's ticket is found first, then add is called for
// each target in listing order, after the target is known to be in the package. When add returns
// false the walk stops, and add must have filled in the fault itself.
bool XpsPackageReader::ReadListing(const std::string& name, const char* rootName, const char* reference,
                                   const char* listedAs, std::string* ticket,
                                   const std::function<bool(std::string target)>& add,
                                   PackageFault* fault) {
  std::string xml, why;
  if (!ReadXml(name, &xml, fault)) return false;
  XmlDocPtr doc;
  if (!ParsePackageXml(xml, &doc, &why)) return Fail(fault, name, why);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  XpsFlavour flavour;
  if (!root || LocalName(root) != rootName || !FlavourOfNamespace(NamespaceUri(root), &flavour))
    return Fail(fault, name,
                std::string("not a ") + rootName + " (root element " + std::string(LocalName(root)) + ")");
  std::vector<Relationship> rels;
  if (!ReadRelationships(name, &rels, fault) || !FindTicket(name, rels, ticket, fault)) return false;
  for (const xmlNode* n = root->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || LocalName(n) != reference) continue;
    std::string source, target;
    if (!GetAttribute(n, "Source", &source))
      return Fail(fault, name, std::string("a ") + reference + " without Source");
    if (!ResolvePartName(name, source, &target, &why))
      return Fail(fault, name, std::string(reference) + " \"" + source + "\": " + why);
    if (!Has(target))
      return Fail(fault, target, "missing from the package (" + std::string(listedAs) + name + ")");
    if (!add(std::move(target))) return false;
  }
  return true;
}

bool XpsPackageReader::ReadSequence(PackageFault* fault) {
  const std::string& name = structure_.sequence;
  auto add = [this](std::string target) {
    DocumentEntry entry;
    entry.name = std::move(target);
    structure_.documents.push_back(std::move(entry));
    return true;
  };
  if (!ReadListing(name, "FixedDocumentSequence", "DocumentReference", "listed by ",
                   &structure_.sequenceTicket, add, fault))
    return false;
  if (structure_.documents.empty())
    return Fail(fault, name, "the sequence lists no FixedDocument");
  // Documents are read after the listing is complete, because ReadDocument holds a pointer to its
  // entry and a growing vector would move the entries.
  for (DocumentEntry& d : structure_.documents)
    if (!ReadDocument(&d, fault)) return false;
  return true;
}

// Each page's relationships are read before the page is added, so a page with a fault is neither
// listed nor counted. pageCount runs over all documents. Unlike an empty sequence, a document
// without pages is accepted.
bool XpsPackageReader::ReadDocument(DocumentEntry* entry, PackageFault* fault) {
  auto add = [this, entry, fault](std::string target) {
    PageEntry page;
    page.name = std::move(target);
    if (!ReadPageRelationships(&page, fault)) return false;
    entry->pages.push_back(std::move(page));
    ++structure_.pageCount;
    return true;
  };
  return ReadListing(entry->name, "FixedDocument", "PageContent", "a page of ", &entry->ticket, add, fault);
}

bool XpsPackageReader::ReadPageRelationships(PageEntry* page, PackageFault* fault) {
  std::vector<Relationship> rels;
  if (!ReadRelationships(page->name, &rels, fault) ||
      !FindTicket(page->name, rels, &page->ticket, fault))
    return false;
  // New for each page: a resource that two pages share has to appear in the lists of both.
  std::map<std::string, bool> seen;
  return AddResources(page->name, rels, &page->resources, &seen, 0, fault);
}

// Adds the required resources depth first, so a dictionary is followed by what it requires in
// turn. The result is one flat list for the page, in which a part appears once however many
// sources require it.
bool XpsPackageReader::AddResources(const std::string& source, const std::vector<Relationship>& rels,
                                    std::vector<ResourceEntry>* out,
                                    std::map<std::string, bool>* seen, int depth,
                                    PackageFault* fault) {
  for (const Relationship& r : rels) {
    if (KindOfRelationship(r.type) != RelationshipKind::RequiredResource) continue;
    std::string relsName = RelationshipsPartName(source);
    if (r.external)
      return Fail(fault, relsName, "required resource \"" + r.rawTarget +
                                       "\": absolute URI refused (an external resource)");
    if (r.target.empty())
      return Fail(fault, relsName, "required resource \"" + r.rawTarget + "\": " + r.targetFault);
    // Marking the part before following it also ends loops: if dictionary A requires B and B
    // requires A, the second A is skipped here.
    if (!seen->emplace(PartNameKey(r.target), true).second) continue;
    if (!Has(r.target))
      return Fail(fault, r.target, "missing from the package (a resource required by " + source + ")");
    ResourceEntry res;
    res.name = r.target;
    res.contentType = types_.Lookup(r.target);
    res.kind = KindOfResource(res.contentType, r.target);
    out->push_back(res);
    if (res.kind == PartKind::ResourceDictionary) {
      // The page's own dictionaries are met at depth 0, so a chain of eight passes (depths 0 to 7)
      // and the ninth, at depth 8, is refused even if it requires nothing further.
      if (depth >= kMaxDictionaryDepth)
        return Fail(fault, res.name, "resource dictionaries require each other too deeply");
      std::string key = PartNameKey(res.name);
      // Saves parsing a dictionary's relationships again for every page that uses it; the walk
      // itself is repeated, since seen differs by page. The recursion below may add entries while
      // it iterates over cached->second, so this container must keep references to its elements
      // valid on insertion.
      auto cached = dictionaryRels_.find(key);
      if (cached == dictionaryRels_.end()) {
        std::vector<Relationship> dictRels;
        if (!ReadRelationships(res.name, &dictRels, fault)) return false;
        cached = dictionaryRels_.emplace(key, std::move(dictRels)).first;
      }
      if (!AddResources(res.name, cached->second, out, seen, depth + 1, fault)) return false;
    }
  }
  return true;
}

}  // namespace xpshost
