/*
 * Turns job settings given as name and value into JobTicketOptions, in stages. SetTicketOption
 * parses one setting at a time and keeps paper and tray names as plain requests, because only the
 * printer can say whether they exist. FinishTicketOptions checks the settings against each other
 * once all are set. ResolvePrinterChoices loads the printer's description and replaces the
 * requests with the names and sizes that go into the ticket. Each stage returns false with a
 * message in *error at the first thing it refuses.
 */
#include "host/job/ticket_options.h"

#include <cups/cups.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace xpshost {

// A name listed here that has no branch of its own in SetOption, and is not a layout option, goes
// to ParsePreparationOption; "scale" is one. A name that is neither here nor in a branch is
// refused as no job setting.
const TicketOption kTicketOptions[] = {
    {"mirror", true},
    {"upside-down", false},
    {"cut-out-lines", false},
    {"transverse", false},
    {"duplex", true},
    {"manual-duplex", false},
    {"resolution", true},
    {"color", true},
    {"orientation", true},
    {"no-auto-rotate", false},
    {"copies", true},
    {"media", true},
    {"input-slot", true},
    {"second-input-slot", true},
    {"separate-trays", false},
    {"sides", true},
    {"number-up", true},
    {"nup", true},
    {"number-up-layout", true},
    {"page-border", true},
    {"booklet", false},
    {"booklet-reverse-flip", false},
    {"booklet-sets", true},
    {"binding", true},
    {"gutter", true},
    {"poster", true},
    {"fit-to-paper", true},
    {"scale", true},
    {"scale-offset", true},
    {"page-scaling", true},
    {"scale-alignment", true},
    {"watermark", true},
    {"watermark-first", true},
    {"watermark-font", true},
    {"watermark-size", true},
    {"watermark-color", true},
    {"watermark-angle", true},
    {"watermark-position", true},
    {"watermark-bold", false},
    {"watermark-italic", false},
    {"watermark-outline", false},
    {"watermark-opaque", false},
    {"watermark-picture", true},
    {"watermark-picture-scale", true},
    {"stamp", true},
    {"stamp-date", true},
    {"stamp-time", true},
    {"stamp-name", true},
    {"stamp-position", true},
    {"stamp-background", true},
    {"stamp-font", true},
    {"stamp-size", true},
    {"stamp-color", true},
    {"stamp-bold", false},
    {"stamp-italic", false},
    {"stamp-underline", false},
    {"stamp-strikeout", false},
};
// Computed here because the header declares the array without its length.
const size_t kTicketOptionCount = std::size(kTicketOptions);

// Names match exactly, case included. The result points into the static table and must not be
// freed.
const TicketOption* FindTicketOption(const std::string& name) {
  for (const TicketOption& o : kTicketOptions)
    if (name == o.name) return &o;
  return nullptr;
}

