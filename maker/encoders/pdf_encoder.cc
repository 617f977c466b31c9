// The PDF encoder: one PDF page per printed page, of the paper's size as the
// page lies on it; the copies and the duplex setting of the first page go
// into the document's viewer preferences, where a printing reader finds them. The document's objects, cross-reference and trailer are
// written with libqpdf at the end of the document. Until the converter draws
// the pages, their content streams are empty: blank pages of the right size
// and count.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <new>
#include <vector>

#include "maker/encoders/encoder_guard.h"

namespace {

struct PdfPage {
  double width;   // points
  double height;
};

struct PdfEncoder {
  EncoderSink sink;
  std::vector<PdfPage> pages;
  bool pageOpen = false;
  int32_t copies = 1;
  int32_t duplex = DMDUP_SIMPLEX;
};

constexpr double kPointsPerMicron = 72.0 / 25400.0;

void* Open(const EncoderSink* sink, const EncoderJob*) {
  auto* e = new PdfEncoder();
  e->sink = *sink;
  return e;
}

int32_t BeginPage(void* encoder, const EncoderPage* page) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (e->pageOpen || page->widthMicrons <= 0 || page->heightMicrons <= 0) return -1;
  if (e->pages.empty()) {
    e->copies = page->copies;
    e->duplex = page->duplex;
  }
  e->pages.push_back({page->widthMicrons * kPointsPerMicron, page->heightMicrons * kPointsPerMicron});
  e->pageOpen = true;
  return 0;
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (!e->pageOpen) return -1;
  e->pageOpen = false;
  return 0;
}

QPDFObjectHandle Box(double width, double height) {
  QPDFObjectHandle box = QPDFObjectHandle::newArray();
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newInteger(0));
  box.appendItem(QPDFObjectHandle::newReal(width, 2));
  box.appendItem(QPDFObjectHandle::newReal(height, 2));
  return box;
}

int32_t Close(void* encoder) {
  auto* e = static_cast<PdfEncoder*>(encoder);
  if (e->pageOpen || e->pages.empty()) return -1;
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper document(pdf);
  for (const PdfPage& p : e->pages) {
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", Box(p.width, p.height));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ""));
    document.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFObjectHandle preferences = QPDFObjectHandle::newDictionary();
  if (e->copies > 1) preferences.replaceKey("/NumCopies", QPDFObjectHandle::newInteger(e->copies));
  const char* duplex = e->duplex == DMDUP_VERTICAL     ? "/DuplexFlipLongEdge"
                       : e->duplex == DMDUP_HORIZONTAL ? "/DuplexFlipShortEdge"
                                                       : "/Simplex";
  preferences.replaceKey("/Duplex", QPDFObjectHandle::newName(duplex));
  pdf.getRoot().replaceKey("/ViewerPreferences", preferences);
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setDeterministicID(true);
  writer.write();
  std::shared_ptr<Buffer> bytes = writer.getBufferSharedPointer();
  return e->sink.write(e->sink.context, bytes->getBuffer(), bytes->getSize());
}

void Destroy(void* encoder) { delete static_cast<PdfEncoder*>(encoder); }

constexpr EncoderOps kOps = encoder_guard::PageEncoderOps<Open, BeginPage, EndPage, Close, Destroy>();

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
