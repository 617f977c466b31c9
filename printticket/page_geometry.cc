/*
 * Moves paper settings between a PrintTicket document and a PageGeometry, and printable-area
 * figures from a PrintCapabilities document into an ImageableRecord. Reading overlays in three
 * steps, media, orientation and private data, so whatever the ticket leaves out keeps the caller's
 * value. Writing checks the codes first, removes the old elements, then appends new ones to the
 * root. One table of sub-properties drives both directions, which keeps names, kinds and fields in
 * step. Helpers raise through RaiseIfFailed, and CatchHresult turns that into the HRESULT the
 * public functions return.
 */
#include "printticket/page_geometry.h"

#include "framework/xd_exception.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/print_ticket_manager.h"
#include "printticket/ticket_text.h"
#include "printticket/xpath_builder.h"

using ticket_text::SameName;

namespace {

// The position is the PageOrientationCode, both when a name is read into a code and when a code is
// written as a name, so the order must match the enum.
const WCHAR* const kOrientationNames[] = {u"Landscape", u"Portrait", u"ReverseLandscape",
                                          u"ReversePortrait"};
// The position is thicknessType; the upper limit of 2 checked in WritePageGeometry has to follow
// the length of this list.
const WCHAR* const kThicknessNames[] = {u"Regular", u"Thick", u"Envelope"};
const WCHAR* const kUnitNames[] = {u"mm", u"inch"};  // index = customUnitType
const WCHAR* const kSwitchNames[] = {u"Off", u"On"};  // index = the flag

constexpr WCHAR kPageMediaSize[] = u"PageMediaSize";
constexpr WCHAR kPageOrientation[] = u"PageOrientation";
constexpr WCHAR kPageMediaSizeData[] = u"PageMediaSizeData";
constexpr WCHAR kMediaSizeWidth[] = u"MediaSizeWidth";
constexpr WCHAR kMediaSizeHeight[] = u"MediaSizeHeight";
constexpr WCHAR kWidthParameter[] = u"PageMediaSizeMediaSizeWidth";
constexpr WCHAR kHeightParameter[] = u"PageMediaSizeMediaSizeHeight";
constexpr WCHAR kCustomMediaSize[] = u"CustomMediaSize";

// Index of the first name equal to `text`, or -1.
template <size_t N>
int IndexOfName(const WCHAR* const (&names)[N], BSTR text) {
  for (size_t i = 0; i < N; ++i) {
    if (SameName(text, CComBSTR(names[i]))) return static_cast<int>(i);
  }
  // -1 lets callers keep a field's earlier value when the ticket uses a name they do not know.
  return -1;
}

// The sub-properties of PageMediaSizeData, in reading and writing order.
enum class SubKind { kUnit, kSwitch, kThickness, kInteger, kTemperature };
// One row serves both ApplySubProperty and WriteMediaData, and `kind` picks the conversion in
// each. A null `field` stands for customPaperTemp, which is int16_t and so cannot be reached
// through an int32_t member pointer.
struct SubProperty {
  const WCHAR* name;
  SubKind kind;
  int32_t PageGeometry::*field;
};
// A new row also tightens reading: ReadMediaData returns S_OK only if each row here has a node, so
// tickets written without the new one would read as S_SETTING_NOT_FOUND.
const SubProperty kSubProperties[] = {
    {u"CustomUnitType", SubKind::kUnit, &PageGeometry::customUnitType},
    {u"TransverseMode", SubKind::kSwitch, &PageGeometry::transverseMode},
    {u"ThicknessType", SubKind::kThickness, &PageGeometry::thicknessType},
    {u"UseFixedMargin", SubKind::kSwitch, &PageGeometry::useFixedMargin},
    {u"DocMarginLeft", SubKind::kInteger, &PageGeometry::docMarginLeft},
    {u"DocMarginRight", SubKind::kInteger, &PageGeometry::docMarginRight},
    {u"DocMarginTop", SubKind::kInteger, &PageGeometry::docMarginTop},
    {u"DocMarginBottom", SubKind::kInteger, &PageGeometry::docMarginBottom},
    {u"OutMarginLeft", SubKind::kInteger, &PageGeometry::outMarginLeft},
    {u"OutMarginRight", SubKind::kInteger, &PageGeometry::outMarginRight},
    {u"OutMarginTop", SubKind::kInteger, &PageGeometry::outMarginTop},
    {u"OutMarginBottom", SubKind::kInteger, &PageGeometry::outMarginBottom},
    {u"CustomPaperTemp", SubKind::kTemperature, nullptr},
};

// Query of Property <private>:<name>, anywhere in the document.
CComBSTR PrivatePropertyQuery(CPrintTicketDoc* ticket, const WCHAR* name) {
  CXPathBuilder query(ticket->PsfPrefix());
  RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), name));
  return CComBSTR(query.Query());
}

