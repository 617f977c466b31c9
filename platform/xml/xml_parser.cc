#include "platform/xml/xml_parser.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/xml/xml_limits.h"

namespace xmlimpl {
namespace {

std::atomic<bool> gCancelled{false};

ParseFault& ThreadFault() {
  thread_local ParseFault fault;
  return fault;
}

// What libxml2 reports outside a parser's own error hook goes nowhere.
void DropStructured(void*, xmlErrorPtr) {}
void DropGeneric(void*, const char*, ...) {}

bool TooLarge(const ParseState* state, uint64_t bytes) { return state->maxBytes && bytes > state->maxBytes; }

void SilenceThread() {
  thread_local bool silenced = false;
  if (silenced) return;
  silenced = true;
  xmlSetStructuredErrorFunc(nullptr, DropStructured);
  xmlSetGenericErrorFunc(nullptr, DropGeneric);
}

HRESULT MapError(const xmlError* err) {
  if (err->domain == XML_FROM_NAMESPACE) return XML_E_UNBOUND_PREFIX;
  // libxml2 reports its depth and size limits under several codes; the
  // messages tell them apart.
  const char* m = err->message ? err->message : "";
  if (err->code == XML_ERR_ENTITY_LOOP || err->code == XML_ERR_NAME_TOO_LONG || std::strstr(m, "Excessive depth") ||
      std::strstr(m, "huge") || std::strstr(m, "limit"))
    return XML_E_LIMIT;
  return XML_E_MALFORMED;
}

// The line of the input around the parser's position, at most 160 bytes.
std::string CurrentLine(xmlParserCtxtPtr ctxt) {
  if (!ctxt->input || !ctxt->input->base || !ctxt->input->cur) return std::string();
  const char* base = reinterpret_cast<const char*>(ctxt->input->base);
  const char* end = reinterpret_cast<const char*>(ctxt->input->end);
  const char* cur = std::min(reinterpret_cast<const char*>(ctxt->input->cur), end);
  const char* start = cur;
  while (start > base && start[-1] != '\n' && cur - start < 80) --start;
  const char* stop = cur;
  while (stop < end && *stop != '\n' && *stop != '\r' && stop - cur < 80) ++stop;
  return std::string(start, stop);
}

// The line of a fault found ahead of the parser: the parser's line once it
// reaches the fault.
constexpr int kLineWhenReached = -1;

// The fault found ahead, as the parse's now that the parser reached it.
ParseFault ReachedAhead(xmlParserCtxtPtr ctxt, const ParseFault& ahead) {
  ParseFault fault = ahead;
  if (fault.line == kLineWhenReached) fault.line = xmlSAX2GetLineNumber(ctxt);
  return fault;
}

void RecordError(void* ctx, xmlErrorPtr err) {
  if (!ctx || !err || err->level < XML_ERR_ERROR) return;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ParseState* state = StateOf(ctxt);
  if (!state || FAILED(state->fault.code)) return;
  if (FAILED(state->ahead.code) && ctxt->input && ctxt->input->cur >= ctxt->input->end) {
    // The parser ran out of what it was given: the refused bytes come next.
    state->fault = ReachedAhead(ctxt, state->ahead);
    xmlStopParser(ctxt);
    return;
  }
  state->fault.code = MapError(err);
  state->fault.reason = OneLine(err->message);
  state->fault.line = err->line;
  state->fault.column = err->int2;
  state->fault.srcText = CurrentLine(ctxt);
  // Every error is fatal to us (namespace errors are not to libxml2, and
  // after others it may read on, through the rest of a start tag's
  // attributes, say): the parse ends here.
  xmlStopParser(ctxt);
}

void RefuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  FailParse(ctx, XML_E_DTD_PROHIBITED, "a document type declaration is not allowed");
}

xmlEntityPtr NoEntity(void*, const xmlChar*) { return nullptr; }

// The start handler of every parse: it bounds the namespace declarations in
// scope (libxml2 keeps them, this tag's among them, as prefix and URI pairs)
// and hands the element on.
void CountedStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int nbNamespaces,
                  const xmlChar** namespaces, int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
  if (!NamespacesInScopeAllowed(ctx)) return;
  ParseState* state = StateOf(ctx);
  if (state->userStart)
    state->userStart(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

}  // namespace

bool NamespacesInScopeAllowed(void* ctx) {
  if (static_cast<size_t>(static_cast<xmlParserCtxtPtr>(ctx)->nsNr) / 2 <= kMaxNamespacesInScope) return true;
  FailParse(ctx, XML_E_LIMIT,
            ("more than " + std::to_string(kMaxNamespacesInScope) + " namespace declarations are in scope").c_str());
  return false;
}

void FailParse(void* ctx, HRESULT code, const char* reason) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ParseState* state = StateOf(ctxt);
  if (state && SUCCEEDED(state->fault.code)) {
    state->fault.code = code;
    state->fault.reason = reason;
    state->fault.line = xmlSAX2GetLineNumber(ctxt);
    state->fault.column = xmlSAX2GetColumnNumber(ctxt);
    state->fault.srcText = CurrentLine(ctxt);
  }
  xmlStopParser(ctxt);
}

