/*
 * Writes a print job's parts into an XPS package, a ZIP file, as they arrive. Add writes a page at
 * once with its ticket and resources, while a FixedDocument only opens a builder that collects its
 * page list. That list goes out when the next document starts or in Finish, which then writes the
 * sequence, the package relationships and the content types. Parts pass through WriteItem, which
 * keeps names unique and submits markup and deflated content to the checker. The first failure
 * stays in fault_ and stops further work. The order of calls is Create, Add, Finish, Commit.
 */
#include "host/package/package_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/package/content_checker.h"
#include "host/package/package_xml.h"
#include "host/package/part_name.h"
#include "host/pipeline/part_streams.h"
#include "host/pipeline/utf.h"
#include "host/package/zip_writer.h"

namespace xpshost {
namespace {

// The checks of parts (a SAX parse of every page, the inflating of copied
// deflate streams) run on threads beside the writer, which would otherwise
// spend most of its time on them: a quarter of the processors, one to four.
size_t CheckThreads() {
  // hardware_concurrency may return 0 when the count is unknown, and 0 to 3 processors divide to
  // 0, so the lower bound of 1 is needed. 12 processors give 3 threads, 32 give 4.
  return std::min<size_t>(4, std::max<size_t>(1, std::thread::hardware_concurrency() / 4));
}

// Deflate levels of the part compression options (ZipWriter deflates parts
// of up to 8 MiB with libdeflate, larger ones with zlib). Normal is level 1:
// on page markup libdeflate's level 1 packs a little tighter than zlib's
// level 3 (13.6 against 13.8 MB for 107 MB of 4-up sheets) in half the time
// (0.27 against 0.55 s), which matters for jobs whose filters rewrite every
// page.
int LevelOf(EXpsCompressionOptions compression) {
  switch (compression) {
    case Compression_NotCompressed: return 0;
    case Compression_Fast: return 1;
    case Compression_Small: return 9;
    default: return 1;
  }
}

// The kind of any part: the host's own parts say it, others are asked for
// the interfaces in the pipeline's order.
PartKind KindOf(IUnknown* part) {
  CComPtr<IHostPart> host;
  if (SUCCEEDED(host.QueryFrom(part))) return host->Kind();
  // The first interface that answers decides. Other stands last because a part of a more specific
  // kind may answer IPartBase too.
  static const PartKind kKinds[] = {
      PartKind::XpsDocument, PartKind::DocumentSequence, PartKind::FixedDocument,
      PartKind::FixedPage,   PartKind::PrintTicket,      PartKind::Font,
      PartKind::Image,       PartKind::ColorProfile,     PartKind::ResourceDictionary,
      PartKind::Thumbnail,   PartKind::Other,  // IPartBase
  };
  for (PartKind k : kKinds) {
    CComPtr<IUnknown> probe;
    if (SUCCEEDED(part->QueryInterface(InterfaceOfKind(k), reinterpret_cast<void**>(&probe)))) return k;
  }
  return PartKind::XpsDocument;  // answers nothing we know: treated as carrying no content
}

// The content type a part states through its own interface ("" if none).
std::string StatedContentType(IUnknown* part) {
  // Stays empty when no interface answers; WriteContentPart then falls back to DefaultContentType.
  CComBSTR type;
  CComPtr<IPartFont> font;
  CComPtr<IPartImage> image;
  CComPtr<IPartThumbnail> thumbnail;
  if (SUCCEEDED(font.QueryFrom(part))) {
    EXpsFontRestriction restriction;
    font->GetFontProperties(&type, &restriction);
  } else if (SUCCEEDED(image.QueryFrom(part))) {
    image->GetImageProperties(&type);
  } else if (SUCCEEDED(thumbnail.QueryFrom(part))) {
    thumbnail->GetThumbnailProperties(&type);
  }
  return Utf16ToUtf8(type.Get());
}

// COM identity: two pointers name one object when their IUnknown is the same.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ua, ub;
  // Pointers to different interfaces of one object may differ in value, so both are brought to
  // IUnknown first. A null matches nothing, not even another null.
  return a && b && SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) &&
         SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))) && ua.Get() == ub.Get();
}