namespace {

// "nup" is absent because SetOption handles it before asking here.
bool IsLayoutOption(const std::string& name) {
  for (const char* n : {"sides", "number-up", "number-up-layout", "page-border", "booklet", "booklet-reverse-flip",
                        "booklet-sets", "binding", "gutter"})
    if (name == n) return true;
  return false;
}

// Writes straight into *o and may leave it partly changed on failure, so SetTicketOption calls it
// on a copy. Switches ignore their value.
bool SetOption(const std::string& name, const std::string& value, JobTicketOptions* o, std::string* error) {
  // Returns false so that a branch can refuse and leave in one statement.
  auto refuse = [&](const std::string& wants) {
    *error = "--" + name + " wants " + wants + ", not \"" + value + "\"";
    return false;
  };
  if (name == "mirror") {
    if (!ParseMirrorOption(value, &o->mirror)) return refuse("\"width\" or \"height\"");
  } else if (name == "upside-down") {
    o->upsideDown = true;
  } else if (name == "cut-out-lines") {
    o->cutOutLines = true;
  } else if (name == "transverse") {
    o->transverse = true;
  } else if (name == "duplex") {
    if (!ParseDuplexOption(value, &o->duplex)) return refuse("none, long-edge or short-edge");
  } else if (name == "manual-duplex") {
    o->manualDuplex = true;
  } else if (name == "resolution") {
    // Any number here: which resolutions there are is the printer's to say
    // (PrinterChoices::Resolve).
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long dpi = std::strtol(value.c_str(), &end, 10);
    // The digit test refuses the leading space or sign that strtol would skip, and *end refuses a
    // tail as in "600dpi". Writing the number back out normalizes it: "0600" is stored as "600".
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) || *end || errno || dpi < 1 ||
        dpi > 9600)
      return refuse("a resolution in dots per inch such as 600");
    o->resolution = std::to_string(dpi);
  } else if (name == "color") {
    if (!ParseColorOption(value, &o->color)) return refuse("color, grayscale or monochrome");
  } else if (name == "orientation") {
    static const std::pair<const char*, const char*> kNames[] = {{"portrait", "Portrait"},
                                                                 {"landscape", "Landscape"},
                                                                 {"reverse-portrait", "ReversePortrait"},
                                                                 {"reverse-landscape", "ReverseLandscape"}};
    auto row = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& r) { return value == r.first; });
    if (row == std::end(kNames)) return refuse("portrait, landscape, reverse-portrait or reverse-landscape");
    o->orientation = row->second;
  } else if (name == "no-auto-rotate") {
    o->autoRotate = false;
  } else if (name == "copies") {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value.c_str(), &end, 10);
    // Without the digit test of "resolution", a leading space or plus sign passes here: "+5" gives
    // 5 copies. "5x" fails on *end, and 0 and 1000 fail on the range.
    if (value.empty() || *end || errno || n < 1 || n > 999) return refuse("a number of copies from 1 to 999");
    o->copies = static_cast<int>(n);
  } else if (name == "media" || name == "input-slot") {
    // Only kept as a request; PrinterChoices::Resolve looks the name up later. An empty value is
    // refused because an empty request means that none was made.
    if (value.empty()) return refuse(name == "media" ? "a paper size of the printer" : "a tray of the printer");
    (name == "media" ? o->mediaRequest : o->inputSlotRequest) = value;
  } else if (name == "second-input-slot") {
    if (value.empty()) return refuse("a tray of the printer or \"same\"");
    o->secondSlotRequest = value;
  } else if (name == "separate-trays") {
    o->separateTrays = true;
  } else if (name == "poster") {
    // N x N sheets; "3x3" says the same as "3".
    std::string n = value;
    // "3x3" shrinks to "3", while "2x3" keeps its three characters and is refused by the length
    // test below.
    if (n.size() == 3 && (n[1] == 'x' || n[1] == 'X') && n[0] == n[2]) n = n.substr(0, 1);
    if (n.size() != 1 || n[0] < '2' || n[0] > '5') return refuse("2, 3, 4 or 5 (a poster of 2 x 2 to 5 x 5 sheets)");
    // Stores the total number of sheets, not the side: "3" gives 9.
    o->posterSheets = (n[0] - '0') * (n[0] - '0');
  } else if (name == "nup") {
    // An alias: from here on the setting is "number-up".
    return ParseLayoutOption("number-up", value, o, error);
  } else if (IsLayoutOption(name)) {
    return ParseLayoutOption(name, value, o, error);
  } else if (FindTicketOption(name)) {
    return ParsePreparationOption(name, value, o, error);
  } else {
    *error = "--" + name + " is not a job setting";
    return false;
  }
  return true;
}

}  // namespace

bool SetTicketOption(const std::string& name, const std::string& value, JobTicketOptions* options,
                     std::string* error) {
  // The parsers may set part of a setting before refusing the rest of it.
  JobTicketOptions changed = *options;
  if (!SetOption(name, value, &changed, error)) return false;
  *options = std::move(changed);
  return true;
}

