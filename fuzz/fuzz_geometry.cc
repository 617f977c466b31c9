// The abbreviated geometry syntax and the PathGeometry markup on any text.
// Inputs starting with '<' are a Path's Data property (a PathGeometry with
// its figures and segments, or anything else) drawn by the page builder
// through a device that checks every path it is given; the rest are parsed
// with ParsePathData alone, into a sink with a small point limit and a
// transform. A path whose ops and points disagree, that starts without a
// move, or that holds more points than allowed is a fault.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "maker/draw/builder.h"
#include "maker/draw/geometry.h"
#include "maker/draw/testing/markup_feed.h"

namespace {

using xpsdraw::Path;

void CheckPath(const Path& path, size_t maxPoints) {
  size_t points = 0;
  for (Path::Op op : path.ops) {
    switch (op) {
      case Path::Op::kMove:
      case Path::Op::kLine: points += 1; break;
      case Path::Op::kCubic: points += 3; break;
      case Path::Op::kClose: break;
      default: std::abort();
    }
  }
  if (points != path.points.size() || points > maxPoints) std::abort();
  if (!path.ops.empty() && path.ops.front() != Path::Op::kMove) std::abort();
}

// Checks the paths of the drawing calls; draws nothing.
class CheckingDevice final : public xpsdraw::Device {
 public:
  bool BeginPage(double, double) override { return true; }
  bool EndPage() override { return true; }
  void Save() override { ++depth_; }
  void Restore() override {
    if (--depth_ < 0) std::abort();
  }
  void Transform(const xpsdraw::Matrix&) override {}
  void Clip(const Path& path) override { CheckPath(path, kLimit); }
  void BeginGroup(double, const xpsdraw::Brush*, const xpsdraw::Rect&) override {}
  void EndGroup() override {}
  void Fill(const Path& path, const xpsdraw::Brush&) override { CheckPath(path, kLimit); }
  void StrokePath(const Path& path, const xpsdraw::Stroke&, const xpsdraw::Brush&) override { CheckPath(path, kLimit); }
  void FillGlyphs(const xpsdraw::GlyphRun&, const xpsdraw::Brush&) override {}

 private:
  static constexpr size_t kLimit = size_t(1) << 22;  // the builder's own limit
  int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text[0] == '<') {
    const std::string page =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"100\" Height=\"100\">"
        "<Path Fill=\"#000000\" Stroke=\"#FF0000\" Clip=\"M 0,0 L 100,0 100,100 Z\"><Path.Data>" +
        text + "</Path.Data></Path></FixedPage>";
    CheckingDevice device;
    xpsdraw::PageBuilder builder;
    builder.BeginPage(&device, nullptr);
    xpsdraw::FeedMarkup(builder, page);
    builder.TakeProblems();
    return 0;
  }
  constexpr size_t kMaxPoints = 4096;
  for (int transformed = 0; transformed < 2; ++transformed) {
    Path path;
    xpsdraw::PathSink sink(&path, kMaxPoints);
    if (transformed) sink.SetTransform({0.5, 1, -1, 2, 1e3, -7});
    xpsdraw::FillRule rule = xpsdraw::FillRule::kEvenOdd;
    std::string error;
    const bool ok = xpsdraw::ParsePathData(text, &sink, &rule, &error);
    if (!ok && error.empty()) std::abort();
    if (ok && sink.Overflowed()) std::abort();  // an overflow is a failure
    CheckPath(path, kMaxPoints);
  }
  return 0;
}