// Overlays one sub-property's text onto the geometry.
void ApplySubProperty(const SubProperty& sub, BSTR text, PageGeometry* geometry) {
  int index = -1;
  switch (sub.kind) {
    case SubKind::kUnit:
      index = IndexOfName(kUnitNames, text);
      break;
    case SubKind::kSwitch:
      index = IndexOfName(kSwitchNames, text);
      break;
    case SubKind::kThickness:
      index = IndexOfName(kThicknessNames, text);
      break;
    case SubKind::kInteger:
      // Text that does not begin with a number gives 0 and overwrites the field, unlike an unknown
      // name, which leaves it alone.
      geometry->*sub.field = _wtoi(text);
      return;
    case SubKind::kTemperature:
      // Keeps the low 16 bits: 70000 becomes 70000 - 65536 = 4464, while -3 passes through 65533
      // and comes out as -3 again.
      geometry->customPaperTemp = static_cast<int16_t>(static_cast<uint16_t>(_wtoi(text)));
      return;
  }
  // An unknown name, such as "cm" for the unit, leaves index at -1 and the field as it was.
  if (index >= 0) geometry->*sub.field = index;
}

// 1. Media size: the option's local name with both sizes, or nothing.
bool ReadMedia(CPrintTicketDoc* ticket, PageGeometry* geometry) {
  CComBSTR name;
  INT isPrivate = 0;
  HRESULT hr = ticket->GetFeatureOption(ticket->PskPrefix(), kPageMediaSize, &name, &isPrivate);
  if (hr == E_NOTFOUND) return false;
  // True means only that the feature was not absent. Another failure here, or a size that cannot
  // be read below, keeps the caller's media and does not make the result incomplete.
  if (FAILED(hr)) return true;
  INT width = 0;
  INT height = 0;
  // Both sizes go into locals first, so a ticket with a width but no height cannot leave a new
  // width beside an old height and name.
  if (SUCCEEDED(ticket->GetScoredPropertyInt(kPageMediaSize, kMediaSizeWidth, &width)) &&
      SUCCEEDED(ticket->GetScoredPropertyInt(kPageMediaSize, kMediaSizeHeight, &height))) {
    geometry->SetMedia(name, width, height, isPrivate);
  }
  return true;
}

// 2. Orientation by option name; returns false when the feature is absent.
bool ReadOrientation(CPrintTicketDoc* ticket, PageGeometry* geometry) {
  CComBSTR name;
  HRESULT hr = ticket->GetFeatureOption(ticket->PskPrefix(), kPageOrientation, &name, nullptr);
  if (hr == E_NOTFOUND) return false;
  if (FAILED(hr)) return true;
  int code = IndexOfName(kOrientationNames, name);
  // An unknown option name keeps the caller's orientation, yet the feature still counts as
  // present.
  if (code >= 0) geometry->orientation = code;
  return true;
}

// 3. Private media data: S_OK, S_SETTING_NOT_FOUND, or the first failure.
HRESULT ReadMediaData(CPrintTicketDoc* ticket, PageGeometry* geometry) {
  // This property gates the rest: without it no sub-property is looked up, even one that stands
  // elsewhere in the ticket.
  HRESULT hr = ticket->HasNode(PrivatePropertyQuery(ticket, kPageMediaSizeData));
  if (hr == E_NOTFOUND) return S_SETTING_NOT_FOUND;
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  for (const SubProperty& sub : kSubProperties) {
    CComBSTR text;
    hr = ticket->GetNodeValueText(PrivatePropertyQuery(ticket, sub.name), &text);
    if (hr == E_NOTFOUND) {
      // An absent row lowers the result but does not end the loop, so the rows after it are still
      // applied.
      result = S_SETTING_NOT_FOUND;
      continue;
    }
    if (FAILED(hr)) return hr;
    ApplySubProperty(sub, text, geometry);
  }
  return result;
}

// Appends `child` to `parent`; raises on failure.
void AppendTo(IXMLDOMNode* parent, IXMLDOMNode* child) {
  RaiseIfFailed(parent->appendChild(child, nullptr));
}

