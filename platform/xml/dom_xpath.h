// XPath 1.0 selection over the DOM with an explicit set of prefixes.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace xmlimpl {

// (prefix, namespace URI) pairs, UTF-8.
using PrefixList = std::vector<std::pair<std::string, std::string>>;

// Parses "xmlns:p='uri' xmlns:q=\"uri\"" (white space separated). Returns
// false on anything else; an empty text gives an empty list.
bool ParseSelectionNamespaces(const std::string& text, PrefixList* out);

// Evaluates `query` with `context` as the context node and only `prefixes`
// resolving. Fills `nodes` with the selected elements, attributes, text and
// other tree nodes in document order (namespace nodes are left out).
// XML_E_XPATH when the query does not compile, fails, or gives no node-set.
HRESULT SelectNodes(xmlDoc* doc, xmlNode* context, const PrefixList& prefixes, const std::string& query,
                    std::vector<xmlNode*>* nodes);

}  // namespace xmlimpl
