// Feeds page markup to a PageBuilder the way the converter receives it:
// one call per element start, per attribute (from the last to the first),
// and per element end; UnicodeString as UTF-16. Parsed with libxml2's
// reader.
#pragma once

#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "maker/draw/builder.h"

namespace xpsdraw {

inline std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    for (int k = 1; k < n && i + k < utf8.size(); ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// Feeds `markup`; false as soon as the builder refuses a call (or the
// markup is not well-formed).
inline bool FeedMarkup(PageBuilder& builder, const std::string& markup) {
  xmlTextReaderPtr reader = xmlReaderForMemory(markup.data(), static_cast<int>(markup.size()), "page.xml", nullptr,
                                               XML_PARSE_NONET | XML_PARSE_HUGE);
  if (!reader) return false;
  bool ok = true;
  int r;
  while (ok && (r = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader));
      const bool empty = xmlTextReaderIsEmptyElement(reader);
      ok = builder.StartElement(name.c_str());
      std::vector<std::pair<std::string, std::string>> attributes;
      if (xmlTextReaderMoveToFirstAttribute(reader) == 1) {
        do {
          if (xmlTextReaderIsNamespaceDecl(reader)) continue;
          attributes.emplace_back(reinterpret_cast<const char*>(xmlTextReaderConstName(reader)),
                                  reinterpret_cast<const char*>(xmlTextReaderConstValue(reader)));
        } while (xmlTextReaderMoveToNextAttribute(reader) == 1);
        xmlTextReaderMoveToElement(reader);
      }
      for (size_t i = attributes.size(); ok && i-- > 0;) {
        if (attributes[i].first == "UnicodeString")
          ok = builder.Attribute(attributes[i].first.c_str(), nullptr, Utf16(attributes[i].second).c_str());
        else
          ok = builder.Attribute(attributes[i].first.c_str(), attributes[i].second.c_str(), nullptr);
      }
      if (ok && empty) ok = builder.EndElement();
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      ok = builder.EndElement();
    }
  }
  if (ok && r != 0) ok = false;
  xmlFreeTextReader(reader);
  return ok;
}

}  // namespace xpsdraw
