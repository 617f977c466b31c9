// Job settings asked for on the xpsprint command line, written into the job
// PrintTicket: the PrintTicket of the FixedDocumentSequence, which every
// filter merges into the tickets of the documents and pages below it.
#pragma once

#include <string>

struct JobTicketOptions {
  enum class Mirror { kNone, kWidth, kHeight };
  Mirror mirror = Mirror::kNone;  // --mirror width|height: psk:PageMirrorImage
  bool upsideDown = false;        // --upside-down: private PageReverseImage On
  bool cutOutLines = false;       // --cut-out-lines: private PagePoster sub-feature PagePrintCutOutLine On
  // The job's user as the stamp names it: private JobInfoData DefaultUserName
  // ("": the account the job runs for). The CUPS filter sets the user CUPS
  // names, who may have no account here.
  std::string userName;
  bool transverse = false;        // --transverse: private PageMediaSizeData TransverseMode On
  enum class Duplex { kNone, kOneSided, kLongEdge, kShortEdge };
  Duplex duplex = Duplex::kNone;  // --duplex: psk:JobDuplexAllDocumentsContiguously
  bool manualDuplex = false;      // --manual-duplex: the duplex option's DuplexMode "Manual"
  std::string resolution;         // --resolution DPI (decimal): psk:PageResolution ("": not set)
  enum class Color { kNone, kColor, kGrayscale, kMonochrome };
  Color color = Color::kNone;     // --color: psk:PageOutputColor
  std::string orientation;        // --orientation: psk:PageOrientation option ("": not set)
  // A page wider than tall prints Landscape when no ticket and no option
  // gives its orientation (--no-auto-rotate: it prints as its tickets say).
  // The host writes it into that page's ticket, not into the job's.
  bool autoRotate = true;
  int copies = 0;                 // --copies N: psk:JobCopiesAllDocuments (0: not set)
  // --media and --input-slot name a paper size and a tray as the printer
  // does (PPD or PWG size names, InputSlot choices); ResolvePrinterChoices
  // turns them into the PageMediaSize and PageInputBin options below.
  std::string mediaRequest, inputSlotRequest;
  std::string mediaOption;        // psk:PageMediaSize option ("": not set)
  bool mediaPrivate = false;      // the option is the driver's own (ns0000:)
  int mediaWidth = 0, mediaHeight = 0;  // its size, microns
  std::string inputBinOption;     // psk:PageInputBin option ("": not set)
  bool inputBinPrivate = false;
  // --second-input-slot names the tray of every sheet after the first
  // ("same": each page's own); it becomes the private JobInput2ndBin.
  std::string secondSlotRequest;
  std::string secondBinOption;    // JobInput2ndBin option ("": not set)
  bool secondBinPrivate = true;
  bool separateTrays = false;     // --separate-trays: private JobSettingData SeparateTrayMode On
  int posterSheets = 0;           // --poster N: psk:PagePoster SheetsPerPage N x N (0: not asked)

  // Layout: pages per sheet, booklet, binding edge and gutter
  // (psk:JobNUpAllDocumentsContiguously, psk:JobBindAllDocuments with their
  // private sub-settings). A booklet without --duplex is printed two-sided
  // on the short edge.
  int pagesPerSheet = 0;        // --number-up N (0: not asked)
  std::string direction;        // --number-up-layout: PresentationDirection option
  std::string border;           // --page-border: private BorderLine option
  bool booklet = false;         // --booklet
  bool bookletReverse = false;  // --booklet-reverse-flip
  int bookletSets = 0;          // --booklet-sets N: sheets per set (0: all pages at once)
  std::string bindingEdge;      // --binding: BindLeft, BindRight, BindTop, BindBottom
  int gutter = -1;              // --gutter LENGTH, microns (-1: not asked)

  bool Booklet() const { return booklet || bookletReverse || bookletSets > 0; }
  // Preparation: page scaling and the text watermark.
  std::string scalingMode;     // --page-scaling: PageScaling option ("": not asked)
  int scale = -1;              // --scale PERCENT (-1: not asked)
  int offsetWidth = -1, offsetHeight = -1;  // --scale-offset X,Y, microns (-1: not asked)
  std::string scaleAlignment;  // --scale-alignment: ScaleOffsetAlignment option
  std::string fitPaper;        // --fit-to-paper PAPER: PageMediaSize option of the target
  int fitWidth = 0, fitHeight = 0;  // its size, microns
  bool watermark = false;      // --watermark TEXT
  std::string watermarkText, watermarkFirstText;  // --watermark-first TEXT: the first page's
  bool watermarkFirst = false;
  std::string watermarkFont = "Arial";  // --watermark-font FACE
  int watermarkSize = 72;               // --watermark-size POINTS
  int watermarkColor = 0xC0C0C0;        // --watermark-color RRGGBB
  int watermarkAngle = 45;              // --watermark-angle DEGREES
  int watermarkX = 0, watermarkY = 0;   // --watermark-position X,Y (percent, -100..100)
  bool watermarkBold = false, watermarkItalic = false, watermarkOutline = false, watermarkOpaque = false;
  std::string watermarkPicture;   // --watermark-picture FILE: a picture watermark (Type Bitmap)
  int watermarkPictureScale = 100;  // --watermark-picture-scale PERCENT

