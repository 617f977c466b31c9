// Helpers shared by the XML layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/xml/msxml.h"

namespace xmltest {

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// UTF-16 text to UTF-8 bytes (for messages and byte comparisons).
inline std::string Narrow(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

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
