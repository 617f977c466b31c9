// The PDF encoder: one PDF page per printed page, of the paper's size as the
// page lies on it, drawn by the PDF device (content streams written
// directly, the document with libqpdf); the copies and the duplex setting
// of the first page go into the document's viewer preferences, where a
// printing reader finds them. A page nobody draws on is blank.
#include <memory>
#include <new>
#include <string>

#include "maker/encoders/encoder_guard.h"
#include "maker/encoders/pdf_device.h"

namespace {

struct PdfEncoder {
  EncoderSink sink;
  std::unique_ptr<pdfdev::PdfDevice> device;
  bool pageOpen = false;
  bool first = true;
};

constexpr double kPointsPerMicron = 72.0 / 25400.0;

void* Open(const EncoderSink* sink, const EncoderJob*) {
  auto* e = new PdfEncoder();
  e->sink = *sink;
  EncoderSink out = *sink;
  e->device = std::make_unique<pdfdev::PdfDevice>(
      [out](const void* data, size_t size) { return out.write(out.context, data, size) == 0; });
  return e;
}

int32_t BeginPage(void* encoder, const EncoderPage* page) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (e->pageOpen || page->widthMicrons <= 0 || page->heightMicrons <= 0) return -1;
  if (e->first) {
    const char* duplex = page->duplex == DMDUP_VERTICAL     ? "/DuplexFlipLongEdge"
                         : page->duplex == DMDUP_HORIZONTAL ? "/DuplexFlipShortEdge"
                                                            : "/Simplex";
    e->device->SetPrintPreferences(page->copies, duplex);
    e->first = false;
  }
  if (!e->device->BeginSheet(page->widthMicrons * kPointsPerMicron, page->heightMicrons * kPointsPerMicron))
    return -1;
  e->pageOpen = true;
  return 0;
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (!e->pageOpen) return -1;
  e->pageOpen = false;
  return e->device->EndSheet() ? 0 : -1;
}

int32_t Close(void* encoder) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (e->pageOpen) return -1;
  return e->device->Finish() ? 0 : -1;
}

void Destroy(void* encoder) { delete static_cast<PdfEncoder*>(encoder); }

// The converter draws the open page on the device.
xpsdraw::Device* PageDevice(void* encoder) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  return e->pageOpen ? e->device.get() : nullptr;
}

constexpr EncoderOps kOps = encoder_guard::PageEncoderOps<Open, BeginPage, EndPage, Close, Destroy, PageDevice>();

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
