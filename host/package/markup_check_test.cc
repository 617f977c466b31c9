/*
 * Feeds small documents to MarkupCheck and compares the outcome with what is expected, then asks
 * ReachesOutsidePackage directly about single URIs. The first two tests go through Check, which
 * creates a checker, feeds it the markup in pieces, finishes it and returns the fault text, or ""
 * for accepted markup. They repeat each document with several piece sizes, because the verdict and
 * the reported line must not depend on where the stream is cut. The expected line numbers follow
 * from the line breaks written in the test strings, so adding a break to a string or to the shared
 * page frame moves them.
 */
#include "host/package/markup_check.h"

#include <gtest/gtest.h>

#include <string>

namespace xpshost {
namespace {

const std::string kOpen =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">";
const std::string kClose = "</FixedPage>";

std::string Page(const std::string& body) { return kOpen + body + kClose; }

// UTF-16 of ASCII `text`, little- or big-endian, after a byte order mark.
std::string Utf16(const std::string& text, bool little) {
  // Both marks are free of zero bytes, so building the string from a plain literal keeps them
  // whole.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char c : text) {
    // The zero is added as a char, because a string made from a literal would end at it. '<'
    // becomes 3C 00 in little-endian order and 00 3C in big-endian order.
    out += little ? std::string(1, c) + '\0' : std::string(1, '\0') + c;
  }
  return out;
}

// The check's outcome for `markup` fed in pieces of `piece` bytes (0: at once).
std::string Check(const std::string& markup, size_t piece) {
  // A new checker for each call: a failed one keeps returning its failure, so it could not be used
  // for the next case.
  MarkupCheck check;
  HRESULT hr = S_OK;
  // For empty markup fed at once the step is 0, but the loop below does not run then, and Finish
  // alone gives the verdict.
  size_t step = piece ? piece : markup.size();
  // Stops at the first failure, so the fault is the one that piece caused. The last piece is cut
  // to what is left: 10 bytes in pieces of 7 go in as 7 and 3.
  for (size_t at = 0; at < markup.size() && SUCCEEDED(hr); at += step)
    hr = check.Feed(markup.data() + at, std::min(step, markup.size() - at));
  // Truncated or empty markup can still fail here, after the pieces before it were accepted.
  if (SUCCEEDED(hr)) hr = check.Finish();
  // A success must leave the fault empty and a failure must fill it. The text returned otherwise
  // is not empty, so an accepted case cannot pass with the two in conflict.
  if (SUCCEEDED(hr) != check.fault().empty()) return "<result and fault disagree: " + check.fault() + ">";
  return SUCCEEDED(hr) ? "" : check.fault();
}

// Markup that producers write and renderers draw.
TEST(MarkupCheck, AcceptsEveryWellFormedPageThatStaysInsideThePackage) {
  // Shared by the first cases, so that they differ in declaration and encoding but not in content.
  const std::string glyphs = "<Glyphs FontUri=\"/Resources/F.odttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" "
                             "OriginY=\"2\" UnicodeString=\"Hi\" Fill=\"#FF000000\"/>";
  const struct {
    const char* what;
    std::string markup;
  } cases[] = {
      {"no declaration", Page(glyphs)},
      {"UTF-8 declaration and byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + Page(glyphs)},
      {"UTF-16LE", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + Page(glyphs), true)},
      {"UTF-16BE", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + Page(glyphs), false)},
      {"non-ASCII text and names",
       Page("<Glyphs FontUri=\"../../../Resources/Schrift \xC3\xA4.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" "
            "OriginY=\"2\" UnicodeString=\"\xE6\x97\xA5\xE6\x9C\xAC &#x1F600; &amp;\"/>")},
      {"relative references of every kind",
       Page("<Path Data=\"M 0,0 L 9,9\" Fill=\"ContextColor ../Resources/p.icc 1.0,0.2,0.3,0.4\" "
            "Stroke=\"sc#1,0.5,0.5,0.5\"><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap "
            "/Resources/i.tif /Resources/p.icc}\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
            "ViewportUnits=\"Absolute\"/></Path.Fill></Path><Canvas><Canvas.Resources><ResourceDictionary "
            "Source=\"/Resources/d.dict\"/></Canvas.Resources><Path Data=\"M 0,0 L 1,1\"><Path.Fill><ImageBrush "
            "ImageSource=\"i%20mage.png\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" "
            "ViewportUnits=\"Absolute\"/></Path.Fill></Path></Canvas>")},
      {"hyperlinks point anywhere",
       Page("<Path Data=\"M 0,0 L 9,9\" Fill=\"#FF0000FF\" FixedPage.NavigateUri=\"http://example.com/a?b#c\"/>"
            "<Canvas FixedPage.NavigateUri=\"mailto:someone@example.com\"/>")},
      {"an attribute of another namespace is not a reference",
       Page("<Canvas xmlns:x=\"urn:x\" x:FontUri=\"http://example.com/f.ttf\"/>")},
      {"markup compatibility",
       Page("<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
            "<mc:Fallback><Canvas/></mc:Fallback></mc:AlternateContent>")},
      {"comments and processing instructions",
       "<!-- made by a producer -->\n" + Page("<?producer page=\"1\"?><Canvas><!-- x --></Canvas>") + "\n<!-- end -->"},
      {"a resource dictionary", "<ResourceDictionary xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                                "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\">"
                                "<ImageBrush x:Key=\"b\" ImageSource=\"/Resources/i.png\" Viewbox=\"0,0,1,1\" "
                                "Viewport=\"0,0,1,1\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/>"
                                "</ResourceDictionary>"},
  };
  for (const auto& c : cases) {
    // Pieces of 1 split byte order marks, multi-byte characters and UTF-16 units. Pieces of 7 are
    // odd and cut through a UTF-16 unit at their end, while pieces of 64 keep units whole but
    // still cut tags and values.
    for (size_t piece : {0, 1, 7, 64}) EXPECT_EQ(Check(c.markup, piece), "") << c.what << ", pieces of " << piece;
  }
}

