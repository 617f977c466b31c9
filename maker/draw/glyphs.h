// The layout of one Glyphs element: its Indices (cluster maps, glyph
// indices, advances and offsets, in hundredths of the em), UnicodeString,
// origin, bidi level and sideways flag, into positioned glyphs. Glyph
// indices and advances missing from Indices come from the font.
#pragma once

#include <cstdint>
#include <string>

#include "maker/draw/device.h"

namespace xpsdraw {

// What the layout needs of the font; advances and the ascent in ems.
class GlyphMetrics {
 public:
  virtual ~GlyphMetrics() = default;
  virtual uint32_t GlyphIndex(char32_t codePoint) = 0;
  virtual double Advance(uint32_t glyph, bool vertical) = 0;
  virtual double Ascent() = 0;
};

struct GlyphsLayout {
  double originX = 0, originY = 0, emSize = 0;
  int bidiLevel = 0;
  bool sideways = false;
  const std::string* indices = nullptr;  // may be null
  std::u16string text;                    // the UnicodeString ("{}" escape removed)
};

// Lays out into `run` (glyphs and text; the font, size and flags are the
// caller's). At most `maxGlyphs` glyphs. False with `error` set for
// malformed Indices (what came before the fault is laid out).
bool LayOutGlyphs(const GlyphsLayout& layout, GlyphMetrics* metrics, GlyphRun* run, std::string* error,
                  size_t maxGlyphs = 1 << 20);

}  // namespace xpsdraw
