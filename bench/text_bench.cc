// Cost of the text work done for every page: the UTF-8 conversion of the
// pending markup, attribute escaping, number and matrix formatting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "framework/wide_buffer.h"

namespace {

// Markup shaped like a page's: mostly ASCII, attribute-heavy.
std::u16string PageMarkup(size_t characters, bool nonAscii) {
  std::u16string unit =
      u"<Path Data=\"M 96.00,102.40 L 719.20,102.40 719.20,980.80 96.00,980.80 z\" Fill=\"#FF000000\"/>"
      u"<Glyphs OriginX=\"96.00\" OriginY=\"120.00\" FontRenderingEmSize=\"12\" UnicodeString=\"";
  // The non-ASCII text covers each longer UTF-8 form: two bytes for the accented letters, three
  // for the euro sign and four for the surrogate pair.
  unit += nonAscii ? u"Pr\u00FCfung \u00E9t\u00E9 \u20AC \xD83D\xDE00" : u"Quarterly report";
  unit += u"\"/>";
  std::u16string text;
  while (text.size() < characters) text += unit;
  // Cuts the last repeat to reach the exact length, so the text may stop in the middle of a tag.
  text.resize(characters);
  return text;
}

void BM_Utf8Flush(benchmark::State& state) {
  // 0x50000 is 327,680 characters. The benchmark's argument picks plain ASCII (0) or mixed text
  // (1).
  std::u16string text = PageMarkup(0x50000, state.range(0) != 0);
  CWideBuffer pending(text.c_str());
  // One converter is used for all passes, and the bytes it returns are not freed here.
  CUtf8Converter converter;
  for (auto _ : state) {
    const char* bytes;
    size_t count;
    converter.Convert(pending, &bytes, &count);
    benchmark::DoNotOptimize(bytes);
  }
  // Measured in UTF-16 input at two bytes a character, 655,360 per pass, so both variants are
  // rated on the same size although their UTF-8 lengths differ.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_Utf8Flush)->Arg(0)->Arg(1)->ArgName("nonAscii");

void BM_EscapeAttributeNothingToEscape(benchmark::State& state) {
  std::u16string value = u"M 96.00,102.40 L 719.20,102.40 719.20,980.80 96.00,980.80 z";
  CWideBuffer out;
  for (auto _ : state) {
    // Empties the buffer before each pass, so the output does not pile up from one pass to the
    // next.
    out.Clear();
    AppendEscapedAttribute(out, value.c_str(), value.size());
    benchmark::DoNotOptimize(out.Get());
  }
}
BENCHMARK(BM_EscapeAttributeNothingToEscape);

void BM_EscapeAttributeWithEntities(benchmark::State& state) {
  // Holds an ampersand, both angle brackets and double quotes between runs of plain text.
  std::u16string value = u"Terms & conditions <draft> \"final\"";
  CWideBuffer out;
  for (auto _ : state) {
    out.Clear();
    AppendEscapedAttribute(out, value.c_str(), value.size());
    benchmark::DoNotOptimize(out.Get());
  }
}
BENCHMARK(BM_EscapeAttributeWithEntities);

void BM_EscapeAttributeValueBstr(benchmark::State& state) {
  // The function takes the address of the string and may replace it, so the same variable is
  // passed each time and freed once at the end. The text has nothing to escape.
  BSTR value = SysAllocString(u"http://schemas.example/xps/2005/06/resourcedictionary-key");
  for (auto _ : state) {
    EscapeAttributeValue(&value);
    benchmark::DoNotOptimize(value);
  }
  SysFreeString(value);
}
BENCHMARK(BM_EscapeAttributeValueBstr);

void BM_FormatFloatWide(benchmark::State& state) {
  CWideBuffer out;
  double v = 793.7;
  for (auto _ : state) {
    out.Format(u"%.2f", v);
    benchmark::DoNotOptimize(out.Get());
  }
}
BENCHMARK(BM_FormatFloatWide);

// The C library's narrow formatting of the same number, for comparison.
void BM_FormatFloatCLibrary(benchmark::State& state) {
  char out[32];
  double v = 793.7;
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%.2f", v);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FormatFloatCLibrary);

void BM_FormatPartName(benchmark::State& state) {
  CWideBuffer out;
  for (auto _ : state) {
    out.Format(u"/PT_%ws_%u_%u.xml", u"SC_JOB", 123456789u, 4242u);
    benchmark::DoNotOptimize(out.Get());
  }
}
BENCHMARK(BM_FormatPartName);

void BM_MatrixText(benchmark::State& state) {
  // Scales both axes by 0.953676 without rotation, then shifts by 18.9 and 24.46.
  Gdiplus::Matrix m(0.953676f, 0, 0, 0.953676f, 18.9f, 24.46f);
  for (auto _ : state) {
    // Each pass receives a string of its own and frees it, so the allocation is part of the cost.
    BSTR text = nullptr;
    MatrixText(&m, &text);
    benchmark::DoNotOptimize(text);
    SysFreeString(text);
  }
}
BENCHMARK(BM_MatrixText);

}  // namespace
