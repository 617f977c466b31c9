/*
 * Computes where pages land on sheets: reduced into cells, shifted for a binding gutter, or
 * enlarged over poster tiles. Each component takes its settings, plans a page into the shared
 * PagePlan, and then hands out a matrix per placement. Handing out also advances state (the cell,
 * the booklet side, the tile, the side count), so a placement must pass through each step once and
 * in order. Cached matrices and the sheet geometry are rebuilt only when their dirty flags are
 * set. Settings and printer records are in microns, matrices and clips in XPS units.
 */
#include "filters/layout/layout_components.h"

#include <algorithm>
#include <cmath>

// ---- Affine -----------------------------------------------------------------

void Affine::Append(const Affine& n) {
  // Points are row vectors, so the result applies the old matrix first and n second: a scale by 2
  // followed by a translation by 10 takes x = 3 to 16. The copy is needed because m12 is computed
  // from the old m11, which the line before has already replaced.
  const Affine m = *this;
  m11 = m.m11 * n.m11 + m.m12 * n.m21;
  m12 = m.m11 * n.m12 + m.m12 * n.m22;
  m21 = m.m21 * n.m11 + m.m22 * n.m21;
  m22 = m.m21 * n.m12 + m.m22 * n.m22;
  dx = m.dx * n.m11 + m.dy * n.m21 + n.dx;
  dy = m.dx * n.m12 + m.dy * n.m22 + n.dy;
}

void Affine::Rotate(float degrees) {
  // Quarter turns exactly, so that turned pages land on whole units.
  float c, s;
  const float turns = degrees / 90.0f;
  if (turns == std::floor(turns)) {
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: -90 degrees gives -1, then 3, hence c = 0 and s = -1.
    const int q = ((static_cast<int>(turns) % 4) + 4) % 4;
    const float cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
    c = cs[q];
    s = sn[q];
  } else {
    const double r = degrees * 3.14159265358979323846 / 180.0;
    c = static_cast<float>(std::cos(r));
    s = static_cast<float>(std::sin(r));
  }
  // With y pointing down a positive angle turns clockwise: 90 degrees takes (x, y) to (-y, x).
  Append({c, s, -s, c, 0, 0});
}

void Affine::Transform(float* x, float* y) const {
  // Both inputs are saved first, since the new y also needs the old x.
  const float px = *x, py = *y;
  *x = px * m11 + py * m21 + dx;
  *y = px * m12 + py * m22 + dy;
}

// ---- CNUpLayout -------------------------------------------------------------

namespace {

constexpr float kSeparatorThickness = 0.3023660f;  // 80 microns
constexpr float kSeparatorDash = 6.387482f;        // 1690 microns

void Transpose(ImageableRecord* r) {
  std::swap(r->imageableSizeWidth, r->imageableSizeHeight);
  std::swap(r->originWidth, r->originHeight);
  std::swap(r->extentWidth, r->extentHeight);
}

}  // namespace

void CNUpLayout::Reset() {
  // The query and the rotation direction are set through their own setters and not by the settings
  // stage, so they are carried over the reset; all else returns to its initial value.
  ImageableQuery query = std::move(query_);
  const bool rotation = landscapeRotation90_;
  *this = CNUpLayout();
  query_ = std::move(query);
  landscapeRotation90_ = rotation;
}

void CNUpLayout::ApplySettings(const NUpSettings& settings, int32_t bindingScope, int32_t bindingKind) {
  nup_ = settings;
  // bookletScope_ acts as a switch: 0 while a booklet binding is present, otherwise -1. A binding
  // scope of -1 means no binding, whatever its kind says.
  bookletScope_ = bindingScope != -1 && IsBookletKind(bindingKind) ? 0 : -1;
  // A booklet spread is two pages side by side, whatever N-up asked for.
  if (bookletScope_ == 0) nup_.pagesPerSheet = 2;
}

