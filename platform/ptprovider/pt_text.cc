/*
 * Keeps one last error message per thread, with an optional BSTR copy for the caller, and moves
 * whole byte strings through streams that may transfer less than asked per call.
 */
#include "platform/ptprovider/pt_text.h"

#include <new>

#include "platform/text/utf_convert.h"

namespace ptprovider {

namespace {
std::string& ThreadMessage() {
  thread_local std::string message;
  return message;
}
}  // namespace

const std::string& LastErrorMessage() { return ThreadMessage(); }

void ForgetErrorMessage() { ThreadMessage().clear(); }

void SetErrorMessage(BSTR* out, const std::string& message) {
  try {
    ThreadMessage() = message;
  } catch (const std::bad_alloc&) {
    ThreadMessage().clear();
  }
  if (!out) return;
  // Frees the previous message, so *out must be null or a valid BSTR on entry, never
  // uninitialized.
  SysFreeString(*out);
  std::u16string wide = xps_utf::Utf8ToUtf16(message);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HRESULT ReadStreamLimited(IStream* stream, size_t maxBytes, std::string* out) {
  if (!stream || !out) return E_POINTER;
  out->clear();
  char buffer[65536];
  try {
    for (;;) {
      ULONG n = 0;
      HRESULT hr = stream->Read(buffer, sizeof buffer, &n);
      if (FAILED(hr)) return hr;
      if (n == 0) return S_OK;
      if (n > sizeof buffer) return STG_E_READFAULT;
      // Checked before appending, so exactly maxBytes still passes and out never grows beyond it.
      if (out->size() + n > maxBytes) {
        out->clear();
        return E_OUTOFMEMORY;
      }
      out->append(buffer, n);
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return E_OUTOFMEMORY;
  }
}

HRESULT WriteStreamAll(IStream* stream, const std::string& bytes) {
  if (!stream) return E_POINTER;
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = bytes.size() - done;
    // Keeps the count within a 32-bit ULONG: 2.5 GiB takes at least three writes.
    if (chunk > 0x40000000) chunk = 0x40000000;
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data() + done, static_cast<ULONG>(chunk), &written);
    if (FAILED(hr)) return hr;
    // A successful write of nothing would otherwise repeat this loop forever.
    if (written == 0) return STG_E_MEDIUMFULL;
    done += written;
  }
  return S_OK;
}

}  // namespace ptprovider
