/*
 * Reads PrintTicket files and has the PrintTicket provider check, complete or merge them. Each
 * public function opens its own provider handle for the printer, passes texts to the provider as
 * streams and reads the result back into a string. The first failing HRESULT decides the outcome:
 * it goes through Fail, which builds the message and returns false. UserDefaultTicketFromFile
 * builds on PrinterDefaultTicket, and three of the four functions go through Merge.
 */
#include "host/job/printer_tickets.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/pipeline/hresult_text.h"
#include "host/pipeline/utf.h"
#include "platform/ptprovider/prntvpt.h"

namespace xpshost {
namespace {

// An open provider for the printer; closed with the object.
class ProviderHandle {
 public:
  // A constructor cannot return the HRESULT, so it is kept for status(), which callers check
  // before they use get().
  explicit ProviderHandle(const std::u16string& printer) { hr_ = PTOpenProvider(printer.c_str(), 1, &h_); }
  ~ProviderHandle() {
    if (h_) PTCloseProvider(h_);
  }
  // A copy would close the same handle a second time.
  ProviderHandle(const ProviderHandle&) = delete;
  ProviderHandle& operator=(const ProviderHandle&) = delete;
  HPTPROVIDER get() const { return h_; }
  HRESULT status() const { return hr_; }

 private:
  HPTPROVIDER h_ = nullptr;
  HRESULT hr_ = E_FAIL;
};

// Prefers the provider's own error text and falls back to a description of the HRESULT. It returns
// false so that callers can write "return Fail(...)".
bool Fail(const std::string& what, HRESULT hr, const CComBSTR& error, std::string* fault) {
  *fault = what + ": " + (error ? Utf16ToUtf8(error.Get()) : DescribeHresult(hr));
  return false;
}

CComPtr<IStream> StreamOf(const std::string& text) {
  CComPtr<IStream> s;
  CreateStreamOnBytes(text.data(), text.size(), &s);
  return s;
}

std::string TextOf(IStream* s) {
  // Writing left the stream's position at the end, so reading must first go back to the start.
  LARGE_INTEGER zero{0};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buffer[4096];
  ULONG n = 0;
  while (SUCCEEDED(s->Read(buffer, sizeof buffer, &n)) && n > 0) out.append(buffer, n);
  return out;
}

bool ReadFile(const std::string& path, std::string* text, std::string* fault) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *fault = path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  char buffer[65536];
  // The last read usually comes up short and sets the fail state, yet its bytes count. A file of
  // 70000 bytes gives 65536, then a failed read with a gcount of 4464, then 0, which ends the
  // loop.
  while (f.read(buffer, sizeof buffer) || f.gcount() > 0) {
    text->append(buffer, static_cast<size_t>(f.gcount()));
    // Tested after each block, so an oversized file is given up at most one buffer past the limit.
    // Exactly 4194304 bytes still pass.
    if (text->size() > kMaxTicketFileBytes) {
      *fault = path + ": larger than a PrintTicket can be";
      return false;
    }
  }
  return true;
}

// Merges `delta` (may be empty) into `base` and returns the provider's result.
bool Merge(const ProviderHandle& p, const std::string& base, const std::string& delta, std::string* out,
           BSTR* error, HRESULT* hr) {
  CComPtr<IStream> result;
  *hr = CreateStreamOnHGlobal(nullptr, TRUE, &result);
  if (FAILED(*hr)) return false;
  // An empty delta becomes a null stream, which tells the provider there is nothing to merge; it
  // then only validates the base.
  CComPtr<IStream> b = StreamOf(base), d = delta.empty() ? CComPtr<IStream>() : StreamOf(delta);
  *hr = PTMergeAndValidatePrintTicket(p.get(), b, d, kPTJobScope, result, error);
  if (FAILED(*hr)) return false;
  *out = TextOf(result);
  return true;
}

}  // namespace

bool PrinterDefaultTicket(const std::u16string& printer, std::string* xml, std::string* fault) {
  ProviderHandle p(printer);
  CComBSTR error;
  HRESULT hr = p.status();
  CComPtr<IStream> stream;
  // Each step runs only if the one before succeeded, so hr still holds the first failure when it
  // is tested below.
  if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (SUCCEEDED(hr)) hr = PTGetDefaultPrintTicket(p.get(), stream, &error);
  if (FAILED(hr)) return Fail("the printer's default PrintTicket cannot be made", hr, error, fault);
  *xml = TextOf(stream);
  return true;
}

bool UserDefaultTicketFromFile(const std::u16string& printer, const std::string& path,
                               std::string* xml, std::string* fault) {
  std::string text, defaults;
  if (!ReadFile(path, &text, fault)) return false;
  if (!PrinterDefaultTicket(printer, &defaults, fault)) return false;
  ProviderHandle p(printer);
  CComBSTR error;
  HRESULT hr = p.status();
  // The printer's defaults are the base and the file is the delta, so the file's settings win and
  // the defaults fill in the rest. If the provider did not open, Merge is skipped and hr keeps
  // that error.
  if (FAILED(hr) || !Merge(p, defaults, text, xml, &error, &hr))
    return Fail(path + " is not a usable default PrintTicket", hr, error, fault);
  return true;
}

bool JobTicketFromFile(const std::u16string& printer, const std::string& path, std::string* xml,
                       std::string* fault) {
  std::string text, checked;
  if (!ReadFile(path, &text, fault)) return false;
  ProviderHandle p(printer);
  CComBSTR error;
  HRESULT hr = p.status();
  // The file is the base and there is no delta. The provider's version in checked is thrown away;
  // the caller gets the text as it was read.
  if (FAILED(hr) || !Merge(p, text, std::string(), &checked, &error, &hr))
    return Fail(path + " is not a usable PrintTicket", hr, error, fault);
  *xml = std::move(text);
  return true;
}

bool JobCapabilities(const std::u16string& printer, const std::string& defaultTicket,
                     const std::string& jobTicket, std::string* capabilities, std::string* fault) {
  ProviderHandle p(printer);
  CComBSTR error;
  HRESULT hr = p.status();
  std::string merged;
  // The job ticket is the delta, so its settings override the default ticket's. The capabilities
  // below are asked for the merged ticket, not for either input.
  if (FAILED(hr) || !Merge(p, defaultTicket, jobTicket, &merged, &error, &hr))
    return Fail("the job's PrintTicket cannot be merged", hr, error, fault);
  CComPtr<IStream> out;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &out);
  CComPtr<IStream> ticket = StreamOf(merged);
  if (SUCCEEDED(hr)) hr = PTGetPrintCapabilities(p.get(), ticket, out, &error);
  if (FAILED(hr)) return Fail("the printer's capabilities cannot be made", hr, error, fault);
  *capabilities = TextOf(out);
  return true;
}

}  // namespace xpshost