// Applying this twice gives the first orientation back, and a reversed orientation stays reversed.
// SetRotationFlags depends on the latter when it compares page and sheet.
int32_t CNUpLayout::TurnedOrientation(int32_t o) {
  switch (o) {
    case kOrientationPortrait: return kOrientationLandscape;
    case kOrientationReversePortrait: return kOrientationReverseLandscape;
    case kOrientationLandscape: return kOrientationPortrait;
    case kOrientationReverseLandscape: return kOrientationReversePortrait;
    default: return o;
  }
}

// Each formula numbers the grid from 0 to cols * rows - 1 without repeats, so emplace drops no
// cell. On a 2 x 2 grid kBottomRight runs down the first column before the second, kLeftBottom
// gives index 0 to the top right cell (1 * 2 - 1 - 1), and kBottomLeft runs down the right column
// first. Unknown directions run row by row from the left.
std::map<int, std::pair<int, int>> CNUpLayout::CellOrder(int cols, int rows, int direction) {
  std::map<int, std::pair<int, int>> order;
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      int key;
      switch (direction) {
        case kBottomRight: key = i + j * rows; break;
        case kLeftBottom: key = (i + 1) * cols - j - 1; break;
        case kBottomLeft: key = i + (cols - j - 1) * rows; break;
        default: key = j + i * cols; break;
      }
      order.emplace(key, std::make_pair(j, i));
    }
  }
  return order;
}

std::pair<int, int> CNUpLayout::CellOf(int index) const {
  auto it = cellOrder_.find(index);
  return it == cellOrder_.end() ? std::make_pair(0, 0) : it->second;
}

bool CNUpLayout::Query(const PageGeometry& geometry, int32_t orientation, ImageableRecord* record) const {
  // Without a query the record is left alone, so callers keep the values they derived from the
  // page.
  if (!query_) return false;
  PageGeometry asked = geometry;
  asked.orientation = orientation;
  return query_(asked, record);
}

void CNUpLayout::PlanPage(PagePlan* plan) {
  plan->pagesPerSheet = nup_.pagesPerSheet;
  // The old sheet is recorded before anything below can replace it, so the plan carries both the
  // sheet being left and the one being opened.
  plan->prevSheetGeometry = sheetGeometry_;
  plan->prevSheetArea = sheetArea_;
  std::copy(mirrorPair_, mirrorPair_ + 2, plan->prevSheetPair);
  if (plan->mustStartNewSheet) {
    // A non-zero cell index means the open sheet has pages on it but is not full. A full sheet has
    // already wrapped to 0 and leaves nothing pending.
    if (cellIndex_ != 0) plan->pendingPartial = true;
    geometryDirty_ = true;
    matrixDirty_ = true;
    cellIndex_ = 0;
  }
  // The cell the page takes: after a forced new sheet the first, so that
  // the page opens that sheet (reported before the restart, the page would
  // find no sheet open and go out unplaced).
  plan->cellIndex = cellIndex_;
  // One page per sheet (two-sided printing) keeps each page on its own
  // paper: a page of another media size starts a sheet geometry of its own.
  const PageGeometry& g = plan->pageGeometry;
  // Orientation is left out of the comparison: a page of the same size but the other orientation
  // stays on the current sheet geometry and is turned by PageTransform.
  if (nup_.pagesPerSheet == 1 && (g.mediaName != sheetGeometry_.mediaName || g.width != sheetGeometry_.width ||
                                  g.height != sheetGeometry_.height)) {
    geometryDirty_ = true;
  }
  // Later cells keep the geometry of the page that opened the sheet. The flags are set afterwards
  // because they compare the page with that sheet.
  if (cellIndex_ == 0) ComputeSheetGeometry(*plan);
  SetRotationFlags(*plan);
  plan->sheetGeometry = sheetGeometry_;
  plan->sheetArea = sheetArea_;
  std::copy(mirrorPair_, mirrorPair_ + 2, plan->sheetPair);
}

