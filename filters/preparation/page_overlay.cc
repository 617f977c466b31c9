/*
 * Builds a text watermark as a Canvas of Glyphs elements in an MSXML DOM, and shares each resource
 * part between pages through a cache. The calls depend on each other: AddResources stores the
 * part's URI in resourceUri_, Prepare needs that URI to build the front node and, for outlined
 * text, the behind node, and GetMarkup then turns a node into a string. The front string is kept
 * until ForgetMarkup, so whatever rebuilds the node must call that too.
 */
#include "filters/preparation/page_overlay.h"

#include <algorithm>
#include <cmath>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/graphics/gdiplus.h"

HRESULT RegisterResource(ResourceCache* cache, IXpsDocumentConsumer* consumer, IFixedPage* page,
                         CPageResource* resource, REFIID iid, std::u16string* uri) {
  if (!cache || !consumer || !page || !resource || !uri) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    const std::u16string key = resource->ResourceKey();
    if (key.empty()) return E_INVALIDARG;
    // Only the first request for a key creates and fills a part; later pages skip to SetPagePart
    // with the cached one.
    if (cache->find(key) == cache->end()) {
      const std::u16string name = resource->PartName();
      CComPtr<IUnknown> part;
      CComPtr<IPrintWriteStream> stream;
      HRESULT hr = consumer->GetNewEmptyPart(name.c_str(), iid, reinterpret_cast<void**>(&part), &stream);
      if (FAILED(hr)) return hr;
      if (!part || !stream) return E_POINTER;
      CComPtr<IPartBase> base;
      hr = part->QueryInterface(IID_IPartBase, reinterpret_cast<void**>(&base));
      if (FAILED(hr)) return hr;
      hr = resource->WritePart(base, stream);
      // The stream is closed even when writing failed, and the write's error is reported ahead of
      // the close's. The cache entry is made only after both succeed, so a later call with the
      // same key tries again.
      const HRESULT closed = stream->Close();
      if (FAILED(hr)) return hr;
      if (FAILED(closed)) return closed;
      (*cache)[key] = CachedResource{name, base};
    }
    // Done on every call, cached part or not, because each page has to be given the part itself.
    HRESULT hr = page->SetPagePart((*cache)[key].part.Get());
    if (FAILED(hr)) return hr;
    return RegisteredUri(*cache, key, uri);
  });
}

HRESULT RegisteredUri(const ResourceCache& cache, const std::u16string& key, std::u16string* uri) {
  if (!uri) return E_POINTER;
  if (key.empty()) return E_INVALIDARG;
  auto found = cache.find(key);
  if (found == cache.end() || found->second.uri.empty()) return E_FAIL;
  *uri = found->second.uri;
  return S_OK;
}

CPageOverlay::CPageOverlay(const OverlaySettings& settings) : settings_(settings) {
  // The calling thread must have COM initialised, or creation fails and the constructor raises.
  RaiseIfFailed(CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument2),
                                 reinterpret_cast<void**>(&dom_)));
}

HRESULT CPageOverlay::GetMarkup(BSTR* markup, bool behind) {
  if (!markup) return E_POINTER;
  *markup = nullptr;
  // The front node is tested even for the behind markup, since Prepare makes both. Without
  // outlined text there is no behind node, and asking for it also gives E_PENDING.
  if (!frontNode_) return E_PENDING;
  IXMLDOMNode* node = behind ? behindNode_.Get() : static_cast<IXMLDOMNode*>(frontNode_.Get());
  if (!node) return E_PENDING;
  if (behind) return node->get_xml(markup);
  // The front node is serialised once and kept; each caller gets its own copy to free with
  // SysFreeString. The behind markup is serialised anew on each call.
  if (!frontXml_) {
    HRESULT hr = node->get_xml(&frontXml_);
    if (FAILED(hr)) return hr;
  }
  *markup = SysAllocStringLen(frontXml_.Get(), SysStringLen(frontXml_.Get()));
  return *markup ? S_OK : E_OUTOFMEMORY;
}

