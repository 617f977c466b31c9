// Markup of DOM nodes. Namespace declarations are written as stored, then any
// declaration a name needs that is not in scope at that point of the output,
// so a subtree built from created nodes comes out well-formed.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace xmlimpl {

// Appends the UTF-8 markup of `node` and its descendants to `out`: the
// document node gives its children, an attribute gives name="value", a
// namespace declaration is not a node here (see SerializeDeclaration).
void SerializeNode(xmlNode* node, std::string* out);
// xmlns="href" or xmlns:prefix="href".
void SerializeDeclaration(const xmlNs* ns, std::string* out);
// The XML declaration written before a saved document.
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace xmlimpl
