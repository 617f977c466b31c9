/*
 * Implements the in-memory parts, the page's resource list and its iterator, and the helpers tests
 * use to build tickets and look into parts. A part's bytes are replaced through a writer's Close,
 * while a page keeps its ticket and resources as counted references beside its markup. Resources
 * are keyed by the part name that UriOf reads from the object itself, so SetPagePart, GetPagePart
 * and DeleteResource all work on the same names.
 */
#include "framework/testing/memory_parts.h"

#include <algorithm>

namespace pipeline_doubles {

namespace {

// The caller owns the returned string and frees it with SysFreeString. Empty text still yields a
// non-null BSTR, so it counts as success.
HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR is a valid empty string, so it becomes empty text here.
std::u16string TextOf(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

CMemoryFont::CMemoryFont(std::u16string uri, std::string content, std::u16string contentType,
                         EXpsFontRestriction restriction)
    : CMemoryPart(std::move(uri), std::move(content)),
      contentType_(std::move(contentType)),
      restriction_(restriction) {}

HRESULT CMemoryFont::GetFontProperties(BSTR* contentType, EXpsFontRestriction* restriction) {
  // Both outputs are checked before either is written, so a null argument leaves the other one
  // untouched.
  if (!contentType || !restriction) return E_POINTER;
  *restriction = restriction_;
  return CopyText(contentType_, contentType);
}

// Changes the recorded content type only; the font's bytes stay as they are.
HRESULT CMemoryFont::SetFontContent(BSTR contentType) {
  contentType_ = TextOf(contentType);
  return S_OK;
}

HRESULT CMemoryFont::SetFontOptions(EXpsFontOptions options) {
  options_ = options;
  return S_OK;
}

CMemoryImage::CMemoryImage(std::u16string uri, std::string content, std::u16string contentType)
    : CMemoryPart(std::move(uri), std::move(content)), contentType_(std::move(contentType)) {}

HRESULT CMemoryImage::GetImageProperties(BSTR* contentType) { return CopyText(contentType_, contentType); }

HRESULT CMemoryImage::SetImageContent(BSTR contentType) {
  contentType_ = TextOf(contentType);
  return S_OK;
}

CMemoryThumbnail::CMemoryThumbnail(std::u16string uri, std::string content, std::u16string contentType)
    : CMemoryPart(std::move(uri), std::move(content)), contentType_(std::move(contentType)) {}

HRESULT CMemoryThumbnail::GetThumbnailProperties(BSTR* contentType) {
  return CopyText(contentType_, contentType);
}

HRESULT CMemoryThumbnail::SetThumbnailContent(BSTR contentType) {
  contentType_ = TextOf(contentType);
  return S_OK;
}

CMemoryPartIterator::CMemoryPartIterator(std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> parts)
    : parts_(std::move(parts)) {}

// Returns the current entry without advancing; the caller moves on with Next. Both outputs are
// cleared first, so past the end they are null beside E_UNEXPECTED.
HRESULT CMemoryPartIterator::Current(BSTR* uri, IUnknown** part) {
  if (!uri || !part) return E_POINTER;
  *uri = nullptr;
  *part = nullptr;
  if (index_ >= parts_.size()) return E_UNEXPECTED;
  HRESULT hr = CopyText(parts_[index_].first, uri);
  if (FAILED(hr)) return hr;
  return parts_[index_].second.CopyTo(part);
}

HRESULT CMemoryFixedPage::GetPrintTicket(IPartPrintTicket** ticket) {
  if (!ticket) return E_POINTER;
  *ticket = nullptr;
  if (!ticket_) return E_NOTFOUND;
  return ticket_.CopyTo(ticket);
}

HRESULT CMemoryFixedPage::GetPagePart(const WCHAR* uri, IUnknown** part) {
  if (!uri || !part) return E_POINTER;
  *part = nullptr;
  // Names are compared exactly, including case.
  for (const auto& [name, resource] : resources_)
    if (name == uri) return resource.CopyTo(part);
  return E_NOTFOUND;
}

HRESULT CMemoryFixedPage::GetWriteStream(IPrintWriteStream** stream) {
  if (!stream) return E_POINTER;
  *stream = OpenWriter().Detach();
  return S_OK;
}

HRESULT CMemoryFixedPage::SetPrintTicket(IPartPrintTicket* ticket) {
  ticket_ = ticket;
  // Counts calls, not tickets: passing null to detach the ticket is counted too.
  ++ticketsSet_;
  return S_OK;
}

HRESULT CMemoryFixedPage::SetPagePart(IUnknown* part) {
  if (!part) return E_POINTER;
  std::u16string name = UriOf(part);
  // The name is the key for lookup and deletion, so an object without one is refused.
  if (name.empty()) return E_INVALIDARG;
  for (auto& [existing, resource] : resources_)
    if (existing == name) {
      // Replacing in place keeps the order of first insertion: adding a, b and then a again leaves
      // a, b with the newer a.
      resource = part;
      return S_OK;
    }
  resources_.emplace_back(name, CComPtr<IUnknown>(part));
  return S_OK;
}

HRESULT CMemoryFixedPage::DeleteResource(const WCHAR* uri) {
  if (!uri) return E_POINTER;
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [uri](const auto& entry) { return entry.first == uri; });
  if (it == resources_.end()) return E_NOTFOUND;
  resources_.erase(it);
  return S_OK;
}

HRESULT CMemoryFixedPage::GetXpsPartIterator(IXpsPartIterator** iterator) {
  if (!iterator) return E_POINTER;
  *iterator = MakeObject<CMemoryPartIterator>(resources_).Detach();
  return S_OK;
}

HRESULT CMemoryXpsDocument::GetThumbnail(IPartThumbnail** thumbnail) {
  if (!thumbnail) return E_POINTER;
  *thumbnail = nullptr;
  if (!thumbnail_) return E_NOTFOUND;
  return thumbnail_.CopyTo(thumbnail);
}

HRESULT CMemoryXpsDocument::SetThumbnail(IPartThumbnail* thumbnail) {
  thumbnail_ = thumbnail;
  return S_OK;
}

CComPtr<CMemoryPrintTicket> MakePrintTicket(std::u16string uri, std::string xml) {
  return MakeObject<CMemoryPrintTicket>(std::move(uri), std::move(xml));
}

// Leaves the root element open; TicketPart appends the body and the closing tag, which must keep
// the same psf prefix.
const char kTicketRootStart[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:ns0000=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" version=\"1\">";

CComPtr<CMemoryPrintTicket> TicketPart(const std::string& body) {
  return MakePrintTicket(u"/ticket.xml", kTicketRootStart + body + "</psf:PrintTicket>");
}

std::u16string UriOf(IUnknown* part) {
  if (!part) return {};
  CComBSTR uri;
  CComPtr<IPartBase> base;
  CComPtr<IFixedDocument> document;
  CComPtr<IFixedDocumentSequence> sequence;
  // Documents and sequences do not implement IPartBase here, so they are asked for by their own
  // interfaces. If none matches, uri stays null and the result is empty.
  if (SUCCEEDED(base.QueryFrom(part)))
    base->GetUri(&uri);
  else if (SUCCEEDED(document.QueryFrom(part)))
    document->GetUri(&uri);
  else if (SUCCEEDED(sequence.QueryFrom(part)))
    sequence->GetUri(&uri);
  return TextOf(uri);
}

std::string ContentOf(IUnknown* part) {
  CComPtr<IPartBase> base;
  CComPtr<IPrintReadStream> stream;
  // Reads a fresh stream from its start, so bytes in a writer that is not yet closed do not show.
  if (FAILED(base.QueryFrom(part)) || FAILED(base->GetStream(&stream))) return {};
  return ReadAll(stream);
}

}  // namespace pipeline_doubles