void CNUpLayout::ComputeSheetGeometry(const PagePlan& plan) {
  if (!geometryDirty_) return;
  geometryDirty_ = false;
  const PageGeometry& g = plan.pageGeometry;
  PageGeometry s = g;
  ImageableRecord r = plan.pageArea;
  const bool portrait = IsPortraitLike(g.orientation);

  // Media sizes serve as the fallback; where the printer answers, its printable extent replaces
  // them. The landscape pair is derived before the first query, so that a portrait answer does not
  // leak into it.
  float pw = ToXpsUnits(portrait ? g.width : g.height), ph = ToXpsUnits(portrait ? g.height : g.width);
  float lw = ph, lh = pw;
  ImageableRecord answer;
  if (Query(g, kOrientationPortrait, &answer)) {
    pw = ToXpsUnits(answer.extentWidth);
    ph = ToXpsUnits(answer.extentHeight);
  }
  if (Query(g, kOrientationLandscape, &answer)) {
    lw = ToXpsUnits(answer.extentWidth);
    lh = ToXpsUnits(answer.extentHeight);
  }

  // Two pages, or a booklet spread, go on a sheet turned a quarter: portrait pages side by side on
  // a landscape sheet, landscape pages stacked on a portrait one. The other counts keep the
  // orientation and area of the page.
  if (TurnsCells()) {
    s.orientation = TurnedOrientation(s.orientation);
    if (portrait) {
      cols_ = 2, rows_ = 1;
    } else {
      cols_ = 1, rows_ = 2;
    }
    if (!Query(s, s.orientation, &r)) Transpose(&r);
  } else {
    switch (nup_.pagesPerSheet) {
      case 4: cols_ = rows_ = 2; break;
      case 9: cols_ = rows_ = 3; break;
      case 16: cols_ = rows_ = 4; break;
      case 25: cols_ = rows_ = 5; break;
      default:
        // Other counts take the smallest square grid that holds them (3 on
        // 2 x 2, 6 on 3 x 3); the settings refuse counts above 25.
        cols_ = rows_ = 1;
        while (cols_ < 5 && cols_ * cols_ < nup_.pagesPerSheet) ++cols_, ++rows_;
        break;
    }
  }
  sheetGeometry_ = s;
  sheetArea_ = r;
  std::copy(plan.pagePair, plan.pagePair + 2, mirrorPair_);
  // A booklet ignores the direction asked for by N-up.
  const int direction = bookletScope_ == 0 ? kRightBottom : nup_.direction;
  cellOrder_ = CellOrder(cols_, rows_, direction);

  const float w = ToXpsUnits(r.imageableSizeWidth), h = ToXpsUnits(r.imageableSizeHeight);
  const float ew = ToXpsUnits(r.extentWidth), eh = ToXpsUnits(r.extentHeight);
  const float x0 = ToXpsUnits(r.originWidth), y0 = ToXpsUnits(r.originHeight);
  // sw is the width of a row of full pages without the two outer margins; the row is shrunk to
  // fill the printable width. With w = 120, ew = 80 and two columns, sw = 200, cells are 48 wide,
  // the offset is 8 and a cell's printable part cw is 32. The first cell starts 8 before the
  // origin, so the printable parts cover 0..32 and 48..80, reaching both edges. Zero extents give
  // zero cells instead of a division by zero.
  const float sw = (cols_ - 1) * w + ew, th = (rows_ - 1) * h + eh;
  cellWidth_ = sw > 0 ? ew * w / sw : 0;
  cellHeight_ = th > 0 ? eh * h / th : 0;
  originX_ = x0;
  originY_ = y0;
  offsetX_ = sw > 0 ? (w - ew) * ew / (2 * sw) : 0;
  offsetY_ = th > 0 ? (h - eh) * eh / (2 * th) : 0;
  const float cw = sw > 0 ? ew * ew / sw : 0, ch = th > 0 ? eh * eh / th : 0;

  // The smallest ratio; a page extent of zero (a printer that reports no
  // printable area) gives no ratio.
  float ratios[4];
  const bool sheetPortrait = IsPortraitLike(s.orientation);
  // True when the cells are landscape. The first two ratios fit a page lying the same way as the
  // cell, the last two a page of the other class after its quarter turn, so one scale serves both
  // kinds on the same sheet.
  if (TurnsCells() == sheetPortrait) {
    ratios[0] = cw / lw, ratios[1] = ch / lh, ratios[2] = cw / ph, ratios[3] = ch / pw;
  } else {
    ratios[0] = cw / pw, ratios[1] = ch / ph, ratios[2] = cw / lh, ratios[3] = ch / lw;
  }
  float smallest = 0;
  bool any = false;
  for (float q : ratios) {
    if (!std::isfinite(q) || q <= 0) continue;
    if (!any || q <= smallest) smallest = q;
    any = true;
  }
  scale_ = any ? smallest : 1.0f;

  borderLines_ = SheetBorderLines();
  // Separators run midway between cells: in the 80-unit example above the one vertical line falls
  // at -8 + 48 = 40. A booklet gets none, even when lines are asked for.
  if (nup_.borderLine != kBorderNone && bookletScope_ != 0) {
    for (int i = 1; i < rows_; ++i) borderLines_.horizontal.push_back({x0, y0 - offsetY_ + i * cellHeight_, x0 + ew});
    for (int i = 1; i < cols_; ++i) borderLines_.vertical.push_back({x0 - offsetX_ + i * cellWidth_, y0, y0 + eh});
    borderLines_.thickness = kSeparatorThickness;
    borderLines_.dash = kSeparatorDash;
    borderLines_.style = nup_.borderLine;
  }
  matrixDirty_ = true;
}

