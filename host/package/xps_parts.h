// The part objects that travel through the pipeline: the XPS document, the
// FixedDocumentSequence, FixedDocuments, FixedPages and the resources and
// PrintTickets they carry. Parts travel by reference between filter threads;
// a filter touches a part only between receiving and sending it, so a part
// needs no more than a small lock around its fields. Content is immutable
// once committed (a write stream's Close replaces it as a whole), so shared
// resources (a font used by many pages) can be read by several filters at
// once.
#pragma once

#include <memory>
#include <string>

#include "host/pipeline/part_content.h"
#include "platform/pipeline/pipeline.h"

namespace xpshost {

enum class PartKind {
  XpsDocument,
  DocumentSequence,
  FixedDocument,
  FixedPage,
  PrintTicket,
  Font,
  Image,
  ColorProfile,
  ResourceDictionary,
  Thumbnail,
  Other,  // a resource of a kind the pipeline does not name
};

// What the host needs of its own parts beyond the pipeline interfaces;
// answered by QueryInterface(IID_IHostPart) on every part made here.
struct IHostPart : IUnknown {
  virtual PartKind Kind() = 0;
  // The normalised part name (UTF-8); "" for the XPS document.
  virtual std::string Name() = 0;
  // The current content; null for parts without content and for new parts
  // whose write stream was never closed.
  virtual ContentPtr Content() = 0;
  // The content type as recorded ("" when the kind's usual type applies).
  virtual std::string ContentType() = 0;
};

}  // namespace xpshost

COM_INTERFACE_ID(xpshost::IHostPart, IID_IHostPart);

namespace xpshost {

// The interface that stands for a kind (IID_IFixedPage for FixedPage, ...).
const IID& InterfaceOfKind(PartKind kind);

// A part with content of a resource or ticket kind (PrintTicket, Font, Image,
// ColorProfile, ResourceDictionary, Thumbnail, Other) named `name` (a
// normalised part name). Returns the new part (one reference) as IUnknown.
HRESULT CreateResourcePart(std::shared_ptr<ContentStore> store, PartKind kind,
                           const std::string& name, const std::string& contentType,
                           ContentPtr content, IUnknown** out);

// A FixedPage named `name` with `content` (may be null: no content yet).
HRESULT CreateFixedPagePart(std::shared_ptr<ContentStore> store, const std::string& name,
                            ContentPtr content, IFixedPage** out);

HRESULT CreateFixedDocumentPart(const std::string& name, IFixedDocument** out);
HRESULT CreateDocumentSequencePart(const std::string& name, IFixedDocumentSequence** out);
HRESULT CreateXpsDocumentPart(IXpsDocument** out);

// IXpsDocumentConsumer::GetNewEmptyPart: a new part of the kind `iid` names
// (IID_IFixedPage, IID_IPartPrintTicket, IID_IPartFont, IID_IPartImage,
// IID_IPartColorProfile, IID_IPartResourceDictionary, IID_IPartThumbnail)
// under the absolute part name `uri`, queried for `iid` into *part, with the
// write stream for its content in *writer. E_INVALIDARG for a bad part name,
// E_NOINTERFACE for another iid.
HRESULT CreateEmptyPart(std::shared_ptr<ContentStore> store, const WCHAR* uri, REFIID iid,
                        void** part, IPrintWriteStream** writer);

// The part name of any part (through IPartBase::GetUri, or the structure
// interfaces), normalised; false when it has none or it is not valid.
bool PartNameOf(IUnknown* part, std::string* name);

}  // namespace xpshost
