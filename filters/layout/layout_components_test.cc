// The layout arithmetic of the N-up and binding components, as tables: grid,
// pitch, reduction, cell order per direction, turns, the 2-up orientation
// change, separator segments and gutter shifts per edge and side.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/layout/layout_components.h"

namespace {

// The default printer's Letter paper: 4.2 mm margins all round.
ImageableRecord LetterArea(int32_t orientation) {
  // The fields are paper width and height, the printable area's origin, then its width and height,
  // all in microns. Both axes add up to the paper: 4200 + 207500 + 4200 = 215900 and 4200 + 271000
  // + 4200 = 279400.
  ImageableRecord r{215900, 279400, 4200, 4200, 207500, 271000};
  if (!IsPortraitLike(orientation)) {
    r = {279400, 215900, 4200, 4200, 271000, 207500};
  }
  return r;
}

// Answers from the orientation alone and ignores the media name and size, so a sheet that the
// component turns gets the turned area back.
bool LetterQuery(const PageGeometry& g, ImageableRecord* r) {
  *r = LetterArea(g.orientation);
  return true;
}

// Fills in just the orientation and the matching area; the other fields keep the defaults of
// PagePlan, and a test that needs a forced new sheet sets that itself.
PagePlan LetterPlan(int32_t orientation) {
  PagePlan plan;
  plan.pageGeometry.orientation = orientation;
  plan.pageArea = LetterArea(orientation);
  return plan;
}

// Scope 0 makes the N-up setting present. A booklet is asked for through the binding arguments,
// not the page count: scope 0 with kBooklet, against scope -1 for no binding setting at all.
CNUpLayout MakeNUp(int pages, int direction = kRightBottom, int border = kBorderSolid, bool booklet = false) {
  CNUpLayout nup;
  nup.SetImageableQuery(LetterQuery);
  nup.ApplySettings(NUpSettings{0, pages, direction, border}, booklet ? 0 : -1, booklet ? kBooklet : kBindLeft);
  return nup;
}

const float kU = 264.58f;  // microns per XPS unit

// The expected grid and sheet orientation for a portrait Letter page; only the 2-up row turns the
// sheet.
struct GridCase {
  int pages;
  int cols, rows;
  int32_t sheetOrientation;
};

// Worked for 4-up across the width, in microns: two papers side by side span 215900 + 207500 =
// 423400 between their outermost printable edges. That span must shrink to 207500, so the scale is
// 0.4901, a reduced area is 101692 wide, and the cell pitch is the remaining 105808.
TEST(NUpGeometry, GridPitchAndReductionMakeTheReducedAreasAbut) {
  // Counts that have no grid of their own round up to the next square: 3 pages use 2 x 2 and 6
  // pages use 3 x 3, which leaves cells empty.
  const GridCase cases[] = {
      {2, 2, 1, kOrientationLandscape}, {4, 2, 2, kOrientationPortrait},  {9, 3, 3, kOrientationPortrait},
      {16, 4, 4, kOrientationPortrait}, {25, 5, 5, kOrientationPortrait}, {3, 2, 2, kOrientationPortrait},
      {6, 3, 3, kOrientationPortrait},  {1, 1, 1, kOrientationPortrait},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.pages);
    CNUpLayout nup = MakeNUp(c.pages);
    PagePlan plan = LetterPlan(kOrientationPortrait);
    nup.PlanPage(&plan);
    EXPECT_EQ(nup.Cols(), c.cols);
    EXPECT_EQ(nup.Rows(), c.rows);
    EXPECT_EQ(nup.SheetGeometry().orientation, c.sheetOrientation);
    const ImageableRecord r = LetterArea(c.sheetOrientation);
    const float w = r.imageableSizeWidth / kU, h = r.imageableSizeHeight / kU;
    const float ew = r.extentWidth / kU, eh = r.extentHeight / kU;
    const float sw = (c.cols - 1) * w + ew, th = (c.rows - 1) * h + eh;
    // The reduced imageable areas abut and the outer ones meet the sheet's.
    const float cw = ew * ew / sw, ch = eh * eh / th;
    EXPECT_NEAR((c.cols - 1) * nup.CellWidth() + cw, ew, 1e-3);
    EXPECT_NEAR((c.rows - 1) * nup.CellHeight() + ch, eh, 1e-3);
    // The reduction fits the upright page's printable area into a cell (a
    // page of the other orientation is turned into it).
    const float pw = 207500 / kU, ph = 271000 / kU;
    // The smaller ratio wins so that both axes fit. For 4-up the width gives 0.4901 and the height
    // 271000 / 550400 = 0.4924, so the scale is 0.4901. For 2-up on the landscape sheet the width
    // gives 0.643 and the height 0.766.
    EXPECT_NEAR(nup.ReductionScale(), std::min(cw / pw, ch / ph), 1e-6);
    EXPECT_LE(nup.ReductionScale(), 1.0f);
  }
}

