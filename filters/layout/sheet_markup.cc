/*
 * Writes sheet markup as text into page parts and places input pages in it as canvases. A sheet
 * passes through three stages that share one OutputSheet: opening creates the part and stream and
 * writes the start tags, each conversion appends one canvas to that stream, and closing adds the
 * lines and end tags and releases the stream. The converters receive parser events; at the page's
 * root they write the canvas tag themselves, then leave what lies inside to the base class.
 */
#include "filters/layout/sheet_markup.h"

#include <algorithm>

#include "platform/text/utf_convert.h"

namespace {

constexpr const WCHAR* kXpsNamespace = u"http://schemas.microsoft.com/xps/2005/06";

// N counts the literal's terminating zero, so u"Width" has N = 6 and matches a name of five
// characters. The length is tested first, which keeps std::equal inside expected; name needs no
// terminator.
template <size_t N>
bool NameIs(const WCHAR* name, size_t length, const WCHAR (&expected)[N]) {
  return length == N - 1 && std::equal(name, name + length, expected);
}

// Writes the (ASCII) text to the stream as UTF-8.
HRESULT WriteText(IPrintWriteStream* stream, const CWideBuffer& text) {
  if (!stream) return E_POINTER;
  CUtf8Converter converter;
  const char* bytes = nullptr;
  size_t count = 0;
  HRESULT hr = converter.Convert(text, &bytes, &count);
  if (FAILED(hr)) return hr;
  // A stream may accept less than it is offered, so the position moves by what was written, not by
  // the chunk. The cap of 1 << 20 bytes keeps the size_t count within a ULONG.
  while (count > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(count, 1u << 20));
    ULONG written = 0;
    hr = stream->WriteBytes(bytes, chunk, &written);
    if (FAILED(hr)) return hr;
    // Success with no bytes taken would leave count unchanged and repeat the loop forever.
    if (written == 0) return STG_E_WRITEFAULT;
    bytes += written;
    count -= written;
  }
  return S_OK;
}

void AppendPageStart(CWideBuffer& out, float w, float h) {
  AppendXmlDeclaration(out);
  out.AppendFormat(u"<FixedPage Width=\"%.2f\" Height=\"%.2f\" xml:lang=\"en-US\" xmlns=\"%s\">", w, h,
                   kXpsNamespace);
}

// A consumer that reports success yet leaves either pointer null counts as a failure, so callers
// may use both unchecked after S_OK. Both must be null on entry for that test to work.
HRESULT NewPagePart(IXpsDocumentConsumer* consumer, const WCHAR* name, IFixedPage** page,
                    IPrintWriteStream** stream) {
  if (!consumer) return E_PENDING;
  HRESULT hr = consumer->GetNewEmptyPart(name, IID_IFixedPage, reinterpret_cast<void**>(page), stream);
  if (FAILED(hr)) return hr;
  if (!*page || !*stream) return E_FAIL;
  return S_OK;
}

}  // namespace

