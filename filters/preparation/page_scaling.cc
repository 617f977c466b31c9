/*
 * Reads a print ticket's page scaling settings, resets them to no scaling, and turns them into the
 * canvas tags that scale and move a page's content. The reading and resetting helpers may raise on
 * failure, and the public functions run them inside CatchHresult to return a code instead.
 * CPageScaler combines the settings with the paper geometry and two imageable areas. SetPageBoxes
 * must supply the page's own size and boxes before OpenMarkup writes the start tags, and
 * CloseMarkup then writes as many end tags as the mode opened.
 */
#include "filters/preparation/page_scaling.h"

#include <cmath>

#include "framework/xd_exception.h"
#include "platform/system/last_error.h"
#include "platform/text/wide_number.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/xpath_builder.h"

namespace {

// The rounded factor shows in the second decimal: Letter's 215900 microns become 816.01 units, not
// 816.
constexpr float kMicronsPerUnit = 264.58f;

// The position of a name is its PageScalingMode code, so the order has to follow the enum in the
// header.
const WCHAR* const kModeNames[] = {
    u"None",
    u"FitToPaper",
    u"CustomSquare",
    u"FitApplicationBleedSizeToPageImageableSize",
    u"FitApplicationContentSizeToPageImageableSize",
    u"FitApplicationMediaSizeToPageImageableSize",
    u"FitApplicationMediaSizeToPageMediaSize",
};
// HorizontalShare and VerticalShare switch on these positions, and the default alignment 3 is
// Center. Reordering the names would change where pages land.
const WCHAR* const kAlignmentNames[] = {u"BottomCenter", u"BottomLeft", u"BottomRight", u"Center",  u"LeftCenter",
                                        u"RightCenter",  u"TopCenter",  u"TopLeft",     u"TopRight"};

// With flags 0 the comparison heeds case, so "CUSTOMSQUARE" does not match "CustomSquare".
bool Same(BSTR text, const WCHAR* expected) {
  return VarBstrCmp(text, CComBSTR(expected), LOCALE_USER_DEFAULT, 0) == VARCMP_EQ;
}

template <size_t N>
int IndexOf(const WCHAR* const (&names)[N], BSTR text) {
  for (size_t i = 0; i < N; ++i) {
    if (Same(text, names[i])) return static_cast<int>(i);
  }
  // Read takes -1 as an unknown option and leaves the setting as the caller had it.
  return -1;
}

CComBSTR PrivatePropertyQuery(CPrintTicketDoc* ticket, const WCHAR* name) {
  CXPathBuilder query(ticket->PsfPrefix());
  RaiseIfFailed(query.AddProperty(ticket->PrivatePrefix(), name));
  return CComBSTR(query.Query());
}

// Share of leftover space an alignment gives the left (x) and top (y) side.
float HorizontalShare(int32_t alignment) {
  switch (alignment) {
    // BottomCenter, Center and TopCenter split the leftover width evenly. The names ending in
    // Right put all of it on the left, and the default serves the left-hand alignments.
    case 0: case 3: case 6: return 0.5f;
    case 2: case 5: case 8: return 1.0f;
    default: return 0.0f;
  }
}
float VerticalShare(int32_t alignment) {
  switch (alignment) {
    // The three Bottom names put all leftover height above the content. Codes 3 to 5 are centred
    // vertically, and the Top names fall to the default and get none.
    case 0: case 1: case 2: return 1.0f;
    case 3: case 4: case 5: return 0.5f;
    default: return 0.0f;
  }
}

// A transform that cannot be printed (a page or box of no size, an area the
// printer did not report) is left unscaled and unmoved rather than written
// as a non-number.
void Sanitize(float* scale, float* dx, float* dy) {
  // Division by an empty box gives infinity or, for 0 / 0, a NaN; isfinite rejects both. A finite
  // scale must also be above 0, or the content would vanish or be mirrored.
  if (!std::isfinite(*scale) || *scale <= 0) *scale = 1;
  if (!std::isfinite(*dx)) *dx = 0;
  if (!std::isfinite(*dy)) *dy = 0;
}

// Overlays the ticket in two independent halves: the PageScaling feature, whose absence or failure
// is ignored, and the private PageScalingData, whose failure is returned.
HRESULT Read(CPrintTicketDoc* ticket, PageScalingSettings* settings) {
  CComBSTR option;
  INT isPrivate = 0;
  if (SUCCEEDED(ticket->GetFeatureOption(ticket->PskPrefix(), u"PageScaling", &option, &isPrivate))) {
    const int mode = IndexOf(kModeNames, option);
    // An unknown option name skips the whole feature, including scale, offsets, alignment and
    // media, so none of them can change without a known mode.
    if (mode >= 0) {
      settings->mode = mode;
      INT value = 0;
      // The value is copied only on success; a property that is absent keeps the caller's setting,
      // such as a scale of 100.
      if (SUCCEEDED(ticket->GetScoredPropertyInt(u"PageScaling", u"Scale", &value))) settings->scale = value;
      if (SUCCEEDED(ticket->GetScoredPropertyInt(u"PageScaling", u"OffsetWidth", &value))) {
        settings->offsetWidth = value;
      }
      if (SUCCEEDED(ticket->GetScoredPropertyInt(u"PageScaling", u"OffsetHeight", &value))) {
        settings->offsetHeight = value;
      }
      CComBSTR alignment;
      if (SUCCEEDED(ticket->GetSubFeatureOption(ticket->PskPrefix(), u"PageScaling", ticket->PskPrefix(),
                                                u"ScaleOffsetAlignment", &alignment, &isPrivate))) {
        const int code = IndexOf(kAlignmentNames, alignment);
        if (code >= 0) settings->alignment = code;
      }
      CComBSTR media;
      INT mediaPrivate = 0;
      if (SUCCEEDED(ticket->GetSubFeatureOption(ticket->PskPrefix(), u"PageScaling", ticket->PrivatePrefix(),
                                                u"FitMediaSize", &media, &mediaPrivate))) {
        INT width = 0, height = 0;
        // Both dimensions must be readable before the media is set, so fitMedia never gets a new
        // width with an old height.
        if (SUCCEEDED(ticket->GetScoredPropertyInt(u"PageScaling", u"FitMediaSizeWidth", &width)) &&
            SUCCEEDED(ticket->GetScoredPropertyInt(u"PageScaling", u"FitMediaSizeHeight", &height))) {
          settings->fitMedia.SetMedia(media, width, height, mediaPrivate);
        }
      }
    }
  }

  // Collected in locals and stored after the loop, so a ticket without the data turns both flags
  // off even if the caller had set them.
  int32_t scalePrintableArea = 0, correctFixedPageSize = 0;
  HRESULT hr = ticket->HasNode(PrivatePropertyQuery(ticket, u"PageScalingData"));
  if (SUCCEEDED(hr)) {
    const WCHAR* const names[] = {u"ScalePrintableArea", u"CorrectFixedPageSize", u"FitToCustomPaperTemp"};
    for (int i = 0; i < 3; ++i) {
      CComBSTR text;
      hr = ticket->GetNodeValueText(PrivatePropertyQuery(ticket, names[i]), &text);
      // A missing value only skips that name. When the last one is missing, E_NOTFOUND is still in
      // hr after the loop, and the return below maps it to S_OK.
      if (hr == E_NOTFOUND) continue;
      if (FAILED(hr)) break;
      if (i == 0) scalePrintableArea = Same(text, u"On") ? 1 : 0;
      if (i == 1) correctFixedPageSize = Same(text, u"On") ? 1 : 0;
      // Text that is no number gives 0 through _wtoi. Larger numbers keep their low 16 bits: 65792
      // is stored as 256.
      if (i == 2) settings->fitToCustomPaperTemp = static_cast<int16_t>(static_cast<uint16_t>(_wtoi(text)));
    }
  }
  settings->scalePrintableArea = scalePrintableArea;
  settings->correctFixedPageSize = correctFixedPageSize;
  return hr == E_NOTFOUND || SUCCEEDED(hr) ? S_OK : hr;
}

void Append(IXMLDOMNode* parent, IXMLDOMNode* child) { RaiseIfFailed(parent->appendChild(child, nullptr)); }

// Removes the old feature and data before building new ones, so the ticket ends with one of each.
// The private prefix is declared before any private name is used. Nothing removed is put back when
// a later step fails.
HRESULT Reset(CPrintTicketDoc* ticket) {
  HRESULT hr = ticket->RemoveFeature(u"PageScaling");
  if (FAILED(hr)) return hr;
  hr = ticket->DeclarePrivatePrefix();
  if (FAILED(hr)) return hr;
  hr = ticket->RemoveProperty(u"PageScalingData");
  if (FAILED(hr)) return hr;
  CComPtr<IXMLDOMNode> root;
  hr = ticket->GetRootElement(&root);
  // A success code other than S_OK, such as S_FALSE, means there is no root to append to. It
  // becomes E_FAIL because the caller would take it for success.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;

  CComPtr<IXMLDOMElement> feature, option;
  RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, u"PageScaling", FALSE, u"None", &feature, &option));
  Append(root, feature);
  CComPtr<IXMLDOMElement> alignment, alignmentOption;
  RaiseIfFailed(ticket->CreateFeatureWithOption(FALSE, u"ScaleOffsetAlignment", FALSE, u"Center", &alignment,
                                                &alignmentOption));
  // The alignment hangs on the feature itself, beside the None option, since Read looks it up as a
  // subfeature of PageScaling.
  Append(feature, alignment);
  CComPtr<IXMLDOMElement> fit, fitOption, width, height;
  // TRUE selects the private prefix for FitMediaSize, the prefix under which Read asks for it.
  RaiseIfFailed(ticket->CreateFeatureWithOption(TRUE, u"FitMediaSize", FALSE, u"NorthAmericaLetter", &fit, &fitOption));
  // Letter is 8.5 by 11 inches; at 25400 microns an inch that is 215900 by 279400. Both values go
  // inside the media option, not beside it.
  RaiseIfFailed(ticket->CreateIntScoredProperty(ticket->PskPrefix(), u"FitMediaSizeWidth", 215900, &width, nullptr));
  Append(fitOption, width);
  RaiseIfFailed(ticket->CreateIntScoredProperty(ticket->PskPrefix(), u"FitMediaSizeHeight", 279400, &height, nullptr));
  Append(fitOption, height);
  Append(feature, fit);

  CComPtr<IXMLDOMElement> data, correct, temp;
  RaiseIfFailed(ticket->CreateProperty(ticket->PrivatePrefix(), u"PageScalingData", &data));
  // Read counts every text but "On" as off. ScalePrintableArea is not written at all, which reads
  // back as 0 too.
  RaiseIfFailed(ticket->CreatePropertyWithValue(ticket->PrivatePrefix(), u"CorrectFixedPageSize", u"string", u"Off",
                                                &correct, nullptr));
  Append(data, correct);
  // The same 256 that PageScalingSettings starts with, so a reset ticket reads back like the
  // default.
  RaiseIfFailed(ticket->CreateIntProperty(ticket->PrivatePrefix(), u"FitToCustomPaperTemp", 256, &temp, nullptr));
  Append(data, temp);
  Append(root, data);
  return S_OK;
}

