// The converter library, as far as it goes today: it takes the page markup
// element by element and hands every call to the converter context of the
// printer-control library, which passes it to the encoder (the trace encoder
// records it; the page encoders make the page's sheet). It keeps no state of
// its own between calls: it is loaded once per page.
#include <cstdint>
#include <cstring>

#include "maker/converter_context.h"

#define XPSCONVX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

MakerConverterContext* ContextOf(void* context) {
  auto* c = static_cast<MakerConverterContext*>(context);
  return c && c->signature == kConverterContextSignature && c->ops ? c : nullptr;
}

}  // namespace

XPSCONVX_EXPORT void XpsSetConvResAPI(void* context, IFixedPage* page, void* fontData, void* iccData,
                                      void* imageData, void* reserved1, void* reserved2) {
  if (MakerConverterContext* c = ContextOf(context)) c->ops->SetResources(c->job, page, fontData, iccData, imageData);
}

XPSCONVX_EXPORT void XpsSetPageDevice(void* context, BYTE flag, int32_t v1, int32_t width, int32_t height,
                                      int32_t v4, int32_t v5, int32_t width2, int32_t height2,
                                      int32_t resolutionX, int32_t resolutionY, int32_t rotationCode,
                                      int32_t v11, int32_t v12, int32_t v13, int32_t height3,
                                      int32_t height4, int32_t planeKind, int32_t planes,
                                      int32_t bitsPerPixel) {
  MakerConverterContext* c = ContextOf(context);
  if (!c) return;
  const int32_t values[18] = {v1,          width,        height, v4,  v5,  width2,  height2,   resolutionX, resolutionY,
                              rotationCode, v11,         v12,    v13, height3, height4, planeKind, planes,      bitsPerPixel};
  c->ops->SetPageDevice(c->job, flag, values);
}

XPSCONVX_EXPORT int32_t XPSStartElem(const char* name, void* context) {
  MakerConverterContext* c = ContextOf(context);
  return c && name ? c->ops->StartElement(c->job, name) : 0;
}

XPSCONVX_EXPORT int32_t XPSReadAtt(const char* name, const void* value, void* context) {
  MakerConverterContext* c = ContextOf(context);
  if (!c || !name || !value) return 0;
  // The glyph text comes as UTF-16; every other value as 8-bit text.
  const bool wide = name[0] == 'U' && std::strcmp(name, "UnicodeString") == 0;
  return wide ? c->ops->Attribute(c->job, name, nullptr, static_cast<const WCHAR*>(value))
              : c->ops->Attribute(c->job, name, static_cast<const char*>(value), nullptr);
}

XPSCONVX_EXPORT int32_t XPSEndElem(const char* name, void* context) {
  MakerConverterContext* c = ContextOf(context);
  return c && name ? c->ops->EndElement(c->job, name) : 0;
}

XPSCONVX_EXPORT int32_t XPSEndCurElem(void* context) {
  MakerConverterContext* c = ContextOf(context);
  return c ? c->ops->EndElement(c->job, nullptr) : 0;
}
