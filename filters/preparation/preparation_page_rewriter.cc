/*
 * Turns the parse events of one fixed page into new markup. The root's start tag is rebuilt with
 * the paper size, followed by the scaler's canvas and any watermark behind the content; other
 * elements are copied, and the root's end closes what was opened. The start event leaves state for
 * the end event: the page's own size, the prepared overlays and whether an extra Canvas is open.
 * Overlays and scaler stay owned by the settings, which must keep them until the rewrite is done.
 */
#include "filters/preparation/preparation_page_rewriter.h"

#include <algorithm>
#include <cmath>

namespace {

template <size_t N>
bool NameIs(const WCHAR* name, size_t length, const WCHAR (&expected)[N]) {
  // N counts the terminating null, so u"Width" has N = 6 and matches a length of 5. The length
  // test comes first because std::equal would read past the end of `expected` for a longer name.
  return length == N - 1 && std::equal(name, name + length, expected);
}

// Four comma-separated numbers (missing ones 0); a box of no size or with
// a number that is none counts as absent.
bool ReadBox(const WCHAR* value, size_t length, PageRect* box) {
  CWideBuffer text;
  text.Assign(value, length);
  float n[4] = {0, 0, 0, 0};
  TextToFloats(text.Get(), u",", n, 4);
  for (float f : n) {
    if (!std::isfinite(f)) return false;
  }
  // A value of "10,10" leaves n[2] and n[3] at 0 and is rejected here; `box` is written only on
  // success.
  if (!(n[2] > 0 && n[3] > 0)) return false;
  *box = {n[0], n[1], n[2], n[3]};
  return true;
}

void AppendBstr(CWideBuffer& out, BSTR text) {
  if (text) out.Append(text, SysStringLen(text));
}

}  // namespace

CPreparationPageRewriter::CPreparationPageRewriter(IPrintWriteStream* sink, const CPreparationSettings* settings)
    : CPageMarkupRewriter(sink) {
  TakeSettings(settings);
}

CPreparationPageRewriter::CPreparationPageRewriter(ISequentialStream* sink, const CPreparationSettings* settings)
    : CPageMarkupRewriter(sink) {
  TakeSettings(settings);
}

void CPreparationPageRewriter::TakeSettings(const CPreparationSettings* settings) {
  if (!settings) Raise(E_POINTER);
  // These pointers are taken once, so CPreparationSettings::AddPageResources, which may destroy an
  // overlay, has to run before the rewriter is made.
  firstOverlay_ = settings->Watermark();
  secondOverlay_ = settings->HeaderFooter();
  scaler_ = settings->Scaler();
  std::copy(settings->ImageableArea(), settings->ImageableArea() + 4, area_);
  CopyElementsInUtf8Except({"FixedPage", "FixedPage.Resources"});
}

HRESULT CPreparationPageRewriter::startDocument() { return RunEvent(AppendXmlDeclaration); }

HRESULT CPreparationPageRewriter::OnStartElement(const WCHAR* qName, size_t length, ISAXAttributes* attributes) {
  return RunEvent([&](CWideBuffer& out) -> HRESULT {
    // Only the root is the page; a FixedPage inside it is copied as content.
    if (IsPageElement(qName, length)) return WriteFixedPageStart(out, qName, length, attributes);
    // Depth 2 is a direct child of the root, so the resources of an inner FixedPage get no extra
    // Canvas. The Canvas opened here stays open around the content that follows, until
    // WriteFixedPageEnd sees resourcesWrapped_.
    if (ElementDepth() == 2 && NameIs(qName, length, u"FixedPage.Resources")) {
      CloseOpenTag(out);
      out.Append(u"<Canvas>");
      resourcesWrapped_ = true;
    }
    WriteStartTag(out, qName, length, attributes);
    return S_OK;
  });
}

HRESULT CPreparationPageRewriter::OnEndElement(const WCHAR* qName, size_t length) {
  return RunEvent([&](CWideBuffer& out) -> HRESULT {
    if (IsPageElement(qName, length)) return WriteFixedPageEnd(out);
    WriteEndTag(out, qName, length);
    return S_OK;
  });
}

