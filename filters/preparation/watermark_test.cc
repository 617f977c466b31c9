// Watermark settings, the overlay snapshot and kind, and the text watermark's
// markup.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filters/preparation/page_overlay.h"
#include "filters/preparation/watermark_settings.h"
#include "framework/testing/memory_parts.h"
#include "framework/testing/recording_consumer.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::CountOf;
using test_tickets::LoadXml;
using test_tickets::TicketXml;
using test_tickets::Utf8;

// The value goes into the markup unescaped, so callers must pass text that is already valid XML
// content.
std::u16string Prop(const std::u16string& name, const std::u16string& type, const std::u16string& value) {
  return u"<psf:Property name=\"ns0000:" + name + u"\"><psf:Value xsi:type=\"xsd:" + type + u"\">" + value +
         u"</psf:Value></psf:Property>";
}
// The properties follow the reader's table order and stop after Text, so a reader that gets this
// far ends at the absent Angle, and the font name keeps its default. With withId false the very
// first property is missing.
std::u16string Entry(const std::u16string& name, const std::u16string& text, bool withId = true) {
  return u"<psf:Property name=\"ns0000:" + name + u"\">" + (withId ? Prop(u"ID", u"integer", u"7") : u"") +
         Prop(u"Type", u"string", u"Text") + Prop(u"PostionX", u"integer", u"10") +
         Prop(u"PostionY", u"integer", u"-20") + Prop(u"FontColor", u"integer", u"255") +
         Prop(u"FontSize", u"integer", u"36") + Prop(u"Text", u"string", text) + u"</psf:Property>";
}
// `data` is placed after the feature, as its sibling, not inside it. The main option carries the
// psk prefix, while the sub-feature and its option carry the private one.
std::u16string Watermark(const std::u16string& on, const std::u16string& custom, const std::u16string& data) {
  return u"<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"psk:" + on +
         u"\"/><psf:Feature name=\"ns0000:CustomSettings\"><psf:Option name=\"ns0000:" + custom +
         u"\"/></psf:Feature></psf:Feature>" + data;
}

// The settings start from the structure's defaults, so a test can tell a value that was read from
// one that was left alone. The expectations do not stop the test: after a failed read the caller
// still gets the settings as they stand.
WatermarkSettings Read(const std::u16string& body) {
  CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(body));
  EXPECT_TRUE(dom);
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  WatermarkSettings s;
  EXPECT_EQ(ReadPageWatermark(&doc, &s), S_OK);
  return s;
}

// The ticket holds the first-page and other-pages entries but no WatermarkSettings entry, so
// allPages stays at its defaults until the test fills it by hand.
TEST(ReadPageWatermark, EntriesAndTheirSelection) {
  WatermarkSettings s = Read(Watermark(
      u"On", u"On",
      u"<psf:Property name=\"ns0000:PageWatermarkData\">" + Entry(u"CustomWatermarkSettingsFirst", u"FIRST") +
          Entry(u"CustomWatermarkSettingsOther", u"OTHER") + u"</psf:Property>"));
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.customSettings, 1);
  EXPECT_EQ(s.firstPage.text, u"FIRST");
  EXPECT_EQ(s.firstPage.fontSize, 36);
  EXPECT_EQ(s.firstPage.positionY, -20);
  EXPECT_EQ(s.firstPage.fontName, u"Arial");  // not stated: default
  // Page 1 of the job takes the first-page entry, every later page the other.
  EXPECT_EQ(OverlaySettings::ForWatermark(1, s, nullptr).entry.text, u"FIRST");
  EXPECT_EQ(OverlaySettings::ForWatermark(2, s, nullptr).entry.text, u"OTHER");
  EXPECT_EQ(OverlaySettings::ForWatermark(9, s, nullptr).entry.text, u"OTHER");
  // With custom settings off, even page 1 takes the common entry, although a first-page entry was
  // read.
  s.customSettings = 0;
  s.allPages.text = u"ALL";
  EXPECT_EQ(OverlaySettings::ForWatermark(1, s, nullptr).entry.text, u"ALL");
}

// ID is the first row of the reader's table, so its absence ends the entry at once: the 36 points,
// the colour 255 and the text X in the ticket are not taken.
TEST(ReadPageWatermark, AnEntryWithoutIdKeepsItsDefaults) {
  WatermarkSettings s = Read(Watermark(u"On", u"Off",
                                       u"<psf:Property name=\"ns0000:PageWatermarkData\">" +
                                           Entry(u"WatermarkSettings", u"X", false) + u"</psf:Property>"));
  EXPECT_EQ(s.allPages.text, u"");
  EXPECT_EQ(s.allPages.fontSize, 72);
  EXPECT_EQ(s.allPages.angle, 45);
  EXPECT_EQ(s.allPages.fontColor, 0xC0C0C0);
  // The kind follows from the enabled flag and the default type, so an empty text still counts as
  // a text overlay.
  EXPECT_EQ(OverlayKind(OverlaySettings::ForWatermark(1, s, nullptr)), kOverlayText);
}

