/*
 * Implements the COM objects for the parts of a package: parts that hold content, structure parts
 * that hold a name and a print ticket, and the document object with its thumbnail. The Create
 * functions make an object and leave the caller one reference to it. CreateEmptyPart also returns
 * a write stream, whose finished content goes through Commit into the part. Mutable state of a
 * part is guarded by that part's own mutex, which is not recursive, so a method must not call a
 * locking method while it holds the lock.
 */
#include "host/package/xps_parts.h"

#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "host/package/font_obfuscation.h"
#include "host/package/part_name.h"
#include "host/pipeline/part_streams.h"
#include "host/pipeline/utf.h"

const IID IID_IHostPart = {0x6f0d3c55, 0x2b1e, 0x4d8a, {0x9e, 0x47, 0x1c, 0x62, 0xa3, 0x90, 0x5b, 0x7d}};

namespace xpshost {
namespace {

// The caller owns the returned string. An empty input gives an empty BSTR, not null, so null can
// stand for a failed allocation.
HRESULT NewBstr(const std::string& utf8, BSTR* out) {
  if (!out) return E_POINTER;
  std::u16string wide = Utf8ToUtf16(utf8);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A content part answers its own interface and IPartBase.
template <class I>
bool AnswersInterface(REFIID iid) {
  // For a part whose own interface is IPartBase the two tests are the same.
  return iid == __uuidof(I) || iid == IID_IPartBase;
}

// ---------------------------------------------------------------------------
// Parts with content
// ---------------------------------------------------------------------------
template <class I>
class CContentPart : public I, public IHostPart {
 public:
  CContentPart(std::shared_ptr<ContentStore> store, PartKind kind, std::string name,
               std::string contentType, ContentPtr content)
      : store_(std::move(store)),
        kind_(kind),
        name_(std::move(name)),
        contentType_(std::move(contentType)),
        content_(std::move(content)) {}
  // Release hands ReleaseImpl a pointer to this base, so a delete through it needs a virtual
  // destructor to reach the members of the derived classes.
  virtual ~CContentPart() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered through the same base every time, because COM callers compare that
    // pointer to tell whether two interfaces belong to one object. The casts matter: the two bases
    // lie at different addresses within the object.
    if (iid == IID_IUnknown || AnswersInterface<I>(iid)) {
      *out = static_cast<I*>(this);
    } else if (iid == IID_IHostPart) {
      *out = static_cast<IHostPart*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  // IPartBase
  HRESULT GetUri(BSTR* uri) override { return NewBstr(name_, uri); }
  HRESULT GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    // Works on its own copy of the pointer, so a Commit that comes later replaces the part's
    // content without changing a stream already handed out.
    ContentPtr content = Content();
    // A part without content reads as an empty stream instead of failing.
    if (!content) {
      HRESULT hr = MakeContent(store_, nullptr, 0, &content);
      if (FAILED(hr)) return hr;
    }
    return CreatePartReadStream(std::move(content), stream);
  }
  HRESULT GetPartCompression(EXpsCompressionOptions* compression) override {
    if (!compression) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *compression = compression_;
    return S_OK;
  }
  HRESULT SetPartCompression(EXpsCompressionOptions compression) override {
    // Relies on the order of the enum: values above Compression_Fast are refused.
    if (compression > Compression_Fast) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    compression_ = compression;
    return S_OK;
  }

  // IHostPart
  PartKind Kind() override { return kind_; }
  std::string Name() override { return name_; }
  ContentPtr Content() override {
    // Locks, so code that already holds mutex_ must use content_ directly.
    std::lock_guard<std::mutex> lock(mutex_);
    return content_;
  }
  std::string ContentType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return contentType_;
  }

  // Content of a closed write stream.
  virtual HRESULT Commit(ContentPtr content) {
    std::lock_guard<std::mutex> lock(mutex_);
    content_ = std::move(content);
    return S_OK;
  }

  HRESULT NewWriteStream(IPrintWriteStream** writer) {
    // The callback captures a bare pointer, so it is valid only while the part lives; the part
    // itself is passed along as the second argument. Commit is virtual, so the stream of a font
    // ends in CFontPart::Commit.
    return CreatePartWriteStream(
        store_, static_cast<I*>(this), [this](ContentPtr c) { return Commit(std::move(c)); },
        writer);
  }

 protected:
  HRESULT SetContentType(BSTR type) {
    std::lock_guard<std::mutex> lock(mutex_);
    contentType_ = Utf16ToUtf8(type);
    return S_OK;
  }
  HRESULT CopyContentType(BSTR* out) {
    // ContentType copies the string under the lock, and the BSTR is then allocated outside it.
    std::string type = ContentType();
    return NewBstr(type, out);
  }

  // Guards the content, its type and the compression, and also the mutable fields of derived
  // classes: options_ of a font, ticket_ and resources_ of a page. The const members are read
  // without it.
  std::mutex mutex_;
  const std::shared_ptr<ContentStore> store_;

 private:
  CRefCounted refs_;
  const PartKind kind_;
  const std::string name_;
  std::string contentType_;
  ContentPtr content_;
  EXpsCompressionOptions compression_ = Compression_Normal;
};

template <class I>
class CPlainPart final : public CContentPart<I> {
 public:
  using CContentPart<I>::CContentPart;
};

class CFontPart final : public CContentPart<IPartFont> {
 public:
  using CContentPart<IPartFont>::CContentPart;

