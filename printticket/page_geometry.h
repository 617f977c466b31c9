// The paper a page is printed on, as PrintTickets state it (media size and
// name, orientation, the private media data), and the printable area a
// PrintCapabilities document reports for it. Lengths are microns.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/com.h"
#include "platform/xml/msxml.h"

class CPrintTicketDoc;
class CPrintTicketManager;

// Success code of a settings reader: some looked-for item was absent and its
// default was kept. Callers test results for being non-negative.
constexpr HRESULT S_SETTING_NOT_FOUND = 0x00040002;

// PageOrientation codes; the code is the index into the option names.
enum PageOrientationCode : int32_t {
  kOrientationLandscape = 0,
  kOrientationPortrait = 1,
  kOrientationReverseLandscape = 2,
  kOrientationReversePortrait = 3,
};
// Local psk option name of an orientation code 0..3 (null for another code).
const WCHAR* OrientationOptionName(int32_t code);
// Codes 1 and 3.
inline bool IsPortraitLike(int32_t code) { return code == 1 || code == 3; }

// Media of one ticket; copied by value. The width and height are the paper's
// in portrait sense as the ticket states them; users apply `orientation`.
struct PageGeometry {
  std::u16string mediaName = u"NorthAmericaLetter";  // local name of the PageMediaSize option
  int32_t mediaNameIsPrivate = 0;  // 1: the option carried the private prefix
  int32_t width = 215900;          // MediaSizeWidth, microns
  int32_t height = 279400;         // MediaSizeHeight, microns
  int32_t orientation = kOrientationPortrait;  // 0..3, PageOrientationCode
  int32_t customUnitType = 0;                  // 1 "inch", 0 "mm"
  int32_t transverseMode = 0;                  // 1 "On", 0 "Off"
  int32_t thicknessType = 0;                   // 0 "Regular", 1 "Thick", 2 "Envelope"
  int32_t useFixedMargin = 0;                  // 1 "On", 0 "Off"
  int32_t docMarginLeft = -1, docMarginRight = -1, docMarginTop = -1, docMarginBottom = -1;
  int32_t outMarginLeft = -1, outMarginRight = -1, outMarginTop = -1, outMarginBottom = -1;
  int16_t customPaperTemp = 256;

  // Every field back to the defaults above.
  void SetDefaults() { *this = PageGeometry(); }
  // Replaces name, width, height and private flag together when name is
  // given; returns true when nothing changed (name null). Out of memory
  // raises std::bad_alloc.
  bool SetMedia(const WCHAR* name, int32_t newWidth, int32_t newHeight, int32_t isPrivate);
};

// The imageable size of the paper and the printable area on it, microns;
// origin is the area's top-left corner on the paper, extent its size.
struct ImageableRecord {
  int32_t imageableSizeWidth = 0;
  int32_t imageableSizeHeight = 0;
  int32_t originWidth = 0;
  int32_t originHeight = 0;
  int32_t extentWidth = 0;
  int32_t extentHeight = 0;
};

// Overlays what `ticket` states onto *geometry (the caller sets defaults
// first): PageMediaSize (its option name and MediaSizeWidth/Height, only when
// both sizes are read), PageOrientation, and the sub-properties of the private
// PageMediaSizeData property. S_OK; S_SETTING_NOT_FOUND when a feature or
// property was absent; a failure while reading PageMediaSizeData; E_POINTER.
HRESULT ReadPageGeometry(CPrintTicketDoc* ticket, PageGeometry* geometry);

// Replaces the PageMediaSize and PageOrientation features and the private
// PageMediaSizeData property of `ticket` by those of `geometry`, appended to
// the root in this order (a CustomMediaSize gets its sizes as parameters).
// Not transactional: the first failure is returned and what was changed stays.
// E_INVALIDARG for an orientation or thickness outside its codes.
HRESULT WritePageGeometry(CPrintTicketDoc* ticket, const PageGeometry& geometry);

// Reads the psk:PageImageableSize property of a PrintCapabilities document
// into *record, field by field in record order; the first failure (E_NOTFOUND
// for an absent property) is returned and later fields keep their values.
HRESULT ReadImageableRecord(CPrintTicketDoc* capabilities, ImageableRecord* record);

// Asks `manager` for the PrintCapabilities of `ticket` (borrowed) and reads
// its imageable record. E_POINTER for a null argument; failures of the
// manager and of the reading unchanged.
HRESULT QueryImageableRecord(CPrintTicketManager* manager, IXMLDOMDocument2* ticket,
                             ImageableRecord* record);
