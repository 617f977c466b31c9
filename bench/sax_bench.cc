// Our SAX reader against a bare libxml2 SAX2 push parse of the same page
// markup: the cost of the COM layer (UTF-16 conversion, attribute records,
// prefix mappings) over libxml2 itself. Run: build/bin/sax_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xml/msxml.h"
#include "platform/xml/xml_test_doubles.h"

namespace {

// A text-heavy FixedPage in the shape real producers write: nested canvases,
// glyph runs with indices and transforms, filled and stroked paths.
std::string MakePage() {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" xml:lang=\"en-US\">\n"
      "<FixedPage.Resources><ResourceDictionary>"
      "<SolidColorBrush x:Key=\"b0\" Color=\"#FF1F3864\"/></ResourceDictionary></FixedPage.Resources>\n";
  // 400 canvases with 12 glyph runs and 12 paths each make 10,000 elements. The root, the
  // resources element, the dictionary and the brush bring the total to 10,004.
  for (int block = 0; block < 400; ++block) {
    page += "<Canvas RenderTransform=\"1,0,0,1," + std::to_string(block % 7) + ".5," + std::to_string(block) +
            "\" Clip=\"M 0,0 L 816,0 816,1056 0,1056 Z\">\n";
    for (int line = 0; line < 12; ++line) {
      page += "<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/Fonts/0A1B2C3D.odttf\" FontRenderingEmSize=\"14.6667\" "
              "StyleSimulations=\"None\" OriginX=\"96\" OriginY=\"" +
              std::to_string(120 + line * 18) +
              "\" Indices=\"55,47;72,51;79,22;79,22;82,53;3,24;58,71;82,53;85,33;79,22;71,53\" "
              "UnicodeString=\"Hello World &amp; caf\xC3\xA9 line " +
              std::to_string(line) + "\"/>\n";
      page += "<Path Data=\"F1 M 96," + std::to_string(140 + line * 18) +
              " L 720,140 720,141 96,141 Z\" Fill=\"{StaticResource b0}\" Stroke=\"#FF808080\" "
              "StrokeThickness=\"0.75\"/>\n";
    }
    page += "</Canvas>\n";
  }
  page += "</FixedPage>\n";
  return page;
}

const std::string& Page() {
  static const std::string page = MakePage();
  return page;
}

constexpr size_t kChunk = 64 * 1024;

// ----- bare libxml2 -------------------------------------------------------

struct Counts {
  long elements = 0;
  long attributes = 0;
  long characters = 0;
};

// The context arrives here as the parser itself, because the parser is created with null user
// data. The counters are therefore reached through its _private field. Namespace declarations are
// not part of nbAttributes.
void BareStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int nbAttributes,
               int, const xmlChar**) {
  auto* c = static_cast<Counts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  ++c->elements;
  c->attributes += nbAttributes;
}
// The length is in UTF-8 bytes, while the handler for our reader gets UTF-16 units. The page has
// only line breaks between its tags, for which the two are equal.
void BareCharacters(void* ctx, const xmlChar*, int len) {
  static_cast<Counts*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)->characters += len;
}

void BM_Libxml2Sax2Push(benchmark::State& state) {
  const std::string& page = Page();
  xmlSAXHandler sax;
  // Callbacks left null are skipped by the parser, so only the two set below cost anything.
  std::memset(&sax, 0, sizeof sax);
  // libxml2 calls startElementNs only when this magic number is set; without it no element would
  // be counted.
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = BareStart;
  sax.characters = BareCharacters;
  Counts counts;
  for (auto _ : state) {
    // A push context serves one document, so every pass creates its own. The first four bytes go
    // in here to let libxml2 detect the encoding.
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, page.data(), 4, nullptr);
    // Must be set before the chunks are pushed, since BareStart follows this pointer without a
    // check.
    ctxt->_private = &counts;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOENT);
    // Starts at 4 because those bytes were already given at creation. The last chunk is cut to
    // what remains.
    for (size_t off = 4; off < page.size(); off += kChunk)
      xmlParseChunk(ctxt, page.data() + off, static_cast<int>(std::min(kChunk, page.size() - off)), 0);
    // The final argument ends the document, so that the parser handles whatever it still holds.
    xmlParseChunk(ctxt, nullptr, 0, 1);
    xmlFreeParserCtxt(ctxt);
  }
  benchmark::DoNotOptimize(counts);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// ----- our reader -----------------------------------------------------------

// Reads the page from memory in the reader's own chunk sizes.
class MemoryStream final : public xmltest::ReadStream {
 public:
  // Refers to the caller's string without copying it, so that string must live as long as the
  // stream.
  explicit MemoryStream(const std::string& bytes) : bytes_(bytes) {}
  void Rewind() { offset_ = 0; }
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    // Once everything is read n is 0, and the reader sees a successful read of zero bytes as the
    // end of the input.
    size_t n = std::min<size_t>(cb, bytes_.size() - offset_);
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    *read = static_cast<ULONG>(n);
    return S_OK;
  }

 private:
  const std::string& bytes_;
  size_t offset_ = 0;
};

// Does what the bare callbacks do: counts elements, attributes and characters.
class CountingHandler final : public xmltest::QuietContentHandler {
 public:
  // Never reset between parses, so the totals grow with every pass.
  Counts counts;
  HRESULT startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes* a) override {
    ++counts.elements;
    int n = 0;
    a->getLength(&n);
    counts.attributes += n;
    return S_OK;
  }
  HRESULT characters(const WCHAR*, int len) override {
    counts.characters += len;
    return S_OK;
  }
};

void BM_SaxReader(benchmark::State& state) {
  const std::string& page = Page();
  CComPtr<ISAXXMLReader> reader;
  // One reader serves all passes, so its creation is not timed, whereas the libxml2 benchmark sets
  // up a context within each pass.
  if (FAILED(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ISAXXMLReader),
                              reinterpret_cast<void**>(&reader)))) {
    state.SkipWithError("no SAX reader");
    return;
  }
  CountingHandler handler;
  MemoryStream stream(page);
  reader->putContentHandler(&handler);
  // The reader takes its input as a VARIANT. This one is declared after the stream, so it is
  // destroyed first and drops its reference while the stream still exists.
  CComVariant input(static_cast<IUnknown*>(&stream));
  for (auto _ : state) {
    // Without this the second parse would start at the end of the text and find nothing.
    stream.Rewind();
    if (FAILED(reader->parse(input))) {
      state.SkipWithError("parse failed");
      break;
    }
  }
  // The reader is declared before the handler and so outlives it; detaching keeps it from holding
  // a pointer to a destroyed object.
  reader->putContentHandler(nullptr);
  benchmark::DoNotOptimize(handler.counts);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  // Turns the running total back into elements per parse: 50 passes count 500,200, which gives
  // 10,004. The lower bound of 1 avoids dividing by zero.
  state.counters["elements"] = static_cast<double>(handler.counts.elements) / std::max<int64_t>(1, state.iterations());
}

BENCHMARK(BM_Libxml2Sax2Push)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaxReader)->Unit(benchmark::kMillisecond);

}  // namespace
