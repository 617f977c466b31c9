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
    : CPageMarkupRewriter(sink), settings_(settings), raw_(raw) {
  CopyElementsInUtf8Except({"FixedPage"});
}

CFinisherPageRewriter::CFinisherPageRewriter(ISequentialStream* sink, const FinisherSettings& settings)
    : CPageMarkupRewriter(sink), settings_(settings) {
  CopyElementsInUtf8Except({"FixedPage"});
}

HRESULT CFinisherPageRewriter::startDocument() { return RunEvent(AppendXmlDeclaration); }

HRESULT CFinisherPageRewriter::putDocumentLocator(ISAXLocator* locator) {
  tags_.Release();
  if (locator && raw_) tags_.QueryFrom(locator);
  return S_OK;
}

HRESULT CFinisherPageRewriter::TagBytes(uint64_t* begin, uint64_t* end) {
  // Once copying, every tag the copy depends on must be known.
  return tags_ && tags_->GetTagBytes(begin, end) == S_OK ? S_OK : E_UNEXPECTED;
}

HRESULT CFinisherPageRewriter::MoveRawTo(uint64_t offset, bool write) {
  if (offset < rawAt_) return E_UNEXPECTED;
  constexpr size_t kPiece = 64 * 1024;
  if (!rawBuffer_) rawBuffer_.reset(new char[kPiece]);
  while (rawAt_ < offset) {
    const ULONG want = static_cast<ULONG>(std::min<uint64_t>(kPiece, offset - rawAt_));
    ULONG got = 0;
    HRESULT hr = raw_->ReadBytes(rawBuffer_.get(), want, &got);
    if (FAILED(hr)) return hr;
    // The second stream holds what the parser read: it cannot end sooner.
    if (got == 0 || got > want) return E_UNEXPECTED;
    if (write) {
      hr = WriteThrough(rawBuffer_.get(), got);
      if (FAILED(hr)) return hr;
    }
    rawAt_ += got;
  }
  return S_OK;
}

HRESULT CFinisherPageRewriter::CopyRawTo(uint64_t offset) { return MoveRawTo(offset, true); }
HRESULT CFinisherPageRewriter::SkipRawTo(uint64_t offset) { return MoveRawTo(offset, false); }

namespace {

const char kFixedPageResources8[] = "FixedPage.Resources";
const char kCanvasResources8[] = "Canvas.Resources";
constexpr size_t kFixedPageResources8Length = sizeof kFixedPageResources8 - 1;

bool IsUnprefixed(const SaxUtf8Name& name, const char* local, size_t length) {
  return !name.prefix && name.localLength == length && std::equal(local, local + length, name.local);
}

}  // namespace

HRESULT CFinisherPageRewriter::RenameRawTag(uint64_t nameAt) {
  HRESULT hr = CopyRawTo(nameAt);
  if (SUCCEEDED(hr)) hr = WriteThrough(kCanvasResources8, sizeof kCanvasResources8 - 1);
  if (SUCCEEDED(hr)) hr = SkipRawTo(nameAt + kFixedPageResources8Length);
  return hr;
}

// While the content is copied, the rewriter counts the elements itself (the
// root is 1): only the page's own resource block, a child of the root, is
// renamed, and the root's end is told from that of a FixedPage inside it.
HRESULT CFinisherPageRewriter::StartElementUtf8(const SaxUtf8Name& name, const SaxUtf8Attribute* attributes,
                                                size_t count) {
  if (!copyRaw_) return CPageMarkupRewriter::StartElementUtf8(name, attributes, count);
  ++rawDepth_;
  if (IsUnprefixed(name, "FixedPage", 9)) return S_FALSE;  // content: OnStartElement writes nothing
  if (!renaming_ || rawDepth_ != 2 || !IsUnprefixed(name, kFixedPageResources8, kFixedPageResources8Length))
    return S_OK;
  uint64_t begin, end;
  HRESULT hr = TagBytes(&begin, &end);
  if (FAILED(hr)) return hr;
  resourcesBegin_ = begin;
  return RenameRawTag(begin + 1);  // "<" and the name
}

HRESULT CFinisherPageRewriter::EndElementUtf8(const SaxUtf8Name& name) {
  if (!copyRaw_) return CPageMarkupRewriter::EndElementUtf8(name);
  if (IsUnprefixed(name, "FixedPage", 9)) return S_FALSE;  // OnEndElement counts it
  const size_t depth = rawDepth_--;
  if (!renaming_ || depth != 2 || !IsUnprefixed(name, kFixedPageResources8, kFixedPageResources8Length))
    return S_OK;
  uint64_t begin, end;
  HRESULT hr = TagBytes(&begin, &end);
  if (FAILED(hr)) return hr;
  // An empty resource block ended with its start tag, renamed already.
  if (begin == resourcesBegin_) return S_OK;
  return RenameRawTag(begin + 2);  // "</" and the name
}

HRESULT CFinisherPageRewriter::OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) {
  // A FixedPage inside the page is content, copied with the rest.
  if (copyRaw_) return S_OK;
  const bool page = IsPageElement(qName, qNameLength);
  HRESULT hr = RunEvent([&](CWideBuffer& out) {
    // Only the root is the page; a FixedPage inside it is copied as content.
    if (page) {
      WriteFixedPageStart(out, qName, qNameLength, attributes);
    } else {
      WriteStartTag(out, qName, qNameLength, attributes);
    }
  });
  if (FAILED(hr) || !page || !raw_) return hr;
  // The content is copied as it stands when the reader says where the root's
  // start tag lies: its own bytes are passed over.
  uint64_t begin, end;
  if (!tags_ || tags_->GetTagBytes(&begin, &end) != S_OK) return hr;
  hr = SkipRawTo(end);
  if (FAILED(hr)) return hr;
  rootBegin_ = begin;
  rawDepth_ = 1;
  copyRaw_ = true;
  // Only the names of the elements inside matter now.
  tags_->SetUtf8AttributesWanted(false);
  return S_OK;
}

HRESULT CFinisherPageRewriter::OnEndElement(const WCHAR* qName, size_t qNameLength) {
  if (copyRaw_) {
    // Only FixedPage elements come here while the content is copied.
    if (rawDepth_-- != 1) return S_OK;
    // The root ends: its content goes out up to the end tag (an empty root
    // has none).
    uint64_t begin, end;
    HRESULT hr = TagBytes(&begin, &end);
    if (SUCCEEDED(hr) && begin != rootBegin_) hr = CopyRawTo(begin);
    if (FAILED(hr)) return hr;
    copyRaw_ = false;
    tags_->SetUtf8AttributesWanted(true);
    return RunEvent([&](CWideBuffer& out) {
      WriteFixedPageEnd(out);
      WriteEndTag(out, qName, qNameLength);
    });
  }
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
  renaming_ = transformOpen_ || clipOpen_;
  RenameResources(renaming_);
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
  // The content is copied from a second read stream of the page, beside the
  // one the parser reads (each GetStream reads from the start), when the
  // part is kept uncompressed: a compressed one would be inflated a second
  // time, which costs more than writing the elements anew.
  CComPtr<IPrintReadStream> raw;
  EXpsCompressionOptions compression = Compression_Normal;
  if (page && SUCCEEDED(page->GetPartCompression(&compression)) && compression == Compression_NotCompressed &&
      FAILED(page->GetStream(&raw)))
    raw.Release();
  return RewritePageInPlace(
      page, [&](IPrintWriteStream* sink) { return new CFinisherPageRewriter(sink, settings, raw.Get()); });
}
