// Interfaces between a print filter and the pipeline that runs it: the filter
// object, the communicator that hands out the neighbours' reader and writer,
// the property bag, the manager control, XPS parts and their streams.
//
// Ownership follows COM: every out parameter receives a new reference (or a
// new BSTR) that the caller releases; `in` pointers are borrowed.
#pragma once

#include "platform/com/com.h"

struct IPrintReadStream;
struct IPrintWriteStream;
struct IPartPrintTicket;
struct IPartThumbnail;
struct IXpsPartIterator;
struct IImgErrorInfo;

// ---------------------------------------------------------------------------
// Streams of part content
// ---------------------------------------------------------------------------

// Reads a part's content. ReadBytes returns S_OK with *read < cb only at the
// end of the content (0 once the end was reached).
struct IPrintReadStream : IUnknown {
  virtual HRESULT Seek(LONGLONG offset, DWORD origin, ULONGLONG* newPosition) = 0;
  virtual HRESULT ReadBytes(void* buffer, ULONG cb, ULONG* read) = 0;
};
COM_INTERFACE_ID(IPrintReadStream, IID_IPrintReadStream);

// Writes a part's new content. Close commits it: the next filter sees the new
// content only after Close; writing after Close fails with E_UNEXPECTED.
struct IPrintWriteStream : IUnknown {
  virtual HRESULT WriteBytes(const void* buffer, ULONG cb, ULONG* written) = 0;
  virtual HRESULT Close() = 0;
};
COM_INTERFACE_ID(IPrintWriteStream, IID_IPrintWriteStream);

// A write stream that lends the buffer it gathers bytes in (this code base's
// own, answered by the stream of the pipeline's printer data): a writer that
// has its bytes in pieces of its own puts them there itself, where
// WriteBytes would copy them once more. GetWriteRoom gives where the next
// bytes go and how many fit (at least one); CommitWrite says how many of
// them were put there (at most that many). Between the two the writer makes
// no other call on the stream. Failures are those of WriteBytes.
struct IPrintWriteStreamRoom : IUnknown {
  virtual HRESULT GetWriteRoom(BYTE** room, ULONG* size) = 0;
  virtual HRESULT CommitWrite(ULONG used) = 0;
};
COM_INTERFACE_ID(IPrintWriteStreamRoom, IID_IPrintWriteStreamRoom);

// Hands out a new read stream each call (the user's default PrintTicket).
struct IPrintReadStreamFactory : IUnknown {
  virtual HRESULT GetStream(IPrintReadStream** stream) = 0;
};
COM_INTERFACE_ID(IPrintReadStreamFactory, IID_IPrintReadStreamFactory);

// ---------------------------------------------------------------------------
// Parts
// ---------------------------------------------------------------------------
enum EXpsCompressionOptions : DWORD {
  Compression_NotCompressed = 0,
  Compression_Normal = 1,
  Compression_Small = 2,
  Compression_Fast = 3,
};

enum EXpsFontOptions : DWORD { Font_Normal = 0, Font_Obfusticate = 1 };

enum EXpsFontRestriction : DWORD {
  Xps_Restricted_Font_Installable = 0,
  Xps_Restricted_Font_NoEmbedding = 0x0002,
  Xps_Restricted_Font_PreviewPrint = 0x0004,
  Xps_Restricted_Font_Editable = 0x0008,
};

// Any part with content: its absolute part name ("/Documents/1/Pages/1.fpage")
// and a fresh read stream positioned at the start of the current content.
struct IPartBase : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetStream(IPrintReadStream** stream) = 0;
  virtual HRESULT GetPartCompression(EXpsCompressionOptions* compression) = 0;
  virtual HRESULT SetPartCompression(EXpsCompressionOptions compression) = 0;
};
COM_INTERFACE_ID(IPartBase, IID_IPartBase);

struct IPartPrintTicket : IPartBase {};
COM_INTERFACE_ID(IPartPrintTicket, IID_IPartPrintTicket);

struct IPartColorProfile : IPartBase {};
COM_INTERFACE_ID(IPartColorProfile, IID_IPartColorProfile);

