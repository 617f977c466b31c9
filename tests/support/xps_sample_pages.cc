/*
 * Makes XPS markup for render tests and one complete job. SamplePage wraps a body in a FixedPage,
 * and ElementAndBrushPages and LineCapPages return lists of such pages. WriteElementAndBrushJob
 * puts the first list into a minimal package, appends a page with text, an image brush and a
 * visual brush, adds the font and image these need, and writes the zip. Part names, the URIs in
 * the markup and the relationship targets have to agree.
 */
#include "tests/support/xps_sample_pages.h"

#include <cstdint>

#include "host/testing/zip_fixture.h"
#include "tests/support/png_image.h"
#include "tests/support/tool_run.h"

namespace {

const char kNs[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                   "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

// Read from the machine that runs the tests, so the font has to be installed at this path.
const char kFontPath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

// The body goes in unescaped, so it must be well-formed markup. Coordinates in it are in units of
// 1/96 inch, from 0,0 to 400,300.
std::string SamplePage(const std::string& body) {
  // Starting from a std::string makes the additions work, since two character pointers cannot be
  // added.
  return std::string("<FixedPage ") + kNs + " Width=\"400\" Height=\"300\" xml:lang=\"en-US\">" + body +
         "</FixedPage>";
}

// The order matters: kOpacityCanvasPage is an index into this list, and kTextImageVisualPage
// equals its length, 3, because the job writer appends its page after these. Adding or moving a
// page means changing those constants.
std::vector<std::string> ElementAndBrushPages() {
  // On the first page both red rectangles run clockwise, so the nonzero rule chosen by "F 1" fills
  // the inner one too, where even-odd would leave a hole. The linear gradients span 50 units in
  // shapes 180 wide, so each spread method shows more than three periods. On the third page the
  // two canvas shapes overlap from 120,40 to 200,130, which is where group opacity and opacity per
  // element differ.
  return {
      // Paths: abbreviated geometry with curves and arcs, fill rules,
      // strokes with caps, joins and dashes, a transform and a clip.
      SamplePage("<Path Data=\"M 20,20 C 60,0 100,60 140,20 L 140,120 Q 80,160 20,120 Z\" Fill=\"#FF3060C0\"/>"
           "<Path Data=\"F 1 M 200,20 L 380,20 L 380,140 L 200,140 Z M 240,50 L 340,50 L 340,110 L 240,110 Z\" "
           "Fill=\"#FFC03030\"/>"
           "<Path Data=\"M 20,180 A 60,40 0 1 1 140,180\" Stroke=\"#FF000000\" StrokeThickness=\"8\" "
           "StrokeStartLineCap=\"Round\" StrokeEndLineCap=\"Square\" StrokeLineJoin=\"Bevel\"/>"
           "<Path Data=\"M 200,200 L 380,200\" Stroke=\"#FF008000\" StrokeThickness=\"6\" "
           "StrokeDashArray=\"2 1\"/>"
           "<Canvas RenderTransform=\"0.8,0.2,-0.2,0.8,220,220\" Clip=\"M 0,0 L 60,0 L 60,40 L 0,40 Z\">"
           "<Path Data=\"M -20,-20 L 120,-20 L 120,120 L -20,120 Z\" Fill=\"#FF806000\"/></Canvas>"),
      // Gradients: linear with repeat and reflect, radial with a focus.
      SamplePage("<Path Data=\"M 10,10 L 190,10 L 190,90 L 10,90 Z\"><Path.Fill><LinearGradientBrush "
           "MappingMode=\"Absolute\" StartPoint=\"10,0\" EndPoint=\"60,0\" SpreadMethod=\"Repeat\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFF0000\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF0000FF\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Path.Fill></Path>"
           "<Path Data=\"M 210,10 L 390,10 L 390,90 L 210,90 Z\"><Path.Fill><LinearGradientBrush "
           "MappingMode=\"Absolute\" StartPoint=\"210,0\" EndPoint=\"260,0\" SpreadMethod=\"Reflect\">"
           "<LinearGradientBrush.GradientStops><GradientStop Color=\"#FFFFFF00\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF008000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Path.Fill></Path>"
           "<Path Data=\"M 10,110 L 390,110 L 390,290 L 10,290 Z\"><Path.Fill><RadialGradientBrush "
           "MappingMode=\"Absolute\" Center=\"200,200\" GradientOrigin=\"170,180\" RadiusX=\"150\" RadiusY=\"80\">"
           "<RadialGradientBrush.GradientStops><GradientStop Color=\"#FFFFFFFF\" Offset=\"0\"/>"
           "<GradientStop Color=\"#FF204080\" Offset=\"0.6\"/><GradientStop Color=\"#FF000000\" Offset=\"1\"/>"
           "</RadialGradientBrush.GradientStops></RadialGradientBrush></Path.Fill></Path>"),
      // Opacity and opacity masks on canvases and paths.
      SamplePage("<Path Data=\"M 0,0 L 400,0 L 400,150 L 0,150 Z\" Fill=\"#FF2080FF\"/>"
           "<Canvas Opacity=\"0.5\"><Path Data=\"M 20,20 L 200,20 L 200,130 L 20,130 Z\" Fill=\"#FFFF0000\"/>"
           "<Path Data=\"M 120,40 L 300,40 L 300,250 L 120,250 Z\" Fill=\"#FF00C000\"/></Canvas>"
           "<Path Data=\"M 220,160 L 390,160 L 390,290 L 220,290 Z\" Fill=\"#80000000\"/>"
           "<Canvas><Canvas.OpacityMask><LinearGradientBrush MappingMode=\"Absolute\" StartPoint=\"0,0\" "
           "EndPoint=\"200,0\"><LinearGradientBrush.GradientStops><GradientStop Color=\"#FF000000\" Offset=\"0\"/>"
           "<GradientStop Color=\"#00000000\" Offset=\"1\"/></LinearGradientBrush.GradientStops>"
           "</LinearGradientBrush></Canvas.OpacityMask>"
           "<Path Data=\"M 0,170 L 200,170 L 200,290 L 0,290 Z\" Fill=\"#FF800080\"/></Canvas>"),
  };
}

bool WriteElementAndBrushJob(const std::string& xps, const std::string& scratch, std::string* error) {
  const std::vector<std::string> pages = ElementAndBrushPages();
  // The package gets one page more than the list, 3 + 1 = 4, so that the last page number is left
  // for the text, image and visual page.
  std::vector<xpshost::testing::ZipItem> items = xpshost::testing::MinimalXps(static_cast<int>(pages.size()) + 1);
  for (size_t i = 0; i < pages.size(); ++i)
    xpshost::testing::PutItem(&items, "Documents/1/Pages/" + std::to_string(i + 1) + ".fpage", pages[i]);
  // Text in a font of the package, an image tiled, a visual tiled with flips.
  xpshost::testing::PutItem(&items, "Resources/DejaVuSans.ttf", ReadTextFile(kFontPath));
  RgbImage checker;
  checker.width = checker.height = 4;
  // Three bytes a pixel, 48 in all. The buffer must have its size before At hands out pointers
  // into it.
  checker.pixels.resize(4 * 4 * 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Red alternates from pixel to pixel, green marks the left half and blue the top half, so a
      // flipped or turned tile looks different. Pixel (0,0) becomes 0,128,255, (1,0) becomes
      // 255,128,255 and (3,3) black.
      uint8_t* p = checker.At(x, y);
      p[0] = (x + y) % 2 ? 255 : 0;
      p[1] = x < 2 ? 128 : 0;
      p[2] = y < 2 ? 255 : 0;
    }
  // WritePng writes to a file, so the image passes through the scratch folder and its bytes are
  // read back for the package.
  const std::string png = scratch + "/checker.png";
  if (!WritePng(png, checker)) {
    *error = png + ": cannot be written";
    return false;
  }
  xpshost::testing::PutItem(&items, "Resources/checker.png", ReadTextFile(png));
  // Part names count from 1, so this is "4" for the page whose 0-based index is 3.
  const std::string last = std::to_string(pages.size() + 1);
  // In Indices, an empty glyph number keeps the font's own mapping and advances are hundredths of
  // the em size: 90 at size 18 moves on by 16.2 units. The sixth glyph advances 7.2 units and is
  // shifted 0.9 to the left. The image viewport of 40 x 40 repeats four times each way in its 160
  // x 160 square, making a checker pixel 10 units wide. The triangle in the visual has no
  // symmetry, so each flip of FlipXY can be told apart.
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/" + last + ".fpage",
      SamplePage("<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"24\" OriginX=\"20\" OriginY=\"40\" "
           "UnicodeString=\"Searchable text\" Fill=\"#FF000000\"/>"
           "<Glyphs FontUri=\"/Resources/DejaVuSans.ttf\" FontRenderingEmSize=\"18\" OriginX=\"20\" OriginY=\"80\" "
           "UnicodeString=\"Placed glyphs\" Indices=\",90;,90;,90;;;,40,-5\" Fill=\"#FF2040A0\"/>"
           "<Path Data=\"M 20,120 L 180,120 L 180,280 L 20,280 Z\"><Path.Fill><ImageBrush "
           "ImageSource=\"/Resources/checker.png\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" "
           "Viewport=\"20,120,40,40\" ViewportUnits=\"Absolute\" TileMode=\"Tile\"/></Path.Fill></Path>"
           "<Path Data=\"M 220,120 L 380,120 L 380,280 L 220,280 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,20,20\" "
           "ViewboxUnits=\"Absolute\" Viewport=\"220,120,40,40\" ViewportUnits=\"Absolute\" TileMode=\"FlipXY\">"
           "<VisualBrush.Visual><Path Data=\"M 0,0 L 10,0 L 10,20 Z\" Fill=\"#FF008000\"/></VisualBrush.Visual>"
           "</VisualBrush></Path.Fill></Path>"));
  // The relationships part sits in _rels beside the page and carries the page's name. It declares
  // both resources the page uses, with the same absolute names as their parts and the URIs in the
  // markup.
  xpshost::testing::PutItem(
      &items, "Documents/1/Pages/_rels/" + last + ".fpage.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/DejaVuSans.ttf\"/>"
      "<Relationship Id=\"R2\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
      "Target=\"/Resources/checker.png\"/></Relationships>");
  xpshost::testing::WriteZip(xps, items);
  return true;
}

// Dash lengths are multiples of the stroke thickness. The first line of the second page, 16 thick
// with dashes "2 1", has 32 units on and 16 off; its offset of 1.5 skips 24 units, so it opens
// with the last 8 of a dash. With "0 2" at thickness 12, a dash of no length comes every 24 units
// and only its caps can leave a mark.
std::vector<std::string> LineCapPages() {
  // The caps argument is pasted in as raw attributes, so callers also pass joins and dash settings
  // through it.
  auto stroke = [](const char* data, const char* colour, int width, const char* caps) {
    return std::string("<Path Data=\"") + data + "\" Stroke=\"" + colour + "\" StrokeThickness=\"" +
           std::to_string(width) + "\" " + caps + "/>";
  };
  // The translucent red stroke must stay inside the black rectangle for its test to mean anything.
  // At 24 thick it covers y 158 to 182, and its caps add 12 at each end, giving x 228 to 362,
  // within 220 to 380 and 150 to 190. The gradient stroke's brush runs from 30 to 350, beyond the
  // line's own ends at 40 and 340, so the colours go on changing through the triangle caps.
  return {
      SamplePage(stroke("M 30,30 L 170,30", "#FF000080", 20,
                        "StrokeStartLineCap=\"Triangle\" StrokeEndLineCap=\"Round\"") +
                 stroke("M 30,80 L 170,80", "#FF008000", 20, "StrokeStartLineCap=\"Flat\" StrokeEndLineCap=\"Square\"") +
                 stroke("M 30,150 C 80,100 130,200 190,130", "#FF0000FF", 16,
                        "StrokeStartLineCap=\"Triangle\" StrokeEndLineCap=\"Triangle\"") +
                 stroke("M 230,30 L 360,30 L 360,110", "#FF806000", 12,
                        "StrokeStartLineCap=\"Round\" StrokeEndLineCap=\"Triangle\" StrokeLineJoin=\"Bevel\"") +
                 "<Path Data=\"M 220,150 L 380,150 L 380,190 L 220,190 Z\" Fill=\"#FF000000\"/>" +
                 stroke("M 240,170 L 350,170", "#80FF0000", 24,
                        "StrokeStartLineCap=\"Triangle\" StrokeEndLineCap=\"Square\"") +
                 "<Path Data=\"M 40,240 L 340,240\" StrokeThickness=\"22\" StrokeStartLineCap=\"Triangle\" "
                 "StrokeEndLineCap=\"Triangle\"><Path.Stroke><LinearGradientBrush MappingMode=\"Absolute\" "
                 "StartPoint=\"30,0\" EndPoint=\"350,0\"><LinearGradientBrush.GradientStops><GradientStop "
                 "Color=\"#FFFF0000\" Offset=\"0\"/><GradientStop Color=\"#FF0000FF\" Offset=\"1\"/>"
                 "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Stroke></Path>"),
      SamplePage(stroke("M 30,30 L 370,30", "#FFC00000", 16, "StrokeDashArray=\"2 1\" StrokeDashOffset=\"1.5\" StrokeDashCap=\"Triangle\"") +
                 stroke("M 30,80 L 290,80 L 330,120", "#FF404040", 14,
                        "StrokeDashArray=\"3 1.5\" StrokeDashCap=\"Round\" StrokeStartLineCap=\"Square\" "
                        "StrokeEndLineCap=\"Flat\" StrokeLineJoin=\"Round\"") +
                 stroke("M 40,160 L 160,160 L 160,260 L 40,260 Z", "#FF008080", 10,
                        "StrokeDashArray=\"4 2\" StrokeDashCap=\"Triangle\"") +
                 stroke("M 200,170 L 370,170", "#FF000000", 12, "StrokeDashArray=\"0 2\" StrokeDashCap=\"Triangle\"") +
                 stroke("M 200,250 C 250,190 300,310 370,230", "#FF6000A0", 12,
                        "StrokeDashArray=\"2 1\" StrokeDashCap=\"Triangle\" StrokeStartLineCap=\"Round\" "
                        "StrokeEndLineCap=\"Square\"")),
  };
}