// Words for fault messages only; nothing decides on them.
std::string KindName(PartKind kind) {
  switch (kind) {
    case PartKind::FixedPage: return "page";
    case PartKind::PrintTicket: return "PrintTicket";
    case PartKind::Font: return "font";
    case PartKind::Image: return "image";
    case PartKind::ColorProfile: return "colour profile";
    case PartKind::ResourceDictionary: return "resource dictionary";
    case PartKind::Thumbnail: return "thumbnail";
    default: return "part";
  }
}

}  // namespace

HRESULT XpsPackageWriter::Create(const std::string& path, XpsFlavour flavour,
                                 std::shared_ptr<ContentStore> store,
                                 std::unique_ptr<XpsPackageWriter>* out, std::string* fault) {
  // Cleared first, so that a failure leaves the caller with a null pointer and only the fault
  // text.
  out->reset();
  std::unique_ptr<XpsPackageWriter> w(new XpsPackageWriter());
  w->flavour_ = flavour;
  w->store_ = std::move(store);
  if (!w->file_.Create(path, fault)) return E_ACCESSDENIED;
  // The file must be open by now, since the ZIP writer takes its descriptor. The store was moved
  // into the writer above, so it is read from store_ and no longer from the parameter.
  w->zip_.reset(new ZipWriter(w->file_.fd(), w->store_));
  w->checker_.reset(new ContentChecker(CheckThreads()));
  *out = std::move(w);
  return S_OK;
}

XpsPackageWriter::~XpsPackageWriter() = default;

// Keeps the first fault and drops the text of later ones, which are often only its consequences.
// Once fault_ is set, Add and Finish return E_UNEXPECTED. A success code passed by mistake becomes
// E_FAIL, so the result can be returned as a failure as it is.
HRESULT XpsPackageWriter::Failure(HRESULT hr, const std::string& part, const std::string& what) {
  if (fault_.empty()) fault_ = part.empty() ? what : part + ": " + what;
  return FAILED(hr) ? hr : E_FAIL;
}

void XpsPackageWriter::Cancel() {
  // The flag is tested by Add, Finish, Commit and the read loop for foreign parts. An
  // E_JOB_CANCELLED coming out of the ZIP writer or the checker is turned into the same fault
  // text.
  cancelled_.store(true);
  zip_->Cancel();
  checker_->Stop();
}

HRESULT XpsPackageWriter::WriteItem(const std::string& name, const std::string& type,
                                    const ContentPtr& content, EXpsCompressionOptions compression,
                                    PartKind kind) {
  // One item per name, whoever wrote the first: a part of the job and a
  // part the writer makes itself (a relationships part, a document, the
  // sequence) never share one.
  if (!written_.insert(DigestOf(PartNameKey(name))).second)
    return Failure(E_INVALIDARG, name, "two parts of the output would carry this name");
  // The check starts first, so that it runs while the item is deflated and
  // written: the last page of a job is checked and written at once.
  // Plain content that is not markup has nothing to check: its CRC-32 was
  // computed from its bytes as they were made.
  const bool markup = kind == PartKind::FixedPage || kind == PartKind::ResourceDictionary;
  if (markup || content->encoding() == ContentEncoding::Deflated) {
    HRESULT checked = checker_->Submit(name, content, markup);
    if (FAILED(checked)) return CheckFailure(checked);
  }
  // Part names begin with a slash and ZIP item names do not: "/Pages/1.fpage" is stored as
  // "Pages/1.fpage". The name must not be empty, or substr throws.
  HRESULT hr = zip_->AddItem(name.substr(1), content, LevelOf(compression));
  if (FAILED(hr)) {
    if (hr == E_JOB_CANCELLED) return Failure(hr, "", "the job was cancelled");
    if (hr == E_BAD_CONTENT) {
      // Set before Failure fills fault_, and only while that is empty, so that the summary and the
      // fault tell of the same event.
      if (fault_.empty()) summary_ = "the job is damaged";
      return Failure(hr, name, zip_->contentFault());
    }
    if (hr == STG_E_READFAULT) return Failure(hr, name, "its content cannot be read back from the spill file");
    if (hr == E_OUTOFMEMORY) return Failure(hr, name, "out of memory");
    // What remains is blamed on the output file and not on the part. errno must still be the one
    // the ZIP writer left, so no call that may change it belongs between AddItem and here.
    return Failure(hr, file_.path(), WriteFailure(hr, errno));
  }
  types_.Assign(name, type);
  return S_OK;
}