void CNUpLayout::SetRotationFlags(const PagePlan& plan) {
  const int32_t o = plan.pageGeometry.orientation;
  pagePortrait_ = IsPortraitLike(o);
  pageWidth_ = ToXpsUnits(plan.pageArea.imageableSizeWidth);
  pageHeight_ = ToXpsUnits(plan.pageArea.imageableSizeHeight);
  const bool sameClass = pagePortrait_ == IsPortraitLike(sheetGeometry_.orientation);
  // With two cells the cells lie across the sheet, so a page of the sheet's own class needs the
  // quarter turn; in square grids it is the page of the other class.
  turn90_ = TurnsCells() ? sameClass : !sameClass;
  const auto reversed = [](int32_t code) {
    return code == kOrientationReversePortrait || code == kOrientationReverseLandscape;
  };
  // A half turn is needed when exactly one of page and sheet is reversed; two reversals cancel
  // out.
  turn180_ = reversed(sheetGeometry_.orientation) != reversed(o);
  matrixDirty_ = true;
}

void CNUpLayout::PageTransform(bool standalone, Affine* slot, SheetBorderLines* lines) {
  if (standalone) {
    // A standalone page leaves the outputs untouched and makes the next page open a new sheet with
    // newly computed geometry.
    geometryDirty_ = matrixDirty_ = true;
    cellIndex_ = 0;
    return;
  }
  // A single page is not scaled, and reversal plays no part: it is turned a quarter if its class
  // differs, then centred.
  if (nup_.pagesPerSheet == 1) {
    Affine m;
    const bool otherClass = pagePortrait_ != IsPortraitLike(sheetGeometry_.orientation);
    if (otherClass) {
      float angle = pagePortrait_ ? 90.0f : -90.0f;
      if (landscapeRotation90_) angle = -angle;
      m.Rotate(angle);
    }
    float px = pageWidth_ / 2, py = pageHeight_ / 2;
    // The centre is measured after the turn, so the translation corrects for where the turn has
    // moved it. An 800 x 1000 page turned by 90 has its centre at (-500, 400); on a 1000 x 800
    // sheet it is moved by (1000, 0).
    m.Transform(&px, &py);
    m.Translate(ToXpsUnits(sheetArea_.imageableSizeWidth) / 2 - px,
                ToXpsUnits(sheetArea_.imageableSizeHeight) / 2 - py);
    matrix_ = m;
  } else if (matrixDirty_) {
    Affine m;
    if (turn90_) {
      float angle = pagePortrait_ ? 90.0f : -90.0f;
      // Quarter and half turn together make the opposite quarter turn, so the sign is changed
      // instead of appending a second rotation.
      if (turn180_) angle = -angle;
      if (landscapeRotation90_) angle = -angle;
      m.Rotate(angle);
    } else if (turn180_) {
      m.Rotate(180.0f);
    }
    m.Scale(scale_, scale_);
    float px = pageWidth_ / 2, py = pageHeight_ / 2;
    m.Transform(&px, &py);
    const std::pair<int, int> cell = CellOf(cellIndex_);
    // Pages are centred in their cell, so a page smaller than the cell leaves equal space on both
    // sides.
    const float cx = originX_ - offsetX_ + cell.first * cellWidth_ + cellWidth_ / 2;
    const float cy = originY_ - offsetY_ + cell.second * cellHeight_ + cellHeight_ / 2;
    m.Translate(cx - px, cy - py);
    matrix_ = m;
  }
  matrixDirty_ = false;
  *slot = matrix_;
  // Must come before the index advances: the lines belong to the sheet and are handed out once,
  // with its first cell.
  if (cellIndex_ == 0 && nup_.pagesPerSheet != 1 && lines) *lines = borderLines_;
  ++cellIndex_;
  matrixDirty_ = true;
  // The wrap leaves the geometry valid, so following sheets reuse it until something marks it
  // dirty.
  if (cellIndex_ >= nup_.pagesPerSheet) cellIndex_ = 0;
}