TEST(MarkupCheck, RefusesMalformedMarkupDtdsAndReferencesOutOfThePackageWithTheLine) {
  std::string crowded;
  // Makes 257 attributes, a0 to a256, one more than the limit. The names differ because a repeated
  // attribute would be malformed XML by itself and hide the limit.
  for (int i = 0; i <= 256; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  // Writes `count` namespace declarations such as xmlns:p0="urn:p". The tag letter keeps the
  // prefixes of two nested elements apart, so the inner declarations add to the outer ones instead
  // of redefining them. 200 and 57 make 257 in scope, besides the page's default namespace, while
  // neither tag comes near 256 attributes.
  auto prefixes = [](int count, const char* tag) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(" xmlns:") + tag + std::to_string(i) + "=\"urn:" + tag + "\"";
    return text;
  };
  // `fault` is a part that must occur somewhere in the message, not the whole of it. Cases that
  // give just "malformed XML" leave the line and the wording after it open.
  const struct {
    const char* what;
    std::string markup;
    const char* fault;
  } cases[] = {
      {"empty", "", "malformed XML at line 1: the markup holds no element (empty, or not XML)"},
      {"not XML", "%PDF-1.4\n", "malformed XML at line 1: "},
      {"truncated", kOpen + "\n<Canvas>\n<Path Data=\"M 0,0 L 9,9\" Fill=\"#FF000000\" />\n<",
       "malformed XML at line 4: the markup ends inside the element Canvas (truncated or unfinished)"},
      {"truncated in UTF-16", Utf16(kOpen + "\n<Canvas>", true), "malformed XML at line 2: the markup ends inside the element Canvas"},
      {"mismatched tag", kOpen + "\n\n<Canvas></Path>" + kClose, "malformed XML at line 3"},
      {"bytes that are not UTF-8", kOpen + "\n<Glyphs UnicodeString=\"\xFF\xFE\"/>" + kClose, "malformed XML at line 2"},
      {"UTF-16 declared in UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Page(""), "malformed XML"},
      {"an unbound prefix", Page("\n<x:Canvas/>"), "malformed XML at line 2"},
      {"an undeclared entity", Page("<Glyphs UnicodeString=\"&x;\"/>"), "malformed XML at line 1"},
      {"garbage after the page", Page("") + "<FixedPage/>", "malformed XML"},
      {"a DTD", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + Page("&x;"),
       "a DTD (DOCTYPE) is not allowed (at line 2)"},
      {"a pack URI for a font", Page("\n\n<Glyphs FontUri=\"pack://file:,,,etc,passwd/x\" UnicodeString=\"a\"/>"),
       "FontUri \"pack://file:,,,etc,passwd/x\" at line 3 names a resource outside the package"},
      {"a file URI behind a character reference", Page("<Glyphs FontUri=\"file&#58;///etc/fonts/x.ttf\"/>"),
       "FontUri \"file:///etc/fonts/x.ttf\" at line 1"},
      {"an image on a server", Page("<ImageBrush ImageSource=\" http://example.com/i.png\"/>"), "ImageSource \"http://example.com/i.png\""},
      {"a network path", Page("<ImageBrush ImageSource=\"\\\\server\\share\\i.png\"/>"), "ImageSource \"\\\\server\\share\\i.png\""},
      {"a converted bitmap's profile",
       Page("<ImageBrush ImageSource=\"{ColorConvertedBitmap /i.tif //server/p.icc}\"/>"), "ImageSource \"{ColorConvertedBitmap"},
      {"a context colour's profile", Page("<Path Stroke=\"ContextColor C:\\p.icc 1,0,0,0\"/>"), "Stroke \"ContextColor C:\\p.icc"},
      {"a gradient stop's profile",
       Page("<Path><Path.Fill><LinearGradientBrush><LinearGradientBrush.GradientStops><GradientStop "
            "Color=\"ContextColor http://x/p.icc 1,0,0,0\" Offset=\"0\"/></LinearGradientBrush.GradientStops>"
            "</LinearGradientBrush></Path.Fill></Path>"),
       "Color \"ContextColor http://x/p.icc"},
      {"a remote dictionary", Page("<Canvas.Resources><ResourceDictionary Source=\"HTTPS://x/d.dict\"/></Canvas.Resources>"),
       "Source \"HTTPS://x/d.dict\""},
      // The limits of every parse: libxml2 takes tens of seconds over 100 000 attributes.
      {"too many attributes", Page("\n\n<Path" + crowded + "/>"),
       "XML beyond the limits at line 3: an element has more than 256 attributes"},
      {"too many namespaces in scope", Page("\n<Canvas" + prefixes(200, "p") + ">\n<Canvas" + prefixes(57, "q") + "/></Canvas>"),
       "XML beyond the limits at line 3: more than 256 namespace declarations are in scope"},
  };
  for (const auto& c : cases) {
    // The same part is expected for each size, so the line has to be counted over the whole stream
    // and not within a piece.
    for (size_t piece : {0, 1, 7}) {
      std::string fault = Check(c.markup, piece);
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ", pieces of " << piece << ": \"" << fault << "\"";
    }
  }
  // A long value is shown shortened.
  std::string fault = Check(Page("<Glyphs FontUri=\"http://" + std::string(500, 'a') + "\"/>"), 0);
  // The value is 507 bytes long. The message must keep its beginning, end it with "..." inside the
  // quotes and still give the line.
  EXPECT_NE(fault.find("aaa...\" at line 1"), std::string::npos) << fault;
  // Well below the length of the value, so this fails if the value is quoted in full anywhere in
  // the message.
  EXPECT_LT(fault.size(), 200u) << fault;
}

// A scheme starts with a letter and runs to a colon over letters, digits, '+', '-' and '.', so
// "x-y.z+1:" has one and "1http:" has none. In "./a:b" a slash comes before the colon, and
// "%70ack:" is judged as written, without decoding the escape. Leading white space does not hide a
// scheme, and two slashes of either kind, even mixed, make a network path.
TEST(MarkupCheck, ReferencesWithASchemeOrANetworkPathReachOutside) {
  const struct {
    const char* uri;
    bool outside;
  } cases[] = {
      {"/Resources/F.ttf", false}, {"../F.ttf", false},        {"F.ttf#1", false},      {"./a:b", false},
      {"", false},                 {"%70ack://x", false},       {"1http://x", false},    {"/\xC3\xA4:x", false},
      {"pack://x", true},          {"file:///etc/passwd", true}, {" Http://x", true},     {"c:\\x.ttf", true},
      {"x-y.z+1:", true},          {"//host/x", true},           {"\\\\host\\x", true},   {"/\\host", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ReachesOutsidePackage(c.uri), c.outside) << c.uri;
}

}  // namespace
}  // namespace xpshost