struct IPartResourceDictionary : IPartBase {};
COM_INTERFACE_ID(IPartResourceDictionary, IID_IPartResourceDictionary);

struct IPartFont : IPartBase {
  virtual HRESULT GetFontProperties(BSTR* contentType, EXpsFontRestriction* restriction) = 0;
  virtual HRESULT SetFontContent(BSTR contentType) = 0;
  virtual HRESULT SetFontOptions(EXpsFontOptions options) = 0;
};
COM_INTERFACE_ID(IPartFont, IID_IPartFont);

struct IPartImage : IPartBase {
  virtual HRESULT GetImageProperties(BSTR* contentType) = 0;
  virtual HRESULT SetImageContent(BSTR contentType) = 0;
};
COM_INTERFACE_ID(IPartImage, IID_IPartImage);

struct IPartThumbnail : IPartBase {
  virtual HRESULT GetThumbnailProperties(BSTR* contentType) = 0;
  virtual HRESULT SetThumbnailContent(BSTR contentType) = 0;
};
COM_INTERFACE_ID(IPartThumbnail, IID_IPartThumbnail);

// Walks the resources a page requires: (part name, part) pairs.
struct IXpsPartIterator : IUnknown {
  virtual void Reset() = 0;
  virtual HRESULT Current(BSTR* uri, IUnknown** part) = 0;
  virtual BOOL IsDone() = 0;
  virtual void Next() = 0;
};
COM_INTERFACE_ID(IXpsPartIterator, IID_IXpsPartIterator);

// GetPrintTicket returns E_NOTFOUND (0x80070490) for a part without a ticket.
struct IFixedPage : IPartBase {
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  // A required resource of this page by part name (font, image, colour
  // profile, resource dictionary); E_NOTFOUND when the page has none of that name.
  virtual HRESULT GetPagePart(const WCHAR* uri, IUnknown** part) = 0;
  // Starts new markup for the page; the old content stays readable through
  // GetStream until the write stream is closed.
  virtual HRESULT GetWriteStream(IPrintWriteStream** stream) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
  // Adds (or replaces, by part name) a required resource of this page.
  virtual HRESULT SetPagePart(IUnknown* part) = 0;
  virtual HRESULT DeleteResource(const WCHAR* uri) = 0;
  virtual HRESULT GetXpsPartIterator(IXpsPartIterator** iterator) = 0;
};
COM_INTERFACE_ID(IFixedPage, IID_IFixedPage);

struct IFixedDocument : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
};
COM_INTERFACE_ID(IFixedDocument, IID_IFixedDocument);

struct IFixedDocumentSequence : IUnknown {
  virtual HRESULT GetUri(BSTR* uri) = 0;
  virtual HRESULT GetPrintTicket(IPartPrintTicket** ticket) = 0;
  virtual HRESULT SetPrintTicket(IPartPrintTicket* ticket) = 0;
};
COM_INTERFACE_ID(IFixedDocumentSequence, IID_IFixedDocumentSequence);

// The package as a whole (first part of a job).
struct IXpsDocument : IUnknown {
  virtual HRESULT GetThumbnail(IPartThumbnail** thumbnail) = 0;
  virtual HRESULT SetThumbnail(IPartThumbnail* thumbnail) = 0;
};
COM_INTERFACE_ID(IXpsDocument, IID_IXpsDocument);

// ---------------------------------------------------------------------------
// Provider and consumer (a filter's reader and writer)
// ---------------------------------------------------------------------------

// Parts of the job in order: the XPS document, the sequence, then each
// document followed by its pages. *part is null at the end of the job.
struct IXpsDocumentProvider : IUnknown {
  virtual HRESULT GetXpsPart(IUnknown** part) = 0;
};
COM_INTERFACE_ID(IXpsDocumentProvider, IID_IXpsDocumentProvider);