// The factors get six decimals because their rounding error is multiplied by the coordinate: 1/3
// written as 0.333333 is off by less than 0.001 at x = 1056.
void AppendTransformText(CWideBuffer& out, const Affine& m) {
  out.AppendFormat(u"%.6f,%.6f,%.6f,%.6f,%.3f,%.3f", m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
}

// Resetting *sheet first drops a former sheet's state, borderLines included, so the lines have to
// be set after this call. When writing fails, the part and stream stay in *sheet and CloseSheet
// can still close them.
HRESULT OpenSheet(IXpsDocumentConsumer* consumer, const WCHAR* name, const ImageableRecord& size,
                  const Affine& outer, OutputSheet* sheet) {
  if (!sheet) return E_POINTER;
  *sheet = OutputSheet();
  return CatchHresult([&]() -> HRESULT {
    HRESULT hr = NewPagePart(consumer, name, &sheet->part, &sheet->stream);
    if (FAILED(hr)) return hr;
    const float w = ToXpsUnits(size.imageableSizeWidth), h = ToXpsUnits(size.imageableSizeHeight);
    CWideBuffer text;
    AppendPageStart(text, w, h);
    if (!outer.IsIdentity()) {
      text.AppendFormat(u"<Canvas RenderTransform=\"%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\" "
                        u"Clip=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0, %.2f Z\">",
                        outer.m11, outer.m12, outer.m21, outer.m22, outer.dx, outer.dy, w, w, h, h);
      // Makes CloseSheet end this canvas before the FixedPage; the tags would not balance
      // otherwise.
      sheet->canvasOpen = true;
    }
    return WriteText(sheet->stream, text);
  });
}

// Works once per opened sheet: the stream is released at the end, so a second call returns
// E_POINTER. The part stays in *sheet.
HRESULT CloseSheet(OutputSheet* sheet) {
  if (!sheet || !sheet->stream) return E_POINTER;
  HRESULT hr = CatchHresult([&]() -> HRESULT {
    CWideBuffer text;
    const SheetBorderLines& lines = sheet->borderLines;
    // The lines are written before the canvas end tag, so an outer canvas shifts them together
    // with the pages, and after the pages' canvases, so they are painted on top.
    if (lines.Drawn()) {
      if (lines.style == 2) {
        text.AppendFormat(u"<Path Stroke=\"#000000\" StrokeDashArray=\"%.2f %.2f\" StrokeThickness=\"%.2f\" ",
                          lines.dash, lines.dash, lines.thickness);
      } else {
        text.AppendFormat(u"<Path Stroke=\"#000000\" StrokeThickness=\"%.2f\" ", lines.thickness);
      }
      text.Append(u"Data=\"");
      // One Path can hold all the lines because each starts with its own move: x1 = 10, y = 528,
      // x2 = 806 gives M 10.00,528.00 H 806.00.
      for (const auto& s : lines.horizontal) text.AppendFormat(u"M %.2f,%.2f H %.2f ", s.x1, s.y, s.x2);
      for (const auto& s : lines.vertical) text.AppendFormat(u"M %.2f,%.2f V %.2f ", s.x, s.y1, s.y2);
      text.Append(u"\" />");
    }
    text.Append(sheet->canvasOpen ? u"</Canvas></FixedPage>" : u"</FixedPage>");
    return WriteText(sheet->stream, text);
  });
  const HRESULT closed = sheet->stream->Close();
  sheet->stream.Release();
  return FAILED(hr) ? hr : closed;
}

// The part is held locally and handed over only after both the write and the close succeeded; on
// failure *page stays null.
HRESULT WriteEmptyPage(IXpsDocumentConsumer* consumer, const WCHAR* name, const ImageableRecord& size,
                       IFixedPage** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IFixedPage> part;
    CComPtr<IPrintWriteStream> stream;
    HRESULT hr = NewPagePart(consumer, name, &part, &stream);
    if (FAILED(hr)) return hr;
    CWideBuffer text;
    AppendPageStart(text, ToXpsUnits(size.imageableSizeWidth), ToXpsUnits(size.imageableSizeHeight));
    text.Append(u"</FixedPage>");
    hr = WriteText(stream, text);
    const HRESULT closed = stream->Close();
    if (FAILED(hr)) return hr;
    if (FAILED(closed)) return closed;
    *page = part.Detach();
    return S_OK;
  });
}

namespace {

// A part's name in UTF-8 ("" without one).
std::string PartNameOf(IPartBase* part) {
  CComBSTR uri;
  if (!part || FAILED(part->GetUri(&uri)) || !uri) return std::string();
  return xps_utf::Utf16ToUtf8(std::u16string_view(uri, uri.Length()));
}

// The folder a part name lies in, with its slashes ("/" for the root and a
// part without a name: sheets are written there).
std::string FolderOf(const std::string& name) {
  // The last slash is kept: /Documents/1/Pages/1.fpage gives /Documents/1/Pages/, and /1.fpage
  // gives a single slash.
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string("/") : name.substr(0, slash + 1);
}

}  // namespace

// ---- Page-to-canvas ---------------------------------------------------------

CPageToCanvasConverter::CPageToCanvasConverter(IPrintWriteStream* sink, const Affine& transform,
                                               const ClipRect& clip, IPrintReadStream* raw,
                                               const std::string& pageName)
    : CPageMarkupRewriter(sink ? sink : (Raise(E_PENDING), sink)), transform_(transform), clip_(clip) {
  // Everything inside the page is copied as it stands, resources renamed
  // and references made absolute.
  RenameResources(true);
  ResolveReferencesAgainst(pageName);
  CopyElementsInUtf8Except({"FixedPage"});
  CopyContentFrom(raw);
}

