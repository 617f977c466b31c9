// XML document object model with XPath selection, and a streaming SAX reader,
// in the shape the filter code expects (DOMDocument60 / SAXXMLReader60). Built
// on libxml2. Every object is created with CoCreateInstance:
//
//   CComPtr<IXMLDOMDocument2> doc;
//   CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER,
//                    __uuidof(IXMLDOMDocument2), reinterpret_cast<void**>(&doc));
//
// Conventions shared by every method below:
// - Out pointers must not be null (E_POINTER, checked first); on failure an out
//   interface pointer is null and an out BSTR is null. Interfaces handed out are
//   new references owned by the caller; BSTRs handed out are the caller's to free.
// - "Absent" (no match, no attribute, no sibling) is S_FALSE with a null result.
// - Safety: a document type declaration (<!DOCTYPE ...>) fails every load and
//   parse (XML_E_DTD_PROHIBITED); no external entity, external subset, XInclude
//   or network resource is ever read; libxml2's normal size and depth limits
//   apply (XML_E_LIMIT when exceeded).
// - Text is UTF-16 in BSTRs; documents are read in any encoding libxml2 detects
//   (UTF-8 without a declaration) and always written as UTF-8.
#pragma once

#include "platform/com/com.h"

// ---------------------------------------------------------------------------
// Result codes of the XML layer (all failures)
// ---------------------------------------------------------------------------
constexpr HRESULT XML_E_MALFORMED = MakeHresult(0xC00CE501);       // not well-formed XML
constexpr HRESULT XML_E_DTD_PROHIBITED = MakeHresult(0xC00CE502);  // <!DOCTYPE> met
constexpr HRESULT XML_E_LIMIT = MakeHresult(0xC00CE503);           // size/depth/entity limit
constexpr HRESULT XML_E_XPATH = MakeHresult(0xC00CE504);           // bad or non-node-set XPath
constexpr HRESULT XML_E_UNBOUND_PREFIX = MakeHresult(0xC00CE505);  // prefix without declaration
constexpr HRESULT XML_E_EMPTY = MakeHresult(0xC00CE506);           // no document element
constexpr HRESULT XML_E_WRONG_NODE = MakeHresult(0xC00CE507);      // operation invalid for node type

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;

