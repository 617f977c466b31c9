/*
 * Reads, edits and extends a PrintTicket or PrintCapabilities DOM by way of XPath queries. The
 * constructor sets up the query namespaces and then caches the prefixes declared on the root, each
 * stored with its colon, so that names are built by plain joining. Feature, option and value
 * lookups turn a missing node into E_NOTFOUND, while the removing methods report it as S_FALSE.
 * The Create methods return elements not yet placed in the tree, though they may add missing
 * namespace declarations to the root. Several inner helpers raise instead of returning a failure,
 * so their callers run them inside CatchHresult.
 */
#include "printticket/print_ticket_doc.h"

#include <memory>
#include <vector>

#include "framework/wide_buffer.h"
#include "platform/text/wide_number.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/ticket_text.h"
#include "printticket/xpath_builder.h"

using ticket_text::Concat;
using ticket_text::IsEmpty;
using ticket_text::SameName;
using ticket_text::StartsWith;

namespace {

constexpr WCHAR kXmlnsColon[] = u"xmlns:";

// Copies text into a BSTR field; raises CXDException(E_OUTOFMEMORY).
void CopyInto(CComBSTR* field, const WCHAR* text) {
  // A null text becomes an empty string, so a null field afterwards can only mean that the
  // allocation failed.
  field->Attach(SysAllocString(text ? text : u""));
  if (!*field) Raise(E_OUTOFMEMORY);
}

// The node's typed value as text into *text.
HRESULT TypedText(IXMLDOMNode* node, BSTR* text) {
  CComVariant value;
  HRESULT hr = node->get_nodeTypedValue(&value);
  if (FAILED(hr)) return hr;
  // A node with a declared data type can yield a number or another variant type, which is
  // converted to text here.
  if (value.vt != VT_BSTR) {
    CComVariant converted;
    hr = VariantChangeType(&converted, &value, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    *text = converted.bstrVal;
    // The string now belongs to the caller; marking the variant empty keeps its destructor from
    // freeing it.
    converted.vt = VT_EMPTY;
    return S_OK;
  }
  *text = value.bstrVal;
  value.vt = VT_EMPTY;
  return S_OK;
}

// S_FALSE is a success code and would pass a SUCCEEDED test with no result behind it. Turning it
// into E_NOTFOUND lets callers such as GetScoredPropertyInt test for success alone.
HRESULT NotFoundIfFalse(HRESULT hr) { return hr == S_FALSE ? E_NOTFOUND : hr; }

// Decimal text of a 32-bit integer.
CComBSTR DecimalText(INT number) {
  CWideBuffer text;
  text.Format(u"%i", number);
  return Concat({text.Get()});
}

}  // namespace

CPrintTicketDoc::CPrintTicketDoc(const WCHAR* rootName, const WCHAR* privateNamespace,
                                 IXMLDOMDocument2* document) {
  // Later methods rely on a document, the two copied names and a framework prefix. If one of them
  // cannot be had, the constructor raises, so no half-built object exists.
  if (!document) Raise(E_PENDING);
  document_ = document;
  CopyInto(std::addressof(rootName_), rootName);
  CopyInto(std::addressof(privateNamespace_), privateNamespace);
  RaiseIfFailed(document_->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath")));
  // Must come before the prefix search: FindPrefix locates the root with a query that uses "psf",
  // and that query fails while the prefix is unbound.
  RaiseIfFailed(SetSelectionNamespaces(u"psf"));

  const struct {
    const WCHAR* uri;
    CComBSTR* prefix;
  } searched[] = {
      {kPsfNamespaceUri, std::addressof(psfPrefix_)},        {kPskNamespaceUri, std::addressof(pskPrefix_)},
      {kXsiNamespaceUri, std::addressof(xsiPrefix_)},        {kXsdNamespaceUri, std::addressof(xsdPrefix_)},
      {privateNamespace_.Get(), std::addressof(privatePrefix_)},
  };
  for (const auto& s : searched) {
    // With no private namespace given, the private prefix stays empty; FindPrefix would refuse an
    // empty URI with E_INVALIDARG and end the construction.
    if (IsEmpty(s.uri)) continue;
    // A namespace that the root does not declare gives S_FALSE, which is no failure, so its prefix
    // stays empty until EnsurePrefix fills it. The overloaded & of CComBSTR yields the inner
    // BSTR*, whereas std::addressof above yields the object.
    RaiseIfFailed(FindPrefix(s.uri, &*s.prefix));
  }

  CWideBuffer psfName;
  // The framework prefix is the one that may not be missing. An absent prefix becomes empty text,
  // has no colon and raises E_FAIL below.
  psfName.Assign(psfPrefix_.Get() ? psfPrefix_.Get() : u"");
  ptrdiff_t colon = psfName.Find(u":", 0);
  if (colon < 0) Raise(E_FAIL);
  // The cached form is "ns0:", but a namespace declaration needs the bare "ns0", so the colon is
  // taken out before the second binding.
  psfName.Erase(colon, 1);
  if (psfName.Length() == 0) Raise(E_FAIL);
  RaiseIfFailed(SetSelectionNamespaces(psfName.Get()));
}

CPrintTicketDoc::~CPrintTicketDoc() = default;

// Binds "psf" and, when it differs, the document's own framework prefix to the
// framework namespace, so that queries written with either resolve.
HRESULT CPrintTicketDoc::SetSelectionNamespaces(const WCHAR* psfName) {
  return CatchHresult([&] {
    CWideBuffer text;
    text.Format(u"xmlns:%s='%s'", u"psf", kPsfNamespaceUri);
    // For "ns0" the property text becomes two declarations, xmlns:psf and xmlns:ns0, parted by the
    // leading space of the second. For "psf" the second is left out, as it would declare the same
    // prefix twice.
    if (WcsCmp(psfName, u"psf") != 0) {
      CWideBuffer own;
      own.Format(u" xmlns:%s='%s'", psfName, kPsfNamespaceUri);
      text.Append(own.Get());
    }
    return document_->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(text.Get()));
  });
}

// Walks the attributes of the root element for one whose value is the URI and takes the prefix
// from that attribute's name. Declarations on deeper elements are not seen, and the first match
// wins when a URI is declared twice. S_FALSE, with *prefix untouched, means that no declaration
// was found.
HRESULT CPrintTicketDoc::FindPrefix(const WCHAR* uri, BSTR* prefix) {
  if (!prefix) return E_POINTER;
  if (IsEmpty(uri)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = GetRootElement(&root);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    hr = root->get_attributes(&attributes);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    // nextNode continues from the map's current position, so the walk is first set back to the
    // start.
    RaiseIfFailed(attributes->reset());
    CComBSTR target(uri);
    for (;;) {
      CComPtr<IXMLDOMNode> attribute;
      hr = attributes->nextNode(&attribute);
      if (FAILED(hr)) return hr;
      if (!attribute) return S_FALSE;
      CComBSTR value;
      RaiseIfFailed(attribute->get_text(&value));
      if (!SameName(value, target)) continue;
      CComBSTR name;
      RaiseIfFailed(attribute->get_nodeName(&name));
      CWideBuffer found;
      found.Assign(name.Get() ? name.Get() : u"");
      // A match must be a prefixed declaration. A default one, plain "xmlns", has no prefix that
      // could be used in queries or in name values, so it ends in E_FAIL.
      if (found.Find(kXmlnsColon, 0) != 0) return E_FAIL;
      // Drops the six characters of "xmlns:" and adds a colon: "xmlns:ns0" becomes "ns0:".
      found.Erase(0, 6);
      found.Append(u":");
      CComBSTR result = Concat({found.Get()});
      // The old string is freed, so *prefix must hold null or a BSTR that the caller owns. The new
      // text is complete by then, and an earlier failure leaves the old one in place.
      SysFreeString(*prefix);
      *prefix = result.Detach();
      return S_OK;
    }
  });
}

