// The page builder on any bytes as page markup, fed the way the converter
// receives it (element starts, attributes last to first, ends), drawing on a
// device that checks what it is given (Save and Restore, groups and the page
// bracket balance; paths hold the points their operations need) and draws
// every visual brush's content where it is used. The job's resources offer a
// font (/f.ttf, DejaVu Sans when installed), a part that is no font
// (/bad.ttf) and a 2 x 2 image (/i.png).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "maker/draw/builder.h"
#include "maker/draw/resources.h"
#include "maker/draw/testing/fake_source.h"
#include "maker/draw/testing/markup_feed.h"

namespace {

using namespace xpsdraw;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckPath(const Path& p) {
  size_t need = 0;
  for (Path::Op op : p.ops) need += op == Path::Op::kCubic ? 3 : op == Path::Op::kClose ? 0 : 1;
  Check(need == p.points.size());
  Check(p.ops.empty() || p.ops.front() == Path::Op::kMove);
}

class CheckingDevice : public Device {
 public:
  int saves = 0, groups = 0, pages = 0, depth = 0;
  bool BeginPage(double w, double h) override {
    Check(pages == 0 && w > 0 && h > 0);
    ++pages;
    return true;
  }
  bool EndPage() override {
    Check(pages == 1 && saves == 0 && groups == 0);
    ++pages;
    return true;
  }
  void Save() override { ++saves; }
  void Restore() override { Check(--saves >= 0); }
  void Transform(const Matrix&) override {}
  void Clip(const Path& p) override { CheckPath(p); }
  void BeginGroup(double opacity, const Brush* mask, const Rect&) override {
    Check(opacity >= 0 && opacity <= 1);
    ++groups;
    if (mask) Paint(*mask);
  }
  void EndGroup() override { Check(--groups >= 0); }
  void Fill(const Path& p, const Brush& b) override {
    CheckPath(p);
    Paint(b);
  }
  void StrokePath(const Path& p, const Stroke& s, const Brush& b) override {
    CheckPath(p);
    Check(s.width > 0 && s.dashes.size() % 2 == 0);
    Paint(b);
  }
  void FillGlyphs(const GlyphRun& run, const Brush& b) override {
    Check(run.font && !run.font->bytes.empty());
    for (const GlyphRun::Glyph& g : run.glyphs) Check(g.textBegin + g.textLength <= run.text.size());
    Paint(b);
  }

 private:
  void Paint(const Brush& b) {
    if (b.kind == Brush::Kind::kImage) Check(b.image && b.image->pixels.size() >= size_t(b.image->stride) * b.image->height);
    if (b.kind == Brush::Kind::kLinear || b.kind == Brush::Kind::kRadial) Check(!b.stops.empty());
    if (b.kind == Brush::Kind::kVisual && b.visual && depth < 4) {
      CheckingDevice tile;
      tile.depth = depth + 1;
      tile.pages = 1;
      b.visual(tile);
      Check(tile.saves == 0 && tile.groups == 0);
    }
  }
};

FakeSource& Parts() {
  static FakeSource* source = [] {
    auto* s = new FakeSource;
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    s->parts["/f.ttf"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s->parts["/bad.ttf"] = {'n', 'o'};
    s->parts["/i.png"] = ImageBlock(2, 2, 4, 9, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9});
    return s;
  }();
  return *source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JobResources* resources = new JobResources(1 << 20);
  CheckingDevice device;
  PageBuilder builder;
  resources->BeginPage(&Parts(), "/Documents/1/Pages/1.fpage");
  builder.BeginPage(&device, resources);
  const bool ok = FeedMarkup(builder, std::string(reinterpret_cast<const char*>(data), size));
  // A page the builder accepted to its end was begun and ended on the device.
  if (ok && builder.PageEnded()) Check(device.pages == 2);
  builder.TakeProblems();
  return 0;
}