// Appends "<Canvas RenderTransform=\"m\"" for a scale-then-translate matrix;
// false when the matrix cannot be read back.
HRESULT AppendMatrix(CWideBuffer& out, Gdiplus::Matrix& matrix) {
  // Leaves the start tag open so that the caller can add attributes: OpenMarkup closes the outer
  // tag at once but gives the inner one a Clip. Nothing is appended when the matrix text fails.
  CComBSTR text;
  HRESULT hr = MatrixText(&matrix, &text);
  if (FAILED(hr)) return hr;
  out.AppendFormat(u"<Canvas RenderTransform=\"%s\"", text.Get());
  return S_OK;
}

}  // namespace

// The 7 is the length of kModeNames and has to grow with it; the 9 below does the same for the
// alignments.
const WCHAR* ScalingModeName(int32_t mode) { return mode >= 0 && mode < 7 ? kModeNames[mode] : nullptr; }
bool ScalingModeIsPrivate(int32_t mode) { return mode == kScalingFitToPaper; }
const WCHAR* ScalingAlignmentName(int32_t alignment) {
  return alignment >= 0 && alignment < 9 ? kAlignmentNames[alignment] : nullptr;
}

HRESULT ReadPageScaling(CPrintTicketDoc* ticket, PageScalingSettings* settings) {
  if (!ticket || !settings) return E_POINTER;
  return CatchHresult([&] { return Read(ticket, settings); });
}

