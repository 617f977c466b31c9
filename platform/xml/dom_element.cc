// Node objects: identity and lifetime, and the element, attribute and text
// interfaces; the attribute services of the document.
#include <libxml/tree.h>

#include <cstring>
#include <new>

#include "platform/xml/dom_objects.h"
#include "platform/xml/xml_utf.h"

namespace xmlimpl {
namespace {

// Recognises the two spellings of a namespace declaration. "xmlns" gives an empty prefix and
// "xmlns:p" gives "p". A bare "xmlns:" has length 6, fails the size test and counts as an ordinary
// name. When the result is false, the prefix argument is left as it was.
bool IsDeclName(const std::string& qname, std::string* prefix) {
  if (qname == "xmlns") {
    prefix->clear();
    return true;
  }
  if (qname.compare(0, 6, "xmlns:") == 0 && qname.size() > 6) {
    *prefix = qname.substr(6);
    return true;
  }
  return false;
}

// libxml2 stores a default declaration with a null prefix, while IsDeclName reports it as an empty
// string, so the two forms are matched here.
bool SamePrefix(const xmlChar* declPrefix, const std::string& prefix) {
  return declPrefix ? prefix == Chars(declPrefix) : prefix.empty();
}

}  // namespace

// Looks a name up in one of the two lists libxml2 keeps for an element: declarations sit in nsDef,
// ordinary attributes in properties. At most one member of the result is set, so callers test decl
// and otherwise use attribute. A null or non-element node gives an empty hit.
AttributeHit FindAttribute(xmlNode* element, const std::string& qname) {
  AttributeHit hit;
  if (!element || element->type != XML_ELEMENT_NODE) return hit;
  std::string prefix;
  if (IsDeclName(qname, &prefix)) {
    for (xmlNs* d = element->nsDef; d; d = d->next)
      if (SamePrefix(d->prefix, prefix)) hit.decl = d;
    return hit;
  }
  for (xmlAttr* a = element->properties; a; a = a->next)
    if (QualifiedName(AsNode(a)) == qname) {
      hit.attribute = AsNode(a);
      break;
    }
  return hit;
}

// ---------------------------------------------------------------------------
// CNode: identity and lifetime
// ---------------------------------------------------------------------------

CNode::CNode(CDocument* owner, xmlNode* node) : owner_(owner), node_(node) {
  // The object holds a reference on its document, which the destructor gives back. The pointer in
  // _private leads from the tree node back to this object.
  owner_->AddRef();
  node_->_private = this;
}

// Wraps a declaration, which libxml2 represents as an xmlNs and not as a node. The element is
// passed separately because an xmlNs has no pointer to the element that carries it.
CNode::CNode(CDocument* owner, xmlNs* decl, xmlNode* declElement)
    : owner_(owner), decl_(decl), declElement_(declElement) {
  owner_->AddRef();
  decl_->_private = this;
}

CNode::~CNode() { owner_->Release(); }

ULONG CNode::Release() {
  // The count is copied to a local because no member may be read once the object has been deleted.
  LONG n = --refs_;
  if (n == 0) {
    // Forget must run before the delete: it takes this object as its argument, and the destructor
    // then drops the reference on the owner that is being called here.
    owner_->Forget(this);
    delete this;
  }
  return static_cast<ULONG>(n);
}

// Moves this object's document reference to another document. The new reference is taken before
// the old one is dropped, and an unchanged owner returns early with no count touched.
void CNode::SetOwner(CDocument* owner) {
  if (owner == owner_) return;
  owner->AddRef();
  owner_->Release();
  owner_ = owner;
}

HRESULT CNode::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An object made for a declaration has no node, so decl_ has to be tested before node_ is
  // dereferenced. The text test below checks node_ for the same reason.
  bool attribute = decl_ || node_->type == XML_ATTRIBUTE_NODE;
  bool text = node_ && (node_->type == XML_TEXT_NODE || node_->type == XML_CDATA_SECTION_NODE);
  // COM identity requires the same IUnknown pointer for every query on an object, hence the single
  // Identity() pointer and not a cast that depends on the interface asked for.
  if (iid == IID_IUnknown || iid == IID_IXMLDOMNode) {
    *out = Identity();
  } else if (iid == IID_XmlNodeImpl) {
    *out = static_cast<NodeObject*>(this);
  } else if (iid == IID_IXMLDOMElement && IsElement()) {
    *out = static_cast<IXMLDOMElement*>(this);
  } else if (iid == IID_IXMLDOMAttribute && attribute) {
    *out = static_cast<IXMLDOMAttribute*>(this);
  } else if (iid == IID_IXMLDOMText && text) {
    *out = static_cast<IXMLDOMText*>(this);
  } else {
    return E_NOINTERFACE;
  }
  // The pointer handed out counts as a reference of the caller. Failed queries return earlier and
  // leave the count alone.
  AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IXMLDOMElement
// ---------------------------------------------------------------------------

HRESULT CNode::get_tagName(BSTR* name) {
  if (!IsElement()) return XML_E_WRONG_NODE;
  return get_nodeName(name);
}

HRESULT CNode::getAttribute(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  AttributeHit hit = FindAttribute(node_, BstrToUtf8(name));
  if (!hit.found()) {
    // A missing attribute yields VT_NULL with S_FALSE, which lets the caller tell it from an
    // attribute whose value is empty. Note that S_FALSE passes a SUCCEEDED test.
    value->vt = VT_NULL;
    return S_FALSE;
  }
  value->vt = VT_BSTR;
  // The value of a declaration is its namespace URI: asking for "xmlns:p" on an element with
  // xmlns:p="urn:a" returns "urn:a".
  return ReturnText(hit.decl ? Chars(hit.decl->href) : TextContent(hit.attribute), &value->bstrVal);
}

HRESULT CNode::setAttribute(BSTR name, VARIANT value) {
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  std::string qname = BstrToUtf8(name);
  if (qname.empty()) return E_INVALIDARG;
  std::string text;
  // The value is converted before the document is called, so a variant that cannot be converted
  // leaves the element unchanged.
  HRESULT hr = VariantToUtf8(value, &text);
  if (FAILED(hr)) return hr;
  return owner_->SetAttribute(node_, qname, text);
}

HRESULT CNode::removeAttribute(BSTR name) {
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  return owner_->RemoveAttribute(node_, BstrToUtf8(name), nullptr);
}

HRESULT CNode::getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  AttributeHit hit = FindAttribute(node_, BstrToUtf8(name));
  if (!hit.found()) return S_FALSE;
  CComPtr<IXMLDOMNode> object;
  // A declaration needs its element as well as the xmlNs, so it goes through WrapDecl. Both paths
  // yield a node interface, which is then queried for the attribute interface.
  HRESULT hr = hit.decl ? owner_->WrapDecl(hit.decl, node_, &object) : owner_->Wrap(hit.attribute, &object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
}

HRESULT CNode::setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** old) {
  if (old) *old = nullptr;
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  NodeObject* a = Resolve(attribute);
  if (!a) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> replaced;
  // The replaced attribute is requested just when the caller wants it. If there was none, replaced
  // stays null and old keeps the null stored at the start.
  HRESULT hr = owner_->SetAttributeNode(node_, a, old ? &replaced : nullptr);
  if (FAILED(hr) || !old || !replaced) return hr;
  return replaced->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(old));
}