// Common path of the queries that want a single node. *node must be null or an owned reference on
// entry, since a held one is released. When nothing matches, the DOM answers S_FALSE and *node is
// null, so callers compare with S_OK or test the pointer.
HRESULT CPrintTicketDoc::SelectNode(const WCHAR* query, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  if (!document_) return E_PENDING;
  if (*node) {
    (*node)->Release();
    *node = nullptr;
  }
  if (IsEmpty(query)) return E_INVALIDARG;
  return CatchHresult([&] { return document_->selectSingleNode(Concat({query}), node); });
}

HRESULT CPrintTicketDoc::SelectNodes(const WCHAR* query, IXMLDOMNodeList** nodes) {
  if (!nodes) return E_POINTER;
  // An empty query is turned away before the held list is released, and with E_FAIL, where
  // SelectNode gives E_INVALIDARG. A query without matches still succeeds and yields an empty
  // list.
  if (IsEmpty(query)) return E_FAIL;
  if (*nodes) {
    (*nodes)->Release();
    *nodes = nullptr;
  }
  if (!document_) return E_PENDING;
  return CatchHresult([&] { return document_->selectNodes(Concat({query}), nodes); });
}

// Tells a missing attribute (S_FALSE, null text) from an empty one (S_OK, empty text). *text is
// overwritten without being freed, so pass an empty variable.
HRESULT CPrintTicketDoc::GetAttribute(IXMLDOMNode* node, const WCHAR* name, BSTR* text) {
  if (!node || !text) return E_POINTER;
  *text = nullptr;
  if (IsEmpty(name)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    HRESULT hr = node->get_attributes(&attributes);
    if (FAILED(hr)) return hr;
    // Node kinds that carry no attributes, such as text nodes, have no map at all; that counts as
    // a missing attribute.
    if (!attributes) return S_FALSE;
    CComPtr<IXMLDOMNode> item;
    hr = attributes->getNamedItem(Concat({name}), &item);
    if (FAILED(hr)) return hr;
    if (!item) return S_FALSE;
    return item->get_text(text);
  });
}

