// The IXMLDOMNode methods shared by every node object and the document.
#include <libxml/xpath.h>

#include <cstring>

#include "platform/xml/dom_objects.h"
#include "platform/xml/dom_serialize.h"
#include "platform/xml/dom_xpath.h"
#include "platform/xml/xml_utf.h"

namespace xmlimpl {
namespace {

constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

// Tells which nodes may hand out their children pointer as DOM children. An entity reference is
// left out because libxml2 points its children at the entity declaration, which is not part of the
// content.
bool HasChildren(const xmlNode* n) {
  return n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE || n->type == XML_ATTRIBUTE_NODE ||
         n->type == XML_DOCUMENT_FRAG_NODE;
}

// Nodes whose text is their own content instead of a list of children. TextOf leaves their white
// space alone, and SetText writes them through SetLeafContent.
bool IsLeaf(const xmlNode* n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE || n->type == XML_COMMENT_NODE ||
         n->type == XML_PI_NODE;
}

// Name of a declaration seen as an attribute: a prefix p gives "xmlns:p", the default declaration
// gives "xmlns".
std::string DeclName(const xmlNs* decl) {
  return decl->prefix ? std::string("xmlns:") + Chars(decl->prefix) : std::string("xmlns");
}

std::string Trim(const std::string& text) {
  const char* ws = " \t\r\n";
  size_t b = text.find_first_not_of(ws);
  // Text of nothing but white space must leave here, since substr throws when its start is npos.
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(ws);
  // For "  a b \n", b is 2 and e is 4, so three characters are kept: "a b". White space inside the
  // text stays.
  return text.substr(b, e - b + 1);
}

// Prefix and local part of a name stored without a namespace ("p:x").
void SplitLiteral(const xmlNode* n, std::string* prefix, std::string* local) {
  std::string name = n->name ? Chars(n->name) : "";
  // The split is at the first colon, so "a:b:c" gives prefix "a" and local part "b:c". Without a
  // colon the whole name is the local part.
  size_t colon = name.find(':');
  if (colon == std::string::npos) {
    prefix->clear();
    *local = name;
  } else {
    *prefix = name.substr(0, colon);
    *local = name.substr(colon + 1);
  }
}

// S_FALSE is a success code, so a caller testing only with SUCCEEDED must still check the pointer
// for null.
HRESULT ReturnNull(IXMLDOMNode** out) {
  *out = nullptr;
  return S_FALSE;
}

// The tree node behind refChild of insertBefore: null for "append".
HRESULT ReferenceNode(const VARIANT& ref, CDocument* owner, xmlNode* parent, xmlNode** before) {
  *before = nullptr;
  // appendChild arrives here with VT_EMPTY, which leaves *before null and so means the end of the
  // list.
  if (ref.vt == VT_EMPTY || ref.vt == VT_NULL) return S_OK;
  // Both accepted types keep their pointer in the same union slot, so reading punkVal below is
  // valid for VT_DISPATCH as well.
  if (ref.vt != VT_UNKNOWN && ref.vt != VT_DISPATCH) return E_INVALIDARG;
  if (!ref.punkVal) return S_OK;
  NodeObject* r = Resolve(ref.punkVal);
  // A declaration has no xmlNode and so no place among the children. The parent test also turns
  // away a detached reference node, whose parent is null.
  if (!r || r->Owner() != owner || r->Decl() || !r->Xml() || r->Xml()->parent != parent) return E_INVALIDARG;
  *before = r->Xml();
  return S_OK;
}

}  // namespace

// Asks for the private interface id, which foreign objects don't answer, and so gets from a COM
// pointer back to the implementation. QueryInterface must store a NodeObject pointer for that id,
// because the void pointer is cast straight back to that type.
NodeObject* Resolve(IUnknown* unknown) {
  if (!unknown) return nullptr;
  void* p = nullptr;
  if (FAILED(unknown->QueryInterface(IID_XmlNodeImpl, &p)) || !p) return nullptr;
  NodeObject* object = static_cast<NodeObject*>(p);
  // Gives back the reference QueryInterface added. The result is therefore borrowed and lives only
  // as long as the caller's own pointer keeps the object alive.
  object->Identity()->Release();
  return object;
}

HRESULT VariantToUtf8(const VARIANT& value, std::string* out) {
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    out->clear();
    return S_OK;
  }
  if (value.vt == VT_BSTR) {
    *out = BstrToUtf8(value.bstrVal);
    return S_OK;
  }
  // Other types go through the system conversion to a string, so a VT_I4 of 12 becomes "12".
  // CComVariant frees the temporary string on every return.
  CComVariant text;
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  *out = BstrToUtf8(text.bstrVal);
  return S_OK;
}