// MediaSizeWidth or MediaSizeHeight of the option: a plain integer value, or
// (for CustomMediaSize) a ParameterRef whose ParameterInit goes to the root.
void WriteMediaSize(CPrintTicketDoc* ticket, IXMLDOMNode* root, IXMLDOMElement* option,
                    const WCHAR* property, const WCHAR* parameter, int32_t value,
                    bool asParameter) {
  CComPtr<IXMLDOMElement> scored;
  if (!asParameter) {
    RaiseIfFailed(ticket->CreateIntScoredProperty(ticket->PskPrefix(), property, value, &scored,
                                                  nullptr));
    AppendTo(option, scored);
    return;
  }
  CComPtr<IXMLDOMElement> reference;
  CComPtr<IXMLDOMElement> init;
  // A parameter comes as two elements: the reference belongs inside the option's scored property,
  // the init with the actual value directly under the root.
  RaiseIfFailed(ticket->CreateIntParameter(parameter, value, &reference, &init));
  RaiseIfFailed(ticket->AppendScoredProperty(ticket->PskPrefix(), property, option, &scored));
  AppendTo(scored, reference);
  AppendTo(root, init);
}

// The private PageMediaSizeData property with its thirteen sub-properties.
HRESULT WriteMediaData(CPrintTicketDoc* ticket, IXMLDOMNode* root,
                       const PageGeometry& geometry) {
  const WCHAR* privatePrefix = ticket->PrivatePrefix();
  CComPtr<IXMLDOMElement> data;
  RaiseIfFailed(ticket->CreateProperty(privatePrefix, kPageMediaSizeData, &data));
  for (const SubProperty& sub : kSubProperties) {
    CComPtr<IXMLDOMElement> property;
    // The int16_t temperature widens with its sign, so -2 is written as -2.
    const int32_t value = sub.field ? geometry.*sub.field : geometry.customPaperTemp;
    const WCHAR* text = nullptr;
    switch (sub.kind) {
      case SubKind::kUnit:
        // Anything but 1 is written as entry 0, which keeps the index inside the table without a
        // range check; a unit of 5 would come out as "mm".
        text = kUnitNames[value == 1 ? 1 : 0];
        break;
      case SubKind::kSwitch:
        text = kSwitchNames[value == 1 ? 1 : 0];
        break;
      case SubKind::kThickness:
        // Indexed without a check here; WritePageGeometry has already refused values outside 0..2.
        text = kThicknessNames[value];
        break;
      case SubKind::kInteger:
      case SubKind::kTemperature:
        break;
    }
    // A null text marks the two numeric kinds, which are written as integers instead of strings.
    if (text) {
      RaiseIfFailed(ticket->CreatePropertyWithValue(privatePrefix, sub.name, u"string", text,
                                                    &property, nullptr));
    } else {
      RaiseIfFailed(ticket->CreateIntProperty(privatePrefix, sub.name, value, &property, nullptr));
    }
    AppendTo(data, property);
  }
  // Attached only once it is filled, so a failure in the loop leaves no half-built property under
  // the root.
  return root->appendChild(data, nullptr);
}

}  // namespace

const WCHAR* OrientationOptionName(int32_t code) {
  return code >= 0 && code < 4 ? kOrientationNames[code] : nullptr;
}

bool PageGeometry::SetMedia(const WCHAR* name, int32_t newWidth, int32_t newHeight,
                            int32_t isPrivate) {
  if (!name) return true;
  // The string assignment is the one step that can throw, so it comes first: if it does, the sizes
  // and the flag still belong to the old name.
  mediaName = name;
  width = newWidth;
  height = newHeight;
  mediaNameIsPrivate = isPrivate;
  return false;
}

HRESULT ReadPageGeometry(CPrintTicketDoc* ticket, PageGeometry* geometry) {
  if (!ticket || !geometry) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    bool complete = ReadMedia(ticket, geometry);
    // The call stands left of && so that orientation is read even when the media feature was
    // absent.
    complete = ReadOrientation(ticket, geometry) && complete;
    HRESULT hr = ReadMediaData(ticket, geometry);
    if (FAILED(hr)) return hr;
    return complete && hr == S_OK ? S_OK : S_SETTING_NOT_FOUND;
  });
}