HRESULT CPrintTicketDoc::RemoveNode(IXMLDOMNode* node) {
  if (!node) return E_POINTER;
  CComPtr<IXMLDOMNode> parent;
  HRESULT hr = node->get_parentNode(&parent);
  if (FAILED(hr)) return hr;
  // A node without a parent is already detached, so there is nothing to do. RemoveFeature treats
  // this S_FALSE as a failure to keep its loop finite.
  if (!parent) return S_FALSE;
  CComPtr<IXMLDOMNode> removed;
  hr = parent->removeChild(node, &removed);
  if (FAILED(hr)) return hr;
  return removed ? S_OK : E_FAIL;
}

HRESULT CPrintTicketDoc::GetRootElement(IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  return CatchHresult([&] {
    CWideBuffer query;
    // Uses the fixed "psf" instead of the cached prefix, because the constructor calls this while
    // psfPrefix_ is still empty. The query takes the first element with the root's name at any
    // depth.
    query.Format(u"//%s:%s", u"psf", rootName_.Get());
    return SelectNode(query.Get(), node);
  });
}

HRESULT CPrintTicketDoc::HasFeature(const WCHAR* name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddFeature(pskPrefix_, name));
    CComPtr<IXMLDOMNode> node;
    return NotFoundIfFalse(SelectNode(query.Query(), &node));
  });
}

HRESULT CPrintTicketDoc::HasNode(const WCHAR* query) {
  if (IsEmpty(query)) return E_INVALIDARG;
  CComPtr<IXMLDOMNode> node;
  return NotFoundIfFalse(SelectNode(query, &node));
}

// Shared end of the two option lookups: finds the node, takes its name attribute and strips the
// keyword prefix, so "psk:ISOA4" comes back as "ISOA4". *option is written on success alone; the
// callers have cleared it beforehand.
HRESULT CPrintTicketDoc::FindOption(const WCHAR* query, bool textFallback, BSTR* option,
                                    INT* isPrivate) {
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = SelectNode(query, &node);
  if (hr != S_OK) return NotFoundIfFalse(hr);
  CComBSTR name;
  hr = GetAttribute(node, u"name", &name);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    // With the fallback, a matched node without a name attribute supplies its own text as the
    // option name. GetFeatureOption asks for this and GetSubFeatureOption does not.
    if (!textFallback) return E_NOTFOUND;
    hr = TypedText(node, &name);
    if (FAILED(hr)) return hr;
  }
  // An Option that names nothing (no name, an empty one, no text) selects no
  // named option: absent, as for a feature without an Option, so that callers
  // keep their default; E_INVALIDARG stays for the caller's own arguments.
  if (IsEmpty(name)) return E_NOTFOUND;
  hr = StripPrefix(&name, isPrivate);
  if (FAILED(hr)) return hr;
  *option = name.Detach();
  return S_OK;
}

// *option is set to null without being freed, so it must be empty on entry, unlike in
// GetSubFeatureOption, which frees the old string. The prefix is the caller's and includes its
// colon; isPrivate may be null.
HRESULT CPrintTicketDoc::GetFeatureOption(const WCHAR* prefix, const WCHAR* feature,
                                          BSTR* option, INT* isPrivate) {
  if (!option) return E_POINTER;
  *option = nullptr;
  if (isPrivate) *isPrivate = 0;
  if (IsEmpty(feature)) return E_INVALIDARG;
  return CatchHresult([&] {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddFeature(prefix, feature));
    RaiseIfFailed(query.AddOptionOrOptionName(pskPrefix_));
    return FindOption(query.Query(), true, option, isPrivate);
  });
}

