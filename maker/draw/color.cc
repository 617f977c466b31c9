/*
 * Reads the colour forms of the markup into sRGB floats or, for a ContextColor, into raw parts for
 * the caller to convert. ParseColor trims blanks at both ends, then picks the form by its prefix.
 * The sc# branch sends its three colour values through LinearToSrgb, while alpha is only clamped.
 * A fault gives kInvalid, and by then a ContextColor may have partly filled the context.
 */
#include "maker/draw/color.h"

#include <cmath>

#include "maker/draw/geometry.h"
#include "maker/draw/markup.h"

namespace xpsdraw {
namespace {

// NaN fails the first test, so it becomes 0.
float Clamp01(double v) { return v > 0 ? (v < 1 ? static_cast<float>(v) : 1.0f) : 0.0f; }

}  // namespace

float LinearToSrgb(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 1;
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
}

ColorForm ParseColor(const std::string& text, Color* out, ContextColorValue* context) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  const char* t = text.data() + begin;
  const size_t n = end - begin;
  if (n >= 1 && t[0] == '#') {
    if (n != 7 && n != 9) return ColorForm::kInvalid;
    int v[4] = {255, 0, 0, 0};
    // Six digits start at k = 1 and leave alpha at its preset 255; eight start at 0, so
    // "#80FF0000" gives v = {128, 255, 0, 0}.
    for (size_t i = 1, k = n == 9 ? 0 : 1; i < n; i += 2, ++k) {
      const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
      if (hi < 0 || lo < 0) return ColorForm::kInvalid;
      v[k] = hi * 16 + lo;
    }
    *out = {v[1] / 255.0f, v[2] / 255.0f, v[3] / 255.0f, v[0] / 255.0f};
    return ColorForm::kSrgb;
  }
  if (n > 3 && t[0] == 's' && t[1] == 'c' && t[2] == '#') {
    NumberScanner s(t + 3, n - 3);
    double v[4];
    int count = 0;
    while (count < 4 && s.Number(&v[count])) ++count;
    // A fifth number stays unread, so AtEnd fails and the colour is refused.
    if (!s.AtEnd() || (count != 3 && count != 4)) return ColorForm::kInvalid;
    const double* rgb = count == 4 ? v + 1 : v;
    *out = {LinearToSrgb(static_cast<float>(rgb[0])), LinearToSrgb(static_cast<float>(rgb[1])),
            LinearToSrgb(static_cast<float>(rgb[2])), count == 4 ? Clamp01(v[0]) : 1.0f};
    return ColorForm::kScRgb;
  }
  static const char kContext[] = "ContextColor ";
  if (n > sizeof kContext - 1 && text.compare(begin, sizeof kContext - 1, kContext) == 0) {
    size_t p = begin + sizeof kContext - 1;
    while (p < end && text[p] == ' ') ++p;
    const size_t space = text.find(' ', p);
    if (space == std::string::npos || space >= end) return ColorForm::kInvalid;
    context->profile.assign(text, p, space - p);
    NumberScanner s(text.data() + space, end - space);
    double v;
    if (!s.Number(&v)) return ColorForm::kInvalid;
    context->alpha = Clamp01(v);
    context->channels.clear();
    while (s.Number(&v)) context->channels.push_back(static_cast<float>(v));
    // One to eight channels pass, so callers may read channels[0] after kContext.
    if (!s.AtEnd() || context->channels.empty() || context->channels.size() > 8) return ColorForm::kInvalid;
    return ColorForm::kContext;
  }
  return ColorForm::kInvalid;
}

}  // namespace xpsdraw