HRESULT ResetPageScaling(CPrintTicketDoc* ticket) {
  if (!ticket) return E_POINTER;
  return CatchHresult([&] { return Reset(ticket); });
}

HRESULT GdiplusStatusToHResult(Gdiplus::Status status) {
  switch (status) {
    case Gdiplus::Ok: return S_OK;
    case Gdiplus::InvalidParameter: return E_INVALIDARG;
    case Gdiplus::OutOfMemory:
    case Gdiplus::InsufficientBuffer: return E_OUTOFMEMORY;
    case Gdiplus::ObjectBusy: return E_PENDING;
    case Gdiplus::NotImplemented: return E_NOTIMPL;
    case Gdiplus::Win32Error: {
      // The last error belongs to the calling thread and other API calls may overwrite it, so a
      // failed status should be mapped before anything else runs.
      const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      return hr;
    }
    // Win32 "file not found" as an HRESULT.
    case Gdiplus::FileNotFound: return static_cast<HRESULT>(0x80070002);
    case Gdiplus::AccessDenied: return E_ACCESSDENIED;
    default: return E_FAIL;
  }
}

CPageScaler::CPageScaler(const PageScalingSettings& settings, const PageGeometry& geometry,
                         const ImageableRecord& source, const ImageableRecord& target)
    : settings_(settings), geometry_(geometry), source_(source), target_(target) {}

