// UTF-8 <-> UTF-16 conversion as the XML layer and the code-page functions
// call it: long page markup and the short names and values of SAX events,
// plain ASCII and mixed text. Run: build/bin/utf_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/text/code_page.h"
#include "platform/xml/xml_utf.h"

namespace {

// Page-shaped UTF-8 text of `bytes` bytes or a little less (never a split
// character); `nonAscii` adds accented letters, a currency sign and an emoji
// to every glyph run.
std::string Utf8Text(size_t bytes, bool nonAscii) {
  std::string unit =
      "<Glyphs OriginX=\"96.00\" OriginY=\"120.00\" FontRenderingEmSize=\"12\" UnicodeString=\"";
  unit += nonAscii ? "Pr\xC3\xBC" "fung \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" : "Quarterly report";
  unit += "\"/>";
  std::string text;
  while (text.size() < bytes) text += unit;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::u16string Utf16Text(size_t bytes, bool nonAscii) {
  std::string utf8 = Utf8Text(bytes, nonAscii);
  return xmlimpl::Utf8ToU16(utf8.data(), utf8.size());
}

// range(0): text length in bytes; range(1): non-ASCII content.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int length : {24, 64 * 1024})
    for (int nonAscii : {0, 1}) b->Args({length, nonAscii});
  b->ArgNames({"bytes", "nonAscii"});
}

void BM_Utf8ToUtf16_Xml(benchmark::State& state) {
  std::string text = Utf8Text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::vector<WCHAR> out(text.size());
  for (auto _ : state) benchmark::DoNotOptimize(xmlimpl::Utf8ToUtf16(text.data(), text.size(), out.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16_Xml)->Apply(Sizes);

void BM_Utf8ToUtf16_CodePage(benchmark::State& state) {
  std::string text = Utf8Text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::vector<WCHAR> out(text.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                 out.data(), static_cast<int>(out.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16_CodePage)->Apply(Sizes);

void BM_Utf16ToUtf8_Xml(benchmark::State& state) {
  std::u16string text = Utf16Text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::string out;
  for (auto _ : state) {
    out.clear();
    xmlimpl::AppendUtf16AsUtf8(text.data(), text.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8_Xml)->Apply(Sizes);

void BM_Utf16ToUtf8_CodePage(benchmark::State& state) {
  std::u16string text = Utf16Text(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  std::vector<char> out(text.size() * 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                 out.data(), static_cast<int>(out.size()), nullptr, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_Utf16ToUtf8_CodePage)->Apply(Sizes);

}  // namespace
