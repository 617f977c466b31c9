// The attribute count that every parse makes on the bytes before libxml2
// sees them, beside a bare libxml2 SAX2 push parse of the same page (the
// baseline): its cost on the page path, in UTF-8 and in UTF-16. Run:
// build/bin/xml_limits_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/xml/xml_limits.h"

namespace {

// A text-heavy FixedPage in the shape real producers write (about 1.5 MB).
std::string MakePage() {
  std::string page =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
      "xml:lang=\"en-US\">\n";
  for (int block = 0; block < 400; ++block) {
    page += "<Canvas RenderTransform=\"1,0,0,1,0," + std::to_string(block) + "\">\n";
    for (int line = 0; line < 12; ++line) {
      page += "<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/Fonts/0A1B2C3D.odttf\" FontRenderingEmSize=\"14.6667\" "
              "OriginX=\"96\" OriginY=\"" + std::to_string(120 + line * 18) +
              "\" Indices=\"55,47;72,51;79,22;79,22;82,53;3,24;58,71\" UnicodeString=\"Hello World caf\xC3\xA9\"/>\n"
              "<Path Data=\"F1 M 96,140 L 720,140 720,141 96,141 Z\" Fill=\"#FF1F3864\" StrokeThickness=\"0.75\"/>\n";
    }
    page += "</Canvas>\n";
  }
  return page + "</FixedPage>\n";
}

const std::string& Page() {
  static const std::string page = MakePage();
  return page;
}

// The page in UTF-16LE with a byte order mark (ASCII plus one two-byte character).
const std::string& PageUtf16() {
  static const std::string page = [] {
    std::string out = "\xFF\xFE";
    const std::string& utf8 = Page();
    for (size_t i = 0; i < utf8.size(); ++i) {
      unsigned c = static_cast<unsigned char>(utf8[i]);
      if (c == 0xC3) c = 0xC0 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  }();
  return page;
}

constexpr size_t kChunk = 64 * 1024;

void BM_BareLibxml2Parse(benchmark::State& state) {
  const std::string& page = Page();
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  for (auto _ : state) {
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, page.data(), 4, nullptr);
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    for (size_t off = 4; off < page.size(); off += kChunk)
      xmlParseChunk(ctxt, page.data() + off, static_cast<int>(std::min(kChunk, page.size() - off)), 0);
    xmlParseChunk(ctxt, nullptr, 0, 1);
    xmlFreeParserCtxt(ctxt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void Count(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    xmlimpl::AttributeCounter counter(false);
    size_t passed = 0;
    for (size_t off = 0; off < page.size(); off += kChunk)
      passed += counter.Scan(page.data() + off, std::min(kChunk, page.size() - off));
    benchmark::DoNotOptimize(passed);
    if (counter.failed()) state.SkipWithError(counter.fault().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_AttributeCountUtf8(benchmark::State& state) { Count(state, Page()); }
void BM_AttributeCountUtf16(benchmark::State& state) { Count(state, PageUtf16()); }

BENCHMARK(BM_BareLibxml2Parse);
BENCHMARK(BM_AttributeCountUtf8);
BENCHMARK(BM_AttributeCountUtf16);

}  // namespace
