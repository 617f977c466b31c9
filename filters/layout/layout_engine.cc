/*
 * Turns the pages of a print job into output sheets: several pages reduced onto one, booklets,
 * binding gutters, or one page enlarged over several sheets. Job, document and page events first
 * run their ticket's settings into the three layout components, which are reached through small
 * visitor stages. A page is then planned into a list of placements, each placement gets its matrix
 * and clip, and the list is written out to the consumer. These steps share the ticket, the pending
 * list, the open sheet and the sheet geometries, so their order is fixed.
 */
#include "filters/layout/layout_engine.h"

#include <cmath>
#include <string>

#include "framework/ticket_hooks.h"
#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/system/tick_count.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

constexpr int kPageScope = 0;
constexpr int kDocumentScope = 1;
constexpr int kJobScope = 2;
constexpr const WCHAR* kSheetTag = u"LO";
constexpr int32_t kMaxPagesPerSheet = 25;

// Poster sizes: 2 x 2 to 5 x 5 sheets, and one sheet (the page clipped to
// its printable area). Other counts have no square grid; they are refused
// rather than printed as that many copies of the whole page.
bool IsPosterSize(int32_t sheets) { return sheets == 1 || sheets == 4 || sheets == 9 || sheets == 16 || sheets == 25; }

// A printable area that holds something and lies on its paper.
bool AreaFits(const ImageableRecord& a) {
  // The sums are taken in 64 bits, so a huge origin and extent from a ticket cannot wrap round and
  // pass. Letter fits: 4200 + 207500 = 211700, within 215900.
  return a.extentWidth > 0 && a.extentHeight > 0 && a.originWidth >= 0 && a.originHeight >= 0 &&
         static_cast<int64_t>(a.originWidth) + a.extentWidth <= a.imageableSizeWidth &&
         static_cast<int64_t>(a.originHeight) + a.extentHeight <= a.imageableSizeHeight;
}

// An absent setting is no failure.
HRESULT Absent(HRESULT hr) { return hr == E_NOTFOUND ? S_OK : hr; }

// VarBstrCmp needs a BSTR on both sides, hence the temporary copy. No flags are given, so upper
// and lower case differ.
bool Same(BSTR a, const WCHAR* b) {
  CComBSTR right(b);
  return VarBstrCmp(a, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// The page's mirror pair: psk:PageMirrorImage (MirrorImageWidth 0,
// MirrorImageHeight 1, None 2) and the private PageReverseImage (Off 0, On 1).
void ReadMirrorPair(CPrintTicketDoc& doc, int32_t pair[2]) {
  // An absent feature or an unknown option leaves its entry as it was, so the caller's earlier
  // value stays in force.
  CComBSTR option;
  if (SUCCEEDED(doc.GetFeatureOption(doc.PskPrefix(), u"PageMirrorImage", &option, nullptr))) {
    if (Same(option, u"MirrorImageWidth")) pair[0] = 0;
    else if (Same(option, u"MirrorImageHeight")) pair[0] = 1;
    else if (Same(option, u"None")) pair[0] = 2;
  }
  CComBSTR reverse;
  INT isPrivate = 0;
  if (SUCCEEDED(doc.GetFeatureOption(doc.PrivatePrefix(), u"PageReverseImage", &reverse, &isPrivate))) {
    if (Same(reverse, u"Off")) pair[1] = 0;
    else if (Same(reverse, u"On")) pair[1] = 1;
  }
}

// Writes the mirror pair back: psk:PageMirrorImage and the private
// PageReverseImage replaced by the pair's options.
void WriteMirrorPair(CPrintTicketDoc& doc, const int32_t pair[2]) {
  // The order of the names is the numbering that ReadMirrorPair uses, so both tables must change
  // together with it.
  static const WCHAR* const kMirror[] = {u"MirrorImageWidth", u"MirrorImageHeight", u"None"};
  static const WCHAR* const kReverse[] = {u"Off", u"On"};
  // The private prefix has to be declared before the private feature is looked up and created
  // below.
  RaiseIfFailed(doc.DeclarePrivatePrefix());
  CComPtr<IXMLDOMNode> root;
  RaiseIfFailed(doc.GetRootElement(&root));
  if (!root) RaiseIfFailed(E_FAIL);
  RaiseIfFailed(doc.RemoveFeature(u"PageMirrorImage"));
  CXPathBuilder reverse(doc.PsfPrefix());
  RaiseIfFailed(reverse.AddFeature(doc.PrivatePrefix(), u"PageReverseImage"));
  // Removes one match per round until the query finds nothing, so a ticket that carries the
  // feature twice does not keep a stale copy beside the new one.
  for (;;) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = doc.SelectNode(reverse.Query(), &node);
    RaiseIfFailed(hr);
    if (hr != S_OK || !node) break;
    RaiseIfFailed(doc.RemoveNode(node));
  }
  // Values out of range fall back to None and Off, so neither table is read past its end.
  const int32_t mirror = pair[0] >= 0 && pair[0] <= 2 ? pair[0] : 2;
  const int32_t upsideDown = pair[1] == 1 ? 1 : 0;
  CComPtr<IXMLDOMElement> feature, option;
  RaiseIfFailed(doc.CreateFeatureWithOption(FALSE, u"PageMirrorImage", FALSE, kMirror[mirror], &feature, &option));
  RaiseIfFailed(root->appendChild(feature, nullptr));
  // The pointers are emptied before they receive the second feature; otherwise the references from
  // the first call would be overwritten and leak.
  feature.Release();
  option.Release();
  RaiseIfFailed(doc.CreateFeatureWithOption(TRUE, u"PageReverseImage", TRUE, kReverse[upsideDown], &feature, &option));
  RaiseIfFailed(root->appendChild(feature, nullptr));
}

// Takes out the sheet count alone and keeps the PagePoster feature with its other content. Without
// the prefixes no query can be built, and the ticket is left alone.
void RemoveSheetsPerPage(CPrintTicketDoc& doc) {
  if (!doc.PskPrefix() || !doc.PsfPrefix()) return;
  CXPathBuilder query(doc.PsfPrefix());
  RaiseIfFailed(query.AddFeature(doc.PskPrefix(), u"PagePoster"));
  RaiseIfFailed(query.AddScoredProperty(doc.PskPrefix(), u"SheetsPerPage"));
  for (;;) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = doc.SelectNode(query.Query(), &node);
    RaiseIfFailed(hr);
    if (hr != S_OK || !node) return;
    RaiseIfFailed(doc.RemoveNode(node));
  }
}

