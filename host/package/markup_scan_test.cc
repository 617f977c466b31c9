/*
 * Runs MarkupScanner over short documents and compares the facts it gathers: the root's name,
 * namespace and size, a DOCTYPE before it, and the resources named below it. The tests share Scan,
 * which reads a document twice, whole and byte by byte, expects both readings to agree and returns
 * the facts of the first. Its second argument chooses whether the scanner stops after the root's
 * start tag or goes on to collect references.
 */
#include "host/package/markup_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xpshost {
namespace {

const char kNs[] = "http://schemas.microsoft.com/xps/2005/06";

// With `bom` off the text has no mark, and the scanner has to recognise the encoding from the zero
// byte beside the first character.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
  std::string out;
  if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) out.push_back('\0');
    out.push_back(c);
    if (!bigEndian) out.push_back('\0');
  }
  return out;
}

// The facts of `markup`, fed whole and then one byte at a time: both must agree.
MarkupFacts Scan(const std::string& markup, bool references) {
  MarkupScanner whole(references);
  // The result is not needed: Finish follows in either case, and the facts stay readable
  // afterwards.
  whole.Feed(markup.data(), markup.size());
  whole.Finish();
  MarkupScanner bytes(references);
  // Single bytes make the scanner collect its first four bytes across calls and hold half a UTF-16
  // unit between calls. The loop ends as soon as the scanner wants no more, as a real caller may.
  for (char c : markup)
    if (!bytes.Feed(&c, 1)) break;
  bytes.Finish();
  EXPECT_EQ(whole.facts().rootName, bytes.facts().rootName);
  EXPECT_EQ(whole.facts().rootNamespace, bytes.facts().rootNamespace);
  EXPECT_EQ(whole.facts().references, bytes.facts().references);
  EXPECT_EQ(whole.facts().rootWidth, bytes.facts().rootWidth);
  EXPECT_EQ(whole.facts().rootHeight, bytes.facts().rootHeight);
  return whole.facts();
}

TEST(MarkupScanner, FindsTheRootAsProducersWriteIt) {
  // A complete page that most cases put behind a different beginning, so a wrong result points to
  // that beginning.
  const std::string page = std::string("<FixedPage xmlns=\"") + kNs + "\" Width=\"816\" Height=\"1056\"/>";
  const struct {
    const char* what;
    std::string markup;
    const char* root;  // "" when none is found
    std::string ns;
  } cases[] = {
      {"plain", page, "FixedPage", kNs},
      {"declaration, comment, PI and whitespace first",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- <Other/> -- -->\n<?pi <x>?>\t" + page, "FixedPage", kNs},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + page, "FixedPage", kNs},
      {"UTF-16LE with mark", Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + page, false, true), "FixedPage", kNs},
      {"UTF-16BE with mark", Utf16(page, true, true), "FixedPage", kNs},
      {"UTF-16LE without mark", Utf16(page, false, false), "FixedPage", kNs},
      {"prefixed root", std::string("<p:FixedPage xmlns=\"urn:other\" xmlns:p='") + kNs + "'/>", "FixedPage", kNs},
      {"namespace with a character reference", "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005&#x2F;06\"/>",
       "FixedPage", kNs},
      {"value holding a '>'", std::string("<FixedPage Name=\"a>b\" xmlns=\"") + kNs + "\">", "FixedPage", kNs},
      {"another element", "<Other/>", "Other", ""},
      {"undeclared prefix", "<p:FixedPage xmlns=\"x\"/>", "FixedPage", ""},
      {"no element", "just text", "", ""},
      {"empty", "", "", ""},
      {"comment never closed", "<!-- <FixedPage/>", "", ""},
  };
  for (const auto& c : cases) {
    // References are off, so scanning ends with the root's start tag and what follows it has no
    // influence.
    MarkupFacts f = Scan(c.markup, false);
    // An empty expected name stands for no root at all. It is checked apart from the name, because
    // rootName is empty by default as well.
    EXPECT_EQ(f.rootSeen, *c.root != '\0') << c.what;
    EXPECT_EQ(f.rootName, c.root) << c.what;
    EXPECT_EQ(f.rootNamespace, c.ns) << c.what;
    EXPECT_FALSE(f.doctype) << c.what;
  }
  // The internal subset holds a quoted string and a '>' of its own, but the scanner is done at the
  // word DOCTYPE and does not read them.
  EXPECT_TRUE(Scan("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><FixedPage/>", false).doctype);
  // The keyword is found in lower case too, and after conversion from UTF-16.
  EXPECT_TRUE(Scan(Utf16("<!doctype r><FixedPage/>", false, true), false).doctype);
}

