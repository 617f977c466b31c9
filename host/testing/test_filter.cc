/*
 * A pipeline filter whose behaviour a test supplies as hooks, with helpers to read and write the
 * parts it handles. InitializeFilter must come first, as StartOperation uses the interfaces it
 * stores. StartOperation then reads parts until the end, a failure or a shutdown, records each one
 * and gives it to the part hook, which may pass it on with Forward. ShutdownOperation can come
 * from another thread and only sets a flag and reports the finish; a hook that waits has to watch
 * that flag itself.
 */
#include "host/testing/test_filter.h"

#include "host/pipeline/utf.h"

namespace xpshost {
namespace testing {

CComPtr<TestFilter> TestFilter::Make(PartHook onPart, EndHook onEnd) {
  CComPtr<TestFilter> f;
  f.Attach(new TestFilter());
  // Without a part hook the filter passes everything on unchanged.
  f->onPart_ = onPart ? std::move(onPart) : [](TestFilter& self, IUnknown* part) { return self.Forward(part); };
  f->onEnd_ = std::move(onEnd);
  return f;
}

HRESULT TestFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPrintPipelineFilter) {
    *out = static_cast<IPrintPipelineFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG TestFilter::AddRef() { return refs_.AddRefImpl(); }
ULONG TestFilter::Release() { return refs_.ReleaseImpl(this); }

HRESULT TestFilter::InitializeFilter(IInterFilterCommunicator* communicator,
                                     IPrintPipelinePropertyBag* bag,
                                     IPrintPipelineManagerControl* control) {
  if (!communicator || !bag || !control) return E_POINTER;
  communicator_ = communicator;
  bag_ = bag;
  control_ = control;
  return S_OK;
}

void TestFilter::Finish() {
  // The exchange lets just one caller through, so a shutdown that coincides with the normal end
  // still reports a single finish.
  if (!finished_.exchange(true)) {
    ++finishedCalls_;
    control_->FilterFinished();
  }
}

HRESULT TestFilter::ShutdownOperation() {
  ++shutdownCalls_;
  shutdown_ = true;
  Finish();
  return S_OK;
}

// Needs a consumer, so a filter that writes a printer data stream must not call it. A part of no
// known kind goes out through SendXpsUnknown.
HRESULT TestFilter::Forward(IUnknown* part) {
  CComPtr<IXpsDocument> xps;
  CComPtr<IFixedDocumentSequence> seq;
  CComPtr<IFixedDocument> doc;
  CComPtr<IFixedPage> page;
  if (SUCCEEDED(xps.QueryFrom(part))) return consumer_->SendXpsDocument(xps);
  if (SUCCEEDED(seq.QueryFrom(part))) return consumer_->SendFixedDocumentSequence(seq);
  if (SUCCEEDED(doc.QueryFrom(part))) return consumer_->SendFixedDocument(doc);
  if (SUCCEEDED(page.QueryFrom(part))) return consumer_->SendFixedPage(page);
  return consumer_->SendXpsUnknown(part);
}

std::vector<std::string> TestFilter::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

HRESULT TestFilter::StartOperation() {
  void* reader = nullptr;
  void* writer = nullptr;
  HRESULT hr = communicator_->RequestReader(&reader);
  if (SUCCEEDED(hr)) hr = communicator_->RequestWriter(&writer);
  CComPtr<IUnknown> r, w;
  r.Attach(static_cast<IUnknown*>(reader));
  w.Attach(static_cast<IUnknown*>(writer));
  if (SUCCEEDED(hr)) hr = provider_.QueryFrom(r);
  // The writer is either a consumer of parts or a raw stream. A failed first query is no error in
  // itself; only the stream query's result counts then.
  if (SUCCEEDED(hr) && FAILED(consumer_.QueryFrom(w))) hr = stream_.QueryFrom(w);
  bool atEnd = false;
  while (SUCCEEDED(hr)) {
    CComPtr<IUnknown> part;
    hr = provider_->GetXpsPart(&part);
    // Success without a part means the end of the job.
    atEnd = SUCCEEDED(hr) && !part;
    if (FAILED(hr) || !part || shutdown_) break;
    std::string kind;
    CComPtr<IXpsDocument> xps;
    CComPtr<IFixedDocumentSequence> seq;
    CComPtr<IFixedDocument> doc;
    CComPtr<IFixedPage> page;
    if (SUCCEEDED(xps.QueryFrom(part)))
      kind = "xps";
    else if (SUCCEEDED(seq.QueryFrom(part)))
      kind = "seq:" + NameOf(part);
    else if (SUCCEEDED(doc.QueryFrom(part)))
      kind = "doc:" + NameOf(part);
    else if (SUCCEEDED(page.QueryFrom(part)))
      kind = "page:" + NameOf(part);
    else
      kind = "other:" + NameOf(part);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(kind);
    }
    hr = onPart_(*this, part);
    // The end flag is still false here, so the end hook is skipped as well.
    if (hr == S_FALSE) {  // the hook stops reading, as a filter that gives up quietly
      hr = S_OK;
      break;
    }
  }
  if (SUCCEEDED(hr) && atEnd && !shutdown_ && onEnd_) hr = onEnd_(*this);
  // Closed after failures too, before the failure is reported.
  if (consumer_) consumer_->CloseSender();
  if (stream_) stream_->Close();
  // After a shutdown request failing calls are expected, so they turn into S_OK; any other failure
  // is what ends the job.
  if (FAILED(hr)) {
    if (shutdown_)
      hr = S_OK;
    else
      control_->RequestShutdown(hr, nullptr);
  }
  Finish();
  // Set last, after the finish is reported, so it is to be read once the job is over.
  startResult_ = hr;
  return hr;
}

// A part with none of these interfaces gives the empty text.
std::string NameOf(IUnknown* part) {
  CComBSTR uri;
  CComPtr<IPartBase> base;
  CComPtr<IFixedDocument> doc;
  CComPtr<IFixedDocumentSequence> seq;
  if (SUCCEEDED(base.QueryFrom(part)))
    base->GetUri(&uri);
  else if (SUCCEEDED(doc.QueryFrom(part)))
    doc->GetUri(&uri);
  else if (SUCCEEDED(seq.QueryFrom(part)))
    seq->GetUri(&uri);
  return Utf16ToUtf8(uri.Get());
}

// Failures come back as text, so that they show up in a test's comparison.
std::string MarkupOf(IFixedPage* page) {
  CComPtr<IPrintReadStream> s;
  if (FAILED(page->GetStream(&s))) return "<no stream>";
  std::string out;
  char buf[4096];
  for (;;) {
    ULONG n = 0;
    if (FAILED(s->ReadBytes(buf, sizeof buf, &n))) return "<read error>";
    if (n == 0) return out;
    out.append(buf, n);
  }
}

HRESULT SetMarkup(IFixedPage* page, const std::string& markup) {
  CComPtr<IPrintWriteStream> w;
  HRESULT hr = page->GetWriteStream(&w);
  if (SUCCEEDED(hr)) hr = w->WriteBytes(markup.data(), static_cast<ULONG>(markup.size()), nullptr);
  if (SUCCEEDED(hr)) hr = w->Close();
  return hr;
}

}  // namespace testing
}  // namespace xpshost