// The boxes are zero until this is called. Modes 3 to 6 compute from them, and the Clip uses the
// content box in every mode.
void CPageScaler::SetPageBoxes(float width, float height, const PageRect& bleedBox, const PageRect& contentBox) {
  pageWidth_ = width;
  pageHeight_ = height;
  bleedBox_ = bleedBox;
  contentBox_ = contentBox;
}

float CPageScaler::TargetWidth() const {
  const PageGeometry& media = settings_.mode == kScalingFitToPaper ? settings_.fitMedia : geometry_;
  const bool turned = !IsPortraitLike(geometry_.orientation);
  return (turned ? media.height : media.width) / kMicronsPerUnit;
}

float CPageScaler::TargetHeight() const {
  const PageGeometry& media = settings_.mode == kScalingFitToPaper ? settings_.fitMedia : geometry_;
  const bool turned = !IsPortraitLike(geometry_.orientation);
  return (turned ? media.width : media.height) / kMicronsPerUnit;
}

void CPageScaler::TargetWidthText(CWideBuffer& out) const { out.AppendFormat(u"%.2f", TargetWidth()); }
void CPageScaler::TargetHeightText(CWideBuffer& out) const { out.AppendFormat(u"%.2f", TargetHeight()); }

PageRect CPageScaler::Area(const ImageableRecord& r) const {
  return {r.originWidth / kMicronsPerUnit, r.originHeight / kMicronsPerUnit, r.extentWidth / kMicronsPerUnit,
          r.extentHeight / kMicronsPerUnit};
}

// The smaller ratio wins, so the box fits both ways and one direction has space left. A page of
// 816 by 1056 in an area of 1000 by 528 has ratios 1.23 and 0.5: the scale is 0.5 and 1000 - 408 =
// 592 is left over, of which Center puts 296 on the left. The box's own origin is not considered
// here.
void CPageScaler::Fit(float boxWidth, float boxHeight, const PageRect& area, float* scale, float* dx,
                      float* dy) const {
  const float sx = area.width / boxWidth, sy = area.height / boxHeight;
  float leftX = 0, leftY = 0;
  if (sx <= sy) {
    *scale = sx;
    leftY = area.height - boxHeight * sx;
  } else {
    *scale = sy;
    leftX = area.width - boxWidth * sy;
  }
  *dx = area.x + HorizontalShare(settings_.alignment) * leftX;
  *dy = area.y + VerticalShare(settings_.alignment) * leftY;
}

