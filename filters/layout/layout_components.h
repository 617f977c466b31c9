// The three layout components of the Layout engine and the stage protocol
// that drives them. The components compute geometry only (rectangles and
// matrices); the sheet output writes the markup.
//
//   CBindingLayout  binding gutter per output side or per booklet page, side
//                   counting, blank back sides for automatic duplex;
//   CNUpLayout      2, 4, 9, 16 or 25 pages reduced onto one sheet, booklet
//                   spreads, and the single-page turn onto a sheet of the
//                   other orientation;
//   CPosterLayout   one page enlarged over 2 x 2 .. 5 x 5 sheets, one tile
//                   per sheet, each clipped to its share of the page.
//
// A stage run visits the components in the order binding, N-up, poster and
// stops at the first failure.
#pragma once

#include <functional>
#include <map>
#include <utility>

#include "filters/layout/layout_types.h"
#include "printticket/layout_settings.h"

class CBindingLayout;
class CNUpLayout;
class CPosterLayout;

class CLayoutStage {
 public:
  virtual ~CLayoutStage() = default;
  virtual HRESULT VisitPoster(CPosterLayout*) { return S_OK; }
  virtual HRESULT VisitNUp(CNUpLayout*) { return S_OK; }
  virtual HRESULT VisitBinding(CBindingLayout*) { return S_OK; }
};

class CLayoutComponent {
 public:
  virtual ~CLayoutComponent() = default;
  virtual HRESULT Accept(CLayoutStage* stage) = 0;
  virtual bool IsActive() const = 0;
};

// Asks the printer for the imageable record of a sheet of this media and
// orientation (microns); false when the printer cannot say.
using ImageableQuery = std::function<bool(const PageGeometry& sheet, ImageableRecord* record)>;

// The output stage's state for one placement, as the binding component
// reads and sets it.
struct SheetOutputFlags {
  bool blank = false;
  bool closeSheet = false;
  bool standalone = false;
  bool closesSheet = false;  // lastOnSheet or standalone
  bool repeat = false;       // the placement is processed again (separate-tray mode)
  bool visited = false;      // the binding component saw the placement
  bool writeBlank = false;   // a blank placement writes an empty page
  Affine sheetMatrix;        // outer canvas of a new sheet, wrapping canvas of a single page
};

class CNUpLayout final : public CLayoutComponent {
 public:
  HRESULT Accept(CLayoutStage* stage) override { return stage->VisitNUp(this); }
  bool IsActive() const override { return nup_.pagesPerSheet > 0; }

  // Back to the job-start state (settings included).
  void Reset();
  void SetImageableQuery(ImageableQuery query) { query_ = std::move(query); }
  void SetLandscapeRotation90(bool on) { landscapeRotation90_ = on; }

  // Settings stage: takes the N-up record and the booklet override (a
  // present booklet binding forms spreads), or gives the record back.
  void ApplySettings(const NUpSettings& settings, int32_t bindingScope, int32_t bindingKind);
  NUpSettings CopySettingsOut() const { return nup_; }

  // Page-plan stage: reports pages per sheet and the cell, starts a new
  // sheet when the plan asks, computes the sheet geometry at a sheet start
  // while it is out of date, and sets the page's turns.
  void PlanPage(PagePlan* plan);
  // Page-transform stage for a placement: the page's matrix into *slot, and
  // when the placement opens a multi-page sheet its separator lines into
  // *lines. A standalone placement resets the sheet instead.
  void PageTransform(bool standalone, Affine* slot, SheetBorderLines* lines);
  // Document stage: whether the FixedDocument part is withheld (job-wide
  // N-up sends only the job's first document).
  bool DocumentStarts();
  // The next page opens a new sheet (the open one was closed).
  void ForceNewSheet() {
    geometryDirty_ = matrixDirty_ = true;
    cellIndex_ = 0;
  }

  // Current sheet: media and orientation, imageable record (microns) and
  // the mirror pair carried to its ticket.
  const PageGeometry& SheetGeometry() const { return sheetGeometry_; }
  const ImageableRecord& SheetArea() const { return sheetArea_; }
  const int32_t* MirrorPair() const { return mirrorPair_; }

  // What the arithmetic produced, for the engine and for tests.
  int32_t PagesPerSheet() const { return nup_.pagesPerSheet; }
  int32_t CellIndex() const { return cellIndex_; }
  bool BookletOverride() const { return bookletScope_ == 0; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  float CellWidth() const { return cellWidth_; }
  float CellHeight() const { return cellHeight_; }
  float OffsetX() const { return offsetX_; }
  float OffsetY() const { return offsetY_; }
  float ReductionScale() const { return scale_; }
  bool Turn90() const { return turn90_; }
  bool Turn180() const { return turn180_; }
  const SheetBorderLines& BorderLines() const { return borderLines_; }
  // Cell (col, row) of a cell index; (0, 0) when the grid has none.
  std::pair<int, int> CellOf(int index) const;

  // Cell order of a grid for a presentation direction: index -> (col, row).
  static std::map<int, std::pair<int, int>> CellOrder(int cols, int rows, int direction);
  // The orientation of a sheet turned a quarter.
  static int32_t TurnedOrientation(int32_t orientation);

 private:
  void ComputeSheetGeometry(const PagePlan& plan);
  void SetRotationFlags(const PagePlan& plan);
  bool TurnsCells() const { return bookletScope_ == 0 || nup_.pagesPerSheet == 2; }
  bool Query(const PageGeometry& geometry, int32_t orientation, ImageableRecord* record) const;

  ImageableQuery query_;
  Affine matrix_;
  int cellIndex_ = 0;
  bool landscapeRotation90_ = false;
  bool turn180_ = false;
  bool matrixDirty_ = true;
  bool geometryDirty_ = true;
  bool turn90_ = false;
  bool pagePortrait_ = true;
  int cols_ = 1, rows_ = 1;
  float cellWidth_ = 0, cellHeight_ = 0;
  float pageWidth_ = 0, pageHeight_ = 0;
  float originX_ = 0, originY_ = 0;
  float offsetX_ = 0, offsetY_ = 0;
  std::map<int, std::pair<int, int>> cellOrder_;
  SheetBorderLines borderLines_;
  float scale_ = 1.0f;
  NUpSettings nup_;
  int32_t bookletScope_ = -1;
  PageGeometry sheetGeometry_;
  ImageableRecord sheetArea_;
  int32_t mirrorPair_[2] = {2, 0};
  bool firstDocumentSent_ = false;
};

class CBindingLayout final : public CLayoutComponent {
 public:
  HRESULT Accept(CLayoutStage* stage) override { return stage->VisitBinding(this); }
  bool IsActive() const override { return !(binding_.scope == -1 && duplex_.scope == -1); }