// One direction and grid with the full expected walk, so that a swapped axis and a reversed axis
// show up as different failures.
struct OrderCase {
  int direction;
  int cols, rows;
  std::vector<std::pair<int, int>> cells;  // (col, row) of cell 0, 1, ...
};

TEST(NUpGeometry, CellOrderFollowsThePresentationDirection) {
  const OrderCase cases[] = {
      {kRightBottom, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {kBottomRight, 2, 2, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {kLeftBottom, 2, 2, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
      {kBottomLeft, 2, 2, {{1, 0}, {1, 1}, {0, 0}, {0, 1}}},
      {kRightBottom, 3, 3, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}},
      {kBottomLeft, 3, 3, {{2, 0}, {2, 1}, {2, 2}, {1, 0}, {1, 1}, {1, 2}, {0, 0}, {0, 1}, {0, 2}}},
      {kLeftBottom, 2, 1, {{1, 0}, {0, 0}}},
      {kBottomRight, 1, 2, {{0, 0}, {0, 1}}},
      {7, 2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},  // an unknown direction reads as RightBottom
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " " << c.cols << "x" << c.rows);
    const auto order = CNUpLayout::CellOrder(c.cols, c.rows, c.direction);
    // Must stop the case on a mismatch, because the loop below indexes the order by the expected
    // size.
    ASSERT_EQ(order.size(), c.cells.size());
    for (size_t i = 0; i < c.cells.size(); ++i) EXPECT_EQ(order.at(static_cast<int>(i)), c.cells[i]) << "cell " << i;
  }
}

// Where the page's centre lands and how it is turned, per page orientation.
struct TurnCase {
  int pages;
  int32_t firstOrientation;  // fixes the sheet
  int32_t pageOrientation;
  bool landscapeRotation90;
  // This row is where the unit x vector goes, with y pointing down: (1, 0) is upright, (0, 1) is
  // +90 degrees, (0, -1) is -90 and (-1, 0) is a half turn.
  float m11, m12;  // the matrix's first row, divided by the scale
};

// Two pages are run through each layout. The first one fixes the sheet's orientation and takes
// cell 0; the second, whose orientation varies, is the one measured, so it shows how a page is
// fitted to a sheet that it did not choose.
TEST(NUpGeometry, PagesAreTurnedIntoTheirCells) {
  const TurnCase cases[] = {
      {4, kOrientationPortrait, kOrientationPortrait, false, 1, 0},
      {4, kOrientationPortrait, kOrientationLandscape, false, 0, -1},       // -90 (landscape page)
      {4, kOrientationPortrait, kOrientationReversePortrait, false, -1, 0},  // half turn
      {2, kOrientationPortrait, kOrientationPortrait, false, 1, 0},          // 2-up: cells portrait, not turned
      {2, kOrientationPortrait, kOrientationLandscape, false, 0, -1},        // -90
      {2, kOrientationPortrait, kOrientationLandscape, true, 0, 1},          // +90 with LandscapeRotation 90
      {1, kOrientationPortrait, kOrientationLandscape, false, 0, -1},        // onto the portrait sheet
      {1, kOrientationPortrait, kOrientationLandscape, true, 0, 1},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << "-up page " << c.pageOrientation << " rot90 " << c.landscapeRotation90);
    CNUpLayout nup = MakeNUp(c.pages);
    nup.SetLandscapeRotation90(c.landscapeRotation90);
    PagePlan first = LetterPlan(c.firstOrientation);
    nup.PlanPage(&first);
    Affine m;
    nup.PageTransform(false, &m, nullptr);
    PagePlan plan = LetterPlan(c.pageOrientation);
    nup.PlanPage(&plan);
    nup.PageTransform(false, &m, nullptr);
    // With one page per sheet a turned page keeps its full size, so its matrix is compared without
    // dividing by the reduction.
    const float s = c.pages == 1 ? 1.0f : nup.ReductionScale();
    EXPECT_NEAR(m.m11 / s, c.m11, 1e-5);
    EXPECT_NEAR(m.m12 / s, c.m12, 1e-5);
    // The page's centre lands on the cell's centre (cell 1 of the sheet, or
    // the sheet's centre for one page per sheet).
    const ImageableRecord& page = plan.pageArea;
    // The centre is half the paper size, not half the printable area, since the page's own
    // coordinates start at the paper's corner.
    float x = page.imageableSizeWidth / kU / 2, y = page.imageableSizeHeight / kU / 2;
    m.Transform(&x, &y);
    if (c.pages == 1) {
      EXPECT_NEAR(x, nup.SheetArea().imageableSizeWidth / kU / 2, 1e-3);
      EXPECT_NEAR(y, nup.SheetArea().imageableSizeHeight / kU / 2, 1e-3);
    } else {
      const auto cell = nup.CellOf(1);
      const float x0 = nup.SheetArea().originWidth / kU, y0 = nup.SheetArea().originHeight / kU;
      // The cell grid starts at the printable area's origin less the offset, and half a pitch more
      // reaches the middle of a cell. For cell 1 of a 2 x 2 grid that is 1.5 pitches across and
      // 0.5 down.
      EXPECT_NEAR(x, x0 - nup.OffsetX() + (cell.first + 0.5f) * nup.CellWidth(), 1e-3);
      EXPECT_NEAR(y, y0 - nup.OffsetY() + (cell.second + 0.5f) * nup.CellHeight(), 1e-3);
    }
  }
}