bool CNUpLayout::DocumentStarts() {
  // Only scope 0 withholds documents. Under another scope the call does not use up the
  // first-document flag.
  if (nup_.scope != 0) return false;
  if (!firstDocumentSent_) {
    firstDocumentSent_ = true;
    return false;
  }
  return true;
}

// ---- CBindingLayout ---------------------------------------------------------

void CBindingLayout::Reset() { *this = CBindingLayout(); }

void CBindingLayout::ApplySettings(const BindingSettings& binding, const DuplexSettings& duplex) {
  binding_ = binding;
  duplex_ = duplex;
  matrixDirty_ = true;
}

void CBindingLayout::CopySettingsOut(BindingSettings* binding, DuplexSettings* duplex) const {
  *binding = binding_;
  *duplex = duplex_;
}

void CBindingLayout::PlanPage(PagePlan* plan) {
  plan->duplexOn = DuplexOn();
  // Parity before this page is placed; the count itself moves only in SheetShift.
  plan->sideEven = sideCount_ % 2 == 0;
  if (plan->mustStartNewSheet && Booklet()) {
    bookletSide_ = 0;
    matrixDirty_ = true;
  }
}

namespace {

int QuarterTurns(int32_t orientation) {
  switch (orientation) {
    case kOrientationLandscape: return 1;
    case kOrientationReversePortrait: return 2;
    case kOrientationReverseLandscape: return 3;
    default: return 0;
  }
}

}  // namespace

