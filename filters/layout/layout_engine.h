// CLayoutEngine: plans where every input page of a job goes, composes the
// output sheets from one or more input pages, and sends the sheets, blank
// back sides and (possibly rewritten) input pages to the next filter.
//
// For each part the engine runs a fixed sequence of stages over its three
// components: settings (job, document and page scope), job, document, then
// per page the page plan, the page transform and the sheet output. Sheets
// are new FixedPage parts "/LO_NUpPage_<n>.xml", blank back sides
// "/LO_Empty_<n>.xml"; n counts up from the tick count at job start, so no
// two parts of a job share a name. Each created part carries a PrintTicket
// part tagged "LO" that states the sheet's media, orientation, mirror and
// reverse settings, its input bin and one page per sheet.
//
// Input bins: the job's first sheet comes from the first page's bin, every
// later sheet from JobInput2ndBin (SameTray: the page's own bin). In
// separate-tray mode the first paper (one side, or both sides when the job
// says DuplexPrintFirstPaper) is fed from the first bin and, in two-sided
// printing, a first sheet left with one printed side gets an empty back, so
// that the rest of the job starts on paper from the second bin.
//
// One pipeline thread runs the whole job; no locks.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "filters/layout/layout_components.h"
#include "filters/layout/poster_markup.h"
#include "filters/layout/sheet_markup.h"
#include "platform/pipeline/pipeline.h"
#include "printticket/divide_condition.h"
#include "printticket/input_bins.h"
#include "printticket/job_info.h"
#include "printticket/print_ticket_manager.h"

class CLayoutEngine {
 public:
  // Borrowed: the filter's ticket manager (outlives the engine); the
  // namespace is copied.
  CLayoutEngine(CPrintTicketManager* manager, const WCHAR* privateNamespace);
  CLayoutEngine(const CLayoutEngine&) = delete;
  CLayoutEngine& operator=(const CLayoutEngine&) = delete;

  // The next filter's writer (borrowed for the job) and "LandscapeRotation".
  void SetConsumer(IXpsDocumentConsumer* consumer) { consumer_ = consumer; }
  void SetLandscapeRotation(int degrees) { landscapeRotation_ = degrees; }

  // The hooks of the filter. Each returns the first failure of its stages.
  HRESULT OnJob(IFixedDocumentSequence* sequence);
  HRESULT OnDocument(IFixedDocument* document);
  HRESULT OnPage(IFixedPage* page);
  // Closes and sends a sheet still open.
  HRESULT OnJobEnd();

  // Inspection for tests.
  CNUpLayout& NUp() { return nup_; }
  CBindingLayout& Binding() { return binding_; }
  CPosterLayout& Poster() { return poster_; }

 private:
  friend class CSettingsStage;
  friend class CPagePlanStage;
  friend class CPageTransformStage;
  friend class CSheetOutputStage;

  void Reset();
  // Visits the components in the order binding, N-up, poster (only the
  // active ones unless `all`), stopping at the first failure.
  HRESULT RunStage(CLayoutStage* stage, bool all);
  HRESULT RunSettings(int scope, IUnknown* part);
  HRESULT RunPagePlan();
  HRESULT RunPageTransform();
  HRESULT RunSheetOutput();
  // A document that is sent after others starts on a new sheet: a partly
  // filled sheet is closed, and in two-sided printing a blank back side
  // keeps the document on a front side.
  HRESULT BreakSheetAtDocument();
  HRESULT Flush();
  void ReleasePage();

  // One placement of the output stage, in repeat mode the second pass of
  // separate-tray mode. *sent: a part went to the consumer; *visited: the
  // binding component saw the placement.
  HRESULT OutputPlacement(const LayoutPlacement& p, bool repeat, bool* sent, bool* visited);
  // Takes the bins of a page ticket (page scope) or of the job ticket.
  HRESULT TakeInputBins(CPrintTicketDoc* doc, int scope);

  // Sheet ticket modes, combined: the current sheet's media, orientation and
  // mirror pair; the bins of a new sheet; the bins in separate-tray mode
  // only while it counts sides; the previous sheet's media; the page's own
  // media (a poster tile); the bin of the sheet an empty back side belongs
  // to; the bins whenever the job names a second bin (a page sent itself).
  enum SheetTicketMode : uint32_t {
    kCurrentSheet = 1,
    kBins = 2,
    kBinsInTrayMode = 4,
    kPreviousSheet = 8,
    kPageSheet = 16,
    kBackSideBin = 32,
    kBinsForSecondBin = 64,
  };
  // Writes the ticket of `target` from `source` (cloned) as a "LO" part:
  // the media and bins the mode says, SeparateTrayMode Off, one page per
  // sheet. Nothing is attached when the mode writes nothing.
  HRESULT BuildSheetTicket(IFixedPage* target, IXMLDOMDocument2* source, uint32_t mode);
  bool QueryImageable(const PageGeometry& geometry, ImageableRecord* record);
  CComBSTR NextPartName(const WCHAR* kind);

  CPrintTicketManager* manager_;
  CComBSTR privateNamespace_;
  IXpsDocumentConsumer* consumer_ = nullptr;
  int landscapeRotation_ = 270;

  CComPtr<IXMLDOMDocument2> ticket_;          // merged ticket of the current scope
  CComPtr<IXMLDOMDocument2> lastPageTicket_;  // ticket of the first page of the current sheet
  CComPtr<IFixedPage> page_;
  OutputSheet openSheet_;
  CPosterPageMarkup posterMarkup_;  // the current poster page, converted once for its tiles
  bool posterConverted_ = false;    // the conversion was tried for this page
  std::vector<LayoutPlacement> pending_;
  CBindingLayout binding_;
  CNUpLayout nup_;
  CPosterLayout poster_;
  CDivideConditionTracker divide_;
  bool mustStartNewSheet_ = false;
  bool firstPageSeen_ = false;
  bool separateTray_ = false;
  bool duplexFirstPaper_ = false;
  struct {
    bool active = false;
    int sidesLeft = 0;
  } tray_;
  int32_t firstBin_ = 0, secondBin_ = 1, currentBin_ = 0;
  int32_t pageBin_ = 0;       // the current page's own bin (slot 0 of its ticket)
  int32_t lastSheetBin_ = 0;  // the bin the last sheet (or page) sent was given
  PageGeometry pageGeometry_;
  ImageableRecord pageArea_;
  int32_t pagePair_[2] = {2, 0};
  PageGeometry sheetGeometry_, prevSheetGeometry_;
  ImageableRecord sheetArea_, prevSheetArea_;
  int32_t sheetPair_[2] = {2, 0}, prevSheetPair_[2] = {2, 0};
  // Transform stage output per placement.
  std::vector<Affine> transforms_;
  // Imageable records the printer gave this job, by media and orientation
  // (one capabilities query per kind of sheet, not per page).
  using AreaKey = std::tuple<std::u16string, int32_t, int32_t, int32_t>;
  std::map<AreaKey, ImageableRecord> areaCache_;
  uint32_t partCounter_ = 0;
  uint32_t documentsSent_ = 0;
};