HRESULT CPreparationPageRewriter::WriteFixedPageStart(CWideBuffer& out, const WCHAR* qName, size_t qNameLength,
                                                      ISAXAttributes* attributes) {
  WriteStartTagName(out, qName, qNameLength);
  PageRect bleed, content;
  bool hasBleed = false, hasContent = false;
  // A dimension that is no positive finite number counts as none (0).
  ForEachAttribute(attributes, [&](const WCHAR* name, size_t nl, const WCHAR* value, size_t vl) {
    if (NameIs(name, nl, u"Width")) {
      if (!ReadPageDimension(value, vl, &width_)) width_ = 0;
    } else if (NameIs(name, nl, u"Height")) {
      if (!ReadPageDimension(value, vl, &height_)) height_ = 0;
    } else if (NameIs(name, nl, u"BleedBox")) {
      hasBleed = ReadBox(value, vl, &bleed);
    } else if (NameIs(name, nl, u"ContentBox")) {
      hasContent = ReadBox(value, vl, &content);
    } else {
      WriteAttribute(out, name, nl, value, vl);
    }
  });
  // Has to precede the two substitutions, which use scaler_ without a check when a dimension is 0.
  if (!scaler_ && (width_ <= 0 || height_ <= 0)) return E_INVALIDARG;
  // A page that states no size is laid out on its ticket's paper.
  if (width_ <= 0) width_ = scaler_->TargetWidth();
  if (height_ <= 0) height_ = scaler_->TargetHeight();
  if (!(width_ > 0 && height_ > 0)) return E_INVALIDARG;
  if (!hasBleed) bleed = {0, 0, width_, height_};
  if (!hasContent) content = {0, 0, width_, height_};
  // The tag states the target paper, while width_ and height_ keep the page's own size for the
  // scaler and the overlays: a page 816 wide on Letter is written as 816.01 but clipped at 816.00.
  if (scaler_) {
    out.Append(u" Width=\"");
    scaler_->TargetWidthText(out);
    out.Append(u"\" Height=\"");
    scaler_->TargetHeightText(out);
    out.Append(u"\"");
    scaler_->SetPageBoxes(width_, height_, bleed, content);
  } else {
    out.AppendFormat(u" Width=\"%.2f\" Height=\"%.2f\"", width_, height_);
  }
  CloseOpenTag(out);
  if (scaler_) {
    HRESULT hr = scaler_->OpenMarkup(out);
    if (FAILED(hr)) return hr;
  }
  // Prepared even when it draws only in front, since WriteFixedPageEnd just asks for the markup.
  // It gets the page's own size because its markup lies inside the scaling canvas.
  if (firstOverlay_) {
    HRESULT hr = firstOverlay_->Prepare(width_, height_, area_);
    if (FAILED(hr)) return hr;
    if (firstOverlay_->DrawBehind()) {
      CComBSTR markup;
      hr = firstOverlay_->GetMarkup(&markup, true);
      if (FAILED(hr)) return hr;
      AppendBstr(out, markup);
    }
  }
  if (secondOverlay_) {
    HRESULT hr = secondOverlay_->Prepare(width_, height_, area_);
    if (FAILED(hr)) return hr;
  }
  RenameResources(true);
  return S_OK;
}

// Closes from the inside out, with the overlays between the resources' Canvas and the scaling
// canvas. An overlay that gives no markup does not fail the page, but if the front watermark
// fails, the second overlay is left out too; frontDrawn starts true so that a page without a front
// watermark still gets it.
HRESULT CPreparationPageRewriter::WriteFixedPageEnd(CWideBuffer& out) {
  CloseOpenTag(out);
  if (resourcesWrapped_) out.Append(u"</Canvas>");
  bool frontDrawn = true;
  if (firstOverlay_ && firstOverlay_->DrawInFront()) {
    CComBSTR markup;
    frontDrawn = SUCCEEDED(firstOverlay_->GetMarkup(&markup, false));
    if (frontDrawn) AppendBstr(out, markup);
  }
  if (secondOverlay_ && frontDrawn) {
    CComBSTR markup;
    if (SUCCEEDED(secondOverlay_->GetMarkup(&markup, false))) AppendBstr(out, markup);
  }
  if (scaler_) scaler_->CloseMarkup(out);
  out.Append(u"</FixedPage>\n");
  return S_OK;
}

HRESULT RewritePreparationPage(IFixedPage* page, const CPreparationSettings* settings) {
  if (!page || !settings) return E_POINTER;
  return RewritePageInPlace(
      page, [&](IPrintWriteStream* sink) { return new CPreparationPageRewriter(sink, settings); });
}
