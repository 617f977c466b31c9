// The package's own XML (content types, relationships, the sequence and its
// documents), parsed by the XML layer's one parse under its safe options: any
// DOCTYPE is refused as soon as it starts (so entity bombs never expand),
// nothing is fetched from a network, no entity is substituted, no element has
// more than 256 attributes, a cancelled job ends the parse. Page markup is
// never parsed here.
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

// Parses `bytes`; false with *fault ("malformed XML at line 3: ...", "a DTD
// (DOCTYPE) is not allowed in the package's XML", "XML beyond the limits at
// line 2: an element has more than 256 attributes") when the text is not a
// well-formed document without a DTD within the limits.
bool ParsePackageXml(std::string_view bytes, XmlDocPtr* doc, std::string* fault);

// Local name and namespace URI of an element ("" when it has none).
std::string_view LocalName(const xmlNode* node);
std::string_view NamespaceUri(const xmlNode* node);

// Value of the attribute `name` without a namespace; false when absent.
bool GetAttribute(const xmlNode* node, const char* name, std::string* value);

// `text` escaped for a double-quoted XML attribute value.
std::string EscapeXmlAttribute(std::string_view text);

}  // namespace xpshost
