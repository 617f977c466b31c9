// Small PrintTicket fixtures for the ticket services' tests: documents written
// with the prefixes real tickets use (psf, psk, xsi, xsd, and ns0000 for the
// private keywords namespace), loaded into the XML layer's DOM.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/text/utf_convert.h"
#include "platform/xml/msxml.h"
#include "platform/ptprovider/print_schema_names.h"

namespace test_tickets {

inline std::u16string Text(const WCHAR* text) { return text ? std::u16string(text) : u""; }

// UTF-16 to UTF-8 (for test messages).
inline std::string Utf8(const std::u16string& text) { return xps_utf::Utf16ToUtf8(text); }

// Decimal text of a number.
inline std::u16string Utf16(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

// The namespace declarations of a real ticket's root.
inline std::u16string StandardDeclarations() {
  return std::u16string(u"xmlns:psf=\"") + kPsfNamespaceUri + u"\" xmlns:psk=\"" +
         kPskNamespaceUri + u"\" xmlns:xsi=\"" + kXsiNamespaceUri + u"\" xmlns:xsd=\"" +
         kXsdNamespaceUri + u"\" xmlns:ns0000=\"" + kPrivateKeywordsNamespaceUri + u"\"";
}

// A document `<psf:ROOT DECLARATIONS version="1">BODY</psf:ROOT>`.
inline std::u16string TicketXml(const std::u16string& body,
                                const std::u16string& root = u"PrintTicket",
                                const std::u16string& declarations = StandardDeclarations()) {
  return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:" + root + u" " + declarations +
         u" version=\"1\">" + body + u"</psf:" + root + u">";
}

// A new DOM document parsed from `xml`; null when it does not load.
inline CComPtr<IXMLDOMDocument2> LoadXml(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> document;
  if (FAILED(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER,
                              __uuidof(IXMLDOMDocument2),
                              reinterpret_cast<void**>(&document)))) {
    return nullptr;
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  CComBSTR text(xml.c_str());
  if (document->loadXML(text, &ok) != S_OK || ok != VARIANT_TRUE) return nullptr;
  return document;
}

// Markup of a node (a document: its root and everything below).
inline std::u16string XmlOf(IXMLDOMNode* node) {
  CComBSTR xml;
  if (!node || FAILED(node->get_xml(&xml))) return u"";
  return Text(xml);
}

// Number of non-overlapping occurrences of `needle` in `text`.
inline size_t CountOf(const std::u16string& text, const std::u16string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::u16string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace test_tickets
