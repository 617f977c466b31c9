// Colour values of the markup: "#RRGGBB", "#AARRGGBB" (sRGB), "sc#A,R,G,B"
// or "sc#R,G,B" (scRGB, linear light), and "ContextColor PROFILE a,c1,c2,..."
// (channels in the colour space of an ICC profile part).
#pragma once

#include <string>
#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

// A ContextColor's parts: the profile's part name, alpha and the channels.
struct ContextColorValue {
  std::string profile;
  float alpha = 1;
  std::vector<float> channels;
};

enum class ColorForm { kInvalid, kSrgb, kScRgb, kContext };

// Reads a colour. sRGB and scRGB colours are written to `out` (scRGB turned
// into sRGB, clamped to 0..1); a ContextColor fills `context` (its colour
// needs the profile) and gives kContext.
ColorForm ParseColor(const std::string& text, Color* out, ContextColorValue* context);

// sRGB of a linear-light value.
float LinearToSrgb(float v);

}  // namespace xpsdraw
