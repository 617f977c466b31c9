// Records the Layout filter's components and stages share: the affine
// matrix of the layout arithmetic, separator lines, the plan of one input
// page and the placements it yields. Lengths are XPS units (1/96 inch)
// unless said; tickets' microns become XPS units by division by 264.58.
#pragma once

#include <cstdint>
#include <vector>

#include "printticket/page_geometry.h"

inline constexpr float kMicronsPerXpsUnit = 264.58f;
inline float ToXpsUnits(int32_t microns) { return static_cast<float>(microns) / kMicronsPerXpsUnit; }

// A 2-D affine matrix in the convention of page markup's RenderTransform: a
// point (x, y) maps to (x*m11 + y*m21 + dx, x*m12 + y*m22 + dy). Operations
// append (the new step applies after what the matrix does already); angles
// are degrees, positive turning clockwise in the y-down page space.
struct Affine {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  bool IsIdentity() const { return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0; }
  // this, then `next`.
  void Append(const Affine& next);
  void Rotate(float degrees);
  void Scale(float sx, float sy) { Append({sx, 0, 0, sy, 0, 0}); }
  void Translate(float x, float y) { Append({1, 0, 0, 1, x, y}); }
  void Transform(float* x, float* y) const;
};

// Separator lines between the cells of an N-up sheet.
struct SheetBorderLines {
  struct Horizontal {
    float x1, y, x2;
  };
  struct Vertical {
    float x, y1, y2;
  };
  float thickness = 0;
  float dash = 0;
  std::vector<Horizontal> horizontal;
  std::vector<Vertical> vertical;
  int32_t style = 0;  // 0 none, 1 SolidLine, 2 BreakLine

  bool Drawn() const { return style != 0 && (!horizontal.empty() || !vertical.empty()); }
};

// What the page-plan stage learns about one input page from the components.
struct PagePlan {
  // Filled by the engine.
  PageGeometry pageGeometry;
  ImageableRecord pageArea;  // microns
  int32_t pagePair[2] = {2, 0};
  bool mustStartNewSheet = false;
  // Filled by the components.
  bool pendingPartial = false;  // a partly filled sheet must be closed first
  int32_t pagesPerSheet = 0;
  int32_t cellIndex = 0;
  bool duplexOn = false;
  bool sideEven = true;
  int32_t posterSheets = 0;
  PageGeometry sheetGeometry, prevSheetGeometry;
  ImageableRecord sheetArea, prevSheetArea;
  int32_t sheetPair[2] = {2, 0}, prevSheetPair[2] = {2, 0};
};

// One step of the output of an input page.
struct LayoutPlacement {
  bool blank = false;       // nothing of the page; a blank back side may be written
  bool standalone = false;  // a sheet of its own (poster tile): no N-up, no booklet gutter
  bool closeSheet = false;  // only close and send the open sheet
  bool duplexOn = false;
  bool newSheet = false;    // opens a new sheet
  bool lastOnSheet = true;  // the sheet is closed after this placement
  Affine transform;
  float clipStart[2] = {0, 0};
  float clipEnd[2] = {0, 0};
  SheetBorderLines borderLines;
};