void CBindingLayout::EdgeShift(int32_t kind, float g, bool backSide, int32_t first, int32_t sheet, float* x,
                               float* y) {
  // The shift starts along the binding edge's axis. On a back side it is negated for left or right
  // binding if the first sheet is landscape, and for top or bottom binding if it is portrait: a
  // top gutter of 10 becomes (0, -10) there, while a left one stays (10, 0).
  float vx = 0, vy = 0;
  switch (kind) {
    case kBindLeft: vx = g; break;
    case kBindRight: vx = -g; break;
    case kBindTop: vy = g; break;
    case kBindBottom: vy = -g; break;
    default: break;
  }
  const bool leftRight = kind == kBindLeft || kind == kBindRight;
  if (backSide && (leftRight ? !IsPortraitLike(first) : IsPortraitLike(first))) {
    vx = -vx;
    vy = -vy;
  }
  // A quarter turn clockwise takes (x, y) to (-y, x).
  const int turns = ((QuarterTurns(sheet) - QuarterTurns(first)) % 4 + 4) % 4;
  for (int i = 0; i < turns; ++i) {
    const float t = vx;
    vx = -vy;
    vy = t;
  }
  *x = vx + 0.0f;  // no negative zero in the markup
  *y = vy + 0.0f;
}

const Affine& CBindingLayout::Shift() {
  if (!matrixDirty_) return matrix_;
  matrixDirty_ = false;
  matrix_ = Affine();
  // The gutter applies only when both controls are 1; otherwise the shift stays the identity.
  if (binding_.optionControl != 1 || binding_.gutterControl != 1) return matrix_;
  const float g = ToXpsUnits(binding_.gutter);
  if (Booklet()) {
    // The two pages of a spread move in opposite directions, away from the line between them: up
    // and down on a portrait sheet, left and right on a landscape one.
    const float d = bookletSide_ == 0 ? -g : g;
    if (IsPortraitLike(firstSheet_.orientation)) {
      matrix_.Translate(0, d);
    } else {
      matrix_.Translate(d, 0);
    }
    return matrix_;
  }
  float x = 0, y = 0;
  EdgeShift(binding_.kind, g, DuplexOn() && sideCount_ % 2 == 1, firstSheet_.orientation, sheetOrientation_, &x,
            &y);
  matrix_.Translate(x, y);
  return matrix_;
}

void CBindingLayout::PageShift(const PageGeometry& sheet, Affine* slot) {
  // The orientation is recorded for non-booklets too, because SheetShift later builds its shift
  // from it. The first sheet seen stays the reference until Reset.
  if (sheetOrientation_ != sheet.orientation) matrixDirty_ = true;
  sheetOrientation_ = sheet.orientation;
  if (geometryPending_) {
    firstSheet_ = sheet;
    geometryPending_ = false;
    matrixDirty_ = true;
  }
  if (!Booklet()) return;
  slot->Append(Shift());
  // The next page of the spread takes the other sign, so the cached matrix is no longer valid.
  bookletSide_ ^= 1;
  matrixDirty_ = true;
}

void CBindingLayout::SheetShift(SheetOutputFlags* f) {
  f->visited = true;
  const bool sideEven = sideCount_ % 2 == 0;
  if (f->repeat) {
    // A repeated placement fills up a side only when duplex has stopped on an odd one. Otherwise
    // it is no longer a blank, and no side is counted.
    if (sideEven || !DuplexOn()) {
      f->blank = false;
      return;
    }
    ++sideCount_;
    matrixDirty_ = true;
    f->writeBlank = !ManualDuplex();
    return;
  }
  if (f->blank) {
    ++sideCount_;
    matrixDirty_ = true;
    // The side is counted in either case, which keeps the parity right; under manual duplex no
    // empty page is written for it.
    f->writeBlank = !ManualDuplex();
    return;
  }
  if (!f->standalone && !Booklet()) {
    // Works on a copy, since appending to the cached matrix would carry this sheet's transform
    // into the next one. The gutter is applied before the sheet's own matrix.
    Affine shift = Shift();
    shift.Append(f->sheetMatrix);
    f->sheetMatrix = shift;
  }
  // Sides advance when a sheet closes and not per page, so four pages on one side share the same
  // count and gutter.
  if (f->closesSheet || f->closeSheet) {
    ++sideCount_;
    matrixDirty_ = true;
  }
}

// ---- CPosterLayout ----------------------------------------------------------