// A gutter shift that moves the page off the paper would print nothing of
// it: such a job is refused.
bool ShiftFits(const Affine& shift, const ImageableRecord& paper) {
  // A zero shift passes even when the paper size is unknown. The limit itself is refused: a Letter
  // sheet is about 816 units wide, and a shift of that much leaves none of the page on it.
  if (shift.dx == 0 && shift.dy == 0) return true;
  if (paper.imageableSizeWidth <= 0 || paper.imageableSizeHeight <= 0) return true;  // size unknown
  return std::fabs(shift.dx) < ToXpsUnits(paper.imageableSizeWidth) &&
         std::fabs(shift.dy) < ToXpsUnits(paper.imageableSizeHeight);
}

}  // namespace

// ---- Stages -------------------------------------------------------------------

// Moves settings between the ticket of one scope and the components: first
// the components give theirs (so what this scope's ticket leaves out keeps
// the enclosing scope's value), then the ticket is read over them, then the
// components take the records.
class CSettingsStage final : public CLayoutStage {
 public:
  explicit CSettingsStage(int scope) : scope_(scope) {}

  HRESULT VisitPoster(CPosterLayout* poster) override {
    // The poster is a page setting, whereas N-up and binding belong to the job and document
    // scopes. Each visit therefore skips the scopes in which its component must not change.
    if (scope_ != kPageScope) return S_OK;
    if (copyOut) {
      posterSettings = poster->CopySettingsOut();
    } else {
      poster->ApplySettings(posterSettings);
    }
    return S_OK;
  }
  HRESULT VisitNUp(CNUpLayout* nup) override {
    if (scope_ == kPageScope) return S_OK;
    if (copyOut) {
      nupSettings = nup->CopySettingsOut();
    } else {
      // N-up also needs the binding's scope and kind, because a booklet is laid out by the N-up
      // component. It gets them from this stage's records, after the booklet adjustment.
      nup->ApplySettings(nupSettings, binding.scope, binding.kind);
    }
    return S_OK;
  }
  HRESULT VisitBinding(CBindingLayout* component) override {
    if (copyOut) {
      component->CopySettingsOut(&binding, &duplex);
    } else if (scope_ != kPageScope) {
      component->ApplySettings(binding, duplex);
    }
    return S_OK;
  }

  // True collects the components' settings into the records below, false hands them back.
  // RunSettings flips it between its two passes over the same stage object.
  bool copyOut = true;
  NUpSettings nupSettings;
  BindingSettings binding;
  DuplexSettings duplex;
  PosterSettings posterSettings;

 private:
  int scope_;
};

class CPagePlanStage final : public CLayoutStage {
 public:
  // One plan goes through the active components in turn, so each sees what those before it wrote.
  explicit CPagePlanStage(PagePlan* plan) : plan_(plan) {}
  HRESULT VisitPoster(CPosterLayout* poster) override {
    poster->PlanPage(plan_);
    return S_OK;
  }
  HRESULT VisitNUp(CNUpLayout* nup) override {
    nup->PlanPage(plan_);
    return S_OK;
  }
  HRESULT VisitBinding(CBindingLayout* binding) override {
    binding->PlanPage(plan_);
    return S_OK;
  }

 private:
  PagePlan* plan_;
};

class CPageTransformStage final : public CLayoutStage {
 public:
  // The geometry is kept by reference, so it must outlive the stage; the engine passes its own
  // member.
  CPageTransformStage(bool standalone, const PageGeometry& sheet) : standalone_(standalone), sheet_(sheet) {}
  HRESULT VisitPoster(CPosterLayout* poster) override {
    // The poster acts on its tiles alone and the gutter shift on ordinary pages alone, so those
    // two slots are not both filled for one placement. Each component writes to its own slot, and
    // RunPageTransform fixes the order in which they are combined.
    if (!standalone_) return S_OK;
    poster->TileTransform(&posterSlot, clipStart, clipEnd);
    tileClip = true;
    return S_OK;
  }
  HRESULT VisitNUp(CNUpLayout* nup) override {
    nup->PageTransform(standalone_, &nupSlot, &lines);
    return S_OK;
  }
  HRESULT VisitBinding(CBindingLayout* binding) override {
    if (!standalone_) binding->PageShift(sheet_, &bindingSlot);
    return S_OK;
  }

  Affine nupSlot, bindingSlot, posterSlot;
  SheetBorderLines lines;
  bool tileClip = false;  // the poster replaced the clip with its tile's
  float clipStart[2] = {0, 0}, clipEnd[2] = {0, 0};

 private:
  bool standalone_;
  const PageGeometry& sheet_;
};

class CSheetOutputStage final : public CLayoutStage {
 public:
  explicit CSheetOutputStage(SheetOutputFlags* flags) : flags_(flags) {}
  // Binding is the one component that acts on finished sides: it counts them, gives the sheet's
  // gutter matrix and decides whether a blank back is written.
  HRESULT VisitBinding(CBindingLayout* binding) override {
    binding->SheetShift(flags_);
    return S_OK;
  }

