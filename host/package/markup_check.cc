#include "host/package/markup_check.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/package/xps_vocabulary.h"
#include "platform/xml/xml_limits.h"
#include "platform/xml/xml_parser.h"

namespace xpshost {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// At most 80 bytes of `value` for a message, cut at a character boundary.
std::string Shown(std::string_view value) {
  if (value.size() <= 80) return std::string(value);
  size_t n = 80;
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  return std::string(value.substr(0, n)) + "...";
}

}  // namespace

bool ReachesOutsidePackage(std::string_view uri) {
  uri = Trim(uri);
  if (uri.size() >= 2 && (uri[0] == '/' || uri[0] == '\\') && (uri[1] == '/' || uri[1] == '\\'))
    return true;  // a network path
  if (uri.empty() || !IsAlpha(uri[0])) return false;
  for (size_t i = 1; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == ':') return true;  // a scheme
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

struct MarkupCheck::State {
  xmlParserCtxtPtr ctxt = nullptr;
  std::string head;  // the first bytes, until there are enough to tell the encoding
  HRESULT result = S_OK;
  std::string fault;
  bool finished = false;  // Finish was called: the parser has all the text
  bool refused = false;
  bool sawElement = false;
  // The limits every parse of the XML layer holds: attributes on an element
  // (counted before libxml2 reads the tag) and namespace declarations in scope.
  xmlimpl::AttributeCounter attributes{false};
  size_t namespacesInScope = 0;
  std::vector<int> declaredBy;

  void Fail(HRESULT hr, std::string why, bool refusal = false) {
    if (FAILED(result)) return;
    result = hr;
    fault = std::move(why);
    refused = refusal;
    if (ctxt) xmlStopParser(ctxt);
  }
};

namespace {

MarkupCheck::State* StateOf(void* ctx) {
  return static_cast<MarkupCheck::State*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

int LineOf(void* ctx) { return xmlSAX2GetLineNumber(ctx); }

// Every error stops the check, namespace errors (an unbound prefix) too: a
// filter's parser refuses them all.
void OnError(void* ctx, xmlErrorPtr error) {
  if (!ctx || !error || error->level < XML_ERR_ERROR) return;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  MarkupCheck::State* state = StateOf(ctx);
  std::string why = "malformed XML";
  if (error->line > 0) why += " at line " + std::to_string(error->line);
  std::string message = xmlimpl::OneLine(error->message);
  // At the end of the text with elements still open, libxml2's message
  // ("Extra content at the end of the document") hides the cause.
  if (state->finished && ctxt->nameNr > 0 && ctxt->name)
    message = "the markup ends inside the element " + std::string(reinterpret_cast<const char*>(ctxt->name)) +
              " (truncated or unfinished)";
  else if (state->finished && !state->sawElement)
    message = "the markup holds no element (empty, or not XML)";
  if (!message.empty()) why += ": " + message;
  state->Fail(E_BAD_MARKUP, std::move(why));
}

// Called as soon as "<!DOCTYPE name ..." has been read, before any internal
// subset, so that no declaration is ever used.
void OnDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  StateOf(ctx)->Fail(E_BAD_MARKUP, "a DTD (DOCTYPE) is not allowed (at line " + std::to_string(LineOf(ctx)) + ")",
                     true);
}

xmlEntityPtr NoEntity(void*, const xmlChar*) { return nullptr; }

void OnStartElement(void* ctx, const xmlChar* localName, const xmlChar*, const xmlChar*, int namespaceCount,
                    const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
  MarkupCheck::State* state = StateOf(ctx);
  state->sawElement = true;
  state->namespacesInScope += static_cast<size_t>(namespaceCount);
  state->declaredBy.push_back(namespaceCount);
  if (state->namespacesInScope > xmlimpl::kMaxNamespacesInScope) {
    state->Fail(E_BAD_MARKUP,
                "XML beyond the limits at line " + std::to_string(LineOf(ctx)) + ": more than " +
                    std::to_string(xmlimpl::kMaxNamespacesInScope) + " namespace declarations are in scope",
                true);
    return;
  }
  std::string_view element = reinterpret_cast<const char*>(localName);
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar* const* a = attributes + 5 * i;  // local name, prefix, namespace, value, value end
    if (a[2]) continue;                             // resource references carry no namespace
    std::string_view name = reinterpret_cast<const char*>(a[0]);
    std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    const bool inside =
        ForEachResourceUri(element, name, value, [](std::string_view uri) { return !ReachesOutsidePackage(uri); });
    if (!inside) {
      StateOf(ctx)->Fail(E_BAD_MARKUP, std::string(name) + " \"" + Shown(Trim(value)) + "\" at line " +
                                           std::to_string(LineOf(ctx)) +
                                           " names a resource outside the package",
                         true);
      return;
    }
  }
}

void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  MarkupCheck::State* state = StateOf(ctx);
  if (state->declaredBy.empty()) return;
  state->namespacesInScope -= static_cast<size_t>(state->declaredBy.back());
  state->declaredBy.pop_back();
}