// The last case shows that a disabled watermark draws nothing whatever its type says.
TEST(OverlayKind, WatermarkKinds) {
  struct Case {
    int enabled, type, kind;
  } cases[] = {{1, kWatermarkText, kOverlayText},
               {1, kWatermarkBitmap, kOverlayBitmap},
               {1, kWatermarkNone, kOverlayNothing},
               {0, kWatermarkText, kOverlayNothing}};
  for (const Case& c : cases) {
    WatermarkSettings w;
    w.enabled = c.enabled;
    // Custom settings are off by default, so page 1 uses allPages and the type has to be set
    // there.
    w.allPages.type = c.type;
    EXPECT_EQ(OverlayKind(OverlaySettings::ForWatermark(1, w, nullptr)), c.kind) << c.enabled << c.type;
  }
  OverlaySettings stamp;
  stamp.isWatermark = 0;
  stamp.headerFooter.enabled = 1;
  EXPECT_EQ(OverlayKind(stamp), kOverlayNothing);  // the stamp draws nothing yet
}

TEST(OverlayTexts, OpacityColourStyleAndSize) {
  WatermarkSettings w;
  w.enabled = 1;
  OverlaySettings s = OverlaySettings::ForWatermark(1, w, nullptr);
  // Plain text carries the half opacity itself. Outlined text is opaque, because its transparency
  // is put on the surrounding canvas, as OutlinedTextBehindAndInFront checks.
  EXPECT_EQ(OpacityText(s), u"0.50");
  s.watermark.outlineText = 1;
  EXPECT_EQ(OpacityText(s), u"1.00");
  EXPECT_EQ(ColorText(s), u"#C0C0C0");
  // The constant does not fit a signed 32-bit integer, hence the cast. Its high byte 80 must not
  // show up in the six colour digits.
  s.entry.fontColor = static_cast<int32_t>(0x80FF0000);  // no alpha from the high byte
  EXPECT_EQ(ColorText(s), u"#FF0000");
  s.entry.fontBold = 1;
  EXPECT_EQ(StyleSimulationsText(s), u"BoldSimulation");
  s.entry.fontItalic = 1;
  EXPECT_EQ(StyleSimulationsText(s), u"BoldItalicSimulation");
  // Points become 1/96 inch units by 96/72, with the fraction dropped: 10 gives 13.33, written 13,
  // and 10000 gives 13333. Negative sizes give 0, and the largest integer is held at 21845 instead
  // of overflowing.
  const struct {
    int points;
    const char16_t* em;
  } sizes[] = {{72, u"96"}, {10, u"13"}, {0, u"0"}, {-12, u"0"}, {10000, u"13333"}, {2147483647, u"21845"}};
  for (const auto& c : sizes) {
    s.entry.fontSize = c.points;
    EXPECT_EQ(EmSizeText(s), c.em) << c.points;
  }
  // The literal is split before the b because a hex escape takes in all hex digits that follow,
  // and b is one. The lone high and lone low surrogate are each replaced, while the valid pair at
  // the end passes unchanged.
  s.entry.text = std::u16string(u"a\xD800" u"b\xDC00\xD83D\xDE00");
  std::u16string text;
  ASSERT_EQ(ComposeText(s, &text), S_OK);
  EXPECT_EQ(text, std::u16string(u"a\xFFFD" u"b\xFFFD\xD83D\xDE00"));
}

// A text watermark on an in-memory page, with a consumer that keeps parts.
struct Overlay {
  // Switches the watermark on and picks the entry for page 1, so a test sets just the fields it is
  // about. The settings come by value, which leaves the caller's copy untouched.
  explicit Overlay(WatermarkSettings w) {
    w.enabled = 1;
    overlay = std::make_unique<CTextWatermarkOverlay>(OverlaySettings::ForWatermark(1, w, nullptr));
  }
  // AddTo must have succeeded before this, since Prepare answers E_PENDING until the resources
  // exist. The default page of 816 by 1056 puts its centre at 408, 528, the anchor seen in the
  // expected transforms. Each call prepares again, so one overlay can give both its front and its
  // behind markup.
  std::string Markup(bool behind, float width = 816, float height = 1056) {
    const float area[4] = {0, 0, 0, 0};
    HRESULT hr = overlay->Prepare(width, height, area);
    EXPECT_EQ(hr, S_OK);
    CComBSTR xml;
    EXPECT_EQ(overlay->GetMarkup(&xml, behind), S_OK);
    return Utf8(std::u16string(xml.Get() ? xml.Get() : u""));
  }
  // Uses this overlay's own consumer and cache; a test that wants two pages to share a font
  // replaces both members first.
  HRESULT AddTo(pipeline_doubles::CMemoryFixedPage* page) { return overlay->AddResources(consumer.Get(), page, &cache); }
  std::unique_ptr<CTextWatermarkOverlay> overlay;
  CComPtr<pipeline_doubles::CRecordingConsumer> consumer = pipeline_doubles::MakeObject<pipeline_doubles::CRecordingConsumer>();
  ResourceCache cache;
};