HRESULT CPageToCanvasConverter::OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) {
  const bool page = IsPageElement(qName, qNameLength);
  HRESULT hr = RunEvent([&](CWideBuffer& out) {
    if (!IsPageElement(qName, qNameLength)) {
      WriteStartTag(out, qName, qNameLength, attributes);
      return;
    }
    CloseOpenTag(out);
    float width = 0, height = 0;
    bool hasWidth = false, hasHeight = false;
    CWideBuffer declarations;
    ForEachAttribute(attributes, [&](const WCHAR* name, size_t nameLength, const WCHAR* value, size_t valueLength) {
      if (NameIs(name, nameLength, u"Width")) {
        hasWidth = ReadPageDimension(value, valueLength, &width);
      } else if (NameIs(name, nameLength, u"Height")) {
        hasHeight = ReadPageDimension(value, valueLength, &height);
      } else if (nameLength > 6 && std::equal(name, name + 6, u"xmlns:")) {
        // Content may use these prefixes, so they must be declared on the canvas that replaces the
        // root. They are collected aside because the canvas tag is not begun yet. The default
        // xmlns fails the prefix test and is left out; the sheet's own FixedPage declares it.
        AppendAttribute(declarations, name, nameLength, value, valueLength);
      }
    });
    hadSize_ = hasWidth && hasHeight;
    // Without a clip from the printer the page's own size bounds it.
    if (!clip_.valid && !hadSize_) Raise(E_INVALIDARG);
    out.Append(u"<Canvas RenderTransform=\"");
    AppendTransformText(out, transform_);
    if (clip_.valid) {
      // The leading quote ends the RenderTransform value begun above. The corners run around the
      // rectangle: 10, 20, 110, 220 gives M 10.00,20.00 L 110.00,20.00 L 110.00,220.00 L
      // 10.00,220.00 Z.
      out.AppendFormat(u"\" Clip=\"M %.2f,%.2f L %.2f,%.2f L %.2f,%.2f L %.2f,%.2f Z\"", clip_.x0, clip_.y0,
                       clip_.x1, clip_.y0, clip_.x1, clip_.y1, clip_.x0, clip_.y1);
    } else {
      out.AppendFormat(u"\" Clip=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0,%.2f Z\"", width, width, height, height);
    }
    out.Append(declarations.Get() ? declarations.Get() : u"");
    out.Append(u">");
  });
  // Content copying starts only at the page's root and after the canvas tag was produced, so the
  // content lands inside it. Success codes other than S_OK are folded into S_OK.
  if (FAILED(hr) || !page) return hr;
  hr = BeginContentCopy();
  return FAILED(hr) ? hr : S_OK;
}

// Only the page's canvas is ended here; the sheet's FixedPage stays open, so further pages can
// follow in the same stream.
HRESULT CPageToCanvasConverter::OnEndElement(const WCHAR* qName, size_t qNameLength) {
  return RunEvent([&](CWideBuffer& out) {
    if (IsPageElement(qName, qNameLength)) {
      CloseOpenTag(out);
      out.Append(u"</Canvas>");
      return;
    }
    WriteEndTag(out, qName, qNameLength);
  });
}

// ---- Page wrapping ----------------------------------------------------------

CPageWrappingConverter::CPageWrappingConverter(IPrintWriteStream* sink, const Affine& transform,
                                               IPrintReadStream* raw)
    : CPageMarkupRewriter(sink ? sink : (Raise(E_POINTER), sink)), transform_(transform) {
  RenameResources(true);
  CopyElementsInUtf8Except({"FixedPage"});
  CopyContentFrom(raw);
}

// The rewritten page is a complete part and needs its own XML declaration, whereas a canvas placed
// in a sheet comes after the one OpenSheet wrote.
HRESULT CPageWrappingConverter::startDocument() { return RunEvent(AppendXmlDeclaration); }