HRESULT CPrintTicketDoc::GetSubFeatureOption(const WCHAR* prefix1, const WCHAR* feature1,
                                             const WCHAR* prefix2, const WCHAR* feature2,
                                             BSTR* option, INT* isPrivate) {
  if (!option) return E_POINTER;
  SysFreeString(*option);
  *option = nullptr;
  if (isPrivate) *isPrivate = 0;
  if (IsEmpty(feature1) || IsEmpty(feature2)) return E_INVALIDARG;
  return CatchHresult([&] {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddFeature(prefix1, feature1));
    // The second AddFeature extends the same query, so the sub-feature is looked up beneath the
    // first feature and not across the whole document.
    RaiseIfFailed(query.AddFeature(prefix2, feature2));
    RaiseIfFailed(query.AddOptionOrOptionName(pskPrefix_));
    return FindOption(query.Query(), false, option, isPrivate);
  });
}

HRESULT CPrintTicketDoc::GetScoredPropertyText(const WCHAR* feature, const WCHAR* property,
                                               BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return CatchHresult([&] {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddFeature(pskPrefix_, feature));
    RaiseIfFailed(query.AddScoredProperty(pskPrefix_, property));
    return NotFoundIfFalse(GetValueText(query.Query(), text));
  });
}

HRESULT CPrintTicketDoc::GetScoredPropertyInt(const WCHAR* feature, const WCHAR* property,
                                              INT* value) {
  if (!value) return E_POINTER;
  CComBSTR text;
  HRESULT hr = GetScoredPropertyText(feature, property, &text);
  // _wtoi stops at the first character that is not a digit: "12abc" gives 12, and text without a
  // leading number gives 0 with a success code. On failure *value keeps what the caller put there.
  if (SUCCEEDED(hr)) *value = _wtoi(text);
  return hr;
}

HRESULT CPrintTicketDoc::GetNodeValueText(const WCHAR* query, BSTR* text) {
  return NotFoundIfFalse(GetValueText(query, text));
}

HRESULT CPrintTicketDoc::GetNodeValueInt(const WCHAR* query, INT* value) {
  if (!value) return E_POINTER;
  CComBSTR text;
  HRESULT hr = GetNodeValueText(query, &text);
  if (SUCCEEDED(hr)) *value = _wtoi(text);
  return hr;
}

// Resolves the value of the node found by the query in two ways: from its own Value child or,
// failing that, through a ParameterRef to the ParameterInit of the same name elsewhere in the
// document. S_FALSE means that neither way led to a value; the public callers turn it into
// E_NOTFOUND.
HRESULT CPrintTicketDoc::GetValueText(const WCHAR* query, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = SelectNode(query, &node);
    if (hr != S_OK) return hr;

    CComPtr<IXMLDOMNode> value;
    // A bare name such as "psf:Value" is a relative path and matches direct children, so the Value
    // of a nested property is not taken by mistake.
    hr = node->selectSingleNode(Concat({psfPrefix_, u"Value"}), &value);
    if (FAILED(hr)) return hr;
    if (value) return TypedText(value, text);

    CComPtr<IXMLDOMNode> reference;
    hr = node->selectSingleNode(Concat({psfPrefix_, u"ParameterRef"}), &reference);
    if (hr != S_OK) return hr;
    CComBSTR referenced;
    hr = GetAttribute(reference, u"name", &referenced);
    if (hr != S_OK) return hr;

    CComPtr<IXMLDOMNodeList> inits;
    // Parameter values stand apart from the feature that refers to them, so the search covers the
    // whole document.
    RaiseIfFailed(SelectNodes(Concat({u"//", psfPrefix_, u"ParameterInit"}), &inits));
    for (;;) {
      CComPtr<IXMLDOMNode> init;
      hr = inits->nextNode(&init);
      if (FAILED(hr)) return hr;
      if (!init) return S_FALSE;
      CComBSTR name;
      hr = GetAttribute(init, u"name", &name);
      if (FAILED(hr)) return hr;
      // Names are compared with their prefixes still on. The first init with the name wins, and
      // one without a name is passed over.
      if (hr == S_OK && SameName(name, referenced)) return TypedText(init, text);
    }
  });
}