HRESULT ReturnText(const std::string& utf8, BSTR* out) {
  *out = Utf8ToBstr(utf8.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

template <class B>
HRESULT NodeImpl<B>::get_nodeName(BSTR* name) {
  if (!name) return E_POINTER;
  // Sync has to come before Xml(): pending stream bytes are parsed here, and that can replace the
  // xmlDoc that Xml() returns for a document. A pointer read earlier could belong to the old
  // content.
  Owner()->Sync();
  if (Decl()) return ReturnText(DeclName(Decl()), name);
  xmlNode* n = Xml();
  switch (n->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return ReturnText(QualifiedName(n), name);
    case XML_TEXT_NODE: return ReturnText("#text", name);
    case XML_CDATA_SECTION_NODE: return ReturnText("#cdata-section", name);
    case XML_COMMENT_NODE: return ReturnText("#comment", name);
    case XML_DOCUMENT_NODE: return ReturnText("#document", name);
    case XML_DOCUMENT_FRAG_NODE: return ReturnText("#document-fragment", name);
    case XML_PI_NODE: return ReturnText(n->name ? Chars(n->name) : "", name);
    default: return ReturnText("", name);
  }
}

// Gives the node's text as UTF-8 for the getters below. It doesn't call Sync itself, so callers do
// that first.
template <class B>
HRESULT NodeImpl<B>::TextOf(std::string* text) {
  if (Decl()) {
    *text = Chars(Decl()->href);
    return S_OK;
  }
  xmlNode* n = Xml();
  *text = TextContent(n);
  // Only elements and documents are trimmed, and only while white space isn't preserved. With "<a>
  // x </a>" the element gives "x", while its text node still gives " x ".
  if ((n->type == XML_ELEMENT_NODE || n->type == XML_DOCUMENT_NODE) && !Owner()->PreserveWhiteSpace())
    *text = Trim(*text);
  return S_OK;
}

// Common end of the value and text setters, which call Sync before coming here. Documents and the
// remaining node types are refused with XML_E_WRONG_NODE.
template <class B>
HRESULT NodeImpl<B>::SetText(const std::string& text) {
  CDocument* d = Owner();
  if (Decl()) {
    // The change goes through the document because elements and attributes may already use this
    // xmlNs, and names already bound must keep their namespace.
    d->SetDeclHref(Decl(), DeclElement(), text);
    return S_OK;
  }
  xmlNode* n = Xml();
  if (n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE) {
    d->ReplaceChildrenWithText(n, text);
    return S_OK;
  }
  if (IsLeaf(n)) {
    SetLeafContent(n, text);
    return S_OK;
  }
  return XML_E_WRONG_NODE;
}

template <class B>
HRESULT NodeImpl<B>::get_nodeValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  Owner()->Sync();
  // Decl() is tested first since Xml() is null for a declaration, and IsLeaf would read through
  // that null pointer. Elements and documents have no node value and give VT_NULL with S_FALSE.
  if (!Decl() && !IsLeaf(Xml()) && Xml()->type != XML_ATTRIBUTE_NODE) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  std::string text;
  TextOf(&text);
  value->vt = VT_BSTR;
  return ReturnText(text, &value->bstrVal);
}

template <class B>
HRESULT NodeImpl<B>::put_nodeValue(VARIANT value) {
  Owner()->Sync();
  // This test can't be left to SetText, which accepts elements and would replace their children
  // with the text.
  if (!Decl() && !IsLeaf(Xml()) && Xml()->type != XML_ATTRIBUTE_NODE) return XML_E_WRONG_NODE;
  std::string text;
  HRESULT hr = VariantToUtf8(value, &text);
  // The value is converted before anything is changed, so a VARIANT that has no string form leaves
  // the node as it was.
  return FAILED(hr) ? hr : SetText(text);
}

template <class B>
HRESULT NodeImpl<B>::get_nodeType(DOMNodeType* type) {
  if (!type) return E_POINTER;
  if (Decl()) {
    *type = NODE_ATTRIBUTE;
    return S_OK;
  }
  // Types without a DOM counterpart in this list are reported as NODE_INVALID, still with S_OK.
  switch (Xml()->type) {
    case XML_ELEMENT_NODE: *type = NODE_ELEMENT; break;
    case XML_ATTRIBUTE_NODE: *type = NODE_ATTRIBUTE; break;
    case XML_TEXT_NODE: *type = NODE_TEXT; break;
    case XML_CDATA_SECTION_NODE: *type = NODE_CDATA_SECTION; break;
    case XML_ENTITY_REF_NODE: *type = NODE_ENTITY_REFERENCE; break;
    case XML_PI_NODE: *type = NODE_PROCESSING_INSTRUCTION; break;
    case XML_COMMENT_NODE: *type = NODE_COMMENT; break;
    case XML_DOCUMENT_NODE: *type = NODE_DOCUMENT; break;
    case XML_DOCUMENT_FRAG_NODE: *type = NODE_DOCUMENT_FRAGMENT; break;
    default: *type = NODE_INVALID; break;
  }
  return S_OK;
}

template <class B>
HRESULT NodeImpl<B>::get_parentNode(IXMLDOMNode** parent) {
  if (!parent) return E_POINTER;
  Owner()->Sync();
  xmlNode* n = Xml();
  // In libxml2 an attribute's parent field points to its element, but in the DOM an attribute has
  // no parent, so it must be answered before Wrap. A detached node falls through with a null
  // parent, for which Wrap gives S_FALSE.
  if (Decl() || n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return ReturnNull(parent);
  return Owner()->Wrap(n->parent, parent);
}

template <class B>
HRESULT NodeImpl<B>::get_childNodes(IXMLDOMNodeList** children) {
  if (!children) return E_POINTER;
  *children = nullptr;
  Owner()->Sync();
  // A declaration has no xmlNode to list, so it gets an empty fixed list instead of a null
  // pointer.
  if (Decl()) return NewStaticList({}, children);
  return NewChildList(Owner(), Identity(), Xml(), children);
}

template <class B>
HRESULT NodeImpl<B>::get_firstChild(IXMLDOMNode** child) {
  if (!child) return E_POINTER;
  Owner()->Sync();
  if (Decl() || !HasChildren(Xml())) return ReturnNull(child);
  // An element without children passes null to Wrap, which answers S_FALSE and null just as
  // ReturnNull does.
  return Owner()->Wrap(Xml()->children, child);
}

template <class B>
HRESULT NodeImpl<B>::get_lastChild(IXMLDOMNode** child) {
  if (!child) return E_POINTER;
  Owner()->Sync();
  if (Decl() || !HasChildren(Xml())) return ReturnNull(child);
  return Owner()->Wrap(Xml()->last, child);
}

template <class B>
HRESULT NodeImpl<B>::get_previousSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_POINTER;
  Owner()->Sync();
  xmlNode* n = Xml();
  // The prev and next fields of an attribute link it to the other attributes of its element.
  // Following them would present those as siblings, which the DOM doesn't have for attributes.
  if (Decl() || n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return ReturnNull(sibling);
  return Owner()->Wrap(n->prev, sibling);
}

template <class B>
HRESULT NodeImpl<B>::get_nextSibling(IXMLDOMNode** sibling) {
  if (!sibling) return E_POINTER;
  Owner()->Sync();
  xmlNode* n = Xml();
  if (Decl() || n->type == XML_ATTRIBUTE_NODE || n->type == XML_DOCUMENT_NODE) return ReturnNull(sibling);
  return Owner()->Wrap(n->next, sibling);
}

template <class B>
HRESULT NodeImpl<B>::get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (!attributes) return E_POINTER;
  *attributes = nullptr;
  Owner()->Sync();
  if (Decl() || Xml()->type != XML_ELEMENT_NODE) return S_FALSE;
  return NewAttributeMap(Owner(), Identity(), Xml(), attributes);
}

// Whether `c` may become a child of `parent` of document `d`; `replacing` is
// the child it takes the place of, if any.
static HRESULT CheckInsertable(CDocument* d, xmlNode* parent, NodeObject* c, xmlNode* replacing) {
  // Resolve gives null for a null or foreign pointer, so both end here as E_INVALIDARG.
  if (!c || c->Decl() || !c->Xml()) return E_INVALIDARG;
  xmlNode* child = c->Xml();
  if (child->type == XML_ATTRIBUTE_NODE || child->type == XML_DOCUMENT_NODE) return E_INVALIDARG;
  // Refuses to put a node inside itself, which would close a loop in the tree. With A holding B
  // holding C, adding A to C walks C, B, A and finds the match. Nodes of different documents can't
  // be ancestors of each other, so the walk is skipped for them.
  if (c->Owner() == d) {
    for (xmlNode* p = parent; p; p = p->parent)
      if (p == child) return E_INVALIDARG;
  }
  if (parent->type == XML_DOCUMENT_NODE) {
    if (child->type != XML_ELEMENT_NODE && child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE)
      return XML_E_WRONG_NODE;
    xmlNode* root = xmlDocGetRootElement(d->Doc());
    // Keeps the document to one root element. The existing root may itself be moved, and
    // replaceChild may put another element in its place, but a second element beside it is
    // refused.
    if (child->type == XML_ELEMENT_NODE && root && root != child && root != replacing) return XML_E_WRONG_NODE;
  }
  return S_OK;
}

template <class B>
HRESULT NodeImpl<B>::insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  CDocument* d = Owner();
  d->Sync();
  xmlNode* parent = Xml();
  if (Decl() || (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE)) return XML_E_WRONG_NODE;
  NodeObject* c = Resolve(newChild);
  // All checks come before Take, so a refused call leaves the new child where it was.
  HRESULT hr = CheckInsertable(d, parent, c, nullptr);
  if (FAILED(hr)) return hr;
  xmlNode* before;
  hr = ReferenceNode(refChild, d, parent, &before);
  if (FAILED(hr)) return hr;
  xmlNode* child = c->Xml();
  // Inserting a node before itself changes nothing. Going on would unlink the very node that
  // LinkChild needs as its position.
  if (child != before) {
    d->Take(c);
    LinkChild(parent, child, before);
  }
  if (out) return d->Wrap(child, out);
  return S_OK;
}