void StopParse(void* ctx, HRESULT hr) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ParseState* state = StateOf(ctxt);
  if (state && SUCCEEDED(state->stop)) state->stop = hr;
  xmlStopParser(ctxt);
}

void InstallSafetyHooks(xmlSAXHandler* sax) {
  sax->internalSubset = RefuseDtd;
  sax->externalSubset = RefuseDtd;
  sax->getEntity = NoEntity;
  sax->getParameterEntity = NoEntity;
  sax->resolveEntity = nullptr;
  sax->entityDecl = nullptr;
  sax->notationDecl = nullptr;
  sax->attributeDecl = nullptr;
  sax->elementDecl = nullptr;
  sax->unparsedEntityDecl = nullptr;
  sax->reference = nullptr;
  sax->serror = RecordError;
  sax->error = nullptr;
  sax->warning = nullptr;
  sax->fatalError = nullptr;
  sax->initialized = XML_SAX2_MAGIC;
}

namespace {

// The read side of a parse: libxml2 pulls its input through the source as it
// goes (a few KiB at a time), straight into its own buffer. The bytes are
// counted for the attribute limit before libxml2 sees them.
struct PullInput {
  const ChunkSource* source;
  ParseState* state;
  AttributeCounter* counter;
  xmlParserCtxtPtr ctxt = nullptr;
  uint64_t total = 0;  // bytes the source gave
  HRESULT hr = S_OK;   // the source's failure or the cancel, which ends the input
  bool ended = false;  // the source gave its last byte: it is not read again
};

// The counter refused a start tag: the input ends before it, and its fault is
// the parse's once the parser reached it. Everything before the tag is
// handed over, so its line is the parser's line then (kLineWhenReached). The
// parser's buffer is not looked at here: libxml2 may be moving it while it
// reads.
void RefuseCountedTag(PullInput* input) {
  ParseFault& ahead = input->state->ahead;
  ahead.code = input->counter->limitExceeded() ? XML_E_LIMIT : XML_E_MALFORMED;
  ahead.reason = input->counter->fault();
  ahead.line = kLineWhenReached;
  ahead.column = 0;
}


// Fills the buffer as far as the source goes: libxml2 takes a short read for
// the input's end when it needs a few bytes ahead (a tag, the declaration).
// Once the input was refused or a handler stopped the parse, nothing more is
// read: the input ends there. A cancel ends it as a failed read.
int ReadInput(void* context, char* buffer, int length) {
  auto* input = static_cast<PullInput*>(context);
  if (FAILED(input->hr)) return -1;
  if (ParsesCancelled()) {
    input->hr = kParseCancelled;
    return -1;
  }
  if (FAILED(input->state->fault.code) || FAILED(input->state->stop)) input->ended = true;
  if (input->ended) return 0;
  size_t filled = 0;
  const size_t capacity = length > 0 ? static_cast<size_t>(length) : 0;
  while (filled < capacity) {
    size_t got = 0;
    HRESULT hr = (*input->source)(buffer + filled, capacity - filled, &got);
    if (FAILED(hr)) {
      input->hr = hr;
      return -1;
    }
    got = std::min(got, capacity - filled);
    input->total += got;
    if (TooLarge(input->state, input->total)) {
      // Nothing beyond the size limit reaches the parser.
      ParseFault& ahead = input->state->ahead;
      ahead.code = XML_E_LIMIT;
      ahead.reason = "the document is larger than " + std::to_string(input->state->maxBytes / 1024) + " kB";
      ahead.line = 0;
      ahead.column = 0;
      input->ended = true;
      break;
    }
    const size_t safe = input->counter->Scan(buffer + filled, got);
    filled += safe;
    if (input->counter->failed()) {
      RefuseCountedTag(input);
      input->ended = true;
      break;
    }
    if (got == 0) {
      input->ended = true;
      break;
    }
  }
  return static_cast<int>(filled);
}

int CloseInput(void*) { return 0; }

}  // namespace