 private:
  SheetOutputFlags* flags_;
};

// ---- Engine -------------------------------------------------------------------

CLayoutEngine::CLayoutEngine(CPrintTicketManager* manager, const WCHAR* privateNamespace)
    : manager_(manager), privateNamespace_(privateNamespace) {
  // The callback captures the engine's address, so the engine must not be copied or moved while
  // the N-up component holds it.
  nup_.SetImageableQuery([this](const PageGeometry& g, ImageableRecord* r) { return QueryImageable(g, r); });
}

// Puts all per-job state back to its start values, so nothing of an earlier job, not even an open
// sheet, reaches the next. The mirror pairs start as 2 and 0, which stand for None and Off.
void CLayoutEngine::Reset() {
  posterMarkup_.Clear();
  posterConverted_ = false;
  ticket_.Release();
  lastPageTicket_.Release();
  page_.Release();
  openSheet_ = OutputSheet();
  pending_.clear();
  binding_.Reset();
  nup_.Reset();
  poster_.Reset();
  mustStartNewSheet_ = false;
  firstPageSeen_ = false;
  separateTray_ = false;
  duplexFirstPaper_ = false;
  tray_.active = false;
  tray_.sidesLeft = 0;
  firstBin_ = currentBin_ = pageBin_ = lastSheetBin_ = kBinAutoSelect;
  secondBin_ = kBinSameTray;
  divide_.Reset();
  pageGeometry_ = PageGeometry();
  pageArea_ = ImageableRecord();
  pagePair_[0] = 2, pagePair_[1] = 0;
  sheetGeometry_ = prevSheetGeometry_ = PageGeometry();
  sheetArea_ = prevSheetArea_ = ImageableRecord();
  sheetPair_[0] = prevSheetPair_[0] = 2;
  sheetPair_[1] = prevSheetPair_[1] = 0;
  // Part names are numbered from the tick count instead of zero, so two jobs do not normally start
  // at the same number.
  partCounter_ = GetTickCount();
  documentsSent_ = 0;
  // The key holds media and orientation but nothing else from the ticket, so cached areas must not
  // outlive the job they were asked for.
  areaCache_.clear();
}

// The visiting order is binding, N-up, poster, and the first failure ends the pass with the
// earlier components already visited. Settings passes set the flag to reach inactive components
// too, since it is a setting that can make one active.
HRESULT CLayoutEngine::RunStage(CLayoutStage* stage, bool all) {
  CLayoutComponent* components[] = {&binding_, &nup_, &poster_};
  for (CLayoutComponent* c : components) {
    if (!all && !c->IsActive()) continue;
    HRESULT hr = c->Accept(stage);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

bool CLayoutEngine::QueryImageable(const PageGeometry& g, ImageableRecord* record) {
  // A cached answer needs no ticket. A new one does, so the plan step, during which N-up calls
  // back here, has to run while the page's ticket is still held.
  const AreaKey key{g.mediaName, g.width, g.height, g.orientation};
  auto found = areaCache_.find(key);
  if (found != areaCache_.end()) {
    *record = found->second;
    return true;
  }
  if (!ticket_) return false;
  // The geometry is written into a clone, so asking about a turned sheet does not alter the ticket
  // that the page goes on using.
  HRESULT hr = CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> copy;
    HRESULT h = CPrintTicketManager::CloneDom(ticket_, &copy);
    if (FAILED(h)) return h;
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace_, copy);
    h = WritePageGeometry(&doc, g);
    if (FAILED(h)) return h;
    ImageableRecord answer;
    h = QueryImageableRecord(manager_, copy, &answer);
    if (FAILED(h)) return h;
    *record = answer;
    return S_OK;
  });
  // A failed query is not cached and leaves the caller's record untouched, so a later page can ask
  // again.
  if (FAILED(hr)) return false;
  areaCache_.emplace(key, *record);
  return true;
}

// The job ticket supplies the bin for the papers after the first, and page tickets supply the
// rest. The first page sets the first paper's bin; a later page uses its own bin unless the job
// named a second one, which then overrides it.
HRESULT CLayoutEngine::TakeInputBins(CPrintTicketDoc* doc, int scope) {
  InputBinSettings bins;
  HRESULT hr = ReadInputBins(doc, &bins);
  if (FAILED(hr)) return hr;
  if (scope == kJobScope) {
    secondBin_ = bins.bin[1];
    return S_OK;
  }
  pageBin_ = bins.bin[0];
  if (!firstPageSeen_) {
    firstBin_ = bins.bin[0];
    firstPageSeen_ = true;
    currentBin_ = bins.bin[0];
  } else {
    currentBin_ = secondBin_ == kBinSameTray ? bins.bin[0] : secondBin_;
  }
  return S_OK;
}

// One counter serves all kinds of part, so names differ even across kinds: an empty page numbered
// 7 is followed by a sheet numbered 8.
CComBSTR CLayoutEngine::NextPartName(const WCHAR* kind) {
  CWideBuffer name;
  name.Format(u"/LO_%s_%d.xml", kind, static_cast<int>(partCounter_++));
  return CComBSTR(name.Get());
}

