// The COM objects of the DOM: node objects over libxml2 nodes, the document,
// node lists, the attribute map and the parse error. Private to this folder.
//
// Lifetime: at most one node object exists per libxml2 node (found through
// the node's _private field) and each holds a reference to its document. A
// subtree that leaves the tree (removed, replaced, or the old content of a
// reloaded document) is kept while any node object refers into it and freed
// when the last such reference goes; the document frees what is left when it
// goes itself.
#pragma once

#include <libxml/tree.h>

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/xml/dom_tree.h"
#include "platform/xml/dom_xpath.h"
#include "platform/xml/msxml.h"
#include "platform/xml/xml_parser.h"

namespace xmlimpl {

class CDocument;
class CNode;

// Answered by every node object of this layer: gives its NodeObject (AddRef'd).
extern const IID IID_XmlNodeImpl;

// What the implementation knows of any node object (the document included).
class NodeObject {
 public:
  virtual CDocument* Owner() = 0;          // borrowed
  virtual xmlNode* Xml() = 0;              // the node; the xmlDoc for the document; null for a declaration
  virtual xmlNs* Decl() = 0;               // a namespace declaration, or null
  virtual xmlNode* DeclElement() = 0;      // the element holding Decl(), null when detached
  virtual IXMLDOMNode* Identity() = 0;     // borrowed; the pointer handed out for this node

 protected:
  ~NodeObject() = default;
};

// The NodeObject behind an interface pointer of this layer, borrowed while the
// caller holds that pointer; null for foreign objects.
NodeObject* Resolve(IUnknown* unknown);

// Text of a VARIANT as UTF-8 (VT_EMPTY and VT_NULL give "").
HRESULT VariantToUtf8(const VARIANT& value, std::string* out);
// A new BSTR of UTF-8 text into *out; E_OUTOFMEMORY when that fails.
HRESULT ReturnText(const std::string& utf8, BSTR* out);

// The IXMLDOMNode methods, shared by node objects and the document. Bases is
// the set of interfaces of the concrete class.
template <class Bases>
class NodeImpl : public Bases, public NodeObject {
 public:
  HRESULT get_nodeName(BSTR* name) override;
  HRESULT get_nodeValue(VARIANT* value) override;
  HRESULT put_nodeValue(VARIANT value) override;
  HRESULT get_nodeType(DOMNodeType* type) override;
  HRESULT get_parentNode(IXMLDOMNode** parent) override;
  HRESULT get_childNodes(IXMLDOMNodeList** children) override;
  HRESULT get_firstChild(IXMLDOMNode** child) override;
  HRESULT get_lastChild(IXMLDOMNode** child) override;
  HRESULT get_previousSibling(IXMLDOMNode** sibling) override;
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override;
  HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** out) override;
  HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) override;
  HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out) override;
  HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) override;
  HRESULT hasChildNodes(VARIANT_BOOL* has) override;
  HRESULT get_ownerDocument(IXMLDOMDocument** document) override;
  HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override;
  HRESULT get_text(BSTR* text) override;
  HRESULT put_text(BSTR text) override;
  HRESULT get_nodeTypedValue(VARIANT* value) override;
  HRESULT put_nodeTypedValue(VARIANT value) override;
  HRESULT get_xml(BSTR* xml) override;
  HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) override;
  HRESULT selectNodes(BSTR query, IXMLDOMNodeList** nodes) override;
  HRESULT get_namespaceURI(BSTR* uri) override;
  HRESULT get_prefix(BSTR* prefix) override;
  HRESULT get_baseName(BSTR* name) override;

 protected:
  ~NodeImpl() = default;
  // Shared by text and value setters: node text from UTF-8.
  HRESULT SetText(const std::string& text);
  HRESULT TextOf(std::string* text);
};

struct CNodeBases : IXMLDOMElement, IXMLDOMAttribute, IXMLDOMText {};
struct CDocumentBases : IXMLDOMDocument2, IStream {};

