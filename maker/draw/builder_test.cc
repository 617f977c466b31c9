/*
 * Feeds small FixedPage markups through a PageBuilder into a device that records its calls as
 * text, and compares that text, the problems and the failure with what is expected. Draw runs one
 * whole page and strips the page and endpage lines; Check runs a table of pages that must draw
 * without a problem. Faulty markup has a table of its own, where the page still succeeds but names
 * what it left out. The oversized geometry and the device that refuses the page drive the builder
 * directly, since they need a feed or a device that Draw does not offer.
 */
#include "maker/draw/builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "maker/draw/resources.h"
#include "maker/draw/testing/fake_source.h"
#include "maker/draw/testing/markup_feed.h"
#include "maker/draw/testing/recording_device.h"

namespace xpsdraw {
namespace {

// The size shows up in expected results: groups without a clip take their bounds from 100 by 50.
// The x prefix is declared for the x:Key attributes of the resource cases.
const char kPageStart[] =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" Width=\"100\" Height=\"50\">";

std::string Page(const std::string& body) { return kPageStart + body + "</FixedPage>"; }

// The outcome of one page. `calls` is trimmed of page and endpage only when `ok`; after a refusal
// it holds the whole record, as the page may not have been begun or ended.
struct Drawn {
  bool ok;
  std::string calls;     // the device calls between page and endpage
  std::string problems;  // one a line
  std::string failure;
};

// The parts the pages below use: a real font, a font part that is not a
// font, a 2 x 1 image.
FakeSource& Parts() {
  // Built at the first use and shared by the tests; it is not deleted, so no destructor runs at
  // exit.
  static FakeSource* source = [] {
    auto* s = new FakeSource;
    // Read from the system's font directory. If the file is not there the part is empty, and the
    // glyph cases fail.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    s->parts["/f.ttf"].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s->parts["/bad.ttf"] = {'<', 'h', 't', 'm', 'l', '>'};
    // Two pixels of three bytes each, hence six bytes.
    s->parts["/i.png"] = ImageBlock(2, 1, 3, 1, {255, 0, 0, 0, 0, 255});
    return s;
  }();
  return *source;
}

// Draws one page with a fresh device and builder, so nothing carries over from one case to the
// next except the shared parts.
Drawn Draw(const std::string& markup) {
  RecordingDevice device;
  PageBuilder builder;
  JobResources resources;
  // The page's part name is the base for relative names: "../../../f.ttf" climbs from
  // /Documents/1/Pages/ to the root and gives /f.ttf.
  resources.BeginPage(&Parts(), "/Documents/1/Pages/1.fpage");
  builder.BeginPage(&device, &resources);
  Drawn d;
  d.ok = FeedMarkup(builder, markup);
  d.failure = builder.failure();
  // Takes the device's problems along with the builder's, one on each line, so a table can state
  // them as one string.
  for (const std::string& p : builder.TakeProblems()) d.problems += p + "\n";
  if (d.ok) {
    EXPECT_TRUE(builder.PageEnded());
    EXPECT_EQ(device.calls.front(), "page 100 50");
    EXPECT_EQ(device.calls.back(), "endpage");
    // Skips the first and the last call, checked just above. Writing the bound as i + 1 < size
    // avoids size() - 1, which would wrap around for an empty list.
    for (size_t i = 1; i + 1 < device.calls.size(); ++i) d.calls += device.calls[i] + "\n";
  } else {
    d.calls = device.Text();
  }
  return d;
}

// A page body and the device calls it must give, one on each line; an empty string means that
// nothing is drawn.
struct Case {
  const char* name;
  const char* body;
  const char* calls;
};

// Uses EXPECT so that a failing case does not stop the ones after it, and prints the case name
// because the lines of a table share one place in the code. Problems must be empty, so a page with
// a fault belongs in BadInputIsLeftOutAndSaid instead.
void Check(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    Drawn d = Draw(Page(c.body));
    EXPECT_TRUE(d.ok) << c.name << ": " << d.failure;
    EXPECT_EQ(d.calls, c.calls) << c.name;
    EXPECT_EQ(d.problems, "") << c.name;
  }
}

// Covers how a Path's attributes and property elements become fill and stroke calls. A path with a
// single paint hands its opacity to the brush; with both fill and stroke it is drawn in a group,
// because fading each by itself would let the fill show through the stroke where they overlap. The
// transform is put on before the clip, so the clip is measured in the path's own space, and save
// and restore appear just when there is a transform or clip to undo.
TEST(PageBuilderTest, PathsAndSolidBrushes) {
  // Some of the numbers: alpha 80 in hexadecimal is 128. The linear scRGB red 0.2159 is about
  // 0.502 in sRGB, and 0.502 times 255 is 128. The group bounds -5,-5,20,20 are the 10 by 10
  // figure grown by 5 on each side, which equals half the width 1 times the miter limit 10. The
  // dash list "2" has an odd count and is repeated to "2 2".
  const Case cases[] = {
      {"empty page", "", ""},
      {"fill", "<Path Data=\"M 0,0 L 10,0 L 10,10 Z\" Fill=\"#FF0000\"/>",
       "fill evenodd M 0,0 L 10,0 L 10,10 Z solid(255,0,0,255)\n"},
      {"alpha and opacity fold into the brush",
       "<Path Fill=\"#80FF0000\" Opacity=\"0.5\" Data=\"F1 M 0,0 L 1,1\"/>",
       "fill nonzero M 0,0 L 1,1 solid(255,0,0,128) opacity 0.5\n"},
      {"scRGB", "<Path Fill=\"sc#1,0.2159,0,1\" Data=\"M 0,0 L 1,1\"/>",
       "fill evenodd M 0,0 L 1,1 solid(128,0,255,255)\n"},
      {"stroke", "<Path Stroke=\"#000000\" StrokeThickness=\"2\" StrokeLineJoin=\"Round\" "
                 "StrokeStartLineCap=\"Round\" StrokeEndLineCap=\"Square\" StrokeDashCap=\"Triangle\" "
                 "StrokeMiterLimit=\"4\" StrokeDashArray=\"3 1\" StrokeDashOffset=\"0.5\" Data=\"M 0,0 L 10,0\"/>",
       "stroke evenodd M 0,0 L 10,0 width 2 caps round,square,triangle join round miter 4 dashes 3 1 offset 0.5 "
       "solid(0,0,0,255)\n"},
      {"odd dash list repeats", "<Path Stroke=\"#000000\" StrokeDashArray=\"2\" Data=\"M 0,0 L 10,0\"/>",
       "stroke evenodd M 0,0 L 10,0 width 1 caps flat,flat,flat join miter miter 10 dashes 2 2 offset 0 "
       "solid(0,0,0,255)\n"},
      {"zero thickness strokes nothing",
       "<Path Stroke=\"#000000\" StrokeThickness=\"0\" Fill=\"#FFFFFF\" Data=\"M 0,0 L 1,1\"/>",
       "fill evenodd M 0,0 L 1,1 solid(255,255,255,255)\n"},
      {"fill and stroke with opacity make a group",
       "<Path Fill=\"#FFFFFF\" Stroke=\"#000000\" Opacity=\"0.5\" Data=\"M 0,0 L 10,0 L 10,10 Z\"/>",
       "group 0.5 bounds -5,-5,20,20\n"
       "fill evenodd M 0,0 L 10,0 L 10,10 Z solid(255,255,255,255)\n"
       "stroke evenodd M 0,0 L 10,0 L 10,10 Z width 1 caps flat,flat,flat join miter miter 10 solid(0,0,0,255)\n"
       "endgroup\n"},
      {"no paint draws nothing", "<Path Data=\"M 0,0 L 10,0\"/>", ""},
      {"opacity 0 draws nothing", "<Path Fill=\"#000000\" Opacity=\"0\" Data=\"M 0,0 L 10,0\"/>", ""},
      {"path transform and clip",
       "<Path Fill=\"#000000\" RenderTransform=\"2,0,0,2,1,1\" Clip=\"M 0,0 L 5,0 L 5,5 Z\" Data=\"M 0,0 L 1,1\"/>",
       "save\ntransform 2 0 0 2 1 1\nclip evenodd M 0,0 L 5,0 L 5,5 Z\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\n"
       "restore\n"},
      {"property elements",
       "<Path><Path.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,3,4\"/></Path.RenderTransform>"
       "<Path.Fill><SolidColorBrush Color=\"#00FF00\" Opacity=\"0.25\"/></Path.Fill>"
       "<Path.Data><PathGeometry FillRule=\"NonZero\"><PathFigure StartPoint=\"1,1\" IsClosed=\"true\">"
       "<PolyLineSegment Points=\"2,1 2,2\"/><PolyBezierSegment Points=\"3,3 4,4 5,5\"/>"
       "<PolyQuadraticBezierSegment Points=\"6,3 9,0\"/>"
       "<ArcSegment Point=\"19,0\" Size=\"5,5\" RotationAngle=\"0\" IsLargeArc=\"false\" SweepDirection=\"Clockwise\"/>"
       "</PathFigure></PathGeometry></Path.Data></Path>",
       "save\ntransform 1 0 0 1 3 4\n"
       "fill nonzero M 1,1 L 2,1 L 2,2 C 3,3 4,4 5,5 C 5.667,3.667 7,2 9,0 C 9,-2.761 11.239,-5 14,-5 "
       "C 16.761,-5 19,-2.761 19,0 Z solid(0,255,0,255) opacity 0.25\n"
       "restore\n"},
      {"geometry transform moves the points, not the stroke",
       "<Path Stroke=\"#000000\"><Path.Data><PathGeometry Transform=\"2,0,0,2,0,0\" Figures=\"M 1,1 L 2,2\"/>"
       "</Path.Data></Path>",
       "stroke evenodd M 2,2 L 4,4 width 1 caps flat,flat,flat join miter miter 10 solid(0,0,0,255)\n"},
      {"unfilled figure is stroked only",
       "<Path Fill=\"#FF0000\" Stroke=\"#0000FF\"><Path.Data><PathGeometry>"
       "<PathFigure StartPoint=\"0,0\"><PolyLineSegment Points=\"1,0\"/></PathFigure>"
       "<PathFigure StartPoint=\"5,5\" IsFilled=\"false\"><PolyLineSegment Points=\"6,5\"/></PathFigure>"
       "</PathGeometry></Path.Data></Path>",
       "fill evenodd M 0,0 L 1,0 solid(255,0,0,255)\n"
       "stroke evenodd M 0,0 L 1,0 M 5,5 L 6,5 width 1 caps flat,flat,flat join miter miter 10 solid(0,0,255,255)\n"},
  };
  // The curves in "property elements" come out as cubics. The quadratic from 5,5 over 6,3 to 9,0
  // has its first control point two thirds of the way to 6,3, at 5.667,3.667, and its second at
  // 7,2. The arc from 9,0 to 19,0 with radius 5 is a half circle around 14,0, given as two
  // quarters whose handles are 5 times 0.5523, or 2.761, long. Clockwise leads it through 14,-5,
  // as y grows downwards.
  Check(cases, std::size(cases));
}

// Covers the state a streamed Canvas puts around its content: transform, then clip, then group,
// taken off in the reverse order. An identity transform puts nothing on, and neither does an empty
// Canvas without attributes.
TEST(PageBuilderTest, Canvases) {
  // A group needs bounds. With a clip they are the clip's box, here 0,0,20,20. Without one they
  // are the visible page seen from inside the Canvas: under a scale of 2 the page of 100 by 50
  // becomes 50 by 25. A mask alone makes a group of opacity 1, with the mask's alpha 80 in
  // hexadecimal as 128.
  const Case cases[] = {
      {"transform", "<Canvas RenderTransform=\"2,0,0,2,5,5\"><Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/></Canvas>",
       "save\ntransform 2 0 0 2 5 5\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\nrestore\n"},
      {"identity and empty canvas put nothing on",
       "<Canvas RenderTransform=\"1,0,0,1,0,0\"><Canvas/><Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/></Canvas>",
       "fill evenodd M 0,0 L 1,1 solid(0,0,0,255)\n"},
      {"transform property, clip and opacity",
       "<Canvas Opacity=\"0.5\" Clip=\"M 0,0 L 20,0 L 20,20 Z\"><Canvas.RenderTransform>"
       "<MatrixTransform Matrix=\"1,0,0,1,10,0\"/></Canvas.RenderTransform>"
       "<Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/></Canvas>",
       "save\ntransform 1 0 0 1 10 0\nclip evenodd M 0,0 L 20,0 L 20,20 Z\ngroup 0.5 bounds 0,0,20,20\n"
       "fill evenodd M 0,0 L 1,1 solid(0,0,0,255)\nendgroup\nrestore\n"},
      {"opacity without clip: the visible page in the canvas' space",
       "<Canvas RenderTransform=\"2,0,0,2,0,0\"><Canvas Opacity=\"0.25\"><Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/>"
       "</Canvas></Canvas>",
       "save\ntransform 2 0 0 2 0 0\ngroup 0.25 bounds 0,0,50,25\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\n"
       "endgroup\nrestore\n"},
      {"opacity mask", "<Canvas OpacityMask=\"#80000000\"><Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/></Canvas>",
       "group 1 mask solid(0,0,0,128) bounds 0,0,100,50\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\nendgroup\n"},
      {"opacity 0 hides everything inside",
       "<Canvas Opacity=\"0\"><Canvas><Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/></Canvas></Canvas>"
       "<Path Fill=\"#FFFFFF\" Data=\"M 0,0 L 2,2\"/>",
       "fill evenodd M 0,0 L 2,2 solid(255,255,255,255)\n"},
  };
  // In the last case the inner Canvas must not end the hiding begun by the outer one, while the
  // white Path after both must be drawn again.
  Check(cases, std::size(cases));
}

// Covers "{StaticResource key}" lookups in dictionaries that end before the content that uses
// them. The innermost scope wins: "b" is blue inside the Canvas and red again after it, once the
// Canvas scope is popped.
TEST(PageBuilderTest, Resources) {
  // The remote case has two dictionaries in one Resources element. The first merely names a Source
  // and yields no problem; the second supplies the entry, and both belong to the page's scope.
  const Case cases[] = {
      {"page resources: brush, geometry, transform",
       "<FixedPage.Resources><ResourceDictionary>"
       "<SolidColorBrush x:Key=\"red\" Color=\"#FF0000\"/>"
       "<PathGeometry x:Key=\"tri\" Figures=\"M 0,0 L 4,0 L 4,4 Z\"/>"
       "<MatrixTransform x:Key=\"move\" Matrix=\"1,0,0,1,7,7\"/>"
       "</ResourceDictionary></FixedPage.Resources>"
       "<Path Fill=\"{StaticResource red}\" Data=\"{StaticResource tri}\" RenderTransform=\"{StaticResource move}\"/>",
       "save\ntransform 1 0 0 1 7 7\nfill evenodd M 0,0 L 4,0 L 4,4 Z solid(255,0,0,255)\nrestore\n"},
      {"canvas resources hide the page's, and end with the canvas",
       "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#FF0000\"/>"
       "</ResourceDictionary></FixedPage.Resources>"
       "<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key=\"b\" Color=\"#0000FF\"/>"
       "</ResourceDictionary></Canvas.Resources><Path Fill=\"{StaticResource b}\" Data=\"M 0,0 L 1,1\"/></Canvas>"
       "<Path Fill=\"{StaticResource b}\" Data=\"M 0,0 L 2,2\"/>",
       "fill evenodd M 0,0 L 1,1 solid(0,0,255,255)\nfill evenodd M 0,0 L 2,2 solid(255,0,0,255)\n"},
      {"remote dictionary fed after its reference",
       "<FixedPage.Resources><ResourceDictionary Source=\"/r.dict\"/>"
       "<ResourceDictionary><SolidColorBrush x:Key=\"g\" Color=\"#00FF00\"/></ResourceDictionary>"
       "</FixedPage.Resources><Path Fill=\"{StaticResource g}\" Data=\"M 0,0 L 1,1\"/>",
       "fill evenodd M 0,0 L 1,1 solid(0,255,0,255)\n"},
  };
  Check(cases, std::size(cases));
}

// Covers text and the brushes that need a part or further markup. Calls made while a visual
// brush's content is drawn are recorded under the fill or stroke that uses it, each with "| " in
// front.
TEST(PageBuilderTest, GlyphsImagesAndVisuals) {
  // Advances in Indices are hundredths of the em size: 70 at size 10 is 7, so the second glyph
  // stands at 5 + 7 = 12. The brackets give the first character and the count of characters a
  // glyph stands for. A leading "{}" is an escape and is dropped, so "{}{x" is the text "{x".
  const Case cases[] = {
      {"glyphs with indices", "<Glyphs FontUri=\"/f.ttf\" FontRenderingEmSize=\"10\" OriginX=\"5\" OriginY=\"20\" "
                              "UnicodeString=\"Hi\" Indices=\"43,70;76,30\" Fill=\"#000000\"/>",
       "glyphs font /f.ttf size 10 43@5,20[0+1] 76@12,20[1+1] text \"Hi\" solid(0,0,0,255)\n"},
      {"glyph flags and the {} escape",
       "<Glyphs FontUri=\"../../../f.ttf\" FontRenderingEmSize=\"10\" UnicodeString=\"{}{x\" Indices=\"1,50;2,50\" "
       "StyleSimulations=\"BoldItalicSimulation\" BidiLevel=\"1\" Fill=\"#FF0000\"/>",
       "glyphs font /f.ttf size 10 rtl bold italic 1@0,0[0+1] 2@-8.33,0[1+1] text \"{x\" solid(255,0,0,255)\n"},
      {"image brush",
       "<Path Data=\"M 0,0 L 10,0 L 10,10 Z\"><Path.Fill><ImageBrush ImageSource=\"/i.png\" Viewbox=\"0,0,2,1\" "
       "Viewport=\"0,0,10,10\" TileMode=\"Tile\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" "
       "Transform=\"1,0,0,1,2,3\" Opacity=\"0.5\"/></Path.Fill></Path>",
       "fill evenodd M 0,0 L 10,0 L 10,10 Z image(2x1 0,0,2,1 0,0,10,10 tile) transform 1 0 0 1 2 3 opacity 0.5\n"},
      {"visual brush: its content drawn in the tile",
       "<Path Data=\"M 0,0 L 10,0 L 10,10 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,1,1\" Viewport=\"0,0,5,5\" "
       "TileMode=\"FlipXY\"><VisualBrush.Visual><Canvas RenderTransform=\"2,0,0,2,0,0\"><Path Fill=\"#0000FF\" "
       "Data=\"M 0,0 L 1,1\"/></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
       "fill evenodd M 0,0 L 10,0 L 10,10 Z visual(0,0,1,1 0,0,5,5 flipxy)\n"
       "| save\n| transform 2 0 0 2 0 0\n| fill evenodd M 0,0 L 1,1 solid(0,0,255,255)\n| restore\n"},
      {"markup compatibility: the fallback is drawn",
       "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
       "<mc:Choice Requires=\"v2\"><Path Fill=\"#FF0000\" Data=\"M 0,0 L 9,9\"/></mc:Choice>"
       "<mc:Fallback><Path Fill=\"#00FF00\" Data=\"M 0,0 L 1,1\"/></mc:Fallback></mc:AlternateContent>",
       "fill evenodd M 0,0 L 1,1 solid(0,255,0,255)\n"},
      {"a group inside a visual covers the visual's viewbox",
       "<Path Data=\"M 0,0 L 10,0 L 10,10 Z\"><Path.Fill><VisualBrush Viewbox=\"1,2,3,4\" Viewport=\"0,0,5,5\">"
       "<VisualBrush.Visual><Canvas Opacity=\"0.5\"><Path Fill=\"#0000FF\" Data=\"M 0,0 L 1,1\"/></Canvas>"
       "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
       "fill evenodd M 0,0 L 10,0 L 10,10 Z visual(1,2,3,4 0,0,5,5 none)\n"
       "| group 0.5 bounds 1,2,3,4\n| fill evenodd M 0,0 L 1,1 solid(0,0,255,255)\n| endgroup\n"},
      {"visual from a resource",
       "<FixedPage.Resources><ResourceDictionary><Path x:Key=\"dot\" Fill=\"#00FF00\" Data=\"M 0,0 L 1,0 L 1,1 Z\"/>"
       "</ResourceDictionary></FixedPage.Resources>"
       "<Path Data=\"M 0,0 L 1,1\"><Path.Stroke><VisualBrush Visual=\"{StaticResource dot}\" "
       "Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></Path.Stroke></Path>",
       "stroke evenodd M 0,0 L 1,1 width 1 caps flat,flat,flat join miter miter 10 visual(0,0,1,1 0,0,1,1 none)\n"
       "| fill evenodd M 0,0 L 1,0 L 1,1 Z solid(0,255,0,255)\n"},
  };
  // For a group inside a visual, the visual's viewbox 1,2,3,4 takes the place of the page as its
  // bounds. In the compatibility case the whole AlternateContent element is kept as one tree and
  // drawn at its end, where the Choice that requires "v2" is passed over.
  Check(cases, std::size(cases));
}

// Faults of the markup or its parts: the page draws what it can, and says
// what it left out.
TEST(PageBuilderTest, BadInputIsLeftOutAndSaid) {
  // Like Case, with the expected problems added; these are part of the contract, so a changed
  // wording in the drawing code must be changed here too.
  const struct {
    const char* name;
    std::string body;
    const char* calls;
    const char* problems;
  } cases[] = {
      {"a gradient without stops",
       "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" EndPoint=\"1,0\" "
       "MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops/></LinearGradientBrush></Path.Fill></Path>",
       "", "a LinearGradientBrush has no gradient stops; what it fills is left out\n"},
      {"a Viewport of zero size",
       "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"/i.png\" Viewbox=\"0,0,2,1\" "
       "Viewport=\"0,0,0,10\"/></Path.Fill></Path>",
       "", "an ImageBrush has a Viewbox or Viewport of zero size; what it fills is left out\n"},
      {"a font part that is not a font",
       "<Glyphs FontUri=\"/bad.ttf\" FontRenderingEmSize=\"10\" UnicodeString=\"x\" Fill=\"#000000\"/>"
       "<Path Fill=\"#000000\" Data=\"M 0,0 L 1,1\"/>",
       "fill evenodd M 0,0 L 1,1 solid(0,0,0,255)\n",
       "the font /bad.ttf: the part is not a font that can be read; its text is left out\n"},
      {"an image part that is missing",
       "<Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush ImageSource=\"/none.png\" Viewbox=\"0,0,2,1\" "
       "Viewport=\"0,0,1,1\"/></Path.Fill></Path>",
       "", "the image /none.png: the page has no such part; what it fills is left out\n"},
      {"a visual brush that draws itself",
       "<FixedPage.Resources><ResourceDictionary><VisualBrush x:Key=\"v\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\">"
       "<VisualBrush.Visual><Path Fill=\"{StaticResource v}\" Data=\"M 0,0 L 1,1\"/></VisualBrush.Visual>"
       "</VisualBrush></ResourceDictionary></FixedPage.Resources><Path Fill=\"{StaticResource v}\" Data=\"M 0,0 L 2,2\"/>",
       "fill evenodd M 0,0 L 2,2 visual(0,0,1,1 0,0,1,1 none)\n",
       "the resource \"v\" refers to itself; left out\n"},
      {"two visual brushes that draw each other",
       "<FixedPage.Resources><ResourceDictionary>"
       "<VisualBrush x:Key=\"a\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"><VisualBrush.Visual>"
       "<Path Fill=\"{StaticResource b}\" Data=\"M 0,0 L 1,1\"/></VisualBrush.Visual></VisualBrush>"
       "<VisualBrush x:Key=\"b\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"><VisualBrush.Visual>"
       "<Path Fill=\"{StaticResource a}\" Data=\"M 0,0 L 3,3\"/></VisualBrush.Visual></VisualBrush>"
       "</ResourceDictionary></FixedPage.Resources><Path Fill=\"{StaticResource a}\" Data=\"M 0,0 L 2,2\"/>",
       "fill evenodd M 0,0 L 2,2 visual(0,0,1,1 0,0,1,1 none)\n| fill evenodd M 0,0 L 1,1 visual(0,0,1,1 0,0,1,1 none)\n",
       "the resource \"a\" refers to itself; left out\n"},
      {"a key that names nothing, a colour that is none, a malformed geometry",
       "<Path Fill=\"{StaticResource nothing}\" Data=\"M 0,0 L 1,1\"/><Path Fill=\"#12345\" Data=\"M 0,0 L 1,1\"/>"
       "<Path Fill=\"#000000\" Data=\"M 0,0 L 1,1 L 5\"/>",
       "fill evenodd M 0,0 L 1,1 solid(0,0,0,255)\n",
       "no resource is named \"nothing\" (Path.Fill); left out\n\"#12345\" is not a colour; left out\n"
       "Path.Data: a line lacks its point; drawn up to the fault\n"},
  };
  // The page must still succeed: a fault in one element may cost that element or a part of it, not
  // the page. For the brushes that refer to each other, "a" draws "b", and the reference back to
  // "a" is where it stops, so two levels are recorded and one problem. The line without its second
  // coordinate keeps the points before it, so "M 0,0 L 1,1" is still filled.
  for (const auto& c : cases) {
    Drawn d = Draw(Page(c.body));
    EXPECT_TRUE(d.ok) << c.name << ": " << d.failure;
    EXPECT_EQ(d.calls, c.calls) << c.name;
    EXPECT_EQ(d.problems, c.problems) << c.name;
  }
}

// A geometry of more points than a path holds is left out at the cap, and
// the page goes on. (Fed without a parser: the text is 20 MB.)
TEST(PageBuilderTest, HugeGeometryIsLeftOutAtTheCap) {
  std::string huge = "M 0,0";
  // The cap is 1 << 22 = 4194304 points. The start point and 4194314 lines make 4194315, which is
  // 11 too many.
  for (int i = 0; i < (1 << 22) + 10; ++i) huge += " L1 1";
  RecordingDevice device;
  PageBuilder builder;
  // No resources are needed, as the page uses neither fonts nor images.
  builder.BeginPage(&device, nullptr);
  ASSERT_TRUE(builder.StartElement("FixedPage"));
  // Height before Width: the order does not matter, since both are read when the first Path
  // starts.
  ASSERT_TRUE(builder.Attribute("Height", "50", nullptr));
  ASSERT_TRUE(builder.Attribute("Width", "100", nullptr));
  // The second, ordinary path shows that the builder goes on after the oversized one. Ending the
  // first must answer true as well, because leaving a geometry out is a problem and not a failure.
  for (const char* data : {huge.c_str(), "M 0,0 L 1,1"}) {
    ASSERT_TRUE(builder.StartElement("Path"));
    ASSERT_TRUE(builder.Attribute("Data", data, nullptr));
    ASSERT_TRUE(builder.Attribute("Fill", "#000000", nullptr));
    ASSERT_TRUE(builder.EndElement());
  }
  ASSERT_TRUE(builder.EndElement());
  EXPECT_EQ(device.Text(), "page 100 50\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\nendpage\n");
  const std::vector<std::string> problems = builder.TakeProblems();
  // ASSERT, because the next line reads the first entry.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "Path.Data: the geometry has more than 4194304 points; left out");
}

// Covers faults that refuse the whole page. They surface at different calls: a wrong root is
// refused at its start tag, but a missing or negative size is found when the page is committed,
// which for these empty pages is at the root's end.
TEST(PageBuilderTest, PageFailures) {
  const struct {
    const char* markup;
    const char* failure;
  } cases[] = {
      {"<FixedPage Width=\"100\"></FixedPage>", "the FixedPage has no valid Width and Height"},
      {"<FixedPage Width=\"100\" Height=\"-1\"/>", "the FixedPage has no valid Width and Height"},
      {"<Canvas/>", "the page's root element is Canvas"},
  };
  for (const auto& c : cases) {
    Drawn d = Draw(c.markup);
    EXPECT_FALSE(d.ok) << c.markup;
    EXPECT_EQ(d.failure, c.failure) << c.markup;
  }
  // Set up by hand because Draw makes its own device, which accepts the page. The Path is the
  // first content child, so its start is the call that asks the device for the page and gets the
  // refusal.
  RecordingDevice device;
  device.acceptPage = false;
  PageBuilder builder;
  builder.BeginPage(&device, nullptr);
  EXPECT_FALSE(FeedMarkup(builder, Page("<Path/>")));
  EXPECT_EQ(builder.failure(), "the device cannot start a page of this size");
}

}  // namespace
}  // namespace xpsdraw
