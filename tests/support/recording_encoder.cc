// An encoder module for tests, "encrecord.so": its page device records
// every drawing call the converter makes (maker/draw's RecordingDevice), and
// the document it writes is those calls, a "page N" line before each page's.
#include <string>

#include "maker/draw/testing/recording_device.h"
#include "maker/encoders/encoder_guard.h"

namespace {

struct RecordingEncoder {
  EncoderSink sink;
  xpsdraw::RecordingDevice device;
  std::string text;
};

void* Open(const EncoderSink* sink, const EncoderJob*) {
  auto* e = new RecordingEncoder();
  e->sink = *sink;
  return e;
}

int32_t BeginPage(void* encoder, const EncoderPage* page) {
  auto* e = static_cast<RecordingEncoder*>(encoder);
  e->device.calls.clear();
  e->text += "page " + std::to_string(page->jobPage) + "\n";
  return 0;
}

int32_t EndPage(void* encoder) {
  auto* e = static_cast<RecordingEncoder*>(encoder);
  e->text += e->device.Text();
  return 0;
}

int32_t Close(void* encoder) {
  auto* e = static_cast<RecordingEncoder*>(encoder);
  return e->sink.write(e->sink.context, e->text.data(), e->text.size());
}

void Destroy(void* encoder) { delete static_cast<RecordingEncoder*>(encoder); }

xpsdraw::Device* PageDevice(void* encoder) { return &static_cast<RecordingEncoder*>(encoder)->device; }

constexpr EncoderOps kOps = encoder_guard::PageEncoderOps<Open, BeginPage, EndPage, Close, Destroy, PageDevice>();

}  // namespace

extern "C" __attribute__((visibility("default"))) const EncoderOps* GetEncoderOps() { return &kOps; }