template <class B>
HRESULT NodeImpl<B>::replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  CDocument* d = Owner();
  d->Sync();
  xmlNode* parent = Xml();
  if (Decl() || (parent->type != XML_ELEMENT_NODE && parent->type != XML_DOCUMENT_NODE)) return XML_E_WRONG_NODE;
  NodeObject* o = Resolve(oldChild);
  // The parent test alone would let an attribute of this element through, since its parent field
  // also points here, so the type is checked as well.
  if (!o || o->Owner() != d || o->Decl() || !o->Xml() || o->Xml()->parent != parent ||
      o->Xml()->type == XML_ATTRIBUTE_NODE)
    return E_INVALIDARG;
  NodeObject* c = Resolve(newChild);
  // This reference to the old child is what out receives; when out is null, CComPtr releases it on
  // return.
  CComPtr<IXMLDOMNode> keep(o->Identity());
  // Replacing a child by itself succeeds without touching the tree. A new child that didn't
  // resolve is null, differs from o and is refused by CheckInsertable.
  if (c != o) {
    HRESULT hr = CheckInsertable(d, parent, c, o->Xml());
    if (FAILED(hr)) return hr;
    xmlNode* oldNode = o->Xml();
    d->Take(c);
    // The new node is linked in front of the old one while that still marks the place; unlinking
    // the old node first would lose the position. Detached comes last because it may free a
    // subtree that no node object refers to.
    LinkChild(parent, c->Xml(), oldNode);
    Unlink(oldNode);
    d->Detached(oldNode);
  }
  if (out) *out = keep.Detach();
  return S_OK;
}

