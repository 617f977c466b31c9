/*
 * Implements the PrintTicket provider's calls on top of a process-wide table of printer
 * descriptions and the tree functions that parse, merge, fit and serialize tickets. A printer is
 * looked up when a provider is opened; the handle then carries its own reference to the
 * description, so later calls don't touch the table. Ticket calls check their arguments first,
 * then work inside Guarded: read the streams into trees, merge, fit to the printer, and only then
 * write or convert the result.
 */
#include "platform/ptprovider/prntvpt.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/ptprovider/devmode_convert.h"
#include "platform/ptprovider/print_capabilities.h"
#include "platform/ptprovider/printer_features.h"
#include "platform/ptprovider/pt_text.h"
#include "platform/ptprovider/ticket_merge.h"
#include "platform/text/utf_convert.h"

using namespace ptprovider;

// External linkage comes from the extern declaration in the header; a const array defined without
// it would be private to this file.
const WCHAR kPTDefaultPrinterName[] = u"Generic Laser Printer";

// An open provider: the printer's description as it was when opened.
struct PTProvider {
  // Kept besides the description because BuildDevMode takes the name as well.
  std::u16string printerName;
  // Shared ownership keeps the description alive when the name is registered anew or removed while
  // this provider is open.
  std::shared_ptr<const PrinterDescription> printer;
};

namespace {

struct Registry {
  // Guards the map only; the descriptions are const and are read without it.
  std::mutex lock;
  std::map<std::u16string, std::shared_ptr<const PrinterDescription>> printers;
};

// C++ makes the first call's initialization thread-safe, but callers must take the lock themselves
// before using the map.
Registry& Printers() {
  static Registry* registry = new Registry;  // outlives every provider and static destructor
  return *registry;
}

// Relies on the scopes being consecutive: 0, 1 and 2 pass, while -1 or 3 cast to the enum fails.
bool ValidScope(int scope) { return scope >= kPTPageScope && scope <= kPTJobScope; }

// Runs before the argument checks, so even an early E_HANDLE leaves a null message. The old
// pointer is overwritten, not freed: a caller reusing the variable must free its message first.
void ClearMessage(BSTR* message) {
  ForgetErrorMessage();
  if (message) *message = nullptr;
}

// Runs `body`, turning exceptions into HRESULTs: nothing crosses the API.
template <class Body>
HRESULT Guarded(BSTR* message, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetErrorMessage(message, "out of memory");
    return E_OUTOFMEMORY;
  } catch (...) {
    SetErrorMessage(message, "internal failure of the PrintTicket provider");
    return E_UNEXPECTED;
  }
}

// Reads and parses a ticket; a fault gives `formatError` with its description.
HRESULT ReadTicket(IStream* stream, HRESULT formatError, const char* what, XmlNode* out,
                   BSTR* message) {
  std::string bytes;
  HRESULT hr = ReadStreamLimited(stream, kMaxTicketBytes, &bytes);
  if (hr == E_OUTOFMEMORY) {
    SetErrorMessage(message, std::string(what) + " is larger than " + std::to_string(kMaxTicketBytes) + " bytes");
    return formatError;
  }
  // Other read failures keep the stream's own code, so the caller can tell a broken stream from a
  // bad ticket.
  if (FAILED(hr)) {
    SetErrorMessage(message, std::string(what) + " could not be read");
    return hr;
  }
  std::string error;
  // The message joins both parts, as in "the delta ticket is not a valid PrintTicket: " followed
  // by the parser's reason.
  if (!ParseSchemaDocument(bytes, "PrintTicket", out, &error)) {
    SetErrorMessage(message, std::string(what) + " is not a valid PrintTicket: " + error);
    return formatError;
  }
  return S_OK;
}

// The document is serialized completely before the first write, so an exception while building it
// leaves the stream untouched; a failing write may leave part of it behind.
HRESULT WriteDocument(IStream* stream, const XmlNode& root, BSTR* message) {
  HRESULT hr = WriteStreamAll(stream, SerializeSchemaDocument(root));
  if (FAILED(hr)) SetErrorMessage(message, "the result could not be written");
  return hr;
}