// The part name comes from the checker: checks run beside the writer, and when Finish waits for
// them there is no current part to name.
HRESULT XpsPackageWriter::CheckFailure(HRESULT hr) {
  if (hr == E_JOB_CANCELLED) return Failure(hr, "", "the job was cancelled");
  if (fault_.empty()) summary_ = checker_->refused() ? "the job is refused" : "the job is damaged";
  return Failure(hr, checker_->part(), checker_->fault());
}

HRESULT XpsPackageWriter::WriteXml(const std::string& name, const std::string& type,
                                   const std::string& xml) {
  ContentPtr content;
  HRESULT hr = MakeContent(store_, xml.data(), xml.size(), &content);
  if (FAILED(hr)) return Failure(hr, name, "out of memory");
  // XML made by the writer takes the same path as the job's parts, so its name is tested for
  // duplicates and its type is entered in types_.
  return WriteItem(name, type, content, Compression_Normal);
}

HRESULT XpsPackageWriter::WriteRelationships(const std::string& source,
                                             const std::vector<Relationship>& rels) {
  // A source without relationships gets no relationships part at all.
  if (rels.empty()) return S_OK;
  return WriteXml(RelationshipsPartName(source), kRelationshipsContentType,
                  SerializeRelationships(rels));
}

// Writes a part once and returns its name. When the same object comes again, the result is S_OK
// with *name set, so the caller can still point a relationship at it: a font used by 200 pages is
// stored once and referred to 200 times.
HRESULT XpsPackageWriter::WriteContentPart(IUnknown* part, PartKind kind, std::string* name) {
  if (!PartNameOf(part, name))
    return Failure(E_INVALIDARG, "", "a " + KindName(kind) + " without a valid part name");
  std::string key = PartNameKey(*name);
  CComPtr<IHostPart> host;
  ContentPtr content;
  std::string type;
  bool ours = SUCCEEDED(host.QueryFrom(part));
  if (ours) {
    content = host->Content();
    if (!content)
      return Failure(E_UNEXPECTED, *name,
                     "the " + KindName(kind) + " has no content (its write stream was never closed)");
    type = host->ContentType();
  }
  NameDigest digest = DigestOf(key);
  // written_ knows the names of all items, live_ only parts that may come again. A name found in
  // written_ alone belongs to an item the writer made itself or to a pruned entry, and counts as a
  // conflict.
  if (written_.count(digest)) {
    auto seen = live_.find(digest);
    bool same = false;
    if (seen != live_.end()) {
      const Written& w = seen->second;
      // Host parts are compared by the ownership of their content, not by bytes: neither pointer
      // ordering before the other means one control block. This holds for an expired entry too, as
      // its weak reference keeps the control block from being reused. Equal bytes in separate
      // contents still conflict.
      same = ours ? (!w.content.owner_before(content) && !content.owner_before(w.content))
                  : SameObject(w.foreign, part);
    }
    if (same) return S_OK;
    return Failure(E_INVALIDARG, *name, "two different parts of the job carry this name");
  }
  // A foreign part has only a stream to offer, so its bytes are copied into the store until a read
  // returns 0 bytes. Cancellation is tested before each chunk, since a long stream would otherwise
  // hold up the job.
  if (!ours) {
    CComPtr<IPartBase> base;
    CComPtr<IPrintReadStream> stream;
    HRESULT hr = base.QueryFrom(part);
    if (SUCCEEDED(hr)) hr = base->GetStream(&stream);
    if (FAILED(hr)) return Failure(hr, *name, "its content cannot be read");
    ContentBuilder builder(store_);
    char buffer[ContentStore::kChunkBytes];
    for (;;) {
      if (cancelled_.load()) return Failure(E_JOB_CANCELLED, "", "the job was cancelled");
      ULONG got = 0;
      hr = stream->ReadBytes(buffer, sizeof buffer, &got);
      if (FAILED(hr)) return Failure(hr, *name, "its content cannot be read");
      if (got == 0) break;
      hr = builder.Append(buffer, got);
      if (FAILED(hr)) return Failure(hr, *name, "out of memory");
    }
    hr = builder.Finish(&content);
    if (FAILED(hr)) return Failure(hr, *name, "out of memory");
  }
  // The type is sought in order: from the host part, from the part's own interface, then by kind
  // and name.
  if (type.empty()) type = StatedContentType(part);
  if (type.empty()) type = DefaultContentType(kind, *name);
  EXpsCompressionOptions compression = Compression_Normal;
  CComPtr<IPartBase> base;
  if (SUCCEEDED(base.QueryFrom(part))) base->GetPartCompression(&compression);
  HRESULT hr = WriteItem(*name, type, content, compression, kind);
  if (FAILED(hr)) return hr;
  written_.insert(digest);
  // Entered only after WriteItem has succeeded. Documents, the sequence and relationships parts
  // get no entry here, so a job part that later claims one of their names is refused.
  Written& w = live_[digest];
  if (ours)
    w.content = content;
  else
    w.foreign = part;
  if (live_.size() >= pruneAt_) PruneLive();
  return S_OK;
}

