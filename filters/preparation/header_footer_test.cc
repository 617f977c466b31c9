// The date, time and user stamp: its ticket settings, its text from the
// job's submission time and the language module's names, the patterns a
// ticket must not turn against the filter, and its markup in every
// position and style.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "filters/preparation/header_footer.h"
#include "framework/filter_note.h"
#include "framework/testing/memory_parts.h"
#include "framework/testing/memory_property_bag.h"
#include "framework/testing/recording_consumer.h"
#include "platform/ptprovider/print_schema_names.h"
#include "platform/system/modules.h"
#include "platform/system/spooler.h"
#include "platform/system/user_account.h"
#include "platform/text/utf_convert.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using pipeline_doubles::MakeObject;

// Collects the notes while KeepNote is the sink. It is shared by the tests, so a test clears it
// before relying on its content.
std::string gNotes;
void KeepNote(const std::u16string& text) { gNotes += xps_utf::Utf16ToUtf8(text) + "\n"; }

// The account the test runs under, or an empty string when it can't be read.
std::string AccountName() {
  WCHAR buffer[257];
  DWORD size = 257;
  return GetUserNameW(buffer, &size) ? xps_utf::Utf16ToUtf8(buffer) : std::string();
}

// A spooler job whose driver lives in the build's module folder, where the
// language modules are.
class Stamp : public testing::Test {
 protected:
  // Registers the job before opening the printer, because the printer is looked up by the name
  // given in the job.
  void SetUp() override {
    const char* build = std::getenv("XPS_BUILD_DIR");
    // Without the build folder there are no modules to load, so the fixture stops here with a
    // fatal failure.
    ASSERT_NE(build, nullptr);
    SpoolerJobData job;
    job.printerName = u"stamp printer";
    job.driverFolder = xps_utf::Utf8ToUtf16(std::string(build) + "/lib");
    // The language module is looked for in the folder of this file, so its path decides which
    // langres modules are found.
    job.configFile = job.driverFolder + u"/piperip.so";
    job.jobId = 7;
    job.document = u"report";
    job.owner = u"ada";
    SpoolerRegisterJob(job);
    // OpenPrinterW takes a pointer to writable characters, hence the copy of the name.
    std::u16string name = job.printerName;
    ASSERT_TRUE(OpenPrinterW(&name[0], &printer_, nullptr));
    bag_ = MakeObject<pipeline_doubles::CMemoryPropertyBag>();
    bag_->Set(u"LangDllName64", CComVariant(u"langres.so"));
    // First string numbers of short weekdays, long weekdays, months, am/pm and AM/PM, in that
    // order.
    bag_->Set(u"DataTimeID", CComVariant(u"1000,1010,1020,1040,1042"));
  }
  void TearDown() override {
    ClosePrinter(printer_);
    SpoolerClearJob();
  }

  // Thursday 26 March 2020 at hour:05:09.
  OverlaySettings Settings(const HeaderFooterSettings& h, int hour = 14) {
    // The third field is the weekday, 4 for Thursday, and comes before the day 26. The code
    // doesn't derive one from the other, so a changed date needs both changed.
    SYSTEMTIME t{2020, 3, 4, 26, static_cast<WORD>(hour), 5, 9, 0};
    // The token belongs to the test's own user, so the name read as that user equals AccountName.
    return HeaderFooterOverlaySettings(printer_, UserIdToken(geteuid()), t, h, PageScalingSettings(),
                                       JobInfoSettings(), bag_.Get());
  }
  // A stamp of the date alone: time and name keep their default of None. Type 0 stands for any
  // type but 8, since the text depends on the patterns.
  static HeaderFooterSettings Date(const char16_t* format, const char16_t* data) {
    HeaderFooterSettings h;
    h.enabled = 1;
    h.dateType = 0;
    h.dateStringFormat = format;
    h.dateDataFormat = data;
    return h;
  }
  // The counterpart for the time, with the date left at None.
  static HeaderFooterSettings Time(const char16_t* format, const char16_t* data) {
    HeaderFooterSettings h;
    h.enabled = 1;
    h.timeType = 0;
    h.timeStringFormat = format;
    h.timeDataFormat = data;
    return h;
  }