// Replaces *name by the part after a known keyword prefix; a name with some other prefix, or none,
// is left as it is with S_OK.
HRESULT CPrintTicketDoc::StripPrefix(BSTR* name, INT* isPrivate) {
  if (!name) return E_POINTER;
  if (IsEmpty(*name)) return E_INVALIDARG;
  if (isPrivate) *isPrivate = 0;
  const WCHAR* strip = nullptr;
  // The private prefix is tried only when the caller can be told about it. Without isPrivate, a
  // private name keeps its prefix, so it cannot be mistaken for a public keyword.
  if (isPrivate && StartsWith(*name, privatePrefix_)) {
    strip = privatePrefix_;
    *isPrivate = 1;
  } else if (StartsWith(*name, pskPrefix_)) {
    strip = pskPrefix_;
  }
  if (!strip) return S_OK;
  return CatchHresult([&] {
    // With "psk:" the copy starts at the fifth character. It is made before the old string is
    // freed because it reads from that string.
    CComBSTR rest = Concat({*name + WcsLen(strip)});
    SysFreeString(*name);
    *name = rest.Detach();
    return S_OK;
  });
}

// Deletes the ParameterInit elements that the features matched by featureQuery refer to. It raises
// on failure, so it must run inside CatchHresult, and it needs the features still in the tree,
// since the references are found through them.
HRESULT CPrintTicketDoc::RemoveReferencedParameterInits(const WCHAR* featureQuery) {
  CComPtr<IXMLDOMNodeList> references;
  RaiseIfFailed(SelectNodes(Concat({featureQuery, u"//", psfPrefix_, u"ParameterRef"}), &references));
  std::vector<CComBSTR> names;
  for (;;) {
    CComPtr<IXMLDOMNode> reference;
    RaiseIfFailed(references->nextNode(&reference));
    if (!reference) break;
    CComBSTR name;
    RaiseIfFailed(GetAttribute(reference, u"name", &name));
    // A reference without a name attribute leaves the string null and points at nothing, so it is
    // not collected.
    if (name) names.push_back(name);
  }
  if (names.empty()) return S_OK;

  CComPtr<IXMLDOMNodeList> inits;
  RaiseIfFailed(SelectNodes(Concat({u"//", psfPrefix_, u"ParameterInit"}), &inits));
  for (;;) {
    CComPtr<IXMLDOMNode> init;
    RaiseIfFailed(inits->nextNode(&init));
    if (!init) return S_OK;
    CComBSTR name;
    if (GetAttribute(init, u"name", &name) != S_OK) continue;
    for (const CComBSTR& referenced : names) {
      if (SameName(name, referenced)) {
        RaiseIfFailed(RemoveNode(init));
        // This init is gone from the tree; comparing it with further names could try to remove it
        // a second time.
        break;
      }
    }
  }
}

// Removes each feature with this public keyword name, not just the first. With two in the
// document, passes one and two remove them, pass three finds none and the result is S_OK; S_FALSE
// means there was none to begin with. An error midway does not bring back what was already
// removed.
HRESULT CPrintTicketDoc::RemoveFeature(const WCHAR* name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddFeature(pskPrefix_, name));
    HRESULT result = S_FALSE;
    for (;;) {
      CComPtr<IXMLDOMNode> feature;
      HRESULT hr = SelectNode(query.Query(), &feature);
      if (FAILED(hr)) return hr;
      if (!feature) return result;
      // Has to precede RemoveNode: once the feature is detached, the query no longer reaches its
      // ParameterRef elements and their inits would stay behind.
      RaiseIfFailed(RemoveReferencedParameterInits(query.Query()));
      // A feature that cannot be detached would be found again forever.
      hr = RemoveNode(feature);
      if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
      result = S_OK;
    }
  });
}

// Works on the private namespace and on the first match alone, unlike RemoveFeature. A missing
// property gives S_FALSE, not an error.
HRESULT CPrintTicketDoc::RemoveProperty(const WCHAR* name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CXPathBuilder query(psfPrefix_);
    RaiseIfFailed(query.AddProperty(privatePrefix_, name));
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = SelectNode(query.Query(), &node);
    if (hr != S_OK) return hr;
    return RemoveNode(node);
  });
}

HRESULT CPrintTicketDoc::RemoveParameterInit(const WCHAR* name) {
  if (IsEmpty(name)) return E_INVALIDARG;
  return CatchHresult([&]() -> HRESULT {
    CXPathBuilder query(psfPrefix_);
    // Looks under the public keyword prefix. ParameterRef elements naming this init are left in
    // place, so GetValueText no longer finds a value through them.
    RaiseIfFailed(query.AddParameterInit(pskPrefix_, name));
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = SelectNode(query.Query(), &node);
    if (hr != S_OK) return hr;
    return RemoveNode(node);
  });
}

// ---------------------------------------------------------------------------
// Creating
// ---------------------------------------------------------------------------

