/*
 * Turns the option text of a print job into ticket settings, and puts a note in the caller's list
 * where it refuses or changes an option. CUPS splits the text into name and value pairs, and one
 * Mapper takes them in order, translating spooler and PPD words into the names that
 * SetTicketOption knows or asking the printer's choices directly. The copies argument follows
 * through the same path. Only then are the settings checked as a whole, and contradictory ones
 * dropped until they pass. Nothing here returns a failure: a refused option costs a note, not the
 * job.
 */
#include "host/cups/cups_options.h"

#include <cups/cups.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <functional>

namespace xpshost {
namespace {

// xpsprint's words in a message ("--number-up wants ...") as the job option
// reads ("number-up wants ...").
std::string WithoutDashes(const std::string& text) {
  std::string out;
  // Dashes go only where a word starts, at the beginning or after a space or an opening bracket,
  // and only before a letter. So "--number-up wants" becomes "number-up wants", while "a--b" and
  // "--5" stay as they are.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "--") == 0 && i + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 2])) &&
        (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(')) {
      // This steps over the first dash and the loop's own increment over the second.
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Compares without regard to case, so "duplexnotumble" matches as well as "DuplexNoTumble".
bool Is(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (strcasecmp(value.c_str(), w) == 0) return true;
  return false;
}

// A switch given as "-o NAME" arrives without a value; "-o NAME=false" or
// "-o noNAME" turns it off.
enum class Switch { kOn, kOff, kNeither };
Switch SwitchOf(const std::string& value) {
  // An empty value counts as on, so callers must not use this for an option where a missing value
  // is an error.
  if (value.empty() || Is(value, {"true", "yes", "on", "1"})) return Switch::kOn;
  if (Is(value, {"false", "no", "off", "0", "none"})) return Switch::kOff;
  return Switch::kNeither;
}

// Applies one option at a time to the caller's settings. It owns none of the three objects it
// holds, so all of them must outlive it. Options are written as they come, so what an earlier one
// set is already in place when a later one is tried.
class Mapper {
 public:
  Mapper(const PrinterChoices& printer, JobTicketOptions* options, std::vector<std::string>* notes)
      : printer_(printer), o_(options), notes_(notes) {}

  void Map(const std::string& name, const std::string& value) {
    // The option as the user wrote it, kept for the notes, because the name and value passed on to
    // Set may be translated ones.
    const std::string given = value.empty() ? name : name + "=" + value;
    // lp's own words first, then the PPD's options, then xpsprint's names.
    if (name == "page-border") {
      std::string v = value;
      if (Is(v, {"single-thick", "double", "double-thick"})) {
        Note(given + ": drawn as single lines");
        v = "single";
      }
      Set(given, "page-border", v);
    } else if (name == "fit-to-page") {
      Switch s = SwitchOf(value);
      // Off writes nothing and leaves no note; it does not undo a page-scaling set by an earlier
      // option.
      if (s == Switch::kOn) Set(given, "page-scaling", "page-to-printable");
      else if (s == Switch::kNeither) Ignore(given, "fit-to-page wants true or false");
    } else if (name == "print-scaling") {
      if (Is(value, {"fit"})) Set(given, "page-scaling", "page-to-printable");
      else if (Is(value, {"none"})) Set(given, "page-scaling", "none");
      else if (Is(value, {"auto", "auto-fit"})) Ignore(given, "the pages are printed at their own size");
      else Ignore(given, "print-scaling takes fit, none, auto or auto-fit here");
    } else if (name == "scaling") {
      Set(given, "scale", value);
    } else if (name == "mirror") {
      Switch s = SwitchOf(value);
      if (s == Switch::kOn) Set(given, "mirror", "width");
      else if (s == Switch::kNeither) Set(given, "mirror", value);  // width or height, as xpsprint takes it
    } else if (name == "orientation-requested") {
      // The match is on the exact digit, so "03" or an empty value is refused with a note.
      const char* o = value == "3" ? "portrait" : value == "4" ? "landscape" : value == "5" ? "reverse-landscape"
                                                : value == "6" ? "reverse-portrait" : nullptr;
      if (o) Set(given, "orientation", o);
      else Ignore(given, "orientation-requested wants 3, 4, 5 or 6");
    } else if (name == "landscape") {
      if (SwitchOf(value) == Switch::kOn) Set(given, "orientation", "landscape");
    } else if (name == "auto-rotate" || name == "pdfAutoRotate" || name == "-auto-rotate") {
      // Turning wide pages to Landscape: "-o auto-rotate=false", the PDF
      // filters' "-o nopdfAutoRotate" (pdfAutoRotate=false), and xpsprint's
      // "-o no-auto-rotate", which CUPS reads as "-auto-rotate=false".
      Switch s = SwitchOf(value);
      if (s == Switch::kOff) Set(given, "no-auto-rotate", "");
      else if (s == Switch::kNeither) Ignore(given, "auto-rotate wants true or false");
    } else if (name == "media") {
      MapMedia(given, value);
    } else if (name == "PageSize" || name == "PageRegion" || name == "media-size-name") {
      // The whole value is one paper name here, unlike media, whose value is split at commas.
      if (!printer_.SetMedia(value, o_)) Ignore(given, "the printer has no such paper size");
    } else if (name == "InputSlot" || name == "media-source") {
      if (!printer_.SetInputSlot(value, o_)) Ignore(given, "the printer has no such tray");
    } else if (name == "Duplex") {
      const char* sides = Is(value, {"None", "Simplex", "Off"})                 ? "one-sided"
                          : Is(value, {"DuplexNoTumble", "LongEdge"})           ? "two-sided-long-edge"
                          : Is(value, {"DuplexTumble", "ShortEdge"})            ? "two-sided-short-edge"
                                                                                : nullptr;
      if (sides) Set(given, "sides", sides);
      else Ignore(given, "Duplex wants None, DuplexNoTumble or DuplexTumble");
    } else if (name == "Resolution") {
      // 600dpi or 600x600dpi
      char* end = nullptr;
      const long x = std::strtol(value.c_str(), &end, 10);
      // What follows the number must be "dpi" or repeat the number: "600x600dpi" gives x = 600 and
      // the rest "x600dpi", which matches, while "600x300dpi" leaves "x300dpi" and is refused,
      // since only one figure is passed on.
      const std::string rest = end ? end : "";
      bool square = rest == "dpi" || rest == "x" + std::to_string(x) + "dpi";
      if (square) SetResolution(given, std::to_string(x));
      else Ignore(given, "Resolution wants a choice such as 600dpi");
    } else if (name == "ColorModel" || name == "print-color-mode") {
      if (Is(value, {"Gray", "Grayscale", "Mono", "Black", "KGray", "monochrome", "process-monochrome", "auto-monochrome"}))
        Set(given, "color", "grayscale");
      else if (Is(value, {"RGB", "CMYK", "Color", "color"}))
        Set(given, "color", "color");
      else Ignore(given, name + " wants a grey or a colour choice");
    } else if (name == "XpsBooklet") {
      if (Is(value, {"Booklet"})) Set(given, "booklet", "");
      else if (Is(value, {"ReverseFlip"})) Set(given, "booklet-reverse-flip", "");
      else if (!Is(value, {"None"})) Ignore(given, "XpsBooklet wants None, Booklet or ReverseFlip");
    } else if (name == "XpsPoster") {
      // The poster setting takes the count along one side, so "3x3" is passed as "3".
      if (Is(value, {"2x2", "3x3", "4x4", "5x5"})) Set(given, "poster", value.substr(0, 1));
      else if (!Is(value, {"None"})) Ignore(given, "XpsPoster wants None, 2x2, 3x3, 4x4 or 5x5");
    } else if (name == "XpsWatermark") {
      if (Is(value, {"Draft", "Confidential", "Copy"})) {
        std::string text = value;
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Set(given, "watermark", text);
      } else if (!Is(value, {"None"})) {
        Ignore(given, "XpsWatermark wants None, Draft, Confidential or Copy (or -o watermark=TEXT)");
      }
    } else if (name == "XpsCutOutLines" || name == "XpsUpsideDown") {
      Switch s = SwitchOf(value);
      if (s == Switch::kOn) Set(given, name == "XpsCutOutLines" ? "cut-out-lines" : "upside-down", "");
      else if (s == Switch::kNeither) Ignore(given, name + " wants True or False");
    } else if (name == "manual-duplex") {
      Ignore(given, "a print queue turns no stack by hand; print two-sided with sides=");
    } else if (const TicketOption* option = FindTicketOption(name)) {
      if (!option->takesValue) {
        Switch s = SwitchOf(value);
        if (s == Switch::kOn) Set(given, name, "");
        else if (s == Switch::kNeither) Ignore(given, name + " is a switch: true or false");
      } else if (name == "input-slot") {
        // Trays go through the printer's choices rather than Set, so that one the printer lacks is
        // refused here with a note.
        if (!printer_.SetInputSlot(value, o_)) Ignore(given, "the printer has no such tray");
      } else if (name == "second-input-slot") {
        if (!printer_.SetSecondInputSlot(value, o_)) Ignore(given, "the printer has no such tray");
      } else if (name == "resolution") {
        SetResolution(given, value);
      } else {
        Set(given, name, value);
      }
    } else if (name.size() > 2 && name.compare(0, 2, "no") == 0 && value.empty() && FindTicketOption(name.substr(2))) {
      // "-o noNAME": the switch stays off.
    } else {
      Ignore(given, "not an option of this printer");
    }
  }

 private:
  void Note(const std::string& text) { notes_->push_back(text); }
  void Ignore(const std::string& given, const std::string& why) { Note("ignored " + given + ": " + why); }

  // Every translated setting except trays, paper sizes and resolutions is written through here; a
  // refusal becomes a note under the user's own wording.
  void Set(const std::string& given, const std::string& name, const std::string& value) {
    std::string error;
    if (!SetTicketOption(name, value, o_, &error)) Ignore(given, WithoutDashes(error));
  }

  // A resolution the printer offers; another would be printed at its
  // default by the ticket's validation.
  void SetResolution(const std::string& given, const std::string& dpi) {
    // The value is tried on a copy, because it has to be parsed before it can be compared with
    // what the printer offers. A refused resolution thus leaves the real settings as they were.
    JobTicketOptions with = *o_;
    std::string error;
    if (!SetTicketOption("resolution", dpi, &with, &error)) {
      Ignore(given, WithoutDashes(error));
    } else if (!printer_.OffersResolution(with.resolution)) {
      Ignore(given, "the printer offers " + printer_.Resolutions());
    } else {
      *o_ = std::move(with);
    }
  }

  // "A4", "iso_a4_210x297mm", "A4,Tray2", "Letter,Manual,plain": sizes and
  // trays of the printer; media types are left to the printer.
  void MapMedia(const std::string& given, const std::string& value) {
    if (value.empty()) {
      Ignore(given, "media wants a paper size or a tray");
      return;
    }
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // Each item is tried as a paper size first and as a tray only if that fails. "A4,Tray2"
      // gives "A4", then start = 3 gives "Tray2". An unknown item is noted by itself and the rest
      // still count; empty items are passed over.
      if (!item.empty() && !printer_.SetMedia(item, o_) && !printer_.SetInputSlot(item, o_))
        Ignore("media=" + item, "the printer has no such paper size or tray");
      if (comma == std::string::npos) return;
      start = comma + 1;
    }
  }

  const PrinterChoices& printer_;
  JobTicketOptions* o_;
  std::vector<std::string>* notes_;
};

}  // namespace

// Expects options to hold the caller's starting values and adds to them; notes are appended, never
// cleared.
void MapCupsOptions(const std::string& optionText, int copies, const PrinterChoices& printer,
                    JobTicketOptions* options, std::vector<std::string>* notes) {
  cups_option_t* list = nullptr;
  const int count = cupsParseOptions(optionText.c_str(), 0, &list);
  Mapper mapper(printer, options, notes);
  // Map takes strings, so a null value from the list has to become an empty one first.
  for (int i = 0; i < count; ++i) mapper.Map(list[i].name, list[i].value ? list[i].value : "");
  cupsFreeOptions(count, list);
  // Comes after the list, so the command's count is applied later than a copies option in the
  // text. A count of 1 is not passed on and leaves such an option standing.
  if (copies > 1) mapper.Map("copies", std::to_string(copies));

  // Settings that contradict each other: a booklet keeps its binding and its
  // two sides on the short edge; a fit to the page wins over a percentage.
  std::string error;
  // Each failed check removes one group of settings and checks again. A booklet that also mixes a
  // percentage with a fit loses its duplex and binding in round 0 and its percentage in round 1;
  // if the check still fails, round 2 resets the settings. The loop has no other way out, so
  // default settings with the kept copies and auto-rotate must pass FinishTicketOptions.
  for (int round = 0; !FinishTicketOptions(options, &error); ++round) {
    JobTicketOptions& o = *options;
    notes->push_back("ignored: " + WithoutDashes(error));
    if (round == 0 && o.Booklet()) {
      o.duplex = JobTicketOptions::Duplex::kNone;
      o.bindingEdge.clear();
    } else if (round <= 1 && (o.scale >= 0 || o.offsetWidth >= 0) && (!o.scalingMode.empty() || !o.fitPaper.empty())) {
      // A negative number means not set, as the test above shows. Clearing these makes that test
      // false next time, so this step cannot repeat.
      o.scale = o.offsetWidth = o.offsetHeight = -1;
      if (o.scalingMode == "CustomSquare") o.scalingMode.clear();
    } else {
      // Nothing left to choose between: the job prints as its own tickets say.
      const int keepCopies = o.copies;
      // Saved before the reset below, which puts the fields back to their defaults.
      const bool keepAutoRotate = o.autoRotate;
      o = JobTicketOptions();
      o.copies = keepCopies;
      o.autoRotate = keepAutoRotate;
      notes->push_back("every job option is ignored; the job prints as the document asks");
    }
  }
}

}  // namespace xpshost