TEST(NUpGeometry, TwoUpAndBookletTurnTheSheetAndPortraitPagesStayUpright) {
  for (bool booklet : {false, true}) {
    SCOPED_TRACE(booklet ? "booklet" : "2-up");
    // The right-to-left direction is chosen because it puts cell 0 of a plain 2-up in column 1. A
    // booklet that followed the direction would then be told apart from one that ignores it.
    CNUpLayout nup = MakeNUp(2, kLeftBottom, kBorderSolid, booklet);
    PagePlan plan = LetterPlan(kOrientationPortrait);
    nup.PlanPage(&plan);
    EXPECT_EQ(nup.SheetGeometry().orientation, kOrientationLandscape);
    // The width 279400 can only come from a new area query for the turned sheet; the page's own
    // record has 215900 here.
    EXPECT_EQ(nup.SheetArea().imageableSizeWidth, 279400);
    EXPECT_FALSE(nup.Turn90());
    // A booklet reads left to right whatever the direction, and has no lines.
    EXPECT_EQ(nup.CellOf(0), booklet ? std::make_pair(0, 0) : std::make_pair(1, 0));
    EXPECT_EQ(nup.BorderLines().Drawn(), !booklet);
  }
  // A landscape page on a 2-up sheet: the sheet turns to portrait, one cell above the other.
  CNUpLayout nup = MakeNUp(2);
  PagePlan plan = LetterPlan(kOrientationLandscape);
  nup.PlanPage(&plan);
  EXPECT_EQ(nup.SheetGeometry().orientation, kOrientationPortrait);
  EXPECT_EQ(nup.Cols(), 1);
  EXPECT_EQ(nup.Rows(), 2);
}

