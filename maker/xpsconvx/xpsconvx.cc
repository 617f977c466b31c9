// The converter library: it takes the page markup element by element, hands
// every call on to the converter context of the printer-control library
// (which passes it to the encoder: the trace encoder records it), and when
// the page's encoder has a drawing device, builds the page from the calls
// as they arrive and draws it there (maker/draw). It is loaded for every
// page, so everything that outlives a call lives in the job's drawing state
// behind the converter context; the library is linked not to be unmapped
// (-z nodelete), so the state's release function stays valid after the
// last page unloads it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zlib.h>

#include "filters/rip/maker_libraries.h"
#include "maker/converter_context.h"
#include "maker/draw/builder.h"
#include "maker/draw/resources.h"
#include "platform/text/utf_convert.h"

#define XPSCONVX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

MakerConverterContext* ContextOf(void* context) {
  auto* c = static_cast<MakerConverterContext*>(context);
  return c && c->signature == kConverterContextSignature && c->ops ? c : nullptr;
}

void* Allocate(uint32_t size) { return std::malloc(size ? size : 1); }
void Release(void* buffer) { std::free(buffer); }

// The filter's resource callbacks of the page being drawn; every fetch is
// reported to the encoder.
class CallbackSource final : public xpsdraw::ResourceSource {
 public:
  void Set(MakerConverterContext* context, IFixedPage* page, void* font, void* icc, void* image) {
    context_ = context;
    page_ = page;
    font_ = reinterpret_cast<PFN_GetXPSResourceData>(font);
    icc_ = reinterpret_cast<PFN_GetXPSResourceData>(icc);
    image_ = reinterpret_cast<PFN_GetXPSImageData>(image);
  }

  bool Fetch(xpsdraw::ResourceKind kind, const std::string& part, std::vector<uint8_t>* bytes,
             std::string* why) override {
    bytes->clear();
    void* buffer = nullptr;
    uint32_t size = 0;
    int32_t ok = 0;
    const char* kindName = kind == xpsdraw::ResourceKind::kFont      ? "font"
                           : kind == xpsdraw::ResourceKind::kProfile ? "profile"
                                                                     : "image";
    if (!page_) {
      *why = "the page offers no resources";
      return false;
    }
    if (kind == xpsdraw::ResourceKind::kImage) {
      if (image_) ok = image_(Allocate, Release, page_, part.c_str(), nullptr, nullptr, &buffer);
      // The block's length: header, samples (width x height x channels), profile.
      if (ok && buffer) {
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        const uint64_t width = b[8] | b[9] << 8, height = b[10] | b[11] << 8;
        const uint64_t profile = uint32_t(b[28]) << 24 | b[29] << 16 | b[30] << 8 | b[31];
        const uint64_t length = 512 + width * height * b[16] + profile;
        size = length <= 0xFFFFFFFFu ? static_cast<uint32_t>(length) : 0;
        if (!size) ok = 0;
      }
    } else {
      PFN_GetXPSResourceData callback = kind == xpsdraw::ResourceKind::kFont ? font_ : icc_;
      if (callback) ok = callback(Allocate, Release, page_, part.c_str(), nullptr, nullptr, &buffer, &size);
    }
    if (ok && buffer) {
      const uint8_t* b = static_cast<const uint8_t*>(buffer);
      bytes->assign(b, b + size);
    }
    const uint32_t checksum = ok && buffer ? static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(buffer), size)) : 0;
    Release(buffer);
    if (context_ && context_->ops->Resource) context_->ops->Resource(context_->job, kindName, part.c_str(), ok, size, checksum);
    if (!ok) *why = std::string("the ") + kindName + " part could not be fetched from the job";
    return ok != 0;
  }

 private:
  MakerConverterContext* context_ = nullptr;
  IFixedPage* page_ = nullptr;
  PFN_GetXPSResourceData font_ = nullptr;
  PFN_GetXPSResourceData icc_ = nullptr;
  PFN_GetXPSImageData image_ = nullptr;
};

// The job-long drawing state.
struct DrawingState {
  xpsdraw::PageBuilder builder;
  xpsdraw::JobResources resources;
  CallbackSource source;
  std::string pageUri;   // the part name of the page, for resource names
  bool drawing = false;  // a page is being drawn
};

void FreeState(void* state) { delete static_cast<DrawingState*>(state); }

DrawingState* StateOf(MakerConverterContext* c) {
  if (!c->ops->SetDrawingState) return nullptr;
  if (void* state = c->drawingState) return static_cast<DrawingState*>(state);
  auto* state = new (std::nothrow) DrawingState();
  if (state) c->ops->SetDrawingState(c->job, state, FreeState);
  return state;
}

// The state of a page being drawn; null when the page is only passed on.
DrawingState* Drawing(MakerConverterContext* c) {
  auto* s = static_cast<DrawingState*>(c->drawingState);
  return s && s->drawing ? s : nullptr;
}