// A node of a document: element, attribute, text, CDATA, comment, PI, or a
// namespace declaration seen as an attribute.
class CNode final : public NodeImpl<CNodeBases> {
 public:
  // A new node object for `node` (or for `decl` on `declElement`, which may be
  // null for a detached declaration the object then owns). Registers itself in
  // the node's _private field and holds a reference to `owner`.
  CNode(CDocument* owner, xmlNode* node);
  CNode(CDocument* owner, xmlNs* decl, xmlNode* declElement);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  // At zero the document forgets the object (and frees what only it kept) first.
  ULONG Release() override;

  CDocument* Owner() override { return owner_; }
  xmlNode* Xml() override { return node_; }
  xmlNs* Decl() override { return decl_; }
  xmlNode* DeclElement() override { return declElement_; }
  IXMLDOMNode* Identity() override { return static_cast<IXMLDOMElement*>(this); }

  // Moves the object to another document (its node was adopted there).
  void SetOwner(CDocument* owner);
  // The element now holding the declaration, or null once detached (then owned).
  void SetDeclElement(xmlNode* element) { declElement_ = element; }

  // IXMLDOMElement
  HRESULT get_tagName(BSTR* name) override;
  HRESULT getAttribute(BSTR name, VARIANT* value) override;
  HRESULT setAttribute(BSTR name, VARIANT value) override;
  HRESULT removeAttribute(BSTR name) override;
  HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override;
  HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** old) override;
  HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** elements) override;
  // IXMLDOMAttribute
  HRESULT get_name(BSTR* name) override;
  HRESULT get_value(VARIANT* value) override;
  HRESULT put_value(VARIANT value) override;
  // IXMLDOMText
  HRESULT get_data(BSTR* data) override;
  HRESULT put_data(BSTR data) override;

 private:
  ~CNode();
  bool IsElement() const { return node_ && node_->type == XML_ELEMENT_NODE; }

  std::atomic<LONG> refs_{1};
  CDocument* owner_;              // owned reference
  xmlNode* node_ = nullptr;
  xmlNs* decl_ = nullptr;
  xmlNode* declElement_ = nullptr;
};

// One attribute or declaration of an element, found by qualified name.
struct AttributeHit {
  xmlNode* attribute = nullptr;
  xmlNs* decl = nullptr;
  bool found() const { return attribute || decl; }
};
AttributeHit FindAttribute(xmlNode* element, const std::string& qname);

class CDocument final : public NodeImpl<CDocumentBases>, private CRefCounted {
 public:
  static HRESULT Create(REFIID iid, void** out);
  CDocument();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  CDocument* Owner() override { return this; }
  xmlNode* Xml() override { return AsNode(doc_); }
  xmlNs* Decl() override { return nullptr; }
  xmlNode* DeclElement() override { return nullptr; }
  IXMLDOMNode* Identity() override { return static_cast<IXMLDOMDocument2*>(this); }

  // --- Tree services for the node objects --------------------------------
  xmlDoc* Doc() const { return doc_; }
  NsStore* Store() { return &store_; }
  bool PreserveWhiteSpace() const { return preserveWhiteSpace_; }
  const PrefixList& SelectionPrefixes() const { return prefixes_; }
  // Parses bytes written through IStream, if any; returns that parse's result.
  HRESULT Sync();
  // A new reference to the node object of `node` (the document for the
  // xmlDoc), made on first use; S_FALSE + null for a null node.
  HRESULT Wrap(xmlNode* node, IXMLDOMNode** out);
  HRESULT WrapDecl(xmlNs* decl, xmlNode* element, IXMLDOMNode** out);
  template <class I>
  HRESULT WrapAs(xmlNode* node, I** out) {
    *out = nullptr;
    CComPtr<IXMLDOMNode> n;
    HRESULT hr = Wrap(node, &n);
    if (hr != S_OK) return hr;
    return n->QueryInterface(__uuidof(I), reinterpret_cast<void**>(out));
  }
  // A subtree just unlinked: made independent and freed unless referenced.
  void Detached(xmlNode* root);
  // A new detached subtree of this document.
  void AddOrphan(xmlNode* root) { orphans_.insert(root); }
  // Makes the node of `object` a detached node of this document, ready to be
  // linked: unlinks it from where it is (here or in another document).
  void Take(NodeObject* object);
  // Replaces the children of an element or attribute with one text node.
  void ReplaceChildrenWithText(xmlNode* parent, const std::string& text);
  // Changes what a declaration binds; names already bound keep their namespace.
  void SetDeclHref(xmlNs* decl, xmlNode* element, const std::string& href);
  // Removes a declaration from its element; a node object of it takes it over.
  void RemoveDecl(xmlNode* element, xmlNs* decl);
  // Links a detached attribute or declaration to element, replacing the one of
  // the same name; *old (may be null) receives the replaced one.
  HRESULT SetAttributeNode(xmlNode* element, NodeObject* attribute, IXMLDOMNode** old);
  // Removes by qualified name; *removed (may be null) receives it. S_FALSE when absent.
  HRESULT RemoveAttribute(xmlNode* element, const std::string& qname, IXMLDOMNode** removed);
  // Creates or changes an attribute from its qualified name and text.
  HRESULT SetAttribute(xmlNode* element, const std::string& qname, const std::string& value);
  // Called by a node object whose last reference went.
  void Forget(CNode* object);