// Reads one scope's ticket over the settings that the components already hold. Without a ticket
// there is nothing to change, which counts as success.
HRESULT CLayoutEngine::RunSettings(int scope, IUnknown* part) {
  if (!ticket_) return S_OK;
  return CatchHresult([&]() -> HRESULT {
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace_, ticket_);
    if (scope == kPageScope) {
      PageGeometry geometry;
      // A geometry that cannot be read leaves that of the page before. The area is queried
      // afterwards, since it depends on the geometry chosen here.
      if (SUCCEEDED(ReadPageGeometry(&doc, &geometry))) pageGeometry_ = geometry;
      ImageableRecord area;
      if (QueryImageable(pageGeometry_, &area)) pageArea_ = area;
      ReadMirrorPair(doc, pagePair_);
      HRESULT bins = TakeInputBins(&doc, scope);
      if (FAILED(bins)) return bins;
    } else if (scope == kJobScope) {
      nup_.SetLandscapeRotation90(landscapeRotation_ == 90);
      JobInfoSettings info;
      if (SUCCEEDED(ReadJobInfo(&doc, &info))) separateTray_ = info.separateTrayMode == 1;
      DuplexSettings duplex;
      if (SUCCEEDED(ReadDuplex(&doc, &duplex))) duplexFirstPaper_ = duplex.printFirstPaper != 0;
      HRESULT bins = TakeInputBins(&doc, scope);
      if (FAILED(bins)) return bins;
    }

    CSettingsStage stage(scope);
    stage.copyOut = true;
    // All components give their settings first, so a feature missing from this ticket goes back in
    // unchanged.
    HRESULT hr = RunStage(&stage, true);
    if (FAILED(hr)) return hr;

    if (scope == kPageScope) {
      // When the tracker reports a change, the page must open a new sheet and the count for the
      // first paper ends. The flag is used up by the next page plan.
      if (divide_.Track(&doc)) {
        mustStartNewSheet_ = true;
        tray_.sidesLeft = 0;
      }
      // Separate-tray mode starts counting the first paper's sides.
      if (separateTray_ && !tray_.active) {
        // The first paper has two sides to count when duplex is on and the job prints both of
        // them, otherwise one. The active flag keeps later pages from starting the count again.
        tray_.sidesLeft = binding_.DuplexOn() && duplexFirstPaper_ ? 2 : 1;
        tray_.active = true;
      }
      hr = Absent(ReadPoster(&doc, &stage.posterSettings));
      if (FAILED(hr)) return hr;
      const int32_t sheets = stage.posterSettings.sheetsPerPage;
      // Refused before the second pass, so the poster component does not take a count without a
      // square grid.
      if (sheets > 0 && !IsPosterSize(sheets)) return E_INVALIDARG;
      // A poster's tiles are sheets of their own: the first paper's count
      // ends, the tiles take the usual bins.
      if (sheets > 0) tray_.sidesLeft = 0;
    } else {
      HRESULT failure = S_OK;
      // All three reads are done before the loop looks at any result, and the first real failure
      // is the one kept. It is returned below, before the components take anything.
      for (HRESULT read : {Absent(ReadBinding(&doc, &stage.binding)), Absent(ReadDuplex(&doc, &stage.duplex)),
                           Absent(ReadNUp(&doc, &stage.nupSettings))}) {
        if (FAILED(read) && SUCCEEDED(failure)) failure = read;
      }
      bool rewriteDuplex = false, rewriteBinding = false;
      // May change both records to suit a booklet, and reports which of them then differ from the
      // ticket and must be written back.
      AdjustBookletDuplex(&stage.binding, &stage.duplex, &rewriteDuplex, &rewriteBinding);
      NUpSettings& n = stage.nupSettings;
      const bool nupPresent = n.scope != -1;
      const bool realNUp = nupPresent && n.pagesPerSheet > 1;
      // More than 25 pages on a sheet would print nothing legible.
      if (n.pagesPerSheet > kMaxPagesPerSheet && SUCCEEDED(failure)) failure = E_INVALIDARG;
      // Zero, one and negative counts are brought to two values: 1 when a duplex setting other
      // than one-sided is present, 0 otherwise.
      if (n.pagesPerSheet < 2) {
        n.pagesPerSheet = stage.duplex.scope != -1 && stage.duplex.kind != kOneSided ? 1 : 0;
      }
      // The ticket the later filters see says the layout is done; the
      // manager's own ticket stays as it came (the lower scopes derive from it).
      if (SUCCEEDED(failure) && (rewriteDuplex || rewriteBinding || (scope == kJobScope && realNUp))) {
        CComPtr<IXMLDOMDocument2> copy;
        RaiseIfFailed(CPrintTicketManager::CloneDom(ticket_, &copy));
        CPrintTicketDoc written(u"PrintTicket", privateNamespace_, copy);
        if (rewriteDuplex) RaiseIfFailed(WriteDuplex(&written, stage.duplex));
        if (rewriteBinding) RaiseIfFailed(WriteBinding(&written, stage.binding));
        if (scope == kJobScope && realNUp) {
          // The job ticket sent on asks for one page per sheet, or a later filter would reduce the
          // finished sheets a second time.
          RaiseIfFailed(WriteNUp(&written, NUpSettings{0, 1, kRightBottom, kBorderSolid}));
        }
        CComPtr<IPartPrintTicket> ticketPart;
        RaiseIfFailed(WritePrintTicketPart(consumer_, copy, kSheetTag, &ticketPart));
        // The ticket part has to be attached here, because OnJob and OnDocument send the part on
        // as soon as the settings have run.
        if (scope == kJobScope) {
          CComPtr<IFixedDocumentSequence> sequence;
          RaiseIfFailed(part->QueryInterface(IID_IFixedDocumentSequence, reinterpret_cast<void**>(&sequence)));
          RaiseIfFailed(sequence->SetPrintTicket(ticketPart));
        } else {
          CComPtr<IFixedDocument> document;
          RaiseIfFailed(part->QueryInterface(IID_IFixedDocument, reinterpret_cast<void**>(&document)));
          RaiseIfFailed(document->SetPrintTicket(ticketPart));
        }
      }
      if (FAILED(failure)) return failure;
    }

    stage.copyOut = false;
    return RunStage(&stage, true);
  });
}

