// The printer's own features in PrintTickets: building their options, fitting
// a ticket to what the printer can do, the default ticket, and reading back
// the settings a fitted ticket selects.
#pragma once

#include <cstdint>

#include "platform/ptprovider/printer_description.h"
#include "platform/ptprovider/ticket_xml.h"

namespace ptprovider {

// Options of the printer's features, as tickets and capabilities carry them.
XmlNode MediaOption(const MediaSize& media);
XmlNode ResolutionOption(const Resolution& resolution);
XmlNode NamedOption(const QName& name);

// Fits `ticket` (a PrintTicket root) to the printer: in every feature the
// printer handles (media size, orientation, resolution, input bin, colour,
// duplex, collation, copies) an option the printer lacks is replaced by the
// printer's default, and a known media size gets its exact dimensions. The
// features of `scope` (2 job: all, 1 document and page, 0 page) that are
// missing are added with their defaults. Everything else stays as it was.
// Returns true when a setting had to be replaced.
bool FitTicketToPrinter(const PrinterDescription& printer, int scope, XmlNode* ticket);

// The printer's defaults as a complete job-scope PrintTicket.
XmlNode DefaultTicket(const PrinterDescription& printer);

// Orientation codes, as PageOrientation options are numbered by the filters.
enum Orientation { kLandscape = 0, kPortrait = 1, kReverseLandscape = 2, kReversePortrait = 3 };
extern const char* const kOrientationNames[4];

// What a ticket fitted by FitTicketToPrinter selects.
struct TicketSettings {
  int mediaIndex = 0;   // into printer.media; -1: a custom size
  OptionName mediaName;  // the PageMediaSize option
  int32_t mediaWidth = 0;   // microns, portrait
  int32_t mediaHeight = 0;  // microns, portrait
  Orientation orientation = kPortrait;
  int resolutionIndex = 0;
  int binIndex = 0;
  DuplexOption duplex = kOneSided;
  bool manualDuplex = false;  // two-sided by hand: the option's DuplexMode is "Manual"
  ColorOption color = kGrayscale;
  bool collate = true;
  int32_t copies = 1;
};
TicketSettings ReadTicketSettings(const PrinterDescription& printer, const XmlNode& ticket);

// The printable area of the settings' media as the page lies in its
// orientation: size of the oriented sheet and the printable rectangle on it,
// microns, origin at the top-left corner.
struct ImageableArea {
  int32_t width = 0, height = 0;
  int32_t originX = 0, originY = 0;
  int32_t extentX = 0, extentY = 0;
};
ImageableArea ComputeImageableArea(const PrinterDescription& printer, const TicketSettings& s);

}  // namespace ptprovider