  HRESULT GetFontProperties(BSTR* contentType, EXpsFontRestriction* restriction) override {
    // Both pointers are checked before either is written, so a bad call leaves the outputs alone.
    if (!contentType || !restriction) return E_POINTER;
    *restriction = Xps_Restricted_Font_Installable;
    return CopyContentType(contentType);
  }
  HRESULT SetFontContent(BSTR contentType) override { return SetContentType(contentType); }
  HRESULT SetFontOptions(EXpsFontOptions options) override {
    if (options != Font_Normal && options != Font_Obfusticate) return E_INVALIDARG;
    if (options == Font_Obfusticate) {
      uint8_t key[16];
      // Only a trial: the key is thrown away, and Commit passes the name on again. A name that
      // yields no key is thus refused here, before any font data is written.
      if (!FontKeyFromPartName(Name(), key)) return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    return S_OK;
  }

  // The filter writes the plain font; an obfuscated part keeps it obfuscated.
  HRESULT Commit(ContentPtr content) override {
    EXpsFontOptions options;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      options = options_;
    }
    if (options == Font_Obfusticate) {
      ContentPtr obfuscated;
      HRESULT hr = ObfuscateFontContent(store_, content, Name(), &obfuscated);
      // On failure the base Commit is not reached, so the part keeps the content it had.
      if (FAILED(hr)) return hr;
      content = std::move(obfuscated);
    }
    return CContentPart<IPartFont>::Commit(std::move(content));
  }

