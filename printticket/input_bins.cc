/*
 * Translates between the bin features of a ticket's XML and row numbers of one fixed table.
 * Reading looks an option up by name and namespace flag and overlays the result on the caller's
 * settings; writing removes the old feature, builds a new one from the row and appends it to the
 * root element. The helpers raise on a failed call, and the public functions run them inside
 * CatchHresult to hand the failure back as an HRESULT.
 */
#include "printticket/input_bins.h"

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

struct BinRow {
  const WCHAR* name;
  bool isPrivate;
};
// The position is the row number, so the order must match InputBinIndex: TrayID1 stands ninth
// because kBinTrayId1 is 8.
const BinRow kBins[kBinCount] = {
    {u"AutoSelect", false}, {u"SameTray", true}, {u"Tray1", true},   {u"Tray2", true},   {u"Tray3", true},
    {u"Tray4", true},       {u"Tray5", true},    {u"Tray6", true},   {u"TrayID1", true}, {u"TrayID2", true},
    {u"TrayID3", true},     {u"TrayID4", true},  {u"Manual", false}, {u"MPTray", true},
};
constexpr const WCHAR* kPageBin = u"PageInputBin";
constexpr const WCHAR* kSecondBin = u"JobInput2ndBin";
constexpr const WCHAR* kBinData = u"PageInputBinData";

// Splits a query result three ways: E_NOTFOUND and success codes other than S_OK mean absent, S_OK
// means present, and any other failure is raised.
bool Found(HRESULT hr) {
  if (hr == E_NOTFOUND) return false;
  RaiseIfFailed(hr);
  return hr == S_OK;
}

bool Same(BSTR a, const WCHAR* b) { return VarBstrCmp(a, CComBSTR(b), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ; }

// The bin a feature names into *slot; `reset` when it names none of the table.
void ReadSlot(CPrintTicketDoc* doc, const WCHAR* prefix, const WCHAR* feature, int32_t reset, int32_t* slot) {
  if (!prefix) return;  // the namespace is not declared: the feature cannot be there
  CComBSTR option;
  INT isPrivate = 0;
  if (!Found(doc->GetFeatureOption(prefix, feature, &option, &isPrivate))) return;
  // A row of -1 covers both an unknown name and a known one in the wrong namespace, so Tray1 given
  // in psk resets the slot.
  const int32_t row = FindInputBin(option, isPrivate != 0);
  *slot = row >= 0 ? row : reset;
}

void RemoveAll(CPrintTicketDoc* doc, const WCHAR* query) {
  // The query runs afresh after each removal and the loop ends when it matches nothing, so
  // RemoveNode has to take the match out of the queried tree.
  for (;;) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = doc->SelectNode(query, &node);
    RaiseIfFailed(hr);
    if (hr != S_OK || !node) return;
    RaiseIfFailed(doc->RemoveNode(node));
  }
}

void AppendToRoot(CPrintTicketDoc* doc, IXMLDOMNode* child) {
  CComPtr<IXMLDOMNode> root;
  RaiseIfFailed(doc->GetRootElement(&root));
  if (!root) RaiseIfFailed(E_FAIL);
  RaiseIfFailed(root->appendChild(child, nullptr));
}

}  // namespace

const WCHAR* InputBinName(int32_t index) { return index >= 0 && index < kBinCount ? kBins[index].name : nullptr; }
bool InputBinIsPrivate(int32_t index) { return index >= 0 && index < kBinCount && kBins[index].isPrivate; }

int32_t FindInputBin(const WCHAR* name, bool isPrivate) {
  if (!name) return -1;
  CComBSTR text(name);
  for (int32_t i = 0; i < kBinCount; ++i) {
    // Names are unique in the table, so the first match settles the answer: Manual with isPrivate
    // true stops at row 12 and gives -1.
    if (Same(text, kBins[i].name)) return kBins[i].isPrivate == isPrivate ? i : -1;
  }
  return -1;
}

