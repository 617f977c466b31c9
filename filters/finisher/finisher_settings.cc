#include "filters/finisher/finisher_settings.h"

#include <string>

#include "framework/xd_exception.h"
#include "printticket/print_ticket_doc.h"

namespace {

// Names from tickets compare exactly and case-sensitively.
bool Is(BSTR name, const WCHAR* expected) {
  CComBSTR text(expected);
  return VarBstrCmp(name, text, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Mirror pair codes as tickets state them.
enum MirrorOption { kMirrorWidth = 0, kMirrorHeight = 1, kMirrorNone = 2 };

// psk:PageMirrorImage; a failed or unknown reading leaves None.
int ReadMirror(CPrintTicketDoc& doc) {
  CComBSTR option;
  if (FAILED(doc.GetFeatureOption(doc.PskPrefix(), u"PageMirrorImage", &option, nullptr))) return kMirrorNone;
  if (Is(option, u"MirrorImageWidth")) return kMirrorWidth;
  if (Is(option, u"MirrorImageHeight")) return kMirrorHeight;
  return kMirrorNone;
}

// An On/Off option into *on; absence and other names leave it.
HRESULT ReadOnOff(HRESULT query, BSTR option, bool* on) {
  if (query == E_NOTFOUND) return S_OK;
  if (FAILED(query)) return query;
  if (Is(option, u"On")) *on = true;
  if (Is(option, u"Off")) *on = false;
  return S_OK;
}

// mirrorCode of the (mirror, reverse) pair: a reversed page is turned half.
int MirrorCode(int mirror, bool reverse) {
  switch (mirror) {
    case kMirrorWidth: return reverse ? 2 : 1;
    case kMirrorHeight: return reverse ? 1 : 2;
    default: return reverse ? 3 : 0;
  }
}

HRESULT Compute(CPrintTicketManager* manager, const WCHAR* privateNamespace, IXMLDOMDocument2* ticket,
                FinisherSettings* settings) {
  CPrintTicketDoc doc(u"PrintTicket", privateNamespace, ticket);

  PageGeometry geometry;
  HRESULT hr = ReadPageGeometry(&doc, &geometry);
  if (FAILED(hr)) return hr;

  const int mirror = ReadMirror(doc);
  // Option names of private features may carry either prefix.
  INT isPrivate = 0;
  bool reverse = false;
  CComBSTR option;
  hr = doc.GetFeatureOption(doc.PrivatePrefix(), u"PageReverseImage", &option, &isPrivate);
  hr = ReadOnOff(hr, option, &reverse);
  if (FAILED(hr)) return hr;

  bool cutOutLines = false;
  CComBSTR cutOption;
  hr = doc.GetSubFeatureOption(doc.PskPrefix(), u"PagePoster", doc.PrivatePrefix(), u"PagePrintCutOutLine",
                               &cutOption, &isPrivate);
  hr = ReadOnOff(hr, cutOption, &cutOutLines);
  if (FAILED(hr)) return hr;

  settings->cutOutLines = cutOutLines;
  if (cutOutLines && FAILED(QueryImageableRecord(manager, ticket, &settings->area))) {
    settings->area = ImageableRecord();
  }
  settings->mirrorCode = MirrorCode(mirror, reverse);
  if (geometry.transverseMode == 1) {
    settings->rotate = geometry.orientation == kOrientationLandscape ? 2 : 1;
  }
  if (settings->rotate != 0) {
    // The paper travels turned: the ticket states it as it goes through.
    const std::u16string name = geometry.mediaName;
    geometry.SetMedia(name.c_str(), geometry.height, geometry.width, geometry.mediaNameIsPrivate);
    geometry.orientation = kOrientationPortrait;
    WritePageGeometry(&doc, geometry);
    settings->ticketChanged = true;
  }
  return S_OK;
}

}  // namespace

HRESULT ComputeFinisherSettings(CPrintTicketManager* manager, const WCHAR* privateNamespace,
                                IXMLDOMDocument2* ticket, FinisherSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return CatchHresult([&] { return Compute(manager, privateNamespace, ticket, settings); });
}
