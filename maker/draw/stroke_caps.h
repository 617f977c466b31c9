// Line caps as geometry, for devices whose stroke operator knows one cap for
// the whole stroke (PDF) and no triangle cap: a line's start, its end and
// the ends of its dashes may each take a cap of their own. The stroke is
// drawn with flat caps (split into its dashes here when dashed) and the caps
// are filled beside it.
#pragma once

#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

// One end of a stroked piece: where it is, the unit direction pointing out
// of the line there, the cap it takes, and how much line lies behind it (at
// most).
struct StrokeEnd {
  Point at;
  Point out;
  LineCap cap = LineCap::kFlat;
  double behind = 0;
};

// True when `stroke` cannot be drawn with one cap for every end and no
// triangle: its start and end caps differ, a triangle is among them, or its
// dashes' cap differs from them.
bool NeedsOwnCaps(const Stroke& stroke);

// True when `stroke` has a dash pattern that draws dashes (its lengths are
// not all zero, and all are finite and not negative).
bool HasDashes(const Stroke& stroke);

// The start and end of every open figure of `path` (stroked undashed); a
// closed figure has none. A figure that goes nowhere (its points all alike)
// takes its caps across the x axis.
void FigureEnds(const Path& path, const Stroke& stroke, std::vector<StrokeEnd>* ends);

// The dashes of `stroke` along `path`: appended to `dashes` as open figures
// of lines (curves flattened to within `tolerance`, user units), their ends
// to `ends`: the dash cap, but a figure's start and end caps where a dash
// starts or ends there. Each figure starts the pattern anew, a closed one
// too: it is dashed from its start round to it, the start and end caps
// where the pattern is on there. A dash of no length is one point with the
// cap of its start both ways. False, with the output
// incomplete, when the stroke has no dashes or would become more than a
// hundred thousand dashes and points.
bool DashPieces(const Path& path, const Stroke& stroke, double tolerance, Path* dashes,
                std::vector<StrokeEnd>* ends);

// The cap shapes of `ends` for a line of width 2 * `halfWidth`, appended to
// `out` as closed figures (fill them non-zero): each reaches `overlap` back
// into the line (no further than the line goes), so that no seam shows
// between the line and its cap.
void AppendCapShapes(const std::vector<StrokeEnd>& ends, double halfWidth, double overlap, Path* out);

}  // namespace xpsdraw