// What the page left out so far goes to the filter (notes are sent as they
// arise, so that the filter can add what it knows of a resource that failed).
void SendNotes(MakerConverterContext* c, DrawingState* s) {
  if (!c->ops->Note) return;
  for (const std::string& note : s->builder.TakeProblems()) c->ops->Note(c->job, note.c_str(), 0);
}

int32_t Refuse(MakerConverterContext* c, DrawingState* s) {
  SendNotes(c, s);
  if (c->ops->Note && !s->builder.failure().empty()) c->ops->Note(c->job, s->builder.failure().c_str(), 1);
  s->drawing = false;
  return 0;
}

}  // namespace

XPSCONVX_EXPORT void XpsSetConvResAPI(void* context, IFixedPage* page, void* fontData, void* iccData,
                                      void* imageData, void* reserved1, void* reserved2) {
  MakerConverterContext* c = ContextOf(context);
  if (!c) return;
  c->ops->SetResources(c->job, page, fontData, iccData, imageData);
  try {
    if (DrawingState* s = StateOf(c)) {
      s->source.Set(c, page, fontData, iccData, imageData);
      s->pageUri.clear();
      BSTR uri = nullptr;
      if (page && SUCCEEDED(page->GetUri(&uri)) && uri) s->pageUri = xps_utf::Utf16ToUtf8(std::u16string_view(uri, SysStringLen(uri)));
      SysFreeString(uri);
    }
  } catch (...) {
  }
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
  try {
    auto* device = c->ops->PageDevice ? static_cast<xpsdraw::Device*>(c->ops->PageDevice(c->job)) : nullptr;
    DrawingState* s = device ? StateOf(c) : nullptr;
    if (!s) {
      if (DrawingState* old = Drawing(c)) old->drawing = false;
      return;
    }
    s->resources.BeginPage(&s->source, s->pageUri);
    s->builder.BeginPage(device, &s->resources);
    s->drawing = true;
  } catch (...) {
  }
}

XPSCONVX_EXPORT int32_t XPSStartElem(const char* name, void* context) {
  MakerConverterContext* c = ContextOf(context);
  if (!c || !name) return 0;
  if (c->encoderStartElement) {
    if (c->encoderStartElement(c->encoder, name) != 0) {
      c->ops->EncoderFailed(c->job);
      return 0;
    }
    ++c->nested;
  } else if (c->ops->StartElement(c->job, name) == 0) {
    return 0;
  }
  try {
    if (DrawingState* s = Drawing(c))
      if (!s->builder.StartElement(name)) return Refuse(c, s);
    return 1;
  } catch (...) {
    return 0;
  }
}

XPSCONVX_EXPORT int32_t XPSReadAtt(const char* name, const void* value, void* context) {
  MakerConverterContext* c = ContextOf(context);
  if (!c || !name || !value) return 0;
  // The glyph text comes as UTF-16; every other value as 8-bit text.
  const bool wide = name[0] == 'U' && std::strcmp(name, "UnicodeString") == 0;
  const char* narrow = wide ? nullptr : static_cast<const char*>(value);
  const WCHAR* utf16 = wide ? static_cast<const WCHAR*>(value) : nullptr;
  if (c->encoderAttribute && !MayNameResource(name, narrow)) {
    if (c->encoderAttribute(c->encoder, name, narrow, utf16) != 0) {
      c->ops->EncoderFailed(c->job);
      return 0;
    }
  } else if (c->ops->Attribute(c->job, name, narrow, utf16) == 0) {
    return 0;
  }
  try {
    if (DrawingState* s = Drawing(c))
      if (!s->builder.Attribute(name, narrow, utf16)) return Refuse(c, s);
    return 1;
  } catch (...) {
    return 0;
  }
}

namespace {

// The page is drawn before the element end goes on: the root's end makes
// the printer-control library finish the encoder's page.
int32_t End(MakerConverterContext* c, const char* name) {
  try {
    if (DrawingState* s = Drawing(c)) {
      if (!s->builder.EndElement()) return Refuse(c, s);
      // The device's own problems are asked for at the end of the page.
      if (s->builder.HasProblems() || s->builder.PageEnded()) SendNotes(c, s);
      if (s->builder.PageEnded()) s->drawing = false;
    }
  } catch (...) {
    return 0;
  }
  if (c->encoderEndElement && c->nested > 0) {
    --c->nested;
    if (c->encoderEndElement(c->encoder, name) == 0) return 1;
    c->ops->EncoderFailed(c->job);
    return 0;
  }
  return c->ops->EndElement(c->job, name);
}

}  // namespace

XPSCONVX_EXPORT int32_t XPSEndElem(const char* name, void* context) {
  MakerConverterContext* c = ContextOf(context);
  return c && name ? End(c, name) : 0;
}

XPSCONVX_EXPORT int32_t XPSEndCurElem(void* context) {
  MakerConverterContext* c = ContextOf(context);
  return c ? End(c, nullptr) : 0;
}
