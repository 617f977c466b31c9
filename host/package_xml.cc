/*
 * Turns the bytes of one XML part into a libxml2 tree, and gives small helpers for names,
 * attributes and escaping. ParsePackageXml hooks its own callbacks into one parser context and
 * shares a ParseState with them through the context's _private pointer. The callbacks note a
 * DOCTYPE or the first error; the verdict is reached once xmlParseDocument has returned. A good
 * tree passes to the caller, and a failed one is freed with the context.
 */
#include "host/package_xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <mutex>

namespace xpshost {
namespace {

struct ParseState {
  bool doctype = false;
  bool failed = false;
  int line = 0;
  std::string message;  // of the first error: later ones follow from it
};

// libxml2 ends its messages with a newline, which would break up the one-line fault text.
std::string Trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void KeepFirstError(void* ctx, xmlErrorPtr error) {
  auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
  auto* state = static_cast<ParseState*>(parser->_private);
  if (state->failed || !error || error->level < XML_ERR_ERROR) return;
  state->failed = true;
  state->line = error->line;
  state->message = Trimmed(error->message);
}

// Called as soon as "<!DOCTYPE name ..." has been read, before any internal
// subset: stops the parser so that no declaration is ever used.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
  static_cast<ParseState*>(parser->_private)->doctype = true;
  xmlStopParser(parser);
}

// Entities other than the five predefined ones are never resolved.
xmlEntityPtr NoEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

struct ParserDeleter {
  void operator()(xmlParserCtxt* ctxt) const {
    // xmlFreeParserCtxt does not free the tree, so one left by a failed parse is freed here.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
  }
};

}  // namespace

bool ParsePackageXml(std::string_view bytes, XmlDocPtr* doc, std::string* fault) {
  InitOnce();
  doc->reset();
  // libxml2 takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    *fault = "XML part too large";
    return false;
  }
  std::unique_ptr<xmlParserCtxt, ParserDeleter> ctxt(
      xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
  if (!ctxt) {
    *fault = bytes.empty() ? "empty XML part" : "out of memory";
    return false;
  }
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->getEntity = NoEntity;
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ctxt->sax->serror = KeepFirstError;
  xmlParseDocument(ctxt.get());
  // Tested before well-formedness, so that the DTD is named as the fault whatever state the
  // stopped parser is in.
  if (state.doctype) {
    *fault = "a DTD (DOCTYPE) is not allowed in the package's XML";
    return false;
  }
  if (!ctxt->wellFormed || !ctxt->myDoc) {
    int line = state.failed ? state.line : ctxt->lastError.line;
    std::string message = state.failed ? state.message : Trimmed(ctxt->lastError.message);
    *fault = "malformed XML";
    if (line > 0) *fault += " at line " + std::to_string(line);
    if (!message.empty()) *fault += ": " + message;
    return false;
  }
  doc->reset(ctxt->myDoc);
  // Ownership has moved to *doc; without this the deleter would free the same tree again.
  ctxt->myDoc = nullptr;
  return true;
}

// The view points into the tree, so it must not outlive the document.
std::string_view LocalName(const xmlNode* node) {
  return node && node->name ? reinterpret_cast<const char*>(node->name) : "";
}

std::string_view NamespaceUri(const xmlNode* node) {
  return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : "";
}

// Needs a non-null element. An empty attribute gives true and "", while an absent one leaves
// *value untouched.
bool GetAttribute(const xmlNode* node, const char* name, std::string* value) {
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (a->ns || !a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != name)
      continue;
    value->clear();
    for (const xmlNode* t = a->children; t; t = t->next)
      if (t->content) value->append(reinterpret_cast<const char*>(t->content));
    return true;
  }
  return false;
}

// Works byte by byte, so UTF-8 sequences pass through unchanged and an ampersand it has inserted
// is not escaped again: A&B becomes A&amp;B.
std::string EscapeXmlAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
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
