/*
 * Holds the help text and turns argv into a CommandLine plus the action the program should take.
 * ParseCommandLine joins the tool's own options with the job settings of kTicketOptions into one
 * table for getopt_long, which it then runs to the end. Values are checked as they are met, and
 * combinations only afterwards, so the order of the options does not matter to those checks. On a
 * mistake it fills in the error text and returns Usage; it prints nothing itself, and ReportUsage
 * writes such a text out. getopt keeps its position in global variables, so two parses must not
 * run at the same time.
 */
#include "host/job/command_line.h"

#include <getopt.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "host/pipeline/pipeline_config.h"
#include "host/job/ticket_options.h"

namespace xpshost {

// Written by hand and tied to the tables by nothing in this code: an option added to kToolOptions
// or kTicketOptions is accepted without appearing here. The limits and defaults quoted here are
// repeated from the code that applies them, so the two have to be changed together.
const char kUsageText[] =
    "Usage: xpsprint JOB.xps -o OUT [options]\n"
    "Runs an XPS print job through the pipeline's filters and writes the result to\n"
    "OUT: the XPS package after the last filter, or the printer data when the last\n"
    "filter writes a stream.\n"
    "\n"
    "  -o, --output FILE        where the result goes (required; - is standard\n"
    "                           output)\n"
    "      --filters LIST       run only these filters, in this order\n"
    "                           (comma-separated names of the configuration; \"none\"\n"
    "                           copies the job)\n"
    "      --until NAME         run the filters up to and including NAME\n"
    "      --stages DIR         also write the package after every filter\n"
    "                           (DIR/1-NAME.xps ...)\n"
    "      --preview DIR        also draw every printed sheet as a PNG picture, as\n"
    "                           it lies on the paper: DIR/sheet-0001.png ... (PDF,\n"
    "                           PWG or trace output)\n"
    "      --preview-resolution DPI  the pictures' resolution, 24 to 300 (default\n"
    "                           96: one pixel per 1/96 inch, the page at 100% on a\n"
    "                           screen)\n"
    "      --format FORMAT      what OUT holds: pdf, pwg (PWG Raster), trace (what\n"
    "                           the converter was fed, as text) or xps (the package\n"
    "                           before the Rip filter); default: from OUT's\n"
    "                           extension (.pdf, .pwg, .trace, .xps, .oxps), else\n"
    "                           the configuration's encoder (pdf)\n"
    "      --property NAME=VALUE  set a property of the job (a whole decimal number\n"
    "                           is an integer, anything else text); may be repeated\n"
    "      --config FILE        the pipeline configuration (default: the built-in\n"
    "                           one)\n"
    "      --show-config        print the built-in configuration and exit\n"
    "      --modules DIR        where the filter modules are (default:\n"
    "                           $XPS_MODULE_DIR, else ../lib beside the program)\n"
    "      --printer-name NAME  the printer's name (default: xpsprint)\n"
    "      --printer FILE.ppd   the printer's description (default: a generic 600\n"
    "                           dpi laser)\n"
    "      --ticket FILE        the job's PrintTicket, in place of the package's own\n"
    "      --default-ticket FILE  the user's default PrintTicket (default: the\n"
    "                           printer's)\n"
    "      --print-capabilities  print the printer's capabilities for the job's\n"
    "                           ticket and exit (JOB may be left out; no -o)\n"
    "      --job-id N           the job number (default: the process id)\n"
    "      --trace              show the filter modules' trace messages\n"
    "      --progress           show the page count while printing (always on a\n"
    "                           terminal)\n"
    "\n"
    "Job settings, written into the job's PrintTicket:\n"
    "      --mirror width|height  mirror every page left to right or top to bottom\n"
    "      --upside-down        print every page upside down\n"
    "      --cut-out-lines      clip pages to the printable area and mark its\n"
    "                           corners\n"
    "      --transverse         feed the paper transversely (pages are turned a\n"
    "                           quarter)\n"
    "      --duplex none|long-edge|short-edge  one- or two-sided, turned on the long\n"
    "                           or the short edge\n"
    "      --manual-duplex      two-sided by hand: OUT gets the first sides, the\n"
    "                           manual-duplex program sends the second sides after\n"
    "                           you turn the stack (to OUT's name with -side2 added)\n"
    "      --second-sides FILE  with --manual-duplex: write the second sides to FILE\n"
    "                           at once, without asking\n"
    "      --resolution DPI     print at DPI dots per inch, a resolution the printer\n"
    "                           offers (the default printer: 300 or 600)\n"
    "      --color color|grayscale|monochrome  the colour mode\n"
    "      --orientation portrait|landscape|reverse-portrait|reverse-landscape  the\n"
    "                           orientation of the pages on the paper\n"
    "      --no-auto-rotate     print a page wider than tall as its tickets say; by\n"
    "                           default such a page prints Landscape, turned onto\n"
    "                           the paper whole, unless a ticket or --orientation\n"
    "                           says otherwise\n"
    "      --copies N           print N copies (1 to 999)\n"
    "      --media SIZE         the paper, as the printer names it (A4, Letter) or\n"
    "                           in PWG words (iso_a4_210x297mm)\n"
    "      --input-slot TRAY    the tray, as the printer names it (Upper, Manual) or\n"
    "                           as the driver does (Tray1 ... Tray6, TrayID1 ...\n"
    "                           TrayID4, MPTray, AutoSelect, Manual); with\n"
    "                           --second-input-slot the tray of the first sheet\n"
    "      --second-input-slot TRAY  the tray of every sheet after the first\n"
    "                           (\"same\": each page's own tray)\n"
    "      --separate-trays     feed the whole first paper from the first tray: in\n"
    "                           two-sided printing a first sheet with one printed\n"
    "                           side gets an empty back, so the rest starts on the\n"
    "                           second tray\n"
    "      --sides one-sided|two-sided-long-edge|two-sided-short-edge  --duplex in\n"
    "                           lp's words\n"
    "      --number-up N, --nup N  N pages on each sheet, reduced (1, 2, 4, 9, 16 or\n"
    "                           25)\n"
    "      --number-up-layout lrtb|tblr|rltb|tbrl  the order of the pages on a\n"
    "                           sheet: left to right then top to bottom (the\n"
    "                           default), top to bottom then left to right, right to\n"
    "                           left then top to bottom, top to bottom then right to\n"
    "                           left\n"
    "      --page-border none|single|dashed  lines between the pages of a sheet\n"
    "                           (single)\n"
    "      --booklet            a folded booklet: two pages on each side of a sheet,\n"
    "                           in the order that reads when the printed sheets are\n"
    "                           folded (two-sided on the short edge; with\n"
    "                           --manual-duplex by hand)\n"
    "      --booklet-reverse-flip  a booklet that opens the other way (right to\n"
    "                           left)\n"
    "      --booklet-sets N     fold the booklet in sets of N sheets\n"
    "      --binding left|right|top|bottom  the edge the pages are bound at\n"
    "      --gutter LENGTH      move the pages away from the binding edge (5mm,\n"
    "                           0.25in, 12pt)\n"
    "      --poster N           enlarge every page over N x N sheets of its size (2,\n"
    "                           3, 4 or 5; 3x3 says the same), one tile on each\n"
    "                           sheet\n"
    "      --fit-to-paper PAPER  scale every page to fit PAPER and print on it\n"
    "                           (letter, legal, executive, a3, a4, a5 or b5)\n"
    "      --scale PERCENT      scale every page (1 to 1000), placed at\n"
    "                           --scale-offset\n"
    "      --scale-offset X,Y   where a scaled page's corner goes inside the\n"
    "                           printable area (default 4.233mm,4.233mm)\n"
    "      --page-scaling MODE  none, fit-to-paper, custom (--scale),\n"
    "                           bleed-to-printable, content-to-printable or\n"
    "                           page-to-printable (the page's bleed box, content box\n"
    "                           or whole page fitted into the printable area),\n"
    "                           page-to-paper (the page fitted to the paper)\n"
    "      --scale-alignment ALIGN  where a fitted page goes in the space left over:\n"
    "                           center (the default), top-left, top-center,\n"
    "                           top-right, left-center, right-center, bottom-left,\n"
    "                           bottom-center, bottom-right\n"
    "      --watermark TEXT     draw TEXT across every page\n"
    "      --watermark-first TEXT  draw TEXT on the job's first page instead (\"\" for\n"
    "                           none)\n"
    "      --watermark-font FACE  the watermark's font (default Arial)\n"
    "      --watermark-size POINTS  its size (1 to 1000, default 72)\n"
    "      --watermark-color RRGGBB  its colour in hexadecimal (default C0C0C0,\n"
    "                           grey)\n"
    "      --watermark-angle DEGREES  its angle, counter-clockwise (-360 to 360,\n"
    "                           default 45)\n"
    "      --watermark-position X,Y  its centre: percent of half the page from the\n"
    "                           centre, right and up (-100 to 100 each, default 0,0)\n"
    "      --watermark-bold, --watermark-italic  a bold or italic watermark\n"
    "      --watermark-outline  outlined letters\n"
    "      --watermark-opaque   drawn at full strength (default: half transparent)\n"
    "      --watermark-picture FILE  draw a picture (PNG, JPEG, BMP, GIF, TIFF)\n"
    "                           instead of a text, sized from the file's resolution\n"
    "                           (96 dpi when it has none), centred at\n"
    "                           --watermark-position, half transparent unless\n"
    "                           --watermark-opaque\n"
    "      --watermark-picture-scale PERCENT  the picture's scale (1 to 1000,\n"
    "                           default 100)\n"
    "      --stamp WHAT         stamp every page with any of date,time,user (the\n"
    "                           job's submission date and time, the job owner's\n"
    "                           name)\n"
    "      --stamp-date PATTERN  stamp the date: us (3/26/2020, default), iso\n"
    "                           (2020-03-26), european (26.03.2020), long (March 26,\n"
    "                           2020), weekday (Thursday, 26 March 2020), or\n"
    "                           FORMAT;DATA: a printf format and the letters of its\n"
    "                           arguments (M month name, W weekday, w its\n"
    "                           abbreviation, d day, m month, y year, y-1988 the\n"
    "                           year less 1988)\n"
    "      --stamp-time PATTERN  stamp the time: 24h (14:05, default), 24h-seconds\n"
    "                           (14:05:09), 12h (2:05 PM), or FORMAT;DATA (h hour, H\n"
    "                           hour 1-12, m minute, s second, A AM/PM, a am/pm)\n"
    "      --stamp-name NAME    a name of your own in place of the user's\n"
    "      --stamp-position POS  top-left, top-center, top-right, bottom-left,\n"
    "                           bottom-center, bottom-right (default) of the\n"
    "                           printable area\n"
    "      --stamp-background RRGGBB  on a filled background of that colour\n"
    "      --stamp-font FACE, --stamp-size POINTS, --stamp-color RRGGBB  its font\n"
    "                           (Arial, 11 points, 000000)\n"
    "      --stamp-bold, --stamp-italic, --stamp-underline, --stamp-strikeout\n"
    "      --stamp-language LANG  month, weekday and AM/PM names in en (default), de\n"
    "                           or ja (a property: LangDllName64=langres[_LANG].so)\n"
    "\n"
    "  -h, --help               show this help\n"
    "\n"
    "Exit status: 0 when the job printed, 1 when it failed, 2 for a wrong command\n"
    "line (also a resolution, paper size or tray the printer lacks).\n";

namespace {

// The codes getopt_long returns for options without a short letter. They start at 256, above every
// character code, so that none can be mistaken for 'o', 'h' or getopt's own ':' and '?'.
enum Option {
  kFilters = 256,
  kUntil,
  kStages,
  kPreview,
  kPreviewResolution,
  kProperty,
  kConfig,
  kShowConfig,
  kModules,
  kPrinterName,
  kPrinter,
  kTicket,
  kDefaultTicket,
  kPrintCapabilities,
  kJobId,
  kTrace,
  kProgress,
  kFormat,
  kSecondSides,
  // One code shared by every job setting. Which setting was met is known from the table index
  // alone, so a new entry in kTicketOptions needs no code and no case here.
  kTicketOption,  // the job settings (ticket_options.h), handled by name
  kStampLanguage,
};

// Splits at commas and drops empty items, so "a,,b," gives a and b, and "" or "," gives an empty
// list. Spaces are kept as part of an item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop ends inside: the item without a comma after it is the last, and it is added before
  // the return.
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

// Writes the message and a pointer to --help to standard error, and returns the status for a wrong
// command line, so that a caller can report and leave in one statement.
int ReportUsage(const std::string& message) {
  std::fprintf(stderr, "xpsprint: %s\nTry 'xpsprint --help'.\n", message.c_str());
  return kUsageStatus;
}

// Starts from a fresh CommandLine, so nothing of an earlier parse remains in *out. *error gets its
// text when the result is Usage. For any result but Run and PrintCapabilities, *out may be filled
// only in part, as parsing can stop at the first mistake or at --help. A plain option given twice
// keeps its last value, while --property and --stamp-language add to a list.
CommandAction ParseCommandLine(int argc, char** argv, CommandLine* out, std::string* error) {
  // The third column stays null so that getopt_long returns the code in the fourth instead of
  // storing it somewhere.
  static const option kToolOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"filters", required_argument, nullptr, kFilters},
      {"until", required_argument, nullptr, kUntil},
      {"stages", required_argument, nullptr, kStages},
      {"preview", required_argument, nullptr, kPreview},
      {"preview-resolution", required_argument, nullptr, kPreviewResolution},
      {"property", required_argument, nullptr, kProperty},
      {"config", required_argument, nullptr, kConfig},
      {"show-config", no_argument, nullptr, kShowConfig},
      {"modules", required_argument, nullptr, kModules},
      {"printer-name", required_argument, nullptr, kPrinterName},
      {"printer", required_argument, nullptr, kPrinter},
      {"ticket", required_argument, nullptr, kTicket},
      {"default-ticket", required_argument, nullptr, kDefaultTicket},
      {"print-capabilities", no_argument, nullptr, kPrintCapabilities},
      {"job-id", required_argument, nullptr, kJobId},
      {"trace", no_argument, nullptr, kTrace},
      {"progress", no_argument, nullptr, kProgress},
      {"format", required_argument, nullptr, kFormat},
      {"second-sides", required_argument, nullptr, kSecondSides},
      {"stamp-language", required_argument, nullptr, kStampLanguage},
      {"help", no_argument, nullptr, 'h'},
  };
  // Copied into a vector because the job settings are appended at run time. The vector must not
  // grow once parsing has begun, as getopt_long reads straight from its storage.
  std::vector<option> longOptions(std::begin(kToolOptions), std::end(kToolOptions));
  // Takes name and argument kind from the shared table, so that the command line and the CUPS job
  // options know the same settings.
  for (size_t i = 0; i < kTicketOptionCount; ++i)
    longOptions.push_back({kTicketOptions[i].name, kTicketOptions[i].takesValue ? required_argument : no_argument,
                        nullptr, kTicketOption});
  // getopt_long finds the end of the table by an entry of zeros, so this has to be added last.
  longOptions.push_back({nullptr, 0, nullptr, 0});
  *out = CommandLine();
  // Only noted during the loop and acted on after it, so that a mistake later on the line is still
  // reported.
  bool showConfig = false;
  // 0, not 1: getopt starts afresh, forgetting where it stopped in a
  // cluster of short options ("-xo") the parse before gave up in.
  optind = 0;
  // Keeps getopt from printing its own messages; the error texts are made here.
  opterr = 0;
  for (;;) {
    int index = -1;
    // The leading ':' makes getopt return ':' for a missing value, apart from '?' for an unknown
    // option. GNU getopt also moves the words that are not options to the end of argv, which is
    // why the job may stand before its options, as in "JOB.xps -o OUT". index is set for long
    // options and stays -1 for short ones.
    int c = getopt_long(argc, argv, ":o:h", longOptions.data(), &index);
    if (c == -1) break;
    // optarg is null for an option without a value, and a string cannot be built from null.
    std::string arg = optarg ? optarg : "";
    switch (c) {
      case 'o': out->output = arg; break;
      // Takes effect at once: whatever follows is not looked at, but a mistake that stands before
      // it has already been returned.
      case 'h': return CommandAction::Help;
      case kFilters:
        // Replaces the list of an earlier --filters instead of adding to it.
        out->filters = SplitList(arg);
        // Only the whole value "none" means no filters. In "none,NAME" it is an ordinary item of
        // the list.
        out->noFilters = arg == "none";
        // SplitList has just returned "none" as a filter name, which must not stay in the list.
        if (out->noFilters) out->filters.clear();
        // Reached for values such as "" or ",". An empty list must not pass unnoticed, since
        // noFilters is what tells "run none" apart from "no list given".
        if (out->filters.empty() && !out->noFilters) {
          *error = "--filters wants a comma-separated list of filter names (or \"none\")";
          return CommandAction::Usage;
        }
        break;
      case kUntil: out->until = arg; break;
      case kStages: out->stagesDir = arg; break;
      case kPreview:
        if (arg.empty()) {
          *error = "--preview wants a folder";
          return CommandAction::Usage;
        }
        out->previewDir = arg;
        break;
      case kPreviewResolution: {
        char* end = nullptr;
        // strtoul sets errno when a number is too large but does not clear it on success, so a
        // value left from earlier would look like a failure.
        errno = 0;
        unsigned long v = std::strtoul(arg.c_str(), &end, 10);
        // Each test catches another kind of input: *end a trailing character as in "96dpi", errno
        // a number too large for the type, and the bounds the rest. A negative number such as -5
        // is wrapped by strtoul to a huge one, and so fails the upper bound.
        if (arg.empty() || *end || errno || v < 24 || v > 300) {
          *error = "--preview-resolution wants a number from 24 to 300, not \"" + arg + "\"";
          return CommandAction::Usage;
        }
        out->previewResolution = static_cast<int>(v);
        break;
      }
      case kProperty: {
        std::pair<std::string, CComVariant> p;
        // ParsePropertyAssignment fills in name, value and error text itself, so a failure is
        // simply passed on.
        if (!ParsePropertyAssignment(arg, &p.first, &p.second, error)) return CommandAction::Usage;
        // Appended in the order of the command line, and a repeated name is kept as a second
        // entry.
        out->properties.push_back(p);
        break;
      }
      case kConfig: out->configFile = arg; break;
      case kShowConfig: showConfig = true; break;
      case kModules: out->modulesDir = arg; break;
      case kPrinterName:
        if (arg.empty()) {
          *error = "--printer-name wants a name";
          return CommandAction::Usage;
        }
        out->printerName = arg;
        break;
      case kPrinter:
      case kTicket:
      case kDefaultTicket:
        if (arg.empty()) {
          *error = std::string(argv[optind - 1]) + " wants a file";
          return CommandAction::Usage;
        }
        (c == kPrinter ? out->ppdFile : c == kTicket ? out->ticketFile : out->defaultTicketFile) = arg;
        break;
      case kPrintCapabilities: out->printCapabilities = true; break;
      case kJobId: {
        char* end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(arg.c_str(), &end, 10);
        // The same checks as for the preview's resolution. Zero is refused by itself, and the
        // upper bound is the largest value the 32-bit jobId can hold: 4294967295 passes, and
        // 4294967296 does not.
        if (arg.empty() || *end || errno || v == 0 || v > 0xFFFFFFFFul) {
          *error = "--job-id wants a number from 1 to 4294967295, not \"" + arg + "\"";
          return CommandAction::Usage;
        }
        out->jobId = static_cast<uint32_t>(v);
        break;
      }
      case kTrace: out->trace = true; break;
      case kProgress: out->progress = true; break;
      case kStampLanguage:
        // Has to come before the assignment below, which takes whatever is neither en nor de for
        // ja.
        if (arg != "en" && arg != "de" && arg != "ja") {
          *error = "--stamp-language wants en, de or ja, not \"" + arg + "\"";
          return CommandAction::Usage;
        }
        // The language has no field of its own: it goes into the same list as --property, as the
        // name of a resource library. de gives langres_de.so, and en the name without a suffix.
        out->properties.push_back({"LangDllName64", CComVariant(arg == "en"   ? u"langres.so"
                                                                : arg == "de" ? u"langres_de.so"
                                                                              : u"langres_ja.so")});
        break;
      case kFormat:
        // Parses straight into out->format. An unknown word ends the parse, so the format is not
        // used after a failure.
        if (!ParseOutputFormat(arg, &out->format)) {
          *error = "--format wants pdf, pwg, trace or xps, not \"" + arg + "\"";
          return CommandAction::Usage;
        }
        break;
      case kSecondSides:
        if (arg.empty()) {
          *error = "--second-sides wants a file";
          return CommandAction::Usage;
        }
        out->secondSides = arg;
        break;
      case kTicketOption:
        // The name comes from the table rather than from argv, where the option may be abbreviated
        // or have its value attached, as in --copies=2. The setting is checked and stored at once,
        // but without the printer: whether it has the paper or tray is not decided here.
        if (!SetTicketOption(index >= 0 ? longOptions[index].name : "", arg, &out->ticket, error))
          return CommandAction::Usage;
        break;
      // A value can only be missing at the end of the line, so the last word getopt took is the
      // option itself.
      case ':':
        *error = std::string("option ") + argv[optind - 1] + " wants a value";
        return CommandAction::Usage;
      // An unknown long option leaves optopt at 0, and then the whole word is quoted from argv.
      default:
        // A short option may stand inside a cluster ("-xo"), where argv
        // has not moved on from it: name the letter itself.
        *error = "unknown option " + (optopt ? std::string("-") + char(optopt) : std::string(argv[optind - 1]));
        return CommandAction::Usage;
    }
  }
  // Comes before the checks below because printing the configuration needs neither a job nor an
  // output file.
  if (showConfig) return CommandAction::ShowConfig;
  // Run once all settings are in, because it judges them together: a watermark style may stand
  // before the text it belongs to, and would be refused too early if checked in the loop.
  if (!FinishTicketOptions(&out->ticket, error)) return CommandAction::Usage;
  // After the loop optind is at the first word that is not an option. A second one is an error for
  // --print-capabilities too, so this stands before that branch. With "a.xps b.xps" the message
  // names b.xps.
  if (optind + 1 < argc) {
    *error = std::string("one job at a time (unexpected \"") + argv[optind + 1] + "\")";
    return CommandAction::Usage;
  }
  // The job is optional here and input stays empty without one. Returning now skips the demand for
  // -o and the checks that only matter to a run.
  if (out->printCapabilities) {
    if (optind < argc) out->input = argv[optind];
    return CommandAction::PrintCapabilities;
  }
  // Must come before argv[optind] is read as the job, since at this point optind may equal argc.
  if (optind >= argc) {
    *error = "no job given";
    return CommandAction::Usage;
  }
  out->input = argv[optind];
  // An empty value, as in -o "", is treated like a missing option.
  if (out->output.empty()) {
    *error = "no output file given (-o FILE)";
    return CommandAction::Usage;
  }
  // Checked after the loop so that --second-sides may stand before --manual-duplex.
  if (!out->ticket.manualDuplex && !out->secondSides.empty()) {
    *error = "--second-sides goes with --manual-duplex";
    return CommandAction::Usage;
  }
  // "--filters none" leaves nothing for --until to stop at. With a list of filters, --until is
  // accepted, and whether it names one of them is not checked here.
  if (out->noFilters && !out->until.empty()) {
    *error = "--until needs filters to run";
    return CommandAction::Usage;
  }
  // The line is consistent in itself, but filter names and the paths of job, configuration and
  // tickets have been stored as typed, without looking whether they exist.
  return CommandAction::Run;
}

}  // namespace xpshost