HRESULT CPrintTicketDoc::CreateElement(const WCHAR* qualifiedName, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (!qualifiedName) return E_INVALIDARG;
  if (!document_) return E_PENDING;
  return CatchHresult([&] {
    CComPtr<IXMLDOMNode> node;
    // createNode is used because it takes a namespace; an element made by createElement would
    // belong to none, and the framework queries would miss it. The prefix in qualifiedName must
    // therefore be one for the framework namespace.
    RaiseIfFailed(document_->createNode(CComVariant(static_cast<LONG>(NODE_ELEMENT)),
                                Concat({qualifiedName}), Concat({kPsfNamespaceUri}), &node));
    return node->QueryInterface(__uuidof(IXMLDOMElement), reinterpret_cast<void**>(element));
  });
}

HRESULT CPrintTicketDoc::SetAttribute(IXMLDOMElement* element, const WCHAR* name,
                                      const WCHAR* ns, const WCHAR* value) {
  if (!element || !name || !value) return E_INVALIDARG;
  if (!document_) return E_PENDING;
  return CatchHresult([&] {
    CComPtr<IXMLDOMNode> node;
    // Left null for attributes without a namespace, such as "name". A prefixed attribute such as
    // xsi:type needs its URI here.
    CComBSTR nsText;
    if (ns) nsText = Concat({ns});
    RaiseIfFailed(document_->createNode(CComVariant(static_cast<LONG>(NODE_ATTRIBUTE)), Concat({name}),
                                nsText, &node));
    CComPtr<IXMLDOMAttribute> attribute;
    RaiseIfFailed(attribute.QueryFrom(node));
    RaiseIfFailed(attribute->put_value(CComVariant(value)));
    // setAttributeNode replaces an attribute of the same name, so setting one twice does not
    // produce a duplicate.
    return element->setAttributeNode(attribute, nullptr);
  });
}