TEST(NUpGeometry, SeparatorsLieBetweenTheCellsAcrossThePrintableArea) {
  // A grid of n columns needs n - 1 vertical lines, and the same holds for rows: 25-up has four of
  // each, while 2-up has one vertical line and no horizontal one.
  struct Case {
    int pages, border;
    size_t horizontal, vertical;
  } cases[] = {{4, kBorderSolid, 1, 1}, {9, kBorderBroken, 2, 2}, {25, kBorderSolid, 4, 4},
               {2, kBorderSolid, 0, 1}, {9, kBorderNone, 0, 0},   {1, kBorderSolid, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pages << "-up border " << c.border);
    CNUpLayout nup = MakeNUp(c.pages, kRightBottom, c.border);
    PagePlan plan = LetterPlan(kOrientationPortrait);
    nup.PlanPage(&plan);
    const SheetBorderLines& lines = nup.BorderLines();
    ASSERT_EQ(lines.horizontal.size(), c.horizontal);
    ASSERT_EQ(lines.vertical.size(), c.vertical);
    const ImageableRecord& r = nup.SheetArea();
    const float x0 = r.originWidth / kU, y0 = r.originHeight / kU;
    for (size_t i = 0; i < lines.horizontal.size(); ++i) {
      EXPECT_FLOAT_EQ(lines.horizontal[i].x1, x0);
      EXPECT_NEAR(lines.horizontal[i].x2, x0 + r.extentWidth / kU, 1e-3);
      // Line i lies after row i, hence i + 1 pitches from the grid's start. The first line of a 2
      // x 2 grid is one pitch down, between the two rows.
      EXPECT_NEAR(lines.horizontal[i].y, y0 - nup.OffsetY() + (i + 1) * nup.CellHeight(), 1e-3);
    }
    for (size_t i = 0; i < lines.vertical.size(); ++i) {
      EXPECT_NEAR(lines.vertical[i].x, x0 - nup.OffsetX() + (i + 1) * nup.CellWidth(), 1e-3);
    }
    // Without lines the style, thickness and dash are not compared. With them the widths are
    // converted like all lengths here: 80 microns is about 0.30 units and 1690 microns about 6.39.
    if (lines.Drawn()) {
      EXPECT_EQ(lines.style, c.border);
      EXPECT_NEAR(lines.thickness, 80 / kU, 1e-4);
      EXPECT_NEAR(lines.dash, 1690 / kU, 1e-4);
    }
  }
}

// Six pages on a 4-up layout take cells 0, 1, 2, 3, 0, 1. PageTransform has to follow each
// PlanPage, since it is the step that moves on to the next cell.
TEST(NUpGeometry, CellsFillInOrderAndANewSheetStartsAfterTheLast) {
  CNUpLayout nup = MakeNUp(4);
  for (int page = 0; page < 6; ++page) {
    PagePlan plan = LetterPlan(kOrientationPortrait);
    nup.PlanPage(&plan);
    EXPECT_EQ(plan.cellIndex, page % 4);
    Affine m;
    // A fresh record for each page, so that lines left over from cell 0 cannot pass for lines of a
    // later cell. They are handed out with the first cell alone, which draws them once per sheet.
    SheetBorderLines lines;
    nup.PageTransform(false, &m, &lines);
    EXPECT_EQ(lines.Drawn(), page % 4 == 0) << "page " << page;
  }
  // A forced new sheet restarts the cells and reports the partial sheet.
  PagePlan forced = LetterPlan(kOrientationPortrait);
  // Pages 4 and 5 have filled two cells of the second sheet, so the forced start has a partial
  // sheet to report.
  forced.mustStartNewSheet = true;
  nup.PlanPage(&forced);
  EXPECT_TRUE(forced.pendingPartial);
  EXPECT_EQ(forced.cellIndex, 0) << "the page opens the new sheet";
  EXPECT_EQ(nup.CellIndex(), 0);
}

