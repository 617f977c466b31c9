#include "filters/finisher/finisher_page_rewriter.h"

#include <algorithm>

namespace {

// Whether name[0..length) is the literal `expected` (its length known here,
// so most names are told apart by length alone).
template <size_t N>
bool NameIs(const WCHAR* name, size_t length, const WCHAR (&expected)[N]) {
  return length == N - 1 && std::equal(name, name + length, expected);
}

// A FixedPage attribute that the rewriter holds back and writes itself.
struct HeldBox {
  bool present = false;
  PageBox box;
};

void ReadBox(const WCHAR* value, size_t length, HeldBox* held) {
  CWideBuffer text;
  text.Assign(value, length);
  float numbers[4] = {0, 0, 0, 0};  // a missing number stays 0
  TextToFloats(text.Get(), u",", numbers, 4);
  held->present = true;
  held->box = {numbers[0], numbers[1], numbers[2], numbers[3]};
}

void WriteBox(CWideBuffer& out, const WCHAR* name, const PageBox& box) {
  out.AppendFormat(u" %s=\"%.2f,%.2f,%.2f,%.2f\"", name, box.x, box.y, box.width, box.height);
}

}  // namespace

// Every element but FixedPage is copied as it stands: the reader may hand
// those over in UTF-8.
CFinisherPageRewriter::CFinisherPageRewriter(IPrintWriteStream* sink, const FinisherSettings& settings,
                                             IPrintReadStream* raw)
    : CPageMarkupRewriter(sink), settings_(settings) {
  CopyElementsInUtf8Except({"FixedPage"});
  CopyContentFrom(raw);
}

CFinisherPageRewriter::CFinisherPageRewriter(ISequentialStream* sink, const FinisherSettings& settings)
    : CPageMarkupRewriter(sink), settings_(settings) {
  CopyElementsInUtf8Except({"FixedPage"});
}

HRESULT CFinisherPageRewriter::startDocument() { return RunEvent(AppendXmlDeclaration); }

HRESULT CFinisherPageRewriter::OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) {
  const bool page = IsPageElement(qName, qNameLength);
  HRESULT hr = RunEvent([&](CWideBuffer& out) {
    // Only the root is the page; a FixedPage inside it is copied as content.
    if (page) {
      WriteFixedPageStart(out, qName, qNameLength, attributes);
    } else {
      WriteStartTag(out, qName, qNameLength, attributes);
    }
  });
  if (FAILED(hr) || !page) return hr;
  // The content is copied as it stands when the second stream allows it.
  hr = BeginContentCopy();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CFinisherPageRewriter::OnEndElement(const WCHAR* qName, size_t qNameLength) {
  return RunEvent([&](CWideBuffer& out) {
    if (IsPageElement(qName, qNameLength)) WriteFixedPageEnd(out);
    WriteEndTag(out, qName, qNameLength);
  });
}

void CFinisherPageRewriter::WriteFixedPageStart(CWideBuffer& out, const WCHAR* qName, size_t qNameLength,
                                                ISAXAttributes* attributes) {
  WriteStartTagName(out, qName, qNameLength);
  float width = 0, height = 0;
  bool hasWidth = false, hasHeight = false;
  HeldBox bleedBox, contentBox;
  ForEachAttribute(attributes, [&](const WCHAR* name, size_t nl, const WCHAR* value, size_t vl) {
    if (NameIs(name, nl, u"Width")) {
      hasWidth = ReadPageDimension(value, vl, &width);
    } else if (NameIs(name, nl, u"Height")) {
      hasHeight = ReadPageDimension(value, vl, &height);
    } else if (NameIs(name, nl, u"BleedBox")) {
      ReadBox(value, vl, &bleedBox);
    } else if (NameIs(name, nl, u"ContentBox")) {
      ReadBox(value, vl, &contentBox);
    } else {
      WriteAttribute(out, name, nl, value, vl);
    }
  });
  // The size places the turned and mirrored content: without it the content
  // would land off the page.
  if (!hasWidth || !hasHeight) Raise(E_INVALIDARG);

  const int rotate = settings_.rotate, mirror = settings_.mirrorCode;
  if (rotate == 1) {
    out.AppendFormat(u" Width=\"%.2f\" Height=\"%.2f\"", height, width);
  } else {
    out.AppendFormat(u" Width=\"%.2f\" Height=\"%.2f\"", width, height);
  }
  const int boxRotate = settings_.TransformsPage() ? rotate : 0;
  const int boxMirror = settings_.TransformsPage() ? mirror : 0;
  if (bleedBox.present) {
    WriteBox(out, u"BleedBox", TransformPageBox(boxRotate, boxMirror, width, height, bleedBox.box));
  }
  if (contentBox.present) {
    WriteBox(out, u"ContentBox", TransformPageBox(boxRotate, boxMirror, width, height, contentBox.box));
  }
  CloseOpenTag(out);

  if (settings_.TransformsPage()) {
    out.Append(u"<Canvas RenderTransform=");
    AppendTransformMatrix(out, rotate, mirror, width, height);
    out.Append(u'>');
    transformOpen_ = true;
  }
  if (settings_.ClipsPage()) {
    AppendClipCanvasStartTag(out, settings_.AreaInPageUnits());
    clipOpen_ = true;
  }
  // FixedPage.Resources becomes the resource block of the innermost canvas.
  RenameResources(transformOpen_ || clipOpen_);
}

void CFinisherPageRewriter::WriteFixedPageEnd(CWideBuffer& out) {
  if (clipOpen_) {
    out.Append(u"</Canvas>");
    clipOpen_ = false;
    AppendCutOutMarks(out, settings_.AreaInPageUnits());
  }
  if (transformOpen_) {
    out.Append(u"</Canvas>");
    transformOpen_ = false;
  }
}

HRESULT RewriteFinisherPage(IFixedPage* page, const FinisherSettings& settings) {
  CComPtr<IPrintReadStream> raw = ContentCopyStream(page);
  return RewritePageInPlace(
      page, [&](IPrintWriteStream* sink) { return new CFinisherPageRewriter(sink, settings, raw.Get()); });
}
