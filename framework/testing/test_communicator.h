// An IInterFilterCommunicator that hands out a given reader and writer.
#pragma once

#include "framework/testing/com_object.h"
#include "platform/pipeline/pipeline.h"

namespace pipeline_doubles {

class CTestCommunicator final : public CTestObject<IInterFilterCommunicator> {
 public:
  // `reader` and `writer` (either may be null) are handed out as they are,
  // whatever they implement, so that a test can offer a wrong object.
  CTestCommunicator(IUnknown* reader, IUnknown* writer) : reader_(reader), writer_(writer) {}

  // *reader receives a new reference to the reader; E_FAIL when there is none.
  HRESULT RequestReader(void** reader) override { return HandOut(reader_, readerResult_, reader); }
  HRESULT RequestWriter(void** writer) override { return HandOut(writer_, writerResult_, writer); }

  // Makes every later request of that side fail with `hr`.
  void FailReader(HRESULT hr) { readerResult_ = hr; }
  void FailWriter(HRESULT hr) { writerResult_ = hr; }

 private:
  static HRESULT HandOut(IUnknown* object, HRESULT result, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (FAILED(result)) return result;
    if (!object) return E_FAIL;
    object->AddRef();
    *out = object;
    return S_OK;
  }

  CComPtr<IUnknown> reader_;
  CComPtr<IUnknown> writer_;
  HRESULT readerResult_ = S_OK;
  HRESULT writerResult_ = S_OK;
};

}  // namespace pipeline_doubles