HRESULT CNode::getElementsByTagName(BSTR name, IXMLDOMNodeList** elements) {
  if (!elements) return E_POINTER;
  *elements = nullptr;
  owner_->Sync();
  if (!IsElement()) return XML_E_WRONG_NODE;
  std::string wanted = BstrToUtf8(name);
  bool any = wanted == "*";
  std::vector<xmlNode*> found;
  // Matches are gathered as raw pointers and wrapped after the walk. The starting element is
  // excluded even if its own name matches, and "*" accepts each element below it. Names are
  // compared with their prefix, so "item" does not match p:item.
  WalkSubtree(node_, false, [&](xmlNode* n) {
    if (n != node_ && n->type == XML_ELEMENT_NODE && (any || QualifiedName(n) == wanted)) found.push_back(n);
  });
  std::vector<CComPtr<IXMLDOMNode>> objects(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    // On failure the vector's destructor releases the objects already wrapped, so no partial list
    // gets out.
    HRESULT hr = owner_->Wrap(found[i], &objects[i]);
    if (FAILED(hr)) return hr;
  }
  return NewStaticList(std::move(objects), elements);
}

// ---------------------------------------------------------------------------
// IXMLDOMAttribute, IXMLDOMText
// ---------------------------------------------------------------------------

HRESULT CNode::get_name(BSTR* name) { return get_nodeName(name); }
HRESULT CNode::get_value(VARIANT* value) { return get_nodeValue(value); }
HRESULT CNode::put_value(VARIANT value) { return put_nodeValue(value); }