HRESULT ReadInputBins(CPrintTicketDoc* ticket, InputBinSettings* s) {
  if (!ticket || !s) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    ReadSlot(ticket, ticket->PskPrefix(), kPageBin, kBinAutoSelect, &s->bin[0]);
    ReadSlot(ticket, ticket->PrivatePrefix(), kSecondBin, kBinSameTray, &s->bin[1]);
    if (!ticket->PrivatePrefix()) return S_OK;
    CXPathBuilder query(ticket->PsfPrefix());
    RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), kBinData));
    if (!Found(ticket->HasNode(query.Query()))) return S_OK;
    // Added to the same builder, this extends the path to the SecondBinData nested inside
    // PageInputBinData.
    RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), u"SecondBinData"));
    CComBSTR value;
    if (Found(ticket->GetNodeValueText(query.Query(), &value)) && value) {
      // A value that is present sets the flag either way; without one the caller's flag stays as
      // it was.
      s->secondBinInvalid = Same(value, u"InvalidSecondBinData");
    }
    return S_OK;
  });
}

HRESULT WriteInputBins(CPrintTicketDoc* ticket, const InputBinSettings& s, uint32_t mask) {
  if (!ticket) return E_POINTER;
  // Both slots are checked before the ticket is touched, so E_INVALIDARG leaves it unchanged. A
  // slot outside the mask may hold any number.
  for (int slot = 0; slot < 2; ++slot) {
    if ((mask & (1u << slot)) && !InputBinName(s.bin[slot])) return E_INVALIDARG;
  }
  return CatchHresult([&]() -> HRESULT {
    // Must come first: the queries and properties below use PrivatePrefix(), which is null while
    // the namespace is undeclared.
    RaiseIfFailed(ticket->DeclarePrivatePrefix());
    if (mask & 1u) {
      RaiseIfFailed(ticket->RemoveFeature(kPageBin));
      CComPtr<IXMLDOMElement> feature, option;
      RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, kPageBin, InputBinIsPrivate(s.bin[0]),
                                                    InputBinName(s.bin[0]), &feature, &option));
      AppendToRoot(ticket, feature);
    }
    if (mask & 2u) {
      CXPathBuilder query(ticket->PsfPrefix());
      RaiseIfFailed(query.AddFeature(ticket->PrivatePrefix(), kSecondBin));
      RemoveAll(ticket, query.Query());
      CComPtr<IXMLDOMElement> feature, option;
      RaiseIfFailed(ticket->CreateFeatureWithOption(TRUE, kSecondBin, InputBinIsPrivate(s.bin[1]),
                                                    InputBinName(s.bin[1]), &feature, &option));
      AppendToRoot(ticket, feature);
    }
    // The mask does not govern this part, and a false flag leaves an existing PageInputBinData
    // alone.
    if (s.secondBinInvalid) {
      CXPathBuilder query(ticket->PsfPrefix());
      RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), kBinData));
      RemoveAll(ticket, query.Query());
      CComPtr<IXMLDOMElement> data, sub;
      RaiseIfFailed(ticket->CreateProperty(ticket->PrivatePrefix(), kBinData, &data));
      RaiseIfFailed(ticket->CreatePropertyWithValue(ticket->PrivatePrefix(), u"SecondBinData", u"string",
                                                    u"InvalidSecondBinData", &sub, nullptr));
      RaiseIfFailed(data->appendChild(sub, nullptr));
      AppendToRoot(ticket, data);
    }
    return S_OK;
  });
}

HRESULT ClearSeparateTrayMode(CPrintTicketDoc* ticket) {
  if (!ticket) return E_POINTER;
  // Without these prefixes the setting cannot be named in the ticket, and the path below could not
  // be built.
  if (!ticket->PrivatePrefix() || !ticket->PsfPrefix()) return S_OK;
  return CatchHresult([&]() -> HRESULT {
    CXPathBuilder query(ticket->PsfPrefix());
    RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), u"JobSettingData"));
    RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), u"SeparateTrayMode"));
    CWideBuffer value;
    // The format puts no colon between prefix and Value, so PsfPrefix() has to bring its own.
    value.Format(u"%s/%sValue", query.Query(), ticket->PsfPrefix());
    CComPtr<IXMLDOMNodeList> nodes;
    RaiseIfFailed(ticket->SelectNodes(value.Get(), &nodes));
    for (;;) {
      CComPtr<IXMLDOMNode> node;
      HRESULT hr = nodes->nextNode(&node);
      RaiseIfFailed(hr);
      if (hr != S_OK || !node) break;
      // Only the text changes and the elements stay in place, so one query serves the whole walk,
      // unlike in RemoveAll.
      RaiseIfFailed(node->put_text(CComBSTR(u"Off")));
    }
    return S_OK;
  });
}