template <class B>
HRESULT NodeImpl<B>::removeChild(IXMLDOMNode* child, IXMLDOMNode** out) {
  if (out) *out = nullptr;
  CDocument* d = Owner();
  d->Sync();
  NodeObject* c = Resolve(child);
  if (!c || c->Owner() != d || c->Decl() || !c->Xml() || c->Xml()->parent != Xml() ||
      c->Xml()->type == XML_ATTRIBUTE_NODE)
    return E_INVALIDARG;
  xmlNode* node = c->Xml();
  // Taken before Detached, so that the removed node is still referenced when the document decides
  // whether to free it.
  CComPtr<IXMLDOMNode> keep(c->Identity());
  Unlink(node);
  d->Detached(node);
  if (out) *out = keep.Detach();
  return S_OK;
}

template <class B>
HRESULT NodeImpl<B>::appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) {
  // An empty VARIANT as the reference child makes insertBefore add at the end, with the same
  // checks and the same result in out.
  VARIANT none;
  VariantInit(&none);
  return insertBefore(newChild, none, out);
}

template <class B>
HRESULT NodeImpl<B>::hasChildNodes(VARIANT_BOOL* has) {
  if (!has) return E_POINTER;
  Owner()->Sync();
  bool any = !Decl() && HasChildren(Xml()) && Xml()->children;
  *has = any ? VARIANT_TRUE : VARIANT_FALSE;
  // The answer is given twice, in *has and in the result: S_FALSE means no children, not a
  // failure.
  return any ? S_OK : S_FALSE;
}

