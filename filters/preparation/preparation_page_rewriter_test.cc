/*
 * Checks the page rewrite on pages held in memory by comparing the resulting markup as text.
 * Settings makes a holder whose scaler and optional watermark are built directly instead of being
 * read from a ticket; Rewrite sends a page through RewritePreparationPage and hands back the
 * result with the part's content. The cases cover size and boxes, a missing dimension, inner
 * pages, resources and escaping, and the place of the watermark.
 */
#include "filters/preparation/preparation_page_rewriter.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/testing/memory_parts.h"
#include "framework/testing/nested_pages.h"
#include "framework/testing/recording_consumer.h"
#include "printticket/test_tickets.h"

namespace {

using pipeline_doubles::CMemoryFixedPage;
using pipeline_doubles::MakeObject;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr char kNs[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
// Scale 1 and offset 0, as Letter onto Letter gives. The trailing space lets the tests append the
// Clip attribute, which differs from case to case.
constexpr char kIdentity[] = "<Canvas RenderTransform=\"1.000000,0.000000,0.000000,1.000000,0.00,0.00\" ";

std::string Page(const std::string& attributes, const std::string& content) {
  return std::string("<FixedPage ") + kNs + " " + attributes + ">" + content + "</FixedPage>";
}

// A holder with a scaler on Letter paper (215 900 x 279 400 microns: 816.01 x
// 1056.01 units), and optionally a watermark.
std::unique_ptr<CPreparationSettings> Settings(int mode = 0, bool watermark = false) {
  // No manager or property bag is needed, because the tests never ask these settings to read a
  // ticket; Adopt supplies what reading would have built.
  auto settings = std::make_unique<CPreparationSettings>(nullptr, u"", nullptr);
  PageScalingSettings s;
  s.mode = mode;
  std::unique_ptr<CPageOverlay> overlay;
  if (watermark) {
    WatermarkSettings w;
    w.enabled = 1;
    w.allPages.text = u"DRAFT";
    overlay = std::make_unique<CTextWatermarkOverlay>(OverlaySettings::ForWatermark(1, w, nullptr));
  }
  settings->Adopt(std::make_unique<CPageScaler>(s, PageGeometry(), ImageableRecord(), ImageableRecord()),
                  std::move(overlay));
  return settings;
}

struct Rewritten {
  HRESULT hr;
  std::string markup;
};

// The content is read back after the rewrite even if that failed, so a test has to check `hr`
// before it relies on `markup`.
Rewritten Rewrite(const std::string& page, const CPreparationSettings* settings) {
  CComPtr<CMemoryFixedPage> part = MakeObject<CMemoryFixedPage>(u"/Documents/1/Pages/1.fpage", page);
  HRESULT hr = RewritePreparationPage(part, settings);
  return {hr, part->Content()};
}

// The two sizes tell apart where each number comes from: 816.01 x 1056.01 in the tag is the
// scaler's paper, 816.00 x 1056.00 in the Clip is the page's own size. The namespace comes first
// because other attributes are copied before the new Width and Height are written.
TEST(CPreparationPageRewriter, PageWithoutBoxesGetsTheTicketSizeAndAnIdentityCanvas) {
  auto settings = Settings();
  const Rewritten r = Rewrite(Page("Width=\"816\" Height=\"1056\"", "<Path Data=\"M 0,0 h 10\"/>"), settings.get());
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.markup, std::string(kDeclaration) + "<FixedPage " + kNs + " Width=\"816.01\" Height=\"1056.01\">" +
                          kIdentity + "Clip=\"M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z\">" +
                          "<Path Data=\"M 0,0 h 10\"/></Canvas>\n</FixedPage>\n");
}

// A box is left, top, width and height, so "10,20,300,400" clips from 10,20 to 10 + 300 = 310 and
// 20 + 400 = 420. Two numbers leave width and height at 0, and "5,5,0,100" has no width, so both
// fall back to the page's 816 x 1056.
TEST(CPreparationPageRewriter, BoxesAreDroppedAndZeroOrShortBoxesAreTheWholePage) {
  const struct {
    const char* what;
    const char* attributes;
    const char* clip;
  } cases[] = {
      {"content box clips", "ContentBox=\"10,20,300,400\" BleedBox=\"0,0,0,0\"",
       "M 10.00,20.00 L 310.00,20.00 310.00,420.00 10.00,420.00 z"},
      {"zero box", "ContentBox=\"0,0,0,0\"", "M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z"},
      {"two numbers", "ContentBox=\"10,10\"", "M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z"},
      {"no width", "ContentBox=\"5,5,0,100\"", "M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z"},
  };
  for (const auto& c : cases) {
    auto settings = Settings();
    const Rewritten r = Rewrite(Page(std::string("Width=\"816\" Height=\"1056\" ") + c.attributes, ""), settings.get());
    ASSERT_EQ(r.hr, S_OK) << c.what;
    EXPECT_EQ(r.markup.find("ContentBox"), std::string::npos) << c.what;
    EXPECT_EQ(r.markup.find("BleedBox"), std::string::npos) << c.what;
    // The closing quote is part of the text looked for, so a longer clip path that merely starts
    // the same way does not pass.
    EXPECT_NE(r.markup.find(std::string("Clip=\"") + c.clip + "\""), std::string::npos) << c.what << ": " << r.markup;
  }
}

// Without Width the page is laid out on the ticket's paper; without a scaler
// such a page cannot be placed.
TEST(CPreparationPageRewriter, PageWithoutWidthTakesThePaper) {
  auto settings = Settings(kScalingFitMediaToMedia);
  const Rewritten r = Rewrite(Page("Height=\"1056\"", ""), settings.get());
  ASSERT_EQ(r.hr, S_OK);
  // The tag would carry the paper size in any case; that the missing Width was filled in shows in
  // the transform below, which stays at scale 1. The text looked for stops at "0.0", leaving the
  // last digit of the vertical offset open, since the page's 1056 and the paper's 1056.01 differ
  // slightly.
  EXPECT_NE(r.markup.find("Width=\"816.01\" Height=\"1056.01\""), std::string::npos) << r.markup;
  // The page's own Height and the paper's width: Letter onto Letter.
  EXPECT_NE(r.markup.find("RenderTransform=\"1.000000,0.000000,0.000000,1.000000,0.00,0.0"), std::string::npos)
      << r.markup;

  // Settings that never adopted a scaler have no paper to take the width from.
  CPreparationSettings none(nullptr, u"", nullptr);
  EXPECT_EQ(Rewrite(Page("Height=\"1056\"", ""), &none).hr, E_INVALIDARG);
}

// A FixedPage inside the page is not a page: it is copied as content, and
// the scaling canvas opens and closes once, around everything the root holds.
TEST(CPreparationPageRewriter, AFixedPageInsideThePageIsCopiedAsContent) {
  // Two inner pages in a row would show a canvas closed too early, at the first inner end tag.
  // Their 10 x 20 size has to come out unchanged, as only the root's attributes are rebuilt.
  auto settings = Settings();
  const std::string inner = "<FixedPage Width=\"10\" Height=\"20\"><Path Data=\"M 0,0 h 1\"/></FixedPage>";
  const Rewritten r = Rewrite(Page("Width=\"816\" Height=\"1056\"", inner + inner), settings.get());
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.markup, std::string(kDeclaration) + "<FixedPage " + kNs + " Width=\"816.01\" Height=\"1056.01\">" +
                          kIdentity + "Clip=\"M 0.00,0.00 L 816.00,0.00 816.00,1056.00 0.00,1056.00 z\">" + inner +
                          inner + "</Canvas>\n</FixedPage>\n");
}