HRESULT CLayoutEngine::OnJob(IFixedDocumentSequence* sequence) {
  if (!sequence) return E_POINTER;
  // Comes before the ticket is read, since the settings pass starts from what the components hold.
  Reset();
  HRESULT hr = manager_->UpdateFromPart(kJobScope, sequence);
  if (FAILED(hr)) return hr;
  IXMLDOMDocument2* ticket = nullptr;
  hr = manager_->GetTicket(kJobScope, &ticket);
  if (FAILED(hr)) return hr;
  // The engine holds the ticket only while the call lasts; it is released below whether or not the
  // settings or the sending succeeded.
  ticket_ = ticket;
  hr = RunSettings(kJobScope, sequence);
  if (SUCCEEDED(hr)) {
    CLayoutStage jobStage;  // no component acts at the job start
    hr = RunStage(&jobStage, false);
  }
  if (SUCCEEDED(hr)) hr = consumer_ ? consumer_->SendFixedDocumentSequence(sequence) : E_PENDING;
  ticket_.Release();
  return hr;
}

HRESULT CLayoutEngine::OnDocument(IFixedDocument* document) {
  if (!document) return E_POINTER;
  HRESULT hr = manager_->UpdateFromPart(kDocumentScope, document);
  if (FAILED(hr)) return hr;
  // Once both N-up and binding are active, a document's own settings are not read. The ticket
  // manager has been updated all the same, because page tickets derive from the document's.
  if (!(nup_.IsActive() && binding_.IsActive())) {
    IXMLDOMDocument2* ticket = nullptr;
    hr = manager_->GetTicket(kDocumentScope, &ticket);
    if (FAILED(hr)) return hr;
    ticket_ = ticket;
    hr = RunSettings(kDocumentScope, document);
  }
  // Document stage: job-wide N-up runs the pages of every document on over
  // the same sheets, so only the first document part is sent.
  const bool withheld = SUCCEEDED(hr) && nup_.IsActive() && nup_.DocumentStarts();
  if (SUCCEEDED(hr) && !withheld) {
    // The last sheet of the document before has to go out ahead of the new document part, or its
    // pages would arrive under the wrong document.
    if (documentsSent_ > 0) hr = BreakSheetAtDocument();
    if (SUCCEEDED(hr)) hr = consumer_ ? consumer_->SendFixedDocument(document) : E_PENDING;
    if (SUCCEEDED(hr)) ++documentsSent_;
  }
  ticket_.Release();
  return hr;
}

// Runs settings, plan, transform and output in turn, each after the success of the one before. The
// pending list and the page are dropped in any case, so a failed page leaves no placements to the
// next one.
HRESULT CLayoutEngine::OnPage(IFixedPage* page) {
  if (!page) return E_POINTER;
  if (!consumer_) return E_PENDING;
  page_ = page;
  HRESULT hr = manager_->UpdateFromPart(kPageScope, page);
  if (SUCCEEDED(hr)) {
    IXMLDOMDocument2* ticket = nullptr;
    hr = manager_->GetTicket(kPageScope, &ticket);
    if (SUCCEEDED(hr)) ticket_ = ticket;
  }
  if (SUCCEEDED(hr)) hr = RunSettings(kPageScope, page);
  if (SUCCEEDED(hr)) hr = CatchHresult([&] { return RunPagePlan(); });
  if (SUCCEEDED(hr)) hr = CatchHresult([&] { return RunPageTransform(); });
  if (SUCCEEDED(hr)) hr = CatchHresult([&] { return RunSheetOutput(); });
  pending_.clear();
  transforms_.clear();
  ReleasePage();
  return hr;
}

// Sends a last sheet whose cells were not all filled; no later page would close it.
HRESULT CLayoutEngine::OnJobEnd() {
  HRESULT hr = Flush();
  ticket_.Release();
  lastPageTicket_.Release();
  return hr;
}

HRESULT CLayoutEngine::Flush() {
  HRESULT hr = S_OK;
  if (openSheet_.part && openSheet_.stream) {
    // Holds its own reference, because the open sheet's record is cleared once the part has been
    // closed.
    CComPtr<IFixedPage> sheet = openSheet_.part;
    hr = CloseSheet(&openSheet_);
    if (SUCCEEDED(hr)) hr = consumer_ ? consumer_->SendFixedPage(sheet) : E_PENDING;
  }
  openSheet_ = OutputSheet();
  prevSheetGeometry_ = PageGeometry();
  prevSheetArea_ = ImageableRecord();
  prevSheetPair_[0] = 2, prevSheetPair_[1] = 0;
  return hr;
}

void CLayoutEngine::ReleasePage() {
  posterMarkup_.Clear();
  posterConverted_ = false;
  // Keeps the ticket of the page that opened the sheet: after the first cell is filled the index
  // is 1. A blank back is written when a later page is already current, and must carry this ticket
  // instead of that page's.
  if (nup_.PagesPerSheet() < 2 || nup_.CellIndex() == 1) lastPageTicket_ = ticket_;
  page_.Release();
  ticket_.Release();
}