const xmlSAXHandler* Handler() {
  static xmlSAXHandler sax = [] {
    xmlSAXHandler h;
    std::memset(&h, 0, sizeof h);
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = OnStartElement;
    h.endElementNs = OnEndElement;
    h.internalSubset = OnDoctype;
    h.externalSubset = OnDoctype;
    h.getEntity = NoEntity;
    h.getParameterEntity = NoEntity;
    h.serror = OnError;
    return h;
  }();
  return &sax;
}

}  // namespace

MarkupCheck::MarkupCheck() : state_(new State()) {}

MarkupCheck::~MarkupCheck() {
  if (state_->ctxt) xmlFreeParserCtxt(state_->ctxt);
}

const std::string& MarkupCheck::fault() const { return state_->fault; }
bool MarkupCheck::refused() const { return state_->refused; }

// The context is made with the first bytes, from which libxml2 tells the
// encoding (a UTF-16 byte order mark, or "<?xm" in UTF-8 or UTF-16).
HRESULT MarkupCheck::Start(const char* head, size_t bytes) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(Handler()), nullptr, head,
                                                  static_cast<int>(bytes), nullptr);
  if (!ctxt) {
    state_->Fail(E_OUTOFMEMORY, "out of memory");
    return E_OUTOFMEMORY;
  }
  ctxt->_private = state_.get();
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  state_->ctxt = ctxt;
  return S_OK;
}

HRESULT MarkupCheck::Feed(const void* data, size_t bytes) {
  State& s = *state_;
  if (FAILED(s.result) || s.finished) return FAILED(s.result) ? s.result : E_UNEXPECTED;
  const char* p = static_cast<const char*>(data);
  // Only the bytes before a start tag with too many attributes go in.
  bytes = s.attributes.Scan(p, bytes);
  if (!s.ctxt) {
    size_t take = std::min(bytes, 4 - s.head.size());
    s.head.append(p, take);
    p += take;
    bytes -= take;
    if (s.head.size() < 4) return s.attributes.failed() ? RefuseCrowdedTag() : S_OK;
    HRESULT hr = Start(s.head.data(), s.head.size());
    if (FAILED(hr)) return hr;
  }
  while (bytes > 0 && SUCCEEDED(s.result)) {
    int n = static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2));
    xmlParseChunk(s.ctxt, p, n, 0);
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return s.attributes.failed() ? RefuseCrowdedTag() : s.result;
}

HRESULT MarkupCheck::RefuseCrowdedTag() {
  State& s = *state_;
  // The tag's line: the parser's and the line ends it has not yet read past.
  int line = s.ctxt ? LineOf(s.ctxt) : 1;
  if (s.ctxt && s.ctxt->input && s.ctxt->input->cur && s.ctxt->input->end)
    line += static_cast<int>(std::count(s.ctxt->input->cur, s.ctxt->input->end, '\n'));
  s.Fail(E_BAD_MARKUP, "XML beyond the limits at line " + std::to_string(line) + ": " + s.attributes.fault(),
         s.attributes.limitExceeded());
  return s.result;
}

HRESULT MarkupCheck::Finish() {
  State& s = *state_;
  if (FAILED(s.result) || s.finished) return FAILED(s.result) ? s.result : E_UNEXPECTED;
  s.finished = true;
  if (!s.ctxt) {
    HRESULT hr = Start(s.head.data(), s.head.size());
    if (FAILED(hr)) return hr;
  }
  xmlParseChunk(s.ctxt, nullptr, 0, 1);
  if (SUCCEEDED(s.result) && (!s.ctxt->wellFormed || !s.ctxt->nsWellFormed)) {
    // A fault that did not come through the error hook.
    const xmlError* last = xmlCtxtGetLastError(s.ctxt);
    std::string why = "malformed XML";
    if (last && last->line > 0) why += " at line " + std::to_string(last->line);
    std::string message = last ? xmlimpl::OneLine(last->message) : std::string();
    why += ": " + (message.empty() ? std::string("the document is not well-formed") : message);
    s.Fail(E_BAD_MARKUP, std::move(why));
  }
  return s.result;
}

}  // namespace xpshost
