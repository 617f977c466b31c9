/*
 * Covers both directions of the relationships code: targets resolved from a page deep in the
 * package, a list written and read back, and input that must be refused.
 */
#include "host/package/relationships.h"

#include <gtest/gtest.h>

namespace xpshost {
namespace {

TEST(Relationships, ResolvesTargetsAgainstTheSourceAndKeepsBadOnes) {
  std::vector<Relationship> rels;
  std::string fault;
  ASSERT_TRUE(ParseRelationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Type=\"t1\" Target=\"../../../Resources/F.ttf\"/>"
      "<Relationship Id=\"b\" Type=\"t2\" Target=\"http://example.com\" TargetMode=\"External\"/>"
      "<Relationship Id=\"c\" Type=\"t3\" Target=\"../../../../up.png\"/>"
      "</Relationships>",
      "/Documents/1/Pages/1.fpage", &rels, &fault))
      << fault;
  ASSERT_EQ(rels.size(), 3u);
  // The source folder /Documents/1/Pages is three levels deep, so three climbs reach the root. The
  // third entry climbs four times, yet parsing as a whole succeeds and the fault stays with that
  // entry.
  EXPECT_EQ(rels[0].target, "/Resources/F.ttf");
  EXPECT_TRUE(rels[1].external);
  EXPECT_EQ(rels[1].target, "http://example.com");
  EXPECT_EQ(rels[2].target, "");
  EXPECT_NE(rels[2].targetFault.find("escapes"), std::string::npos);
}

TEST(Relationships, RoundTripAndRefusal) {
  std::vector<Relationship> rels(2);
  rels[0].type = "urn:t";
  rels[0].target = "/a & b.png";
  rels[1].id = "Keep";
  rels[1].type = "urn:u";
  rels[1].target = "/c.png";
  std::vector<Relationship> back;
  std::string fault;
  ASSERT_TRUE(ParseRelationships(SerializeRelationships(rels), "/", &back, &fault)) << fault;
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, "R1");
  // The ampersand survives the XML escaping and is allowed raw in a name. The spaces become %20
  // because reading normalises the target, which writing did not.
  EXPECT_EQ(back[0].target, "/a%20&%20b.png");
  EXPECT_EQ(back[1].id, "Keep");
  // This entry has no Type.
  EXPECT_FALSE(ParseRelationships(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"a\" Target=\"x\"/></Relationships>",
      "/", &back, &fault));
  // Well-formed XML, but with the wrong root element.
  EXPECT_FALSE(ParseRelationships("<Other/>", "/", &back, &fault));
}

}  // namespace
}  // namespace xpshost