HRESULT CLayoutEngine::RunPagePlan() {
  PagePlan plan;
  plan.pageGeometry = pageGeometry_;
  plan.pageArea = pageArea_;
  plan.pagePair[0] = pagePair_[0], plan.pagePair[1] = pagePair_[1];
  plan.mustStartNewSheet = mustStartNewSheet_;
  // The request is used up here, so it forces one new sheet and not one for each later page.
  mustStartNewSheet_ = false;
  // The sheet starts out equal to the page. A component that turns the sheet overwrites this;
  // without one the page's own geometry stands.
  plan.sheetGeometry = plan.prevSheetGeometry = pageGeometry_;
  plan.sheetArea = plan.prevSheetArea = pageArea_;
  for (int i = 0; i < 2; ++i) plan.sheetPair[i] = plan.prevSheetPair[i] = pagePair_[i];

  CPagePlanStage stage(&plan);
  HRESULT hr = RunStage(&stage, false);
  if (FAILED(hr)) return hr;

  // A poster needs a printable area on its paper to cut into tiles.
  if (plan.posterSheets > 0 && !AreaFits(pageArea_)) return E_INVALIDARG;

  std::vector<LayoutPlacement> list;
  LayoutPlacement blank;
  blank.blank = true;
  // A new sheet: a partly filled one is closed (in two-sided printing with
  // a blank back when that keeps the next sheet on a front side).
  const auto startSheet = [&](bool partial) {
    if (partial) {
      LayoutPlacement close;
      close.closeSheet = true;
      list.push_back(close);
      // The parity is that from before the close. With two sides out and a third partly filled,
      // closing makes three, so a blank back makes four and the next page falls on a front.
      if (plan.duplexOn && plan.sideEven) list.push_back(blank);
    } else if (plan.duplexOn && !plan.sideEven) {
      // Nothing is open here, so an odd count of finished sides, such as three, needs just one
      // blank.
      list.push_back(blank);
    }
  };
  if (plan.mustStartNewSheet) startSheet(plan.pendingPartial);
  if (plan.posterSheets <= 0) {
    list.push_back(LayoutPlacement());
  } else {
    // A tile cannot share a sheet with earlier pages, so a poster starts afresh even when the plan
    // did not force it.
    if (!plan.mustStartNewSheet) startSheet(plan.cellIndex > 0);
    // Each tile is a sheet; its blank companion counts the tile's back side.
    LayoutPlacement tile;
    tile.standalone = true;
    LayoutPlacement back = blank;
    back.standalone = true;
    // Tiles and backs alternate: a poster of four sheets gives eight placements, and the output
    // step decides whether a back is really written.
    for (int32_t i = 0; i < plan.posterSheets; ++i) {
      list.push_back(tile);
      list.push_back(back);
    }
  }
  // Traced for 4-up: a page at cell 0 opens a sheet and raises the counter to 1, so the sheet
  // stays open. A page at cell 3 raises it to 4, which resets the counter and leaves the placement
  // as the last on its sheet.
  int counter = plan.cellIndex;
  for (LayoutPlacement& p : list) {
    if (p.blank || p.closeSheet) continue;
    p.duplexOn = plan.duplexOn;
    if (plan.pagesPerSheet > 0) {
      if (counter == 0 || p.standalone) p.newSheet = true;
      if (++counter >= plan.pagesPerSheet) {
        counter = 0;
      } else {
        p.lastOnSheet = false;
      }
    } else if (p.standalone) {
      p.newSheet = true;
    }
  }
  // Nothing is stored in the engine until the whole plan has succeeded; the transform and output
  // steps read it from these members.
  pending_ = std::move(list);
  sheetGeometry_ = plan.sheetGeometry;
  sheetArea_ = plan.sheetArea;
  prevSheetGeometry_ = plan.prevSheetGeometry;
  prevSheetArea_ = plan.prevSheetArea;
  for (int i = 0; i < 2; ++i) sheetPair_[i] = plan.sheetPair[i], prevSheetPair_[i] = plan.prevSheetPair[i];
  return S_OK;
}

HRESULT CLayoutEngine::RunPageTransform() {
  for (LayoutPlacement& p : pending_) {
    // The clip is the page's printable area in its own coordinates.
    p.clipStart[0] = ToXpsUnits(pageArea_.originWidth);
    p.clipStart[1] = ToXpsUnits(pageArea_.originHeight);
    p.clipEnd[0] = p.clipStart[0] + ToXpsUnits(pageArea_.extentWidth);
    p.clipEnd[1] = p.clipStart[1] + ToXpsUnits(pageArea_.extentHeight);
    // Blanks and closings have no page content, and visiting the components for them would use up
    // a cell or a tile.
    if (p.blank || p.closeSheet) continue;
    CPageTransformStage stage(p.standalone, sheetGeometry_);
    HRESULT hr = RunStage(&stage, false);
    if (FAILED(hr)) return hr;
    // Checked before the matrices are joined, while the gutter is still a plain shift in sheet
    // units.
    if (!ShiftFits(stage.bindingSlot, sheetArea_)) return E_INVALIDARG;
    if (stage.tileClip) {
      for (int i = 0; i < 2; ++i) p.clipStart[i] = stage.clipStart[i], p.clipEnd[i] = stage.clipEnd[i];
    }
    Affine m;
    // Enlargement comes first, then reduction into the cell, then the gutter. The gutter must be
    // last to keep its true width: ahead of a 0.49 reduction, a shift of 18.9 units would shrink
    // to about 9.3.
    for (const Affine* slot : {&stage.posterSlot, &stage.nupSlot, &stage.bindingSlot}) {
      if (!slot->IsIdentity()) m.Append(*slot);
    }
    p.transform = m;
    // Just the placement that opens a sheet carries the lines, so they are drawn once however many
    // pages follow.
    if (p.newSheet && stage.lines.Drawn()) p.borderLines = stage.lines;
  }
  return S_OK;
}

