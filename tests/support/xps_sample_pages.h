// XPS pages made for render tests: the element and brush kinds the
// converter draws, on 400 x 300 pages.
#pragma once

#include <string>
#include <vector>

// Paths (abbreviated geometry with curves and arcs, fill rules, strokes with
// caps, joins and dashes, a transform and a clip); gradients (linear with
// repeat and reflect, radial with a focus); opacity and opacity masks on
// canvases and paths. The page of a canvas with Opacity is
// kOpacityCanvasPage (0-based): MuPDF fades each element of such a canvas
// on its own, so overlaps show through, where the canvas is one group that
// fades as a whole, as libgxps draws it.
std::vector<std::string> ElementAndBrushPages();
constexpr size_t kOpacityCanvasPage = 2;
// A FixedPage of 400 x 300 holding `body`.
std::string SamplePage(const std::string& body);
// The package of those pages and one more (kTextImageVisualPage): text in a
// font of the package (DejaVu Sans), a PNG image tiled and a visual tiled
// with flips. `scratch` is a folder for the image file. False, with
// `error`, when it cannot be written.
constexpr size_t kTextImageVisualPage = 3;
bool WriteElementAndBrushJob(const std::string& xps, const std::string& scratch, std::string* error);

// Two pages of strokes whose ends take caps of their own: start and end
// caps that differ, triangle caps, dash caps unlike the line's ends, on
// lines, curves, corners and a closed figure (dashed from its start round to
// it); dashes of no length (their caps alone); a translucent stroke over
// black, whose line and caps must not darken where they meet; a gradient
// stroke.
std::vector<std::string> LineCapPages();
