/*
 * Checks page scaling from both ends: tickets built from XML text are read and reset, and
 * CPageScaler's numbers and canvas tags are compared with hand-computed values. The ticket tests
 * go through the Ticket fixture, while the scaler tests build settings and imageable areas
 * directly and need no ticket. Expected positions are in XPS units, although the areas are stated
 * in microns, so small rounding differences are allowed for where numbers are compared.
 */
#include "filters/preparation/page_scaling.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ptprovider/print_schema_names.h"
#include "platform/system/last_error.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::CountOf;
using test_tickets::LoadXml;
using test_tickets::TicketXml;
using test_tickets::Utf8;
using test_tickets::XmlOf;

// Keeps the DOM next to the document object built on it, so a test can change the ticket through
// doc and inspect the resulting XML through dom.
struct Ticket {
  explicit Ticket(const std::u16string& body) : dom(LoadXml(TicketXml(body))) {
    EXPECT_TRUE(dom);
    doc = std::make_unique<CPrintTicketDoc>(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  }
  CComPtr<IXMLDOMDocument2> dom;
  std::unique_ptr<CPrintTicketDoc> doc;
};

// Puts the inside text within the option, where scored properties such as Scale belong.
// Subfeatures sit beside the option, so the test that needs them writes out its XML.
std::u16string Scaled(const std::u16string& option, const std::u16string& inside) {
  return u"<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"" + option + u"\">" + inside +
         u"</psf:Option></psf:Feature>";
}
std::u16string Scored(const std::u16string& name, int value) {
  return u"<psf:ScoredProperty name=\"psk:" + name + u"\"><psf:Value xsi:type=\"xsd:integer\">" +
         test_tickets::Utf16(value) + u"</psf:Value></psf:ScoredProperty>";
}

// Each row states the settings expected after reading into a default struct. The rows with an
// unknown option show that its Scale of 50 is dropped too and 100 remains.
TEST(ReadPageScaling, ModesOptionsAndData) {
  struct Case {
    const char* what;
    std::u16string body;
    int mode, scale, alignment;
    int correct;
  } cases[] = {
      {"no scaling", u"", 0, 100, 3, 0},
      {"custom 50 %, top left", Scaled(u"psk:CustomSquare", Scored(u"Scale", 50)) +
           u"", 2, 50, 3, 0},
      {"upper case is no option", Scaled(u"psk:CUSTOMSQUARE", Scored(u"Scale", 50)), 0, 100, 3, 0},
      {"Custom is not in the table", Scaled(u"psk:Custom", u""), 0, 100, 3, 0},
      {"fit to paper with the private prefix", Scaled(u"ns0000:FitToPaper", u""), 1, 100, 3, 0},
      {"correct page size on", u"<psf:Property name=\"ns0000:PageScalingData\"><psf:Property "
                               u"name=\"ns0000:CorrectFixedPageSize\"><psf:Value xsi:type=\"xsd:string\">On</psf:Value>"
                               u"</psf:Property></psf:Property>",
       0, 100, 3, 1},
  };
  for (const Case& c : cases) {
    Ticket t(c.body);
    // A new struct for each row, since reading leaves absent settings alone and values of an
    // earlier row would otherwise carry over.
    PageScalingSettings s;
    EXPECT_EQ(ReadPageScaling(t.doc.get(), &s), S_OK) << c.what;
    EXPECT_EQ(s.mode, c.mode) << c.what;
    EXPECT_EQ(s.scale, c.scale) << c.what;
    EXPECT_EQ(s.alignment, c.alignment) << c.what;
    EXPECT_EQ(s.correctFixedPageSize, c.correct) << c.what;
  }
}

// Here the alignment and media are subfeatures next to the option, with the two sizes inside the
// media's own option, the same nesting that ResetPageScaling writes.
TEST(ReadPageScaling, AlignmentAndFitMedia) {
  Ticket t(u"<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"ns0000:FitToPaper\"/>"
           u"<psf:Feature name=\"psk:ScaleOffsetAlignment\"><psf:Option name=\"psk:TopLeft\"/></psf:Feature>"
           u"<psf:Feature name=\"ns0000:FitMediaSize\"><psf:Option name=\"psk:ISOA4\">" +
           Scored(u"FitMediaSizeWidth", 210000) + Scored(u"FitMediaSizeHeight", 297000) +
           u"</psf:Option></psf:Feature></psf:Feature>");
  PageScalingSettings s;
  ASSERT_EQ(ReadPageScaling(t.doc.get(), &s), S_OK);
  EXPECT_EQ(s.mode, kScalingFitToPaper);
  // TopLeft is the eighth name in the alignment table, hence code 7.
  EXPECT_EQ(s.alignment, 7);
  EXPECT_EQ(s.fitMedia.mediaName, u"ISOA4");
  EXPECT_EQ(s.fitMedia.width, 210000);
  EXPECT_EQ(s.fitMedia.height, 297000);
}

TEST(ResetPageScaling, WritesNoScalingThatReadsBackAsDefaults) {
  // Starts from a ticket that already has both the feature and the private data, so that the
  // counts below would show 2 if the reset added without removing.
  Ticket t(Scaled(u"psk:CustomSquare", Scored(u"Scale", 50)) +
           u"<psf:Property name=\"ns0000:PageScalingData\"><psf:Property name=\"ns0000:CorrectFixedPageSize\">"
           u"<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>");
  ASSERT_EQ(ResetPageScaling(t.doc.get()), S_OK);
  const std::u16string xml = XmlOf(t.dom);
  // The closing quote in the search text keeps longer names that begin with PageScaling out of the
  // count.
  EXPECT_EQ(CountOf(xml, u"psk:PageScaling\""), 1u) << Utf8(xml);
  EXPECT_EQ(CountOf(xml, u"ns0000:PageScalingData"), 1u) << Utf8(xml);
  EXPECT_EQ(CountOf(xml, u"215900"), 1u);
  PageScalingSettings s;
  // Values that differ from the expected ones, so the None mode and the cleared flag must come
  // from reading the ticket and not from the struct's defaults.
  s.mode = 5;
  s.correctFixedPageSize = 1;
  ASSERT_EQ(ReadPageScaling(t.doc.get(), &s), S_OK);
  EXPECT_EQ(s.mode, kScalingNone);
  EXPECT_EQ(s.alignment, 3);
  EXPECT_EQ(s.correctFixedPageSize, 0);
  EXPECT_EQ(s.fitMedia.mediaName, u"NorthAmericaLetter");
}

TEST(GdiplusStatusToHResult, EveryStatus) {
  // Sets the thread's error that the Win32Error row reads back through GetLastError; the other
  // rows do not depend on it.
  SetLastError(ERROR_ACCESS_DENIED);
  const struct {
    Gdiplus::Status status;
    HRESULT hr;
  } cases[] = {
      {Gdiplus::Ok, S_OK},
      {Gdiplus::InvalidParameter, E_INVALIDARG},
      {Gdiplus::OutOfMemory, E_OUTOFMEMORY},
      {Gdiplus::InsufficientBuffer, E_OUTOFMEMORY},
      {Gdiplus::ObjectBusy, E_PENDING},
      {Gdiplus::NotImplemented, E_NOTIMPL},
      {Gdiplus::Win32Error, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {Gdiplus::FileNotFound, static_cast<HRESULT>(0x80070002)},
      {Gdiplus::AccessDenied, E_ACCESSDENIED},
      {Gdiplus::GenericError, E_FAIL},
      {Gdiplus::UnknownImageFormat, E_FAIL},
  };
  // The last two rows have no case of their own and show that such statuses end as E_FAIL.
  for (const auto& c : cases) EXPECT_EQ(GdiplusStatusToHResult(c.status), c.hr) << c.status;
}

// The default printer's Letter paper: 4.2 mm margins.
ImageableRecord LetterArea() {
  // A margin on each side takes 2 * 4200 = 8400 off both dimensions, leaving 207500 by 271000
  // microns.
  ImageableRecord r;
  r.originWidth = 4200;
  r.originHeight = 4200;
  r.extentWidth = 215900 - 8400;
  r.extentHeight = 279400 - 8400;
  return r;
}
ImageableRecord A4Area() {
  // The same margins on A4 leave 201600 by 288600 microns: narrower than Letter's area but taller,
  // so the width limits a fit from Letter.
  ImageableRecord r;
  r.originWidth = 4200;
  r.originHeight = 4200;
  r.extentWidth = 210000 - 8400;
  r.extentHeight = 297000 - 8400;
  return r;
}
ImageableRecord Area(float x, float y, float w, float h) {
  ImageableRecord r;
  r.originWidth = static_cast<int32_t>(x * 264.58f + 0.5f);
  r.originHeight = static_cast<int32_t>(y * 264.58f + 0.5f);
  r.extentWidth = static_cast<int32_t>(w * 264.58f + 0.5f);
  r.extentHeight = static_cast<int32_t>(h * 264.58f + 0.5f);
  return r;
}

// Passes the length along with the pointer, so the text does not depend on a terminator in the
// buffer.
std::string Open(const CPageScaler& scaler) {
  CWideBuffer out;
  EXPECT_EQ(scaler.OpenMarkup(out), S_OK);
  return Utf8(std::u16string(out.Get(), out.Length()));
}

// Letter at 96 units an inch: 8.5 * 96 = 816 and 11 * 96 = 1056.
const PageRect kLetterPage{0, 0, 816, 1056};

TEST(CPageScaler, WorkedExampleFitsTheMediaToTheImageableArea) {
  PageScalingSettings s;
  s.mode = kScalingFitMediaToImageable;
  // T = (18.9, 18.9, 778.2, 1018.2) in XPS units: 5000.56 um etc.
  ImageableRecord t;
  t.originWidth = 5001;
  t.originHeight = 5001;
  t.extentWidth = 205896;
  t.extentHeight = 269396;
  CPageScaler scaler(s, PageGeometry(), t, t);
  scaler.SetPageBoxes(816, 1056, kLetterPage, kLetterPage);
  const std::string markup = Open(scaler);
  // The width limits: 778.2 / 816 = 0.953676 against 1018.2 / 1056 = 0.964. The scaled height is
  // 1007.08, leaving 11.12; Center puts half of it on top, and 18.90 + 5.56 = 24.46.
  EXPECT_NE(markup.find("RenderTransform=\"0.953676,0.000000,0.000000,0.953676,18.90,24.46\""), std::string::npos)
      << markup;
  // The clip keeps the unscaled page size because the canvas's transform scales it along with the
  // content.
  EXPECT_NE(markup.find("Clip=\"M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z\""), std::string::npos);
}

// Runs InnerTransform over modes and alignments. The media-to-media rows leave height over and the
// media-to-area rows leave width over, so both alignment directions are covered.
TEST(CPageScaler, ModesAndAlignments) {
  PageGeometry a4;
  a4.SetMedia(u"ISOA4", 210000, 297000, 0);
  struct Case {
    const char* what;
    int mode;
    int alignment;
    int scale;
    ImageableRecord source, target;
    float expectScale, expectDx, expectDy;
  } cases[] = {
      {"none", 0, 3, 100, LetterArea(), LetterArea(), 1, 0, 0},
      {"custom 50 %", 2, 3, 50, LetterArea(), LetterArea(), 0.5f, 16.0f + 15.87f - 15.87f * 0.5f,
       16.0f + 15.87f - 15.87f * 0.5f},
      {"fit Letter to A4", 1, 3, 100, LetterArea(), A4Area(), (210000 - 8400) / 207500.0f,
       15.87f - 15.87f * ((210000 - 8400) / 207500.0f), 15.87f - 15.87f * ((210000 - 8400) / 207500.0f)},
      // Media to media on A4: the page's width is the limit; the leftover
      // height goes by the alignment.
      {"media to media, top", 6, 7, 100, LetterArea(), LetterArea(), 793.7f / 816, 0, 0},
      {"media to media, centre", 6, 3, 100, LetterArea(), LetterArea(), 793.7f / 816, 0,
       (1122.5f - 1056 * 793.7f / 816) / 2},
      {"media to media, bottom", 6, 1, 100, LetterArea(), LetterArea(), 793.7f / 816, 0,
       1122.5f - 1056 * 793.7f / 816},
      // Imageable area wider than tall relative to the page: the height
      // limits and the horizontal leftover goes by the alignment.
      {"media to area, right", 5, 5, 100, Area(0, 0, 1000, 528), Area(0, 0, 1000, 528), 0.5f, 1000 - 408, 0},
      {"media to area, left", 5, 4, 100, Area(0, 0, 1000, 528), Area(0, 0, 1000, 528), 0.5f, 0, 0},
      {"media to area, centre", 5, 0, 100, Area(10, 0, 1000, 528), Area(10, 0, 1000, 528), 0.5f, 10 + 296, 0},
  };
  for (const Case& c : cases) {
    PageScalingSettings s;
    s.mode = c.mode;
    s.alignment = c.alignment;
    s.scale = c.scale;
    // Of these modes only media to media takes its target from the paper geometry; the others work
    // from the imageable areas or do nothing.
    CPageScaler scaler(s, c.mode == 6 ? a4 : PageGeometry(), c.source, c.target);
    scaler.SetPageBoxes(816, 1056, kLetterPage, kLetterPage);
    // The scale starts at 0 so that the identity row notices if it is not written.
    float k = 0, dx = 0, dy = 0;
    scaler.InnerTransform(&k, &dx, &dy);
    // The expected values use sizes rounded to one decimal, such as 793.7 for 793.71, so the
    // offsets get a wider tolerance than the scale.
    EXPECT_NEAR(k, c.expectScale, 1e-3) << c.what;
    EXPECT_NEAR(dx, c.expectDx, 0.05) << c.what;
    EXPECT_NEAR(dy, c.expectDy, 0.05) << c.what;
  }
}

TEST(CPageScaler, BleedAndContentModesNestTwoCanvases) {
  for (int mode : {3, 4}) {
    PageScalingSettings s;
    s.mode = mode;
    CPageScaler scaler(s, PageGeometry(), LetterArea(), LetterArea());
    // The two boxes have different corners, so the inner offset tells which of them the mode
    // picked.
    scaler.SetPageBoxes(816, 1056, PageRect{10, 20, 400, 500}, PageRect{30, 40, 200, 250});
    const std::string markup = Open(scaler);
    // Searching from position 1 skips the tag at the very start, so a match proves there is a
    // second canvas.
    EXPECT_EQ(markup.find("<Canvas RenderTransform=", 1) != std::string::npos, true) << markup;
    // Inner canvas moves the chosen box to the origin.
    EXPECT_NE(markup.find(mode == 3 ? ",-10.00,-20.00\"" : ",-30.00,-40.00\""), std::string::npos) << markup;
    CWideBuffer close;
    scaler.CloseMarkup(close);
    EXPECT_TRUE(close.Equals(u"</Canvas>\n</Canvas>\n"));
  }
}

// The target paper is given upright and only the ticket's geometry is landscape, which shows that
// the orientation is taken from the ticket and swaps the target's sides.
TEST(CPageScaler, OrientationTurnsTheTargetSize) {
  PageScalingSettings s;
  s.mode = kScalingFitToPaper;
  s.fitMedia.SetMedia(u"ISOA4", 210000, 297000, 0);
  PageGeometry landscape;
  landscape.orientation = kOrientationLandscape;
  CPageScaler scaler(s, landscape, LetterArea(), A4Area());
  CWideBuffer w, h;
  scaler.TargetWidthText(w);
  scaler.TargetHeightText(h);
  // 297000 / 264.58 = 1122.53 becomes the width and 210000 / 264.58 = 793.71 the height.
  EXPECT_TRUE(w.Equals(u"1122.53")) << Utf8(w.Get());
  EXPECT_TRUE(h.Equals(u"793.71")) << Utf8(h.Get());
}

// Areas or boxes of no size would divide by zero: the content is left
// unscaled and unmoved rather than written as a non-number.
TEST(CPageScaler, NoSizeGivesAnIdentityTransform) {
  PageScalingSettings s;
  s.mode = kScalingFitToPaper;
  // Both records are empty, so each ratio is 0 / 0 and the scale and offsets all come out as NaN
  // before Sanitize replaces them.
  CPageScaler fit(s, PageGeometry(), ImageableRecord(), ImageableRecord());
  fit.SetPageBoxes(816, 1056, kLetterPage, kLetterPage);
  EXPECT_NE(Open(fit).find("1.000000,0.000000,0.000000,1.000000,0.00,0.00"), std::string::npos);
  s.mode = kScalingFitContentToImageable;
  CPageScaler content(s, PageGeometry(), LetterArea(), LetterArea());
  // An empty content box makes the outer ratios infinite, and 0 times infinity in the leftover is
  // a NaN. The checks below look only for such text in the markup.
  content.SetPageBoxes(816, 1056, kLetterPage, PageRect{0, 0, 0, 0});
  const std::string markup = Open(content);
  EXPECT_EQ(markup.find("nan"), std::string::npos) << markup;
  EXPECT_EQ(markup.find("inf"), std::string::npos) << markup;
}

}  // namespace