// DocumentStarts answers whether the document part is to be withheld. With a job-wide N-up the
// first call says no and the next says yes; without an N-up setting both calls say no.
TEST(NUpGeometry, JobWideNUpSendsOnlyTheFirstDocument) {
  CNUpLayout nup = MakeNUp(4);
  EXPECT_FALSE(nup.DocumentStarts());
  EXPECT_TRUE(nup.DocumentStarts());
  CNUpLayout single;
  single.ApplySettings(NUpSettings{-1, 1, 0, 1}, -1, kBindLeft);
  EXPECT_FALSE(single.DocumentStarts());
  EXPECT_FALSE(single.DocumentStarts());
}

struct EdgeCase {
  int32_t kind;
  bool back;
  int32_t first, sheet;
  // Positive x is to the right and positive y is down, so a top binding moves the front side by +1
  // in y.
  float x, y;  // in gutters
};

// The edge belongs to the first sheet's orientation. A left binding on a portrait first sheet
// moves a later landscape sheet by (0, 10) and a reverse portrait one by (-10, 0).
TEST(BindingGeometry, TheGutterMovesAwayFromTheBindingEdgeOnBothSides) {
  const int32_t P = kOrientationPortrait, L = kOrientationLandscape, RP = kOrientationReversePortrait;
  const EdgeCase cases[] = {
      {kBindLeft, false, P, P, 1, 0},    {kBindLeft, true, P, P, 1, 0},      // back of a long-edge sheet
      {kBindRight, false, P, P, -1, 0},  {kBindRight, true, P, P, -1, 0},
      {kBindTop, false, P, P, 0, 1},     {kBindTop, true, P, P, 0, -1},      // the back is turned over the top
      {kBindBottom, false, P, P, 0, -1}, {kBindBottom, true, P, P, 0, 1},
      {kBindLeft, false, P, L, 0, 1},    {kBindLeft, false, P, RP, -1, 0},   // a sheet turned against the first
      {kBindLeft, true, L, L, -1, 0},    {kBindTop, true, L, L, 0, 1},       // landscape first sheet
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " back " << c.back << " first " << c.first << " sheet "
                                    << c.sheet);
    float x = 0, y = 0;
    CBindingLayout::EdgeShift(c.kind, 10, c.back, c.first, c.sheet, &x, &y);
    EXPECT_FLOAT_EQ(x, 10 * c.x);
    EXPECT_FLOAT_EQ(y, 10 * c.y);
  }
}

// Both the scope and the gutter control must be set for the width to count; the case with the
// control off shows that the width alone shifts nothing.
BindingSettings Gutter(int32_t kind, int32_t microns) {
  BindingSettings b;
  b.scope = 0;
  b.kind = kind;
  b.gutter = microns;
  b.gutterControl = 1;
  return b;
}

DuplexSettings Duplex(int32_t kind, int32_t mode) { return DuplexSettings{0, kind, mode, 0, 0}; }

// Output-stage passes over sheets of one page: the shift of each side, and
// the side count.
std::vector<Affine> SideShifts(CBindingLayout& binding, int sides, int32_t sheetOrientation) {
  PageGeometry sheet;
  sheet.orientation = sheetOrientation;
  std::vector<Affine> shifts;
  for (int i = 0; i < sides; ++i) {
    Affine slot;
    // SheetShift is handed nothing but the flags, so the sheet's orientation can reach the
    // component only through this call before it.
    binding.PageShift(sheet, &slot);
    SheetOutputFlags flags;
    flags.closesSheet = true;
    binding.SheetShift(&flags);
    shifts.push_back(flags.sheetMatrix);
  }
  return shifts;
}