  // The date, time and user stamp (private PageHeaderFooter and
  // PageHeaderFooterData). Patterns are a StringFormat and its DataFormat.
  bool stamp = false;                      // --stamp date,time,user (any of them)
  bool stampDate = false, stampTime = false, stampUser = false;
  std::string dateFormat = "%d/%d/%d", dateData = "mdy";  // --stamp-date NAME or "FORMAT;DATA"
  std::string dateOption = "Type1";
  std::string timeFormat = "%d:%02d", timeData = "hm";    // --stamp-time NAME or "FORMAT;DATA"
  std::string timeOption = "Type1";
  std::string stampName;                   // --stamp-name NAME: a custom name instead of the user's
  std::string stampX = "Right", stampY = "Bottom";  // --stamp-position
  int stampBackground = -1;                // --stamp-background RRGGBB (-1: transparent)
  std::string stampFont = "Arial";         // --stamp-font FACE
  int stampSize = 11;                      // --stamp-size POINTS
  int stampColor = 0;                      // --stamp-color RRGGBB
  bool stampBold = false, stampItalic = false, stampUnderline = false, stampStrikeout = false;

  bool Preparation() const {
    return !scalingMode.empty() || scale >= 0 || offsetWidth >= 0 || !scaleAlignment.empty() || !fitPaper.empty() ||
           watermark || !watermarkPicture.empty() || stamp;
  }

  // Whether any option was given (no ticket is touched otherwise).
  bool Any() const {
    if (Preparation()) return true;
    return mirror != Mirror::kNone || upsideDown || cutOutLines || !userName.empty() || transverse || duplex != Duplex::kNone ||
           !resolution.empty() || color != Color::kNone || !orientation.empty() || copies > 0 ||
           !mediaOption.empty() || !inputBinOption.empty() || !secondBinOption.empty() || separateTrays ||
           posterSheets > 0 || pagesPerSheet || !direction.empty() || !border.empty() ||
           Booklet() || !bindingEdge.empty() || gutter >= 0;
  }
};

// The value of --mirror: "width" or "height". False for anything else.
bool ParseMirrorOption(const std::string& value, JobTicketOptions::Mirror* mirror);
// --duplex: "none", "long-edge" or "short-edge"; --color: "color", "grayscale"
// or "monochrome". False for anything else.
bool ParseDuplexOption(const std::string& value, JobTicketOptions::Duplex* duplex);
bool ParseColorOption(const std::string& value, JobTicketOptions::Color* color);

// The layout options of the command line by name ("number-up",
// "number-up-layout", "page-border", "booklet", "booklet-reverse-flip",
// "booklet-sets", "binding", "gutter", and "sides", the duplex setting in the
// words of lp: one-sided, two-sided-long-edge, two-sided-short-edge; `value`
// empty for the switches). False, with *error saying why, for a value the
// option does not take.
bool ParseLayoutOption(const std::string& name, const std::string& value, JobTicketOptions* options,
                       std::string* error);
// The stamp's ready date and time patterns: name, StringFormat, DataFormat.
struct StampPattern {
  const char* name;
  const char* format;
  const char* data;
  const char* example;
};
extern const StampPattern kStampDatePatterns[];
extern const StampPattern kStampTimePatterns[];

// The scaling and watermark options of the command line by name
// ("page-scaling", "scale", "scale-offset", "scale-alignment",
// "fit-to-paper", "watermark", "watermark-first", "watermark-font",
// "watermark-size", "watermark-color", "watermark-angle",
// "watermark-position", and the switches "watermark-bold",
// "watermark-italic", "watermark-outline", "watermark-opaque",
// "watermark-picture", "watermark-picture-scale"), and the stamp's ("stamp",
// "stamp-date", "stamp-time", "stamp-name", "stamp-position",
// "stamp-background", "stamp-font", "stamp-size", "stamp-color", and the
// switches "stamp-bold", "stamp-italic", "stamp-underline",
// "stamp-strikeout"). False, with
// *error saying what the option wants, for a value it does not take.
bool ParsePreparationOption(const std::string& name, const std::string& value, JobTicketOptions* options,
                            std::string* error);
// False, with *error, when the scaling options contradict each other or the
// watermark's settings are given without --watermark.
bool CheckPreparationOptions(const JobTicketOptions& options, std::string* error);

// False, with *error, when the layout options given contradict each other.
bool CheckLayoutOptions(const JobTicketOptions& options, std::string* error);

// Writes the options into `ticket` (PrintTicket XML; empty when the sequence
// has none, which starts a new ticket) and returns the new XML in *out. A
// feature the options set replaces the feature of the same name; a property
// or a feature holding sub-settings keeps the sub-settings the options do not
// set. Namespace prefixes the ticket lacks are declared on its root. Returns
// false, with *error saying why, when the ticket is not a readable
// PrintTicket (not XML, a DTD, another root).
bool ExtendJobTicket(const std::string& ticket, const JobTicketOptions& options, std::string* out,
                     std::string* error);

// Whether a PrintTicket states the pages' orientation: a psk:PageOrientation
// feature at its root, whatever prefix names it. kUnreadable when `ticket`
// is not a readable PrintTicket.
enum class StatedOrientation { kNone, kStated, kUnreadable };
StatedOrientation OrientationInTicket(const std::string& ticket);