// Gives a 128-bit digest, so the set of names takes a fixed size per item however long they are.
// The key must come from PartNameKey at every call; otherwise two spellings of one name would pass
// as different.
XpsPackageWriter::NameDigest XpsPackageWriter::DigestOf(const std::string& key) {
  // FNV-1a, and a multiply-rotate hash with another seed, finished by the
  // splitmix64 mixer.
  uint64_t a = 0xcbf29ce484222325ull;
  uint64_t b = 0x9e3779b97f4a7c15ull ^ key.size();
  // Unsigned, so that a byte from 0x80 up is not sign-extended: 0xC3 enters as 195 and leaves the
  // upper bits of the hash alone.
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ull;
    b = ((b ^ c) * 0xff51afd7ed558ccdull);
    // Rotates left by 29 (29 + 35 = 64), which carries high bits down to where the next byte
    // enters.
    b = (b << 29) | (b >> 35);
  }
  b ^= b >> 30;
  b *= 0xbf58476d1ce4e5b9ull;
  b ^= b >> 27;
  b *= 0x94d049bb133111ebull;
  b ^= b >> 31;
  return NameDigest{a, b};
}

// Drops host parts whose content nobody holds any more, since that content cannot be handed in
// again. Their names stay in written_ and remain taken. Entries of foreign parts are kept. With
// 100 entries left the next pass comes at 200, with 10 left at 64.
void XpsPackageWriter::PruneLive() {
  for (auto it = live_.begin(); it != live_.end();) {
    if (!it->second.foreign && it->second.content.expired())
      it = live_.erase(it);
    else
      ++it;
  }
  // Amortised: the next pass comes once as many entries again have arrived.
  pruneAt_ = std::max<size_t>(64, 2 * live_.size());
}

HRESULT XpsPackageWriter::WriteTicket(IPartPrintTicket* ticket, std::string* name) {
  return WriteContentPart(ticket, PartKind::PrintTicket, name);
}

// Writes the page, its ticket, its resources and then the relationships that name them. The page
// is listed in its document only after all of these succeeded.
HRESULT XpsPackageWriter::AddPage(IFixedPage* page) {
  if (!current_)
    return Failure(E_UNEXPECTED, "", "a page arrived before any FixedDocument");
  std::string name;
  HRESULT hr = WriteContentPart(page, PartKind::FixedPage, &name);
  if (FAILED(hr)) return hr;
  std::vector<Relationship> rels;
  CComPtr<IPartPrintTicket> ticket;
  // A ticket is optional: a failed call or a null ticket just leaves the relationship out.
  if (SUCCEEDED(page->GetPrintTicket(&ticket)) && ticket) {
    Relationship r;
    hr = WriteTicket(ticket, &r.target);
    if (FAILED(hr)) return hr;
    r.type = std::string(RelationshipType(RelationshipKind::PrintTicket, flavour_));
    rels.push_back(std::move(r));
  }
  CComPtr<IXpsPartIterator> it;
  hr = page->GetXpsPartIterator(&it);
  if (FAILED(hr)) return Failure(hr, name, "its resources cannot be listed");
  for (it->Reset(); !it->IsDone(); it->Next()) {
    CComBSTR uri;
    CComPtr<IUnknown> resource;
    hr = it->Current(&uri, &resource);
    // A successful call that yields no object is a failure too, reported as E_POINTER.
    if (FAILED(hr) || !resource) return Failure(FAILED(hr) ? hr : E_POINTER, name, "a resource cannot be read");
    Relationship r;
    hr = WriteContentPart(resource, KindOf(resource), &r.target);
    if (FAILED(hr)) return hr;
    r.type = std::string(RelationshipType(RelationshipKind::RequiredResource, flavour_));
    rels.push_back(std::move(r));
  }
  hr = WriteRelationships(name, rels);
  if (FAILED(hr)) return hr;
  std::string entry = "<PageContent Source=\"" + EscapeXmlAttribute(name) + "\"/>";
  hr = current_->markup->Append(entry.data(), entry.size());
  if (FAILED(hr)) return Failure(hr, name, "out of memory");
  // The document's own count lets FlushDocument tell an empty document; pages_ counts over the
  // whole job.
  ++current_->pages;
  ++pages_;
  return S_OK;
}

