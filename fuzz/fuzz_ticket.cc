// The PrintTicket reader on any bytes as a merged page ticket: the queries a
// filter makes of it (CPrintTicketDoc), the page geometry, the Finisher's
// settings (which ask the provider for the capabilities of that ticket), and
// the provider's own reading of it: capabilities and the DEVMODE.
#include <cstdint>
#include <new>

#include "filters/finisher/finisher_settings.h"
#include "framework/xd_exception.h"
#include "fuzz/ticket_support.h"
#include "printticket/page_geometry.h"
#include "printticket/print_ticket_doc.h"

namespace {

const WCHAR* const kFeatures[] = {u"PageMediaSize",   u"PageOrientation", u"PageMirrorImage", u"PagePoster",
                                  u"JobNUpAllDocumentsContiguously", u"DocumentNUp", u"PageResolution",
                                  u"JobDuplexAllDocumentsContiguously", u"PageOutputColor"};

void Query(IXMLDOMDocument2* doc) {
  try {
    CPrintTicketDoc ticket(u"PrintTicket", kPrivateKeywordsNamespaceUri, doc);
    for (const WCHAR* feature : kFeatures) {
      ticket.HasFeature(feature);
      CComBSTR option;
      INT isPrivate = 0;
      if (ticket.GetFeatureOption(ticket.PskPrefix(), feature, &option, &isPrivate) == S_OK && option) {
        ticket.StripPrefix(&option, &isPrivate);
      }
      CComBSTR sub;
      ticket.GetSubFeatureOption(ticket.PskPrefix(), feature, ticket.PrivatePrefix(), u"PagePrintCutOutLine",
                                 &sub, &isPrivate);
    }
    INT value = 0;
    ticket.GetScoredPropertyInt(u"PageMediaSize", u"MediaSizeWidth", &value);
    ticket.GetScoredPropertyInt(u"PageMediaSize", u"MediaSizeHeight", &value);
    CComBSTR text;
    ticket.GetScoredPropertyText(u"PageResolution", u"ResolutionX", &text);
    PageGeometry geometry;
    if (SUCCEEDED(ReadPageGeometry(&ticket, &geometry))) WritePageGeometry(&ticket, geometry);
    ticket.DeclarePrivatePrefix();
    ticket.RemoveFeature(u"DocumentNUp");
    ticket.RemoveParameterInit(u"JobCopiesAllDocuments");
  } catch (const CXDException&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::TicketServices& services = fuzzing::TicketServices::Get();
  CComPtr<IXMLDOMDocument2> doc = fuzzing::LoadTicket(data, size);
  if (!doc) return 0;
  Query(doc);

  // The Finisher's settings, on a fresh copy (the queries above changed it).
  CComPtr<IXMLDOMDocument2> page = fuzzing::LoadTicket(data, size);
  FinisherSettings settings;
  ComputeFinisherSettings(&services.manager, kPrivateKeywordsNamespaceUri, page, &settings);

  CComPtr<IStream> ticket = fuzzing::StreamOf(data, size);
  CComPtr<IStream> capabilities = fuzzing::EmptyStream();
  CComBSTR error;
  PTGetPrintCapabilities(services.provider, ticket, capabilities, &error);
  for (EPrintTicketScope scope : {kPTPageScope, kPTJobScope}) {
    fuzzing::Rewind(ticket);
    ULONG devmodeSize = 0;
    PDEVMODEW devmode = nullptr;
    CComBSTR message;
    if (SUCCEEDED(PTConvertPrintTicketToDevMode(services.provider, ticket, kUserDefaultDevmode, scope,
                                                &devmodeSize, &devmode, &message))) {
      // The DEVMODE made from a ticket converts back.
      CComPtr<IStream> back = fuzzing::EmptyStream();
      PTConvertDevModeToPrintTicket(services.provider, devmodeSize, devmode, scope, back);
    }
    PTReleaseMemory(devmode);
  }
  return 0;
}
