// In-memory XPS parts: what a provider hands a filter and what a consumer
// creates with GetNewEmptyPart. Content is kept as bytes; GetStream reads the
// content as it is at that moment; a write stream replaces it on Close.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/testing/com_object.h"
#include "framework/testing/memory_streams.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

// A part with content (IPartBase and one of its derived interfaces).
template <class Interface>
class CMemoryPart : public CTestObject<Interface, IPartBase> {
 public:
  CMemoryPart(std::u16string uri, std::string content)
      : uri_(std::move(uri)), content_(std::make_shared<const std::string>(std::move(content))) {}

  HRESULT GetUri(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = SysAllocString(uri_.c_str());
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetStream(IPrintReadStream** stream) override {
    if (!stream) return E_POINTER;
    *stream = MakeObject<CMemoryReadStream>(content_).Detach();
    return S_OK;
  }
  HRESULT GetPartCompression(EXpsCompressionOptions* compression) override {
    if (!compression) return E_POINTER;
    *compression = compression_;
    return S_OK;
  }
  HRESULT SetPartCompression(EXpsCompressionOptions compression) override {
    compression_ = compression;
    return S_OK;
  }

  const std::u16string& Uri() const { return uri_; }
  const std::string& Content() const { return *content_; }
  void SetContent(std::string content) {
    content_ = std::make_shared<const std::string>(std::move(content));
  }
  // A writer whose Close replaces the content (the part stays alive with it).
  CComPtr<CMemoryWriteStream> OpenWriter() {
    ++writersOpened_;
    CComPtr<CMemoryPart> self(this);
    return MakeObject<CMemoryWriteStream>([self](std::string bytes) { self->SetContent(std::move(bytes)); });
  }
  // Write streams handed out (GetWriteStream of a page, GetNewEmptyPart).
  int WritersOpened() const { return writersOpened_; }

 private:
  std::u16string uri_;
  std::shared_ptr<const std::string> content_;
  EXpsCompressionOptions compression_ = Compression_Normal;
  int writersOpened_ = 0;
};

class CMemoryPrintTicket final : public CMemoryPart<IPartPrintTicket> {
 public:
  using CMemoryPart::CMemoryPart;
};

class CMemoryColorProfile final : public CMemoryPart<IPartColorProfile> {
 public:
  using CMemoryPart::CMemoryPart;
};

class CMemoryResourceDictionary final : public CMemoryPart<IPartResourceDictionary> {
 public:
  using CMemoryPart::CMemoryPart;
};

class CMemoryFont final : public CMemoryPart<IPartFont> {
 public:
  CMemoryFont(std::u16string uri, std::string content,
              std::u16string contentType = u"application/vnd.ms-opentype",
              EXpsFontRestriction restriction = Xps_Restricted_Font_Installable);
  HRESULT GetFontProperties(BSTR* contentType, EXpsFontRestriction* restriction) override;
  HRESULT SetFontContent(BSTR contentType) override;
  HRESULT SetFontOptions(EXpsFontOptions options) override;

  const std::u16string& ContentType() const { return contentType_; }
  EXpsFontOptions Options() const { return options_; }

 private:
  std::u16string contentType_;
  EXpsFontRestriction restriction_;
  EXpsFontOptions options_ = Font_Normal;
};

class CMemoryImage final : public CMemoryPart<IPartImage> {
 public:
  CMemoryImage(std::u16string uri, std::string content, std::u16string contentType = u"image/png");
  HRESULT GetImageProperties(BSTR* contentType) override;
  HRESULT SetImageContent(BSTR contentType) override;
  const std::u16string& ContentType() const { return contentType_; }

 private:
  std::u16string contentType_;
};

class CMemoryThumbnail final : public CMemoryPart<IPartThumbnail> {
 public:
  CMemoryThumbnail(std::u16string uri, std::string content, std::u16string contentType = u"image/png");
  HRESULT GetThumbnailProperties(BSTR* contentType) override;
  HRESULT SetThumbnailContent(BSTR contentType) override;

 private:
  std::u16string contentType_;
};

// Walks a snapshot of a page's required resources.
class CMemoryPartIterator final : public CTestObject<IXpsPartIterator> {
 public:
  explicit CMemoryPartIterator(std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> parts);
  void Reset() override { index_ = 0; }
  HRESULT Current(BSTR* uri, IUnknown** part) override;
  BOOL IsDone() override { return index_ >= parts_.size(); }
  void Next() override {
    if (index_ < parts_.size()) ++index_;
  }

