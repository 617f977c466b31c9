// The font of a text overlay: made through the GDI font services on a 96 DPI
// device context, it measures the overlay's text in the styled font (bold,
// italic), takes the regular face's file bytes (the member alone when the
// face lives in a collection), derives the underline and strike-out metrics,
// looks glyph indices up in the character map, and writes itself as an
// obfuscated font part named after a fresh GUID.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filters/preparation/overlay_settings.h"
#include "platform/com/com.h"
#include "platform/graphics/gdi.h"
#include "platform/pipeline/pipeline.h"

// A part an overlay adds to the job, once per key for the whole job.
class CPageResource {
 public:
  virtual ~CPageResource() = default;
  // Fills the new part through its write stream (not closed here).
  virtual HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) = 0;
  // Parts are shared by key (exact comparison).
  virtual std::u16string ResourceKey() const = 0;
  // Absolute part name for a new part.
  virtual std::u16string PartName() const = 0;
};

class CFontResource final : public CPageResource {
 public:
  // Measures and takes the font data; raises CXDException: E_INVALIDARG when
  // the overlay is not a text overlay or the face name has 32 characters or
  // more, the text's composition failure, the last error of a failed GDI call
  // as HRESULT, E_FAIL when a collection holds no member of that name or the
  // font data is damaged.
  explicit CFontResource(const OverlaySettings& settings);
  ~CFontResource() override;
  CFontResource(const CFontResource&) = delete;
  CFontResource& operator=(const CFontResource&) = delete;

  // Content type "application/vnd.ms-package.obfuscated-opentype", font
  // options obfuscate, the plain bytes in pieces of at most 64 KiB (the part
  // obfuscates them). E_NOINTERFACE for a part that is no font part.
  HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) override;
  std::u16string ResourceKey() const override { return faceName_; }
  // "/XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.odttf", upper case.
  std::u16string PartName() const override;

  // The glyph of a code point in the font's format-12 character map.
  bool GlyphIndexFor(uint32_t codePoint, uint32_t* glyph) const;

  // Measurements of the whole text in XPS units (96 DPI pixels).
  LONG TextWidth() const { return textWidth_; }
  LONG TextHeight() const { return textHeight_; }
  const TEXTMETRICW& TextMetric() const { return textMetric_; }
  size_t CharCount() const { return advances_.size(); }
  // The width of character i alone (0 beyond the text).
  LONG Advance(size_t i) const { return i < advances_.size() ? advances_[i] : 0; }
  const std::vector<uint8_t>& FontData() const { return fontData_; }
  const std::u16string& Text() const { return text_; }
  const GUID& PartGuid() const { return partGuid_; }
  // Line metrics in em units.
  float StrikeoutPosition() const { return strikeoutPosition_; }
  float StrikeoutSize() const { return strikeoutSize_; }
  float UnderlinePosition() const { return underlinePosition_; }
  float UnderlineThickness() const { return underlineThickness_; }

 private:
  void SelectFont(const LOGFONTW& description);
  void Measure();
  void TakeFontData();
  void ReadLineMetrics();

  HDC hdc_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ previousFont_ = nullptr;
  std::u16string faceName_;
  OverlaySettings settings_;
  GUID partGuid_{};
  std::u16string text_;
  LONG textWidth_ = 0, textHeight_ = 0;
  TEXTMETRICW textMetric_{};
  std::vector<LONG> advances_;
  std::vector<uint8_t> fontData_;
  float strikeoutPosition_ = 0.052083336f, strikeoutSize_ = 0.0625f;
  float underlinePosition_ = -0.28125f, underlineThickness_ = 0.0625f;
};

// The standalone font of the collection member whose full name (name ID 4,
// Windows Unicode) equals `faceName` (without a leading at sign): the offset
// table, the table records with new offsets, each table on a four-byte
// boundary. False when no member matches or the collection is damaged.
bool ExtractCollectionMember(const std::vector<uint8_t>& collection, const std::u16string& faceName,
                             std::vector<uint8_t>* font);