  HANDLE printer_ = nullptr;
  CComPtr<pipeline_doubles::CMemoryPropertyBag> bag_;
};

TEST_F(Stamp, EveryDataFormatLetter) {
  // `language` is the module the names come from and `hour` replaces the default hour of the fixed
  // date.
  struct Case {
    HeaderFooterSettings settings;
    int hour;
    const char16_t* language;
    const char16_t* expected;
  };
  // In "y-1988d" the year becomes 2020 - 1988 = 32, and the d after the digits still gives 26. H
  // turns hour 0 into 12 while h keeps it 0. The Japanese month name brings its own month sign,
  // which is why that pattern has none after %s.
  const Case cases[] = {
      {Date(u"%d/%d/%d", u"mdy"), 14, u"langres.so", u"3/26/2020"},
      {Date(u"%s %d", u"Md"), 14, u"langres.so", u"March 26"},
      {Date(u"%s, %s", u"Ww"), 14, u"langres.so", u"Thursday, Thu"},
      {Date(u"%d", u"y-1988"), 14, u"langres.so", u"32"},
      {Date(u"%d.%d", u"y-1988d"), 14, u"langres.so", u"32.26"},
      {Date(u"[%d]", u"x?y"), 14, u"langres.so", u"[2020]"},  // other letters are skipped
      {Date(u"%d. %s %d", u"dMy"), 14, u"langres_de.so", u"26. M\u00e4rz 2020"},
      {Date(u"%s", u"W"), 14, u"langres_de.so", u"Donnerstag"},
      {Time(u"%d:%02d:%02d", u"Hms"), 0, u"langres.so", u"12:05:09"},
      {Time(u"%d:%02d:%02d", u"hms"), 0, u"langres.so", u"0:05:09"},
      {Time(u"%d:%02d %s", u"HmA"), 14, u"langres.so", u"2:05 PM"},
      {Time(u"%d:%02d %s", u"Hma"), 11, u"langres.so", u"11:05 am"},
      {Time(u"%s %d:%02d", u"AHm"), 14, u"langres_de.so", u"NACHM. 2:05"},
      {Date(u"%d\u5e74%s%d\u65e5(%s)", u"yMdw"), 14, u"langres_ja.so", u"2020\u5e743\u670826\u65e5(\u6728)"},
      {Time(u"%s%d:%02d", u"AHm"), 9, u"langres_ja.so", u"\u5348\u524d9:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(xps_utf::Utf16ToUtf8(c.expected));
    // Set before Settings is called for the case, as the module name is read from the bag while
    // the text is composed.
    bag_->Set(u"LangDllName64", CComVariant(c.language));
    std::u16string text;
    EXPECT_EQ(ComposeText(Settings(c.settings, c.hour), &text), S_OK);
    EXPECT_EQ(text, c.expected);
  }
}

TEST_F(Stamp, MissingResourcesAndBases) {
  // AM/PM names the module lacks fall back to AM and PM; a month it lacks
  // fails the stamp.
  bag_->Set(u"DataTimeID", CComVariant(u"1000,1010,1020,1900,1902"));
  std::u16string text;
  // At 14 o'clock A asks for string 1902 + 1 = 1903, which the module doesn't have.
  EXPECT_EQ(ComposeText(Settings(Time(u"%s", u"A"), 14), &text), S_OK);
  EXPECT_EQ(text, u"PM");
  // The fallback for a is the upper-case AM as well.
  EXPECT_EQ(ComposeText(Settings(Time(u"%s", u"a"), 9), &text), S_OK);
  EXPECT_EQ(text, u"AM");
  // Four numbers: every base is 0, so March is string 2, which is none.
  bag_->Set(u"DataTimeID", CComVariant(u"1000,1010,1020,1040"));
  // Notes go to gNotes from here until the sink is reset at the end of the test.
  SetFilterNoteSink(KeepNote);
  gNotes.clear();
  EXPECT_EQ(ComposeText(Settings(Date(u"%s", u"M")), &text), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_NE(gNotes.find("has no string 2"), std::string::npos) << gNotes;
  // A module name with a folder is refused; a module that does not exist
  // falls back to the configuration module, which has no strings.
  bag_->Set(u"DataTimeID", CComVariant(u"1000,1010,1020,1040,1042"));
  // From the driver's folder this path leads to the real module, so it is the slash that gets it
  // refused and not a missing file.
  bag_->Set(u"LangDllName64", CComVariant(u"../lib/langres.so"));
  // The day needs no name from the module, yet the call fails: the module name is checked before
  // the patterns are looked at.
  EXPECT_EQ(ComposeText(Settings(Date(u"%d", u"d")), &text), E_INVALIDARG);
  bag_->Set(u"LangDllName64", CComVariant(u"nosuchlang.so"));
  // Checks for failure in general, since the code comes from the last error of the string lookup.
  EXPECT_TRUE(FAILED(ComposeText(Settings(Date(u"%s", u"M")), &text)));
  // Takes the sink away again so that later tests don't write into gNotes.
  SetFilterNoteSink(nullptr);
}

// Patterns come from the job's ticket: one that does not fit what its
// DataFormat collects fails the stamp, says why, and reads nothing else.
TEST_F(Stamp, PatternsThatDoNotFitTheirArguments) {
  // `note` is a piece of the expected note; an empty one marks a pattern that has to succeed.
  struct Case {
    const char16_t* format;
    const char16_t* data;
    const char* note;
  };
  // The date gives d = 26 and M = "March". "ddddd" collects four numbers, so the fifth %d has no
  // argument. "%300d" fits its argument but would make 300 characters, over the limit of 256.
  // "%.999999s" sets just an upper bound, so the result is the 5 characters of the name.
  const Case cases[] = {
      {u"%d/%d/%d", u"md", "asks for arguments"},           // more than collected
      {u"%d%d%d%d%d", u"ddddd", "asks for arguments"},      // at most four are collected
      {u"%s", u"d", "asks for arguments"},                  // a string against an integer
      {u"%d", u"M", "asks for arguments"},                  // an integer against a string
      {u"%n", u"d", "asks for arguments"},                  // writes through an argument
      {u"%f", u"d", "asks for arguments"},
      {u"%1000000000d", u"d", "more than 256 characters"},  // unbounded output
      {u"%.999999s", u"M", ""},                             // a precision is bounded by the name
      {u"%300d", u"d", "more than 256 characters"},
  };
  SetFilterNoteSink(KeepNote);
  for (const Case& c : cases) {
    SCOPED_TRACE(xps_utf::Utf16ToUtf8(c.format));
    // Cleared for each case, or a note from an earlier pattern could satisfy the check.
    gNotes.clear();
    std::u16string text;
    const HRESULT hr = ComposeText(Settings(Date(c.format, c.data)), &text);
    if (*c.note) {
      EXPECT_EQ(hr, E_INVALIDARG);
      // Nothing of a half-formatted date may reach the text. With no time or name asked for, it
      // stays empty.
      EXPECT_EQ(text, u"");
      EXPECT_NE(gNotes.find(c.note), std::string::npos) << gNotes;
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(text, u"March");
    }
  }
  // The stamp of such a pattern is not built: the page goes without it.
  EXPECT_THROW(CHeaderFooterOverlay(Settings(Date(u"%n", u"d"))), CXDException);
  SetFilterNoteSink(nullptr);
}

TEST_F(Stamp, NameDateAndTimeJoined) {
  // Starts with the date and adds the time and the name, so the order and the single spaces
  // between the parts can be seen.
  HeaderFooterSettings h = Date(u"%d/%d/%d", u"mdy");
  h.timeType = 0;
  h.timeStringFormat = u"%d:%02d";
  h.timeDataFormat = u"hm";
  // 0 is UserName, 1 is Custom and 2 is None, as numbered by the list in Read.
  h.idPrint = 0;
  std::u16string text;
  // The job information is empty at first, which makes the code ask for the account by the token.
  OverlaySettings s = Settings(h);
  // The job owner's account name, asked as that user.
  ASSERT_EQ(ComposeText(s, &text), S_OK);
  EXPECT_EQ(xps_utf::Utf16ToUtf8(text), "3/26/2020 14:05 " + AccountName());
  // The user name the job information states wins over the account.
  s.jobInfo.defaultUserName = u"Ada Lovelace";
  ASSERT_EQ(ComposeText(s, &text), S_OK);
  EXPECT_EQ(text, u"3/26/2020 14:05 Ada Lovelace");
  // The custom name replaces the user name even though the job information still holds one.
  s.headerFooter.idPrint = 1;
  s.headerFooter.customName = u"Accounts";
  ASSERT_EQ(ComposeText(s, &text), S_OK);
  EXPECT_EQ(text, u"3/26/2020 14:05 Accounts");
  // With the date at None the text starts with the time, without a leading space.
  s.headerFooter.dateType = 8;
  ASSERT_EQ(ComposeText(s, &text), S_OK);
  EXPECT_EQ(text, u"14:05 Accounts");
}

TEST_F(Stamp, KindOfTheStamp) {
  struct Case {
    // `printer` false removes the handle, and `kind` is the expected answer of OverlayKind.
    int enabled, dateType, idPrint;
    const char16_t* customName;
    bool printer;
    int kind;
  };
  // The rows show what makes a stamp worth drawing. Switched off, it is nothing whatever else is
  // set. A user name needs no printer handle, but a date does. A custom name counts when it is
  // chosen and not empty: "X" with idPrint 2 draws nothing.
  const Case cases[] = {
      {1, 0, 2, u"", true, kOverlayText},      {0, 0, 0, u"", true, kOverlayNothing},
      {1, 0, 2, u"", false, kOverlayNothing},  // no printer handle: no date
      {1, 8, 0, u"", false, kOverlayText},     {1, 8, 1, u"", true, kOverlayNothing},
      {1, 8, 1, u"X", true, kOverlayText},     {1, 8, 2, u"X", true, kOverlayNothing},
  };
  for (const Case& c : cases) {
    HeaderFooterSettings h;
    h.enabled = c.enabled;
    h.dateType = c.dateType;
    h.idPrint = c.idPrint;
    h.customName = c.customName;
    OverlaySettings s = Settings(h);
    // Removed after the settings are made, as the fixture puts its open printer into them.
    if (!c.printer) s.printerHandle = nullptr;
    EXPECT_EQ(OverlayKind(s), c.kind) << c.enabled << c.dateType << c.idPrint << c.printer;
  }
}

TEST(ReadPageHeaderFooter, EverySetting) {
  // A sub-feature with its selected option. The ns0000 prefix marks both as private, which the
  // reader insists on.
  auto option = [](const std::u16string& feature, const std::u16string& name) {
    return u"<psf:Feature name=\"ns0000:" + feature + u"\"><psf:Option name=\"ns0000:" + name +
           u"\"/></psf:Feature>";
  };
  // A sub-feature whose option carries StringFormat and DataFormat as scored properties. The
  // reader needs both, or it falls back to None.
  auto pattern = [](const std::u16string& feature, const std::u16string& name, const std::u16string& format,
                    const std::u16string& data) {
    return u"<psf:Feature name=\"ns0000:" + feature + u"\"><psf:Option name=\"ns0000:" + name +
           u"\"><psf:ScoredProperty name=\"ns0000:StringFormat\"><psf:Value xsi:type=\"xsd:string\">" + format +
           u"</psf:Value></psf:ScoredProperty><psf:ScoredProperty name=\"ns0000:DataFormat\"><psf:Value "
           u"xsi:type=\"xsd:string\">" +
           data + u"</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";
  };
  // A private property with one typed value; the font settings and the two loose values have this
  // form.
  auto prop = [](const std::u16string& name, const std::u16string& type, const std::u16string& value) {
    return u"<psf:Property name=\"ns0000:" + name + u"\"><psf:Value xsi:type=\"xsd:" + type + u"\">" + value +
           u"</psf:Value></psf:Property>";
  };
  // The nesting matters: the sub-features sit inside the PageHeaderFooter feature, while the font
  // values sit in FontSettings inside the PageHeaderFooterData property.
  const std::u16string body =
      u"<psf:Feature name=\"ns0000:PageHeaderFooter\"><psf:Option name=\"ns0000:On\"/>" +
      pattern(u"DateFormat", u"Type3", u"%d.%d.%d", u"dmy") + pattern(u"TimeFormat", u"Type2", u"%d:%02d", u"hm") +
      option(u"IDPrint", u"Custom") + option(u"PositionX", u"Center") + option(u"PositionY", u"Top") +
      option(u"Background", u"Opaque") + u"</psf:Feature><psf:Property name=\"ns0000:PageHeaderFooterData\">" +
      u"<psf:Property name=\"ns0000:FontSettings\">" + prop(u"FontName", u"string", u"DejaVu Sans") +
      prop(u"FontCharSet", u"integer", u"0") + prop(u"FontItalicStyle", u"integer", u"1") +
      prop(u"FontBoldStyle", u"integer", u"1") + prop(u"FontUnderLine", u"integer", u"1") +
      prop(u"FontStruckOut", u"integer", u"1") + prop(u"FontSize", u"integer", u"9") +
      prop(u"FontColor", u"integer", u"255") + u"</psf:Property>" +
      prop(u"IDPrintCustomName", u"string", u"Accounts") + prop(u"BackgroudColor", u"integer", u"65280") +
      u"</psf:Property>";
  CComPtr<IXMLDOMDocument2> dom = test_tickets::LoadXml(test_tickets::TicketXml(body));
  // The document is used by what follows, so a ticket that doesn't parse ends the test here.
  ASSERT_TRUE(dom);
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  HeaderFooterSettings h;
  ASSERT_EQ(ReadPageHeaderFooter(&doc, &h), S_OK);
  EXPECT_EQ(h.enabled, 1);
  // Types are stored counting from 0: Type3 gives 2, and Type2 below gives 1.
  EXPECT_EQ(h.dateType, 2);
  EXPECT_EQ(h.dateStringFormat, u"%d.%d.%d");
  EXPECT_EQ(h.dateDataFormat, u"dmy");
  EXPECT_EQ(h.timeType, 1);
  EXPECT_EQ(h.timeDataFormat, u"hm");
  EXPECT_EQ(h.idPrint, 1);
  EXPECT_EQ(h.positionX, 1);
  // Top is the first name of its list, so it is stored as 0.
  EXPECT_EQ(h.positionY, 0);
  EXPECT_EQ(h.background, 1);
  EXPECT_EQ(h.fontName, u"DejaVu Sans");
  EXPECT_EQ(h.fontCharSet, 0);
  // The ticket states 1 for each of the four styles, so one that was not read would lower the sum.
  EXPECT_EQ(h.fontItalic + h.fontBold + h.fontUnderline + h.fontStrikeout, 4);
  EXPECT_EQ(h.fontSize, 9);
  EXPECT_EQ(h.fontColor, 255);
  EXPECT_EQ(h.customName, u"Accounts");
  // 65280 is 0x00FF00, a pure green.
  EXPECT_EQ(h.backgroundColor, 65280);
  // A ticket without the stamp keeps the defaults.
  CComPtr<IXMLDOMDocument2> empty = test_tickets::LoadXml(test_tickets::TicketXml(u""));
  CPrintTicketDoc none(u"PrintTicket", kPrivateKeywordsNamespaceUri, empty);
  // Left untouched before the call, so what is checked below are the defaults of the structure
  // itself.
  HeaderFooterSettings d;
  ASSERT_EQ(ReadPageHeaderFooter(&none, &d), S_OK);
  EXPECT_EQ(d.enabled, 0);
  // 8 is None for the date, and 2 below is None for the name.
  EXPECT_EQ(d.dateType, 8);
  EXPECT_EQ(d.idPrint, 2);
  EXPECT_EQ(d.fontSize, 11);
}

// The stamp's markup: the left edge and baseline for every position, and
// the background, underline and strike-out boxes.
TEST_F(Stamp, MarkupInEveryPositionAndStyle) {
  // Left, top, width and height. On the 816 by 1056 page this leaves a margin of 18.9 on the right
  // and at the bottom too: 18.9 + 778.2 = 797.1 = 816 - 18.9.
  const float area[4] = {18.9f, 18.9f, 778.2f, 1018.2f};
  struct Case {
    int x, y;
    int background, underline, strikeout, italic;
  };
  // Six rows cover the three horizontal by two vertical positions. Background, underline and
  // strike-out each occur once on their own and once with everything switched on, so a box drawn
  // for the wrong setting shows up.
  const Case cases[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, {2, 0, 0, 1, 0, 0},
                        {0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1}, {2, 1, 0, 0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " bg " << c.background << " u " << c.underline << " s "
                                    << c.strikeout << " i " << c.italic);
    HeaderFooterSettings h;
    h.enabled = 1;
    h.idPrint = 1;
    // The brace at the end checks the escape, and the A at the start marks the glyph whose origin
    // is compared.
    h.customName = u"Ab{";
    h.positionX = c.x;
    h.positionY = c.y;
    h.background = c.background;
    h.backgroundColor = 0xFFFF00;
    h.fontUnderline = c.underline;
    h.fontStrikeout = c.strikeout;
    h.fontItalic = c.italic;
    h.fontColor = 0x0000FF;
    CHeaderFooterOverlay overlay(Settings(h));
    auto consumer = MakeObject<pipeline_doubles::CRecordingConsumer>();
    auto page = MakeObject<pipeline_doubles::CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "");
    ResourceCache cache;
    // Comes before Prepare, which needs the font URI that this call registers.
    ASSERT_EQ(overlay.AddResources(consumer.Get(), page.Get(), &cache), S_OK);
    ASSERT_EQ(overlay.Prepare(816, 1056, area), S_OK);
    CComBSTR xml;
    ASSERT_EQ(overlay.GetMarkup(&xml, false), S_OK);
    const std::string markup = xps_utf::Utf16ToUtf8(std::u16string(xml.Get()));

    const CFontResource& font = overlay.Font();
    // 15 is the em in pixels that the default font size gives. Italic widens the text by 15 / 2 =
    // 7 in whole numbers, and this shifts the middle and right positions.
    const float tw = font.TextWidth() + (c.italic ? 15 / 2 : 0);
    // The expected position is worked out here from the area and the font's own measurements, so
    // the test doesn't depend on a particular width of the letters.
    const float x = c.x == 0 ? area[0] : c.x == 1 ? (816 - tw) * 0.5f : area[0] + area[2] - tw;
    const float y = c.y == 0 ? area[1] + font.TextMetric().tmAscent : area[1] + area[3] - font.TextMetric().tmDescent;
    char origin[96];
    // The first character stands at the start of the line, so its origin is that of the stamp. Two
    // decimals match the way the markup writes numbers.
    std::snprintf(origin, sizeof origin, "OriginX=\"%.2f\" OriginY=\"%.2f\" UnicodeString=\"A\"", x, y);
    EXPECT_NE(markup.find(origin), std::string::npos) << markup;
    EXPECT_NE(markup.find("UnicodeString=\"{}{\""), std::string::npos);
    EXPECT_NE(markup.find("StyleSimulations=\"" + std::string(c.italic ? "ItalicSimulation" : "None")),
              std::string::npos);
    char box[160];
    // The corners run from the bottom left up, across and down again. The yellow fill tells the
    // background from the underline and strike-out boxes, which have the text's colour.
    std::snprintf(box, sizeof box, "<Path Data=\"M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f z\" Fill=\"#FFFF00\"/>",
                  x, y + font.TextMetric().tmDescent, x, y - font.TextMetric().tmAscent, x + tw,
                  y - font.TextMetric().tmAscent, x + tw, y + font.TextMetric().tmDescent);
    // Compares both ways: the box has to be there when asked for and absent when not.
    EXPECT_EQ(markup.find(box) != std::string::npos, c.background == 1) << markup;
    // The position is subtracted because it counts upwards from the baseline: the negative
    // underline position lands below it and the strike-out above.
    const float underline = y - font.UnderlinePosition() * 15, strike = y - font.StrikeoutPosition() * 15;
    char line[64];
    // Compares the starting corner of the line's box; its thickness is not looked at.
    std::snprintf(line, sizeof line, "<Path Data=\"M %.2f,%.2f", x, underline);
    EXPECT_EQ(markup.find(line) != std::string::npos, c.underline == 1) << markup;
    std::snprintf(line, sizeof line, "<Path Data=\"M %.2f,%.2f", x, strike);
    EXPECT_EQ(markup.find(line) != std::string::npos, c.strikeout == 1) << markup;
    // The markup has to begin with the canvas, the one element that holds the boxes and the
    // glyphs.
    EXPECT_EQ(markup.rfind("<Canvas>", 0), 0u);
  }
}

}  // namespace