HRESULT XpsPackageWriter::FlushDocument() {
  if (!current_) return S_OK;
  // Taken out of current_ first, so the document is closed whatever happens below, and a second
  // call finds nothing to do.
  std::unique_ptr<Document> doc = std::move(current_);
  // A FixedDocument must list at least one page; one whose pages all went
  // elsewhere (a filter that reorders the job) is left out.
  if (doc->pages == 0) return S_OK;
  static const char kEnd[] = "</FixedDocument>";
  ContentPtr content;
  // The size without the terminating null: 17 - 1 = 16 bytes.
  HRESULT hr = doc->markup->Append(kEnd, sizeof kEnd - 1);
  if (SUCCEEDED(hr)) hr = doc->markup->Finish(&content);
  if (FAILED(hr)) return Failure(hr, doc->name, "out of memory");
  hr = WriteItem(doc->name, kDocumentContentType, content, Compression_Normal);
  if (FAILED(hr)) return hr;
  std::vector<Relationship> rels;
  if (doc->ticket) {
    Relationship r;
    hr = WriteTicket(doc->ticket, &r.target);
    if (FAILED(hr)) return hr;
    r.type = std::string(RelationshipType(RelationshipKind::PrintTicket, flavour_));
    rels.push_back(std::move(r));
  }
  hr = WriteRelationships(doc->name, rels);
  if (FAILED(hr)) return hr;
  // Documents are listed in the order they were flushed, which becomes their order in the
  // sequence.
  documents_.push_back(doc->name);
  return S_OK;
}

HRESULT XpsPackageWriter::Add(IUnknown* part) {
  // A null part is refused without setting fault_, so the writer stays usable.
  if (!part) return E_POINTER;
  if (finished_ || !fault_.empty()) return E_UNEXPECTED;
  if (cancelled_.load()) return Failure(E_JOB_CANCELLED, "", "the job was cancelled");
  PartKind kind = KindOf(part);
  switch (kind) {
    case PartKind::XpsDocument:
      // Kept until Finish, which asks it for the thumbnail.
      xpsDocument_.QueryFrom(part);
      return S_OK;
    case PartKind::DocumentSequence: {
      // Only the name and the ticket are kept here. The sequence's markup lists the documents,
      // which are not known before Finish.
      if (!sequence_.empty())
        return Failure(E_UNEXPECTED, sequence_, "the job has a second FixedDocumentSequence");
      CComPtr<IFixedDocumentSequence> seq;
      seq.QueryFrom(part);
      if (!PartNameOf(part, &sequence_))
        return Failure(E_INVALIDARG, "", "a FixedDocumentSequence without a valid part name");
      CComPtr<IPartPrintTicket> ticket;
      if (SUCCEEDED(seq->GetPrintTicket(&ticket))) sequenceTicket_ = ticket;
      return S_OK;
    }
    case PartKind::FixedDocument: {
      // The previous document must be closed before current_ is replaced, or its page list would
      // be lost.
      HRESULT hr = FlushDocument();
      if (FAILED(hr)) return hr;
      CComPtr<IFixedDocument> doc;
      doc.QueryFrom(part);
      std::unique_ptr<Document> d(new Document());
      if (!PartNameOf(part, &d->name))
        return Failure(E_INVALIDARG, "", "a FixedDocument without a valid part name");
      CComPtr<IPartPrintTicket> ticket;
      if (SUCCEEDED(doc->GetPrintTicket(&ticket))) d->ticket = ticket;
      d->markup.reset(new ContentBuilder(store_));
      const std::string start = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocument xmlns=\"" +
                                std::string(MarkupNamespace(flavour_)) + "\">";
      hr = d->markup->Append(start.data(), start.size());
      if (FAILED(hr)) return Failure(hr, d->name, "out of memory");
      current_ = std::move(d);
      return S_OK;
    }
    case PartKind::FixedPage: {
      CComPtr<IFixedPage> page;
      page.QueryFrom(part);
      return AddPage(page);
    }
    default: {
      std::string name;
      // A part that arrives by itself gets no relationship here. If a page later lists the same
      // object, WriteContentPart finds it written and only supplies the name.
      return WriteContentPart(part, kind, &name);
    }
  }
}

