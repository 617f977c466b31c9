/*
 * Checks the XML wrapper from both sides. A table of documents must be refused, each with a given
 * piece of fault text, and one accepted document is read back through the node helpers.
 */
#include "host/package/package_xml.h"

#include <gtest/gtest.h>

namespace xpshost {
namespace {

struct BadXml {
  const char* what;
  std::string xml;
  const char* fault;
};

TEST(PackageXml, RefusesDtdsEntitiesAndMalformedText) {
  // Each entity from lol1 to lol9 refers ten times to the one before it, so expanding lol9 in full
  // would give 10^9 copies of "lol". The expected fault names the DTD, which shows that the
  // refusal comes before any expansion.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    bomb += "\">";
  }
  bomb += "]><r>&lol9;</r>";
  std::string crowded = "<Relationships>\n<Relationship";
  for (int i = 0; i <= 256; ++i) crowded += " a" + std::to_string(i) + "=''";
  crowded += "/></Relationships>";
  const BadXml cases[] = {
      {"too many attributes", crowded, "XML beyond the limits at line 2: an element has more than 256 attributes"},
      {"entity bomb", bomb, "DTD"},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", "DTD"},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://example.com/r.dtd\"><r/>", "DTD"},
      {"undeclared entity", "<r>&nope;</r>", "malformed XML"},
      {"unclosed element", "<r>\n<a>\n</r>", "malformed XML at line 3"},
      {"empty", "", "empty"},
      {"not XML", "PK\x03\x04 binary", "malformed XML"},
  };
  for (const BadXml& c : cases) {
    XmlDocPtr doc;
    std::string fault;
    EXPECT_FALSE(ParsePackageXml(c.xml, &doc, &fault)) << c.what;
    EXPECT_EQ(doc, nullptr) << c.what;
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
  }
}

TEST(PackageXml, ReadsWellFormedXmlWithPredefinedEntities) {
  XmlDocPtr doc;
  std::string fault, value;
  ASSERT_TRUE(ParsePackageXml("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                              "<r xmlns=\"urn:x\" a=\"1 &amp; &#x32;\"/>",
                              &doc, &fault))
      << fault;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(LocalName(root), "r");
  EXPECT_EQ(NamespaceUri(root), "urn:x");
  ASSERT_TRUE(GetAttribute(root, "a", &value));
  // The character reference &#x32; is the digit 2, so both kinds of reference arrive decoded.
  EXPECT_EQ(value, "1 & 2");
  EXPECT_FALSE(GetAttribute(root, "b", &value));
  EXPECT_EQ(EscapeXmlAttribute("a<\"&>"), "a&lt;&quot;&amp;&gt;");
}

}  // namespace
}  // namespace xpshost
