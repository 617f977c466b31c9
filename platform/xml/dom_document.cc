// The document object: content, loading and saving, node object registry and
// detached subtrees, properties, and the document seen as a stream.
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/xml/dom_objects.h"
#include "platform/xml/dom_serialize.h"
#include "platform/xml/xml_utf.h"

namespace xmlimpl {

// Private interface id: CDocument::QueryInterface answers it with its NodeObject base, which leads
// from an interface pointer back to the implementation.
const IID IID_XmlNodeImpl = {0x3f0c8a51, 0x6d2e, 0x4b7a, {0x9c, 0x1e, 0x52, 0x7d, 0xa4, 0x0b, 0x8e, 0x13}};

namespace {

// Drops the result of fclose, which is fine for reading; save closes its file itself because there
// the result matters.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

HRESULT FromErrno(int error) {
  switch (error) {
    case ENOENT: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR: return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EISDIR: return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    default: return E_FAIL;
  }
}

// Drops text nodes made only of white space, except under xml:space="preserve".
void StripWhiteSpace(xmlDoc* doc) {
  // Blank nodes are collected first and freed after the walk, since freeing one during the walk
  // would remove a node the walk still has to step from.
  std::vector<xmlNode*> blanks;
  WalkSubtree(AsNode(doc), false, [&blanks](xmlNode* n) {
    // Only text directly inside an element qualifies, and CDATA sections have another node type
    // and stay. xmlNodeGetSpacePreserve returns 1 for "preserve", while both "default" and no
    // setting allow stripping.
    if (n->type == XML_TEXT_NODE && n->parent && n->parent->type == XML_ELEMENT_NODE &&
        IsXmlSpace(n->content ? Chars(n->content) : "") && xmlNodeGetSpacePreserve(n->parent) != 1)
      blanks.push_back(n);
  });
  for (xmlNode* n : blanks) {
    Unlink(n);
    xmlFreeNode(n);
  }
}

// Recognises namespace declarations written as attribute names: "xmlns" gives an empty prefix and
// "xmlns:a" gives "a". A bare "xmlns:" is not accepted, and *prefix is left untouched when the
// result is false.
bool IsDeclName(const std::string& qname, std::string* prefix) {
  if (qname == "xmlns") {
    prefix->clear();
    return true;
  }
  if (qname.size() > 6 && qname.compare(0, 6, "xmlns:") == 0) {
    *prefix = qname.substr(6);
    return true;
  }
  return false;
}

// xmlValidateQName returns 0 for a well-formed name; its second argument of 0 refuses surrounding
// white space.
bool ValidName(const std::string& qname) { return !qname.empty() && xmlValidateQName(XmlChars(qname.c_str()), 0) == 0; }

// Accepts the node type as a number or as decimal text. Text is limited to one or two digits
// before std::stoi sees it, so the conversion can neither throw nor overflow; type names such as
// "element" give E_INVALIDARG.
HRESULT NodeTypeOf(const VARIANT& type, LONG* out) {
  if (type.vt == VT_BSTR) {
    std::string text = BstrToUtf8(type.bstrVal);
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
      return E_INVALIDARG;
    *out = std::stoi(text);
    return S_OK;
  }
  CComVariant number;
  HRESULT hr = VariantChangeType(&number, &type, 0, VT_I4);
  if (FAILED(hr)) return E_INVALIDARG;
  *out = number.lVal;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation, identity, lifetime
// ---------------------------------------------------------------------------

HRESULT CDocument::Create(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  EnsureLibxmlInitialised();
  CDocument* d = new (std::nothrow) CDocument();
  if (!d) return E_OUTOFMEMORY;
  // The constructor cannot return an error, so a failed xmlNewDoc shows up here as a null doc_.
  if (!d->doc_) {
    d->Release();
    return E_OUTOFMEMORY;
  }
  // The query takes its own reference and the creation reference is then dropped, so an
  // unsupported iid destroys the new document instead of leaking it.
  HRESULT hr = d->QueryInterface(iid, out);
  d->Release();
  return hr;
}

CDocument::CDocument() : doc_(xmlNewDoc(XmlChars("1.0"))) {}

CDocument::~CDocument() {
  // Detached trees are not linked under doc_, so xmlFreeDoc would not reach them. They go first,
  // while the document their nodes point to still exists.
  for (xmlNode* n : orphans_) FreeDetached(n);
  orphans_.clear();
  if (doc_) xmlFreeDoc(doc_);
}

// IUnknown and the DOM interfaces share one pointer, as COM identity requires the same IUnknown
// for each query. The stream interfaces and NodeObject are other base classes, so the casts
// matter: each yields the address of its own base.
HRESULT CDocument::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IXMLDOMNode || iid == IID_IXMLDOMDocument || iid == IID_IXMLDOMDocument2) {
    *out = static_cast<IXMLDOMDocument2*>(this);
  } else if (iid == IID_IStream || iid == IID_ISequentialStream) {
    *out = static_cast<IStream*>(this);
  } else if (iid == IID_XmlNodeImpl) {
    *out = static_cast<NodeObject*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Gives out one COM object per tree node, found through the node's _private pointer, so repeated
// calls return the same identity. A null node yields S_FALSE and a null *out, which lets callers
// pass on the result of a lookup directly.
HRESULT CDocument::Wrap(xmlNode* node, IXMLDOMNode** out) {
  *out = nullptr;
  if (!node) return S_FALSE;
  // The document node has no CNode; this object represents it.
  if (node == AsNode(doc_)) {
    *out = Identity();
    AddRef();
    return S_OK;
  }
  if (node->_private) {
    *out = static_cast<CNode*>(node->_private)->Identity();
    (*out)->AddRef();
    return S_OK;
  }
  // The creation reference of the new object goes to the caller, hence no AddRef here, unlike in
  // the cases above.
  CNode* object = new (std::nothrow) CNode(this, node);
  if (!object) return E_OUTOFMEMORY;
  *out = object->Identity();
  return S_OK;
}

// Counterpart of Wrap for namespace declarations, which libxml2 keeps as xmlNs records outside the
// attribute list. A null element means that the declaration is not attached to anything.
HRESULT CDocument::WrapDecl(xmlNs* decl, xmlNode* element, IXMLDOMNode** out) {
  *out = nullptr;
  if (decl->_private) {
    *out = static_cast<CNode*>(decl->_private)->Identity();
    (*out)->AddRef();
    return S_OK;
  }
  CNode* object = new (std::nothrow) CNode(this, decl, element);
  if (!object) {
    // An unattached declaration has no other owner, so it is freed when no object can be made for
    // it; an attached one belongs to its element.
    if (!element) xmlFreeNs(decl);
    return E_OUTOFMEMORY;
  }
  *out = object->Identity();
  return S_OK;
}

// Cuts the link from the tree to an object that is going away, then frees the detached tree around
// it if this was the last object that kept it. Trees inside the document stay, as the document
// owns them.
void CDocument::Forget(CNode* object) {
  xmlNode* start;
  if (xmlNs* decl = object->Decl()) {
    decl->_private = nullptr;
    start = object->DeclElement();
    // An unattached declaration lives only as long as its object.
    if (!start) {
      xmlFreeNs(decl);
      return;
    }
  } else {
    start = object->Xml();
    start->_private = nullptr;
  }
  xmlNode* top = start;
  while (top->parent) top = top->parent;
  // Any other object in the same tree still points into it, so the tree must survive until the
  // last of them is forgotten.
  if (top == AsNode(doc_) || HasWrappers(top)) return;
  orphans_.erase(top);
  FreeDetached(top);
}

// Decides what happens to a subtree that has just been unlinked: it is kept in orphans_ while an
// object refers to a node in it, otherwise freed at once. Callers must not touch root afterwards,
// as it may be gone.
void CDocument::Detached(xmlNode* root) {
  // libxml2 nodes point at namespace records that an ancestor may own, so these references are
  // settled against store_ before the subtree lives apart from its ancestors.
  RehomeNamespaces(root, &store_);
  if (HasWrappers(root)) {
    orphans_.insert(root);
  } else {
    orphans_.erase(root);
    FreeDetached(root);
  }
}

// Moves a node or declaration, together with the objects on it, into this document. Afterwards a
// node is in neither its old parent nor the old document's orphan set, so the caller has to link
// or register it, or nothing will free it.
void CDocument::Take(NodeObject* object) {
  CDocument* from = object->Owner();
  // Keeps the old document alive while its objects change owner, as they may hold the last
  // references to it.
  from->AddRef();
  if (xmlNs* decl = object->Decl()) {
    static_cast<CNode*>(decl->_private)->SetOwner(this);
  } else {
    xmlNode* node = object->Xml();
    if (node->parent) Unlink(node);
    from->orphans_.erase(node);
    if (from != this) {
      SetTreeDoc(node, doc_);
      // Objects on namespace declarations hang on nsDef records, not on nodes, so they need their
      // own loop to get the new owner.
      WalkSubtree(node, true, [this](xmlNode* n) {
        if (n->_private) static_cast<CNode*>(n->_private)->SetOwner(this);
        if (n->type == XML_ELEMENT_NODE)
          for (xmlNs* d = n->nsDef; d; d = d->next)
            if (d->_private) static_cast<CNode*>(d->_private)->SetOwner(this);
      });
    }
    // Needed within one document too, because the node may just have left the ancestor that
    // declared its namespace.
    RehomeNamespaces(node, &store_);
  }
  from->Release();
}

void CDocument::ReplaceChildrenWithText(xmlNode* parent, const std::string& text) {
  for (xmlNode* c = parent->children; c;) {
    // Read before Detached, which may free c.
    xmlNode* next = c->next;
    Unlink(c);
    Detached(c);
    c = next;
  }
  // Empty text leaves the parent without children rather than with an empty text node.
  if (!text.empty())
    LinkChild(parent, xmlNewDocTextLen(doc_, XmlChars(text.c_str()), static_cast<int>(text.size())), nullptr);
}

// ---------------------------------------------------------------------------
// Content
// ---------------------------------------------------------------------------

void CDocument::ReplaceContent(xmlDoc* parsed) {
  // Old content goes through Detached, so nodes that callers still hold objects for stay usable as
  // detached trees.
  for (xmlNode* c = doc_->children; c;) {
    xmlNode* next = c->next;
    Unlink(c);
    Detached(c);
    c = next;
  }
  // A null argument, as after a failed load, leaves the document empty.
  if (!parsed) return;
  if (!preserveWhiteSpace_) StripWhiteSpace(parsed);
  for (xmlNode* c = parsed->children; c;) {
    xmlNode* next = c->next;
    // A DTD node is not moved; it is freed with the rest of the parsed document below.
    if (c->type != XML_DTD_NODE) {
      Unlink(c);
      // The nodes must stop referring to the parsed document and its namespace records before
      // xmlFreeDoc releases them.
      SetTreeDoc(c, doc_);
      RehomeNamespaces(c, &store_);
      LinkChild(AsNode(doc_), c, nullptr);
    }
    c = next;
  }
  xmlFreeDoc(parsed);
}

HRESULT CDocument::LoadFrom(const ChunkSource& source, int extraOptions, bool* sourceFailed) {
  ParseState state;
  // Widened before multiplying: a limit of 2097152 kilobytes is 2^31 bytes, which a 32-bit LONG
  // cannot hold.
  state.maxBytes = static_cast<uint64_t>(maxKilobytes_) * 1024;
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  xmlSAXVersion(&sax, 2);
  // Installed after xmlSAXVersion, which fills the whole handler table and would overwrite the
  // hooks.
  InstallSafetyHooks(&sax);
  xmlDoc* parsed = nullptr;
  // XML_PARSE_NODICT makes nodes own their strings, so they can move to doc_ and outlive the
  // parsed document and its dictionary.
  HRESULT hr = RunParse(&sax, kBaseParseOptions | XML_PARSE_NODICT | extraOptions, &state, source, &parsed);
  fault_ = state.fault;
  // A failure for which the parser recorded no fault came from the source. This must be worked out
  // before fault_.code is filled in below, as that would hide the difference.
  if (sourceFailed) *sourceFailed = FAILED(hr) && SUCCEEDED(fault_.code);
  if (FAILED(hr) && SUCCEEDED(fault_.code)) {
    fault_.code = hr;
    fault_.reason = "the input could not be read";
  }
  ReplaceContent(SUCCEEDED(hr) ? parsed : nullptr);
  return hr;
}

// Parses the bytes collected by Write, which makes them the document's content. Methods that use
// the content call this first; those that ignore the result leave the failure in fault_, where
// get_parseError finds it.
HRESULT CDocument::Sync() {
  if (!writePending_) return S_OK;
  // Flag and buffer are cleared before parsing, so a failed parse is not repeated by the next
  // call.
  writePending_ = false;
  std::string bytes;
  bytes.swap(writeBuffer_);
  return LoadFrom(MemorySource(bytes.data(), bytes.size()), 0, nullptr);
}

std::string CDocument::Serialise() {
  // The declaration is a fixed text. Loading moves only nodes into doc_, so the one from the
  // source is not kept.
  std::string out = kXmlDeclaration;
  SerializeNode(AsNode(doc_), &out);
  return out;
}

HRESULT CDocument::CloneDocument(IXMLDOMNode** out) {
  CComPtr<IXMLDOMNode> copyObject;
  HRESULT hr = Create(IID_IXMLDOMNode, reinterpret_cast<void**>(&copyObject));
  if (FAILED(hr)) return hr;
  // Create returns an interface pointer; Resolve leads back to the implementation so that private
  // members can be copied.
  CDocument* copy = static_cast<CDocument*>(Resolve(copyObject));
  copy->preserveWhiteSpace_ = preserveWhiteSpace_;
  copy->prefixes_ = prefixes_;
  copy->selectionNamespaces_ = selectionNamespaces_;
  for (xmlNode* c = doc_->children; c; c = c->next) {
    xmlNode* n = CloneTree(c, copy->doc_, true, &copy->store_);
    if (n) LinkChild(AsNode(copy->doc_), n, nullptr);
  }
  *out = copyObject.Detach();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IXMLDOMDocument
// ---------------------------------------------------------------------------

HRESULT CDocument::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  Sync();
  return WrapAs(xmlDocGetRootElement(doc_), element);
}

HRESULT CDocument::putref_documentElement(IXMLDOMElement* element) {
  Sync();
  if (!element) return E_INVALIDARG;
  xmlNode* root = xmlDocGetRootElement(doc_);
  // Without a root the element is appended. Otherwise it replaces the old root in place, so
  // comments and processing instructions around it keep their order.
  if (!root) return appendChild(element, nullptr);
  CComPtr<IXMLDOMNode> rootObject;
  HRESULT hr = Wrap(root, &rootObject);
  if (FAILED(hr)) return hr;
  return replaceChild(element, rootObject, nullptr);
}

HRESULT CDocument::createElement(BSTR tagName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  Sync();
  std::string name = BstrToUtf8(tagName);
  if (!ValidName(name)) return E_INVALIDARG;
  // No namespace is given, so a name such as "a:b" is stored whole, colon included; createNode is
  // the way to bind a prefix to a URI.
  xmlNode* node = xmlNewDocNode(doc_, nullptr, XmlChars(name.c_str()), nullptr);
  if (!node) return E_OUTOFMEMORY;
  // Registered before it is wrapped: should wrapping fail, the document still owns the unlinked
  // node.
  AddOrphan(node);
  return WrapAs(node, element);
}

HRESULT CDocument::createTextNode(BSTR data, IXMLDOMText** text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  Sync();
  std::string content = BstrToUtf8(data);
  xmlNode* node = xmlNewDocTextLen(doc_, XmlChars(content.c_str()), static_cast<int>(content.size()));
  if (!node) return E_OUTOFMEMORY;
  AddOrphan(node);
  return WrapAs(node, text);
}

HRESULT CDocument::createAttribute(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  Sync();
  std::string qname = BstrToUtf8(name);
  std::string prefix;
  CComPtr<IXMLDOMNode> object;
  HRESULT hr;
  // Names such as "xmlns:a" become namespace declarations instead of attributes. With a null
  // element the new object owns the record, so there is no orphan to register.
  if (IsDeclName(qname, &prefix)) {
    hr = WrapDecl(NewNs(XmlChars(""), prefix.empty() ? nullptr : XmlChars(prefix.c_str())), nullptr, &object);
  } else {
    if (!ValidName(qname)) return E_INVALIDARG;
    xmlNode* node = NewAttribute(doc_, XmlChars(qname.c_str()), nullptr, "");
    AddOrphan(node);
    hr = Wrap(node, &object);
  }
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
}

HRESULT CDocument::createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  Sync();
  LONG kind;
  if (FAILED(NodeTypeOf(type, &kind))) return E_INVALIDARG;
  std::string qname = BstrToUtf8(name);
  std::string uri = BstrToUtf8(namespaceURI);
  std::string prefix, local = qname;
  size_t colon = qname.find(':');
  // "a:b" splits into prefix "a" and local name "b"; without a colon the prefix stays empty and
  // local is the whole name.
  if (colon != std::string::npos) {
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
  }
  const xmlChar* prefixOrNull = prefix.empty() ? nullptr : XmlChars(prefix.c_str());
  xmlNode* created = nullptr;
  switch (kind) {
    case NODE_ELEMENT:
      if (!ValidName(qname)) return E_INVALIDARG;
      // Without a URI there is nothing to bind the prefix to, so the qualified name is stored
      // whole. With one, the namespace record comes from store_ and only the local name goes into
      // the node.
      if (uri.empty())
        created = xmlNewDocNode(doc_, nullptr, XmlChars(qname.c_str()), nullptr);
      else
        created = xmlNewDocNode(doc_, store_.Intern(prefixOrNull, XmlChars(uri.c_str())), XmlChars(local.c_str()),
                                nullptr);
      break;
    case NODE_ATTRIBUTE: {
      std::string declPrefix;
      if (IsDeclName(qname, &declPrefix))
        return WrapDecl(NewNs(XmlChars(""), declPrefix.empty() ? nullptr : XmlChars(declPrefix.c_str())), nullptr,
                        node);
      if (!ValidName(qname)) return E_INVALIDARG;
      // The xml prefix is bound to its fixed namespace by the XML standard, so the caller's URI is
      // not used. For other attributes a URI counts only with a prefix, since an unprefixed
      // attribute is in no namespace.
      if (prefix == "xml")
        created = NewAttribute(doc_, XmlChars(local.c_str()), store_.Intern(prefixOrNull, XML_XML_NAMESPACE), "");
      else if (!uri.empty() && prefixOrNull)
        created = NewAttribute(doc_, XmlChars(local.c_str()), store_.Intern(prefixOrNull, XmlChars(uri.c_str())), "");
      else
        created = NewAttribute(doc_, XmlChars(qname.c_str()), nullptr, "");
      break;
    }
    case NODE_TEXT:
      created = xmlNewDocText(doc_, XmlChars(""));
      break;
    case NODE_CDATA_SECTION:
      created = xmlNewCDataBlock(doc_, XmlChars(""), 0);
      break;
    case NODE_COMMENT:
      created = xmlNewDocComment(doc_, XmlChars(""));
      break;
    case NODE_PROCESSING_INSTRUCTION:
      // A processing instruction target may not contain a colon under the namespace rules.
      if (!ValidName(qname) || colon != std::string::npos) return E_INVALIDARG;
      created = xmlNewDocPI(doc_, XmlChars(qname.c_str()), nullptr);
      break;
    default:
      return E_INVALIDARG;
  }
  if (!created) return E_OUTOFMEMORY;
  AddOrphan(created);
  return Wrap(created, node);
}

HRESULT CDocument::load(VARIANT source, VARIANT_BOOL* ok) {
  if (ok) *ok = VARIANT_FALSE;
  // Pending written bytes are consumed now; left waiting, they would replace the loaded content at
  // the next Sync.
  Sync();
  HRESULT hr;
  bool sourceFailed = false;
  if (source.vt == VT_BSTR) {
    std::string path = BstrToUtf8(source.bstrVal);
    std::unique_ptr<FILE, FileCloser> file(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!file) {
      // errno is read at once, before later calls can change it. A file that cannot be opened
      // empties the document and returns a failing code, not S_FALSE.
      hr = path.empty() ? E_INVALIDARG : FromErrno(errno);
      ReplaceContent(nullptr);
      fault_ = ParseFault();
      fault_.code = hr;
      fault_.reason = "the file could not be opened";
      return hr;
    }
    FILE* f = file.get();
    hr = LoadFrom(
        [f](char* buffer, size_t capacity, size_t* got) -> HRESULT {
          *got = std::fread(buffer, 1, capacity, f);
          // fread returns 0 both at the end of the file and on an error; only ferror tells them
          // apart.
          return std::ferror(f) ? STG_E_READFAULT : S_OK;
        },
        0, &sourceFailed);
  } else if (source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
    if (!source.punkVal) return E_INVALIDARG;
    CComPtr<ISequentialStream> stream;
    // An object may answer only to IStream, so that is tried as well before the source is refused.
    if (FAILED(stream.QueryFrom(source.punkVal))) {
      CComPtr<IStream> full;
      if (FAILED(full.QueryFrom(source.punkVal))) return E_INVALIDARG;
      stream = full.Get();
    }
    hr = LoadFrom(StreamSource(stream), 0, &sourceFailed);
  } else {
    return E_INVALIDARG;
  }
  if (SUCCEEDED(hr)) {
    if (ok) *ok = VARIANT_TRUE;
    return S_OK;
  }
  // Malformed XML is reported as S_FALSE with *ok false and details in get_parseError, while an
  // unreadable source returns its failing code.
  return sourceFailed ? hr : S_FALSE;
}

HRESULT CDocument::loadXML(BSTR xml, VARIANT_BOOL* ok) {
  if (ok) *ok = VARIANT_FALSE;
  Sync();
  std::string text = BstrToUtf8(xml);
  // The text is UTF-8 by now, so a declaration such as encoding="UTF-16" no longer describes the
  // bytes and has to be ignored.
  HRESULT hr = LoadFrom(MemorySource(text.data(), text.size()), XML_PARSE_IGNORE_ENC, nullptr);
  if (SUCCEEDED(hr)) {
    if (ok) *ok = VARIANT_TRUE;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CDocument::save(VARIANT dest) {
  Sync();
  // Checked, like the serialisation below, before the target is opened: "wb" truncates an existing
  // file, which an empty document must not cause.
  if (!xmlDocGetRootElement(doc_)) return XML_E_EMPTY;
  std::string bytes = Serialise();
  if (dest.vt == VT_BSTR) {
    std::string path = BstrToUtf8(dest.bstrVal);
    if (path.empty()) return E_INVALIDARG;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return FromErrno(errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return STG_E_WRITEFAULT;
    // fclose flushes what is still buffered, so a full disk may show only here. release() keeps
    // the deleter from closing the file a second time.
    return std::fclose(file.release()) == 0 ? S_OK : STG_E_WRITEFAULT;
  }
  if (dest.vt != VT_UNKNOWN && dest.vt != VT_DISPATCH) return E_INVALIDARG;
  if (!dest.punkVal) return E_INVALIDARG;
  CComPtr<ISequentialStream> stream;
  if (FAILED(stream.QueryFrom(dest.punkVal))) {
    CComPtr<IStream> full;
    if (FAILED(full.QueryFrom(dest.punkVal))) return E_INVALIDARG;
    stream = full.Get();
  }
  size_t offset = 0;
  while (offset < bytes.size()) {
    // The stream takes a 32-bit count, so large output goes in pieces of at most 2^30 bytes: 2.5
    // GiB takes at least three calls.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - offset, 1u << 30));
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data() + offset, chunk, &written);
    if (FAILED(hr)) return hr;
    // A stream that reports success but takes nothing would keep this loop running forever; a
    // partial write simply continues from the new offset.
    if (written == 0) return STG_E_WRITEFAULT;
    offset += written;
  }
  return S_OK;
}

HRESULT CDocument::get_parseError(IXMLDOMParseError** error) {
  if (!error) return E_POINTER;
  *error = nullptr;
  Sync();
  return NewParseError(fault_, error);
}

HRESULT CDocument::put_preserveWhiteSpace(VARIANT_BOOL preserve) {
  // Applied when content is next replaced, since stripping happens there. Bytes written but not
  // yet parsed therefore follow the new setting, while nodes already loaded do not change.
  preserveWhiteSpace_ = preserve != VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IXMLDOMDocument2
// ---------------------------------------------------------------------------

namespace {
// Property names that setProperty accepts without storing the value; getProperty answers them with
// constants, true for ProhibitDTD and false for the others.
const char* const kIgnoredProperties[] = {"ProhibitDTD",     "NewParser",        "AllowDocumentFunction",
                                          "AllowXsltScript", "ResolveExternals", "ValidateOnParse",
                                          "MaxElementDepth", "UseInlineSchema"};
}  // namespace

HRESULT CDocument::setProperty(BSTR name, VARIANT value) {
  std::string key = BstrToUtf8(name);
  if (key == "SelectionLanguage") {
    std::string language;
    if (value.vt != VT_BSTR || FAILED(VariantToUtf8(value, &language)) || language != "XPath") return E_INVALIDARG;
    return S_OK;
  }
  if (key == "SelectionNamespaces") {
    std::string text;
    if (value.vt != VT_BSTR || FAILED(VariantToUtf8(value, &text))) return E_INVALIDARG;
    PrefixList parsed;
    // Parsed into a temporary list, so a malformed string leaves the previous prefixes and their
    // text in force.
    if (!ParseSelectionNamespaces(text, &parsed)) return E_INVALIDARG;
    prefixes_ = std::move(parsed);
    selectionNamespaces_ = text;
    return S_OK;
  }
  if (key == "MaxXMLSize") {
    LONG kilobytes;
    switch (value.vt) {
      case VT_I2: kilobytes = value.iVal; break;
      case VT_I4: kilobytes = value.lVal; break;
      // Values above 2^31 - 1 do not fit a LONG; they are mapped to -1 so that the range check
      // below refuses them.
      case VT_UI4: kilobytes = value.ulVal > 0x7FFFFFFFu ? -1 : static_cast<LONG>(value.ulVal); break;
      default: return E_INVALIDARG;
    }
    if (kilobytes < 0) return E_INVALIDARG;
    maxKilobytes_ = kilobytes;
    return S_OK;
  }
  for (const char* ignored : kIgnoredProperties)
    if (key == ignored) return S_OK;
  return E_INVALIDARG;
}

HRESULT CDocument::getProperty(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  std::string key = BstrToUtf8(name);
  if (key == "SelectionLanguage") {
    value->vt = VT_BSTR;
    return ReturnText("XPath", &value->bstrVal);
  }
  if (key == "SelectionNamespaces") {
    value->vt = VT_BSTR;
    return ReturnText(selectionNamespaces_, &value->bstrVal);
  }
  if (key == "MaxXMLSize") {
    value->vt = VT_I4;
    value->lVal = maxKilobytes_;
    return S_OK;
  }
  for (const char* ignored : kIgnoredProperties)
    if (key == ignored) {
      value->vt = VT_BOOL;
      value->boolVal = std::strcmp(ignored, "ProhibitDTD") == 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  return E_INVALIDARG;
}

// ---------------------------------------------------------------------------
// IStream
// ---------------------------------------------------------------------------

void CDocument::PrepareRead() {
  // A serialisation in progress is kept, so successive reads of one pass get pieces of the same
  // text.
  if (readReady_) return;
  readBuffer_ = Serialise();
  readPosition_ = 0;
  readReady_ = true;
}

HRESULT CDocument::Read(void* buffer, ULONG cb, ULONG* read) {
  if (read) *read = 0;
  if (!buffer && cb) return E_POINTER;
  Sync();
  PrepareRead();
  // Seek may place the position behind the end; the comparison keeps the unsigned subtraction from
  // wrapping and gives 0 bytes there.
  size_t n = readPosition_ < readBuffer_.size() ? std::min<size_t>(cb, readBuffer_.size() - readPosition_) : 0;
  if (n) std::memcpy(buffer, readBuffer_.data() + readPosition_, n);
  readPosition_ += n;
  // Only a request for at least one byte can report the end; a zero-byte read leaves the position
  // as it is.
  if (n == 0 && cb > 0) {
    // The end was reported: the next read starts over from a fresh serialisation.
    readReady_ = false;
    readPosition_ = 0;
    // Swapping with an empty string releases the memory, whereas clear() would normally keep the
    // capacity.
    std::string().swap(readBuffer_);
  }
  if (read) *read = static_cast<ULONG>(n);
  return S_OK;
}

// Only collects bytes, so a document may arrive in any number of pieces. Parsing waits for Sync,
// so a successful return says nothing about whether the XML is well formed.
HRESULT CDocument::Write(const void* buffer, ULONG cb, ULONG* written) {
  if (written) *written = 0;
  if (!buffer && cb) return E_POINTER;
  // A C++ exception must not leave a COM method, so running out of memory becomes a result code.
  try {
    writeBuffer_.append(static_cast<const char*>(buffer), cb);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  writePending_ = true;
  if (written) *written = cb;
  return S_OK;
}

HRESULT CDocument::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  // Rewinding ends a series of writes: it parses them, makes the next read serialise afresh and,
  // unlike the other cases here, returns the result of the parse.
  if (origin == STREAM_SEEK_SET && move.QuadPart == 0) {
    HRESULT hr = Sync();
    readReady_ = false;
    readPosition_ = 0;
    if (newPosition) newPosition->QuadPart = 0;
    return hr;
  }
  // A mere position query does not trigger Sync, so it can be made between writes without parsing
  // half a document.
  if (origin == STREAM_SEEK_CUR && move.QuadPart == 0) {
    if (newPosition) newPosition->QuadPart = readPosition_;
    return S_OK;
  }
  Sync();
  PrepareRead();
  LONGLONG base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(readPosition_); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(readBuffer_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // For a text of 100 bytes, STREAM_SEEK_END with -20 gives 80. A target behind the end is allowed
  // and makes Read return 0 bytes.
  LONGLONG target = base + move.QuadPart;
  if (target < 0) return STG_E_INVALIDFUNCTION;
  readPosition_ = static_cast<size_t>(target);
  if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(target);
  return S_OK;
}

HRESULT CDocument::CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
  if (read) read->QuadPart = 0;
  if (written) written->QuadPart = 0;
  if (!dest) return E_POINTER;
  char chunk[16384];
  ULONGLONG left = cb.QuadPart;
  while (left > 0) {
    ULONG got = 0;
    HRESULT hr = Read(chunk, static_cast<ULONG>(std::min<ULONGLONG>(left, sizeof chunk)), &got);
    if (FAILED(hr)) return hr;
    // cb may exceed what is left, so the end of the text also stops the copy. That zero-byte read
    // resets the stream, and the next read starts from the beginning.
    if (got == 0) break;
    if (read) read->QuadPart += got;
    ULONG put = 0;
    hr = dest->Write(chunk, got, &put);
    // Counted before the failure check, so the caller learns about bytes accepted by a write that
    // then failed.
    if (written) written->QuadPart += put;
    if (FAILED(hr)) return hr;
    left -= got;
  }
  return S_OK;
}

HRESULT CDocument::Stat(STATSTG* stat, DWORD) {
  if (!stat) return E_POINTER;
  // Fields not set below stay zero, the name pointer included, whatever the ignored flag asks for.
  std::memset(stat, 0, sizeof *stat);
  Sync();
  PrepareRead();
  stat->type = STGTY_STREAM;
  // The size is known only by serialising, and it covers the whole text, not just the part still
  // unread.
  stat->cbSize.QuadPart = readBuffer_.size();
  return S_OK;
}

}  // namespace xmlimpl