void CPosterLayout::ApplySettings(const PosterSettings& settings) {
  sheetsPerPage_ = settings.sheetsPerPage;
  // The count is stored before this test, so a value of 0 or less switches the component off while
  // the old grid remains unused.
  if (sheetsPerPage_ <= 0) return;
  switch (sheetsPerPage_) {
    case 4: cols_ = rows_ = 2; break;
    case 9: cols_ = rows_ = 3; break;
    case 16: cols_ = rows_ = 4; break;
    case 25: cols_ = rows_ = 5; break;
    default: cols_ = rows_ = 1; break;
  }
  tileOrder_.clear();
  for (int i = 0; i < rows_; ++i) {
    for (int j = 0; j < cols_; ++j) tileOrder_.emplace(j + i * cols_, std::make_pair(j, i));
  }
  tileIndex_ = 0;
  matrixDirty_ = true;
}

std::pair<int, int> CPosterLayout::TileOf(int index) const {
  auto it = tileOrder_.find(index);
  return it == tileOrder_.end() ? std::make_pair(0, 0) : it->second;
}

void CPosterLayout::PlanPage(PagePlan* plan) {
  const ImageableRecord& r = plan->pageArea;
  // A tile is the printable area and not the whole sheet, so neighbouring tiles continue each
  // other without a strip lost to the margins.
  tileWidth_ = ToXpsUnits(r.extentWidth);
  tileHeight_ = ToXpsUnits(r.extentHeight);
  originX_ = ToXpsUnits(r.originWidth);
  originY_ = ToXpsUnits(r.originHeight);
  totalWidth_ = cols_ * tileWidth_;
  totalHeight_ = rows_ * tileHeight_;
  // The grid size for square grids; an area of zero (refused by the engine
  // before any tile is made) would give no ratio.
  const float sx = tileWidth_ > 0 ? totalWidth_ / tileWidth_ : 1.0f;
  const float sy = tileHeight_ > 0 ? totalHeight_ / tileHeight_ : 1.0f;
  scale_ = sx < sy ? sx : sy;
  matrixDirty_ = true;
  plan->posterSheets = sheetsPerPage_ > 0 ? sheetsPerPage_ : 0;
}

void CPosterLayout::Rebuild() {
  if (!matrixDirty_) return;
  matrixDirty_ = false;
  // Scales about the printable origin, then moves the wanted tile onto it. With origin 10, tile
  // width 200, scale 2 and the second column, x becomes 2x - 10 - 200, and the clip runs from 110
  // to 210. These map to 10 and 210, exactly the printable width of the sheet.
  Affine m;
  m.Scale(scale_, scale_);
  float ox = originX_, oy = originY_;
  m.Transform(&ox, &oy);
  m.Translate(originX_ - ox, originY_ - oy);
  const std::pair<int, int> tile = TileOf(tileIndex_);
  m.Translate(-tile.first * tileWidth_, -tile.second * tileHeight_);
  matrix_ = m;
  const float w = tileWidth_ / scale_, h = tileHeight_ / scale_;
  clipStart_[0] = originX_ + tile.first * w;
  clipStart_[1] = originY_ + tile.second * h;
  clipEnd_[0] = clipStart_[0] + w;
  clipEnd_[1] = clipStart_[1] + h;
}

void CPosterLayout::TileTransform(Affine* slot, float clipStart[2], float clipEnd[2]) {
  Rebuild();
  // The clip is in page coordinates, before this matrix is applied, while the matrix comes after
  // whatever the slot already holds.
  slot->Append(matrix_);
  for (int i = 0; i < 2; ++i) clipStart[i] = clipStart_[i], clipEnd[i] = clipEnd_[i];
  // Advancing here means one call per sheet; a second call for the same sheet would skip a tile.
  if (++tileIndex_ >= sheetsPerPage_) tileIndex_ = 0;
  matrixDirty_ = true;
}