HRESULT WritePageGeometry(CPrintTicketDoc* ticket, const PageGeometry& geometry) {
  if (!ticket) return E_POINTER;
  // Checked before the ticket is touched, so refused arguments leave it unchanged.
  if (!OrientationOptionName(geometry.orientation) || geometry.thicknessType < 0 ||
      geometry.thicknessType > 2) {
    return E_INVALIDARG;
  }
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = ticket->GetRootElement(&root);
    if (FAILED(hr)) return hr;
    if (!root) return E_FAIL;

    RaiseIfFailed(ticket->RemoveFeature(kPageMediaSize));
    RaiseIfFailed(ticket->RemoveFeature(kPageOrientation));
    RaiseIfFailed(ticket->RemoveProperty(kPageMediaSizeData));
    // The parameter inits are children of the root, not of the feature, so removing PageMediaSize
    // does not take them along. Without these calls a change from CustomMediaSize to a named size
    // would leave them behind.
    RaiseIfFailed(ticket->RemoveParameterInit(kWidthParameter));
    RaiseIfFailed(ticket->RemoveParameterInit(kHeightParameter));
    // Comes before the new elements because the media option and the private data may carry this
    // prefix.
    RaiseIfFailed(ticket->DeclarePrivatePrefix());

    CComPtr<IXMLDOMElement> feature;
    CComPtr<IXMLDOMElement> option;
    RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, kPageMediaSize,
                                                  geometry.mediaNameIsPrivate != 0,
                                                  geometry.mediaName.c_str(), &feature, &option));
    // Attached before the sizes are written, so any ParameterInit lands after its feature in the
    // root.
    AppendTo(root, feature);
    const bool custom = geometry.mediaName == kCustomMediaSize;
    WriteMediaSize(ticket, root, option, kMediaSizeWidth, kWidthParameter, geometry.width, custom);
    WriteMediaSize(ticket, root, option, kMediaSizeHeight, kHeightParameter, geometry.height,
                   custom);

    // The pointers are reused as out parameters and must be empty first, or the old references
    // would be lost; the tree holds its own.
    feature.Release();
    option.Release();
    RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, kPageOrientation, FALSE,
                                                  OrientationOptionName(geometry.orientation),
                                                  &feature, &option));
    AppendTo(root, feature);
    return WriteMediaData(ticket, root, geometry);
  });
}

HRESULT ReadImageableRecord(CPrintTicketDoc* capabilities, ImageableRecord* record) {
  if (!capabilities || !record) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    const WCHAR* psk = capabilities->PskPrefix();
    CXPathBuilder size(capabilities->PsfPrefix());
    RaiseIfFailed(size.AddProperty(psk, u"PageImageableSize"));
    // An absent PageImageableSize ends the read here, before any field of the record is touched.
    HRESULT hr = capabilities->HasNode(size.Query());
    if (FAILED(hr)) return hr;

    const struct {
      const WCHAR* area;  // the ImageableArea step, or null
      const WCHAR* name;
      int32_t ImageableRecord::*field;
    } values[] = {
        {nullptr, u"ImageableSizeWidth", &ImageableRecord::imageableSizeWidth},
        {nullptr, u"ImageableSizeHeight", &ImageableRecord::imageableSizeHeight},
        {u"ImageableArea", u"OriginWidth", &ImageableRecord::originWidth},
        {u"ImageableArea", u"OriginHeight", &ImageableRecord::originHeight},
        {u"ImageableArea", u"ExtentWidth", &ImageableRecord::extentWidth},
        {u"ImageableArea", u"ExtentHeight", &ImageableRecord::extentHeight},
    };
    for (const auto& v : values) {
      CXPathBuilder query(capabilities->PsfPrefix());
      // Each path starts from the PageImageableSize query and grows by steps, for instance
      // ImageableArea and then OriginWidth.
      RaiseIfFailed(query.Append(size.Query()));
      if (v.area) RaiseIfFailed(query.AddProperty(psk, v.area));
      RaiseIfFailed(query.AddProperty(psk, v.name));
      // Read into a local so that a failed read does not disturb the field.
      INT value = 0;
      hr = capabilities->GetNodeValueInt(query.Query(), &value);
      if (FAILED(hr)) return hr;
      record->*v.field = value;
    }
    return S_OK;
  });
}

HRESULT QueryImageableRecord(CPrintTicketManager* manager, IXMLDOMDocument2* ticket,
                             ImageableRecord* record) {
  if (!manager || !ticket || !record) return E_POINTER;
  return CatchHresult([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> capabilities;
    HRESULT hr = manager->GetPrintCapabilities(ticket, &capabilities);
    if (FAILED(hr)) return hr;
    // Declared after `capabilities`, so the wrapper is destroyed before the pointer it was built
    // on.
    CPrintTicketDoc document(u"PrintCapabilities", manager->PrivateNamespace(), capabilities);
    return ReadImageableRecord(&document, record);
  });
}