// The checks see the duplex setting as the user left it; the default for manual duplex is filled
// in after them. kNone means that nothing was said, while kOneSided is an explicit "--duplex
// none". So manual duplex alone becomes long-edge, and together with "none" it is refused.
bool FinishTicketOptions(JobTicketOptions* o, std::string* error) {
  if (!CheckLayoutOptions(*o, error) || !CheckPreparationOptions(*o, error)) return false;
  if (o->manualDuplex) {
    // Manual duplex is two-sided: on the long edge unless told otherwise.
    if (o->duplex == JobTicketOptions::Duplex::kNone) o->duplex = JobTicketOptions::Duplex::kLongEdge;
    if (o->duplex == JobTicketOptions::Duplex::kOneSided) {
      *error = "--manual-duplex wants a two-sided job, not --duplex none";
      return false;
    }
  }
  return true;
}

bool PrinterChoices::Load(const std::string& ppdFile, std::string* error) {
  if (ppdFile.empty()) {
    printer_ = ptprovider::EmbeddedPrinter();
    return true;
  }
  std::string fault;
  // The loader's own message is used when it gives one; otherwise the file is named with a general
  // text.
  if (FAILED(ptprovider::LoadPpdPrinter(ppdFile, &printer_, &fault))) {
    *error = fault.empty() ? ppdFile + ": the printer description cannot be read" : fault;
    return false;
  }
  return true;
}

// Tries the PPD's own names first, then reads the name as a standard one and looks for a paper of
// that size. *o is written only once a paper has been found.
bool PrinterChoices::SetMedia(const std::string& name, JobTicketOptions* o) const {
  if (!printer_ || name.empty()) return false;
  int index = -1;
  for (size_t i = 0; i < printer_->media.size() && index < 0; ++i)
    if (strcasecmp(printer_->media[i].ppdName.c_str(), name.c_str()) == 0) index = static_cast<int>(i);
  if (index < 0) {
    // Each lookup gives null for a name it does not know, and the next is tried: the PWG name
    // (iso_a4_210x297mm), the legacy one (a4), then the PPD one.
    const pwg_media_t* m = pwgMediaForPWG(name.c_str());
    if (!m) m = pwgMediaForLegacy(name.c_str());
    if (!m) m = pwgMediaForPPD(name.c_str());
    // PWG sizes are in hundredths of a millimetre. A self-describing name
    // may give any size ("om_x_9999999999x297mm"): one past what microns
    // count in 32 bits is no paper the printer has.
    constexpr int kMaxHundredths = INT32_MAX / 10;
    // The factor of 10 turns hundredths of a millimetre into microns: A4 is 21000 x 29700 here and
    // is looked up as 210000 x 297000. The bound keeps that product within 32 bits.
    if (m && m->width > 0 && m->length > 0 && m->width <= kMaxHundredths && m->length <= kMaxHundredths)
      index = printer_->FindMediaBySize(m->width * 10, m->length * 10);
  }
  if (index < 0) return false;
  const ptprovider::MediaSize& size = printer_->media[static_cast<size_t>(index)];
  o->mediaOption = size.name.local;
  o->mediaPrivate = size.name.isPrivate;
  o->mediaWidth = size.width;
  o->mediaHeight = size.height;
  return true;
}

// Goes through all bins by PPD name before it tries any schema name. If the first bin is known as
// "Tray2" and the second has the PPD name "Tray2", asking for "tray2" gives the second. Whichever
// name matched, the schema name is what comes back, and the outputs stay untouched when nothing
// matches.
bool PrinterChoices::FindBin(const std::string& name, std::string* option, bool* isPrivate) const {
  if (!printer_ || name.empty()) return false;
  // The PPD's own choice first, then the name the filters know it by.
  for (bool schemaName : {false, true}) {
    for (const ptprovider::InputBin& bin : printer_->bins) {
      const std::string& known = schemaName ? bin.name.local : bin.ppdName;
      if (!known.empty() && strcasecmp(known.c_str(), name.c_str()) == 0) {
        *option = bin.name.local;
        *isPrivate = bin.name.isPrivate;
        return true;
      }
    }
  }
  return false;
}

