// The one way this process runs libxml2: a parse that pulls its input from a
// source as it goes, with the safety rules applied (no DTD, nothing fetched,
// normal limits, at most kMaxAttributesPerElement attributes on an element),
// cancellable between reads, and faults turned into XML_E_* codes. Used by the DOM loader, the
// SAX reader, and, through ParseXmlTree, by every other reader of XML.
#pragma once

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/xml/msxml.h"

namespace xmlimpl {

// Options of every parse. No XML_PARSE_HUGE (libxml2's size and depth limits
// stay), no DTD loading, no network. XML_PARSE_NOENT, so that values come
// with references resolved: without it libxml2 keeps "&#38;" for "&amp;" in
// a namespace URI, which is then written back as "&amp;#38;". With every DTD
// refused there is no entity to substitute but the predefined ones.
constexpr int kBaseParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOENT;

// Why a parse failed. code is S_OK while nothing went wrong.
struct ParseFault {
  HRESULT code = S_OK;
  std::string reason;   // UTF-8, one line
  int line = 0;         // 1-based, 0 when unknown
  int column = 0;       // 1-based, 0 when unknown
  std::string srcText;  // UTF-8 text of the faulty line, may be empty
};

// State of one parse, reachable from the libxml2 context as ctxt->_private.
struct ParseState {
  ParseFault fault;
  // A fault found in bytes the parser was not given (a start tag with too
  // many attributes): the parse's once the parser has read all it was given.
  ParseFault ahead;
  HRESULT stop = S_OK;    // failure that a handler asked to stop with
  void* owner = nullptr;  // the user of the parse (the SAX reader)
  uint64_t maxBytes = 0;  // a larger document fails with XML_E_LIMIT (0: no limit)
  // The start handler of the parse's user, called once the namespace
  // declarations in scope were counted.
  startElementNsSAX2Func userStart = nullptr;
  // The user's start handler asks NamespacesInScopeAllowed itself first:
  // it is called directly, without a count in between.
  bool startCountsNamespaces = false;
};

inline ParseState* StateOf(void* ctx) {
  return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// A libxml2 message, which may run over lines ("...encoding !\nBytes: 0xFF
// ..."), on one line: line ends become spaces, trailing spaces go; "" for null.
std::string OneLine(const char* message);

// Stops the parse from inside a callback with a failure; the parse returns it.
void StopParse(void* ctx, HRESULT hr);
// Stops the parse from inside a callback because the input is not acceptable:
// records the fault (code is an XML_E_* value) as libxml2's own faults are.
void FailParse(void* ctx, HRESULT code, const char* reason);
// At a start tag: whether the namespace declarations in scope are within
// their limit; when not, the parse fails (XML_E_LIMIT) and the tag is not
// to be handled.
bool NamespacesInScopeAllowed(void* ctx);

// Installs the safety hooks on a SAX2 handler: a document type declaration
// stops the parse with XML_E_DTD_PROHIBITED, and errors are recorded in the
// ParseState (the first one wins) instead of being printed.
void InstallSafetyHooks(xmlSAXHandler* sax);

// Fills `buffer` with up to `capacity` bytes; *got = 0 at the end.
using ChunkSource = std::function<HRESULT(char* buffer, size_t capacity, size_t* got)>;

// Parses everything `source` gives; libxml2 reads it a few KiB at a time as
// the parse goes, and once the source reported its end (or failed) it is not
// read again. `sax` is copied into the context, whose userData is the context
// itself. With keepDoc, *doc receives the built tree on success (caller frees
// it with xmlFreeDoc). Returns S_OK, the failure a handler stopped with, the
// source's failure, kParseCancelled, or an XML_E_* code with state->fault
// filled.
HRESULT RunParse(xmlSAXHandler* sax, int options, ParseState* state, const ChunkSource& source, xmlDocPtr* doc);

// A ChunkSource over bytes in memory (which must outlive the parse).
ChunkSource MemorySource(const char* data, size_t size);
// A ChunkSource reading a stream from its position.
ChunkSource StreamSource(ISequentialStream* stream);

// Parses `size` bytes into a tree (*doc, freed by the caller with xmlFreeDoc)
// under the same rules, with the default SAX2 tree builder. Returns S_OK, or
// an XML_E_* code with *fault filled, or the cancel result.
HRESULT ParseXmlTree(const char* data, size_t size, int options, xmlDocPtr* doc, ParseFault* fault);

// The fault in words, one line: "malformed XML at line 3: Opening and ending
// tag mismatch: a line 2 and r", "a DTD (DOCTYPE) is not allowed", "XML
// beyond the limits at line 2: an element has more than 256 attributes".
std::string DescribeParseFault(const ParseFault& fault);

// The result of a parse that was cancelled.
constexpr HRESULT kParseCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// While set, every parse of the process ends at its next read with
// kParseCancelled, and parses begun later end at once (a cancelled job).
void SetParsesCancelled(bool cancelled);
bool ParsesCancelled();

// The fault of the calling thread's last parse, when it failed with a fault
// of the document (code is S_OK after a parse that succeeded, failed for
// another reason, or before any parse). Lets whoever reports a failure code
// say what was wrong and where.
const ParseFault& LastParseFault();

// Calls libxml2's one-time initialisation (idempotent, thread-safe) and makes
// sure that nothing libxml2 reports is ever printed: errors without a parser
// (memory exhaustion in the tree or the dictionary, ...) are dropped, on every
// thread.
void EnsureLibxmlInitialised();

}  // namespace xmlimpl
