// PrintTicket provider: merges per second for a realistic job ticket and for
// a page-ticket delta, beside libxml2 parsing the same documents. The page
// merge also reports "x_parse": its time over the time libxml2 needs just to
// parse its two inputs (the least any merge must do).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <string>

#include "platform/ptprovider/prntvpt.h"
#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider_testing;

// The binding gutter is given by reference: its ParameterRef and the ParameterInit further down
// share the name psk:JobBindAllDocumentsGutter, so a rename has to touch both. Nested features,
// nested properties and names under both psk and ns0000 are mixed here, so a merge of this ticket
// meets each of these forms.
std::string JobTicket() {
  return Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000</psf:Value></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">297000</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"
      "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedShortEdge\">"
      "<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">Automatic</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:Feature name=\"psk:JobNUpAllDocumentsContiguously\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:PagesPerSheet\"><psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ScoredProperty>"
      "</psf:Option><psf:Feature name=\"psk:PresentationDirection\"><psf:Option name=\"psk:RightBottom\"/></psf:Feature>"
      "<psf:Feature name=\"ns0000:BorderLine\"><psf:Option name=\"ns0000:SolidLine\"/></psf:Feature></psf:Feature>"
      "<psf:Feature name=\"psk:JobBindAllDocuments\"><psf:Option name=\"psk:BindLeft\">"
      "<psf:ScoredProperty name=\"psk:BindingGutter\"><psf:ParameterRef name=\"psk:JobBindAllDocumentsGutter\"/></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:ParameterInit name=\"psk:JobBindAllDocumentsGutter\"><psf:Value xsi:type=\"xsd:integer\">10000</psf:Value></psf:ParameterInit>"
      "<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"psk:On\"/>"
      "<psf:Feature name=\"ns0000:LayoutOrder\"><psf:Option name=\"ns0000:Foreground\"/></psf:Feature></psf:Feature>"
      "<psf:Property name=\"ns0000:PageWatermarkData\"><psf:Property name=\"ns0000:Text\">"
      "<psf:Value xsi:type=\"xsd:string\">CONFIDENTIAL</psf:Value></psf:Property>"
      "<psf:Property name=\"ns0000:Angle\"><psf:Value xsi:type=\"xsd:integer\">45</psf:Value></psf:Property></psf:Property>"
      "<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:SeparateTrayMode\">"
      "<psf:Value xsi:type=\"xsd:string\">Off</psf:Value></psf:Property></psf:Property>"
      "<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"ns0000:Tray1\"/></psf:Feature>"
      "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value></psf:ParameterInit>");
}

// Names two features that JobTicket also has, PageMediaSize and PageOrientation, but with the
// prefix ns0000 instead of psk and with other options: ISOA5 against ISOA4, Portrait against
// Landscape.
std::string PageTicket() {
  return Ticket(
      "<psf:Feature name=\"ns0000:PageMediaSize\"><psf:Option name=\"ns0000:ISOA5\"/></psf:Feature>"
      "<psf:Feature name=\"ns0000:PageOrientation\"><psf:Option name=\"ns0000:Portrait\"/></psf:Feature>",
      "ns0000", "priv");
}

// Builds the whole document tree and frees it again, so the measured time includes allocating and
// releasing the nodes, not just scanning the text.
void ParseWithLibxml2(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  // Without this the compiler could treat the result as unused.
  benchmark::DoNotOptimize(doc);
  xmlFreeDoc(doc);
}

// One merge; a failure stops the benchmark, whose figures would mean nothing.
bool Merge(benchmark::State& state, const Provider& p, const std::string& base, const std::string& delta) {
  HRESULT hr;
  std::string out = p.Merge(base, &delta, kPTJobScope, &hr);
  benchmark::DoNotOptimize(out);
  if (SUCCEEDED(hr)) return true;
  // SkipWithError marks the run as failed but does not leave the caller's loop. That is why this
  // returns false and the callers break on it.
  state.SkipWithError("merge failed");
  return false;
}

void BM_MergeJobTicket(benchmark::State& state) {
  Provider p;
  // The provider and both tickets are made before the loop, where the benchmark's timer is not yet
  // running, so only the merges count.
  const std::string base = p.DefaultTicket(), job = JobTicket();
  for (auto _ : state)
    if (!Merge(state, p, base, job)) break;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeJobTicket);

void BM_MergePageDelta(benchmark::State& state) {
  Provider p;
  HRESULT hr;
  const std::string job = JobTicket();
  // The base is the default ticket with the job ticket already merged in, so the page ticket is
  // the third layer.
  const std::string base = p.Merge(p.DefaultTicket(), &job, kPTJobScope, &hr), page = PageTicket();
  using Clock = std::chrono::steady_clock;
  // The baseline is an average over 2000 rounds, since one parse of so short a text is too brief
  // to time well. It runs before the state loop and so stays out of the reported time, though each
  // call of this function by the library measures it again.
  constexpr int kParses = 2000;
  auto start = Clock::now();
  for (int i = 0; i < kParses; ++i) {
    ParseWithLibxml2(base);
    ParseWithLibxml2(page);
  }
  // Seconds per round, and a round parses both inputs once: 2000 rounds in 0.1 s give 50
  // microseconds for the pair.
  double parseSeconds = std::chrono::duration<double>(Clock::now() - start).count() / kParses;
  // The clock restarts here, so that the baseline parses are not charged to the merges.
  start = Clock::now();
  for (auto _ : state)
    if (!Merge(state, p, base, page)) break;
  double mergeSeconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
  state.SetItemsProcessed(state.iterations());
  // A ratio without a unit: merges of 150 microseconds over a pair of parses taking 50 give 3.0.
  state.counters["x_parse"] = mergeSeconds / parseSeconds;
}
BENCHMARK(BM_MergePageDelta);

// Parses the same text that BM_MergeJobTicket merges as its delta, so the two rates can be set
// side by side.
void BM_ParseJobTicketLibxml2(benchmark::State& state) {
  const std::string job = JobTicket();
  for (auto _ : state) ParseWithLibxml2(job);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseJobTicketLibxml2);

void BM_ParseMergedPageTicketLibxml2(benchmark::State& state) {
  Provider p;
  HRESULT hr;
  const std::string job = JobTicket(), page = PageTicket();
  // Both merges are preparation outside the timed loop. They stack the layers in order, default,
  // job, then page, and only the parse of the final text is measured.
  const std::string base = p.Merge(p.DefaultTicket(), &job, kPTJobScope, &hr);
  const std::string merged = p.Merge(base, &page, kPTJobScope, &hr);
  for (auto _ : state) ParseWithLibxml2(merged);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMergedPageTicketLibxml2);

void BM_PrintCapabilities(benchmark::State& state) {
  Provider p;
  const std::string job = JobTicket();
  for (auto _ : state) {
    HRESULT hr;
    // The returned string is destroyed at the end of each pass, so its release is part of the
    // measured time.
    std::string caps = p.Capabilities(&job, &hr);
    benchmark::DoNotOptimize(caps);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintCapabilities);

}  // namespace
