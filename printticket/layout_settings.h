// The layout settings of a PrintTicket that the Order and Layout filters read
// (pages per sheet, binding, two-sided printing, poster) as small records,
// their writers, and the booklet/duplex adjustment both filters apply.
//
// Readers overlay what the ticket states onto a record that already holds its
// defaults; an absent feature is no error (E_NOTFOUND never comes back from a
// reader). Writers replace the features of the record in the ticket DOM.
// Lengths are microns. Everything runs on the caller's thread.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

class CPrintTicketDoc;

// Option tables: the index of an option is its position.
enum PresentationDirection : int32_t { kRightBottom = 0, kBottomRight = 1, kLeftBottom = 2, kBottomLeft = 3 };
enum BorderLineStyle : int32_t { kBorderNone = 0, kBorderSolid = 1, kBorderBroken = 2 };
enum BindingKind : int32_t {
  kBindBottom = 0,
  kBindLeft = 1,
  kBindRight = 2,
  kBindTop = 3,
  kBooklet = 4,
  kBookletReverseFlip = 5,
};
enum DuplexKind : int32_t {
  kOneSided = 0,
  kShortEdgeAutomatic = 1,
  kShortEdgeManual = 2,
  kLongEdgeAutomatic = 3,
  kLongEdgeManual = 4,
};
enum DuplexMode : int32_t { kDuplexModeNone = 0, kDuplexAutomatic = 1, kDuplexManual = 2 };

inline bool IsBookletKind(int32_t kind) { return kind == kBooklet || kind == kBookletReverseFlip; }

// psk:JobNUpAllDocumentsContiguously. scope: -1 absent, 0 read from the
// job-wide feature.
struct NUpSettings {
  int32_t scope = -1;
  int32_t pagesPerSheet = 0;
  int32_t direction = kRightBottom;
  int32_t borderLine = kBorderSolid;
};

// psk:JobBindAllDocuments with its private sub-settings.
struct BindingSettings {
  int32_t scope = -1;
  int32_t kind = kBindLeft;
  int32_t gutter = 0;         // microns
  int32_t gutterControl = 0;  // BindingGutterControl: 0 Off, 1 On
  int32_t unit = 0;           // BindingUnit: 0 microns, 1 inches
  int32_t reserved = 0;
  int32_t dependOnDuplex = 1;
  int32_t optionControl = 1;  // BindingOptionControl: 0 Off, 1 On
  int32_t bookletMethod = 0;  // BookletPrintingMethod: 0 AllPagesAtOnce, 1 DivideIntoSets
  int32_t divideSheets = 10;  // sheets per set
};

// psk:JobDuplexAllDocumentsContiguously with the private JobDuplexData.
struct DuplexSettings {
  int32_t scope = -1;
  int32_t kind = kOneSided;  // DuplexKind
  int32_t mode = kDuplexModeNone;
  int32_t printFirstPaper = 0;
  int32_t subMode = kDuplexModeNone;
};

// psk:PagePoster.
struct PosterSettings {
  int32_t sheetsPerPage = 0;
};

// Readers (results: S_OK, or a failure of the ticket queries other than
// E_NOTFOUND; a CXDException inside becomes its HRESULT; E_POINTER).
HRESULT ReadNUp(CPrintTicketDoc* ticket, NUpSettings* settings);
HRESULT ReadPoster(CPrintTicketDoc* ticket, PosterSettings* settings);
HRESULT ReadBinding(CPrintTicketDoc* ticket, BindingSettings* settings);
HRESULT ReadDuplex(CPrintTicketDoc* ticket, DuplexSettings* settings);

// Writers: remove the features (and their parameters and private
// properties) and, unless the record is absent, add them as the record says.
// E_INVALIDARG for a record outside its tables; failures of the XML layer;
// E_FAIL for a standard-library exception.
HRESULT WriteNUp(CPrintTicketDoc* ticket, const NUpSettings& settings);
HRESULT WriteDuplex(CPrintTicketDoc* ticket, const DuplexSettings& settings);
HRESULT WriteBinding(CPrintTicketDoc* ticket, const BindingSettings& settings);

// A booklet needs two-sided printing on the short edge: with one-sided or
// long-edge printing asked for, the booklet becomes BindLeft without gutter
// (*rewriteBinding); a booklet without a duplex setting gets automatic
// short-edge printing (*rewriteDuplex). Otherwise nothing changes.
void AdjustBookletDuplex(BindingSettings* binding, DuplexSettings* duplex, bool* rewriteDuplex,
                         bool* rewriteBinding);
