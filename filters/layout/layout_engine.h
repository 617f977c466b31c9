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
// part tagged "LO" that states the sheet's media and one page per sheet.
//
// One pipeline thread runs the whole job; no locks.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "filters/layout/layout_components.h"
#include "filters/layout/sheet_markup.h"
#include "platform/pipeline/pipeline.h"
#include "printticket/divide_condition.h"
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

  // Sheet tickets: the current or previous sheet's media, orientation and
  // mirror settings, with N-up applied, written from `source` (cloned) as a
  // "LO" part of `target`.
  HRESULT AttachSheetTicket(IFixedPage* target, IXMLDOMDocument2* source, bool previousSheet);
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
  std::vector<LayoutPlacement> pending_;
  CBindingLayout binding_;
  CNUpLayout nup_;
  CPosterLayout poster_;
  CDivideConditionTracker divide_;
  bool mustStartNewSheet_ = false;
  bool firstPageSeen_ = false;
  bool separateTray_ = false;
  bool duplexFirstPaper_ = false;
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
