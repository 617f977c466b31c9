/*
 * Overlays what a print ticket says about the page watermark onto a settings structure that
 * already holds defaults, writing a field when the ticket supplies a value for it.
 * ReadPageWatermark checks its pointers and runs Read under CatchHresult, which turns errors
 * raised while building queries into a returned HRESULT. Read takes the feature's on/off state and
 * its switches first, then goes on to the title and the three entries if the data property exists.
 * ReadEntry is driven by kFields, whose order is part of the behaviour because the first missing
 * value ends an entry.
 */
#include "filters/preparation/watermark_settings.h"

#include "framework/xd_exception.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

bool Same(BSTR text, const WCHAR* expected) {
  return VarBstrCmp(text, CComBSTR(expected), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// SysStringLen gives the length, so zeros inside the text are kept; a null BSTR becomes an empty
// string.
std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

CComBSTR PrivatePropertyQuery(CPrintTicketDoc* ticket, const WCHAR* name) {
  CXPathBuilder query(ticket->PsfPrefix());
  RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), name));
  return CComBSTR(query.Query());
}

// Sub-feature option mapped by two names to 0 and 1; others leave *field.
void ReadSwitch(CPrintTicketDoc* ticket, const WCHAR* name, const WCHAR* zero, const WCHAR* one, int32_t* field) {
  // The option may carry either prefix.
  CComBSTR option;
  INT isPrivate = 0;
  if (FAILED(ticket->GetSubFeatureOption(ticket->PskPrefix(), u"PageWatermark", ticket->PrivatePrefix(), name,
                                         &option, &isPrivate))) {
    return;
  }
  if (Same(option, zero)) *field = 0;
  if (Same(option, one)) *field = 1;
}

enum class Kind { kInt, kText, kType, kShort, kByte };
// The kind decides which member pointer ReadEntry dereferences, so a row must fill the pointer
// that matches its kind. A kByte row fills none, because ReadEntry writes bmpLightness directly.
struct Field {
  const WCHAR* name;
  Kind kind;
  int32_t WatermarkEntry::*number = nullptr;
  std::u16string WatermarkEntry::*text = nullptr;
  int16_t WatermarkEntry::*shortNumber = nullptr;
};
// Names are looked up exactly as spelled here, PostionX included; a changed spelling finds no node
// and so ends the entry at that row.
const Field kFields[] = {
    {u"ID", Kind::kInt, &WatermarkEntry::id},
    {u"Type", Kind::kType, &WatermarkEntry::type},
    {u"PostionX", Kind::kInt, &WatermarkEntry::positionX},
    {u"PostionY", Kind::kInt, &WatermarkEntry::positionY},
    {u"FontColor", Kind::kInt, &WatermarkEntry::fontColor},
    {u"FontSize", Kind::kInt, &WatermarkEntry::fontSize},
    {u"Text", Kind::kText, nullptr, &WatermarkEntry::text},
    {u"Angle", Kind::kShort, nullptr, nullptr, &WatermarkEntry::angle},
    {u"FontName", Kind::kText, nullptr, &WatermarkEntry::fontName},
    {u"FontItalicStyle", Kind::kInt, &WatermarkEntry::fontItalic},
    {u"FontBoldStyle", Kind::kInt, &WatermarkEntry::fontBold},
    {u"Filename", Kind::kText, nullptr, &WatermarkEntry::filename},
    {u"Scaling", Kind::kShort, nullptr, nullptr, &WatermarkEntry::scaling},
    {u"SubData", Kind::kInt, &WatermarkEntry::subData},
    {u"BmpLightness", Kind::kByte},
};

// The entry property `name`; its sub-properties are looked up inside it.
void ReadEntry(CPrintTicketDoc* ticket, const WCHAR* name, WatermarkEntry* entry) {
  CComBSTR entryQuery = PrivatePropertyQuery(ticket, name);
  if (FAILED(ticket->HasNode(entryQuery))) return;
  for (const Field& field : kFields) {
    CXPathBuilder query(ticket->PsfPrefix());
    RaiseIfFailed(query.Append(entryQuery));
    RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), field.name));
    CComBSTR value;
    // Fields read before the gap stay set. With ID to Text present and Angle absent, the text is
    // taken, while angle and all later rows keep what they had, even if the ticket states them.
    if (ticket->GetNodeValueText(query.Query(), &value) != S_OK) return;
    switch (field.kind) {
      case Kind::kInt:
        // _wtoi gives 0 for text that is not a number, and that 0 replaces the default.
        entry->*field.number = _wtoi(value);
        break;
      case Kind::kText:
        entry->*field.text = Text(value);
        break;
      case Kind::kType:
        // An unknown type name matches none of the three and leaves the type as it was; reading
        // then goes on with the next row.
        if (Same(value, u"Text")) entry->type = kWatermarkText;
        if (Same(value, u"Bitmap")) entry->type = kWatermarkBitmap;
        if (Same(value, u"None")) entry->type = kWatermarkNone;
        break;
      case Kind::kShort:
        // Values wrap to 16 bits: both -45 and 65491 end as -45, and 70000 ends as 4464.
        entry->*field.shortNumber = static_cast<int16_t>(static_cast<uint16_t>(_wtoi(value)));
        break;
      case Kind::kByte:
        // The low byte is taken as signed: 200 is stored as -56.
        entry->bmpLightness = static_cast<int8_t>(static_cast<uint8_t>(_wtoi(value)));
        break;
    }
  }
}

HRESULT Read(CPrintTicketDoc* ticket, WatermarkSettings* settings) {
  CComBSTR option;
  INT isPrivate = 0;
  if (SUCCEEDED(ticket->GetFeatureOption(ticket->PskPrefix(), u"PageWatermark", &option, &isPrivate))) {
    if (Same(option, u"Off")) settings->enabled = 0;
    if (Same(option, u"On")) settings->enabled = 1;
  }
  ReadSwitch(ticket, u"LayoutOrder", u"Background", u"Foreground", &settings->layoutOrder);
  ReadSwitch(ticket, u"OverlayMethod", u"Transparent", u"Opaque", &settings->overlayMethod);
  ReadSwitch(ticket, u"OutlineTxt", u"Off", u"On", &settings->outlineText);
  ReadSwitch(ticket, u"CustomSettings", u"Off", u"On", &settings->customSettings);

  HRESULT hr = ticket->HasNode(PrivatePropertyQuery(ticket, u"PageWatermarkData"));
  // A ticket without the data property is normal: the switches read above stand and the entries
  // keep their defaults.
  if (hr == E_NOTFOUND) return S_OK;
  if (FAILED(hr)) return hr;
  CComBSTR title;
  // A missing title is no error; the entries are read all the same.
  if (ticket->GetNodeValueText(PrivatePropertyQuery(ticket, u"Title"), &title) == S_OK) settings->title = Text(title);
  ReadEntry(ticket, u"WatermarkSettings", &settings->allPages);
  ReadEntry(ticket, u"CustomWatermarkSettingsFirst", &settings->firstPage);
  ReadEntry(ticket, u"CustomWatermarkSettingsOther", &settings->otherPages);
  return S_OK;
}

}  // namespace

HRESULT ReadPageWatermark(CPrintTicketDoc* ticket, WatermarkSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return CatchHresult([&] { return Read(ticket, settings); });
}
