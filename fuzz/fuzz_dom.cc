// The DOM on any bytes as a document: load from a stream, walk the tree
// (names, values, text, attributes), run the queries the ticket code runs
// with the SelectionNamespaces it sets, serialise, save and load the saved
// markup again. Bytes after a NUL (which no document holds) are one more
// XPath query, UTF-8. A saved document that does not load again is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/text/utf_convert.h"
#include "platform/xml/msxml.h"

namespace {

// Upper bound on one walk, counting element attributes as well as nodes, so a document packed with
// either cannot stall a run.
constexpr int kMaxNodes = 20000;

void Touch(BSTR b) { SysFreeString(b); }

// Goes depth first, calling itself for each child. The budget is a pointer, so the whole recursion
// draws on one count: a large first subtree leaves less for its later siblings. Depth starts at 0,
// so nodes at 256 are still read and those at 257 return at once, which bounds the stack on deeply
// nested markup.
void Walk(IXMLDOMNode* node, int depth, int* budget) {
  if (--*budget < 0 || depth > 256) return;
  BSTR text = nullptr;
  // Each getter hands back a string that the caller must free. Setting the pointer to null before
  // the next call keeps an already freed string from being passed on again, and SysFreeString
  // accepts null when a node has no such name.
  if (SUCCEEDED(node->get_nodeName(&text))) Touch(text);
  text = nullptr;
  if (SUCCEEDED(node->get_baseName(&text))) Touch(text);
  text = nullptr;
  if (SUCCEEDED(node->get_prefix(&text))) Touch(text);
  text = nullptr;
  if (SUCCEEDED(node->get_namespaceURI(&text))) Touch(text);
  CComVariant value;
  node->get_nodeValue(&value);
  DOMNodeType type;
  // The type has no initial value, so it is compared only after the call succeeded.
  if (SUCCEEDED(node->get_nodeType(&type)) && type == NODE_ELEMENT) {
    CComPtr<IXMLDOMNamedNodeMap> attributes;
    if (SUCCEEDED(node->get_attributes(&attributes)) && attributes) {
      LONG n = 0;
      attributes->get_length(&n);
      for (LONG i = 0; i < n && *budget > 0; ++i, --*budget) {
        CComPtr<IXMLDOMNode> a;
        if (FAILED(attributes->get_item(i, &a)) || !a) continue;
        text = nullptr;
        if (SUCCEEDED(a->get_text(&text))) Touch(text);
        text = nullptr;
        if (SUCCEEDED(a->get_nodeName(&text))) {
          CComPtr<IXMLDOMNode> named;
          // Looks the attribute up by the name it just reported; the string is freed only after
          // this call has used it.
          attributes->getNamedItem(text, &named);
          Touch(text);
        }
      }
    }
  }
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  while (child && *budget > 0) {
    Walk(child, depth + 1, budget);
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
}

// Runs one query both ways, as a list and as a single node. A query that is refused is an ordinary
// result here, not a fault. Reading stops after 1000 results, because the text of a node includes
// that of its descendants and a query such as //node() would gather the same text many times over.
void SelectAll(IXMLDOMNode* context, const std::u16string& query) {
  CComBSTR q(query.c_str());
  CComPtr<IXMLDOMNodeList> nodes;
  if (SUCCEEDED(context->selectNodes(q, &nodes)) && nodes) {
    LONG n = 0;
    nodes->get_length(&n);
    for (LONG i = 0; i < n && i < 1000; ++i) {
      CComPtr<IXMLDOMNode> node;
      if (FAILED(nodes->get_item(i, &node)) || !node) continue;
      BSTR text = nullptr;
      if (SUCCEEDED(node->get_text(&text))) Touch(text);
    }
  }
  CComPtr<IXMLDOMNode> first;
  context->selectSingleNode(q, &first);
}

// The psf and x prefixes resolve only once SelectionNamespaces is set; psk stands inside string
// literals and is compared as plain text. The last entry yields a number instead of nodes, which
// selectNodes cannot return as a list.
const char* const kQueries[] = {
    "/psf:PrintTicket",
    "/psf:PrintTicket/psf:Feature[@name='psk:PageMediaSize']/psf:Option",
    "//psf:Feature[@name='psk:PageMediaSize']/psf:Option/psf:ScoredProperty[@name='psk:MediaSizeWidth']/psf:Value",
    "//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value",
    "//psf:Feature/psf:Feature/psf:Option/@name",
    "//*[local-name()='FixedPage']/@Width",
    "//x:FixedPage//x:Glyphs[@UnicodeString]",
    "//node()|//@*",
    "//text()",
    "count(//*)",
};

CComPtr<IXMLDOMDocument2> NewDocument() {
  CComPtr<IXMLDOMDocument2> doc;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument2),
                              reinterpret_cast<void**>(&doc))))
    std::abort();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t docSize = nul ? static_cast<size_t>(nul - data) : size;

  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  // Has to come before the load, since it governs how the parser treats white space. The parity of
  // the whole input size picks the mode, so both get exercised.
  doc->put_preserveWhiteSpace(size % 2 ? VARIANT_TRUE : VARIANT_FALSE);
  CComPtr<IStream> in = fuzzing::StreamOf(data, docSize);
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Malformed markup can come back as a success code with ok left false, so both are tested.
  if (FAILED(doc->load(CComVariant(static_cast<IUnknown*>(in.Get())), &ok)) || ok != VARIANT_TRUE) {
    CComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(doc->get_parseError(&error)) && error) {
      BSTR reason = nullptr;
      if (SUCCEEDED(error->get_reason(&reason))) Touch(reason);
    }
    return 0;
  }
  doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath"));
  doc->setProperty(CComBSTR(u"SelectionNamespaces"),
                   CComVariant(fuzzing::U16("xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/"
                                            "printschemaframework' xmlns:psk='http://schemas.microsoft.com/windows/"
                                            "2003/08/printing/printschemakeywords' "
                                            "xmlns:x='http://schemas.microsoft.com/xps/2005/06'")
                                   .c_str()));
  int budget = kMaxNodes;
  Walk(doc, 0, &budget);
  for (const char* q : kQueries) SelectAll(doc, fuzzing::U16(q));
  if (nul) {
    // For the 8 bytes of <a/>, a NUL and //a, docSize is 4 and the query takes 8 - 4 - 1 = 3
    // bytes. A NUL at the very end gives an empty query.
    std::string query(reinterpret_cast<const char*>(nul + 1), size - docSize - 1);
    SelectAll(doc, xps_utf::Utf8ToUtf16(query));
  }

  BSTR xml = nullptr;
  if (SUCCEEDED(doc->get_xml(&xml))) Touch(xml);
  CComPtr<IXMLDOMNode> clone;
  doc->cloneNode(VARIANT_TRUE, &clone);

  CComPtr<IStream> saved = fuzzing::EmptyStream();
  if (FAILED(doc->save(CComVariant(static_cast<IUnknown*>(saved.Get()))))) return 0;
  fuzzing::Rewind(saved);
  CComPtr<IXMLDOMDocument2> again = NewDocument();
  // The first load left this true; without the reset, a second load that never wrote it would pass
  // as good.
  ok = VARIANT_FALSE;
  if (FAILED(again->load(CComVariant(static_cast<IUnknown*>(saved.Get())), &ok)) || ok != VARIANT_TRUE) {
    std::abort();  // what was saved must load again
  }
  return 0;
}
