// The Finisher filter: the last geometric changes to each page before
// printer data is made. Pages whose merged ticket asks for a mirror, an
// upside-down image, transverse paper or poster cut-out lines are rewritten
// in place; for transverse paper the media size of the tickets is turned too,
// so that the printer sees the paper as it travels. Everything else passes
// unchanged.
#pragma once

#include "filters/finisher/finisher_settings.h"
#include "framework/pipeline_filter.h"

class CFinisherFilter final : public CPipelineFilter {
 public:
  // PrintTicket part tags of the three scopes.
  static constexpr const WCHAR* kJobTag = u"FI_JOB";
  static constexpr const WCHAR* kDocumentTag = u"FI_DOC";
  static constexpr const WCHAR* kPageTag = u"FI";

  CFinisherFilter() = default;

 protected:
  // The sequence (and a document) with a ticket of its own that turns the
  // paper gets a turned copy of its merged ticket attached; failures there
  // leave the ticket it arrived with. A failed scope update is returned and
  // the part is not sent.
  HRESULT OnJob(IFixedDocumentSequence* sequence) override;
  HRESULT OnDocument(IFixedDocument* document) override;
  // Reads the merged page ticket, rewrites the page when it asks for it,
  // attaches the turned page ticket when the page carried its own, and sends
  // the page. Any failure is returned and the page is not sent.
  HRESULT OnPage(IFixedPage* page) override;

 private:
  ~CFinisherFilter() override = default;
  HRESULT ProcessScope(int scope, IUnknown* part, const WCHAR* tag);
  HRESULT ProcessPage(IFixedPage* page);

  // The settings of pages without a ticket of their own, for the scopes as
  // they stand (known once the first such page was judged).
  bool inheritedKnown_ = false;
  FinisherSettings inherited_;
};