template <class B>
HRESULT NodeImpl<B>::get_ownerDocument(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!Decl() && Xml()->type == XML_DOCUMENT_NODE) return S_FALSE;
  return Owner()->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

template <class B>
HRESULT NodeImpl<B>::cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) {
  if (!clone) return E_POINTER;
  *clone = nullptr;
  CDocument* d = Owner();
  d->Sync();
  // The copy of a declaration belongs to no element, hence the null; the new node object then owns
  // the xmlNs.
  if (Decl()) return d->WrapDecl(NewNs(Decl()->href, Decl()->prefix), nullptr, clone);
  if (Xml()->type == XML_DOCUMENT_NODE) return d->CloneDocument(clone);
  xmlNode* copy = CloneTree(Xml(), d->Doc(), deep != VARIANT_FALSE, d->Store());
  if (!copy) return XML_E_WRONG_NODE;
  // The copy has no parent, so it is registered as an orphan before it is wrapped. Even if Wrap
  // fails, the document knows of it and can free it.
  d->AddOrphan(copy);
  return d->Wrap(copy, clone);
}

template <class B>
HRESULT NodeImpl<B>::get_text(BSTR* text) {
  if (!text) return E_POINTER;
  Owner()->Sync();
  std::string t;
  TextOf(&t);
  return ReturnText(t, text);
}

template <class B>
HRESULT NodeImpl<B>::put_text(BSTR text) {
  Owner()->Sync();
  if (!Decl() && Xml()->type == XML_DOCUMENT_NODE) return XML_E_WRONG_NODE;
  return SetText(BstrToUtf8(text));
}

// No typing is applied: the value is the node's text as a VT_BSTR. Unlike get_nodeValue it also
// answers for elements and documents, with their trimmed text.
template <class B>
HRESULT NodeImpl<B>::get_nodeTypedValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  Owner()->Sync();
  std::string t;
  TextOf(&t);
  value->vt = VT_BSTR;
  return ReturnText(t, &value->bstrVal);
}

template <class B>
HRESULT NodeImpl<B>::put_nodeTypedValue(VARIANT value) {
  Owner()->Sync();
  if (!Decl() && Xml()->type == XML_DOCUMENT_NODE) return XML_E_WRONG_NODE;
  std::string text;
  HRESULT hr = VariantToUtf8(value, &text);
  return FAILED(hr) ? hr : SetText(text);
}

template <class B>
HRESULT NodeImpl<B>::get_xml(BSTR* xml) {
  if (!xml) return E_POINTER;
  Owner()->Sync();
  std::string out;
  if (Decl()) {
    SerializeDeclaration(Decl(), &out);
    out.erase(0, 1);
  } else {
    SerializeNode(Xml(), &out);
  }
  return ReturnText(out, xml);
}