// The printer's defaults with `ticket` (may be null) merged in and fitted.
HRESULT EffectiveTicket(const PTProvider& p, IStream* ticket, int scope, XmlNode* out, BSTR* message,
                        bool* replaced) {
  *out = DefaultTicket(*p.printer);
  if (ticket) {
    XmlNode delta;
    HRESULT hr = ReadTicket(ticket, E_PRINTTICKET_FORMAT, "the ticket", &delta, message);
    if (FAILED(hr)) return hr;
    MergeInto(out, delta);
  }
  // Must follow the merge, since the ticket can bring in options the printer lacks, and
  // ReadTicketSettings expects a fitted ticket.
  bool r = FitTicketToPrinter(*p.printer, scope, out);
  if (replaced) *replaced = r;
  return S_OK;
}

}  // namespace

HRESULT PTRegisterPrinter(LPCWSTR name, LPCWSTR ppdPath, BSTR* errorMessage) {
  ClearMessage(errorMessage);
  return Guarded(errorMessage, [&]() -> HRESULT {
    if (!name || !*name) {
      SetErrorMessage(errorMessage, "a printer needs a name");
      return E_INVALIDARG;
    }
    // The description is loaded before the lock is taken: other threads don't wait for the file,
    // and a failed load leaves an earlier registration of the name in place.
    std::shared_ptr<const PrinterDescription> printer = EmbeddedPrinter();
    if (ppdPath) {
      std::string error;
      HRESULT hr = LoadPpdPrinter(xps_utf::Utf16ToUtf8(ppdPath), &printer, &error);
      if (FAILED(hr)) {
        SetErrorMessage(errorMessage, error);
        return hr;
      }
    }
    Registry& r = Printers();
    std::lock_guard<std::mutex> hold(r.lock);
    r.printers[name] = std::move(printer);
    return S_OK;
  });
}

HRESULT PTUnregisterPrinter(LPCWSTR name) {
  // Guarded because building the map's string key from the name can throw.
  return Guarded(nullptr, [&]() -> HRESULT {
    if (!name) return E_INVALIDARG;
    Registry& r = Printers();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.printers.erase(name) ? S_OK : S_FALSE;
  });
}

HRESULT PTOpenProvider(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider) {
  if (!provider) return E_POINTER;
  *provider = nullptr;
  return Guarded(nullptr, [&]() -> HRESULT {
    if (!printerName || !*printerName || version < 1) return E_INVALIDARG;
    // Owned here until release() below, so the error returns and exceptions free it.
    auto p = std::make_unique<PTProvider>();
    p->printerName = printerName;
    {
      Registry& r = Printers();
      std::lock_guard<std::mutex> hold(r.lock);
      auto it = r.printers.find(p->printerName);
      if (it != r.printers.end()) p->printer = it->second;
    }
    // Tried after the table, so a printer registered under the default name takes precedence; once
    // it is unregistered, the name opens the embedded printer again.
    if (!p->printer && p->printerName == kPTDefaultPrinterName) p->printer = EmbeddedPrinter();
    if (!p->printer) return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    *provider = p.release();
    return S_OK;
  });
}

HRESULT PTCloseProvider(HPTPROVIDER provider) {
  if (!provider) return E_HANDLE;
  // Drops this handle's reference to the description, which is freed here if it was the last one.
  // The handle must not be in use by another call.
  delete provider;
  return S_OK;
}

HRESULT PTMergeAndValidatePrintTicket(HPTPROVIDER provider, IStream* base, IStream* delta,
                                      EPrintTicketScope scope, IStream* result,
                                      BSTR* errorMessage) {
  ClearMessage(errorMessage);
  if (!provider) return E_HANDLE;
  if (!base || !result) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  return Guarded(errorMessage, [&]() -> HRESULT {
    XmlNode merged;
    // The base isn't laid over the printer's defaults as in EffectiveTicket; FitTicketToPrinter
    // adds the features missing for the scope.
    HRESULT hr = ReadTicket(base, E_PRINTTICKET_FORMAT, "the base ticket", &merged, errorMessage);
    if (FAILED(hr)) return hr;
    if (delta) {
      XmlNode d;
      hr = ReadTicket(delta, E_DELTA_PRINTTICKET_FORMAT, "the delta ticket", &d, errorMessage);
      if (FAILED(hr)) return hr;
      MergeInto(&merged, d);
    }
    // Fitting comes before the cut to scope, so a replacement counts as a conflict even if
    // LimitToScope then drops that feature.
    bool replaced = FitTicketToPrinter(*provider->printer, scope, &merged);
    LimitToScope(&merged, scope);
    hr = WriteDocument(result, merged, errorMessage);
    if (FAILED(hr)) return hr;
    // Both are success codes other than S_OK, so callers should test with SUCCEEDED and not
    // compare with S_OK.
    return replaced ? S_PT_CONFLICT_RESOLVED : S_PT_NO_CONFLICT;
  });
}

