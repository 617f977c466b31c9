/*
 * Plays the consumer at the end of a pipeline and keeps a record of each call with the result it
 * gave. The sends share one path that applies a scripted failure first, then the null and closed
 * checks, and ends in the record list. New parts are made in memory by interface ID, and their
 * writers are kept in the records so that a test can read them later. The query methods only
 * filter that list.
 */
#include "framework/testing/recording_consumer.h"

namespace pipeline_doubles {

namespace {

// Makes an empty in-memory part of the kind `iid` names; null for others.
template <class Part>
HRESULT MakeEmpty(const std::u16string& uri, REFIID iid, void** part, CComPtr<CMemoryWriteStream>& writer,
                  CComPtr<IUnknown>& made) {
  CComPtr<Part> p = MakeObject<Part>(uri, std::string());
  // A successful QueryInterface gives the caller a reference of its own in *part, so the object
  // outlives the local pointer.
  HRESULT hr = p->QueryInterface(iid, part);
  if (FAILED(hr)) return hr;
  writer = p->OpenWriter();
  made = static_cast<IUnknown*>(*part);
  return S_OK;
}

}  // namespace

// Returns hr unchanged, so a caller can end with it and the recorded result is the one the
// pipeline saw.
HRESULT CRecordingConsumer::Record(ConsumerCall call, IUnknown* part, HRESULT hr, const IID& iid,
                                   std::u16string uri, CMemoryWriteStream* writer) {
  // Sends pass no name, so it is read from the part. GetNewEmptyPart passes the name it was asked
  // for.
  if (uri.empty()) uri = UriOf(part);
  records_.push_back(
      ConsumerRecord{call, CComPtr<IUnknown>(part), std::move(uri), iid, hr, CComPtr<CMemoryWriteStream>(writer)});
  return hr;
}

HRESULT CRecordingConsumer::Send(ConsumerCall call, IUnknown* part) {
  // The countdown moves only on calls of the chosen kind. With nth 2 the first such call takes it
  // from 2 to 1 and goes on, the second reaches 0 and fails, and later ones pass this test
  // untouched.
  if (failCountdown_ > 0 && call == failCall_ && --failCountdown_ == 0) return Record(call, part, failResult_);
  if (!part) return Record(call, part, E_POINTER);
  if (closed_) return Record(call, part, E_UNEXPECTED);
  return Record(call, part);
}

HRESULT CRecordingConsumer::SendXpsUnknown(IUnknown* unknown) {
  return Send(ConsumerCall::SendXpsUnknown, unknown);
}
HRESULT CRecordingConsumer::SendXpsDocument(IXpsDocument* document) {
  return Send(ConsumerCall::SendXpsDocument, document);
}
HRESULT CRecordingConsumer::SendFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  return Send(ConsumerCall::SendFixedDocumentSequence, sequence);
}
HRESULT CRecordingConsumer::SendFixedDocument(IFixedDocument* document) {
  return Send(ConsumerCall::SendFixedDocument, document);
}
HRESULT CRecordingConsumer::SendFixedPage(IFixedPage* page) {
  return Send(ConsumerCall::SendFixedPage, page);
}

HRESULT CRecordingConsumer::CloseSender() {
  // A scripted failure returns before closed_ is set, so the consumer still accepts sends
  // afterwards.
  if (failCountdown_ > 0 && failCall_ == ConsumerCall::CloseSender && --failCountdown_ == 0)
    return Record(ConsumerCall::CloseSender, nullptr, failResult_);
  // A second close gives E_UNEXPECTED but is recorded too, and CloseCount includes it.
  HRESULT hr = closed_ ? E_UNEXPECTED : S_OK;
  closed_ = true;
  return Record(ConsumerCall::CloseSender, nullptr, hr);
}

HRESULT CRecordingConsumer::GetNewEmptyPart(const WCHAR* uri, REFIID iid, void** part,
                                            IPrintWriteStream** writer) {
  // Cleared before the first possible return, so a failing call leaves null in whichever outputs
  // were given.
  if (part) *part = nullptr;
  if (writer) *writer = nullptr;
  std::u16string name = uri ? std::u16string(uri) : std::u16string();
  if (failCountdown_ > 0 && failCall_ == ConsumerCall::GetNewEmptyPart && --failCountdown_ == 0)
    return Record(ConsumerCall::GetNewEmptyPart, nullptr, failResult_, iid, name);
  if (!uri || !part || !writer) return Record(ConsumerCall::GetNewEmptyPart, nullptr, E_POINTER, iid, name);
  CComPtr<IUnknown> made;
  CComPtr<CMemoryWriteStream> newWriter;
  HRESULT hr = E_NOINTERFACE;
  if (iid == IID_IFixedPage)
    hr = MakeEmpty<CMemoryFixedPage>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartPrintTicket)
    hr = MakeEmpty<CMemoryPrintTicket>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartFont)
    hr = MakeEmpty<CMemoryFont>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartImage)
    hr = MakeEmpty<CMemoryImage>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartColorProfile)
    hr = MakeEmpty<CMemoryColorProfile>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartResourceDictionary)
    hr = MakeEmpty<CMemoryResourceDictionary>(name, iid, part, newWriter, made);
  else if (iid == IID_IPartThumbnail)
    hr = MakeEmpty<CMemoryThumbnail>(name, iid, part, newWriter, made);
  // newWriter is set only when a part was made. The caller gets one reference to it and the record
  // another, so the written bytes can be examined after the pipeline lets go.
  if (SUCCEEDED(hr)) {
    if (FAILED(newPartWriteFailure_)) newWriter->FailNextWrite(newPartWriteFailure_);
    *writer = newWriter.Get();
    (*writer)->AddRef();
  }
  return Record(ConsumerCall::GetNewEmptyPart, made, hr, iid, name, newWriter);
}

void CRecordingConsumer::FailOn(ConsumerCall call, HRESULT hr, int nth) {
  failCall_ = call;
  failResult_ = hr;
  // Only one scripted failure exists at a time: a new call replaces the earlier one, and an nth of
  // 0 switches it off.
  failCountdown_ = nth;
}

std::vector<const ConsumerRecord*> CRecordingConsumer::RecordsOf(ConsumerCall call) const {
  std::vector<const ConsumerRecord*> out;
  // The pointers lead into records_, which may move when it grows, so use them before the consumer
  // is called again.
  for (const ConsumerRecord& r : records_)
    if (r.call == call) out.push_back(&r);
  return out;
}

std::vector<IUnknown*> CRecordingConsumer::SentParts() const {
  std::vector<IUnknown*> out;
  for (const ConsumerRecord& r : records_)
    if (r.call != ConsumerCall::CloseSender && r.call != ConsumerCall::GetNewEmptyPart && SUCCEEDED(r.result))
      out.push_back(r.part);
  return out;
}

std::vector<std::u16string> CRecordingConsumer::SentUris() const {
  std::vector<std::u16string> out;
  for (IUnknown* part : SentParts()) out.push_back(UriOf(part));
  return out;
}

int CRecordingConsumer::CloseCount() const { return static_cast<int>(RecordsOf(ConsumerCall::CloseSender).size()); }

}  // namespace pipeline_doubles
