/*
 * Copies private properties of a print ticket into a JobInfoSettings record, driven by one table.
 * Each row names a parent property, a sub-property and the member that receives its text.
 * ReadJobInfo checks the pointers and turns thrown failures into an HRESULT; Read walks the rows
 * in order, tests the parent, fetches the text and passes it to Apply for conversion. Fields
 * filled before a failure keep their new values.
 */
#include "printticket/job_info.h"

#include "framework/xd_exception.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

enum class Kind { kString, kInteger, kShort, kSwitch };

// Just one of the three member pointers is set in a row, and it must be the one that Apply uses
// for the kind: text for kString, number for kInteger and kSwitch, shortNumber for kShort.
struct SubProperty {
  const WCHAR* parent;
  const WCHAR* name;
  Kind kind;
  std::u16string JobInfoSettings::*text = nullptr;
  int32_t JobInfoSettings::*number = nullptr;
  int16_t JobInfoSettings::*shortNumber = nullptr;
};

const SubProperty kSubProperties[] = {
    {u"JobInfoData", u"DefaultUserName", Kind::kString, &JobInfoSettings::defaultUserName},
    {u"JobInfoData", u"ComputerName", Kind::kString, &JobInfoSettings::computerName},
    {u"JobInfoData", u"NetBIOSDomainName", Kind::kString, &JobInfoSettings::domainName},
    {u"JobInfoData", u"CodePage", Kind::kInteger, nullptr, &JobInfoSettings::codePage},
    {u"JobSettingData", u"SeparateTrayMode", Kind::kSwitch, nullptr, &JobInfoSettings::separateTrayMode},
    {u"JobSettingData", u"DivideCondition", Kind::kString, &JobInfoSettings::divideCondition},
    {u"JobSettingData", u"BandingPortraitFlag", Kind::kShort, nullptr, nullptr,
     &JobInfoSettings::bandingPortraitFlag},
    {u"JobSettingData", u"BandingPortraitSize", Kind::kShort, nullptr, nullptr,
     &JobInfoSettings::bandingPortraitSize},
    {u"JobSettingData", u"BandingLandscapeFlag", Kind::kShort, nullptr, nullptr,
     &JobInfoSettings::bandingLandscapeFlag},
    {u"JobSettingData", u"BandingLandscapeSize", Kind::kShort, nullptr, nullptr,
     &JobInfoSettings::bandingLandscapeSize},
    {u"JobSecretFunctionData", u"HalftoneReduction", Kind::kSwitch, nullptr,
     &JobInfoSettings::halftoneReduction},
    {u"JobSecretFunctionData", u"DraftMode", Kind::kSwitch, nullptr, &JobInfoSettings::draftMode},
};

CComBSTR PropertyQuery(CPrintTicketDoc* ticket, const WCHAR* name) {
  CXPathBuilder query(ticket->PsfPrefix());
  RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), name));
  return CComBSTR(query.Query());
}

// Flags of 0 make the comparison case-sensitive, and VarBstrCmp treats a null BSTR as an empty
// string.
bool Same(BSTR text, const WCHAR* expected) {
  return VarBstrCmp(text, CComBSTR(expected), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

void Apply(const SubProperty& sub, BSTR text, JobInfoSettings* settings) {
  switch (sub.kind) {
    case Kind::kString:
      settings->*sub.text = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
      break;
    case Kind::kInteger:
      settings->*sub.number = _wtoi(text);
      break;
    case Kind::kShort:
      // Keeps the low 16 bits and reads them as signed: 40000 becomes -25536.
      settings->*sub.shortNumber = static_cast<int16_t>(static_cast<uint16_t>(_wtoi(text)));
      break;
    case Kind::kSwitch:
      if (Same(text, u"Off")) settings->*sub.number = 0;
      if (Same(text, u"On")) settings->*sub.number = 1;
      break;
  }
}

HRESULT Read(CPrintTicketDoc* ticket, JobInfoSettings* settings) {
  const WCHAR* parent = nullptr;
  bool parentPresent = false;
  for (const SubProperty& sub : kSubProperties) {
    // Compares literal addresses, not text. Rows of one parent stand together so that its presence
    // is queried once; equal literals at different addresses would only repeat the query.
    if (parent != sub.parent) {
      parent = sub.parent;
      HRESULT hr = ticket->HasNode(PropertyQuery(ticket, parent));
      if (FAILED(hr) && hr != E_NOTFOUND) return hr;
      parentPresent = hr != E_NOTFOUND;
    }
    if (!parentPresent) continue;
    CComBSTR text;
    HRESULT hr = ticket->GetNodeValueText(PropertyQuery(ticket, sub.name), &text);
    if (hr == E_NOTFOUND || hr == S_FALSE) continue;
    if (FAILED(hr)) return hr;
    Apply(sub, text, settings);
  }
  return S_OK;
}

}  // namespace

HRESULT ReadJobInfo(CPrintTicketDoc* ticket, JobInfoSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return CatchHresult([&] { return Read(ticket, settings); });
}
