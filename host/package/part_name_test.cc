/*
 * Checks part names mainly through a table of base and reference pairs, each with either the
 * resolved name or a piece of the expected fault. Further tests cover the comparison key and the
 * names derived from a part name.
 */
#include "host/package/part_name.h"

#include <gtest/gtest.h>

namespace xpshost {
namespace {

struct ResolveCase {
  const char* base;
  const char* reference;
  const char* expected;  // null: refused
  const char* fault;     // part of the fault text when refused
};

// In the second row the folder Documents/1/Pages has three segments and the reference climbs three
// times, so it ends exactly at the root; one more step would be refused. The rows with %2E and %2e
// show that dots are decoded before dot segments are resolved. "C:/fonts/arial.ttf" falls under
// the absolute URI rule because of the colon in its first segment.
const ResolveCase kResolveCases[] = {
    // Relative references against the source part's folder.
    {"/Documents/1/FixedDocument.fdoc", "Pages/1.fpage", "/Documents/1/Pages/1.fpage", nullptr},
    {"/Documents/1/Pages/1.fpage", "../../../Resources/Font.ttf", "/Resources/Font.ttf", nullptr},
    {"/Documents/1/Pages/1.fpage", "./2.fpage", "/Documents/1/Pages/2.fpage", nullptr},
    {"/", "FixedDocumentSequence.fdseq", "/FixedDocumentSequence.fdseq", nullptr},
    {"/a/b.fpage", "/c/d.png", "/c/d.png", nullptr},
    {"/a/b.fpage", "c.png#frag", "/a/c.png", nullptr},
    // Percent-encoding in one canonical form.
    {"/", "/A/%62c.fpage", "/A/bc.fpage", nullptr},
    {"/", "/x%7e%2d.png", "/x~-.png", nullptr},
    {"/", "/%c3%a9.png", "/%C3%A9.png", nullptr},
    {"/", "/\xc3\xa9.png", "/%C3%A9.png", nullptr},
    {"/", "/my page.fpage", "/my%20page.fpage", nullptr},
    {"/", "/%2E%2E/x.png", nullptr, "escapes the package"},
    {"/a/b.fpage", "%2e/c.png", "/a/c.png", nullptr},
    // Refused.
    {"/Documents/1/FixedDocument.fdoc", "../../../etc/passwd", nullptr, "escapes the package"},
    {"/a.fpage", "..", nullptr, "escapes the package"},
    {"/a/b.fpage", "http://example.com/x.png", nullptr, "absolute URI"},
    {"/a/b.fpage", "file:///etc/passwd", nullptr, "absolute URI"},
    {"/a/b.fpage", "C:/fonts/arial.ttf", nullptr, "absolute URI"},
    {"/a/b.fpage", "//server/share/x.png", nullptr, "absolute URI"},
    {"/a/b.fpage", "..\\x.png", nullptr, "backslash"},
    {"/a/b.fpage", "c//d.png", nullptr, "empty segment"},
    {"/a/b.fpage", "c/", nullptr, "ends with a slash"},
    {"/a/b.fpage", "c.", nullptr, "ends with a dot"},
    {"/a/b.fpage", "c%2Fd.png", nullptr, "escaped slash"},
    {"/a/b.fpage", "c%zz.png", nullptr, "malformed percent escape"},
    {"/a/b.fpage", "c%2", nullptr, "malformed percent escape"},
    {"/a/b.fpage", "c.png?x=1", nullptr, "query"},
    {"/a/b.fpage", "", nullptr, "empty"},
    {"/a/b.fpage", "c%00.png", nullptr, "control character"},
};

TEST(PartName, ResolvesAndNormalises) {
  for (const ResolveCase& c : kResolveCases) {
    std::string name, fault;
    // Both strings are fresh for each row, so no text left by an earlier row can satisfy a check.
    bool ok = ResolvePartName(c.base, c.reference, &name, &fault);
    if (c.expected) {
      EXPECT_TRUE(ok) << c.base << " + " << c.reference << ": " << fault;
      EXPECT_EQ(name, c.expected) << c.base << " + " << c.reference;
    } else {
      EXPECT_FALSE(ok) << c.base << " + " << c.reference << " gave " << name;
      // Searches for a part of the text, so the wording around it may change without breaking the
      // table.
      EXPECT_NE(fault.find(c.fault), std::string::npos)
          << c.base << " + " << c.reference << ": " << fault;
    }
  }
}

TEST(PartName, KeysIgnoreAsciiCaseAndEscapeSpelling) {
  std::string a, b, fault;
  ASSERT_TRUE(NormalizePartName("/Documents/1/Pages/1.FPAGE", &a, &fault));
  // %31 is the digit 1. Together with the different letter case, this spelling differs from the
  // first one in two ways that must not matter to the key.
  ASSERT_TRUE(NormalizePartName("/documents/%31/pages/1.fpage", &b, &fault));
  EXPECT_EQ(PartNameKey(a), PartNameKey(b));
  EXPECT_NE(a, b);  // the name keeps its spelling
  // NormalizePartName has no base to resolve against, so a name without a leading slash is an
  // error here although ResolvePartName would accept it.
  EXPECT_FALSE(NormalizePartName("relative.fpage", &a, &fault));
  // Every capital folds, from A to Z, and nothing beside them: '@' comes
  // just before 'A', '[' just after 'Z', '`' and '{' around the small ones.
  EXPECT_EQ(PartNameKey("/ABCDEFGHIJKLMNOPQRSTUVWXYZ/@[`{/%5A.png"), "/abcdefghijklmnopqrstuvwxyz/@[`{/%5a.png");
}

TEST(PartName, RelationshipsPartAndExtension) {
  // The package has no file name of its own, so nothing stands before ".rels".
  EXPECT_EQ(RelationshipsPartName("/"), "/_rels/.rels");
  EXPECT_EQ(RelationshipsPartName("/Documents/1/Pages/1.fpage"), "/Documents/1/Pages/_rels/1.fpage.rels");
  EXPECT_EQ(RelationshipsPartName("/FixedDocumentSequence.fdseq"), "/_rels/FixedDocumentSequence.fdseq.rels");
  EXPECT_EQ(PartExtension("/a/B.FPage"), "fpage");
  // The dot belongs to the folder, not to the last segment, so there is no extension.
  EXPECT_EQ(PartExtension("/a.b/c"), "");
}

}  // namespace
}  // namespace xpshost