  void Reset();
  void ApplySettings(const BindingSettings& binding, const DuplexSettings& duplex);
  void CopySettingsOut(BindingSettings* binding, DuplexSettings* duplex) const;

  // Page-plan stage: duplex on and the side parity into the plan; a forced
  // new sheet restarts the booklet spread.
  void PlanPage(PagePlan* plan);
  // Page-transform stage (not for standalone placements): takes the sheet's
  // orientation; for a booklet appends the page's gutter shift to *slot and
  // moves to the other page of the spread.
  void PageShift(const PageGeometry& sheet, Affine* slot);
  // Output stage: counts sides, decides whether a blank writes an empty
  // page, and puts the per-side gutter shift into flags->sheetMatrix.
  void SheetShift(SheetOutputFlags* flags);
  // A new sheet starts outside the page plan: the booklet spread restarts.
  void RestartSpread() {
    bookletSide_ = 0;
    matrixDirty_ = true;
  }

  bool DuplexOn() const { return duplex_.kind != kOneSided; }
  bool ManualDuplex() const { return DuplexOn() && duplex_.mode == kDuplexManual; }
  bool Booklet() const { return IsBookletKind(binding_.kind); }
  int SideCount() const { return sideCount_; }
  const BindingSettings& Binding() const { return binding_; }
  const DuplexSettings& Duplex() const { return duplex_; }
  // The current shift (rebuilt when out of date).
  const Affine& Shift();

  // The gutter vector of a binding edge on one side: g along the edge's
  // axis, negated on back sides where the edge requires it, turned by the
  // sheet's orientation against the first sheet's. XPS units.
  static void EdgeShift(int32_t kind, float gutter, bool backSide, int32_t firstSheetOrientation,
                        int32_t sheetOrientation, float* x, float* y);

 private:
  BindingSettings binding_;
  DuplexSettings duplex_;
  bool matrixDirty_ = true;
  bool geometryPending_ = true;
  int sideCount_ = 0;
  int bookletSide_ = 0;
  int32_t sheetOrientation_ = kOrientationPortrait;
  PageGeometry firstSheet_;
  Affine matrix_;
};

// Poster tiles: one page enlarged over a square grid of sheets (2 x 2 ..
// 5 x 5), one tile per sheet of the page's own size. Each tile shows its
// share of the enlarged page: the region clipStart..clipEnd of the page,
// enlarged `scale` times, its corner on the sheet's imageable origin.
// Settings come from page tickets only, so posters mix with other pages.
class CPosterLayout final : public CLayoutComponent {
 public:
  HRESULT Accept(CLayoutStage* stage) override { return stage->VisitPoster(this); }
  bool IsActive() const override { return sheetsPerPage_ > 0; }
  void Reset() { *this = CPosterLayout(); }

  // Settings stage, page scope: takes the sheets per page; a value <= 0
  // makes the component inactive and changes nothing else. 4, 9, 16 and 25
  // give their square grid; any other count a 1 x 1 grid.
  void ApplySettings(const PosterSettings& settings);
  PosterSettings CopySettingsOut() const { return {sheetsPerPage_}; }

  // Page-plan stage: the tile geometry from the page's imageable record
  // (microns) and the number of poster sheets into the plan.
  void PlanPage(PagePlan* plan);
  // Page-transform stage: the current tile's matrix appended to *slot, its
  // clip rectangle (page coordinates, XPS units) into start/end; then the
  // next tile (back to the first after the last).
  void TileTransform(Affine* slot, float clipStart[2], float clipEnd[2]);

  int32_t SheetsPerPage() const { return sheetsPerPage_; }
  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  float Scale() const { return scale_; }
  int TileIndex() const { return tileIndex_; }
  // Tile (col, row) of a tile index; (0, 0) when the grid has none.
  std::pair<int, int> TileOf(int index) const;

 private:
  void Rebuild();

  int32_t sheetsPerPage_ = 0;
  Affine matrix_;
  float clipStart_[2] = {0, 0}, clipEnd_[2] = {0, 0};
  int tileIndex_ = 0;
  bool matrixDirty_ = true;
  int cols_ = 1, rows_ = 1;
  float scale_ = 1.0f;
  float totalWidth_ = 0, totalHeight_ = 0;
  float tileWidth_ = 0, tileHeight_ = 0;
  float originX_ = 0, originY_ = 0;
  std::map<int, std::pair<int, int>> tileOrder_;
};