// Every kind of inner page: the output is well-formed and keeps the inner
// pages and their content inside the one scaling canvas.
TEST(CPreparationPageRewriter, EveryInnerPageIsKeptAsContent) {
  for (const pipeline_doubles::NestedPageCase& c : pipeline_doubles::NestedPageCases()) {
    SCOPED_TRACE(c.what);
    auto settings = Settings();
    const Rewritten r = Rewrite(c.markup, settings.get());
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(pipeline_doubles::NestedPageFault(c.markup, r.markup), "") << r.markup;
    // The first and the last occurrence are the same, so the transform is not written a second
    // time for an inner page.
    EXPECT_EQ(r.markup.find("RenderTransform"), r.markup.rfind("RenderTransform")) << r.markup;
  }
}

TEST(CPreparationPageRewriter, ResourcesAreWrappedAndContentEscapedAndCopied) {
  auto settings = Settings();
  const Rewritten r = Rewrite(
      Page("Width=\"816\" Height=\"1056\"",
           "<FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
           "<!-- a comment -->text<Glyphs UnicodeString=\"a&lt;b&amp;c&quot;\" NavigateUri=\"http://x/?a=1&amp;b=2\"/>"
           "<Canvas><Path Data=\"M 0,0\"/></Canvas>"),
      settings.get());
  ASSERT_EQ(r.hr, S_OK);
  // The leading z"> is the end of the scaling canvas's Clip, so this also proves that the extra
  // Canvas opens directly inside it. The resources element has to be renamed to match its new
  // parent.
  EXPECT_NE(r.markup.find("z\"><Canvas><Canvas.Resources><ResourceDictionary/></Canvas.Resources>"), std::string::npos)
      << r.markup;
  // The parser hands over decoded attribute values, so the writer has to escape them again for the
  // markup to stay well-formed.
  EXPECT_NE(r.markup.find("UnicodeString=\"a&lt;b&amp;c&quot;\""), std::string::npos) << r.markup;
  EXPECT_NE(r.markup.find("NavigateUri=\"http://x/?a=1&amp;b=2\""), std::string::npos) << r.markup;
  // Three canvases close here: the content's own, the one wrapped around the resources, and the
  // scaling canvas.
  EXPECT_NE(r.markup.find("<Canvas><Path Data=\"M 0,0\"/></Canvas></Canvas></Canvas>\n</FixedPage>\n"),
            std::string::npos)
      << r.markup;
  EXPECT_EQ(r.markup.find("comment"), std::string::npos);
  EXPECT_EQ(r.markup.find(">text<"), std::string::npos);
}

