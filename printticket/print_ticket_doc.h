// A PrintTicket or PrintCapabilities document held as a DOM, with the
// namespace prefixes it declares on its root, and the queries, removals and
// element creation the filters need.
//
// Names are qualified with the document's own prefixes: a ticket that binds
// the keywords namespace to ns0000 is queried with ns0000:PageMediaSize. A
// prefix is null when the root does not declare that namespace; queries then
// use the bare local name, which does not match qualified names in the ticket.
//
// Results: S_OK; S_FALSE where said (nothing matched, nothing to remove);
// E_NOTFOUND (HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) from the reading operations
// when the element looked for is absent; other failures (XML layer, memory)
// unchanged. Apart from the constructor nothing raises.
#pragma once

#include "platform/com/com.h"
#include "platform/xml/msxml.h"

class CPrintTicketDoc {
 public:
  // rootName: local name of the root ("PrintTicket" or "PrintCapabilities");
  // privateNamespace: the private keywords namespace URI; both copied.
  // document: borrowed and kept (AddRef). Sets the document's selection
  // language and namespaces and discovers the prefixes. Raises CXDException:
  // E_PENDING for a null document; E_FAIL when the root does not declare the
  // framework namespace with a prefix, or declares a searched namespace as its
  // default namespace; a failure of the XML layer unchanged.
  CPrintTicketDoc(const WCHAR* rootName, const WCHAR* privateNamespace,
                  IXMLDOMDocument2* document);
  virtual ~CPrintTicketDoc();
  CPrintTicketDoc(const CPrintTicketDoc&) = delete;
  CPrintTicketDoc& operator=(const CPrintTicketDoc&) = delete;

  // The wrapped document, borrowed.
  IXMLDOMDocument2* Document() const { return document_; }
  // Prefixes with their colon ("psk:"), borrowed; null when undeclared.
  BSTR RootName() const { return rootName_.Get(); }
  BSTR PsfPrefix() const { return psfPrefix_.Get(); }
  BSTR PskPrefix() const { return pskPrefix_.Get(); }
  BSTR XsiPrefix() const { return xsiPrefix_.Get(); }
  BSTR XsdPrefix() const { return xsdPrefix_.Get(); }
  BSTR PrivatePrefix() const { return privatePrefix_.Get(); }
  BSTR PrivateNamespace() const { return privateNamespace_.Get(); }

  // ---- Namespaces -------------------------------------------------------
  // The prefix (with ":" appended) of the first root attribute whose value is
  // `uri`, into *prefix (a BSTR already there is freed). S_FALSE when no root
  // attribute has that value, or the document has no root of `rootName`
  // (*prefix unchanged). E_FAIL when that attribute is not a prefixed
  // namespace declaration (a default namespace "xmlns" included). E_POINTER,
  // E_INVALIDARG for an empty uri.
  HRESULT FindPrefix(const WCHAR* uri, BSTR* prefix);

  // ---- Selection primitives ---------------------------------------------
  // First node of `query` into *node (a node already there is released).
  // S_FALSE + null when nothing matches; E_INVALIDARG for an empty query.
  HRESULT SelectNode(const WCHAR* query, IXMLDOMNode** node);
  // All nodes of `query` into *nodes (a list already there is released);
  // E_FAIL for an empty query.
  HRESULT SelectNodes(const WCHAR* query, IXMLDOMNodeList** nodes);
  // Text of the attribute `name` of `node` into *text (set null first);
  // S_FALSE when absent; E_INVALIDARG for an empty name.
  HRESULT GetAttribute(IXMLDOMNode* node, const WCHAR* name, BSTR* text);
  // Detaches `node` from its parent; S_FALSE when it has none.
  HRESULT RemoveNode(IXMLDOMNode* node);
  // The root element into *node; S_FALSE when there is none of `rootName`.
  HRESULT GetRootElement(IXMLDOMNode** node);