void CPageScaler::InnerTransform(float* scale, float* dx, float* dy) const {
  const PageRect t = Area(target_), s = Area(source_);
  float k = 1, x = 0, y = 0;
  switch (settings_.mode) {
    case kScalingFitToPaper:
      // Letter to A4 with 4200 micron margins: 201600 / 207500 = 0.972 and 288600 / 271000 =
      // 1.065, so the width limits.
      k = std::fmin(t.width / s.width, t.height / s.height);
      // Maps the source area's corner onto the target's: 15.87 - 15.87 * 0.972 is about 0.45. The
      // alignment plays no part in this mode.
      x = t.x - s.x * k;
      y = t.y - s.y * k;
      break;
    case kScalingCustomSquare:
      k = settings_.scale / 100.0f;
      // The ticket's offset is added unscaled. With 50 % and the default 4233 microns, x is 16.00
      // + 15.87 - 7.94 = 23.94.
      x = settings_.offsetWidth / kMicronsPerUnit + t.x - s.x * k;
      y = settings_.offsetHeight / kMicronsPerUnit + t.y - s.y * k;
      break;
    case kScalingFitBleedToImageable:
      // Only moves the box's corner to the origin; the scale stays 1 because OpenMarkup's outer
      // canvas does the fitting.
      x = -bleedBox_.x;
      y = -bleedBox_.y;
      break;
    case kScalingFitContentToImageable:
      x = -contentBox_.x;
      y = -contentBox_.y;
      break;
    case kScalingFitMediaToImageable:
      Fit(pageWidth_, pageHeight_, t, &k, &x, &y);
      break;
    case kScalingFitMediaToMedia:
      // The whole paper is the area, so its origin is 0, 0 and printer margins are not taken into
      // account.
      Fit(pageWidth_, pageHeight_, PageRect{0, 0, TargetWidth(), TargetHeight()}, &k, &x, &y);
      break;
    default:
      break;
  }
  Sanitize(&k, &x, &y);
  *scale = k;
  *dx = x;
  *dy = y;
}

HRESULT CPageScaler::OpenMarkup(CWideBuffer& out) const {
  // Built apart and copied to out at the end, so a failure on the way leaves out untouched.
  CWideBuffer markup;
  Gdiplus::Matrix matrix;
  const int32_t mode = settings_.mode;
  if (mode == kScalingFitBleedToImageable || mode == kScalingFitContentToImageable) {
    const PageRect& box = mode == kScalingFitBleedToImageable ? bleedBox_ : contentBox_;
    float k = 1, x = 0, y = 0;
    // Fit places a box whose corner is at the origin. The inner canvas applies first and moves it
    // there, so a point p ends at (p - corner) * k + offset.
    Fit(box.width, box.height, Area(target_), &k, &x, &y);
    Sanitize(&k, &x, &y);
    // Append order scales first and translates second, which keeps the offset in target units
    // instead of multiplying it by k.
    Gdiplus::Status status = matrix.Scale(k, k, Gdiplus::MatrixOrderAppend);
    if (status == Gdiplus::Ok) status = matrix.Translate(x, y, Gdiplus::MatrixOrderAppend);
    if (status != Gdiplus::Ok) return GdiplusStatusToHResult(status);
    HRESULT hr = AppendMatrix(markup, matrix);
    if (FAILED(hr)) return hr;
    markup.Append(u">");
  }
  // The same matrix object may still hold the outer transform; without this reset the inner canvas
  // would scale a second time.
  matrix.SetElements(1, 0, 0, 1, 0, 0);
  float k = 1, x = 0, y = 0;
  InnerTransform(&k, &x, &y);
  // A failing step of the inner transform keeps the matrix as it stands.
  if (matrix.Scale(k, k, Gdiplus::MatrixOrderAppend) == Gdiplus::Ok) {
    matrix.Translate(x, y, Gdiplus::MatrixOrderAppend);
  }
  HRESULT hr = AppendMatrix(markup, matrix);
  if (FAILED(hr)) return hr;
  const PageRect& c = contentBox_;
  // The corners are in the page's own units because the canvas's RenderTransform applies to its
  // Clip as well.
  markup.AppendFormat(u" Clip=\"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z\">", c.x, c.y, c.x + c.width, c.y,
                      c.x + c.width, c.y + c.height, c.x, c.y + c.height);
  out.Append(markup.Get(), markup.Length());
  return S_OK;
}

void CPageScaler::CloseMarkup(CWideBuffer& out) const {
  // Has to be the same test as in OpenMarkup, or the start and end tags would not pair up.
  const bool two = settings_.mode == kScalingFitBleedToImageable || settings_.mode == kScalingFitContentToImageable;
  out.Append(two ? u"</Canvas>\n</Canvas>\n" : u"</Canvas>\n");
}
