// The page builder on a page of the shape Ghostscript writes (17 000 small
// filled paths under one canvas, as a 36-page job of 604 000 paths has per
// page), fed from recorded element calls onto a device that does nothing:
// its cost per page beside the bare walk over the same calls (baseline).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "maker/draw/builder.h"

namespace {

// One recorded call to the page builder. An attribute belongs to the last kStart before it, and a
// kEnd leaves both strings empty because the replay closes whatever element is open.
struct Event {
  enum Kind { kStart, kAttribute, kEnd } kind;
  std::string name, value;
};

// Lays the calls out in document order, attributes straight after their kStart. Each path takes
// four events and the page around them eight, so 17000 paths give 68008 events.
std::vector<Event> PageEvents(int paths) {
  std::vector<Event> e;
  e.push_back({Event::kStart, "FixedPage", ""});
  e.push_back({Event::kAttribute, "xml:lang", "en-US"});
  e.push_back({Event::kAttribute, "Height", "1122"});
  e.push_back({Event::kAttribute, "Width", "793"});
  e.push_back({Event::kStart, "Canvas", ""});
  e.push_back({Event::kAttribute, "RenderTransform", "1,0,0,1,0,0"});
  for (int i = 0; i < paths; ++i) {
    // Spreads the paths in rows of 500, one unit apart: i = 1234 gives x = 334, y = 102. With
    // 17000 paths y ends at 133, so every shape stays inside the 793 x 1122 page.
    const int x = 100 + i % 500, y = 100 + i / 500;
    e.push_back({Event::kStart, "Path", ""});
    // An 11 x 1 rectangle: path 0 reads "M 100,100 V 101 H 111 V 100 Z".
    e.push_back({Event::kAttribute, "Data",
                 "M " + std::to_string(x) + "," + std::to_string(y) + " V " + std::to_string(y + 1) + " H " +
                     std::to_string(x + 11) + " V " + std::to_string(y) + " Z"});
    // Paths 0, 3, 6 and so on take the eight-digit colour with an alpha pair, the others the
    // six-digit one, so both forms are parsed.
    e.push_back({Event::kAttribute, "Fill", i % 3 ? "#231F20" : "#FF00FF00"});
    e.push_back({Event::kEnd, "", ""});
  }
  // Closes the Canvas, then the FixedPage; the builder must see both before PageEnded can be
  // expected to hold.
  e.push_back({Event::kEnd, "", ""});
  e.push_back({Event::kEnd, "", ""});
  return e;
}

// Counts calls instead of drawing, which leaves the builder's own work as nearly all that is
// timed.
class NullDevice : public xpsdraw::Device {
 public:
  size_t calls = 0;
  // The raised count converts to true, which reports success to the builder.
  bool BeginPage(double, double) override { return ++calls; }
  bool EndPage() override { return ++calls; }
  void Save() override { ++calls; }
  void Restore() override { ++calls; }
  void Transform(const xpsdraw::Matrix&) override { ++calls; }
  void Clip(const xpsdraw::Path&) override { ++calls; }
  void BeginGroup(double, const xpsdraw::Brush*, const xpsdraw::Rect&) override { ++calls; }
  void EndGroup() override { ++calls; }
  // Adds the point count rather than one, so the finished path is really read.
  void Fill(const xpsdraw::Path& p, const xpsdraw::Brush&) override { calls += p.points.size(); }
  void StrokePath(const xpsdraw::Path&, const xpsdraw::Stroke&, const xpsdraw::Brush&) override { ++calls; }
  void FillGlyphs(const xpsdraw::GlyphRun&, const xpsdraw::Brush&) override { ++calls; }
};

// Built on first use and shared by both benchmarks, which fetch it before their timed loops.
const std::vector<Event>& Page() {
  static const std::vector<Event> events = PageEvents(17000);
  return events;
}

// Baseline: the walk over the calls alone.
void BM_CallsOnly(benchmark::State& state) {
  const std::vector<Event>& events = Page();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const Event& e : events) bytes += e.name.size() + e.value.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallsOnly)->Unit(benchmark::kMillisecond);

void BM_BuildPage(benchmark::State& state) {
  const std::vector<Event>& events = Page();
  // Builder and device live across iterations, so their construction is not timed and one builder
  // handles page after page.
  xpsdraw::PageBuilder builder;
  NullDevice device;
  for (auto _ : state) {
    builder.BeginPage(&device, nullptr);
    for (const Event& e : events) {
      switch (e.kind) {
        case Event::kStart: builder.StartElement(e.name.c_str()); break;
        case Event::kAttribute: builder.Attribute(e.name.c_str(), e.value.c_str(), nullptr); break;
        case Event::kEnd: builder.EndElement(); break;
      }
    }
    if (!builder.PageEnded()) state.SkipWithError("the page did not end");
  }
  benchmark::DoNotOptimize(device.calls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond);

}  // namespace
