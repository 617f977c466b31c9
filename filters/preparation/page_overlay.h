// Page overlays: markup drawn behind or in front of a page's content (the
// text watermark here; the bitmap watermark and the header/footer stamp take
// the same shape). An overlay builds its markup as elements of a small DOM
// and hands it out as text; the page rewriter places it.
#pragma once

#include <memory>
#include <string>

#include "filters/preparation/font_resource.h"
#include "filters/preparation/overlay_settings.h"
#include "framework/resource_cache.h"
#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"
#include "platform/xml/msxml.h"

// Makes sure the resource's part exists once per job (key: its ResourceKey),
// attaches it to `page`, and gives the part's URI in *uri. A new part is asked
// of the consumer with interface `iid`, filled by the resource and closed;
// any failure records nothing. E_INVALIDARG for an empty key.
HRESULT RegisterResource(ResourceCache* cache, IXpsDocumentConsumer* consumer, IFixedPage* page,
                         CPageResource* resource, REFIID iid, std::u16string* uri);
// The URI recorded for key: E_INVALIDARG for an empty key, E_FAIL when the
// key is unknown or its URI empty.
HRESULT RegisteredUri(const ResourceCache& cache, const std::u16string& key, std::u16string* uri);

class CPageOverlay {
 public:
  // Copies the settings and creates the DOM; raises CXDException with the
  // DOM's failure.
  explicit CPageOverlay(const OverlaySettings& settings);
  virtual ~CPageOverlay() = default;
  CPageOverlay(const CPageOverlay&) = delete;
  CPageOverlay& operator=(const CPageOverlay&) = delete;

  // Builds the markup for a page of width x height XPS units with the
  // imageable area (x, y, w, h, XPS units). E_PENDING before AddResources.
  virtual HRESULT Prepare(float width, float height, const float area[4]) = 0;
  // Adds the overlay's part to the job (once) and to the page.
  virtual HRESULT AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) = 0;
  // The behind or the front markup. E_POINTER; E_PENDING before Prepare.
  virtual HRESULT GetMarkup(BSTR* markup, bool behind);
  // Whether a copy is drawn behind the content (outlined transparent text).
  virtual bool DrawBehind() const;
  virtual bool DrawInFront() const { return true; }

  const OverlaySettings& Settings() const { return settings_; }
  const std::u16string& ResourceUri() const { return resourceUri_; }

 protected:
  // Whether the front markup was built for this page's width, height and
  // area (and text) already: then Prepare keeps it, and GetMarkup its text.
  bool SamePlacement(float width, float height, const float area[4], const std::u16string& text) const;
  void RememberPlacement(float width, float height, const float area[4], const std::u16string& text);
  void ForgetMarkup();

  CComPtr<IXMLDOMDocument2> dom_;
  CComPtr<IXMLDOMElement> frontNode_;
  CComPtr<IXMLDOMNode> behindNode_;
  OverlaySettings settings_;
  std::u16string resourceUri_;

 private:
  bool placed_ = false;
  float placement_[6] = {0, 0, 0, 0, 0, 0};
  std::u16string placedText_;
  CComBSTR frontXml_;  // the front node's text, once asked for
};

class CTextWatermarkOverlay final : public CPageOverlay {
 public:
  // E_INVALIDARG unless the settings are of a text overlay; the font
  // resource's failures are raised.
  explicit CTextWatermarkOverlay(const OverlaySettings& settings);

  HRESULT Prepare(float width, float height, const float area[4]) override;
  HRESULT AddResources(IXpsDocumentConsumer* consumer, IFixedPage* page, ResourceCache* cache) override;

  const CFontResource& Font() const { return *font_; }
  // Where the text's glyph origin lies relative to the anchor, and the
  // anchor on a page (for callers that check placement).
  void GlyphOrigin(int* originX, int* originY) const;
  static void Anchor(const WatermarkEntry& entry, float width, float height, float* x, float* y);

 private:
  std::unique_ptr<CFontResource> font_;
};