CComPtr<pipeline_doubles::CMemoryFixedPage> Page(const char16_t* uri = u"/Documents/1/Pages/1.fpage") {
  return pipeline_doubles::MakeObject<pipeline_doubles::CMemoryFixedPage>(uri, "");
}

TEST(CTextWatermarkOverlay, NeedsItsResourcesFirst) {
  WatermarkSettings w;
  w.allPages.text = u"DRAFT";
  Overlay o(w);
  const float area[4] = {0, 0, 0, 0};
  EXPECT_EQ(o.overlay->Prepare(816, 1056, area), E_PENDING);
  CComBSTR xml;
  EXPECT_EQ(o.overlay->GetMarkup(&xml, false), E_PENDING);
  // The null pointer is reported ahead of the missing resources, which would otherwise give
  // E_PENDING here too.
  EXPECT_EQ(o.overlay->GetMarkup(nullptr, false), E_POINTER);
}

TEST(CTextWatermarkOverlay, PlainTextAtTheAnchorTurnedByTheAngle) {
  WatermarkSettings w;
  w.allPages.text = u"DRAFT";
  Overlay o(w);
  auto page = Page();
  ASSERT_EQ(o.AddTo(page), S_OK);
  const std::string xml = o.Markup(false);
  // The expected origin is worked out from the overlay's own font metrics, so the test does not
  // depend on the widths of a particular font.
  const CFontResource& font = o.overlay->Font();
  // Centres the text on the anchor. Half the width goes to the left, and the baseline drops by
  // half of ascent minus descent: with an ascent of 80 and a descent of 20 it lies 30 below, so
  // the text reaches from -50 to 50.
  const int ox = -(font.TextWidth() / 2), oy = (font.TextMetric().tmAscent - font.TextMetric().tmDescent) / 2;
  char expected[512];
  // The default angle of 45 degrees gives cosine and sine 0.707107. Because y grows downwards on
  // the page, a counter-clockwise turn has the negative sine in second place. The last two numbers
  // move the origin to the page centre.
  std::snprintf(expected, sizeof expected,
                "<Canvas><Glyphs Fill=\"#C0C0C0\" Opacity=\"0.50\" "
                "RenderTransform=\"0.707107,-0.707107,0.707107,0.707107,408.00,528.00\" FontUri=\"%s\" "
                "FontRenderingEmSize=\"96\" StyleSimulations=\"None\" OriginX=\"%d.00\" OriginY=\"%d.00\" "
                "UnicodeString=\"DRAFT\"/></Canvas>",
                Utf8(o.overlay->ResourceUri()).c_str(), ox, oy);
  EXPECT_EQ(xml, expected);
  // Drawing behind takes both outlined text and the transparent method; here the outline is off.
  EXPECT_FALSE(o.overlay->DrawBehind());
}

// Position percentages run from -100 to 100 over the page, with y pointing up: x 100 gives 816, y
// 100 gives 0 and y -100 gives 1056. Values outside are held at the edges, so 500 and -300 land on
// 816 and 1056. An angle of 405 must give the same matrix as 45, and the quarter turn must print
// its cosine as a plain zero without a minus sign.
TEST(CTextWatermarkOverlay, PlacementCases) {
  struct Case {
    const char* what;
    int x, y;
    int16_t angle;
    const char* transform;
  } cases[] = {
      {"angle 0: the anchor", 0, 0, 0, "1.000000,0.000000,0.000000,1.000000,408.00,528.00"},
      {"top-right corner", 100, 100, 0, "1.000000,0.000000,0.000000,1.000000,816.00,0.00"},
      {"beyond the edges: held at them", 500, -300, 0, "1.000000,0.000000,0.000000,1.000000,816.00,1056.00"},
      {"negative angle turns clockwise", 0, 0, -45, "0.707107,0.707107,-0.707107,0.707107,408.00,528.00"},
      {"more than a turn", 0, 0, 405, "0.707107,-0.707107,0.707107,0.707107,408.00,528.00"},
      {"a quarter turn", -100, -100, 90, "0.000000,-1.000000,1.000000,0.000000,0.00,1056.00"},
  };
  for (const Case& c : cases) {
    WatermarkSettings w;
    w.allPages.text = u"X";
    w.allPages.positionX = c.x;
    w.allPages.positionY = c.y;
    w.allPages.angle = c.angle;
    Overlay o(w);
    auto page = Page();
    ASSERT_EQ(o.AddTo(page), S_OK);
    const std::string xml = o.Markup(false);
    // Just the transform is searched for, since the origin and font attributes vary with the
    // font's metrics.
    EXPECT_NE(xml.find(std::string("RenderTransform=\"") + c.transform + "\""), std::string::npos)
        << c.what << ": " << xml;
  }
}