// Declares `uri` on the root under `preferred` (or preferred1, preferred2, ...
// when that prefix is taken) when the document has no prefix for it yet.
HRESULT CPrintTicketDoc::EnsurePrefix(CComBSTR* prefix, const WCHAR* preferred,
                                      const WCHAR* uri) {
  // A cached prefix means the root already declares the namespace, so repeated calls cost nothing
  // and add no second declaration.
  if (prefix->Length() > 0) return S_OK;
  CComPtr<IXMLDOMElement> root;
  HRESULT hr = document_->get_documentElement(&root);
  if (FAILED(hr)) return hr;
  if (!root) return E_FAIL;
  for (int n = 0; n < 100; ++n) {
    CWideBuffer candidate;
    if (n == 0) {
      candidate.Assign(preferred);
    } else {
      candidate.Format(u"%s%i", preferred, n);
    }
    CComBSTR attribute = Concat({kXmlnsColon, candidate.Get()});
    CComVariant existing;
    hr = root->getAttribute(attribute, &existing);
    if (FAILED(hr)) return hr;
    // S_OK means that the attribute exists and the prefix is taken; a missing attribute gives
    // S_FALSE. If "psk" is in use, "psk1" is tried next, and so on up to "psk99", before E_FAIL.
    if (hr == S_OK) continue;
    RaiseIfFailed(root->setAttribute(attribute, CComVariant(uri)));
    *prefix = Concat({candidate.Get(), u":"});
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CPrintTicketDoc::DeclarePrivatePrefix() {
  if (!document_) return E_PENDING;
  return CatchHresult([&] {
    EnsureKeywordPrefix(TRUE);
    return S_OK;
  });
}

// Returns the member's own string: the caller must not free it. It raises on failure and may
// change the root, so it belongs inside CatchHresult and suits code that is about to write a name.
BSTR CPrintTicketDoc::EnsureKeywordPrefix(BOOL isPrivate) {
  if (isPrivate) {
    RaiseIfFailed(EnsurePrefix(std::addressof(privatePrefix_), u"ns0000", privateNamespace_));
    return privatePrefix_;
  }
  RaiseIfFailed(EnsurePrefix(std::addressof(pskPrefix_), u"psk", kPskNamespaceUri));
  return pskPrefix_;
}

// Builds a framework element whose name attribute is prefix and name joined, such as "psk:" and
// "PageMediaSize". An empty name is returned as E_INVALIDARG, while DOM failures are raised, so
// callers need both RaiseIfFailed and CatchHresult.
HRESULT CPrintTicketDoc::CreateFrameworkElement(const WCHAR* localName, const WCHAR* prefix,
                                                const WCHAR* name, IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (IsEmpty(name)) return E_INVALIDARG;
  CComPtr<IXMLDOMElement> created;
  RaiseIfFailed(CreateElement(Concat({psfPrefix_, localName}), &created));
  RaiseIfFailed(SetAttribute(created, u"name", nullptr, Concat({prefix, name})));
  *element = created.Detach();
  return S_OK;
}

HRESULT CPrintTicketDoc::CreateValue(const WCHAR* valueType, const WCHAR* valueText,
                                     IXMLDOMElement** value) {
  // Both prefixes must exist before the names below are joined. With an empty one, the attribute
  // would be a plain "type" or its value a plain "integer". With the preferred prefixes, the
  // result is xsi:type with the value "xsd:integer".
  RaiseIfFailed(EnsurePrefix(std::addressof(xsiPrefix_), u"xsi", kXsiNamespaceUri));
  RaiseIfFailed(EnsurePrefix(std::addressof(xsdPrefix_), u"xsd", kXsdNamespaceUri));
  CComPtr<IXMLDOMElement> created;
  RaiseIfFailed(CreateElement(Concat({psfPrefix_, u"Value"}), &created));
  RaiseIfFailed(SetAttribute(created, Concat({xsiPrefix_, u"type"}), kXsiNamespaceUri,
                     Concat({xsdPrefix_, valueType})));
  RaiseIfFailed(created->put_text(Concat({valueText})));
  *value = created.Detach();
  return S_OK;
}

HRESULT CPrintTicketDoc::CreateWithValue(const WCHAR* localName, const WCHAR* prefix,
                                         const WCHAR* name, const WCHAR* valueType,
                                         const WCHAR* valueText, IXMLDOMElement** element,
                                         IXMLDOMElement** value) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (value) *value = nullptr;
  // Checked before anything is created, so a bad argument leaves no new declaration on the root.
  if (!valueType || !valueText) return E_INVALIDARG;
  return CatchHresult([&] {
    CComPtr<IXMLDOMElement> created;
    RaiseIfFailed(CreateFrameworkElement(localName, prefix, name, &created));
    CComPtr<IXMLDOMElement> createdValue;
    RaiseIfFailed(CreateValue(valueType, valueText, &createdValue));
    RaiseIfFailed(created->appendChild(createdValue, nullptr));
    *element = created.Detach();
    if (value) *value = createdValue.Detach();
    return S_OK;
  });
}

HRESULT CPrintTicketDoc::CreateProperty(const WCHAR* prefix, const WCHAR* name,
                                        IXMLDOMElement** property) {
  return CatchHresult([&] { return CreateFrameworkElement(u"Property", prefix, name, property); });
}

HRESULT CPrintTicketDoc::CreatePropertyWithValue(const WCHAR* prefix, const WCHAR* name,
                                                 const WCHAR* valueType, const WCHAR* valueText,
                                                 IXMLDOMElement** property,
                                                 IXMLDOMElement** value) {
  return CreateWithValue(u"Property", prefix, name, valueType, valueText, property, value);
}

HRESULT CPrintTicketDoc::CreateIntProperty(const WCHAR* prefix, const WCHAR* name, INT number,
                                           IXMLDOMElement** property, IXMLDOMElement** value) {
  // DecimalText can raise, hence the wrapper around a call that already catches its own failures.
  // The temporary text lives until CreateWithValue returns, by which time it has been copied into
  // the DOM.
  return CatchHresult([&] {
    return CreateWithValue(u"Property", prefix, name, u"integer", DecimalText(number), property,
                           value);
  });
}

HRESULT CPrintTicketDoc::CreateScoredProperty(const WCHAR* prefix, const WCHAR* name,
                                              IXMLDOMElement** property) {
  return CatchHresult([&] { return CreateFrameworkElement(u"ScoredProperty", prefix, name, property); });
}

HRESULT CPrintTicketDoc::CreateScoredPropertyWithValue(const WCHAR* prefix, const WCHAR* name,
                                                       const WCHAR* valueType,
                                                       const WCHAR* valueText,
                                                       IXMLDOMElement** property,
                                                       IXMLDOMElement** value) {
  return CreateWithValue(u"ScoredProperty", prefix, name, valueType, valueText, property, value);
}

HRESULT CPrintTicketDoc::CreateIntScoredProperty(const WCHAR* prefix, const WCHAR* name,
                                                 INT number, IXMLDOMElement** property,
                                                 IXMLDOMElement** value) {
  return CatchHresult([&] {
    return CreateWithValue(u"ScoredProperty", prefix, name, u"integer", DecimalText(number),
                           property, value);
  });
}

HRESULT CPrintTicketDoc::AppendScoredProperty(const WCHAR* prefix, const WCHAR* name,
                                              IXMLDOMNode* parent, IXMLDOMElement** property) {
  if (!property) return E_POINTER;
  *property = nullptr;
  if (!parent) return E_POINTER;
  return CatchHresult([&] {
    CComPtr<IXMLDOMElement> created;
    RaiseIfFailed(CreateFrameworkElement(u"ScoredProperty", prefix, name, &created));
    // Unlike the other Create methods, this one places the element in the tree. *property is set
    // after the append, so a failed append hands nothing out.
    RaiseIfFailed(parent->appendChild(created, nullptr));
    *property = created.Detach();
    return S_OK;
  });
}

// The Option is created without a name, for the caller to fill in or to use as a container for
// scored properties. Asking for a keyword prefix can add its declaration to the root, even though
// the feature itself is still detached.
HRESULT CPrintTicketDoc::CreateFeature(BOOL isPrivate, const WCHAR* name,
                                       IXMLDOMElement** feature, IXMLDOMElement** option) {
  if (!feature || !option) return E_POINTER;
  *feature = nullptr;
  *option = nullptr;
  return CatchHresult([&] {
    CComPtr<IXMLDOMElement> createdFeature;
    RaiseIfFailed(CreateFrameworkElement(u"Feature", EnsureKeywordPrefix(isPrivate), name,
                                 &createdFeature));
    CComPtr<IXMLDOMElement> createdOption;
    RaiseIfFailed(CreateElement(Concat({psfPrefix_, u"Option"}), &createdOption));
    RaiseIfFailed(createdFeature->appendChild(createdOption, nullptr));
    *feature = createdFeature.Detach();
    *option = createdOption.Detach();
    return S_OK;
  });
}

HRESULT CPrintTicketDoc::CreateFeatureWithOption(BOOL featureIsPrivate, const WCHAR* name,
                                                 BOOL optionIsPrivate, const WCHAR* optionName,
                                                 IXMLDOMElement** feature,
                                                 IXMLDOMElement** option) {
  if (!feature || !option) return E_POINTER;
  *feature = nullptr;
  *option = nullptr;
  if (IsEmpty(optionName)) return E_INVALIDARG;
  return CatchHresult([&] {
    CComPtr<IXMLDOMElement> createdFeature;
    CComPtr<IXMLDOMElement> createdOption;
    RaiseIfFailed(CreateFeature(featureIsPrivate, name, &createdFeature, &createdOption));
    // Feature and option choose their prefixes separately, so a public feature can hold a private
    // option. Both name attributes have no namespace of their own; the prefix is part of the
    // value.
    CComBSTR qualified = Concat({EnsureKeywordPrefix(optionIsPrivate), optionName});
    RaiseIfFailed(createdOption->setAttribute(CComBSTR(u"name"), CComVariant(qualified.Get())));
    *feature = createdFeature.Detach();
    *option = createdOption.Detach();
    return S_OK;
  });
}

// Makes the two halves of a parameter under one prefixed name, the name by which GetValueText
// later pairs them. The init is required and the reference optional; the caller attaches each in
// its own place.
HRESULT CPrintTicketDoc::CreateParameter(const WCHAR* prefix, const WCHAR* name,
                                         const WCHAR* valueType, const WCHAR* valueText,
                                         IXMLDOMElement** reference, IXMLDOMElement** init) {
  if (!init) return E_POINTER;
  *init = nullptr;
  if (reference) *reference = nullptr;
  return CatchHresult([&] {
    CComPtr<IXMLDOMElement> createdReference;
    if (reference) RaiseIfFailed(CreateFrameworkElement(u"ParameterRef", prefix, name, &createdReference));
    CComPtr<IXMLDOMElement> createdInit;
    RaiseIfFailed(CreateWithValue(u"ParameterInit", prefix, name, valueType, valueText, &createdInit,
                          nullptr));
    *init = createdInit.Detach();
    // Both outputs are handed over together at the end, so a failure while building the init does
    // not leave the caller with a lone reference.
    if (reference) *reference = createdReference.Detach();
    return S_OK;
  });
}

HRESULT CPrintTicketDoc::CreateIntParameter(const WCHAR* name, INT number,
                                            IXMLDOMElement** reference, IXMLDOMElement** init) {
  return CatchHresult([&] {
    // Integer parameters use the public keyword prefix, which is declared on the root first if the
    // document lacks it.
    return CreateParameter(EnsureKeywordPrefix(FALSE), name, u"integer", DecimalText(number), reference, init);
  });
}