 private:
  std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> parts_;
  size_t index_ = 0;
};

// A FixedPage: markup content, an optional PrintTicket, required resources
// by part name (in the order they were added).
class CMemoryFixedPage final : public CMemoryPart<IFixedPage> {
 public:
  using CMemoryPart::CMemoryPart;
  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override;
  HRESULT GetPagePart(const WCHAR* uri, IUnknown** part) override;
  HRESULT GetWriteStream(IPrintWriteStream** stream) override;
  HRESULT SetPrintTicket(IPartPrintTicket* ticket) override;
  HRESULT SetPagePart(IUnknown* part) override;
  HRESULT DeleteResource(const WCHAR* uri) override;
  HRESULT GetXpsPartIterator(IXpsPartIterator** iterator) override;

  // The ticket now attached (borrowed; null when none).
  IPartPrintTicket* Ticket() const { return ticket_; }
  int TicketsSet() const { return ticketsSet_; }
  const std::vector<std::pair<std::u16string, CComPtr<IUnknown>>>& Resources() const {
    return resources_;
  }

 private:
  CComPtr<IPartPrintTicket> ticket_;
  int ticketsSet_ = 0;
  std::vector<std::pair<std::u16string, CComPtr<IUnknown>>> resources_;
};

// FixedDocumentSequence and FixedDocument: a part name and an optional ticket.
template <class Interface>
class CMemoryTicketHolder : public CTestObject<Interface> {
 public:
  explicit CMemoryTicketHolder(std::u16string uri, IPartPrintTicket* ticket = nullptr)
      : uri_(std::move(uri)), ticket_(ticket) {}
  HRESULT GetUri(BSTR* uri) override {
    if (!uri) return E_POINTER;
    *uri = SysAllocString(uri_.c_str());
    return *uri ? S_OK : E_OUTOFMEMORY;
  }
  // E_NOTFOUND when no ticket is attached.
  HRESULT GetPrintTicket(IPartPrintTicket** ticket) override {
    if (!ticket) return E_POINTER;
    *ticket = nullptr;
    if (!ticket_) return E_NOTFOUND;
    return ticket_.CopyTo(ticket);
  }
  // Attaches `ticket` (null detaches).
  HRESULT SetPrintTicket(IPartPrintTicket* ticket) override {
    ticket_ = ticket;
    ++ticketsSet_;
    return S_OK;
  }
  const std::u16string& Uri() const { return uri_; }
  IPartPrintTicket* Ticket() const { return ticket_; }
  int TicketsSet() const { return ticketsSet_; }

 private:
  std::u16string uri_;
  CComPtr<IPartPrintTicket> ticket_;
  int ticketsSet_ = 0;
};

class CMemoryFixedDocumentSequence final : public CMemoryTicketHolder<IFixedDocumentSequence> {
 public:
  using CMemoryTicketHolder::CMemoryTicketHolder;
};

class CMemoryFixedDocument final : public CMemoryTicketHolder<IFixedDocument> {
 public:
  using CMemoryTicketHolder::CMemoryTicketHolder;
};

class CMemoryXpsDocument final : public CTestObject<IXpsDocument> {
 public:
  // E_NOTFOUND when there is no thumbnail.
  HRESULT GetThumbnail(IPartThumbnail** thumbnail) override;
  HRESULT SetThumbnail(IPartThumbnail* thumbnail) override;

 private:
  CComPtr<IPartThumbnail> thumbnail_;
};

// A PrintTicket part holding `xml` (UTF-8).
CComPtr<CMemoryPrintTicket> MakePrintTicket(std::u16string uri, std::string xml);
// The start tag of a PrintTicket root that declares the psf, psk, xsi and
// xsd prefixes and the printer's private keywords as ns0000 (UTF-8).
extern const char kTicketRootStart[];
// The PrintTicket part "/ticket.xml": that root holding `body` (UTF-8).
CComPtr<CMemoryPrintTicket> TicketPart(const std::string& body);

// Part name of any part kind above ("" when the object has none).
std::u16string UriOf(IUnknown* part);
// Current content of a part with content ("" for other objects).
std::string ContentOf(IUnknown* part);

}  // namespace pipeline_doubles
