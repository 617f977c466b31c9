/*
 * Reads prefix declarations from text and runs XPath queries in which those prefixes resolve.
 * ParseSelectionNamespaces produces the kind of list that SelectNodes registers. SelectNodes
 * reuses one libxml2 context per thread, so it resets the context's fields and prefix table before
 * evaluating. The nodes it returns still belong to the tree.
 */
#include "platform/xml/dom_xpath.h"

#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>

#include "platform/xml/dom_tree.h"
#include "platform/xml/msxml.h"

namespace xmlimpl {
namespace {

// Installed on the context so that libxml2 does not print XPath errors to stderr, its default.
void IgnoreError(void*, xmlErrorPtr) {}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct ContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

}  // namespace

bool ParseSelectionNamespaces(const std::string& text, PrefixList* out) {
  out->clear();
  size_t i = 0, n = text.size();
  while (true) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) return true;
    if (text.compare(i, 6, "xmlns:") != 0) return false;
    i += 6;
    size_t nameStart = i;
    while (i < n && text[i] != '=' && !IsSpace(text[i])) ++i;
    std::string prefix = text.substr(nameStart, i - nameStart);
    while (i < n && IsSpace(text[i])) ++i;
    if (prefix.empty() || i >= n || text[i] != '=') return false;
    ++i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n || (text[i] != '\'' && text[i] != '"')) return false;
    char quote = text[i++];
    size_t valueStart = i;
    while (i < n && text[i] != quote) ++i;
    if (i >= n) return false;
    out->emplace_back(prefix, text.substr(valueStart, i - valueStart));
    ++i;
    // White space must separate declarations: xmlns:p='u'xmlns:q='v' fails here, with p already in
    // out.
    if (i < n && !IsSpace(text[i])) return false;
  }
}

HRESULT SelectNodes(xmlDoc* doc, xmlNode* context, const PrefixList& prefixes, const std::string& query,
                    std::vector<xmlNode*>* nodes) {
  nodes->clear();
  // One context per thread, made once: a new context registers every XPath
  // function in a table of its own, which cost as much as a ticket's short
  // query itself. Each query sets what a new context would hold.
  thread_local std::unique_ptr<xmlXPathContext, ContextDeleter> cached(xmlXPathNewContext(nullptr));
  xmlXPathContext* ctx = cached.get();
  if (!ctx) return E_OUTOFMEMORY;
  ctx->doc = doc;
  ctx->node = context;
  ctx->contextSize = -1;
  ctx->proximityPosition = -1;
  ctx->opCount = 0;
  ctx->depth = 0;
  ctx->error = IgnoreError;
  // Drops the prefixes of the thread's previous query, which would otherwise still resolve.
  xmlXPathRegisteredNsCleanup(ctx);
  for (const auto& p : prefixes)
    if (xmlXPathRegisterNs(ctx, XmlChars(p.first.c_str()), XmlChars(p.second.c_str())) != 0) return E_OUTOFMEMORY;
  std::unique_ptr<xmlXPathObject, ObjectDeleter> result(xmlXPathEvalExpression(XmlChars(query.c_str()), ctx));
  // count(//a) evaluates without error but gives a number, so it fails here too.
  if (!result || result->type != XPATH_NODESET) return XML_E_XPATH;
  xmlNodeSet* set = result->nodesetval;
  // A query without matches may have no set at all; that is success with an empty list.
  if (!set) return S_OK;
  xmlXPathNodeSetSort(set);
  nodes->reserve(set->nodeNr);
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNode* n = set->nodeTab[i];
    // Namespace entries are really xmlNs copies owned by the result, which frees them on return,
    // so their pointers must not get out.
    if (n && n->type != XML_NAMESPACE_DECL) nodes->push_back(n);
  }
  return S_OK;
}

}  // namespace xmlimpl