TEST(BindingGeometry, SidesShiftByEdgeAndParity) {
  // 5000 microns are about 18.9 units.
  const float g = 5000 / kU;
  {
    SCOPED_TRACE("BindLeft simplex");
    CBindingLayout b;
    b.ApplySettings(Gutter(kBindLeft, 5000), Duplex(kOneSided, 0));
    // Printed on one side, the sides do not alternate: all three move by the same +g.
    for (const Affine& s : SideShifts(b, 3, kOrientationPortrait)) {
      EXPECT_NEAR(s.dx, g, 1e-4);
      EXPECT_EQ(s.dy, 0);
    }
    EXPECT_EQ(b.SideCount(), 3);
  }
  {
    SCOPED_TRACE("BindTop long edge");
    CBindingLayout b;
    b.ApplySettings(Gutter(kBindTop, 5000), Duplex(kLongEdgeAutomatic, kDuplexAutomatic));
    // Sides 0 and 2 are fronts and move down, sides 1 and 3 are backs and move up, so the sign
    // follows the parity of the side count.
    const std::vector<Affine> s = SideShifts(b, 4, kOrientationPortrait);
    EXPECT_NEAR(s[0].dy, g, 1e-4);
    EXPECT_NEAR(s[1].dy, -g, 1e-4);
    EXPECT_NEAR(s[2].dy, g, 1e-4);
    EXPECT_NEAR(s[3].dy, -g, 1e-4);
  }
  {
    SCOPED_TRACE("gutter control off");
    CBindingLayout b;
    BindingSettings off = Gutter(kBindLeft, 5000);
    off.gutterControl = 0;
    b.ApplySettings(off, Duplex(kOneSided, 0));
    for (const Affine& s : SideShifts(b, 2, kOrientationPortrait)) EXPECT_TRUE(s.IsIdentity());
  }
}

// The gutter is applied to each page and not to the sheet: pages 0 and 2 move by -g, pages 1 and 3
// by +g. A sheet shift on top of that would move both halves the same way and spoil the fold.
TEST(BindingGeometry, BookletPagesShiftTowardsTheFoldAlternately) {
  const float g = 5000 / kU;
  CBindingLayout b;
  b.ApplySettings(Gutter(kBooklet, 5000), Duplex(kShortEdgeAutomatic, kDuplexAutomatic));
  PageGeometry sheet;
  sheet.orientation = kOrientationLandscape;
  for (int page = 0; page < 4; ++page) {
    Affine slot;
    b.PageShift(sheet, &slot);
    EXPECT_NEAR(slot.dx, page % 2 == 0 ? -g : g, 1e-4) << "page " << page;
    EXPECT_EQ(slot.dy, 0);
    // The whole sheet is not shifted for a booklet.
    SheetOutputFlags flags;
    // Two pages share a side, so just the odd page closes it, and four pages count as two sides.
    flags.closesSheet = page % 2 == 1;
    b.SheetShift(&flags);
    EXPECT_TRUE(flags.sheetMatrix.IsIdentity());
  }
  EXPECT_EQ(b.SideCount(), 2);
}

TEST(BindingGeometry, BlankBackSidesAreWrittenOnlyForAutomaticDuplex) {
  for (int32_t mode : {kDuplexAutomatic, kDuplexManual}) {
    CBindingLayout b;
    // Adding the comparison result steps the kind by one for manual mode, so this relies on the
    // manual kind following the automatic one in the enumeration.
    b.ApplySettings(BindingSettings(), Duplex(kLongEdgeAutomatic + (mode == kDuplexManual), mode));
    SheetOutputFlags flags;
    flags.blank = true;
    b.SheetShift(&flags);
    EXPECT_EQ(flags.writeBlank, mode == kDuplexAutomatic);
    EXPECT_EQ(b.SideCount(), 1);  // counted either way
  }
}

// The engine relies on this order when it chains its matrices. If each new step went in front
// instead, the point would go (1,0) -> (11,0) -> (22,0) -> (0,22).
TEST(LayoutMatrix, AppendAppliesTheNewStepAfter) {
  Affine m;
  m.Rotate(90);
  m.Scale(2, 2);
  m.Translate(10, 0);
  float x = 1, y = 0;
  m.Transform(&x, &y);  // (1,0) -> (0,1) -> (0,2) -> (10,2)
  EXPECT_FLOAT_EQ(x, 10);
  EXPECT_FLOAT_EQ(y, 2);
}

}  // namespace

