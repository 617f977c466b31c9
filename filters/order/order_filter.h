// The Order filter: puts the pages of a booklet job into saddle-stitch
// order. It holds the pages of each set back (the pipeline keeps held page
// content in its spill storage, not in memory), fills the set up to a
// multiple of four with blank pages that carry PrintTicket parts tagged
// "OD", and sends the set in the order that, two pages on each sheet side
// and folded, reads as a booklet. Other jobs pass through unchanged.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "framework/pipeline_filter.h"
#include "printticket/divide_condition.h"

class COrderFilter final : public CPipelineFilter {
 public:
  static constexpr const WCHAR* kBlankTag = u"OD";

  COrderFilter() = default;

 protected:
  HRESULT OnJob(IFixedDocumentSequence* sequence) override;
  HRESULT OnDocument(IFixedDocument* document) override;
  HRESULT OnPage(IFixedPage* page) override;
  HRESULT OnJobEnd() override;

 private:
  ~COrderFilter() override = default;
  // Reads the booklet plan of a merged job or document ticket; the fields
  // change only when the whole read succeeds.
  HRESULT ReadPlan(IXMLDOMDocument2* ticket);
  // Sends the held set in saddle-stitch order with its blanks.
  HRESULT Flush();
  // A page with the model page's FixedPage attributes and no content.
  HRESULT MakeBlankPage(IFixedPage* model, IFixedPage** blank);
  HRESULT ProcessPage(IFixedPage* page);

  int mode_ = 0;  // 0 pass through, 1 booklet over the whole job, 2 booklet per document
  int bindingKind_ = 0;
  int printingMethod_ = 0;  // 0 AllPagesAtOnce, 1 DivideIntoSets
  int sheetsPerSet_ = 5;
  int duplexMode_ = 0;
  bool sendDocuments_ = true;
  std::vector<CComPtr<IFixedPage>> pageBuffer_;
  CDivideConditionTracker divide_;
  std::set<std::u16string> blankNames_;  // never twice in a job
};