bool PrinterChoices::SetInputSlot(const std::string& name, JobTicketOptions* o) const {
  return FindBin(name, &o->inputBinOption, &o->inputBinPrivate);
}

bool PrinterChoices::SetSecondInputSlot(const std::string& name, JobTicketOptions* o) const {
  // Tested before the printer's trays, so "same" works whatever trays there are, and a tray of
  // that name cannot be chosen here.
  if (strcasecmp(name.c_str(), "same") == 0) {
    o->secondBinOption = "SameTray";
    o->secondBinPrivate = true;
    return true;
  }
  return FindBin(name, &o->secondBinOption, &o->secondBinPrivate);
}

// Looks for the same number across and down, so a printer with only 600 x 1200 does not offer
// "600".
bool PrinterChoices::OffersResolution(const std::string& dpi) const {
  const int n = std::atoi(dpi.c_str());
  return printer_ && printer_->FindResolution(n, n) >= 0;
}

std::string PrinterChoices::Resolutions() const {
  std::vector<int32_t> square;
  // Only resolutions equal in both directions are listed, as OffersResolution accepts no others.
  if (printer_)
    for (const ptprovider::Resolution& r : printer_->resolutions)
      if (r.x == r.y) square.push_back(r.x);
  std::sort(square.begin(), square.end());
  std::string text;
  // The last number is joined with " or ", those between with a comma: 300, 600 and 1200 give
  // "300, 600 or 1200 dpi", and a single one stands alone.
  for (size_t i = 0; i < square.size(); ++i)
    text += (i == 0 ? "" : i + 1 == square.size() ? " or " : ", ") + std::to_string(square[i]);
  return text.empty() ? "none the same across and down" : text + " dpi";
}

// Each request is looked up only if it was made, and the first failure ends the work. Whatever was
// resolved before it is already in *o, so after false the options may be partly filled in.
bool PrinterChoices::Resolve(JobTicketOptions* o, std::string* error) const {
  if (!o->mediaRequest.empty() && !SetMedia(o->mediaRequest, o)) {
    *error = "--media wants a paper size the printer has, not \"" + o->mediaRequest + "\"";
    return false;
  }
  if (!o->inputSlotRequest.empty() && !SetInputSlot(o->inputSlotRequest, o)) {
    *error = "--input-slot wants a tray the printer has, not \"" + o->inputSlotRequest + "\"";
    return false;
  }
  if (!o->secondSlotRequest.empty() && !SetSecondInputSlot(o->secondSlotRequest, o)) {
    *error = "--second-input-slot wants a tray the printer has or \"same\", not \"" + o->secondSlotRequest + "\"";
    return false;
  }
  // The ticket's validation would print at the printer's default instead.
  if (!o->resolution.empty() && !OffersResolution(o->resolution)) {
    *error = "--resolution wants a resolution the printer offers (" + Resolutions() + "), not \"" + o->resolution +
             "\"";
    return false;
  }
  return true;
}

// Tests the same four fields as Resolve. One added there has to be added here too, or
// ResolvePrinterChoices returns before looking at it.
bool NeedsPrinterChoices(const JobTicketOptions& o) {
  return !o.mediaRequest.empty() || !o.inputSlotRequest.empty() || !o.secondSlotRequest.empty() ||
         !o.resolution.empty();
}

bool ResolvePrinterChoices(const std::string& ppdFile, JobTicketOptions* o, std::string* error) {
  // With nothing to ask, the PPD is not opened, so an unreadable one does not fail such a job at
  // this point.
  if (!NeedsPrinterChoices(*o)) return true;
  PrinterChoices choices;
  return choices.Load(ppdFile, error) && choices.Resolve(o, error);
}

}  // namespace xpshost