 private:
  EXpsFontOptions options_ = Font_Normal;
};

class CImagePart final : public CContentPart<IPartImage> {
 public:
  using CContentPart<IPartImage>::CContentPart;
  HRESULT GetImageProperties(BSTR* contentType) override { return CopyContentType(contentType); }
  HRESULT SetImageContent(BSTR contentType) override { return SetContentType(contentType); }
};

class CThumbnailPart final : public CContentPart<IPartThumbnail> {
 public:
  using CContentPart<IPartThumbnail>::CContentPart;
  HRESULT GetThumbnailProperties(BSTR* contentType) override { return CopyContentType(contentType); }
  HRESULT SetThumbnailContent(BSTR contentType) override { return SetContentType(contentType); }
};

// ---------------------------------------------------------------------------
// Resource iterator
// ---------------------------------------------------------------------------
class CPartIterator final : public IXpsPartIterator {
 public:
  // Walks a private list of names and parts. The list holds its own references, so the parts stay
  // alive and the walk stays unchanged when the page's resources change.
  explicit CPartIterator(std::vector<std::pair<std::string, CComPtr<IUnknown>>> items)
      : items_(std::move(items)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IXpsPartIterator) {
      *out = static_cast<IXpsPartIterator*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  void Reset() override { index_ = 0; }
  HRESULT Current(BSTR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *uri = nullptr;
    *part = nullptr;
    // Past the end, or on an empty list, both outputs are null and the call fails; IsDone tells
    // this beforehand.
    if (index_ >= items_.size()) return E_UNEXPECTED;
    HRESULT hr = NewBstr(items_[index_].first, uri);
    if (FAILED(hr)) return hr;
    return items_[index_].second.CopyTo(part);
  }
  BOOL IsDone() override { return index_ >= items_.size() ? TRUE : FALSE; }
  void Next() override {
    // Stops at the end, so further calls do no harm and index_ stays at most the size of the list.
    if (index_ < items_.size()) ++index_;
  }

 private:
  CRefCounted refs_;
  std::vector<std::pair<std::string, CComPtr<IUnknown>>> items_;
  // No mutex guards this position, so one iterator belongs to one thread at a time.
  size_t index_ = 0;
};

// ---------------------------------------------------------------------------
// FixedPage
// ---------------------------------------------------------------------------
class CFixedPagePart final : public CContentPart<IFixedPage> {
 public:
  CFixedPagePart(std::shared_ptr<ContentStore> store, std::string name, ContentPtr content)
      : CContentPart<IFixedPage>(std::move(store), PartKind::FixedPage, std::move(name),
                                 std::string(), std::move(content)) {}

  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override {
    if (!ticket) return E_POINTER;
    *ticket = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // A page without a ticket is a normal state, reported as not found with a null output.
    if (!ticket_) return E_NOTFOUND;
    return ticket_.CopyTo(ticket);
  }
  HRESULT SetPrintTicket(IPartPrintTicket* ticket) override {
    if (!ticket) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_ = ticket;
    return S_OK;
  }

  HRESULT GetPagePart(const WCHAR* uri, IUnknown** part) override {
    if (!uri || !part) return E_POINTER;
    *part = nullptr;
    std::string key;
    // A reference that breaks the part-name rules gives the same answer as a resource that is not
    // there. KeyOf runs before the lock since it needs only the constant name.
    if (!KeyOf(uri, &key)) return E_NOTFOUND;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(key);
    if (it == resources_.end()) return E_NOTFOUND;
    return it->second.second.CopyTo(part);
  }

  HRESULT GetWriteStream(IPrintWriteStream** stream) override {
    if (!stream) return E_POINTER;
    return NewWriteStream(stream);
  }

  HRESULT SetPagePart(IUnknown* part) override {
    if (!part) return E_POINTER;
    std::string name;
    // Asks the given object for its name before the lock is taken, because this calls into code
    // outside this page. An object without a valid part name is refused.
    if (!PartNameOf(part, &name)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    // A part whose name differs only in ASCII case replaces the earlier one. The slot then keeps
    // the newer spelling, and the pointer assignment releases the old part.
    auto& slot = resources_[PartNameKey(name)];
    slot.first = name;
    slot.second = part;
    return S_OK;
  }

  HRESULT DeleteResource(const WCHAR* uri) override {
    if (!uri) return E_POINTER;
    std::string key;
    if (!KeyOf(uri, &key)) return E_NOTFOUND;
    std::lock_guard<std::mutex> lock(mutex_);
    // erase returns the number of entries removed, which for a map is 0 or 1.
    return resources_.erase(key) ? S_OK : E_NOTFOUND;
  }

  HRESULT GetXpsPartIterator(IXpsPartIterator** iterator) override {
    if (!iterator) return E_POINTER;
    *iterator = nullptr;
    std::vector<std::pair<std::string, CComPtr<IUnknown>>> items;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copies the pairs in key order, so the iterator lists the parts sorted by lower-case name,
      // not in the order they were added.
      for (const auto& r : resources_) items.push_back(r.second);
    }
    // The new object already counts one reference, which passes to the caller, so there is no
    // AddRef here.
    auto* it = new (std::nothrow) CPartIterator(std::move(items));
    if (!it) return E_OUTOFMEMORY;
    *iterator = it;
    return S_OK;
  }

