// Markup pieces the Finisher filter wraps around page content: the
// RenderTransform matrix of a mirror, flip or quarter turn, the Clip canvas
// of the printable area, and the cut-out marks of a poster tile. Each appends
// its text to a buffer and raises CXDException (E_OUTOFMEMORY) on failure.
#pragma once

#include "framework/wide_buffer.h"

// Printable area of the paper in XPS units (1/96 inch), origin at the top-left
// corner of the page.
struct PrintableArea {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// A page box (BleedBox, ContentBox): left, top, width, height in XPS units.
struct PageBox {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// Appends the value of the RenderTransform attribute, including its double
// quotes, that turns (`rotate` 1: quarter turn for transverse paper; 0 or 2:
// none) and mirrors (`mirrorCode` 0 none, 1 left-right, 2 top-bottom, 3 half
// turn) a page of `width` x `height` XPS units (its size before the turn).
void AppendTransformMatrix(CWideBuffer& out, int rotate, int mirrorCode, float width, float height);

// `box` of a `width` x `height` page as it lies on the page after the same
// turn and mirror (for the boxes to keep describing the same content).
PageBox TransformPageBox(int rotate, int mirrorCode, float width, float height, const PageBox& box);

// Appends the start tag of the canvas that clips the page content to `area`.
void AppendClipCanvasStartTag(CWideBuffer& out, const PrintableArea& area);

// Appends the Path element that draws the twelve cut-out marks: corner marks
// inset by 0.64 units at the four corners of `area` and a tick on the middle
// of each side, each 1/15 of the inset width or height long.
void AppendCutOutMarks(CWideBuffer& out, const PrintableArea& area);