// ---------------------------------------------------------------------------
// DOM
// ---------------------------------------------------------------------------
// Node identity: asking twice for the same node gives the same object, so
// pointers compare equal. A node removed from its tree stays usable (and can
// be inserted again, also into another document) while referenced.
struct IXMLDOMNode : IUnknown {
  // Qualified name as written ("psf:Feature"); "#text", "#comment",
  // "#cdata-section", "#document" for the other kinds; a PI gives its target.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // VT_BSTR for attributes, text, CDATA, comments and PIs; VT_NULL (S_FALSE)
  // for elements and the document.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  // Value converted to text (VariantChangeType); elements/document: XML_E_WRONG_NODE.
  virtual HRESULT put_nodeValue(VARIANT value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // Parent, or S_FALSE + null for the document, an attribute and a detached node.
  virtual HRESULT get_parentNode(IXMLDOMNode** parent) = 0;
  // A live list of the children (attributes are not children).
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_lastChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_previousSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  // Elements: their live attribute map; other kinds: S_FALSE + null.
  virtual HRESULT get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
  // Inserts newChild before refChild (VT_UNKNOWN holding a child of this node),
  // or appends when refChild is VT_EMPTY, VT_NULL or a null VT_UNKNOWN. A node
  // that already stands elsewhere is moved. *out (optional, may be null)
  // receives the inserted node. Inserting an ancestor of this node or an
  // attribute: E_INVALIDARG; a refChild that is not a child: E_INVALIDARG.
  virtual HRESULT insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** out) = 0;
  // Replaces oldChild by newChild; *out (optional) receives oldChild, detached.
  virtual HRESULT replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild,
                               IXMLDOMNode** out) = 0;
  // Detaches child; *out (optional) receives it. Not a child: E_INVALIDARG.
  virtual HRESULT removeChild(IXMLDOMNode* child, IXMLDOMNode** out) = 0;
  // insertBefore with no reference node.
  virtual HRESULT appendChild(IXMLDOMNode* newChild, IXMLDOMNode** out) = 0;
  // *has = VARIANT_TRUE (S_OK) or VARIANT_FALSE (S_FALSE).
  virtual HRESULT hasChildNodes(VARIANT_BOOL* has) = 0;
  // The owning document; the document itself answers S_FALSE + null.
  virtual HRESULT get_ownerDocument(IXMLDOMDocument** document) = 0;
  // A detached copy (with attributes; with descendants when deep is true).
  virtual HRESULT cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) = 0;
  // Concatenated text of the node and its descendants, with leading and
  // trailing white space trimmed for elements and the document.
  virtual HRESULT get_text(BSTR* text) = 0;
  // Replaces the children (elements) or the value (other kinds) with the text.
  virtual HRESULT put_text(BSTR text) = 0;
  // The node's text (as get_text) as VT_BSTR, whatever its xsi:type: callers
  // convert with VariantChangeType when they need a number.
  virtual HRESULT get_nodeTypedValue(VARIANT* value) = 0;
  // Sets the text from a value of any type VariantChangeType turns into text.
  virtual HRESULT put_nodeTypedValue(VARIANT value) = 0;
  // Markup of the node and its descendants without an XML declaration; the
  // namespace declarations its names need are added where not in scope.
  virtual HRESULT get_xml(BSTR* xml) = 0;
  // XPath 1.0 with this node as context; only the prefixes of the document's
  // "SelectionNamespaces" resolve. First match in document order, or S_FALSE
  // + null. A bad query, or one that gives no node-set: XML_E_XPATH.
  virtual HRESULT selectSingleNode(BSTR query, IXMLDOMNode** node) = 0;
  // All matches in document order (possibly none: S_OK, empty list).
  virtual HRESULT selectNodes(BSTR query, IXMLDOMNodeList** nodes) = 0;
  // Namespace URI of the node's name ("" when none; S_FALSE for a null name).
  virtual HRESULT get_namespaceURI(BSTR* uri) = 0;
  // Prefix of the name, "" when none.
  virtual HRESULT get_prefix(BSTR* prefix) = 0;
  // Local part of the name.
  virtual HRESULT get_baseName(BSTR* name) = 0;
};
COM_INTERFACE_ID(IXMLDOMNode, IID_IXMLDOMNode);

// An ordered collection of nodes with a cursor for nextNode.
struct IXMLDOMNodeList : IUnknown {
  // Node at 0-based index; out of range: S_FALSE + null.
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  // The node at the cursor, then advances; at the end S_FALSE + null.
  virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
  // Moves the cursor back to the first node.
  virtual HRESULT reset() = 0;
};
COM_INTERFACE_ID(IXMLDOMNodeList, IID_IXMLDOMNodeList);

// The attributes of an element, live. Namespace declarations (xmlns,
// xmlns:p) are attributes here: first the declarations in the order written,
// then the other attributes in the order written.
struct IXMLDOMNamedNodeMap : IUnknown {
  // By qualified name as written ("name", "xsi:type", "xmlns:psf"); absent: S_FALSE + null.
  virtual HRESULT getNamedItem(BSTR name, IXMLDOMNode** item) = 0;
  // Adds an attribute node (replacing one of the same qualified name); *out
  // (optional) receives it. Not an attribute: E_INVALIDARG.
  virtual HRESULT setNamedItem(IXMLDOMNode* item, IXMLDOMNode** out) = 0;
  // Removes by qualified name; *out (optional) receives the removed node. Absent: S_FALSE.
  virtual HRESULT removeNamedItem(BSTR name, IXMLDOMNode** out) = 0;
  virtual HRESULT get_item(LONG index, IXMLDOMNode** item) = 0;
  virtual HRESULT get_length(LONG* length) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** item) = 0;
  virtual HRESULT reset() = 0;
};
COM_INTERFACE_ID(IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap);