bool CPageOverlay::SamePlacement(float width, float height, const float area[4], const std::u16string& text) const {
  const float now[6] = {width, height, area[0], area[1], area[2], area[3]};
  // The floats are compared exactly, so the smallest difference in size or area counts as a new
  // placement. placed_ keeps the initial zeros from matching.
  return placed_ && frontNode_ && std::equal(now, now + 6, placement_) && text == placedText_;
}

void CPageOverlay::RememberPlacement(float width, float height, const float area[4], const std::u16string& text) {
  const float now[6] = {width, height, area[0], area[1], area[2], area[3]};
  std::copy(now, now + 6, placement_);
  placedText_ = text;
  placed_ = true;
}

// Drops the remembered placement and the kept string but leaves the nodes, which Prepare releases
// itself.
void CPageOverlay::ForgetMarkup() {
  placed_ = false;
  frontXml_.Empty();
}

// True in just the case where Prepare fades the front canvas, so the full-strength copy goes under
// the content and the faded one over it.
bool CPageOverlay::DrawBehind() const {
  return OverlayKind(settings_) == kOverlayText && settings_.watermark.outlineText == 1 &&
         settings_.watermark.overlayMethod == 0;
}

namespace {

// Positions beyond the page's edges are held at the edges.
float ClampPosition(int32_t position) {
  return static_cast<float>(position < -100 ? -100 : position > 100 ? 100 : position);
}

HRESULT SetAttribute(IXMLDOMElement* element, const WCHAR* name, const std::u16string& value) {
  CComBSTR attributeName(name);
  CComVariant attributeValue(value.c_str());
  return element->setAttribute(attributeName, attributeValue);
}

// Two decimals are kept, so an origin of -99.293 is written as "-99.29".
std::u16string Number(float value) {
  CWideBuffer text;
  text.Format(u"%.2f", value);
  return std::u16string(text.Get(), text.Length());
}

}  // namespace

CTextWatermarkOverlay::CTextWatermarkOverlay(const OverlaySettings& settings) : CPageOverlay(settings) {
  // The kind is checked before the font is built, so settings with nothing to draw, or with a
  // picture, never reach CFontResource.
  if (OverlayKind(settings_) != kOverlayText) Raise(E_INVALIDARG);
  font_.reset(new CFontResource(settings_));
}

HRESULT CTextWatermarkOverlay::AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) {
  return RegisterResource(cache, consumer, page, font_.get(), IID_IPartFont, &resourceUri_);
}

// Maps -100..100 onto the page, with positive Y towards the top. On a page 816 x 1056, position
// (0, 50) gives x = 100 * 816 / 200 = 408 and y = 50 * 1056 / 200 = 264.
void CTextWatermarkOverlay::Anchor(const WatermarkEntry& entry, float width, float height, float* x, float* y) {
  *x = (ClampPosition(entry.positionX) + 100) * width / 200;
  *y = (100 - ClampPosition(entry.positionY)) * height / 200;
}

// Centres the text on the anchor. The origin lies on the baseline, so with width 200, ascent 40
// and descent 10 it is (-100, 15), and the text spans -25 to 25 vertically.
void CTextWatermarkOverlay::GlyphOrigin(int* originX, int* originY) const {
  const TEXTMETRICW& tm = font_->TextMetric();
  *originX = -(font_->TextWidth() / 2);
  *originY = (tm.tmAscent - tm.tmDescent) / 2;
}

