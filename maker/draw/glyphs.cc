/*
 * Parses the Indices string into mappings first, then walks those mappings and the text side by
 * side, one cluster at a time, placing glyphs along a pen that moves only in x. The parsing
 * helpers work on pointer ranges inside the string and copy no text. A malformed mapping ends the
 * parsing but not the layout: the mappings before it are used, and the rest of the text falls back
 * to the font's own glyphs and advances.
 */
#include "maker/draw/glyphs.h"

#include <cmath>
#include <vector>

#include "maker/draw/geometry.h"

namespace xpsdraw {
namespace {

// A default Mapping also stands for "no entry": one unit, one glyph, nothing given. The layout
// uses it once the Indices have run out.
struct Mapping {
  uint32_t units = 1, glyphs = 1;  // the cluster this mapping starts
  bool cluster = false;
  bool empty = true;  // nothing was written for it
  bool hasIndex = false, hasAdvance = false;
  uint32_t index = 0;
  double advance = 0, u = 0, v = 0;  // hundredths of the em
};

const char* Trim(const char* p, const char* end, const char** outEnd) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  *outEnd = end;
  return p;
}

// A blank field succeeds and leaves `value` alone, so the caller's default stays in force.
bool Field(const char* p, const char* end, bool* present, double* value) {
  p = Trim(p, end, &end);
  *present = p < end;
  return !*present || ParseNumber(p, static_cast<size_t>(end - p), value);
}

bool Count(const char* p, const char* end, uint32_t* out) {
  double v;
  p = Trim(p, end, &end);
  if (!ParseNumber(p, static_cast<size_t>(end - p), &v) || v < 1 || v > 65535 || v != std::floor(v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// One mapping "(c:g)index,advance,u,v" between `p` and `end`.
bool ParseMapping(const char* p, const char* end, Mapping* m) {
  p = Trim(p, end, &end);
  if (p < end && *p == '(') {
    const char* close = p;
    while (close < end && *close != ')') ++close;
    if (close == end) return false;
    const char* colon = p + 1;
    while (colon < close && *colon != ':') ++colon;
    // Without a colon the search stops at the parenthesis, so "(2)" means two units and the
    // default single glyph.
    if (!Count(p + 1, colon, &m->units)) return false;
    if (colon < close && !Count(colon + 1, close, &m->glyphs)) return false;
    m->cluster = true;
    m->empty = false;
    p = close + 1;
  }
  double* fields[4] = {nullptr, &m->advance, &m->u, &m->v};
  double index = 0;
  fields[0] = &index;
  for (int f = 0; f < 4; ++f) {
    const char* comma = p;
    while (comma < end && *comma != ',') ++comma;
    bool present = false;
    if (!Field(p, comma, &present, fields[f])) return false;
    if (present) m->empty = false;
    if (f == 0 && present) {
      // The range check comes before the cast, so the conversion to an unsigned integer cannot go
      // out of range.
      if (index < 0 || index > 0xFFFFFF || index != std::floor(index)) return false;
      m->hasIndex = true;
      m->index = static_cast<uint32_t>(index);
    }
    // Kept apart from the value because an explicit advance of 0 differs from a missing one, which
    // takes the font's.
    if (f == 1) m->hasAdvance = present;
    if (comma == end) break;
    if (f == 3) return false;  // a fifth field
    p = comma + 1;
  }
  return true;
}

// The code point at `at` and its length in UTF-16 units.
char32_t CodePoint(const std::u16string& text, size_t at, uint32_t* units) {
  const char16_t c = text[at];
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
    *units = 2;
    // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its
    // partner is returned as it stands, one unit long.
    return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  *units = 1;
  return c;
}

}  // namespace

bool LayOutGlyphs(const GlyphsLayout& layout, GlyphMetrics* metrics, GlyphRun* run, std::string* error,
                  size_t maxGlyphs) {
  // Reused between calls on a thread to save allocations, so `metrics` must not call back into
  // this function.
  static thread_local std::vector<Mapping> mappings;
  mappings.clear();
  bool ok = true;
  if (layout.indices) {
    const char* p = layout.indices->data();
    const char* const end = p + layout.indices->size();
    // `p == end` still parses one empty mapping, the one after a trailing ";"; the loop ends when
    // `p` has stepped past it.
    while (p <= end && mappings.size() < maxGlyphs) {
      const char* semicolon = p;
      while (semicolon < end && *semicolon != ';') ++semicolon;
      Mapping m;
      if (!ParseMapping(p, semicolon, &m)) {
        *error = "the Indices \"" + layout.indices->substr(0, 80) + "\" are malformed at mapping " +
                 std::to_string(mappings.size() + 1);
        ok = false;
        break;
      }
      mappings.push_back(m);
      p = semicolon + 1;
    }
    // Empty mappings past the end of the text (a trailing ";") stand for nothing.
    while (!mappings.empty() && mappings.back().empty) mappings.pop_back();
  }

  run->glyphs.clear();
  run->text = layout.text;
  const std::u16string& text = run->text;
  const double em = layout.emSize, scale = em / 100;
  const bool rtl = layout.bidiLevel % 2 == 1;
  double x = layout.originX;
  const double y = layout.originY;
  const double ascent = layout.sideways ? metrics->Ascent() : 0;
  size_t at = 0, next = 0;  // text position, mapping position
  while ((next < mappings.size() || at < text.size()) && run->glyphs.size() < maxGlyphs) {
    const Mapping first = next < mappings.size() ? mappings[next] : Mapping();
    uint32_t units = 0;
    char32_t code = 0;
    if (at < text.size()) code = CodePoint(text, at, &units);
    if (first.cluster) units = first.units;
    const uint32_t textBegin = static_cast<uint32_t>(std::min(at, text.size()));
    // A cluster may claim more units than the text has left; the clamp keeps every text range
    // inside `run->text`.
    const uint32_t textLength = static_cast<uint32_t>(std::min<size_t>(units, text.size() - textBegin));
    const uint32_t count = first.cluster ? first.glyphs : 1;
    for (uint32_t k = 0; k < count && run->glyphs.size() < maxGlyphs; ++k) {
      // Later glyphs of a cluster use up the following mappings. Only the mapping at the head has
      // its (c:g) part read.
      const Mapping m = next < mappings.size() ? mappings[next] : Mapping();
      ++next;
      GlyphRun::Glyph g;
      // The font is asked only for a cluster's first glyph; a later one without an index gets
      // glyph 0.
      g.index = m.hasIndex ? m.index : (k == 0 && textLength > 0 ? metrics->GlyphIndex(code) : 0);
      const double fontAdvance = metrics->Advance(g.index, layout.sideways) * em;
      const double advance = m.hasAdvance ? m.advance * scale : fontAdvance;
      const double u = m.u * scale, v = m.v * scale;
      if (layout.sideways) {
        // Turned a quarter counter-clockwise about its origin, the glyph's
        // top centre sits on the pen point.
        const double h = metrics->Advance(g.index, false) * em;
        g.origin = {x + (rtl ? -u - advance : u) + ascent * em, y - v + h / 2};
      } else if (rtl) {
        // The font's advance, not the overriding one, puts the glyph's right edge at the pen: pen
        // 100, advance 5 and offset 1 give 94.
        g.origin = {x - fontAdvance - u, y - v};
      } else {
        g.origin = {x + u, y - v};
      }
      x += rtl ? -advance : advance;
      g.textBegin = textBegin;
      // Only the first glyph carries the cluster's text, so no character is counted twice.
      g.textLength = k == 0 ? textLength : 0;
      run->glyphs.push_back(g);
    }
    at = textBegin + textLength;
    if (next >= mappings.size() && at >= text.size()) break;
    // Indices ran out inside the text, or the text inside the Indices: the
    // loop goes on one code point (or one mapping) at a time.
  }
  // One huge run should not leave its buffer held by the thread for good.
  if (mappings.capacity() > (size_t(1) << 14)) mappings = std::vector<Mapping>();
  return ok;
}

}  // namespace xpsdraw