struct IXMLDOMAttribute : IXMLDOMNode {
  // Qualified name.
  virtual HRESULT get_name(BSTR* name) = 0;
  // VT_BSTR.
  virtual HRESULT get_value(VARIANT* value) = 0;
  // Any value VariantChangeType turns into text.
  virtual HRESULT put_value(VARIANT value) = 0;
};
COM_INTERFACE_ID(IXMLDOMAttribute, IID_IXMLDOMAttribute);

struct IXMLDOMElement : IXMLDOMNode {
  virtual HRESULT get_tagName(BSTR* name) = 0;
  // By qualified name (namespace declarations included): VT_BSTR, or S_FALSE + VT_NULL.
  virtual HRESULT getAttribute(BSTR name, VARIANT* value) = 0;
  // Creates or replaces the attribute of that qualified name; the value is
  // converted to text. A prefixed name takes the namespace the prefix has in
  // scope ("xmlns:p" declares p; the element's own prefix counts); an unbound
  // prefix: XML_E_UNBOUND_PREFIX. An invalid name: E_INVALIDARG.
  virtual HRESULT setAttribute(BSTR name, VARIANT value) = 0;
  // Absent: S_FALSE.
  virtual HRESULT removeAttribute(BSTR name) = 0;
  virtual HRESULT getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) = 0;
  // Adds a detached attribute (one still on another element: E_INVALIDARG);
  // *old (optional) receives the replaced attribute of the same name, or null.
  virtual HRESULT setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** old) = 0;
  // Descendant elements with that qualified name ("*" for all), document order.
  virtual HRESULT getElementsByTagName(BSTR name, IXMLDOMNodeList** elements) = 0;
};
COM_INTERFACE_ID(IXMLDOMElement, IID_IXMLDOMElement);

struct IXMLDOMText : IXMLDOMNode {
  // The text (same as nodeValue).
  virtual HRESULT get_data(BSTR* data) = 0;
  virtual HRESULT put_data(BSTR data) = 0;
};
COM_INTERFACE_ID(IXMLDOMText, IID_IXMLDOMText);

// Why the last load failed. errorCode 0 (and S_FALSE from get_errorCode) after
// a successful load.
struct IXMLDOMParseError : IUnknown {
  // One of the XML_E_* codes.
  virtual HRESULT get_errorCode(LONG* code) = 0;
  // A one-line description (libxml2's message); "" when none.
  virtual HRESULT get_reason(BSTR* reason) = 0;
  // 1-based line and column of the fault; 0 when unknown.
  virtual HRESULT get_line(LONG* line) = 0;
  virtual HRESULT get_linepos(LONG* linepos) = 0;
  // The text of the faulty line, when known ("" otherwise).
  virtual HRESULT get_srcText(BSTR* text) = 0;
};
COM_INTERFACE_ID(IXMLDOMParseError, IID_IXMLDOMParseError);

