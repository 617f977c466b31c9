/*
 * Turns fitted ticket settings into a DEVMODE record, and a record back into a delta ticket.
 * BuildDevMode writes both parts of the record from the same settings: the public fields for
 * readers that know only DEVMODEW, the tail for names, microns and the four orientations.
 * DevModeToTicketDelta checks the stated sizes first, translates the public fields whose bits are
 * set into features, then merges the tail's features over them. The delta is not fitted to the
 * printer here, so it may name a paper size the printer lacks.
 */
#include "platform/ptprovider/devmode_convert.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/ptprovider/media_names.h"
#include "platform/ptprovider/ticket_merge.h"

namespace ptprovider {

namespace {

// N is deduced from the array, so the limit follows the field: a 32-element name takes at most 31
// units and the terminator.
template <size_t N>
void CopyText(WCHAR (&dest)[N], const std::u16string& text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(dest, text.data(), n * sizeof(WCHAR));
  dest[n] = 0;
}

// The array may come from a foreign record without a terminator, so the copy has one more element
// that is zero. Units outside ASCII become '_'.
template <size_t N>
std::string TextOf(const WCHAR (&src)[N]) {
  WCHAR copy[N + 1];
  std::memcpy(copy, src, sizeof src);
  copy[N] = 0;
  std::string out;
  for (size_t i = 0; copy[i] && i < N; ++i) out.push_back(copy[i] < 0x80 ? static_cast<char>(copy[i]) : '_');
  return out;
}

// Widens each char by itself, which is right for ASCII only; UTF-8 sequences are not decoded.
std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Rounds to the nearest tenth and clamps to what a SHORT holds: 215900 microns give 2159, while
// 4000000 would be 40000 and become 32767.
SHORT TenthsOfMillimetre(int32_t microns) {
  return static_cast<SHORT>(std::clamp<long>(std::lround(microns / 100.0), 0, 32767));
}

XmlNode FeatureWith(const char* feature, XmlNode option) {
  XmlNode f = PsfNamed("Feature", Psk(feature));
  f.children.push_back(std::move(option));
  return f;
}

XmlNode SizedOption(const QName& name, int32_t width, int32_t height) {
  XmlNode option = NamedOption(name);
  option.children.push_back(WithValue("ScoredProperty", Psk("MediaSizeWidth"), IntValue(width)));
  option.children.push_back(WithValue("ScoredProperty", Psk("MediaSizeHeight"), IntValue(height)));
  return option;
}

void AddFeature(XmlNode* delta, const char* feature, XmlNode option) {
  delta->children.push_back(FeatureWith(feature, std::move(option)));
}

// Tries the paper code among the printer's own media, then among the standard sizes, and last the
// stated width and length. An unknown code falls through to the lengths; without usable lengths no
// media feature is added.
void AddMediaFromPublic(const PrinterDescription& p, const DEVMODEW& dm, XmlNode* delta) {
  if (dm.dmFields & DM_PAPERSIZE && dm.dmPaperSize != DMPAPER_USER) {
    for (const MediaSize& m : p.media) {
      // DMPAPER_USER stands for every size without a code, so it identifies none and must not
      // match here.
      if (m.paperCode == dm.dmPaperSize && m.paperCode != DMPAPER_USER) {
        AddFeature(delta, "PageMediaSize", MediaOption(m));
        return;
      }
    }
    if (const StandardMedia* s = FindStandardMediaByPaperCode(dm.dmPaperSize)) {
      AddFeature(delta, "PageMediaSize", SizedOption(Psk(s->schemaName), s->width, s->height));
      return;
    }
  }
  if ((dm.dmFields & DM_PAPERWIDTH) && (dm.dmFields & DM_PAPERLENGTH) && dm.dmPaperWidth > 0 &&
      dm.dmPaperLength > 0) {
    // Tenths of a millimetre to microns: 2100 x 2970 becomes 210000 x 297000. The largest SHORT
    // gives 3276700, well within int32_t.
    int32_t w = dm.dmPaperWidth * 100, h = dm.dmPaperLength * 100;
    int index = p.FindMediaBySize(w, h);
    if (index >= 0)
      AddFeature(delta, "PageMediaSize", MediaOption(p.media[static_cast<size_t>(index)]));
    else
      AddFeature(delta, "PageMediaSize", SizedOption(Psk("CustomMediaSize"), w, h));
  }
}

void AddFromTail(const PrinterDescription& p, const DevModeTail& t, XmlNode* delta) {
  std::string media = TextOf(t.mediaName);
  if (!media.empty()) {
    QName name = t.mediaNameIsPrivate ? PrivateName(media) : Psk(media);
    AddFeature(delta, "PageMediaSize", SizedOption(name, t.mediaWidth, t.mediaHeight));
  }
  // The range check guards the array index, since the value comes straight from the record.
  if (t.orientation >= 0 && t.orientation <= 3)
    AddFeature(delta, "PageOrientation", NamedOption(Psk(kOrientationNames[t.orientation])));
  std::string bin = TextOf(t.inputBin);
  // Only a bin this printer has is taken over; a name from another printer's record adds nothing,
  // and the public part's bin then stands.
  for (const InputBin& b : p.bins)
    if (b.name.local == bin) AddFeature(delta, "PageInputBin", NamedOption(ToQName(b.name)));
  int r = p.FindResolution(t.resolutionX, t.resolutionY);
  if (r >= 0) AddFeature(delta, "PageResolution", ResolutionOption(p.resolutions[static_cast<size_t>(r)]));
}

}  // namespace

// The settings must already be fitted: the resolution and bin indexes are used unchecked, while a
// negative mediaIndex is allowed and means a size that is not among the printer's media. *out and
// *size stay null and 0 on failure.
HRESULT BuildDevMode(const PrinterDescription& p, const std::u16string& printerName,
                     const TicketSettings& s, ULONG* size, DEVMODEW** out) {
  *out = nullptr;
  *size = 0;
  const size_t total = sizeof(DEVMODEW) + sizeof(DevModeTail);
  auto* dm = static_cast<DEVMODEW*>(CoTaskMemAlloc(total));
  if (!dm) return E_OUTOFMEMORY;
  // Clears public fields that are not set below, and the unused ends of the text arrays.
  std::memset(dm, 0, total);
  // The tail follows at 220 bytes, a multiple of 4, which meets the alignment GetDevModeTail asks
  // for.
  auto* tail = reinterpret_cast<DevModeTail*>(reinterpret_cast<BYTE*>(dm) + sizeof(DEVMODEW));
  const MediaSize* media = s.mediaIndex >= 0 ? &p.media[static_cast<size_t>(s.mediaIndex)] : nullptr;
  const Resolution& res = p.resolutions[static_cast<size_t>(s.resolutionIndex)];
  const InputBin& bin = p.bins[static_cast<size_t>(s.binIndex)];

  CopyText(dm->dmDeviceName, printerName);
  dm->dmSpecVersion = DM_SPECVERSION;
  dm->dmDriverVersion = 0x0100;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = sizeof(DevModeTail);
  dm->dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | DM_COPIES |
                 DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_DUPLEX | DM_YRESOLUTION |
                 DM_COLLATE | DM_FORMNAME;
  bool portrait = s.orientation == kPortrait || s.orientation == kReversePortrait;
  dm->dmOrientation = portrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  dm->dmPaperSize = media ? media->paperCode : DMPAPER_USER;
  // Width and length are not swapped for landscape; dmOrientation alone carries the turn.
  dm->dmPaperWidth = TenthsOfMillimetre(s.mediaWidth);
  dm->dmPaperLength = TenthsOfMillimetre(s.mediaHeight);
  dm->dmScale = 100;
  dm->dmCopies = static_cast<SHORT>(std::clamp<int32_t>(s.copies, 1, 32767));
  dm->dmDefaultSource = bin.binCode;
  dm->dmPrintQuality = static_cast<SHORT>(res.x);
  dm->dmYResolution = static_cast<SHORT>(res.y);
  // Every setting but kColor becomes monochrome, which DevModeToTicketDelta reads back as
  // grayscale.
  dm->dmColor = s.color == kColor ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
  dm->dmDuplex = s.duplex == kTwoSidedLongEdge    ? DMDUP_VERTICAL
                 : s.duplex == kTwoSidedShortEdge ? DMDUP_HORIZONTAL
                                                  : DMDUP_SIMPLEX;
  dm->dmCollate = s.collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
  CopyText(dm->dmFormName, Ascii16(media ? media->ppdName : "Custom"));

  tail->signature = kDevModeTailSignature;
  tail->version = kDevModeTailVersion;
  tail->mediaNameIsPrivate = s.mediaName.isPrivate ? 1 : 0;
  CopyText(tail->mediaName, Ascii16(s.mediaName.local));
  CopyText(tail->inputBin, Ascii16(bin.name.local));
  CopyText(tail->ppdPageSize, Ascii16(media ? media->ppdName : ""));
  tail->mediaWidth = s.mediaWidth;
  tail->mediaHeight = s.mediaHeight;
  tail->orientation = s.orientation;
  ImageableArea area = ComputeImageableArea(p, s);
  tail->imageableOriginWidth = area.originX;
  tail->imageableOriginHeight = area.originY;
  tail->imageableExtentWidth = area.extentX;
  tail->imageableExtentHeight = area.extentY;
  tail->resolutionX = res.x;
  tail->resolutionY = res.y;
  tail->duplexMode = s.duplex == kOneSided ? 0 : s.manualDuplex ? kDevModeDuplexManual : kDevModeDuplexAutomatic;

  *out = dm;
  *size = static_cast<ULONG>(total);
  return S_OK;
}

bool DevModeToTicketDelta(const PrinterDescription& p, const DEVMODEW* devmode, size_t size,
                          XmlNode* delta, std::string* error) {
  // Records whose public part ends before dmFormName are accepted, because the last public field
  // read below, dmCollate, lies before it. Size is tested first, so dmSize is read only when the
  // buffer reaches that far.
  constexpr size_t kMinimum = offsetof(DEVMODEW, dmFormName);
  if (size < kMinimum || devmode->dmSize < kMinimum ||
      size < static_cast<size_t>(devmode->dmSize) + devmode->dmDriverExtra) {
    *error = "DEVMODE of " + std::to_string(size) + " bytes is shorter than the sizes it states";
    return false;
  }
  // Works on a zeroed copy: a shorter public part leaves the missing fields 0, and a longer one is
  // cut to the known layout.
  DEVMODEW dm;
  std::memset(&dm, 0, sizeof dm);
  std::memcpy(&dm, devmode, std::min<size_t>(devmode->dmSize, sizeof dm));
  *delta = PsfElement("PrintTicket");

  AddMediaFromPublic(p, dm, delta);
  if (dm.dmFields & DM_ORIENTATION)
    AddFeature(delta, "PageOrientation",
               NamedOption(Psk(kOrientationNames[dm.dmOrientation == DMORIENT_LANDSCAPE ? kLandscape : kPortrait])));
  if (dm.dmFields & DM_DEFAULTSOURCE) {
    int b = p.FindBinByCode(dm.dmDefaultSource);
    if (b >= 0) AddFeature(delta, "PageInputBin", NamedOption(ToQName(p.bins[static_cast<size_t>(b)].name)));
  }
  // Negative values are the format's draft-to-high quality levels and give no dpi, so they add no
  // resolution.
  if ((dm.dmFields & DM_PRINTQUALITY) && dm.dmPrintQuality > 0) {
    // Without a Y resolution the X value serves for both: 600 alone means 600 x 600.
    int32_t y = (dm.dmFields & DM_YRESOLUTION) && dm.dmYResolution > 0 ? dm.dmYResolution : dm.dmPrintQuality;
    XmlNode option = PsfElement("Option");
    option.children.push_back(WithValue("ScoredProperty", Psk("ResolutionX"), IntValue(dm.dmPrintQuality)));
    option.children.push_back(WithValue("ScoredProperty", Psk("ResolutionY"), IntValue(y)));
    AddFeature(delta, "PageResolution", std::move(option));
  }
  if (dm.dmFields & DM_DUPLEX) {
    DuplexOption d = dm.dmDuplex == DMDUP_VERTICAL     ? kTwoSidedLongEdge
                     : dm.dmDuplex == DMDUP_HORIZONTAL ? kTwoSidedShortEdge
                                                       : kOneSided;
    AddFeature(delta, "JobDuplexAllDocumentsContiguously", NamedOption(Psk(kDuplexOptionNames[d])));
  }
  if (dm.dmFields & DM_COLOR)
    AddFeature(delta, "PageOutputColor",
               NamedOption(Psk(kColorOptionNames[dm.dmColor == DMCOLOR_COLOR ? kColor : kGrayscale])));
  if (dm.dmFields & DM_COLLATE)
    AddFeature(delta, "JobCollateAllDocuments",
               NamedOption(Psk(dm.dmCollate == DMCOLLATE_TRUE ? "Collated" : "Uncollated")));
  if (dm.dmFields & DM_COPIES)
    delta->children.push_back(WithValue("ParameterInit", Psk("JobCopiesAllDocuments"), IntValue(dm.dmCopies)));

  // Reads the original record, as the local copy ends before the tail. The tail's features are
  // gathered in a ticket of their own because appending them to delta would list a feature stated
  // by both parts twice. A ReverseLandscape in the tail thus replaces the plain Landscape of
  // dmOrientation.
  if (const DevModeTail* tail = GetDevModeTail(devmode, size)) {
    XmlNode fromTail = PsfElement("PrintTicket");
    AddFromTail(p, *tail, &fromTail);
    MergeInto(delta, fromTail);
  }
  return true;
}

}  // namespace ptprovider