  // ---- Reading (E_NOTFOUND when absent) ---------------------------------
  // Whether a Feature psk:<name> exists.
  HRESULT HasFeature(const WCHAR* name);
  // Whether `query` selects a node.
  HRESULT HasNode(const WCHAR* query);
  // Selected option of Feature <prefix><feature>: the first Option (its name
  // attribute, or without one its text) or OptionName value. *option (set null
  // first) receives the name without the psk or private prefix; *isPrivate
  // (optional) is 1 when it carried the private prefix, else 0. An Option that
  // names nothing (empty name, neither name nor text) is E_NOTFOUND.
  HRESULT GetFeatureOption(const WCHAR* prefix, const WCHAR* feature, BSTR* option,
                           INT* isPrivate);
  // The same for the sub-feature <prefix2><feature2> of <prefix1><feature1>;
  // only the Option's name attribute counts (an Option without one, or with
  // an empty one, is E_NOTFOUND). *option is freed and nulled
  // first. E_INVALIDARG for an empty feature name.
  HRESULT GetSubFeatureOption(const WCHAR* prefix1, const WCHAR* feature1, const WCHAR* prefix2,
                              const WCHAR* feature2, BSTR* option, INT* isPrivate);
  // Value of ScoredProperty psk:<property> of Feature psk:<feature> (a
  // ParameterRef is resolved to its ParameterInit's value).
  HRESULT GetScoredPropertyText(const WCHAR* feature, const WCHAR* property, BSTR* text);
  // The same read as a decimal integer (_wtoi rules).
  HRESULT GetScoredPropertyInt(const WCHAR* feature, const WCHAR* property, INT* value);
  // Value of the node `query` selects (as GetValueText).
  HRESULT GetNodeValueText(const WCHAR* query, BSTR* text);
  HRESULT GetNodeValueInt(const WCHAR* query, INT* value);
  // Value text of the node `query` selects: its psf:Value child, or else the
  // ParameterInit its psf:ParameterRef child names (anywhere in the
  // document). S_OK, or S_FALSE (*text null) when any step finds nothing.
  HRESULT GetValueText(const WCHAR* query, BSTR* text);
  // Removes a leading private prefix (only when isPrivate is given; then
  // *isPrivate = 1) or else a leading psk prefix from *name; other names stay.
  // *isPrivate is 0 unless the private prefix was removed. E_POINTER,
  // E_INVALIDARG for an empty name.
  HRESULT StripPrefix(BSTR* name, INT* isPrivate);

  // ---- Removing (absence is S_FALSE) ------------------------------------
  // Every Feature psk:<name>, with the ParameterInits its ParameterRefs name.
  HRESULT RemoveFeature(const WCHAR* name);
  // The first Property <private>:<name>.
  HRESULT RemoveProperty(const WCHAR* name);
  // The first ParameterInit psk:<name>.
  HRESULT RemoveParameterInit(const WCHAR* name);

  // ---- Creating -----------------------------------------------------------
  // Declares the private keywords namespace on the root (as ns0000:, or the
  // first free ns0000<n>:) when the document has no prefix for it, so that
  // PrivatePrefix() is set afterwards. S_OK, or a failure of the XML layer.
  HRESULT DeclarePrivatePrefix();