// The document. Loading replaces the whole content; a failed load leaves the
// document empty and sets the parse error. Nodes of the previous content stay
// valid (detached) while referenced.
//
// The document also answers IStream (QueryInterface(IID_IStream)):
// - Reading gives the document serialised as UTF-8 with an XML declaration
//   (the same bytes as save). The bytes are produced by the first Read after
//   the object was created, after a Seek to 0, or after a Read that reported
//   the end (0 bytes); later Reads continue through those bytes even if the
//   document changes meanwhile. So reading to the end twice gives the document
//   twice, each time as it was when that reading began.
// - Writing collects bytes. The written bytes are parsed into the document,
//   replacing its content (like load), when the DOM is used next (any method
//   of the document or of its nodes that reads or changes it), at a Seek to 0,
//   or at Commit. A Seek to 0 or Commit returns the failure of that parse; a
//   DOM method meets an empty document with the parse error set.
// - Seek(0, STREAM_SEEK_CUR) gives the read position; Seek(n, STREAM_SEEK_SET)
//   moves the read position within the current serialisation; Stat gives its
//   size (cbSize). SetSize, CopyTo, LockRegion, UnlockRegion, Clone, Revert:
//   STG_E_INVALIDFUNCTION (CopyTo is supported).
struct IXMLDOMDocument : IXMLDOMNode {
  // Root element, or S_FALSE + null.
  virtual HRESULT get_documentElement(IXMLDOMElement** element) = 0;
  // Replaces (or sets) the root element; the element is moved here.
  virtual HRESULT putref_documentElement(IXMLDOMElement* element) = 0;
  // Element without namespace; the name is kept as given, so a prefixed name
  // is written as is. An invalid name: E_INVALIDARG.
  virtual HRESULT createElement(BSTR tagName, IXMLDOMElement** element) = 0;
  virtual HRESULT createTextNode(BSTR data, IXMLDOMText** text) = 0;
  virtual HRESULT createAttribute(BSTR name, IXMLDOMAttribute** attribute) = 0;
  // type: NODE_ELEMENT, NODE_ATTRIBUTE, NODE_TEXT, NODE_CDATA_SECTION,
  // NODE_COMMENT (VT_I4, or its decimal text) — others E_INVALIDARG. name is the
  // qualified name; namespaceURI (may be null or "") the namespace of the name.
  // The prefix gets declared on output wherever not already in scope.
  virtual HRESULT createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) = 0;
  // source: VT_UNKNOWN holding an IStream or ISequentialStream (read from its
  // current position to the end), or VT_BSTR holding a file path. *ok (may be
  // null) receives VARIANT_TRUE (S_OK) or VARIANT_FALSE (S_FALSE: the input is
  // not acceptable XML, the parse error tells why). A null stream or another
  // type: E_INVALIDARG; a failing Read: its HRESULT; a file that cannot be
  // opened: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND / ERROR_ACCESS_DENIED).
  virtual HRESULT load(VARIANT source, VARIANT_BOOL* ok) = 0;
  // Parses XML text (any encoding declaration inside is ignored); results as load.
  virtual HRESULT loadXML(BSTR xml, VARIANT_BOOL* ok) = 0;
  // dest: VT_UNKNOWN holding an IStream or ISequentialStream (written at its
  // position), or VT_BSTR holding a file path (created or truncated). UTF-8
  // with an XML declaration. An empty document: XML_E_EMPTY.
  virtual HRESULT save(VARIANT dest) = 0;
  virtual HRESULT get_parseError(IXMLDOMParseError** error) = 0;
  // Accepted; loading is always synchronous.
  virtual HRESULT put_async(VARIANT_BOOL async) = 0;
  // Accepted; no validation is ever done (there is no DTD).
  virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;
  // Accepted; nothing external is ever resolved.
  virtual HRESULT put_resolveExternals(VARIANT_BOOL resolve) = 0;
  // False (the default): text nodes made only of white space are dropped when
  // loading. True: they are kept.
  virtual HRESULT put_preserveWhiteSpace(VARIANT_BOOL preserve) = 0;
};
COM_INTERFACE_ID(IXMLDOMDocument, IID_IXMLDOMDocument);

struct IXMLDOMDocument2 : IXMLDOMDocument {
  // "SelectionLanguage": VT_BSTR "XPath" (anything else: E_INVALIDARG).
  // "SelectionNamespaces": VT_BSTR of declarations "xmlns:p='uri' xmlns:q=\"uri\"",
  //   separated by white space; replaces the previous set; malformed: E_INVALIDARG.
  // "MaxXMLSize": an integer, the largest document a load takes, in kB (0,
  //   the default: no limit); a larger one fails the load with XML_E_LIMIT
  //   once that much was read. Negative or not an integer: E_INVALIDARG.
  // "ProhibitDTD", "NewParser", "AllowDocumentFunction", "AllowXsltScript",
  //   "ResolveExternals", "ValidateOnParse", "MaxElementDepth",
  //   "UseInlineSchema": accepted and ignored (DTDs stay prohibited; the
  //   parser's depth limit holds). Other names: E_INVALIDARG.
  virtual HRESULT setProperty(BSTR name, VARIANT value) = 0;
  // The value last set ("SelectionLanguage" is "XPath"); unknown names: E_INVALIDARG.
  virtual HRESULT getProperty(BSTR name, VARIANT* value) = 0;
};
COM_INTERFACE_ID(IXMLDOMDocument2, IID_IXMLDOMDocument2);

