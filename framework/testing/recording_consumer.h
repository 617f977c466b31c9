// An IXpsDocumentConsumer that records every call in order, keeps the parts
// it was sent, and makes in-memory parts for GetNewEmptyPart.
#pragma once

#include <string>
#include <vector>

#include "framework/testing/com_object.h"
#include "framework/testing/memory_parts.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

enum class ConsumerCall {
  SendXpsUnknown,
  SendXpsDocument,
  SendFixedDocumentSequence,
  SendFixedDocument,
  SendFixedPage,
  CloseSender,
  GetNewEmptyPart,
};

struct ConsumerRecord {
  ConsumerCall call;
  CComPtr<IUnknown> part;  // the part sent or made (null for CloseSender)
  std::u16string uri;      // its part name
  IID iid;                 // GetNewEmptyPart: the kind asked for
  HRESULT result;          // what the call returned
  CComPtr<CMemoryWriteStream> writer;  // GetNewEmptyPart: the writer handed out
};

class CRecordingConsumer final : public CTestObject<IXpsDocumentConsumer> {
 public:
  // Sends of a null part give E_POINTER; sends after CloseSender give
  // E_UNEXPECTED. Both are recorded.
  HRESULT SendXpsUnknown(IUnknown* unknown) override;
  HRESULT SendXpsDocument(IXpsDocument* document) override;
  HRESULT SendFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  HRESULT SendFixedDocument(IFixedDocument* document) override;
  HRESULT SendFixedPage(IFixedPage* page) override;
  HRESULT CloseSender() override;
  // Makes an empty CMemoryFixedPage, CMemoryPrintTicket, CMemoryFont,
  // CMemoryImage, CMemoryColorProfile, CMemoryResourceDictionary or
  // CMemoryThumbnail; other IIDs give E_NOINTERFACE. *writer fills it.
  HRESULT GetNewEmptyPart(const WCHAR* uri, REFIID iid, void** part,
                          IPrintWriteStream** writer) override;

  // The `nth` (1-based) later call of `call` returns `hr` and does nothing.
  void FailOn(ConsumerCall call, HRESULT hr, int nth = 1);
  // The first WriteBytes of every writer GetNewEmptyPart hands out from now
  // on fails with `hr` (S_OK: no more failures).
  void FailNewPartWrites(HRESULT hr) { newPartWriteFailure_ = hr; }

  const std::vector<ConsumerRecord>& Records() const { return records_; }
  // Calls of one kind, in order.
  std::vector<const ConsumerRecord*> RecordsOf(ConsumerCall call) const;
  // Parts of the successful sends, in order (borrowed from the records).
  std::vector<IUnknown*> SentParts() const;
  // Part names of the successful sends, in order.
  std::vector<std::u16string> SentUris() const;
  int CloseCount() const;
  bool Closed() const { return closed_; }

 private:
  HRESULT Record(ConsumerCall call, IUnknown* part, HRESULT hr = S_OK, const IID& iid = GUID_NULL,
                 std::u16string uri = {}, CMemoryWriteStream* writer = nullptr);
  HRESULT Send(ConsumerCall call, IUnknown* part);

  std::vector<ConsumerRecord> records_;
  bool closed_ = false;
  ConsumerCall failCall_ = ConsumerCall::CloseSender;
  HRESULT failResult_ = S_OK;
  int failCountdown_ = 0;
  HRESULT newPartWriteFailure_ = S_OK;
};

}  // namespace pipeline_doubles