  // --- IXMLDOMDocument ------------------------------------------------------
  HRESULT get_documentElement(IXMLDOMElement** element) override;
  HRESULT putref_documentElement(IXMLDOMElement* element) override;
  HRESULT createElement(BSTR tagName, IXMLDOMElement** element) override;
  HRESULT createTextNode(BSTR data, IXMLDOMText** text) override;
  HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
  HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
  HRESULT load(VARIANT source, VARIANT_BOOL* ok) override;
  HRESULT loadXML(BSTR xml, VARIANT_BOOL* ok) override;
  HRESULT save(VARIANT dest) override;
  HRESULT get_parseError(IXMLDOMParseError** error) override;
  HRESULT put_async(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_validateOnParse(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_resolveExternals(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) override;
  // --- IXMLDOMDocument2 -----------------------------------------------------
  HRESULT setProperty(BSTR name, VARIANT value) override;
  HRESULT getProperty(BSTR name, VARIANT* value) override;
  // --- IStream ----------------------------------------------------------------
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
  HRESULT Commit(DWORD) override { return Sync(); }
  HRESULT Revert() override { return STG_E_INVALIDFUNCTION; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

  // A new document holding a deep copy of this one's content and settings.
  HRESULT CloneDocument(IXMLDOMNode** out);

 private:
  friend class CRefCounted;
  ~CDocument();
  // Parses everything `source` gives and replaces the content (emptied on
  // failure). *sourceFailed (may be null) tells a failing source from bad XML.
  HRESULT LoadFrom(const ChunkSource& source, int extraOptions, bool* sourceFailed);
  // Installs a parsed tree as the content; the old content is detached.
  void ReplaceContent(xmlDoc* parsed);
  // The bytes of save and of reading the stream.
  std::string Serialise();
  // The stream's read buffer, produced when a read sequence starts.
  void PrepareRead();

  xmlDoc* doc_;
  NsStore store_;
  std::unordered_set<xmlNode*> orphans_;
  ParseFault fault_;
  bool preserveWhiteSpace_ = false;
  PrefixList prefixes_;
  std::string selectionNamespaces_;
  LONG maxKilobytes_ = 0;  // "MaxXMLSize" (0: no limit)
  // IStream state.
  std::string readBuffer_;
  size_t readPosition_ = 0;
  bool readReady_ = false;
  std::string writeBuffer_;
  bool writePending_ = false;
  bool syncing_ = false;
};

// Lists and the attribute map (dom_lists.cc).
HRESULT NewChildList(CDocument* owner, IXMLDOMNode* parentObject, xmlNode* parent, IXMLDOMNodeList** out);
HRESULT NewStaticList(std::vector<CComPtr<IXMLDOMNode>> nodes, IXMLDOMNodeList** out);
HRESULT NewAttributeMap(CDocument* owner, IXMLDOMNode* elementObject, xmlNode* element,
                        IXMLDOMNamedNodeMap** out);
HRESULT NewParseError(const ParseFault& fault, IXMLDOMParseError** out);

}  // namespace xmlimpl