// ---------------------------------------------------------------------------
// SAX
// ---------------------------------------------------------------------------
// Every string handed to a handler is UTF-16 with its length in code units,
// zero-terminated, and valid only during the call.

struct ISAXLocator : IUnknown {
  // 1-based position of the parser in the input.
  virtual HRESULT getColumnNumber(int* column) = 0;
  virtual HRESULT getLineNumber(int* line) = 0;
  // Always the empty text (borrowed, static).
  virtual HRESULT getPublicId(const WCHAR** id) = 0;
  virtual HRESULT getSystemId(const WCHAR** id) = 0;
};
COM_INTERFACE_ID(ISAXLocator, IID_ISAXLocator);

// The attributes of one start tag, namespace declarations included, in the
// order written. A declaration has the empty URI, qualified name "xmlns" or
// "xmlns:p" and local name "xmlns" or "p". Index out of range: E_INVALIDARG.
struct ISAXAttributes : IUnknown {
  virtual HRESULT getLength(int* length) = 0;
  virtual HRESULT getURI(int index, const WCHAR** uri, int* uriLength) = 0;
  virtual HRESULT getLocalName(int index, const WCHAR** local, int* localLength) = 0;
  virtual HRESULT getQName(int index, const WCHAR** qname, int* qnameLength) = 0;
  virtual HRESULT getName(int index, const WCHAR** uri, int* uriLength, const WCHAR** local,
                          int* localLength, const WCHAR** qname, int* qnameLength) = 0;
  // Absent: E_INVALIDARG.
  virtual HRESULT getIndexFromName(const WCHAR* uri, int uriLength, const WCHAR* local,
                                   int localLength, int* index) = 0;
  virtual HRESULT getIndexFromQName(const WCHAR* qname, int qnameLength, int* index) = 0;
  // Always "CDATA".
  virtual HRESULT getType(int index, const WCHAR** type, int* typeLength) = 0;
  virtual HRESULT getTypeFromName(const WCHAR* uri, int uriLength, const WCHAR* local,
                                  int localLength, const WCHAR** type, int* typeLength) = 0;
  virtual HRESULT getTypeFromQName(const WCHAR* qname, int qnameLength, const WCHAR** type,
                                   int* typeLength) = 0;
  // Value with entity and character references resolved.
  virtual HRESULT getValue(int index, const WCHAR** value, int* valueLength) = 0;
  virtual HRESULT getValueFromName(const WCHAR* uri, int uriLength, const WCHAR* local,
                                   int localLength, const WCHAR** value, int* valueLength) = 0;
  virtual HRESULT getValueFromQName(const WCHAR* qname, int qnameLength, const WCHAR** value,
                                    int* valueLength) = 0;
};
COM_INTERFACE_ID(ISAXAttributes, IID_ISAXAttributes);