namespace {

// The stamp is kept for pages of the same size and area, and placed anew
// on another.
TEST_F(Stamp, PagesOfAnotherSizeGetTheirOwnPlace) {
  HeaderFooterSettings h;
  h.enabled = 1;
  h.idPrint = 1;
  h.customName = u"Accounts";
  // The middle position depends on the page width, so a stamp kept by mistake from another width
  // would show in OriginX.
  h.positionX = 1;
  CHeaderFooterOverlay overlay(Settings(h));
  auto consumer = MakeObject<pipeline_doubles::CRecordingConsumer>();
  auto page = MakeObject<pipeline_doubles::CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", "");
  ResourceCache cache;
  ASSERT_EQ(overlay.AddResources(consumer.Get(), page.Get(), &cache), S_OK);
  // Prepares the overlay for a page and returns its markup. `bottom` is the height of the area,
  // which starts at 10, so the width and the area can be changed separately.
  auto markup = [&](float width, float bottom) {
    const float area[4] = {10, 10, width - 20, bottom};
    // The height stays 1000 throughout: the stamp goes by the area and takes no account of it.
    EXPECT_EQ(overlay.Prepare(width, 1000, area), S_OK);
    CComBSTR xml;
    EXPECT_EQ(overlay.GetMarkup(&xml, false), S_OK);
    return xps_utf::Utf16ToUtf8(std::u16string(xml.Get()));
  };
  const float tw = static_cast<float>(overlay.Font().TextWidth());
  const std::string wide = markup(816, 1000);
  // The same size again has to give the same markup, whether it is kept or rebuilt.
  EXPECT_EQ(markup(816, 1000), wide);
  char origin[64];
  std::snprintf(origin, sizeof origin, "OriginX=\"%.2f\"", (600 - tw) * 0.5f);
  EXPECT_NE(markup(600, 1000).find(origin), std::string::npos);
  // The vertical position is the default one at the bottom. Here just the area's height differs
  // from the call before, so the area has to be part of what is compared.
  std::snprintf(origin, sizeof origin, "OriginY=\"%.2f\"", 10 + 500.0f - overlay.Font().TextMetric().tmDescent);
  EXPECT_NE(markup(600, 500).find(origin), std::string::npos);
  // Going back to the first size must not return the stamp of the page in between.
  EXPECT_EQ(markup(816, 1000), wide);
}

}  // namespace