template <class B>
HRESULT NodeImpl<B>::selectSingleNode(BSTR query, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  CDocument* d = Owner();
  d->Sync();
  // A declaration has no xmlNode that could serve as the context of the query.
  if (Decl()) return XML_E_WRONG_NODE;
  std::vector<xmlNode*> nodes;
  HRESULT hr = SelectNodes(d->Doc(), Xml(), d->SelectionPrefixes(), BstrToUtf8(query), &nodes);
  if (FAILED(hr)) return hr;
  // The query is evaluated in full and the first node of the result is taken; no match is S_FALSE
  // with a null node, not an error.
  if (nodes.empty()) return S_FALSE;
  return d->Wrap(nodes.front(), node);
}

template <class B>
HRESULT NodeImpl<B>::selectNodes(BSTR query, IXMLDOMNodeList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  CDocument* d = Owner();
  d->Sync();
  if (Decl()) return XML_E_WRONG_NODE;
  std::vector<xmlNode*> nodes;
  HRESULT hr = SelectNodes(d->Doc(), Xml(), d->SelectionPrefixes(), BstrToUtf8(query), &nodes);
  if (FAILED(hr)) return hr;
  // The matches are wrapped at once into a fixed list, so later changes to the tree don't add or
  // remove entries. If one Wrap fails, the vector releases the objects made so far. No match gives
  // an empty list.
  std::vector<CComPtr<IXMLDOMNode>> objects(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    hr = d->Wrap(nodes[i], &objects[i]);
    if (FAILED(hr)) return hr;
  }
  return NewStaticList(std::move(objects), list);
}

template <class B>
HRESULT NodeImpl<B>::get_namespaceURI(BSTR* uri) {
  if (!uri) return E_POINTER;
  Owner()->Sync();
  if (Decl()) return ReturnText(kXmlnsNamespace, uri);
  xmlNode* n = Xml();
  // The type must be tested before ns is read: an xmlDoc shares only the leading fields of
  // xmlNode, and ns isn't among them.
  bool named = n->type == XML_ELEMENT_NODE || n->type == XML_ATTRIBUTE_NODE;
  return ReturnText(named && n->ns ? Chars(n->ns->href) : "", uri);
}

template <class B>
HRESULT NodeImpl<B>::get_prefix(BSTR* prefix) {
  if (!prefix) return E_POINTER;
  Owner()->Sync();
  // Together with get_baseName this splits the name from DeclName: "xmlns:p" has prefix "xmlns"
  // and base name "p", while "xmlns" has an empty prefix and base name "xmlns".
  if (Decl()) return ReturnText(Decl()->prefix ? "xmlns" : "", prefix);
  xmlNode* n = Xml();
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return ReturnText("", prefix);
  // With a namespace, the prefix comes from the xmlNs and n->name is only the local part. Without
  // one, the name may still hold a literal "p:x", which SplitLiteral takes apart.
  if (n->ns) return ReturnText(n->ns->prefix ? Chars(n->ns->prefix) : "", prefix);
  std::string p, local;
  SplitLiteral(n, &p, &local);
  return ReturnText(p, prefix);
}

template <class B>
HRESULT NodeImpl<B>::get_baseName(BSTR* name) {
  if (!name) return E_POINTER;
  Owner()->Sync();
  if (Decl()) return ReturnText(Decl()->prefix ? Chars(Decl()->prefix) : "xmlns", name);
  xmlNode* n = Xml();
  // The base name of a processing instruction is its target, the same text get_nodeName returns.
  if (n->type == XML_PI_NODE) return ReturnText(Chars(n->name), name);
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return ReturnText("", name);
  if (n->ns) return ReturnText(Chars(n->name), name);
  std::string p, local;
  SplitLiteral(n, &p, &local);
  return ReturnText(local, name);
}

// The method bodies are in this .cc file, so other files can link only to the instantiations made
// here. Another set of base interfaces needs its own line.
template class NodeImpl<CNodeBases>;
template class NodeImpl<CDocumentBases>;

}  // namespace xmlimpl