HRESULT CNode::get_data(BSTR* data) {
  if (!data) return E_POINTER;
  CComVariant value;
  HRESULT hr = get_nodeValue(&value);
  if (FAILED(hr)) return hr;
  *data = value.vt == VT_BSTR ? value.bstrVal : nullptr;
  // Ownership of the string has passed to the caller. Marking the variant empty stops its
  // destructor from freeing that string.
  value.vt = VT_EMPTY;
  return *data ? S_OK : XML_E_WRONG_NODE;
}

HRESULT CNode::put_data(BSTR data) {
  owner_->Sync();
  return SetText(BstrToUtf8(data));
}

// ---------------------------------------------------------------------------
// Attribute services of the document
// ---------------------------------------------------------------------------

void CDocument::SetDeclHref(xmlNs* decl, xmlNode* element, const std::string& href) {
  // Changes the URI of a declaration without moving existing nodes into the new namespace. If
  // xmlns:p goes from "urn:a" to "urn:b", users of the declaration within the element are first
  // pointed at an interned namespace for p and "urn:a". An equal URI needs no work, and a
  // declaration without an element has no subtree to retarget.
  if (std::strcmp(Chars(decl->href), href.c_str()) == 0) return;
  if (element) RetargetNamespace(element, decl, store_.Intern(decl->prefix, decl->href));
  // The old URI is an argument of Intern above, so it can be freed only after that call.
  xmlFree(const_cast<xmlChar*>(decl->href));
  decl->href = xmlStrdup(XmlChars(href.c_str()));
}

void CDocument::RemoveDecl(xmlNode* element, xmlNs* decl) {
  // Nodes refer to their namespace by pointer. Users of this declaration are moved to an interned
  // equivalent before it is unlinked and perhaps freed.
  RetargetNamespace(element, decl, store_.Intern(decl->prefix, decl->href));
  // Walking the links themselves lets the head of the list be removed in the same way as a later
  // entry.
  for (xmlNs** link = &element->nsDef; *link; link = &(*link)->next) {
    if (*link == decl) {
      *link = decl->next;
      break;
    }
  }
  decl->next = nullptr;
  // A declaration with an object lives on, detached, with a null element. Without one, nothing
  // else here would hold it, so it is freed at once.
  if (decl->_private)
    static_cast<CNode*>(decl->_private)->SetDeclElement(nullptr);
  else
    xmlFreeNs(decl);
}

HRESULT CDocument::RemoveAttribute(xmlNode* element, const std::string& qname, IXMLDOMNode** removed) {
  if (removed) *removed = nullptr;
  AttributeHit hit = FindAttribute(element, qname);
  if (!hit.found()) return S_FALSE;
  CComPtr<IXMLDOMNode> keep;
  if (removed) {
    // Wrapping comes before the removal. A failure then leaves the element untouched, and a
    // wrapped declaration has its _private set, which keeps RemoveDecl from freeing it.
    HRESULT hr = hit.decl ? WrapDecl(hit.decl, element, &keep) : Wrap(hit.attribute, &keep);
    if (FAILED(hr)) return hr;
  }
  if (hit.decl) {
    RemoveDecl(element, hit.decl);
  } else {
    Unlink(hit.attribute);
    Detached(hit.attribute);
  }
  if (removed) *removed = keep.Detach();
  return S_OK;
}

