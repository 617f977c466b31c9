// The page builder on any page markup, drawing into the real devices (the
// `page` target checks the builder's calls themselves): the
// PDF device (the document finished, as the PDF encoder does) and the raster
// device on a small sheet at 24 dpi, rendered. The input is the page's markup,
// optionally followed by a zero byte and the bytes of the part "/blob",
// which the page may name as a font, a colour profile or an image (a
// converter image block). The parts "/f.ttf" (a real font) and "/i.img" (a
// 2 x 2 image) are always there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "maker/draw/builder.h"
#include "maker/draw/raster_device.h"
#include "maker/draw/resources.h"
#include "maker/draw/testing/fake_source.h"
#include "maker/draw/testing/markup_feed.h"
#include "maker/encoders/pdf_device.h"

namespace {

xpsdraw::FakeSource& FixedParts() {
  static xpsdraw::FakeSource* source = [] {
    auto* s = new xpsdraw::FakeSource;
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    s->parts["/f.ttf"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (s->parts["/f.ttf"].empty()) std::abort();  // the font the seeds use
    s->parts["/i.img"] = xpsdraw::ImageBlock(2, 2, 3, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
    return s;
  }();
  return *source;
}

// The fixed parts and the input's own.
class Source final : public xpsdraw::ResourceSource {
 public:
  explicit Source(std::vector<uint8_t> blob) : blob_(std::move(blob)) {}
  bool Fetch(xpsdraw::ResourceKind kind, const std::string& part, std::vector<uint8_t>* bytes,
             std::string* why) override {
    if (part == "/blob") {
      *bytes = blob_;
      return true;
    }
    return FixedParts().Fetch(kind, part, bytes, why);
  }

 private:
  std::vector<uint8_t> blob_;
};

// The job's resources outlive the sheet's rendering, as the converter's
// drawing state does.
void Draw(xpsdraw::Device* device, const std::string& markup, xpsdraw::JobResources* resources,
          xpsdraw::ResourceSource* source) {
  resources->BeginPage(source, "/Documents/1/Pages/1.fpage");
  xpsdraw::PageBuilder builder;
  builder.BeginPage(device, resources);
  const bool ok = xpsdraw::FeedMarkup(builder, markup);
  if (ok && !builder.PageEnded()) std::abort();  // a whole page fed, its end not seen
  // A page the builder refused or the markup broke off leaves the device's
  // page open: the device lets it go (the PDF document then fails).
  builder.TakeProblems();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return -1;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string markup(reinterpret_cast<const char*>(data), zero ? zero - data : size);
  std::vector<uint8_t> blob;
  if (zero) blob.assign(zero + 1, data + size);
  Source source(std::move(blob));

  {
    size_t written = 0;
    pdfdev::PdfDevice pdf([&](const void*, size_t n) {
      written += n;
      return true;
    });
    xpsdraw::JobResources resources;
    Draw(&pdf, markup, &resources, &source);
    std::string message;
    pdf.Finish(&message);
  }
  {
    xpsdraw::JobResources resources;
    xpsdraw::RasterDevice raster;
    // A Letter sheet at 24 dpi.
    if (!raster.StartSheet(204, 264, 24, 24)) std::abort();
    Draw(&raster, markup, &resources, &source);
    unsigned sum = 0;
    raster.RenderSheet(0, 1, [&](int, int count, const uint32_t* rows, size_t stride) {
      sum += rows[0] + rows[(count - 1) * (stride / 4)];
      return true;
    });
    raster.EndSheet();
  }
  return 0;
}