  // New framework-namespace elements with the document's psf prefix, not
  // inserted unless said; handed out as new references (out pointers set null
  // first; an optional one may be null). A Value's xsi:type is
  // "<xsd>:<valueType>"; when the root lacks the xsi or xsd declaration it is
  // added (prefixes xsi:, xsd:) so the written ticket stays valid.
  HRESULT CreateElement(const WCHAR* qualifiedName, IXMLDOMElement** element);
  // Sets attribute `name` (namespace `ns`, may be null) of `element` to `value`.
  HRESULT SetAttribute(IXMLDOMElement* element, const WCHAR* name, const WCHAR* ns,
                       const WCHAR* value);
  // <psf>Property name="<prefix><name>".
  HRESULT CreateProperty(const WCHAR* prefix, const WCHAR* name, IXMLDOMElement** property);
  // ... holding <psf>Value xsi:type="<xsd><valueType>" with `valueText`;
  // *value (optional) receives the Value element.
  HRESULT CreatePropertyWithValue(const WCHAR* prefix, const WCHAR* name, const WCHAR* valueType,
                                  const WCHAR* valueText, IXMLDOMElement** property,
                                  IXMLDOMElement** value);
  // ... with an xsd:integer value in decimal.
  HRESULT CreateIntProperty(const WCHAR* prefix, const WCHAR* name, INT number,
                            IXMLDOMElement** property, IXMLDOMElement** value);
  // The same three with <psf>ScoredProperty.
  HRESULT CreateScoredProperty(const WCHAR* prefix, const WCHAR* name,
                               IXMLDOMElement** property);
  HRESULT CreateScoredPropertyWithValue(const WCHAR* prefix, const WCHAR* name,
                                        const WCHAR* valueType, const WCHAR* valueText,
                                        IXMLDOMElement** property, IXMLDOMElement** value);
  HRESULT CreateIntScoredProperty(const WCHAR* prefix, const WCHAR* name, INT number,
                                  IXMLDOMElement** property, IXMLDOMElement** value);
  // A new ScoredProperty appended to `parent`.
  HRESULT AppendScoredProperty(const WCHAR* prefix, const WCHAR* name, IXMLDOMNode* parent,
                               IXMLDOMElement** property);
  // <psf>Feature name="<psk or private><name>" holding an empty <psf>Option.
  HRESULT CreateFeature(BOOL isPrivate, const WCHAR* name, IXMLDOMElement** feature,
                        IXMLDOMElement** option);
  // ... whose Option is named "<psk or private><optionName>".
  HRESULT CreateFeatureWithOption(BOOL featureIsPrivate, const WCHAR* name,
                                  BOOL optionIsPrivate, const WCHAR* optionName,
                                  IXMLDOMElement** feature, IXMLDOMElement** option);
  // <psf>ParameterRef name="<prefix><name>" (*reference optional) and
  // <psf>ParameterInit of the same name holding a typed Value.
  HRESULT CreateParameter(const WCHAR* prefix, const WCHAR* name, const WCHAR* valueType,
                          const WCHAR* valueText, IXMLDOMElement** reference,
                          IXMLDOMElement** init);
  // psk parameter with an xsd:integer value.
  HRESULT CreateIntParameter(const WCHAR* name, INT number, IXMLDOMElement** reference,
                             IXMLDOMElement** init);

 private:
  HRESULT SetSelectionNamespaces(const WCHAR* psfName);
  HRESULT RemoveReferencedParameterInits(const WCHAR* featureQuery);
  HRESULT FindOption(const WCHAR* query, bool textFallback, BSTR* option, INT* isPrivate);
  HRESULT CreateFrameworkElement(const WCHAR* localName, const WCHAR* prefix, const WCHAR* name,
                                 IXMLDOMElement** element);
  HRESULT CreateValue(const WCHAR* valueType, const WCHAR* valueText, IXMLDOMElement** value);
  HRESULT CreateWithValue(const WCHAR* localName, const WCHAR* prefix, const WCHAR* name,
                          const WCHAR* valueType, const WCHAR* valueText,
                          IXMLDOMElement** element, IXMLDOMElement** value);
  HRESULT EnsurePrefix(CComBSTR* prefix, const WCHAR* preferred, const WCHAR* uri);
  // The psk or private prefix, declared first when missing; raises CXDException.
  BSTR EnsureKeywordPrefix(BOOL isPrivate);

  CComPtr<IXMLDOMDocument2> document_;
  CComBSTR rootName_;
  CComBSTR xsdPrefix_;
  CComBSTR xsiPrefix_;
  CComBSTR psfPrefix_;
  CComBSTR pskPrefix_;
  CComBSTR privatePrefix_;
  CComBSTR privateNamespace_;
};