struct IXpsDocumentConsumer : IUnknown {
  virtual HRESULT SendXpsUnknown(IUnknown* unknown) = 0;
  virtual HRESULT SendXpsDocument(IXpsDocument* document) = 0;
  virtual HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* sequence) = 0;
  virtual HRESULT SendFixedDocument(IFixedDocument* document) = 0;
  virtual HRESULT SendFixedPage(IFixedPage* page) = 0;
  // Ends the job for the next filter; further sends fail.
  virtual HRESULT CloseSender() = 0;
  // Makes a new part of the kind `iid` names (IID_IFixedPage,
  // IID_IPartPrintTicket, IID_IPartFont, IID_IPartImage, ...) under the
  // absolute part name `uri`; *writer receives its content until Close.
  virtual HRESULT GetNewEmptyPart(const WCHAR* uri, REFIID iid, void** part,
                                  IPrintWriteStream** writer) = 0;
};
COM_INTERFACE_ID(IXpsDocumentConsumer, IID_IXpsDocumentConsumer);

// ---------------------------------------------------------------------------
// What the pipeline hands a filter
// ---------------------------------------------------------------------------

// RequestReader gives an IXpsDocumentProvider, RequestWriter an
// IXpsDocumentConsumer (as IUnknown-derived pointers in *out, owned).
struct IInterFilterCommunicator : IUnknown {
  virtual HRESULT RequestReader(void** reader) = 0;
  virtual HRESULT RequestWriter(void** writer) = 0;
};
COM_INTERFACE_ID(IInterFilterCommunicator, IID_IInterFilterCommunicator);

// Named values of the job. GetProperty copies the value into *value (the
// caller clears it); an unknown name gives E_NOTFOUND.
struct IPrintPipelinePropertyBag : IUnknown {
  virtual HRESULT AddProperty(const WCHAR* name, const VARIANT* value) = 0;
  virtual HRESULT GetProperty(const WCHAR* name, VARIANT* value) = 0;
  virtual BOOL DeleteProperty(const WCHAR* name) = 0;
};
COM_INTERFACE_ID(IPrintPipelinePropertyBag, IID_IPrintPipelinePropertyBag);

// Detail of a failure given with RequestShutdown (may be null).
struct IImgErrorInfo : IUnknown {
  virtual HRESULT GetDescription(BSTR* description) = 0;
};
COM_INTERFACE_ID(IImgErrorInfo, IID_IImgErrorInfo);

struct IPrintPipelineManagerControl : IUnknown {
  // Ends the whole job: every filter is asked to stop (ShutdownOperation).
  virtual HRESULT RequestShutdown(HRESULT reason, IImgErrorInfo* detail) = 0;
  // This filter is done with the job.
  virtual HRESULT FilterFinished() = 0;
};
COM_INTERFACE_ID(IPrintPipelineManagerControl, IID_IPrintPipelineManagerControl);

enum EXpsJobConsumption : DWORD {
  XpsJob_DocumentSequenceAdded = 0,
  XpsJob_FixedDocumentAdded = 1,
  XpsJob_FixedPageAdded = 2,
};

struct IPrintPipelineProgressReport : IUnknown {
  virtual HRESULT ReportProgress(EXpsJobConsumption update) = 0;
};
COM_INTERFACE_ID(IPrintPipelineProgressReport, IID_IPrintPipelineProgressReport);

// Gives access to print system objects for the job's printer (kept and
// released by the filters; the asynchronous notification channel of the
// manual-duplex hand-off is obtained through it).
struct IPrintClassObjectFactory : IUnknown {
  virtual HRESULT GetPrintClassObject(const WCHAR* printerName, REFIID iid, void** out) = 0;
};
COM_INTERFACE_ID(IPrintClassObjectFactory, IID_IPrintClassObjectFactory);

// The filter object.
struct IPrintPipelineFilter : IUnknown {
  virtual HRESULT InitializeFilter(IInterFilterCommunicator* communicator,
                                   IPrintPipelinePropertyBag* propertyBag,
                                   IPrintPipelineManagerControl* control) = 0;
  // May come from any thread at any time; asks StartOperation to stop.
  virtual HRESULT ShutdownOperation() = 0;
  // Runs the whole job on the calling thread.
  virtual HRESULT StartOperation() = 0;
};
COM_INTERFACE_ID(IPrintPipelineFilter, IID_IPrintPipelineFilter);

// Module entry points every filter module exports with C linkage.
extern "C" {
typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID clsid, REFIID iid, void** out);
typedef HRESULT (*PFN_DllCanUnloadNow)();
}
