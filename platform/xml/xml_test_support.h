// Helpers shared by the XML layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/xml/msxml.h"
#include "platform/xml/xml_test_doubles.h"
#include "platform/xml/xml_utf.h"

namespace xmltest {

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// UTF-16 text to UTF-8 bytes (for messages and byte comparisons).
inline std::string Narrow(const std::u16string& s) { return xmlimpl::Utf16ToUtf8(s.data(), s.size()); }

inline std::string Take(BSTR b) {
  std::string s = b ? Narrow(std::u16string(b, SysStringLen(b))) : std::string();
  SysFreeString(b);
  return s;
}

inline CComPtr<IXMLDOMDocument2> NewDocument() {
  CComPtr<IXMLDOMDocument2> doc;
  EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument2),
                             reinterpret_cast<void**>(&doc)),
            S_OK);
  return doc;
}

// A new SAX reader.
inline CComPtr<ISAXXMLReader> NewReader() {
  CComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ISAXXMLReader),
                             reinterpret_cast<void**>(&reader)),
            S_OK);
  return reader;
}

// A document loaded from the text (which must be well-formed).
inline CComPtr<IXMLDOMDocument2> Parse(const std::string& xml) {
  CComPtr<IXMLDOMDocument2> doc = NewDocument();
  VARIANT_BOOL ok = VARIANT_FALSE;
  CComBSTR text(U16(xml).c_str());
  EXPECT_EQ(doc->loadXML(text, &ok), S_OK) << xml;
  EXPECT_EQ(ok, VARIANT_TRUE);
  return doc;
}

inline std::string Xml(IXMLDOMNode* node) {
  BSTR b = nullptr;
  EXPECT_EQ(node->get_xml(&b), S_OK);
  return Take(b);
}

inline std::string Text(IXMLDOMNode* node) {
  BSTR b = nullptr;
  EXPECT_EQ(node->get_text(&b), S_OK);
  return Take(b);
}

inline std::string Name(IXMLDOMNode* node) {
  BSTR b = nullptr;
  EXPECT_EQ(node->get_nodeName(&b), S_OK);
  return Take(b);
}

// The single node a query selects (fails the test when there is none).
inline CComPtr<IXMLDOMNode> Select(IXMLDOMNode* context, const std::string& query) {
  CComPtr<IXMLDOMNode> node;
  CComBSTR q(U16(query).c_str());
  EXPECT_EQ(context->selectSingleNode(q, &node), S_OK) << query;
  return node;
}

// Everything a stream gives from its position.
inline std::string ReadAll(ISequentialStream* stream) {
  std::string out;
  char buf[997];
  ULONG n = 0;
  while (SUCCEEDED(stream->Read(buf, sizeof buf, &n)) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace xmltest
