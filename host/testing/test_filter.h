// A filter written for the host's tests: it follows the pipeline protocol
// (reader and writer from the communicator, parts until the end or a
// shutdown, CloseSender, FilterFinished, RequestShutdown on failure) and
// hands every part to a hook the test chooses, recording what it saw.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pipeline/pipeline.h"

namespace xpshost {
namespace testing {

class TestFilter final : public IPrintPipelineFilter {
 public:
  // Called for every part; the default forwards it. A failure ends the job;
  // S_FALSE stops reading (the filter then ends as if it had finished).
  using PartHook = std::function<HRESULT(TestFilter& self, IUnknown* part)>;
  // Called once the provider gave the end of the job.
  using EndHook = std::function<HRESULT(TestFilter& self)>;

  static CComPtr<TestFilter> Make(PartHook onPart = nullptr, EndHook onEnd = nullptr);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                           IPrintPipelineManagerControl* control) override;
  HRESULT ShutdownOperation() override;
  HRESULT StartOperation() override;

  // Sends a part on with the Send call of its kind.
  HRESULT Forward(IUnknown* part);

  IXpsDocumentConsumer* consumer() { return consumer_; }
  IPrintWriteStream* stream() { return stream_; }
  IPrintPipelinePropertyBag* bag() { return bag_; }
  bool shutdownRequested() const { return shutdown_.load(); }

  // What the filter saw, in order: "seq:/FixedDocumentSequence.fdseq",
  // "doc:NAME", "page:NAME", "other:NAME", "xps".
  std::vector<std::string> seen();
  int shutdownCalls() const { return shutdownCalls_.load(); }
  int finishedCalls() const { return finishedCalls_.load(); }
  HRESULT startResult() const { return startResult_.load(); }

 private:
  TestFilter() = default;
  void Finish();

  CRefCounted refs_;
  PartHook onPart_;
  EndHook onEnd_;
  CComPtr<IInterFilterCommunicator> communicator_;
  CComPtr<IPrintPipelinePropertyBag> bag_;
  CComPtr<IPrintPipelineManagerControl> control_;
  CComPtr<IXpsDocumentProvider> provider_;
  CComPtr<IXpsDocumentConsumer> consumer_;
  CComPtr<IPrintWriteStream> stream_;
  std::atomic<bool> shutdown_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> shutdownCalls_{0};
  std::atomic<int> finishedCalls_{0};
  std::atomic<HRESULT> startResult_{E_PENDING};
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The part name of any pipeline part ("" when it has none).
std::string NameOf(IUnknown* part);
// A page's markup as text.
std::string MarkupOf(IFixedPage* page);
// Replaces a page's markup.
HRESULT SetMarkup(IFixedPage* page, const std::string& markup);

}  // namespace testing
}  // namespace xpshost