// The imageable area is left unnamed because the anchor is taken from the full page size.
HRESULT CTextWatermarkOverlay::Prepare(float width, float height, const float[4]) {
  if (!dom_ || resourceUri_.empty()) return E_PENDING;
  return CatchHresult([&]() -> HRESULT {
    // The kept string must go together with the nodes, or GetMarkup would return the previous
    // page's markup.
    ForgetMarkup();
    frontNode_.Release();
    behindNode_.Release();
    std::u16string text = font_->Text();
    const std::u16string fill = ColorText(settings_), style = StyleSimulationsText(settings_),
                         em = EmSizeText(settings_), opacity = OpacityText(settings_);
    float ax = 0, ay = 0;
    Anchor(settings_.entry, width, height, &ax, &ay);
    int ox = 0, oy = 0;
    GlyphOrigin(&ox, &oy);
    // In XAML a leading brace starts a markup extension; the "{}" prefix makes it literal, so
    // "{draft}" is written as "{}{draft}".
    if (!text.empty() && text[0] == u'{') text = u"{}" + text;

    // The angle turns counter-clockwise on paper: a negative rotation in the
    // y-down page space (reduced to one turn).
    Gdiplus::Matrix matrix;
    matrix.Rotate(-static_cast<float>(settings_.entry.angle % 360), Gdiplus::MatrixOrderAppend);
    // Appended after the rotation, so the text turns about its own centre and then moves to the
    // anchor. The other order would swing the anchor around the page's corner.
    matrix.Translate(ax, ay, Gdiplus::MatrixOrderAppend);
    CComBSTR transform;
    HRESULT hr = MatrixText(&matrix, &transform);
    if (FAILED(hr)) return hr;
    const std::u16string transformText(transform.Get(), SysStringLen(transform.Get()));

    CComPtr<IXMLDOMElement> canvas;
    hr = dom_->createElement(CComBSTR(u"Canvas"), &canvas);
    if (FAILED(hr)) return hr;
    frontNode_ = canvas;

    // One drawing of the text, shifted by dx, dy from the glyph origin. The shift applies before
    // RenderTransform and so turns with the text.
    struct Copy {
      float dx, dy;
      bool white;
    };
    const bool outline = settings_.watermark.outlineText == 1;
    const Copy plain[] = {{0, 0, false}};
    // Eight coloured copies lie on a circle of radius 1 (0.707 is the diagonal's share), and the
    // white one comes last. Later elements paint over earlier ones, so white covers the middle and
    // leaves a coloured rim.
    const Copy outlined[] = {{1, 0, false},         {-1, 0, false},         {0, 1, false},
                             {0, -1, false},        {0.707f, 0.707f, false}, {-0.707f, 0.707f, false},
                             {0.707f, -0.707f, false}, {-0.707f, -0.707f, false}, {0, 0, true}};
    const Copy* copies = outline ? outlined : plain;
    // Must match the lengths of the two arrays above.
    const size_t count = outline ? 9 : 1;
    for (size_t i = 0; i < count; ++i) {
      CComPtr<IXMLDOMElement> glyphs;
      hr = dom_->createElement(CComBSTR(u"Glyphs"), &glyphs);
      if (FAILED(hr)) return hr;
      hr = canvas->appendChild(glyphs, nullptr);
      if (FAILED(hr)) return hr;
      // The text goes on only when every other attribute was set.
      const std::pair<const WCHAR*, std::u16string> attributes[] = {
          {u"Fill", copies[i].white ? u"#ffffff" : fill},
          {u"Opacity", opacity},
          {u"RenderTransform", transformText},
          {u"FontUri", resourceUri_},
          {u"FontRenderingEmSize", em},
          {u"StyleSimulations", style},
          {u"OriginX", Number(ox + copies[i].dx)},
          {u"OriginY", Number(oy + copies[i].dy)},
      };
      bool all = true;
      // SetAttribute stands left of the && so that the remaining attributes are still set after
      // one fails.
      for (const auto& a : attributes) all = SUCCEEDED(SetAttribute(glyphs, a.first, a.second)) && all;
      if (all) SetAttribute(glyphs, u"UnicodeString", text);
    }
    if (outline) {
      // The deep clone is taken before the canvas gets its opacity, so the behind copy stays at
      // full strength.
      hr = canvas->cloneNode(VARIANT_TRUE, &behindNode_);
      if (FAILED(hr)) return hr;
      if (settings_.watermark.overlayMethod == 0) {
        // Opacity on the canvas fades rim and white middle as one picture; on the separate Glyphs,
        // the coloured copies would show through the white.
        hr = SetAttribute(canvas, u"Opacity", u"0.5");
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  });
}