// The watermark lies inside the scaling canvas, in front of the content
// and its resources' canvas.
TEST(CPreparationPageRewriter, WatermarkInFrontInsideTheScalingCanvas) {
  auto settings = Settings(0, true);
  auto consumer = MakeObject<pipeline_doubles::CRecordingConsumer>();
  ResourceCache cache;
  CComPtr<CMemoryFixedPage> page = MakeObject<CMemoryFixedPage>(
      u"/Documents/1/Pages/1.fpage",
      Page("Width=\"816\" Height=\"1056\"", "<FixedPage.Resources/><Path Data=\"M 0,0\"/>"));
  // Comes before the rewrite, as a failure here drops the overlay and the rewriter takes its
  // pointers from what is left.
  ASSERT_EQ(settings->AddPageResources(consumer, page, &cache), S_OK);
  ASSERT_EQ(RewritePreparationPage(page, settings.get()), S_OK);
  const std::string& m = page->Content();
  // The content is searched together with the </Canvas> that ends the resources' canvas, so a mark
  // found after it lies outside that canvas. Even an empty FixedPage.Resources causes the
  // wrapping.
  const size_t content = m.find("<Path Data=\"M 0,0\"/></Canvas>"), mark = m.find("<Canvas><Glyphs");
  ASSERT_NE(content, std::string::npos) << m;
  ASSERT_NE(mark, std::string::npos) << m;
  EXPECT_LT(content, mark);
  // Searched from the mark onwards: the first </Canvas> ends the watermark, the second the scaling
  // canvas around it.
  EXPECT_NE(m.find("</Canvas></Canvas>\n</FixedPage>\n", mark), std::string::npos) << m;
  EXPECT_EQ(page->Resources().size(), 1u);
}

}  // namespace
