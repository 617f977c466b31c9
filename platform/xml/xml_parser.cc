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

constexpr size_t kChunkSize = 64 * 1024;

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

// libxml2 messages may run over lines ("...encoding !\nBytes: 0xFF ..."):
// one line, without the line ends.
std::string OneLine(const char* message) {
  std::string s = message ? message : "";
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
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

void RecordError(void* ctx, xmlErrorPtr err) {
  if (!ctx || !err || err->level < XML_ERR_ERROR) return;
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  ParseState* state = StateOf(ctxt);
  if (!state || FAILED(state->fault.code)) return;
  state->fault.code = MapError(err);
  state->fault.reason = OneLine(err->message);
  state->fault.line = err->line;
  state->fault.column = err->int2;
  state->fault.srcText = CurrentLine(ctxt);
  // Namespace errors are not fatal to libxml2; they are to us.
  if (err->domain == XML_FROM_NAMESPACE) xmlStopParser(ctxt);
}

void RefuseDtd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  FailParse(ctx, XML_E_DTD_PROHIBITED, "a document type declaration is not allowed");
}

xmlEntityPtr NoEntity(void*, const xmlChar*) { return nullptr; }

}  // namespace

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

HRESULT RunPushParse(xmlSAXHandler* sax, int options, ParseState* state, const ChunkSource& source,
                     xmlDocPtr* doc) {
  EnsureLibxmlInitialised();
  SilenceThread();
  ThreadFault() = ParseFault();
  if (doc) *doc = nullptr;
  if (ParsesCancelled()) return kParseCancelled;
  std::vector<char> buffer(kChunkSize);
  size_t got = 0;
  HRESULT hr = source(buffer.data(), buffer.size(), &got);
  if (FAILED(hr)) return hr;
  AttributeCounter counter((options & XML_PARSE_IGNORE_ENC) != 0);
  // Nothing beyond the size limit reaches the parser.
  uint64_t total = got;
  size_t safe = TooLarge(state, total) ? 0 : counter.Scan(buffer.data(), got);
  // The first bytes tell the encoding; libxml2 looks at them when the context is made.
  size_t head = std::min<size_t>(got, 4);
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(sax, nullptr, buffer.data(), static_cast<int>(head), nullptr);
  if (!ctxt) return E_OUTOFMEMORY;
  ctxt->_private = state;
  xmlCtxtUseOptions(ctxt, options);
  ctxt->loadsubset = XML_SKIP_IDS;

  const char* chunk = buffer.data() + head;
  size_t chunkSize = safe > head ? safe - head : 0;
  bool stopped = false;
  // libxml2 halts on bytes that do not convert from the document's encoding
  // without reporting it through the error hook or wellFormed: only the
  // return value of xmlParseChunk tells (XML_ERR_INVALID_ENCODING, or -1 when
  // the bytes were pushed in).
  int chunkResult = 0;
  while (!stopped) {
    // A cancel ends the parse between chunks; a chunk takes milliseconds
    // whatever it holds, since no element has many attributes.
    if (ParsesCancelled()) {
      hr = kParseCancelled;
      stopped = true;
      break;
    }
    if (chunkSize > 0) {
      chunkResult = xmlParseChunk(ctxt, chunk, static_cast<int>(chunkSize), 0);
      if (ctxt->disableSAX || FAILED(state->stop) || FAILED(state->fault.code) ||
          ctxt->instate == XML_PARSER_EOF) {
        stopped = true;
        break;
      }
    }
    if (TooLarge(state, total)) {
      FailParse(ctxt, XML_E_LIMIT,
                ("the document is larger than " + std::to_string(state->maxBytes / 1024) + " kB").c_str());
      state->fault.line = 0;
      state->fault.column = 0;
      stopped = true;
      break;
    }
    if (counter.failed()) {
      // Everything before the element went in: its line is the parser's line
      // and the line ends it has not yet read past.
      int pending = 0;
      if (ctxt->input && ctxt->input->cur && ctxt->input->end)
        pending = static_cast<int>(std::count(ctxt->input->cur, ctxt->input->end, '\n'));
      FailParse(ctxt, counter.limitExceeded() ? XML_E_LIMIT : XML_E_MALFORMED, counter.fault().c_str());
      if (state->fault.line > 0) state->fault.line += pending;
      stopped = true;
      break;
    }
    if (got == 0) break;
    hr = source(buffer.data(), buffer.size(), &got);
    if (FAILED(hr)) {
      stopped = true;
      break;
    }
    chunk = buffer.data();
    total += got;
    chunkSize = TooLarge(state, total) ? 0 : counter.Scan(buffer.data(), got);
  }
  if (SUCCEEDED(hr) && !stopped) chunkResult = xmlParseChunk(ctxt, nullptr, 0, 1);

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
  } else if (chunkResult == XML_ERR_INVALID_ENCODING || chunkResult == -1) {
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
  HRESULT hr = RunPushParse(&sax, kBaseParseOptions | options, &state, MemorySource(data, size), doc);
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

}  // namespace xmlimpl
