// The package's own XML (content types, relationships, the sequence and its
// documents), parsed with libxml2 under safe options: any DOCTYPE is refused
// as soon as it starts (so entity bombs never expand), nothing is fetched from
// a network, no entity is substituted. Page markup is never parsed here.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace xpshost {

struct XmlDocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocDeleter>;

// Parses `bytes`; false with *fault ("malformed XML at line 3: ...", "a DTD is
// not allowed") when the text is not a well-formed document without a DTD.
bool ParsePackageXml(std::string_view bytes, XmlDocPtr* doc, std::string* fault);

// Local name and namespace URI of an element ("" when it has none).
std::string_view LocalName(const xmlNode* node);
std::string_view NamespaceUri(const xmlNode* node);

// Value of the attribute `name` without a namespace; false when absent.
bool GetAttribute(const xmlNode* node, const char* name, std::string* value);

// `text` escaped for a double-quoted XML attribute value.
std::string EscapeXmlAttribute(std::string_view text);

}  // namespace xpshost