HRESULT XpsPackageWriter::Finish() {
  if (finished_ || !fault_.empty()) return E_UNEXPECTED;
  if (cancelled_.load()) return Failure(E_JOB_CANCELLED, "", "the job was cancelled");
  // The last document has no successor to flush it. This must come before the test of documents_,
  // or a job with a single document would seem to have no pages.
  HRESULT hr = FlushDocument();
  if (FAILED(hr)) return hr;
  if (sequence_.empty()) return Failure(E_UNEXPECTED, "", "the job has no FixedDocumentSequence");
  if (documents_.empty()) return Failure(E_UNEXPECTED, sequence_, "the job has no pages");
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocumentSequence xmlns=\"" +
                    std::string(MarkupNamespace(flavour_)) + "\">";
  for (const std::string& d : documents_)
    xml += "<DocumentReference Source=\"" + EscapeXmlAttribute(d) + "\"/>";
  xml += "</FixedDocumentSequence>";
  hr = WriteXml(sequence_, kSequenceContentType, xml);
  if (FAILED(hr)) return hr;
  std::vector<Relationship> rels;
  if (sequenceTicket_) {
    Relationship r;
    hr = WriteTicket(sequenceTicket_, &r.target);
    if (FAILED(hr)) return hr;
    r.type = std::string(RelationshipType(RelationshipKind::PrintTicket, flavour_));
    rels.push_back(std::move(r));
  }
  hr = WriteRelationships(sequence_, rels);
  if (FAILED(hr)) return hr;

  // The entry for the start part leads a reader from the package root to the sequence; the
  // thumbnail is added only if the job has one.
  std::vector<Relationship> package(1);
  package[0].type = std::string(RelationshipType(RelationshipKind::StartPart, flavour_));
  package[0].target = sequence_;
  CComPtr<IPartThumbnail> thumbnail;
  if (xpsDocument_ && SUCCEEDED(xpsDocument_->GetThumbnail(&thumbnail)) && thumbnail) {
    Relationship r;
    hr = WriteContentPart(thumbnail, PartKind::Thumbnail, &r.target);
    if (FAILED(hr)) return hr;
    r.type = std::string(RelationshipType(RelationshipKind::Thumbnail, flavour_));
    package.push_back(std::move(r));
  }
  hr = WriteRelationships("/", package);
  if (FAILED(hr)) return hr;
  // Every part is written: the package is complete once all have passed.
  hr = checker_->Wait();
  if (FAILED(hr)) return CheckFailure(hr);

  // Comes last because each WriteItem may add a type. It goes straight to the ZIP writer: the item
  // is not a part, has no leading slash to strip and must not list itself.
  std::string typesXml = types_.Serialize();
  ContentPtr typesContent;
  hr = MakeContent(store_, typesXml.data(), typesXml.size(), &typesContent);
  if (SUCCEEDED(hr)) hr = zip_->AddItem("[Content_Types].xml", typesContent, 6);
  if (SUCCEEDED(hr)) hr = zip_->Finish();
  if (hr == E_JOB_CANCELLED) return Failure(hr, "", "the job was cancelled");
  if (FAILED(hr))
    return Failure(hr, file_.path(), WriteFailure(hr, errno));
  // Set only after the ZIP file is closed without error. Commit requires it, and Add and Finish
  // refuse to run from here on.
  finished_ = true;
  return S_OK;
}

bool XpsPackageWriter::Commit(std::string* fault) {
  // Cancellation is tested even after a successful Finish, so a late Cancel still keeps the file
  // from being committed.
  if (cancelled_.load() || !finished_) {
    *fault = cancelled_.load() ? "the job was cancelled" : file_.path() + ": the package is not complete";
    return false;
  }
  return file_.Commit(fault);
}

}  // namespace xpshost
