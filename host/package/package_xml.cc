/*
 * Puts the shared XML parser behind a small interface for package parts and reads the libxml2 tree
 * it returns. ParsePackageXml turns the parser's result codes into fault text and hands the tree
 * to the caller's smart pointer. LocalName and NamespaceUri return views into that tree, so they
 * are valid only while the document lives, whereas GetAttribute copies.
 */
#include "host/package/package_xml.h"

#include "platform/xml/xml_parser.h"

namespace xpshost {

bool ParsePackageXml(std::string_view bytes, XmlDocPtr* doc, std::string* fault) {
  doc->reset();
  if (bytes.empty()) {
    *fault = "empty XML part";
    return false;
  }
  xmlDocPtr parsed = nullptr;
  xmlimpl::ParseFault why;
  HRESULT hr = xmlimpl::ParseXmlTree(bytes.data(), bytes.size(), 0, &parsed, &why);
  if (hr == xmlimpl::kParseCancelled) {
    *fault = "the job was cancelled";
    return false;
  }
  // A failure for which the parser filled in no failing code of its own is reported as out of
  // memory.
  if (FAILED(hr)) {
    *fault = FAILED(why.code) ? xmlimpl::DescribeParseFault(why) : "out of memory";
    if (hr == XML_E_DTD_PROHIBITED) *fault += " in the package's XML";
    return false;
  }
  doc->reset(parsed);
  return true;
}

std::string_view LocalName(const xmlNode* node) {
  return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string_view NamespaceUri(const xmlNode* node) {
  return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

bool GetAttribute(const xmlNode* node, const char* name, std::string* value) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (a->ns || !a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != name)
      continue;
    value->clear();
    // A value can be spread over several child nodes, so their text is joined; a="" gives true
    // with an empty value.
    for (const xmlNode* t = a->children; t; t = t->next)
      if (t->content) value->append(reinterpret_cast<const char*>(t->content));
    return true;
  }
  return false;
}

std::string EscapeXmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersand of an escape just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace xpshost
