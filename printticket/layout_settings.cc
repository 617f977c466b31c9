/*
 * Translates layout features of a print ticket to and from plain records. Reader bodies run inside
 * RunReader and writer bodies inside RunWriter, which turn thrown failures into HRESULTs, so the
 * bodies can raise freely. Options are matched by their position in the tables, and those
 * positions are the numbers stored in the records. Writers first remove the old features and then
 * build new ones in the same DOM, without rolling back if a step fails. AdjustBookletDuplex works
 * on the records alone and reports which of them changed.
 */
#include "printticket/layout_settings.h"

#include <exception>
#include <new>
#include <string>

#include "framework/xd_exception.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

constexpr const WCHAR* kNUpFeature = u"JobNUpAllDocumentsContiguously";
constexpr const WCHAR* kDocumentNUpFeature = u"DocumentNUp";
constexpr const WCHAR* kBindingFeature = u"JobBindAllDocuments";
constexpr const WCHAR* kDocumentBindingFeature = u"DocumentBinding";
constexpr const WCHAR* kDuplexFeature = u"JobDuplexAllDocumentsContiguously";
constexpr const WCHAR* kDocumentDuplexFeature = u"DocumentDuplex";
constexpr const WCHAR* kDuplexData = u"JobDuplexData";

// The positions in these tables are the values of the record fields, so reordering one changes
// both reading and writing: BottomLeft stands at 3, which is kBottomLeft.
const WCHAR* const kDirections[] = {u"RightBottom", u"BottomRight", u"LeftBottom", u"BottomLeft"};
const WCHAR* const kBorderLines[] = {u"None", u"SolidLine", u"BreakLine"};
const WCHAR* const kBindingKinds[] = {u"BindBottom", u"BindLeft", u"BindRight",
                                      u"BindTop",    u"Booklet",  u"BookletReverseFlip"};
const WCHAR* const kOffOn[] = {u"Off", u"On"};
const WCHAR* const kUnits[] = {u"microns", u"inches"};
const WCHAR* const kBookletMethods[] = {u"AllPagesAtOnce", u"DivideIntoSets"};
struct DuplexRow {
  const WCHAR* option;
  const WCHAR* mode;  // DuplexMode value, null for OneSided
  int32_t modeCode;
};
// The row number is the DuplexKind. ReadDuplex relies on row 0 being OneSided and on each
// two-sided option taking two adjacent rows, starting at 1 and 3, with Automatic first.
const DuplexRow kDuplexRows[] = {
    {u"OneSided", nullptr, kDuplexModeNone},
    {u"TwoSidedShortEdge", u"Automatic", kDuplexAutomatic},
    {u"TwoSidedShortEdge", u"Manual", kDuplexManual},
    {u"TwoSidedLongEdge", u"Automatic", kDuplexAutomatic},
    {u"TwoSidedLongEdge", u"Manual", kDuplexManual},
};
// Parameters the binding writer replaces.
const WCHAR* const kBindingParameters[] = {u"JobBindAllDocumentsGutter", u"DocumentBindingGutter",
                                           u"JobBindBookletDivideSheets", u"DocumentBindBookletDivideSheets"};

bool Same(const WCHAR* a, const WCHAR* b) {
  CComBSTR left(a), right(b);
  return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

// Returns the first match, or -1 for a null name or one that is not in the table. Callers test for
// a negative index before storing, so that an unknown option keeps the value already in the
// record.
template <size_t N>
int IndexIn(BSTR name, const WCHAR* const (&table)[N]) {
  if (!name) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (Same(name, table[i])) return static_cast<int>(i);
  }
  return -1;
}

// An absent element is no failure; anything else is raised.
bool Found(HRESULT hr) {
  if (hr == E_NOTFOUND) return false;
  RaiseIfFailed(hr);
  // Other success codes, such as S_FALSE, also count as absent.
  return hr == S_OK;
}

// *field = index of the sub-feature's option in `table`, unchanged when the
// sub-feature is absent or its option is not in the table.
template <size_t N>
void ReadSubOption(CPrintTicketDoc* doc, const WCHAR* feature, const WCHAR* sub, const WCHAR* const (&table)[N],
                   int32_t* field) {
  CComBSTR option;
  INT isPrivate = 0;
  if (!Found(doc->GetSubFeatureOption(doc->PskPrefix(), feature, doc->PrivatePrefix(), sub, &option, &isPrivate))) {
    return;
  }
  const int index = IndexIn(option, table);
  if (index >= 0) *field = index;
}