 private:
  // A reference in the page's markup, absolute or relative to the page.
  bool KeyOf(const WCHAR* uri, std::string* key) {
    std::string name, fault;
    // For the page "/Documents/1/Pages/1.fpage" the reference "../../../Resources/Font.ttf" gives
    // the key "/resources/font.ttf".
    if (!ResolvePartName(Name(), Utf16ToUtf8(uri), &name, &fault)) return false;
    *key = PartNameKey(name);
    return true;
  }

  CComPtr<IPartPrintTicket> ticket_;
  // From PartNameKey of the name to the name as spelled and the part. Lookups must go through the
  // same key function or they miss.
  std::map<std::string, std::pair<std::string, CComPtr<IUnknown>>> resources_;
};

// ---------------------------------------------------------------------------
// Structure parts (no content of their own: the writer builds it)
// ---------------------------------------------------------------------------
template <class I, PartKind K>
class CStructurePart final : public I, public IHostPart {
 public:
  // Shared code for the fixed document and the document sequence, which differ here only in
  // interface and kind. The name is stored as given, without normalising it.
  explicit CStructurePart(std::string name) : name_(std::move(name)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IPartBase is not answered, unlike with content parts, so PartNameOf has to ask for the
    // document and sequence interfaces by name.
    if (iid == IID_IUnknown || iid == __uuidof(I))
      *out = static_cast<I*>(this);
    else if (iid == IID_IHostPart)
      *out = static_cast<IHostPart*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  HRESULT GetUri(BSTR* uri) override { return NewBstr(name_, uri); }
  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override {
    if (!ticket) return E_POINTER;
    *ticket = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ticket_) return E_NOTFOUND;
    return ticket_.CopyTo(ticket);
  }
  HRESULT SetPrintTicket(IPartPrintTicket* ticket) override {
    if (!ticket) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_ = ticket;
    return S_OK;
  }

  PartKind Kind() override { return K; }
  std::string Name() override { return name_; }
  // Null tells the host that the part holds no bytes of its own.
  ContentPtr Content() override { return nullptr; }
  std::string ContentType() override { return std::string(); }

 private:
  CRefCounted refs_;
  std::mutex mutex_;
  const std::string name_;
  CComPtr<IPartPrintTicket> ticket_;
};

using CFixedDocumentPart = CStructurePart<IFixedDocument, PartKind::FixedDocument>;
using CSequencePart = CStructurePart<IFixedDocumentSequence, PartKind::DocumentSequence>;

// The package as a whole, holding just an optional thumbnail. It has no URI, so PartNameOf returns
// false for it and SetPagePart would refuse it as a resource.
class CXpsDocumentPart final : public IXpsDocument, public IHostPart {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IXpsDocument)
      *out = static_cast<IXpsDocument*>(this);
    else if (iid == IID_IHostPart)
      *out = static_cast<IHostPart*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }

  HRESULT GetThumbnail(IPartThumbnail** thumbnail) override {
    if (!thumbnail) return E_POINTER;
    *thumbnail = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thumbnail_) return E_NOTFOUND;
    return thumbnail_.CopyTo(thumbnail);
  }
  HRESULT SetThumbnail(IPartThumbnail* thumbnail) override {
    if (!thumbnail) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an earlier thumbnail. The lock keeps a reader in GetThumbnail from copying the
    // pointer while it changes.
    thumbnail_ = thumbnail;
    return S_OK;
  }

  PartKind Kind() override { return PartKind::XpsDocument; }
  std::string Name() override { return std::string(); }
  ContentPtr Content() override { return nullptr; }
  std::string ContentType() override { return std::string(); }

 private:
  CRefCounted refs_;
  std::mutex mutex_;
  CComPtr<IPartThumbnail> thumbnail_;
};