// The outline is made of nine copies of the text, of which exactly one is filled white. The
// leading brace must be escaped with an empty pair of braces, because a UnicodeString that starts
// with an open brace would otherwise be read as a markup extension.
TEST(CTextWatermarkOverlay, OutlinedTextBehindAndInFront) {
  for (int method : {0, 1}) {
    WatermarkSettings w;
    w.allPages.text = u"{abc}";
    w.outlineText = 1;
    w.overlayMethod = method;
    Overlay o(w);
    auto page = Page();
    ASSERT_EQ(o.AddTo(page), S_OK);
    const std::string front = o.Markup(false);
    EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(front), u"<Glyphs"), 9u);
    EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(front), u"UnicodeString=\"{}{abc}\""), 9u);
    EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(front), u"Fill=\"#ffffff\""), 1u);
    EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(front), u"Opacity=\"1.00\""), 9u);
    if (method == 0) {
      // rfind with position 0 is a starts-with test. The glyphs are opaque and the canvas carries
      // the 0.5, so the overlapping copies fade as one picture instead of adding up.
      EXPECT_EQ(front.rfind("<Canvas Opacity=\"0.5\">", 0), 0u) << front;
      EXPECT_TRUE(o.overlay->DrawBehind());
      // The markup for drawing behind the page content has no canvas opacity, even for the
      // transparent method.
      EXPECT_EQ(o.Markup(true).rfind("<Canvas><Glyphs", 0), 0u);
    } else {
      EXPECT_EQ(front.rfind("<Canvas><Glyphs", 0), 0u) << front;
      EXPECT_FALSE(o.overlay->DrawBehind());
    }
  }
}

// One font part per face for the whole job, attached to every page.
TEST(CTextWatermarkOverlay, FontPartOncePerJobAndFace) {
  WatermarkSettings w;
  w.allPages.text = u"DRAFT";
  Overlay first(w);
  auto page1 = Page(), page2 = Page(u"/Documents/1/Pages/2.fpage");
  ASSERT_EQ(first.AddTo(page1), S_OK);
  Overlay second(w);
  // The same consumer and a copy of the cache stand in for the next page of one job. The copy is
  // made after the first AddTo, so it already knows the font part.
  second.consumer = first.consumer;
  second.cache = first.cache;
  ASSERT_EQ(second.AddTo(page2), S_OK);
  EXPECT_EQ(first.overlay->ResourceUri(), second.overlay->ResourceUri());
  const auto made = first.consumer->RecordsOf(pipeline_doubles::ConsumerCall::GetNewEmptyPart);
  // One part is created in all, yet each page lists it among its own resources.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(page1->Resources().size(), 1u);
  EXPECT_EQ(page2->Resources().size(), 1u);
  auto* font = static_cast<pipeline_doubles::CMemoryFont*>(static_cast<IPartFont*>(
      static_cast<IUnknown*>(made[0]->part.Get())));
  (void)font;
  // The literal supplies nothing but the expected length; the characters of the part's name are
  // not compared.
  EXPECT_EQ(made[0]->uri.size(), std::u16string(u"/6B29FC40-CA47-1067-B31D-00DD010662DA.odttf").size());
}

// A text of 100 000 characters with unpaired surrogates is measured and
// drawn whole; the surrogates are replacement characters.
TEST(CTextWatermarkOverlay, LongTextWithUnpairedSurrogates) {
  WatermarkSettings w;
  std::u16string text(100000, u'W');
  text[10] = 0xD800;
  text[20] = 0xDC00;
  w.allPages.text = text;
  Overlay o(w);
  auto page = Page();
  ASSERT_EQ(o.AddTo(page), S_OK);
  // Each surrogate is replaced by a single character, so the count does not change.
  EXPECT_EQ(o.overlay->Font().CharCount(), 100000u);
  const std::string xml = o.Markup(false);
  EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(xml), u"\xFFFD"), 2u);
  // Two of the 100000 letters were overwritten by surrogates. The count also relies on the rest of
  // the markup containing no capital W.
  EXPECT_EQ(CountOf(xps_utf::Utf8ToUtf16(xml), u"W"), 99998u);
  // The width must equal the sum of the single advances, which shows that no part of the long text
  // was left out of the measurement.
  LONG sum = 0;
  for (size_t i = 0; i < o.overlay->Font().CharCount(); ++i) sum += o.overlay->Font().Advance(i);
  EXPECT_EQ(o.overlay->Font().TextWidth(), sum);
}

}  // namespace