// Receives the parse. A method that returns a failure stops the parse, and
// ISAXXMLReader::parse returns that HRESULT. Events: putDocumentLocator,
// startDocument, then per element startPrefixMapping for each declaration,
// startElement, content, endElement, endPrefixMapping for each declaration;
// endDocument after the root element. Comments are not reported; CDATA
// sections and white space arrive through characters.
struct ISAXContentHandler : IUnknown {
  // The locator is borrowed and valid during the parse.
  virtual HRESULT putDocumentLocator(ISAXLocator* locator) = 0;
  virtual HRESULT startDocument() = 0;
  virtual HRESULT endDocument() = 0;
  virtual HRESULT startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri,
                                     int uriLength) = 0;
  virtual HRESULT endPrefixMapping(const WCHAR* prefix, int prefixLength) = 0;
  // Names as written: qname "x:Key" or "FixedPage"; namespaceUri "" when none.
  virtual HRESULT startElement(const WCHAR* namespaceUri, int namespaceUriLength,
                               const WCHAR* localName, int localNameLength, const WCHAR* qName,
                               int qNameLength, ISAXAttributes* attributes) = 0;
  virtual HRESULT endElement(const WCHAR* namespaceUri, int namespaceUriLength,
                             const WCHAR* localName, int localNameLength, const WCHAR* qName,
                             int qNameLength) = 0;
  // Character data (entities resolved) in one or more pieces.
  virtual HRESULT characters(const WCHAR* chars, int length) = 0;
  // Not called by this reader (white space goes to characters).
  virtual HRESULT ignorableWhitespace(const WCHAR* chars, int length) = 0;
  virtual HRESULT processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                        int dataLength) = 0;
  // Not called by this reader (undeclared entities are errors).
  virtual HRESULT skippedEntity(const WCHAR* name, int nameLength) = 0;
};
COM_INTERFACE_ID(ISAXContentHandler, IID_ISAXContentHandler);

// Told about a fault before parse returns its failure. The message is a
// zero-terminated text valid during the call. Return values are ignored.
struct ISAXErrorHandler : IUnknown {
  virtual HRESULT error(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  virtual HRESULT fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
  virtual HRESULT ignorableWarning(ISAXLocator* locator, const WCHAR* message, HRESULT code) = 0;
};
COM_INTERFACE_ID(ISAXErrorHandler, IID_ISAXErrorHandler);

struct ISAXXMLReader : IUnknown {
  // Features are accepted and remembered; they do not change the parse
  // (namespace declarations are always reported as attributes). Unknown name: S_OK.
  virtual HRESULT getFeature(const WCHAR* name, VARIANT_BOOL* value) = 0;
  virtual HRESULT putFeature(const WCHAR* name, VARIANT_BOOL value) = 0;
  // No property is supported: E_INVALIDARG.
  virtual HRESULT getProperty(const WCHAR* name, VARIANT* value) = 0;
  virtual HRESULT putProperty(const WCHAR* name, VARIANT value) = 0;
  // The reader holds a reference to the handlers; null clears.
  virtual HRESULT getContentHandler(ISAXContentHandler** handler) = 0;
  virtual HRESULT putContentHandler(ISAXContentHandler* handler) = 0;
  virtual HRESULT getErrorHandler(ISAXErrorHandler** handler) = 0;
  virtual HRESULT putErrorHandler(ISAXErrorHandler* handler) = 0;
  // input: VT_UNKNOWN holding an ISequentialStream or IStream, read in chunks
  // from its position (the document is never held whole in memory), or VT_BSTR
  // holding the XML text. S_OK when the whole document was parsed; a failure
  // returned by a handler, or an XML_E_* code for faulty input (no handler is
  // called after the fault is found), or the stream's Read failure. Elements
  // nest at most as deep as libxml2 lets a built tree nest (XML_E_LIMIT).
  // Calling parse on a reader from inside its own handlers: E_UNEXPECTED (use
  // another reader for nested documents).
  virtual HRESULT parse(VARIANT input) = 0;
  // E_NOTIMPL: nothing is fetched by URL.
  virtual HRESULT parseURL(const WCHAR* url) = 0;
};
COM_INTERFACE_ID(ISAXXMLReader, IID_ISAXXMLReader);

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------
// The DOM document: answers IUnknown, IXMLDOMNode, IXMLDOMDocument,
// IXMLDOMDocument2, ISequentialStream and IStream.
extern const CLSID CLSID_DOMDocument60;
// The SAX reader: answers IUnknown and ISAXXMLReader.
extern const CLSID CLSID_SAXXMLReader60;