// Value text of the node that `build` selects; false when absent.
template <class Build>
bool ReadValue(CPrintTicketDoc* doc, Build&& build, BSTR* text) {
  CXPathBuilder query(doc->PsfPrefix());
  build(query);
  if (!query.Query()) return false;
  return Found(doc->GetNodeValueText(query.Query(), text)) && *text;
}

// Runs a reader body: thrown failures become the result.
template <class Body>
HRESULT RunReader(CPrintTicketDoc* ticket, void* record, Body&& body) {
  if (!ticket || !record) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    body();
    return S_OK;
  });
}

// Runs a writer body: a standard-library exception gives E_FAIL.
template <class Body>
HRESULT RunWriter(CPrintTicketDoc* ticket, Body&& body) {
  if (!ticket) return E_POINTER;
  try {
    return CatchHresult([&]() -> HRESULT {
      CComPtr<IXMLDOMNode> root;
      HRESULT hr = ticket->GetRootElement(&root);
      if (FAILED(hr)) return hr;
      if (!root) return E_FAIL;
      // Declared before the body runs, since the bodies name elements with PrivatePrefix().
      RaiseIfFailed(ticket->DeclarePrivatePrefix());
      body(root.Get());
      return S_OK;
    });
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

void Append(IXMLDOMNode* parent, IXMLDOMNode* child) { RaiseIfFailed(parent->appendChild(child, nullptr)); }

// A feature with its option appended to `parent`; the option is handed out.
CComPtr<IXMLDOMElement> AppendFeature(CPrintTicketDoc* doc, IXMLDOMNode* parent, bool featurePrivate,
                                      const WCHAR* name, bool optionPrivate, const WCHAR* option) {
  CComPtr<IXMLDOMElement> feature, element;
  RaiseIfFailed(doc->CreateFeatureWithOption(featurePrivate, name, optionPrivate, option, &feature, &element));
  Append(parent, feature);
  return element;
}

// Every private ParameterInit of that name, removed.
void RemovePrivateParameter(CPrintTicketDoc* doc, const WCHAR* name) {
  // The name is removed under the psk prefix as well as the private one; a null prefix is skipped.
  for (const WCHAR* prefix : {doc->PrivatePrefix(), doc->PskPrefix()}) {
    if (!prefix) continue;
    CXPathBuilder query(doc->PsfPrefix());
    RaiseIfFailed(query.AddParameterInit(prefix, name));
    // Removes one match and queries again until none is left, so duplicates go too: two equal
    // parameters under one prefix take three queries. The loop ends only because RemoveNode takes
    // the node out of the tree that the query searches.
    for (;;) {
      CComPtr<IXMLDOMNode> node;
      HRESULT hr = doc->SelectNode(query.Query(), &node);
      RaiseIfFailed(hr);
      if (hr != S_OK || !node) break;
      RaiseIfFailed(doc->RemoveNode(node));
    }
  }
}

void AppendStringScored(CPrintTicketDoc* doc, IXMLDOMNode* parent, const WCHAR* prefix, const WCHAR* name,
                        const WCHAR* value) {
  CComPtr<IXMLDOMElement> scored;
  RaiseIfFailed(doc->CreateScoredPropertyWithValue(prefix, name, u"string", value, &scored, nullptr));
  Append(parent, scored);
}

void AppendStringProperty(CPrintTicketDoc* doc, IXMLDOMNode* parent, const WCHAR* name, const WCHAR* value) {
  CComPtr<IXMLDOMElement> property;
  RaiseIfFailed(doc->CreatePropertyWithValue(doc->PrivatePrefix(), name, u"string", value, &property, nullptr));
  Append(parent, property);
}

}  // namespace

HRESULT ReadNUp(CPrintTicketDoc* ticket, NUpSettings* s) {
  return RunReader(ticket, s, [&] {
    if (!Found(ticket->HasFeature(kNUpFeature))) {
      // pagesPerSheet and direction keep the caller's values when the feature is absent.
      s->scope = -1;
    } else {
      INT pages = 0;
      if (Found(ticket->GetScoredPropertyInt(kNUpFeature, u"PagesPerSheet", &pages))) {
        // A count of zero or less is read as one page per sheet, but scope is not touched: with a
        // default record, a ticket that states 0 gives pagesPerSheet 1 and scope -1.
        if (pages <= 0) {
          s->pagesPerSheet = 1;
        } else {
          s->pagesPerSheet = pages;
          s->scope = 0;
          CComBSTR direction;
          INT isPrivate = 0;
          if (Found(ticket->GetSubFeatureOption(ticket->PskPrefix(), kNUpFeature, ticket->PskPrefix(),
                                                u"PresentationDirection", &direction, &isPrivate))) {
            const int index = IndexIn(direction, kDirections);
            if (index >= 0) s->direction = index;
          }
        }
      }
    }
    ReadSubOption(ticket, kNUpFeature, u"BorderLine", kBorderLines, &s->borderLine);
  });
}

HRESULT ReadPoster(CPrintTicketDoc* ticket, PosterSettings* s) {
  return RunReader(ticket, s, [&] {
    INT sheets = 0;
    // Reset first, so an absent or non-positive count replaces the caller's value with 0 instead
    // of leaving it.
    s->sheetsPerPage = 0;
    if (Found(ticket->GetScoredPropertyInt(u"PagePoster", u"SheetsPerPage", &sheets)) && sheets > 0) {
      s->sheetsPerPage = sheets;
    }
  });
}

HRESULT ReadBinding(CPrintTicketDoc* ticket, BindingSettings* s) {
  return RunReader(ticket, s, [&] {
    CComBSTR option;
    INT isPrivate = 0;  // BookletReverseFlip is the driver's own keyword
    if (Found(ticket->GetFeatureOption(ticket->PskPrefix(), kBindingFeature, &option, &isPrivate))) {
      // Set before the option is looked up in the table, so an unknown option gives scope 0 with
      // kind, gutter and dependOnDuplex left as they were.
      s->scope = 0;
      const int kind = IndexIn(option, kBindingKinds);
      if (kind >= 0) {
        s->kind = kind;
        INT gutter = 0;
        if (Found(ticket->GetScoredPropertyInt(kBindingFeature, u"BindingGutter", &gutter))) {
          s->gutter = gutter;
          CComBSTR depend;
          if (ReadValue(ticket,
                        [&](CXPathBuilder& q) {
                          RaiseIfFailed(q.AddFeature(ticket->PskPrefix(), kBindingFeature));
                          RaiseIfFailed(q.AddScoredProperty(ticket->PrivatePrefix(), u"DependOnDuplex"));
                        },
                        &depend)) {
            // Only the exact text False clears the flag; another value sets it to 1. The property
            // is looked at only when a gutter was found.
            s->dependOnDuplex = !Same(depend, u"False");
          }
        }
      }
    }
    ReadSubOption(ticket, kBindingFeature, u"BindingGutterControl", kOffOn, &s->gutterControl);
    ReadSubOption(ticket, kBindingFeature, u"BindingUnit", kUnits, &s->unit);
    ReadSubOption(ticket, kBindingFeature, u"BookletPrintingMethod", kBookletMethods, &s->bookletMethod);
    CComBSTR sheets;
    // The sheet count is a ParameterInit outside the feature, so it is read even when the ticket
    // has no binding feature. _wtoi gives 0 for text that does not start with a number.
    if (ReadValue(ticket,
                  [&](CXPathBuilder& q) {
                    RaiseIfFailed(q.AddParameterInit(ticket->PrivatePrefix(), u"JobBindBookletDivideSheets"));
                  },
                  &sheets)) {
      s->divideSheets = _wtoi(sheets);
    }
    CComBSTR control;
    if (ReadValue(ticket,
                  [&](CXPathBuilder& q) {
                    RaiseIfFailed(q.AddFeature(ticket->PskPrefix(), kBindingFeature));
                    RaiseIfFailed(q.AddProperty(ticket->PrivatePrefix(), u"BindingOptionControl"));
                  },
                  &control)) {
      const int index = IndexIn(control, kOffOn);
      if (index >= 0) s->optionControl = index;
    }
  });
}

HRESULT ReadDuplex(CPrintTicketDoc* ticket, DuplexSettings* s) {
  return RunReader(ticket, s, [&] {
    CComBSTR option;
    // Without the feature the reader stops here, and JobDuplexData is not looked at.
    if (!Found(ticket->GetFeatureOption(ticket->PskPrefix(), kDuplexFeature, &option, nullptr))) {
      s->scope = -1;
      return;
    }
    s->scope = 0;
    if (Same(option, kDuplexRows[0].option)) {
      s->kind = kOneSided;
    } else {
      CComBSTR mode;
      const bool modeRead = Found(ticket->GetScoredPropertyText(kDuplexFeature, u"DuplexMode", &mode)) && mode;
      // Visits the first row of each two-sided pair, 1 and 3. TwoSidedLongEdge with Manual matches
      // at row 3; the inner loop then fails on row 3 and matches on row 4, giving kind 4 and mode
      // 2. With a missing or unknown mode, kind stays on the Automatic row while mode is
      // kDuplexModeNone. An option in neither pair leaves kind and mode alone.
      for (int row = 1; row < 5; row += 2) {
        if (!Same(option, kDuplexRows[row].option)) continue;
        s->kind = row;
        s->mode = kDuplexModeNone;
        if (!modeRead) break;
        for (int r = row; r < row + 2; ++r) {
          if (Same(mode, kDuplexRows[r].mode)) {
            s->kind = r;
            s->mode = kDuplexRows[r].modeCode;
            break;
          }
        }
        break;
      }
    }
    CXPathBuilder dataQuery(ticket->PsfPrefix());
    RaiseIfFailed(dataQuery.AddProperty(ticket->PrivatePrefix(), kDuplexData));
    if (dataQuery.Query() && Found(ticket->HasNode(dataQuery.Query()))) {
      CComBSTR tray;
      // Once the block exists, printFirstPaper and subMode are both reset before they are read, so
      // a missing or unknown value inside it gives 0 rather than the caller's default.
      s->printFirstPaper = 0;
      if (ReadValue(ticket,
                    [&](CXPathBuilder& q) {
                      RaiseIfFailed(q.AddProperty(ticket->PrivatePrefix(), kDuplexData));
                      RaiseIfFailed(q.AddProperty(ticket->PrivatePrefix(), u"TraySeparationMode"));
                    },
                    &tray)) {
        s->printFirstPaper = Same(tray, u"DuplexPrintFirstPaper") ? 1 : 0;
      }
      CComBSTR sub;
      s->subMode = kDuplexModeNone;
      if (ReadValue(ticket,
                    [&](CXPathBuilder& q) {
                      RaiseIfFailed(q.AddProperty(ticket->PrivatePrefix(), kDuplexData));
                      RaiseIfFailed(q.AddProperty(ticket->PrivatePrefix(), u"DuplexModeSubData"));
                    },
                    &sub)) {
        if (Same(sub, u"Automatic")) s->subMode = kDuplexAutomatic;
        if (Same(sub, u"Manual")) s->subMode = kDuplexManual;
      }
    }
  });
}

HRESULT WriteNUp(CPrintTicketDoc* ticket, const NUpSettings& s) {
  return RunWriter(ticket, [&](IXMLDOMNode* root) {
    RaiseIfFailed(ticket->RemoveFeature(kNUpFeature));
    RaiseIfFailed(ticket->RemoveFeature(kDocumentNUpFeature));
    // Scope is not consulted here: a page count of zero or less means that the features are only
    // removed.
    if (s.pagesPerSheet <= 0) return;
    CComPtr<IXMLDOMElement> feature, option;
    RaiseIfFailed(ticket->CreateFeature(FALSE, kNUpFeature, &feature, &option));
    Append(root, feature);
    CComPtr<IXMLDOMElement> pages;
    RaiseIfFailed(ticket->CreateIntScoredProperty(ticket->PskPrefix(), u"PagesPerSheet", s.pagesPerSheet, &pages,
                                                  nullptr));
    Append(option, pages);
    // Out-of-range values fall back to the defaults, whereas WriteDuplex and WriteBinding reject a
    // kind outside their tables: direction 7 is written as RightBottom.
    const int direction = s.direction >= 0 && s.direction < 4 ? s.direction : kRightBottom;
    const int border = s.borderLine >= 0 && s.borderLine < 3 ? s.borderLine : kBorderSolid;
    AppendFeature(ticket, feature, false, u"PresentationDirection", false, kDirections[direction]);
    AppendFeature(ticket, feature, true, u"BorderLine", true, kBorderLines[border]);
  });
}

HRESULT WriteDuplex(CPrintTicketDoc* ticket, const DuplexSettings& s) {
  // Checked before RunWriter, so that a rejected record leaves the ticket untouched. The limits
  // keep kind inside the five rows of kDuplexRows.
  if ((s.scope != -1 && s.scope != 0) || s.kind < 0 || s.kind > 4 || s.mode < 0 || s.mode > 2) {
    return E_INVALIDARG;
  }
  return RunWriter(ticket, [&](IXMLDOMNode* root) {
    RaiseIfFailed(ticket->RemoveFeature(kDuplexFeature));
    RaiseIfFailed(ticket->RemoveFeature(kDocumentDuplexFeature));
    RaiseIfFailed(ticket->RemoveProperty(kDuplexData));
    if (s.scope != -1) {
      CComPtr<IXMLDOMElement> option =
          AppendFeature(ticket, root, false, kDuplexFeature, false, kDuplexRows[s.kind].option);
      // mode only decides whether DuplexMode is written; its text comes from the row of kind, so
      // kind 2 with mode 1 writes Manual. The OneSided row has a null text and must not get here.
      if (s.kind != kOneSided && s.mode != kDuplexModeNone) {
        AppendStringScored(ticket, option, ticket->PskPrefix(), u"DuplexMode", kDuplexRows[s.kind].mode);
      }
    }
    // Appended outside the scope test, so a record with scope -1 gets this block as well.
    CComPtr<IXMLDOMElement> data;
    RaiseIfFailed(ticket->CreateProperty(ticket->PrivatePrefix(), kDuplexData, &data));
    Append(root, data);
    AppendStringProperty(ticket, data, u"TraySeparationMode",
                         s.printFirstPaper ? u"DuplexPrintFirstPaper" : u"DuplexPrintFirstPage");
    if (s.subMode == kDuplexAutomatic || s.subMode == kDuplexManual) {
      AppendStringProperty(ticket, data, u"DuplexModeSubData", s.subMode == kDuplexAutomatic ? u"Automatic" : u"Manual");
    }
  });
}

HRESULT WriteBinding(CPrintTicketDoc* ticket, const BindingSettings& s) {
  // kind and unit are table subscripts below, so they are limited first. The check also applies
  // when scope is -1 and the features would only be removed.
  if ((s.scope != -1 && s.scope != 0) || s.kind < 0 || s.kind > 5 || s.unit < 0 || s.unit > 1) {
    return E_INVALIDARG;
  }
  return RunWriter(ticket, [&](IXMLDOMNode* root) {
    RaiseIfFailed(ticket->RemoveFeature(kBindingFeature));
    RaiseIfFailed(ticket->RemoveFeature(kDocumentBindingFeature));
    // Must come before the append at the end, so that the ticket does not keep an old
    // divide-sheets parameter beside the new one.
    for (const WCHAR* name : kBindingParameters) RemovePrivateParameter(ticket, name);
    if (s.scope == -1) return;
    CComPtr<IXMLDOMElement> feature, option;
    RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, kBindingFeature, s.kind == kBookletReverseFlip, kBindingKinds[s.kind], &feature,
                                                  &option));
    Append(root, feature);
    CComPtr<IXMLDOMElement> gutter;
    RaiseIfFailed(ticket->CreateIntScoredProperty(ticket->PskPrefix(), u"BindingGutter", s.gutter, &gutter, nullptr));
    Append(option, gutter);
    AppendStringScored(ticket, option, ticket->PrivatePrefix(), u"DependOnDuplex",
                       s.dependOnDuplex ? u"True" : u"False");
    // A nonzero switch counts as On, which keeps the subscript within the two entries.
    AppendStringProperty(ticket, feature, u"BindingOptionControl", kOffOn[s.optionControl ? 1 : 0]);
    AppendFeature(ticket, feature, true, u"BindingGutterControl", true, kOffOn[s.gutterControl ? 1 : 0]);
    AppendFeature(ticket, feature, true, u"BindingUnit", true, kUnits[s.unit]);
    AppendFeature(ticket, feature, true, u"BookletPrintingMethod", true, kBookletMethods[s.bookletMethod ? 1 : 0]);
    CComPtr<IXMLDOMElement> init;
    // Digits and the minus sign are ASCII, so widening each char to char16_t gives the same text.
    const std::string digits = std::to_string(s.divideSheets);
    const std::u16string text(digits.begin(), digits.end());
    const CComBSTR sheets(text.c_str());
    RaiseIfFailed(ticket->CreateParameter(ticket->PrivatePrefix(), u"JobBindBookletDivideSheets", u"integer",
                                          sheets, nullptr, &init));
    Append(root, init);
  });
}

// All four pointers are used without a test. The flags tell the caller which record changed;
// nothing is written to a ticket here.
void AdjustBookletDuplex(BindingSettings* binding, DuplexSettings* duplex, bool* rewriteDuplex,
                         bool* rewriteBinding) {
  *rewriteDuplex = false;
  *rewriteBinding = false;
  if (duplex->scope != -1) {
    const bool unfoldable = duplex->kind == kOneSided || duplex->kind == kLongEdgeAutomatic ||
                            duplex->kind == kLongEdgeManual;
    if (unfoldable && IsBookletKind(binding->kind)) {
      binding->kind = kBindLeft;
      binding->gutterControl = 0;
      *rewriteBinding = true;
    }
  } else if (binding->scope != -1 && IsBookletKind(binding->kind)) {
    duplex->scope = 0;
    // mode is not set. With a default record it stays kDuplexModeNone, so WriteDuplex writes
    // TwoSidedShortEdge without DuplexMode, and ReadDuplex turns that back into kind 1 and mode 0.
    duplex->kind = kShortEdgeAutomatic;
    *rewriteDuplex = true;
  }
}