// Writes a copy of the source ticket for one output sheet; the mode bits choose which geometry and
// which input bin go into it. The source is cloned because further sheets may be built from it.
HRESULT CLayoutEngine::BuildSheetTicket(IFixedPage* target, IXMLDOMDocument2* source, uint32_t mode) {
  if (!source || !target) return S_OK;
  const bool trayCounting = tray_.sidesLeft > 0;
  // Minus one leaves the ticket's bins alone.
  int32_t bin = -1;
  if (mode & kBackSideBin) {
    // A back side is on the same paper as the side before it, so it repeats that sheet's bin
    // whatever the current page asks for.
    bin = lastSheetBin_;
  } else if ((mode & kBins) || ((mode & kBinsInTrayMode) && trayCounting) ||
             ((mode & kBinsForSecondBin) && secondBin_ != kBinSameTray)) {
    // While sides of the first paper are still being counted, sheets come from the first page's
    // bin; afterwards the current bin applies.
    bin = trayCounting ? firstBin_ : currentBin_;
  }
  const PageGeometry* geometry = nullptr;
  const int32_t* pair = nullptr;
  if (mode & kCurrentSheet) geometry = &sheetGeometry_, pair = sheetPair_;
  if (mode & kPreviousSheet) geometry = &prevSheetGeometry_, pair = prevSheetPair_;
  if (mode & kPageSheet) geometry = &pageGeometry_, pair = pagePair_;
  // With neither a geometry nor a bin to write, the target keeps the ticket it has.
  if (!geometry && bin < 0) return S_OK;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> copy;
    RaiseIfFailed(CPrintTicketManager::CloneDom(source, &copy));
    CPrintTicketDoc doc(u"PrintTicket", privateNamespace_, copy);
    if (geometry) {
      RaiseIfFailed(WritePageGeometry(&doc, *geometry));
      WriteMirrorPair(doc, pair);
    }
    // A tile is the poster made: no later part enlarges it again (the
    // cut-out lines asked for under PagePoster stay for the Finisher).
    if (mode & kPageSheet) RemoveSheetsPerPage(doc);
    if (bin >= 0) {
      InputBinSettings bins;
      bins.bin[0] = bin;
      bins.bin[1] = secondBin_;
      bins.secondBinInvalid = true;
      RaiseIfFailed(WriteInputBins(&doc, bins, 3));
      // The bin has been chosen for this sheet, so a later part must not apply the separate-tray
      // mode again.
      RaiseIfFailed(ClearSeparateTrayMode(&doc));
      // Remembered for the back of this sheet. A back does not update it, since it only repeats
      // the value.
      if (!(mode & kBackSideBin)) lastSheetBin_ = bin;
    }
    // The sheet is already composed, so an N-up setting in its ticket is brought down to one page
    // per sheet.
    if (doc.HasFeature(u"JobNUpAllDocumentsContiguously") == S_OK) {
      NUpSettings n;
      RaiseIfFailed(Absent(ReadNUp(&doc, &n)));
      n.scope = 0;
      n.pagesPerSheet = 1;
      RaiseIfFailed(WriteNUp(&doc, n));
    }
    CComPtr<IPartPrintTicket> part;
    RaiseIfFailed(WritePrintTicketPart(consumer_, copy, kSheetTag, &part));
    return target->SetPrintTicket(part);
  });
}

