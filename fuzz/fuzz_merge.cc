// The PrintTicket merge and validation on any bytes: a delta merged into the
// printer's default ticket, or, when the input holds a NUL (which no ticket
// holds), the bytes before it as the base and those after it as the delta;
// in each scope, through the provider and through a filter's ticket
// services. A merged ticket is valid by contract: one that the provider does
// not take back as a base is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/ticket_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::TicketServices& services = fuzzing::TicketServices::Get();
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string& defaults = services.defaultTicket;
  const void* baseBytes = nul ? static_cast<const void*>(data) : defaults.data();
  size_t baseSize = nul ? static_cast<size_t>(nul - data) : defaults.size();
  const uint8_t* deltaBytes = nul ? nul + 1 : data;
  size_t deltaSize = nul ? size - baseSize - 1 : size;

  for (EPrintTicketScope scope : {kPTPageScope, kPTDocumentScope, kPTJobScope}) {
    CComPtr<IStream> base = fuzzing::StreamOf(baseBytes, baseSize);
    CComPtr<IStream> delta = fuzzing::StreamOf(deltaBytes, deltaSize);
    CComPtr<IStream> result = fuzzing::EmptyStream();
    CComBSTR error;
    HRESULT hr = PTMergeAndValidatePrintTicket(services.provider, base, delta, scope, result, &error);
    if (FAILED(hr)) continue;
    fuzzing::Rewind(result);
    CComPtr<IStream> again = fuzzing::EmptyStream();
    CComBSTR againError;
    if (FAILED(PTMergeAndValidatePrintTicket(services.provider, result, nullptr, scope, again, &againError)))
      std::abort();
  }

  // A filter merges a part's ticket into the scope above it.
  CComPtr<IXMLDOMDocument2> delta = fuzzing::LoadTicket(deltaBytes, deltaSize);
  if (!delta) return 0;
  bool loaded = true;
  if (nul) {
    CComPtr<IStream> base = fuzzing::StreamOf(baseBytes, baseSize);
    loaded = SUCCEEDED(services.manager.LoadBaseTicket(base));
  }
  if (loaded) {
    for (int scope : {2, 1, 0}) services.manager.MergeDelta(scope, delta);
    IXMLDOMDocument2* page = nullptr;
    services.manager.GetTicket(0, &page);
  }
  // Back to the default base for the next input.
  CComPtr<IStream> defaultsStream = fuzzing::StreamOf(defaults.data(), defaults.size());
  services.manager.LoadBaseTicket(defaultsStream);
  return 0;
}
