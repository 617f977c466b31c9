/*
 * Checks how a CUPS job's option text becomes job settings, what is left out with a note, and that
 * the command line's names give the same result. The first three tests push text through Map,
 * which loads the built-in printer and collects settings and notes in a Mapped. The next two also
 * drive SetTicketOption, ResolvePrinterChoices and ExtendJobTicket directly, in that order,
 * because a paper or tray name has to be looked up in the printer before the ticket is written.
 * The last compares the generic PPD with the built-in printer. Each test builds its own options,
 * so their order does not matter.
 */
#include "host/cups/cups_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/job/job_ticket.h"
#include "host/job/ticket_options.h"

namespace {

using xpshost::MapCupsOptions;
using xpshost::PrinterChoices;

// What one option text produced. A test reads both parts together, since a left-out option shows
// as a setting that stayed unset plus a note.
struct Mapped {
  JobTicketOptions options;
  std::vector<std::string> notes;
  // Joins the notes with a newline after each, so that a test can search them at once and print
  // them on failure. Without notes the result is empty, which is what the tests of accepted
  // options compare with.
  std::string Notes() const {
    std::string all;
    for (const std::string& n : notes) all += n + "\n";
    return all;
  }
};

// Runs MapCupsOptions against a freshly loaded printer, with empty options and notes, so no call
// sees what another one set. `copies` is the job's copy count, which reaches the mapper apart from
// the text.
Mapped Map(const std::string& text, int copies = 1) {
  PrinterChoices printer;  // the built-in generic printer
  std::string error;
  // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a function
  // returning Mapped cannot do.
  EXPECT_TRUE(printer.Load("", &error)) << error;
  Mapped m;
  MapCupsOptions(text, copies, printer, &m.options, &m.notes);
  return m;
}

// One row: an option text, which may hold several options separated by spaces, and a predicate on
// the settings it yields. The predicate can look at several fields at once, or at Any() to see
// that nothing was set.
struct Case {
  const char* options;
  std::function<bool(const JobTicketOptions&)> check;
};

// lp's words, the PPD's options and the extras each land in the setting they
// name, and leave no note.
TEST(CupsOptions, EachOptionSetsItsSetting) {
  using O = JobTicketOptions;
  // Lengths arrive in microns: A4 is 210000 wide and a gutter of 5mm is 5000. XpsPoster counts the
  // sheets in all, so 3x3 gives 9. One media value can name a paper and a tray. A leading "no"
  // switches an option off, as in nobooklet and nopdfAutoRotate; the latter row also shows that
  // Any() stays false when only autoRotate has been turned off.
  const Case cases[] = {
      {"number-up=4", [](const O& o) { return o.pagesPerSheet == 4; }},
      {"number-up-layout=tbrl", [](const O& o) { return o.direction == "BottomLeft"; }},
      {"page-border=none", [](const O& o) { return o.border == "None"; }},
      {"sides=two-sided-long-edge", [](const O& o) { return o.duplex == O::Duplex::kLongEdge; }},
      {"sides=one-sided", [](const O& o) { return o.duplex == O::Duplex::kOneSided; }},
      {"Duplex=DuplexTumble", [](const O& o) { return o.duplex == O::Duplex::kShortEdge; }},
      {"fit-to-page", [](const O& o) { return o.scalingMode == "FitApplicationMediaSizeToPageImageableSize"; }},
      {"fit-to-page=false", [](const O& o) { return o.scalingMode.empty() && !o.Any(); }},
      {"print-scaling=fit", [](const O& o) { return o.scalingMode == "FitApplicationMediaSizeToPageImageableSize"; }},
      {"print-scaling=none", [](const O& o) { return o.scalingMode == "None"; }},
      {"scaling=50", [](const O& o) { return o.scale == 50; }},
      {"mirror", [](const O& o) { return o.mirror == O::Mirror::kWidth; }},
      {"mirror=height", [](const O& o) { return o.mirror == O::Mirror::kHeight; }},
      {"orientation-requested=4", [](const O& o) { return o.orientation == "Landscape"; }},
      {"orientation-requested=5", [](const O& o) { return o.orientation == "ReverseLandscape"; }},
      {"landscape", [](const O& o) { return o.orientation == "Landscape"; }},
      {"nopdfAutoRotate", [](const O& o) { return !o.autoRotate && !o.Any(); }},
      {"pdfAutoRotate=off", [](const O& o) { return !o.autoRotate; }},
      {"auto-rotate=false", [](const O& o) { return !o.autoRotate; }},
      {"no-auto-rotate", [](const O& o) { return !o.autoRotate; }},
      {"auto-rotate=true", [](const O& o) { return o.autoRotate; }},
      {"media=A4", [](const O& o) { return o.mediaOption == "ISOA4" && !o.mediaPrivate && o.mediaWidth == 210000; }},
      {"media=iso_a5_148x210mm", [](const O& o) { return o.mediaOption == "ISOA5"; }},
      {"media=na_legal_8.5x14in,Tray2",
       [](const O& o) { return o.mediaOption == "NorthAmericaLegal" && o.inputBinOption == "Tray2" && o.inputBinPrivate; }},
      {"PageSize=Env10", [](const O& o) { return o.mediaOption == "NorthAmericaNumber10Envelope"; }},
      {"InputSlot=Manual", [](const O& o) { return o.inputBinOption == "Manual" && !o.inputBinPrivate; }},
      {"Resolution=300dpi", [](const O& o) { return o.resolution == "300"; }},
      {"ColorModel=Gray", [](const O& o) { return o.color == O::Color::kGrayscale; }},
      {"XpsBooklet=Booklet", [](const O& o) { return o.booklet; }},
      {"XpsBooklet=ReverseFlip", [](const O& o) { return o.bookletReverse; }},
      {"XpsWatermark=Draft", [](const O& o) { return o.watermark && o.watermarkText == "DRAFT"; }},
      {"XpsCutOutLines=True", [](const O& o) { return o.cutOutLines; }},
      {"XpsPoster=3x3", [](const O& o) { return o.posterSheets == 9; }},
      {"XpsUpsideDown=True", [](const O& o) { return o.upsideDown; }},
      {"booklet booklet-sets=2", [](const O& o) { return o.booklet && o.bookletSets == 2; }},
      {"watermark='TOP SECRET' watermark-size=40",
       [](const O& o) { return o.watermarkText == "TOP SECRET" && o.watermarkSize == 40; }},
      {"cut-out-lines", [](const O& o) { return o.cutOutLines; }},
      {"binding=top gutter=5mm", [](const O& o) { return o.bindingEdge == "BindTop" && o.gutter == 5000; }},
      {"copies=3", [](const O& o) { return o.copies == 3; }},
      {"nobooklet", [](const O& o) { return !o.Booklet() && !o.Any(); }},
  };
  for (const Case& c : cases) {
    const Mapped m = Map(c.options);
    EXPECT_TRUE(c.check(m.options)) << c.options;
    // An accepted option must also be silent: a setting that came out right with a note beside it
    // fails here.
    EXPECT_EQ(m.Notes(), "") << c.options;
  }
  // Without a copies option in the text, the count passed beside it applies. The row copies=3
  // above shows the option winning over a passed count of 1.
  EXPECT_EQ(Map("", 5).options.copies, 5);  // argv[4]
}

// Wrong values and options that do not apply are left out, each with a note
// that names it, and never fail: the other options still apply.
TEST(CupsOptions, WrongValuesAreLeftOutWithANote) {
  // `note` is searched for as a substring, so a row may give just the start of a long message. The
  // texts show how an option is spelled back: a bare word has the value true (number-up=true), and
  // an empty value loses its equals sign ("ignored number-up:"). The part before the colon keeps
  // the job's own spelling, while the reason may use the setting's name, as scaling=0 does with
  // "scale wants".
  const struct {
    const char* option;
    const char* note;
  } cases[] = {
      {"number-up=7", "ignored number-up=7: number-up wants 1, 2, 4, 9, 16 or 25, not \"7\""},
      {"number-up", "ignored number-up=true: number-up wants 1, 2, 4, 9, 16 or 25"},
      {"number-up=", "ignored number-up: number-up wants 1, 2, 4, 9, 16 or 25, not \"\""},
      {"sides=sideways", "ignored sides=sideways: sides wants one-sided"},
      {"media=nonsense", "ignored media=nonsense: the printer has no such paper size or tray"},
      {"media=", "ignored media: media wants a paper size or a tray"},
      // Sizes past what microns count in 32 bits.
      {"media=om_huge_2103333333333333333333x297mm",
       "ignored media=om_huge_2103333333333333333333x297mm: the printer has no such paper size or tray"},
      {"PageSize=om_long_210x99999999999mm", "ignored PageSize=om_long_210x99999999999mm: the printer has no such"},
      {"PageSize=Tabloid", "ignored PageSize=Tabloid: the printer has no such paper size"},
      {"InputSlot=Tray9", "ignored InputSlot=Tray9: the printer has no such tray"},
      {"second-input-slot=Tray9", "ignored second-input-slot=Tray9: the printer has no such tray"},
      {"number-up-layout=btlr", "ignored number-up-layout=btlr: number-up-layout wants lrtb, tblr, rltb or tbrl"},
      {"orientation-requested=9", "ignored orientation-requested=9"},
      {"pdfAutoRotate=sometimes", "ignored pdfAutoRotate=sometimes: auto-rotate wants true or false"},
      {"scaling=0", "ignored scaling=0: scale wants a percentage from 1 to 1000"},
      {"mirror=sideways", "ignored mirror=sideways: mirror wants \"width\" or \"height\""},
      {"print-scaling=fill", "ignored print-scaling=fill"},
      {"Resolution=fast", "ignored Resolution=fast"},
      // A resolution the printer does not offer would be printed at its default.
      {"Resolution=1200dpi", "ignored Resolution=1200dpi: the printer offers 300 or 600 dpi"},
      {"resolution=150", "ignored resolution=150: the printer offers 300 or 600 dpi"},
      {"resolution=high", "ignored resolution=high: resolution wants a resolution in dots per inch"},
      {"XpsBooklet=Maybe", "ignored XpsBooklet=Maybe"},
      {"XpsPoster=6x6", "ignored XpsPoster=6x6"},
      {"watermark-size=0", "ignored watermark-size=0"},
      {"copies=0", "ignored copies=0: copies wants a number of copies from 1 to 999"},
      {"manual-duplex", "ignored manual-duplex=true: a print queue turns no stack by hand"},
      {"job-uuid=urn:uuid:1", "ignored job-uuid=urn:uuid:1: not an option of this printer"},
      {"frobnicate", "ignored frobnicate=true: not an option of this printer"},
  };
  for (const auto& c : cases) {
    // A good option follows the bad one in the same text, so each row also proves that the mapping
    // goes on after something is left out.
    const Mapped m = Map(std::string(c.option) + " page-border=dashed");
    EXPECT_NE(m.Notes().find(c.note), std::string::npos) << c.option << "\n" << m.Notes();
    // Exactly one note: the bad option must not be reported twice, and page-border must not add a
    // note of its own.
    EXPECT_EQ(m.notes.size(), 1u) << c.option << "\n" << m.Notes();
    EXPECT_EQ(m.options.border, "BreakLine") << c.option;
  }
}

// Settings that contradict each other keep what the job needs most: the
// booklet over a binding edge and other sides, a fit over a percentage.
TEST(CupsOptions, ContradictionsKeepTheBookletAndTheFit) {
  // A booklet is two-sided and picks its own binding, so both other options conflict with it. The
  // one-sided request is dropped altogether, which is why duplex reads kNone and not kOneSided,
  // and the binding edge ends up empty.
  Mapped m = Map("booklet sides=one-sided binding=left");
  EXPECT_TRUE(m.options.booklet);
  EXPECT_EQ(m.options.duplex, JobTicketOptions::Duplex::kNone);
  EXPECT_EQ(m.options.bindingEdge, "");
  EXPECT_NE(m.Notes().find("ignored: booklet and binding both choose the binding"), std::string::npos) << m.Notes();

  m = Map("fit-to-page scaling=50");
  // The 50 is gone: -1 is what scale holds when no percentage is set.
  EXPECT_EQ(m.options.scale, -1);
  EXPECT_EQ(m.options.scalingMode, "FitApplicationMediaSizeToPageImageableSize");
  EXPECT_NE(m.Notes().find("ignored: scale and scale-offset are for the custom scaling"), std::string::npos)
      << m.Notes();

  // Nothing to choose between: the watermark's style without a text.
  m = Map("watermark-bold copies=2");
  EXPECT_FALSE(m.options.watermarkBold);
  // Map passes 1 as the copy count here, so this 2 can only have come from the text.
  EXPECT_EQ(m.options.copies, 2);
  EXPECT_NE(m.Notes().find("every job option is ignored"), std::string::npos) << m.Notes();
}

// xpsprint's options and the job options are one table: every name xpsprint
// takes as --NAME is a job option of the same meaning.
TEST(TicketOptions, EveryNameIsAJobOptionToo) {
  // One acceptable value for each option that takes one. A name without a row counts as a plain
  // switch, so a new entry of kTicketOptions with a value needs a row here, or the takesValue
  // check in the loop fails.
  const std::pair<const char*, const char*> values[] = {
      {"mirror", "width"}, {"duplex", "long-edge"}, {"resolution", "300"}, {"color", "grayscale"},
      {"orientation", "landscape"}, {"copies", "2"}, {"media", "A4"}, {"input-slot", "Tray1"},
      {"sides", "one-sided"}, {"number-up", "4"}, {"nup", "9"}, {"number-up-layout", "tblr"},
      {"page-border", "dashed"}, {"booklet-sets", "2"}, {"binding", "top"}, {"gutter", "5mm"},
      {"fit-to-paper", "a4"}, {"scale", "50"}, {"scale-offset", "1mm,2mm"}, {"page-scaling", "page-to-paper"},
      {"scale-alignment", "top-left"}, {"watermark", "W"}, {"watermark-first", "F"},
      {"watermark-font", "DejaVu Sans"}, {"watermark-size", "20"}, {"watermark-color", "FF0000"},
      {"watermark-angle", "30"}, {"watermark-position", "10,20"}, {"watermark-picture", "/pictures/logo.png"},
      {"watermark-picture-scale", "50"}, {"stamp", "date,user"}, {"stamp-date", "iso"}, {"stamp-time", "12h"},
      {"stamp-name", "Accounts"}, {"stamp-position", "top-left"}, {"stamp-background", "FFFF00"},
      {"stamp-font", "DejaVu Sans"}, {"stamp-size", "9"}, {"stamp-color", "FF0000"},
      {"second-input-slot", "Tray2"}, {"poster", "3"}};
  // Each name is set by two routes: directly through SetTicketOption, and as job option text
  // through Map. Both must give the same ticket, and that ticket must differ from the one made
  // without the option.
  for (size_t i = 0; i < xpshost::kTicketOptionCount; ++i) {
    const xpshost::TicketOption& t = xpshost::kTicketOptions[i];
    const std::string name = t.name;
    if (name == "manual-duplex") continue;  // no stack is turned at a print queue
    std::string value;
    for (const auto& v : values)
      if (name == v.first) value = v.second;
    // Keeps the table of values in step with kTicketOptions: it fails for a missing row as well as
    // for a row given to a plain switch.
    ASSERT_EQ(t.takesValue, !value.empty()) << name;
    // The watermark's style goes with a text, the picture's scale with a
    // picture, the stamp's settings with the stamp.
    std::vector<std::pair<std::string, std::string>> base = {{"watermark", "W"}};
    // rfind with position 0 is a prefix test. It matches watermark-picture and
    // watermark-picture-scale, for which the picture takes the place of the text instead of
    // joining it.
    if (name.rfind("watermark-picture", 0) == 0) base = {{"watermark-picture", "/pictures/logo.png"}};
    // The dash keeps the option stamp itself out, as that gets its value from its own row.
    // stamp-size and its like get stamp=time beside the watermark.
    if (name.rfind("stamp-", 0) == 0) base.push_back({"stamp", "time"});
    std::string baseText;
    JobTicketOptions direct;
    std::string error;
    // The base goes into both routes alike, so that the option under test is all that is added to
    // it.
    for (const auto& b : base) {
      ASSERT_TRUE(xpshost::SetTicketOption(b.first, b.second, &direct, &error));
      baseText += b.first + "='" + b.second + "' ";
    }
    ASSERT_TRUE(xpshost::SetTicketOption(name, value, &direct, &error)) << name << ": " << error;
    // The empty name stands for the built-in printer, which Map loads too. Another printer here
    // could turn the same paper or tray into different settings.
    ASSERT_TRUE(xpshost::ResolvePrinterChoices("", &direct, &error)) << error;
    ASSERT_TRUE(xpshost::FinishTicketOptions(&direct, &error)) << error;
    // The quotes keep a value with a space in one piece: without them, DejaVu Sans would break
    // into two options.
    const Mapped m = Map(baseText + (value.empty() ? name : name + "='" + value + "'"));
    EXPECT_EQ(m.Notes(), "") << name;
    std::string a, b;
    // Comparing finished tickets covers whatever field an option sets, without listing the fields
    // here.
    ASSERT_TRUE(ExtendJobTicket("", direct, &a, &error)) << error;
    ASSERT_TRUE(ExtendJobTicket("", m.options, &b, &error)) << error;
    EXPECT_EQ(a, b) << name;
    // Turning wide pages is no setting of the job ticket.
    if (name == "no-auto-rotate") {
      // The ticket does not show this option, so the flag is checked instead. The comparison
      // further down would find two equal tickets and fail.
      EXPECT_FALSE(m.options.autoRotate);
      continue;
    }
    // and changes the ticket, unless it is the watermark itself
    std::string alone;
    // The ticket of the base alone. Two equal tickets would also result if both routes dropped the
    // option, so this shows that it had an effect.
    ASSERT_TRUE(ExtendJobTicket("", Map(baseText).options, &alone, &error)) << error;
    // For watermark and watermark-picture the option repeats the base with the same value, so here
    // the tickets are equal by design.
    if (name != base[0].first) {
      EXPECT_NE(a, alone) << name;
    }
  }
}

// The settings only the job options and the newer switches give, in the
// ticket: orientation, copies, paper and tray.
TEST(TicketOptions, OrientationCopiesPaperAndTrayReachTheTicket) {
  JobTicketOptions o;
  std::string error;
  ASSERT_TRUE(xpshost::SetTicketOption("orientation", "reverse-landscape", &o, &error)) << error;
  ASSERT_TRUE(xpshost::SetTicketOption("copies", "3", &o, &error)) << error;
  ASSERT_TRUE(xpshost::SetTicketOption("media", "a5", &o, &error)) << error;
  ASSERT_TRUE(xpshost::SetTicketOption("input-slot", "tray2", &o, &error)) << error;
  // Turns the names as typed into the printer's: a5 and tray2 are found in spite of their lower
  // case and become ISOA5 and Tray2, the paper with its size.
  ASSERT_TRUE(xpshost::ResolvePrinterChoices("", &o, &error)) << error;
  std::string t;
  ASSERT_TRUE(ExtendJobTicket("", o, &t, &error)) << error;
  // Each part is matched as an exact run of text, so a change in the writer's spacing, attribute
  // order or prefixes fails here even where the ticket means the same. 148000 is A5's width of 148
  // mm in microns. Tray2 carries the prefix ns0000, where the standard names carry psk.
  for (const char* part :
       {"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:ReverseLandscape\"/>",
        "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value>",
        "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA5\"><psf:ScoredProperty "
        "name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">148000</psf:Value>",
        "<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"ns0000:Tray2\"/>"})
    EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;

  // 1000 is one past the limit of 999 copies, 2x has a letter after its digit, and the last paper
  // name is empty. Every value gets fresh options, so Any() shows that a refused one left nothing
  // behind.
  for (const auto& bad : {std::pair<const char*, const char*>{"orientation", "sideways"}, {"copies", "1000"},
                          {"copies", "2x"}, {"media", ""}}) {
    JobTicketOptions before;
    EXPECT_FALSE(xpshost::SetTicketOption(bad.first, bad.second, &before, &error)) << bad.first;
    EXPECT_FALSE(before.Any());
  }
  JobTicketOptions unknown;
  // An unknown paper still passes this step, since SetTicketOption is given no printer to ask. The
  // refusal comes from ResolvePrinterChoices, whose message names the option with its dashes,
  // unlike the notes of a CUPS job.
  ASSERT_TRUE(xpshost::SetTicketOption("media", "Tabloid", &unknown, &error));
  EXPECT_FALSE(xpshost::ResolvePrinterChoices("", &unknown, &error));
  EXPECT_EQ(error, "--media wants a paper size the printer has, not \"Tabloid\"");
}

// The PPD installed for CUPS queues describes the printer xpsprint uses
// without one: the same sizes, margins, resolutions, trays, duplex unit and
// defaults.
TEST(GenericPpd, DescribesTheBuiltInPrinter) {
  std::shared_ptr<const ptprovider::PrinterDescription> ppd;
  std::string error;
  // Fatal on failure, since everything after it reads through ppd.
  ASSERT_EQ(ptprovider::LoadPpdPrinter(XPS_GENERIC_PPD, &ppd, &error), S_OK) << error;
  const ptprovider::PrinterDescription& builtIn = *ptprovider::EmbeddedPrinter();
  // Fatal, because the loop uses one index for both lists. Comparing by position also ties down
  // the order of the sizes, not just which ones there are.
  ASSERT_EQ(ppd->media.size(), builtIn.media.size());
  for (size_t i = 0; i < builtIn.media.size(); ++i) {
    const ptprovider::MediaSize &a = builtIn.media[i], &b = ppd->media[i];
    SCOPED_TRACE(a.ppdName);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.ppdName, a.ppdName);
    // A PPD gives lengths in points, about 353 microns each, so rounding to whole points can shift
    // a size by up to 176. A4's width of 210000 becomes 595 points, which is 209903: 97 off and
    // within the 200 allowed.
    EXPECT_NEAR(b.width, a.width, 200);
    EXPECT_NEAR(b.height, a.height, 200);
    // Pointers to members let one comparison serve the four margins.
    for (auto m : {&ptprovider::Margins::left, &ptprovider::Margins::top, &ptprovider::Margins::right,
                   &ptprovider::Margins::bottom})
      EXPECT_NEAR(b.margins.*m, a.margins.*m, 100);
  }
  EXPECT_EQ(ppd->defaultMedia, builtIn.defaultMedia);
  EXPECT_TRUE(ppd->customMedia);
  EXPECT_NEAR(ppd->customMaxWidth, builtIn.customMaxWidth, 200);
  EXPECT_NEAR(ppd->customMaxHeight, builtIn.customMaxHeight, 200);
  ASSERT_EQ(ppd->resolutions.size(), builtIn.resolutions.size());
  for (size_t i = 0; i < builtIn.resolutions.size(); ++i) EXPECT_EQ(ppd->resolutions[i].x, builtIn.resolutions[i].x);
  EXPECT_EQ(ppd->defaultResolution, builtIn.defaultResolution);
  // Trays are compared by position as well, by their name and by binCode.
  ASSERT_EQ(ppd->bins.size(), builtIn.bins.size());
  for (size_t i = 0; i < builtIn.bins.size(); ++i) {
    EXPECT_EQ(ppd->bins[i].name, builtIn.bins[i].name) << builtIn.bins[i].ppdName;
    EXPECT_EQ(ppd->bins[i].binCode, builtIn.bins[i].binCode) << builtIn.bins[i].ppdName;
  }
  EXPECT_EQ(ppd->defaultBin, builtIn.defaultBin);
  EXPECT_EQ(ppd->duplex, builtIn.duplex);
  EXPECT_EQ(ppd->defaultDuplex, builtIn.defaultDuplex);
  EXPECT_EQ(ppd->color, builtIn.color);

  // and the job options find its sizes and trays as the built-in printer's
  PrinterChoices printer;
  ASSERT_TRUE(printer.Load(XPS_GENERIC_PPD, &error)) << error;
  JobTicketOptions o;
  std::vector<std::string> notes;
  // One media value has to yield both the paper and the tray, and 2x2 counts as 4 sheets.
  MapCupsOptions("media=na_legal_8.5x14in,Tray2 XpsPoster=2x2", 1, printer, &o, &notes);
  EXPECT_EQ(o.mediaOption, "NorthAmericaLegal");
  EXPECT_EQ(o.inputBinOption, "Tray2");
  EXPECT_EQ(o.posterSheets, 4);
  EXPECT_TRUE(notes.empty());
}

}  // namespace