// Passes a new object to the caller. QueryInterface adds the caller's reference and Release drops
// the one from creation, so success leaves one reference and a failed query destroys the object. A
// null object means that the nothrow allocation failed.
template <class T>
HRESULT Hand(T* object, REFIID iid, void** out) {
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// A new part with its write stream (GetNewEmptyPart).
template <class T>
HRESULT HandEmpty(T* object, REFIID iid, void** part, IPrintWriteStream** writer) {
  if (!object) return E_OUTOFMEMORY;
  // The stream is made first, while the concrete type with NewWriteStream is still at hand.
  HRESULT hr = object->NewWriteStream(writer);
  if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, part);
  object->Release();
  // Reached with a stream when the interface query failed after the stream was made. Releasing it
  // gives the caller both objects or neither. The test needs *writer to be null from the start,
  // which CreateEmptyPart sees to.
  if (FAILED(hr) && *writer) {
    (*writer)->Release();
    *writer = nullptr;
  }
  return hr;
}

// Calls f with a new resource object of `kind` (null when out of memory).
template <class F>
HRESULT WithNewResource(PartKind kind, const std::shared_ptr<ContentStore>& store,
                        const std::string& name, const std::string& type,
                        const ContentPtr& content, F&& f) {
  // Each case passes f a pointer of a different type, so f has to be generic, like the auto
  // lambdas of the callers. A new kind of resource needs a case here and one in InterfaceOfKind.
  switch (kind) {
    case PartKind::PrintTicket:
      return f(new (std::nothrow) CPlainPart<IPartPrintTicket>(store, kind, name, type, content));
    case PartKind::ColorProfile:
      return f(new (std::nothrow) CPlainPart<IPartColorProfile>(store, kind, name, type, content));
    case PartKind::ResourceDictionary:
      return f(new (std::nothrow)
                   CPlainPart<IPartResourceDictionary>(store, kind, name, type, content));
    case PartKind::Other:
      return f(new (std::nothrow) CPlainPart<IPartBase>(store, kind, name, type, content));
    case PartKind::Font: return f(new (std::nothrow) CFontPart(store, kind, name, type, content));
    case PartKind::Image: return f(new (std::nothrow) CImagePart(store, kind, name, type, content));
    case PartKind::Thumbnail:
      return f(new (std::nothrow) CThumbnailPart(store, kind, name, type, content));
    // Pages, fixed documents, sequences and the document object are refused here; they have their
    // own Create functions.
    default: return E_INVALIDARG;
  }
}

}  // namespace

// Maps a kind to the interface its object answers. CreateEmptyPart also uses it backwards to find
// the kind for a requested interface, so the kinds listed there need distinct interfaces.
const IID& InterfaceOfKind(PartKind kind) {
  switch (kind) {
    case PartKind::XpsDocument: return IID_IXpsDocument;
    case PartKind::DocumentSequence: return IID_IFixedDocumentSequence;
    case PartKind::FixedDocument: return IID_IFixedDocument;
    case PartKind::FixedPage: return IID_IFixedPage;
    case PartKind::PrintTicket: return IID_IPartPrintTicket;
    case PartKind::Font: return IID_IPartFont;
    case PartKind::Image: return IID_IPartImage;
    case PartKind::ColorProfile: return IID_IPartColorProfile;
    case PartKind::ResourceDictionary: return IID_IPartResourceDictionary;
    case PartKind::Thumbnail: return IID_IPartThumbnail;
    case PartKind::Other: break;
  }
  // Other has no special interface and is served as a plain IPartBase.
  return IID_IPartBase;
}

HRESULT CreateResourcePart(std::shared_ptr<ContentStore> store, PartKind kind,
                           const std::string& name, const std::string& contentType,
                           ContentPtr content, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The result is handed out as IUnknown whatever the kind, and the caller queries for the
  // interface it wants, for instance the one from InterfaceOfKind.
  return WithNewResource(kind, store, name, contentType, content, [&](auto* p) {
    return Hand(p, IID_IUnknown, reinterpret_cast<void**>(out));
  });
}