HRESULT CDocument::SetAttributeNode(xmlNode* element, NodeObject* attribute, IXMLDOMNode** old) {
  if (old) *old = nullptr;
  xmlNs* decl = attribute->Decl();
  xmlNode* attr = attribute->Xml();
  if (!decl && (!attr || attr->type != XML_ATTRIBUTE_NODE)) return E_INVALIDARG;
  xmlNode* holder = decl ? attribute->DeclElement() : attr->parent;
  // This test must precede the removal below, which would otherwise take the attribute off its own
  // element. An attribute held by a different element is refused: the caller has to remove it
  // there first.
  if (holder == element) return S_OK;
  if (holder) return E_INVALIDARG;
  std::string qname = decl ? (decl->prefix ? std::string("xmlns:") + Chars(decl->prefix) : "xmlns")
                           : QualifiedName(attr);
  // S_FALSE, meaning there was no attribute of that name to replace, is not a failure and lets the
  // insertion go on.
  HRESULT hr = RemoveAttribute(element, qname, old);
  if (FAILED(hr)) return hr;
  Take(attribute);
  if (decl) {
    xmlNs** tail = &element->nsDef;
    while (*tail) tail = &(*tail)->next;
    *tail = decl;
    decl->next = nullptr;
    // A declaration has no parent pointer, so its object must be told which element now carries
    // it. DeclElement() is what the holder test above relies on.
    static_cast<CNode*>(decl->_private)->SetDeclElement(element);
  } else {
    LinkAttribute(element, attr);
  }
  return S_OK;
}

HRESULT CDocument::SetAttribute(xmlNode* element, const std::string& qname, const std::string& value) {
  std::string prefix;
  if (IsDeclName(qname, &prefix)) {
    AttributeHit hit = FindAttribute(element, qname);
    if (hit.decl) {
      SetDeclHref(hit.decl, element, value);
      return S_OK;
    }
    // An empty prefix becomes null, the libxml2 form of a default declaration. Adding the
    // declaration leaves the namespace pointers of existing nodes alone.
    xmlNs* ns = NewNs(XmlChars(value.c_str()), prefix.empty() ? nullptr : XmlChars(prefix.c_str()));
    xmlNs** tail = &element->nsDef;
    while (*tail) tail = &(*tail)->next;
    *tail = ns;
    return S_OK;
  }
  // Returns zero for a valid name. Names such as "a:b:c" are rejected here, so the search for a
  // single colon below is enough.
  if (xmlValidateQName(XmlChars(qname.c_str()), 0) != 0) return E_INVALIDARG;
  AttributeHit hit = FindAttribute(element, qname);
  if (hit.attribute) {
    // The attribute node is kept and just its content changes, so an object already wrapping it
    // still refers to the current attribute.
    ReplaceChildrenWithText(hit.attribute, value);
    return S_OK;
  }
  // A prefix takes the namespace it has in scope; an unbound one would make
  // the markup unreadable.
  xmlNs* ns = nullptr;
  std::string local = qname;
  size_t colon = qname.find(':');
  if (colon != std::string::npos) {
    std::string p = qname.substr(0, colon);
    if (p == "xml") {
      ns = store_.Intern(XmlChars("xml"), XML_XML_NAMESPACE);
    } else {
      ns = FindNamespace(element, XmlChars(p.c_str()));
      // An element can use a namespace that no declaration in scope provides, for example after
      // RemoveDecl. Its own prefix is therefore accepted too: p:id can be set on p:item.
      if (!ns && element->ns && element->ns->prefix && p == Chars(element->ns->prefix)) ns = element->ns;
    }
    if (!ns) return XML_E_UNBOUND_PREFIX;
    local = qname.substr(colon + 1);
  }
  LinkAttribute(element, NewAttribute(doc_, XmlChars(local.c_str()), ns, value));
  return S_OK;
}

}  // namespace xmlimpl
