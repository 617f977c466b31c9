// Cost of copying page markup through the rewriter base (start tags with
// escaped attributes, end tags, buffered UTF-8 output) against the bare SAX
// parse of the same markup into a handler that writes nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/page_markup_rewriter.h"

namespace {

// Counts the bytes it is given and drops them, so no output device affects the timing. It lives on
// the stack of Run, so AddRef and Release return a constant and never delete it.
class CNullWriteStream final : public IPrintWriteStream {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Reports the full length as written, so a caller that checks for short writes sees none.
  HRESULT WriteBytes(const void*, ULONG cb, ULONG* written) override {
    *written = cb;
    bytes += cb;
    return S_OK;
  }
  HRESULT Close() override { return S_OK; }
  size_t bytes = 0;
};

class CStringReadStream final : public IPrintReadStream {
 public:
  // Keeps a reference, not a copy, so the string must outlive the stream. Page() returns a static,
  // which does.
  explicit CStringReadStream(const std::string& text) : text_(text) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Seek(LONGLONG, DWORD, ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) override {
    // Hands out what is left when less than cb remains. At the end n is 0, and S_OK with zero
    // bytes read tells the reader that the input is finished.
    size_t n = std::min<size_t>(cb, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    *read = static_cast<ULONG>(n);
    return S_OK;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
};

// Copies start and end tags only. The page from Page() has no text between its tags, so these two
// callbacks cover all its content.
class CCopyRewriter final : public CPageMarkupRewriter {
 public:
  using CPageMarkupRewriter::CPageMarkupRewriter;
  HRESULT OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) override {
    return CopyStartElement(qName, qNameLength, attributes);
  }
  HRESULT OnEndElement(const WCHAR* qName, size_t qNameLength) override { return CopyEndElement(qName, qNameLength); }
};

// About 1 MB of page markup: paths and glyph runs, a few escaped characters.
const std::string& Page() {
  // Built once, on the first call, and shared by both benchmarks, which therefore parse identical
  // bytes.
  static const std::string page = [] {
    std::string p = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"816\" Height=\"1056\" "
                    "xmlns=\"http://schemas.example/page\" xml:lang=\"en-US\"><Canvas RenderTransform=\"1,0,0,1,0,0\">";
    // The size is checked before each block is added, so the page ends slightly above 1,000,000
    // bytes.
    for (int i = 0; p.size() < 1000000; ++i) {
      // The remainder keeps the coordinate below 900: block 901 starts at 1.40 again. In the
      // string below, a hex escape takes in every hex digit that follows, so the character after
      // \xA9 must not be one; here it is an s or a space.
      p += "<Path Data=\"M 96.00," + std::to_string(i % 900) +
           ".40 L 719.20,102.40 719.20,980.80 96.00,980.80 z\" Fill=\"#FF000000\"/>"
           "<Glyphs OriginX=\"96.00\" OriginY=\"120.00\" FontRenderingEmSize=\"12\" FontUri=\"/f.odttf\" "
           "UnicodeString=\"Terms &amp; conditions, r\xC3\xA9sum\xC3\xA9 " +
           std::to_string(i) + "\"/>";
    }
    return p + "</Canvas></FixedPage>";
  }();
  return page;
}

template <class Rewriter>
void Run(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    CNullWriteStream sink;
    CStringReadStream source(page);
    // The rewriter is reference counted, so it is made with new and let go through Release, not
    // delete. The sink and source are declared earlier and are still alive at that point.
    auto* rewriter = new Rewriter(static_cast<IPrintWriteStream*>(&sink));
    HRESULT hr = ParseMarkupStream(&source, rewriter);
    rewriter->Release();
    if (FAILED(hr)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(sink.bytes);
  }
  // Counts input bytes, not output, so both benchmarks divide the same amount of work by their
  // times and the gap between them is the cost of copying.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_BareParse(benchmark::State& state) { Run<CPageMarkupRewriter>(state); }
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_CopyThroughRewriter(benchmark::State& state) { Run<CCopyRewriter>(state); }
BENCHMARK(BM_CopyThroughRewriter)->Unit(benchmark::kMillisecond);

}  // namespace