HRESULT RunParse(xmlSAXHandler* sax, int options, ParseState* state, const ChunkSource& source, xmlDocPtr* doc) {
  EnsureLibxmlInitialised();
  SilenceThread();
  ThreadFault() = ParseFault();
  if (doc) *doc = nullptr;
  if (ParsesCancelled()) return kParseCancelled;
  AttributeCounter counter((options & XML_PARSE_IGNORE_ENC) != 0);
  PullInput input{&source, state, &counter};
  // The context is put together here: xmlCreateIOParserCtxt loses the input
  // buffer when memory runs out part-way. The encoding is told by the first
  // bytes, as libxml2 reads them.
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateIO(ReadInput, CloseInput, &input, XML_CHAR_ENCODING_NONE);
  if (!buffer) return E_OUTOFMEMORY;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt || !ctxt->sax) {
    xmlFreeParserInputBuffer(buffer);
    if (ctxt) xmlFreeParserCtxt(ctxt);
    return E_OUTOFMEMORY;
  }
  *ctxt->sax = *sax;
  state->userStart = sax->startElementNs;
  if (!state->startCountsNamespaces) ctxt->sax->startElementNs = CountedStart;
  xmlParserInputPtr stream = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
  if (!stream) xmlFreeParserInputBuffer(buffer);
  // inputPush frees the stream when it cannot take it.
  if (!stream || inputPush(ctxt, stream) < 0) {
    xmlFreeParserCtxt(ctxt);
    return E_OUTOFMEMORY;
  }
  input.ctxt = ctxt;
  ctxt->_private = state;
  xmlCtxtUseOptions(ctxt, options);
  ctxt->loadsubset = XML_SKIP_IDS;
  // libxml2 takes bytes that stop converting from the document's encoding
  // for the end of the input, without a fault: the end of the document is
  // told only once the input is known to have converted whole.
  endDocumentSAXFunc endDocument = ctxt->sax->endDocument;
  ctxt->sax->endDocument = nullptr;
  xmlParseDocument(ctxt);
  const HRESULT hr = input.hr;
  // What libxml2 found wrong after the source failed is only the input cut
  // short (the source is not read once a fault was found).
  if (FAILED(hr)) state->fault = ParseFault();
  // Refused bytes after a whole document are a fault too.
  if (SUCCEEDED(hr) && SUCCEEDED(state->fault.code) && FAILED(state->ahead.code))
    state->fault = ReachedAhead(ctxt, state->ahead);
  const bool unconverted = SUCCEEDED(hr) && ctxt->input && ctxt->input->buf && ctxt->input->buf->error != 0;
  if (endDocument && SUCCEEDED(hr) && !unconverted && !ctxt->disableSAX && SUCCEEDED(state->fault.code))
    endDocument(ctxt->userData);

  HRESULT result = S_OK;
  if (FAILED(state->stop)) {
    result = state->stop;
  } else if (FAILED(hr)) {
    result = hr;
  } else if (FAILED(state->fault.code)) {
    result = state->fault.code;
  } else if (!ctxt->wellFormed || !ctxt->nsWellFormed) {
    // A fault libxml2 did not send through the error hook.
    state->fault.code = XML_E_MALFORMED;
    const xmlError* last = xmlCtxtGetLastError(ctxt);
    state->fault.reason = last && last->message ? OneLine(last->message) : "the document is not well-formed";
    if (last) {
      state->fault.line = last->line;
      state->fault.column = last->int2;
    }
    result = state->fault.code;
  } else if (unconverted) {
    state->fault.code = XML_E_MALFORMED;
    state->fault.reason = "the input is not in the encoding the document declares";
    state->fault.line = xmlSAX2GetLineNumber(ctxt);
    state->fault.column = xmlSAX2GetColumnNumber(ctxt);
    result = state->fault.code;
  }
  if (doc && SUCCEEDED(result)) {
    *doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (!*doc) {
      state->fault.code = XML_E_MALFORMED;
      state->fault.reason = "the document is empty";
      result = XML_E_MALFORMED;
    }
  }
  if (ctxt->myDoc) {
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  if (FAILED(result) && result == state->fault.code) ThreadFault() = state->fault;
  return result;
}