// The root's size, as producers write it; what is no plain positive number
// is no size (0). Sizes of elements below the root are not the page's.
TEST(MarkupScanner, ReadsTheRootsWidthAndHeight) {
  // The attributes come in either order and with either quote. "&#56;16" is the character '8'
  // followed by "16", so it reads as 816 once decoded, and one bad size leaves the other one
  // intact.
  const struct {
    const char* attributes;
    double width, height;
  } cases[] = {
      {"Width=\"1056\" Height=\"816\"", 1056, 816},
      {"Height='816.5' Width=' 1056 '", 1056, 816.5},
      {"Width=\"1.056e3\" Height=\"&#56;16\"", 1056, 816},
      {"Width=\"1056\"", 1056, 0},
      {"Width=\"-1056\" Height=\"816\"", 0, 816},
      {"Width=\"wide\" Height=\"816px\"", 0, 0},
      {"Width=\"0\" Height=\"nan\"", 0, 0},
      {"x:Width=\"1056\" Height=\"816\"", 0, 816},
  };
  for (const auto& c : cases) {
    // With references on, the scanner reads on and meets the Width="5" of the Path, which must not
    // replace the page's width. With references off it stops before it gets there.
    for (bool references : {false, true}) {
      const MarkupFacts f =
          Scan(std::string("<FixedPage xmlns=\"") + kNs + "\" " + c.attributes + "><Path Width=\"5\"/></FixedPage>",
               references);
      EXPECT_EQ(f.rootName, "FixedPage") << c.attributes;
      EXPECT_EQ(f.rootNamespace, kNs) << c.attributes;
      EXPECT_EQ(f.rootWidth, c.width) << c.attributes;
      EXPECT_EQ(f.rootHeight, c.height) << c.attributes;
    }
  }
  const MarkupFacts f = Scan(Utf16(std::string("<FixedPage xmlns=\"") + kNs + "\" Width=\"600\" Height=\"400\"/>",
                                   false, true),
                             false);
  EXPECT_EQ(f.rootWidth, 600);
  EXPECT_EQ(f.rootHeight, 400);
}

TEST(MarkupScanner, CollectsTheResourcesTheMarkupNames) {
  // Mixes real references with look-alikes that must not be collected: one in a comment, one in
  // CDATA, a UnicodeString that begins like a colour, a plain colour without a profile, and a
  // Source on an element other than ResourceDictionary.
  std::string page = std::string("<FixedPage xmlns=\"") + kNs + "\" xmlns:x=\"urn:key\">"
      "<FixedPage.Resources><ResourceDictionary Source=\"../dict/brushes.dict\"/></FixedPage.Resources>"
      "<!-- <Glyphs FontUri=\"/commented.ttf\"/> -->"
      "<![CDATA[ <Glyphs FontUri=\"/cdata.ttf\"/> ]]>"
      "<Glyphs FontUri=\" /Fonts/A&amp;B.odttf \" UnicodeString=\"ContextColor /not-a-colour.icc\" "
      "Fill=\"ContextColor /Profiles/cmyk.icc 1,0.2,0.3,0.4,0.5\"/>"
      "<Path Data=\"M 0,0 L 10,10\" Stroke='ContextColor   rel.icc 1,0,0,0'><Path.Fill>"
      "<ImageBrush ImageSource=\"{ColorConvertedBitmap ../img/a.tif /Profiles/in.icc}\"/></Path.Fill></Path>"
      "<Path><Path.Fill><SolidColorBrush Color=\"#FF000000\"/></Path.Fill></Path>"
      "<Path><Path.Fill><ImageBrush ImageSource=\"img/b.png\"/></Path.Fill></Path>"
      "<Canvas Source=\"/not-a-dictionary.dict\"/>"
      "</FixedPage>";
  // In document order, since the vectors are compared element by element. The converted bitmap
  // gives two entries, image first and profile second, and the font's name appears with its
  // "&amp;" decoded and the blanks around it removed.
  const std::vector<std::string> expected = {"../dict/brushes.dict", "/Fonts/A&B.odttf", "/Profiles/cmyk.icc",
                                             "rel.icc", "../img/a.tif", "/Profiles/in.icc", "img/b.png"};
  EXPECT_EQ(Scan(page, true).references, expected);
  // The same list is expected from UTF-16, as the scanner turns both encodings into UTF-8 before
  // it looks at names and values.
  EXPECT_EQ(Scan(Utf16(page, false, true), true).references, expected);
  EXPECT_TRUE(Scan(page, false).references.empty());  // root only
}

}  // namespace
}  // namespace xpshost