HRESULT CreateFixedPagePart(std::shared_ptr<ContentStore> store, const std::string& name,
                            ContentPtr content, IFixedPage** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Hand(new (std::nothrow) CFixedPagePart(std::move(store), name, std::move(content)),
              IID_IFixedPage, reinterpret_cast<void**>(out));
}

HRESULT CreateFixedDocumentPart(const std::string& name, IFixedDocument** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Hand(new (std::nothrow) CFixedDocumentPart(name), IID_IFixedDocument,
              reinterpret_cast<void**>(out));
}

HRESULT CreateDocumentSequencePart(const std::string& name, IFixedDocumentSequence** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Hand(new (std::nothrow) CSequencePart(name), IID_IFixedDocumentSequence,
              reinterpret_cast<void**>(out));
}

HRESULT CreateXpsDocumentPart(IXpsDocument** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return Hand(new (std::nothrow) CXpsDocumentPart(), IID_IXpsDocument,
              reinterpret_cast<void**>(out));
}

HRESULT CreateEmptyPart(std::shared_ptr<ContentStore> store, const WCHAR* uri, REFIID iid,
                        void** part, IPrintWriteStream** writer) {
  // The outputs are cleared before the arguments are checked, so even a call that fails on one
  // null pointer leaves the other output null.
  if (part) *part = nullptr;
  if (writer) *writer = nullptr;
  if (!uri || !part || !writer) return E_POINTER;
  std::string name, fault;
  // The URI has to be absolute: "/a/1.fpage" is accepted, while "1.fpage" gives E_INVALIDARG.
  if (!NormalizePartName(Utf16ToUtf8(uri), &name, &fault)) return E_INVALIDARG;

  // The resource kinds that can be requested by interface. Other is not among them, so asking for
  // IPartBase ends in E_NOINTERFACE, as does asking for a document or sequence.
  static const PartKind kKinds[] = {PartKind::PrintTicket,  PartKind::Font,
                                     PartKind::Image,        PartKind::ColorProfile,
                                     PartKind::ResourceDictionary, PartKind::Thumbnail};
  // Pages have a constructor of their own and so stay outside the loop. The store is moved only on
  // this path, which returns, so the loop still finds it intact.
  if (iid == IID_IFixedPage)
    return HandEmpty(new (std::nothrow) CFixedPagePart(std::move(store), name, nullptr), iid, part,
                     writer);
  for (PartKind k : kKinds) {
    if (InterfaceOfKind(k) != iid) continue;
    // Content and content type start out empty. The type can be set later through the part's own
    // interface, such as SetFontContent, and the content comes with the write stream.
    return WithNewResource(k, store, name, std::string(), nullptr,
                           [&](auto* p) { return HandEmpty(p, iid, part, writer); });
  }
  return E_NOINTERFACE;
}

bool PartNameOf(IUnknown* part, std::string* name) {
  if (!part) return false;
  CComBSTR uri;
  CComPtr<IPartBase> base;
  CComPtr<IFixedDocument> doc;
  CComPtr<IFixedDocumentSequence> seq;
  HRESULT hr = E_NOINTERFACE;
  // Content parts answer the first query; fixed documents and sequences reach the later ones. An
  // object with none of the three interfaces keeps E_NOINTERFACE and fails below.
  if (SUCCEEDED(base.QueryFrom(part)))
    hr = base->GetUri(&uri);
  else if (SUCCEEDED(doc.QueryFrom(part)))
    hr = doc->GetUri(&uri);
  else if (SUCCEEDED(seq.QueryFrom(part)))
    hr = seq->GetUri(&uri);
  if (FAILED(hr) || !uri) return false;
  std::string fault;
  // Normalised again because the Create functions for existing parts store the name as they get
  // it. The result therefore compares correctly under PartNameKey.
  return NormalizePartName(Utf16ToUtf8(uri.Get()), name, &fault);
}

}  // namespace xpshost