HRESULT ParseXmlTree(const char* data, size_t size, int options, xmlDocPtr* doc, ParseFault* fault) {
  *fault = ParseFault();
  *doc = nullptr;
  ParseState state;
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  xmlSAXVersion(&sax, 2);
  InstallSafetyHooks(&sax);
  HRESULT hr = RunParse(&sax, kBaseParseOptions | options, &state, MemorySource(data, size), doc);
  *fault = state.fault;
  return hr;
}

std::string DescribeParseFault(const ParseFault& fault) {
  if (fault.code == XML_E_DTD_PROHIBITED) return "a DTD (DOCTYPE) is not allowed";
  std::string text = fault.code == XML_E_LIMIT ? "XML beyond the limits" : "malformed XML";
  if (fault.line > 0) text += " at line " + std::to_string(fault.line);
  if (!fault.reason.empty()) text += ": " + fault.reason;
  return text;
}

void SetParsesCancelled(bool cancelled) { gCancelled.store(cancelled, std::memory_order_relaxed); }

bool ParsesCancelled() { return gCancelled.load(std::memory_order_relaxed); }

const ParseFault& LastParseFault() { return ThreadFault(); }

ChunkSource MemorySource(const char* data, size_t size) {
  size_t offset = 0;
  return [data, size, offset](char* buffer, size_t capacity, size_t* got) mutable -> HRESULT {
    size_t n = std::min(capacity, size - offset);
    if (n) std::memcpy(buffer, data + offset, n);
    offset += n;
    *got = n;
    return S_OK;
  };
}

ChunkSource StreamSource(ISequentialStream* stream) {
  return [stream](char* buffer, size_t capacity, size_t* got) -> HRESULT {
    ULONG read = 0;
    HRESULT hr;
    // A stream that throws fails the read: nothing unwinds through the parse,
    // which would leave its context and the reader's state behind.
    try {
      hr = stream->Read(buffer, static_cast<ULONG>(capacity), &read);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
    if (FAILED(hr)) return hr;
    *got = std::min<size_t>(read, capacity);
    return S_OK;
  };
}

void EnsureLibxmlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Threads made from now on start silent; this one, and any that touched
    // libxml2 before, are silenced by their first parse.
    xmlThrDefSetStructuredErrorFunc(nullptr, DropStructured);
    xmlThrDefSetGenericErrorFunc(nullptr, DropGeneric);
  });
  SilenceThread();
}

namespace {
// At load, while the process has one thread.
const bool gInitialisedAtLoad = (EnsureLibxmlInitialised(), true);
}  // namespace

std::string OneLine(const char* message) {
  std::string s = message ? message : "";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace xmlimpl