namespace {

// Every tile of every grid: the tile shows the page region of its row and
// column (the clip, in page units), and the matrix takes that region's
// corners onto the sheet's printable area, enlarged n times.
TEST(PosterGeometry, EachTileShowsItsShareOfThePageEnlarged) {
  const float x0 = 4200 / kU, y0 = 4200 / kU, ew = 207500 / kU, eh = 271000 / kU;
  struct Case {
    int sheets, n;
  } cases[] = {{4, 2}, {9, 3}, {16, 4}, {25, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheets);
    CPosterLayout poster;
    poster.ApplySettings({c.sheets});
    ASSERT_TRUE(poster.IsActive());
    PagePlan plan = LetterPlan(kOrientationPortrait);
    poster.PlanPage(&plan);
    EXPECT_EQ(plan.posterSheets, c.sheets);
    EXPECT_EQ(poster.Cols(), c.n);
    EXPECT_EQ(poster.Rows(), c.n);
    EXPECT_FLOAT_EQ(poster.Scale(), static_cast<float>(c.n));
    for (int t = 0; t < c.sheets; ++t) {
      SCOPED_TRACE(t);
      const int col = t % c.n, row = t / c.n;  // left to right, then top to bottom
      EXPECT_EQ(poster.TileOf(t), std::make_pair(col, row));
      Affine m;
      float start[2], end[2];
      // Each call also moves on to the next tile, so it must run exactly once per tile. Worked for
      // tile 3 of 4 in x, in microns: the region runs from 107950 to 211700, and x' = 2x - 211700
      // takes it to 4200 and 211700.
      poster.TileTransform(&m, start, end);
      EXPECT_NEAR(start[0], x0 + col * ew / c.n, 1e-3);
      EXPECT_NEAR(start[1], y0 + row * eh / c.n, 1e-3);
      EXPECT_NEAR(end[0] - start[0], ew / c.n, 1e-3);
      EXPECT_NEAR(end[1] - start[1], eh / c.n, 1e-3);
      float ax = start[0], ay = start[1], bx = end[0], by = end[1];
      m.Transform(&ax, &ay);
      m.Transform(&bx, &by);
      EXPECT_NEAR(ax, x0, 1e-2);
      EXPECT_NEAR(ay, y0, 1e-2);
      EXPECT_NEAR(bx, x0 + ew, 1e-2);
      EXPECT_NEAR(by, y0 + eh, 1e-2);
    }
    EXPECT_EQ(poster.TileIndex(), 0) << "back to the first tile after the last";
  }
}

// Zero and negative counts mean no poster. A count such as 3 stays active on a 1 x 1 grid at scale
// 1; the engine refuses it before the component takes it.
TEST(PosterGeometry, CountsWithoutASquareGridAndNoPosterAtAll) {
  struct Case {
    int sheets;
    bool active;
    int grid;
    int planned;
  } cases[] = {{0, false, 1, 0}, {-9, false, 1, 0}, {1, true, 1, 1}, {3, true, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheets);
    CPosterLayout poster;
    poster.ApplySettings({c.sheets});
    EXPECT_EQ(poster.IsActive(), c.active);
    PagePlan plan = LetterPlan(kOrientationPortrait);
    poster.PlanPage(&plan);
    EXPECT_EQ(plan.posterSheets, c.planned);
    EXPECT_EQ(poster.Cols(), c.grid);
    EXPECT_FLOAT_EQ(poster.Scale(), 1.0f);
    if (!c.active) continue;
    // A tile beyond the grid shows the whole printable area at (0, 0).
    Affine m;
    float start[2], end[2];
    // Runs through all the tiles but leaves the last one's values for the checks, which for a
    // count of 3 is a tile beyond the 1 x 1 grid.
    for (int t = 0; t < c.sheets; ++t) { m = Affine(); poster.TileTransform(&m, start, end); };
    EXPECT_TRUE(m.IsIdentity());
    EXPECT_NEAR(start[0], 4200 / kU, 1e-3);
    EXPECT_NEAR(end[0], (4200 + 207500) / kU, 1e-3);
  }
}

}  // namespace
