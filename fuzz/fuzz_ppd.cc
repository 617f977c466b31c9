// The PPD reader on any bytes as a printer description file: register the
// printer, open a provider for it, and ask for what a job asks of it: the
// default ticket, the capabilities, a merge of a ticket that asks for
// landscape, two-sided printing and a custom size, and the DEVMODE both ways.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "platform/ptprovider/prntvpt.h"

namespace {

// The custom size holds no numbers itself: each ScoredProperty refers to a ParameterInit further
// down. Print Schema lengths are in microns, so 100000 by 150000 asks for 100 mm by 150 mm.
const char kDelta[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "version=\"1\">"
    "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"
    "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\"/>"
    "</psf:Feature>"
    "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
    "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/>"
    "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
    "<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty></psf:Option></psf:Feature>"
    "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">100000"
    "</psf:Value></psf:ParameterInit>"
    "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">150000"
    "</psf:Value></psf:ParameterInit>"
    "</psf:PrintTicket>";

// Converts a ticket to a DEVMODE and that DEVMODE back to a ticket. It rewinds the stream itself,
// so callers may pass one already read, but must rewind before using it again.
void ToDevMode(HPTPROVIDER provider, IStream* ticket) {
  fuzzing::Rewind(ticket);
  ULONG size = 0;
  PDEVMODEW devmode = nullptr;
  CComBSTR error;
  if (SUCCEEDED(PTConvertPrintTicketToDevMode(provider, ticket, kUserDefaultDevmode, kPTJobScope, &size,
                                              &devmode, &error))) {
    CComPtr<IStream> back = fuzzing::EmptyStream();
    PTConvertDevModeToPrintTicket(provider, size, devmode, kPTJobScope, back);
  }
  // Stands outside the if so that it runs on failure too; the null start value keeps it from being
  // given a stray pointer.
  PTReleaseMemory(devmode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const WCHAR kName[] = u"fuzzed printer";
  fuzzing::MemoryFile file(data, size);
  std::u16string path(file.path().begin(), file.path().end());
  CComBSTR message;
  // Bytes that do not read as a printer description end the run here, as an ordinary result.
  if (FAILED(PTRegisterPrinter(kName, path.c_str(), &message))) return 0;
  HPTPROVIDER provider = nullptr;
  if (FAILED(PTOpenProvider(kName, 1, &provider))) std::abort();  // registered, so it opens
  // Every input uses the same name, so it is freed for the next one as soon as the provider is
  // open. The calls below need only the provider handle.
  PTUnregisterPrinter(kName);

  CComPtr<IStream> defaults = fuzzing::EmptyStream();
  CComBSTR error;
  if (SUCCEEDED(PTGetDefaultPrintTicket(provider, defaults, &error))) {
    fuzzing::Rewind(defaults);
    CComPtr<IStream> capabilities = fuzzing::EmptyStream();
    PTGetPrintCapabilities(provider, defaults, capabilities, &error);
    ToDevMode(provider, defaults);

    // The conversion above has read this stream, and the merge needs the base ticket from its
    // start.
    fuzzing::Rewind(defaults);
    // The size leaves out the terminating NUL, which is no part of the markup.
    CComPtr<IStream> delta = fuzzing::StreamOf(kDelta, sizeof kDelta - 1);
    CComPtr<IStream> merged = fuzzing::EmptyStream();
    if (SUCCEEDED(PTMergeAndValidatePrintTicket(provider, defaults, delta, kPTJobScope, merged, &error))) {
      fuzzing::Rewind(merged);
      CComPtr<IStream> mergedCapabilities = fuzzing::EmptyStream();
      PTGetPrintCapabilities(provider, merged, mergedCapabilities, &error);
      ToDevMode(provider, merged);
    }
  }
  // Reached whether or not the default ticket or the merge succeeded, so each opened provider is
  // closed.
  PTCloseProvider(provider);
  return 0;
}
