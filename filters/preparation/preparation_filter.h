// The Preparation filter: page scaling and fit-to-paper, and the page
// overlays (text watermark; picture watermark and header/footer stamp have
// their places). Tickets of every scope get PageScaling reset (and, for
// fit-to-paper, the target paper), so that no later filter or printer scales
// again; pages are rewritten when something is scaled or drawn.
#pragma once

#include <memory>

#include "filters/preparation/preparation_settings.h"
#include "framework/pipeline_filter.h"

class CPreparationFilter final : public CPipelineFilter {
 public:
  static constexpr const WCHAR* kJobTag = u"SC_JOB";
  static constexpr const WCHAR* kDocumentTag = u"SC_DOC";
  static constexpr const WCHAR* kPageTag = u"SC";

  CPreparationFilter() = default;

 protected:
  // A sequence or document with a ticket of its own that asks for scaling
  // gets the rewritten copy of its merged ticket; failures leave the ticket
  // it came with.
  HRESULT OnJob(IFixedDocumentSequence* sequence) override;
  HRESULT OnDocument(IFixedDocument* document) override;
  // Reads the merged page ticket, adds the overlays' parts, rewrites the
  // page, attaches the rewritten ticket when the page brought one, sends the
  // page. A ticket whose printable area is not known sends the page as it
  // is; other failures are returned and the page is not sent.
  HRESULT OnPage(IFixedPage* page) override;

 private:
  ~CPreparationFilter() override = default;
  HRESULT ProcessScope(int scope, IUnknown* part, const WCHAR* tag);
  HRESULT ProcessPage(IFixedPage* page);

  // What pages without a ticket of their own get, from the job's second page
  // on (they all read the same merged ticket until a scope changes, and the
  // same watermark entry): read once, reused.
  std::unique_ptr<CPreparationSettings> inherited_;
  HRESULT inheritedResult_ = S_OK;
};
