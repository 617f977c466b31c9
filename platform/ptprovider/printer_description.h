// What the provider knows of one printer: its media sizes with their printable
// margins, resolutions, input bins, duplex unit and colour. Built from a PPD
// file (ppd_printer.cc) or the embedded generic laser printer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace ptprovider {

// Margins of the printable area, microns, on the sheet in portrait sense.
struct Margins {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A Print Schema option name: a local name in the keywords namespace (psk), or
// in the private keywords namespace when isPrivate.
struct OptionName {
  std::string local;
  bool isPrivate = false;
  bool operator==(const OptionName& o) const {
    return local == o.local && isPrivate == o.isPrivate;
  }
};

struct MediaSize {
  OptionName name;          // PageMediaSize option (psk:ISOA4, or ns0000:<PPD name>)
  std::string ppdName;      // the printer description's name (A4); DEVMODE form name
  std::string displayName;  // for people (A4, US Letter)
  int32_t width = 0;        // microns, portrait
  int32_t height = 0;       // microns, portrait
  Margins margins;
  SHORT paperCode = 0;  // DMPAPER_*
};

struct Resolution {
  int32_t x = 0;  // dpi
  int32_t y = 0;  // dpi
  std::string ppdName;
  OptionName name() const;  // ns0000:Resolution<x>x<y>
};

struct InputBin {
  OptionName name;  // psk:AutoSelect, psk:Manual, ns0000:Tray1 ... ns0000:MPTray
  std::string ppdName;
  std::string displayName;
  SHORT binCode = 0;  // DMBIN_*
};

// Duplex options of JobDuplexAllDocumentsContiguously, in this order.
enum DuplexOption { kOneSided = 0, kTwoSidedLongEdge = 1, kTwoSidedShortEdge = 2 };
extern const char* const kDuplexOptionNames[3];

// Colour options of PageOutputColor, in this order.
enum ColorOption { kColor = 0, kGrayscale = 1, kMonochrome = 2 };
extern const char* const kColorOptionNames[3];

struct PrinterDescription {
  std::string modelName;  // the printer's own name (PPD NickName)
  std::string source;     // PPD file name, or "embedded"

  std::vector<MediaSize> media;  // at least one
  size_t defaultMedia = 0;
  // Custom sizes (psk:CustomMediaSize), microns, portrait; margins apply to all.
  bool customMedia = false;
  int32_t customMinWidth = 0, customMinHeight = 0;
  int32_t customMaxWidth = 0, customMaxHeight = 0;
  Margins customMargins;

  std::vector<Resolution> resolutions;  // at least one
  size_t defaultResolution = 0;

  std::vector<InputBin> bins;  // at least one
  size_t defaultBin = 0;

  bool duplex = false;  // automatic duplex unit
  DuplexOption defaultDuplex = kOneSided;
  std::string ppdDuplexNames[3];  // the PPD's Duplex choices (None, DuplexNoTumble, DuplexTumble)

  bool color = false;
  ColorOption defaultColor = kGrayscale;

  int32_t maxCopies = 999;

  // Lookups; -1 when absent.
  int FindMedia(const OptionName& name) const;
  int FindMediaBySize(int32_t width, int32_t height) const;  // within 1 mm
  int FindResolution(int32_t x, int32_t y) const;
  int FindResolutionByName(const OptionName& name) const;
  int FindBin(const OptionName& name) const;
  int FindBinByCode(SHORT binCode) const;
  bool SupportsColor(ColorOption c) const { return c != kColor || color; }
};

// The generic 600 dpi laser printer: Letter, Legal, A4, A5, A3, JIS B5 and the
// #10, DL and C5 envelopes, 4.2 mm margins, trays 1 and 2 and a manual feeder,
// automatic duplex, grayscale.
std::shared_ptr<const PrinterDescription> EmbeddedPrinter();

// Reads a PPD file with libcups, after checking the numbers it is built from
// as the file writes them: paper dimensions positive, imageable areas within
// their paper (up to a point past an edge, cut back to it) and leaving
// something to print on, custom size ranges and hardware margins that hold a
// printable sheet, resolutions of 1 to 9600 dpi. Paper larger than 200 in
// each way is left out. Failures: ERROR_FILE_NOT_FOUND, E_ACCESSDENIED, or
// ERROR_INVALID_DATA with "FILE:LINE: fault" in *error.
HRESULT LoadPpdPrinter(const std::string& path, std::shared_ptr<const PrinterDescription>* out,
                       std::string* error);

// The option name used for a name of the printer's own vocabulary: the text
// with every character that cannot stand in an XML name replaced by '_', and
// prefixed with `lead` when it does not start with a letter or '_'.
std::string SchemaSafeName(const std::string& text, const char* lead);

}  // namespace ptprovider
