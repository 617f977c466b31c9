// The page builder on any page markup, drawing into the real devices (the
// `page` target checks the builder's calls themselves): the
// PDF device (the document finished, as the PDF encoder does) and the raster
// device on a small sheet at 24 dpi, rendered. The input is the page's markup,
// optionally followed by a zero byte and the bytes of the part "/blob",
// which the page may name as a font, a colour profile or an image (a
// converter image block). The parts "/f.ttf" (a real font) and "/i.img" (a
// 2 x 2 image) are always there. The raster device renders twice: into rows,
// and as a printer output does, bands converted on three painting threads
// and taken in order by the writer thread, on a tall narrow sheet of four
// bands (inputs of an even size only: it takes time); every third input's
// sink refuses one of them.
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

// A converted band: the columns the device painted, as they are, then the
// range; the sink checks the range against the sheet.
void Convert(int count, xpsdraw::BandPixels format, const uint8_t* rows, size_t stride, int x0, int x1,
             std::vector<uint8_t>* out) {
  const size_t pixel = format == xpsdraw::BandPixels::kInk8 ? 1 : 4;
  out->clear();
  for (int r = 0; r < count; ++r)
    out->insert(out->end(), rows + r * stride + size_t(x0) * pixel, rows + r * stride + size_t(x1) * pixel);
  for (int v : {x0, x1, count}) out->insert(out->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v + 1));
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("XPS_RASTER_THREADS", "3", 1);
  return 0;
}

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
  if (size % 2 == 0) {
    // 64 x 26400 pixels: four bands of 8192 rows (and a short one), the
    // page stretched down them.
    constexpr int kWidth = 64, kHeight = 26400;
    xpsdraw::JobResources resources;
    xpsdraw::RasterDevice raster;
    if (!raster.StartSheet(kWidth, kHeight, 24, 2400)) std::abort();
    Draw(&raster, markup, &resources, &source);
    const int turns = size % 4 ? 2 : 0;
    const bool grey = size % 8 >= 4;
    const int refuse = size % 3 == 0 ? int(size / 3 % 5) : -1;
    int nextY = 0, taken = 0;
    const bool ok = raster.RenderSheet(
        turns, 1,
        [](int, int count, xpsdraw::BandPixels format, const uint8_t* rows, size_t stride, int x0, int x1,
           std::vector<uint8_t>* out) { Convert(count, format, rows, stride, x0, x1, out); },
        [&](int y, int count, const std::vector<uint8_t>& band) {
          if (y != nextY || count <= 0 || band.size() < 3 * sizeof(int)) std::abort();  // out of order
          int range[3];
          std::memcpy(range, band.data() + band.size() - sizeof range, sizeof range);
          const size_t pixels = band.size() - sizeof range;
          if (range[0] < 0 || range[1] < range[0] || range[1] > kWidth || range[2] != count ||
              (pixels != size_t(count) * size_t(range[1] - range[0]) &&
               pixels != 4 * size_t(count) * size_t(range[1] - range[0])))
            std::abort();
          nextY += count;
          return taken++ != refuse;
        },
        grey);
    if (ok && (nextY != kHeight || (refuse >= 0 && refuse < taken))) std::abort();  // a band lost, or a refusal ignored
    raster.EndSheet();
  }
  return 0;
}