HRESULT CLayoutEngine::RunSheetOutput() {
  for (const LayoutPlacement& p : pending_) {
    bool sent = false, visited = false;
    HRESULT hr = OutputPlacement(p, false, &sent, &visited);
    if (FAILED(hr)) return hr;
    // Separate-tray mode counts the first paper's sides as they go out;
    // after the last one the placement runs again, which writes an empty
    // back side when the first sheet has one printed side.
    if (sent && tray_.sidesLeft >= 1 && --tray_.sidesLeft == 0 && visited) {
      hr = OutputPlacement(p, true, &sent, &visited);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

HRESULT CLayoutEngine::OutputPlacement(const LayoutPlacement& p, bool repeat, bool* sent, bool* visited) {
  *sent = false;
  SheetOutputFlags flags;
  flags.repeat = repeat;
  if (repeat) {
    // The repeat asks for a blank side, and the binding component may withdraw that request when
    // the first paper needs none.
    flags.blank = true;
  } else {
    flags.blank = p.blank;
    flags.closeSheet = p.closeSheet;
    flags.standalone = p.standalone;
    flags.closesSheet = p.lastOnSheet || p.standalone;
  }
  CSheetOutputStage stage(&flags);
  // Runs even for placements that write nothing, because the component's side count must keep up
  // with the paper.
  HRESULT hr = RunStage(&stage, false);
  if (FAILED(hr)) return hr;
  *visited = flags.visited;
  if (repeat && !flags.blank) return S_OK;  // the first sheet had both sides printed
  if (!ShiftFits(flags.sheetMatrix, openSheet_.part || p.newSheet ? sheetArea_ : pageArea_)) return E_INVALIDARG;

  CComPtr<IFixedPage> queued;
  if (flags.blank && flags.standalone) {
    // A poster tile's back: printed two-sided automatically it stays
    // empty, or the next tile would land on it.
    if (!flags.writeBlank || !binding_.DuplexOn()) return S_OK;
    hr = WriteEmptyPage(consumer_, NextPartName(u"Empty"), pageArea_, &queued);
    if (FAILED(hr)) return hr;
    // A tile lies on the page's own paper, so its back takes the page's geometry and not the
    // sheet's.
    hr = BuildSheetTicket(queued, ticket_, kPageSheet | kBackSideBin);
    if (FAILED(hr)) return hr;
  } else if (flags.blank) {
    if (!flags.writeBlank) return S_OK;
    // The back of the sheet just finished: the current one in the repeat
    // pass, else the previous one.
    hr = WriteEmptyPage(consumer_, NextPartName(u"Empty"), repeat ? sheetArea_ : prevSheetArea_, &queued);
    if (FAILED(hr)) return hr;
    // In the ordinary pass the finished sheet belongs to earlier pages, hence the ticket kept from
    // them. In the repeat the current page made the sheet, so its own ticket is right.
    hr = BuildSheetTicket(queued, lastPageTicket_ && !repeat ? lastPageTicket_.Get() : ticket_.Get(),
                          (repeat ? kCurrentSheet : kPreviousSheet) | kBackSideBin);
    if (FAILED(hr)) return hr;
  } else if (p.closeSheet) {
    if (!openSheet_.part) return S_OK;
    // Taken before the record is cleared, as the part still has to be sent. The record is cleared
    // even when closing fails, so a broken sheet is not written to again.
    queued = openSheet_.part;
    hr = CloseSheet(&openSheet_);
    openSheet_ = OutputSheet();
    if (FAILED(hr)) return hr;
  } else {
    if (p.newSheet) {
      if (openSheet_.part) {
        // A sheet left open by a plan that did not close it: it is sent
        // first, so that no page is lost.
        CComPtr<IFixedPage> left = openSheet_.part;
        hr = CloseSheet(&openSheet_);
        openSheet_ = OutputSheet();
        if (SUCCEEDED(hr)) hr = consumer_->SendFixedPage(left);
        if (FAILED(hr)) return hr;
      }
      // The gutter matrix is given to the sheet as it opens, so it covers all the pages placed on
      // it later.
      hr = OpenSheet(consumer_, NextPartName(u"NUpPage"), p.standalone ? pageArea_ : sheetArea_, flags.sheetMatrix,
                     &openSheet_);
      if (FAILED(hr)) return hr;
      hr = BuildSheetTicket(openSheet_.part, ticket_, (p.standalone ? kPageSheet : kCurrentSheet) | kBins);
      if (FAILED(hr)) return hr;
      openSheet_.borderLines = p.borderLines;
    }
    if (openSheet_.part) {
      ClipRect clip;
      clip.x0 = p.clipStart[0], clip.y0 = p.clipStart[1], clip.x1 = p.clipEnd[0], clip.y1 = p.clipEnd[1];
      // A printable area without width or height gives a clip that is marked as not valid instead
      // of an empty one.
      clip.valid = clip.x1 > clip.x0 && clip.y1 > clip.y0;
      // The page is converted once and reused for the remaining tiles. The flag is set before the
      // attempt, so when nothing is held afterwards the tiles go through the ordinary conversion
      // without trying again.
      if (p.standalone && !posterConverted_) {
        posterConverted_ = true;
        hr = posterMarkup_.Convert(page_);
        if (FAILED(hr)) return hr;
      }
      if (p.standalone && posterMarkup_.Held()) {
        hr = posterMarkup_.WriteTile(&openSheet_, p.transform, clip);
      } else {
        hr = ConvertPageIntoSheet(page_, &openSheet_, p.transform, clip);
      }
      // The sheet needs the page's resources as well as its markup, since the page itself is not
      // sent.
      if (SUCCEEDED(hr)) hr = CopyPageResources(page_, openSheet_.part);
      if (FAILED(hr)) return hr;
      if (flags.closesSheet) {
        queued = openSheet_.part;
        hr = CloseSheet(&openSheet_);
        openSheet_ = OutputSheet();
        if (FAILED(hr)) return hr;
      }
    } else {
      // No sheet is open, so the page goes through as its own sheet and is wrapped only when there
      // is a gutter to apply.
      if (!flags.sheetMatrix.IsIdentity()) {
        hr = WrapPage(page_, flags.sheetMatrix);
        if (FAILED(hr)) return hr;
      }
      // Set first as the default: BuildSheetTicket replaces it if it chooses another bin, and
      // leaves it alone if the page keeps its own.
      lastSheetBin_ = pageBin_;
      hr = BuildSheetTicket(page_, ticket_, kBinsInTrayMode | kBinsForSecondBin);
      if (FAILED(hr)) return hr;
      queued = page_;
    }
  }
  if (!queued) return S_OK;  // the sheet stays open for the next page
  hr = consumer_->SendFixedPage(queued);
  if (FAILED(hr)) return hr;
  *sent = true;
  return S_OK;
}

// Finishes the paper in hand between two documents of a two-sided job, so that the next one starts
// on a front. Printed on one side there is no back to fill, and nothing is done.
HRESULT CLayoutEngine::BreakSheetAtDocument() {
  if (!binding_.DuplexOn()) return S_OK;
  const bool partial = nup_.IsActive() && nup_.CellIndex() > 0 && openSheet_.part;
  // The same parity rule as in the page plan, but read from the binding component, as no plan
  // exists between documents. Three finished sides need one blank; a partial side on top of two
  // needs a close and a blank.
  const bool sideEven = binding_.SideCount() % 2 == 0;
  pending_.clear();
  LayoutPlacement blank;
  blank.blank = true;
  if (partial) {
    LayoutPlacement close;
    close.closeSheet = true;
    pending_.push_back(close);
    if (sideEven) pending_.push_back(blank);
  } else if (!sideEven) {
    pending_.push_back(blank);
  }
  nup_.ForceNewSheet();
  binding_.RestartSpread();
  // The blank is the back of the sheet just finished.
  prevSheetGeometry_ = sheetGeometry_;
  prevSheetArea_ = sheetArea_;
  prevSheetPair_[0] = sheetPair_[0], prevSheetPair_[1] = sheetPair_[1];
  HRESULT hr = CatchHresult([&] { return RunSheetOutput(); });
  // Emptied even after a failure, so the closing placements are not run again.
  pending_.clear();
  return hr;
}