HRESULT CPageWrappingConverter::OnStartElement(const WCHAR* qName, size_t qNameLength, ISAXAttributes* attributes) {
  const bool page = IsPageElement(qName, qNameLength);
  HRESULT hr = RunEvent([&](CWideBuffer& out) {
    WriteStartTag(out, qName, qNameLength, attributes);
    if (!IsPageElement(qName, qNameLength)) return;
    float width = 0, height = 0;
    bool hasWidth = false, hasHeight = false;
    ForEachAttribute(attributes, [&](const WCHAR* name, size_t nameLength, const WCHAR* value, size_t valueLength) {
      if (NameIs(name, nameLength, u"Width")) hasWidth = ReadPageDimension(value, valueLength, &width);
      if (NameIs(name, nameLength, u"Height")) hasHeight = ReadPageDimension(value, valueLength, &height);
    });
    // The clip is the page's own size: without it the page would vanish.
    if (!hasWidth || !hasHeight) Raise(E_INVALIDARG);
    // The root's start tag is still unfinished after WriteStartTag and has to be closed before a
    // child can be written.
    CloseOpenTag(out);
    out.Append(u"<Canvas RenderTransform=\"");
    AppendTransformText(out, transform_);
    out.AppendFormat(u"\" Clip=\"M 0,0 L %.2f,0 L %.2f,%.2f L 0, %.2f Z\">", width, width, height, height);
    canvasOpen_ = true;
  });
  if (FAILED(hr) || !page) return hr;
  hr = BeginContentCopy();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CPageWrappingConverter::OnEndElement(const WCHAR* qName, size_t qNameLength) {
  return RunEvent([&](CWideBuffer& out) {
    // The flag pairs this end tag with the canvas opened at the root and is cleared so that it is
    // written once. The canvas must end before WriteEndTag ends the FixedPage around it.
    if (IsPageElement(qName, qNameLength) && canvasOpen_) {
      CloseOpenTag(out);
      out.Append(u"</Canvas>");
      canvasOpen_ = false;
    }
    WriteEndTag(out, qName, qNameLength);
  });
}

// ---- Conversions ------------------------------------------------------------

HRESULT ConvertPageIntoSheet(IFixedPage* page, OutputSheet* sheet, const Affine& transform, const ClipRect& clip) {
  if (!page || !sheet || !sheet->stream) return E_POINTER;
  const std::string pageName = PartNameOf(page);
  CPageToCanvasConverter* converter = nullptr;
  // The content is copied as it stands only where the page's relative
  // references mean the same from the sheet: a page in the sheet's folder.
  CComPtr<IPrintReadStream> raw;
  // With raw left null the elements are written anew and relative references made absolute. A page
  // in /Documents/1/Pages/ going to a sheet without a name, which counts as the root folder, takes
  // that path.
  if (FolderOf(pageName) == FolderOf(PartNameOf(sheet->part))) raw = ContentCopyStream(page);
  HRESULT hr = CatchHresult(
      [&] { converter = new CPageToCanvasConverter(sheet->stream, transform, clip, raw.Get(), pageName); });
  if (FAILED(hr)) return hr;
  hr = ParsePageMarkup(page, converter);
  // Drops the reference held since new; the converter's destructor is private, so it cannot be
  // deleted directly.
  converter->Release();
  return hr;
}

// The page keeps its part name, so relative references stay valid and no page name is passed on.
// The converter is created in the callback because the sink exists only once the rewrite has
// begun.
HRESULT WrapPage(IFixedPage* page, const Affine& transform) {
  CComPtr<IPrintReadStream> raw = ContentCopyStream(page);
  return RewritePageInPlace(
      page, [&](IPrintWriteStream* sink) { return new CPageWrappingConverter(sink, transform, raw.Get()); });
}

HRESULT CopyPageResources(IFixedPage* page, IFixedPage* sheet) {
  if (!page || !sheet) return E_POINTER;
  CComPtr<IXpsPartIterator> parts;
  HRESULT hr = page->GetXpsPartIterator(&parts);
  if (FAILED(hr)) return hr;
  if (!parts) return S_OK;
  for (parts->Reset(); !parts->IsDone(); parts->Next()) {
    // Declared inside the loop so that each round hands Current empty holders; taking the address
    // of a filled one would leak its content.
    CComBSTR uri;
    CComPtr<IUnknown> part;
    hr = parts->Current(&uri, &part);
    if (FAILED(hr)) return hr;
    if (!part) continue;
    hr = sheet->SetPagePart(part);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