HRESULT PTGetPrintCapabilities(HPTPROVIDER provider, IStream* ticket, IStream* capabilities,
                               BSTR* errorMessage) {
  ClearMessage(errorMessage);
  if (!provider) return E_HANDLE;
  if (!capabilities) return E_POINTER;
  return Guarded(errorMessage, [&]() -> HRESULT {
    XmlNode effective;
    // Job scope fills in all the features the settings are read from; the null argument discards
    // whether options were replaced.
    HRESULT hr = EffectiveTicket(*provider, ticket, kPTJobScope, &effective, errorMessage, nullptr);
    if (FAILED(hr)) return hr;
    TicketSettings settings = ReadTicketSettings(*provider->printer, effective);
    return WriteDocument(capabilities, BuildPrintCapabilities(*provider->printer, settings), errorMessage);
  });
}

HRESULT PTConvertPrintTicketToDevMode(HPTPROVIDER provider, IStream* ticket,
                                      EDefaultDevmodeType baseType, EPrintTicketScope scope,
                                      ULONG* size, PDEVMODEW* devmode, BSTR* errorMessage) {
  ClearMessage(errorMessage);
  // Cleared ahead of the checks, so a rejected call leaves no stale pointer or size for the caller
  // to free or read.
  if (devmode) *devmode = nullptr;
  if (size) *size = 0;
  if (!provider) return E_HANDLE;
  if (!size || !devmode) return E_POINTER;
  if (!ValidScope(scope) || (baseType != kUserDefaultDevmode && baseType != kPrinterDefaultDevmode))
    return E_INVALIDARG;
  return Guarded(errorMessage, [&]() -> HRESULT {
    XmlNode effective;
    HRESULT hr = EffectiveTicket(*provider, ticket, kPTJobScope, &effective, errorMessage, nullptr);
    if (FAILED(hr)) return hr;
    TicketSettings settings = ReadTicketSettings(*provider->printer, effective);
    return BuildDevMode(*provider->printer, provider->printerName, settings, size, devmode);
  });
}

HRESULT PTConvertDevModeToPrintTicket(HPTPROVIDER provider, ULONG size, PDEVMODEW devmode,
                                      EPrintTicketScope scope, IStream* ticket) {
  if (!provider) return E_HANDLE;
  if (!devmode || !ticket) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  return Guarded(nullptr, [&]() -> HRESULT {
    XmlNode delta;
    std::string error;
    if (!DevModeToTicketDelta(*provider->printer, devmode, size, &delta, &error)) return E_INVALIDARG;
    // The defaults lie underneath, so settings the delta doesn't mention still get a value.
    XmlNode result = DefaultTicket(*provider->printer);
    MergeInto(&result, delta);
    FitTicketToPrinter(*provider->printer, scope, &result);
    LimitToScope(&result, scope);
    return WriteStreamAll(ticket, SerializeSchemaDocument(result));
  });
}

HRESULT PTGetDefaultPrintTicket(HPTPROVIDER provider, IStream* ticket, BSTR* errorMessage) {
  ClearMessage(errorMessage);
  if (!provider) return E_HANDLE;
  if (!ticket) return E_POINTER;
  return Guarded(errorMessage, [&]() -> HRESULT {
    return WriteDocument(ticket, DefaultTicket(*provider->printer), errorMessage);
  });
}

HRESULT PTReleaseMemory(void* buffer) {
  // CoTaskMemFree ignores null, and the buffer must come from the COM task allocator.
  CoTaskMemFree(buffer);
  return S_OK;
}
