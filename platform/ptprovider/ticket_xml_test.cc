/*
 * Exercises the ticket tree in both directions: text is parsed, or a tree is built in memory, then
 * it is serialised and parsed again. Results are checked twice, as resolved names or values in the
 * tree and as the prefixed text XPath finds in the output. The last test stays with one parsed
 * ticket and reads integers from it.
 */
#include "platform/ptprovider/ticket_xml.h"

#include <gtest/gtest.h>

#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider;
using ptprovider_testing::XPath;

XmlNode Parse(const std::string& text) {
  XmlNode root;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT_TRUE cannot be used in a function that returns a
  // value. After a failed parse the test goes on, and children.at() throws if the tree is too
  // small.
  EXPECT_TRUE(ParseSchemaDocument(text, "PrintTicket", &root, &error)) << error;
  return root;
}

// A document that gives the in-house prefixes to other namespaces still comes
// out with names that resolve to what they meant.
TEST(TicketXml, PrefixesTakenByOtherNamespacesAreRenamed) {
  // Here psk is bound to a foreign URI and k to the keywords, so psk:Foo is not a keyword while
  // k:Kind is.
  std::string text = std::string("<t:PrintTicket xmlns:t=\"") + kPsfNamespaceUtf8 + "\" xmlns:psk=\"urn:example:not-keywords\""
                     " xmlns:k=\"" + kPskNamespaceUtf8 + "\" xmlns:ns0000=\"urn:example:other\" xmlns:x=\"" + kXsiNamespaceUtf8 +
                     "\" xmlns:s=\"" + kXsdNamespaceUtf8 + "\">"
                     "<t:Feature name=\"psk:Foo\"><t:Option name=\"ns0000:Bar\">"
                     "<t:ScoredProperty name=\"k:Kind\"><t:Value x:type=\"s:QName\">k:Thing</t:Value></t:ScoredProperty>"
                     "</t:Option></t:Feature></t:PrintTicket>";
  XmlNode root = Parse(text);
  const XmlNode& feature = root.children.at(0);
  ASSERT_NE(feature.SchemaName(), nullptr);
  EXPECT_EQ(feature.SchemaName()->ns, "urn:example:not-keywords");
  std::string out = SerializeSchemaDocument(root);
  std::string featureName = XPath(out, "/psf:PrintTicket/psf:Feature/@name");
  // rfind with position 0 tests the start of the string: it gives 0 for "psk:Foo".
  ASSERT_NE(featureName.rfind("psk:", 0), 0u) << featureName;  // psk now means the keywords
  std::string prefix = featureName.substr(0, featureName.find(':'));
  EXPECT_NE(out.find("xmlns:" + prefix + "=\"urn:example:not-keywords\""), std::string::npos) << out;
  EXPECT_EQ(XPath(out, "//psf:ScoredProperty/@name"), "psk:Kind");
  EXPECT_EQ(XPath(out, "//psf:Value"), "psk:Thing");
  EXPECT_EQ(XPath(out, "//psf:Value/@xsi:type"), "xsd:QName");
  // Parsing the output again gives the same qualified names.
  XmlNode again = Parse(out);
  // QName equality ignores prefixHint, so the changed prefix does not matter here.
  EXPECT_EQ(*again.children.at(0).SchemaName(), *feature.SchemaName());
  EXPECT_EQ(again.children.at(0).children.at(0).SchemaName()->ns, "urn:example:other");
}

TEST(TicketXml, SpecialCharactersSurviveARoundTrip) {
  const std::string value = "a<b & \"c\" > 'd'\ttab\nline \xC3\xA9";
  XmlNode root = PsfElement("PrintTicket");
  XmlNode p = WithValue("Property", PrivateName("Text"), StringValue(value));
  XmlAttr lang;
  // XML itself binds the xml prefix to this URI, so the attribute needs no declaration.
  lang.name = {"http://www.w3.org/XML/1998/namespace", "lang"};
  lang.value = "fr \"CA\"";
  p.attrs.push_back(lang);
  root.children.push_back(p);
  std::string out = SerializeSchemaDocument(root);
  XmlNode back = Parse(out);
  EXPECT_EQ(back.children.at(0).children.at(0).text, value);
  EXPECT_EQ(XPath(out, "//psf:Property/@xml:lang"), "fr \"CA\"");
}

TEST(TicketXml, IntegerValuesAreReadThroughParameterReferences) {
  // The width is found through its ParameterRef, the height in its own Value. The texts also cover
  // a leading plus sign and surrounding spaces: "+150000" reads as 150000 and " -12 " as -12.
  XmlNode root = Parse(ptprovider_testing::Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:W\"/></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\"> -12 </psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:ParameterInit name=\"psk:W\"><psf:Value xsi:type=\"xsd:integer\">+150000</psf:Value></psf:ParameterInit>"));
  const XmlNode& option = root.children.at(0).children.at(0);
  int32_t w = 0, h = 0;
  EXPECT_TRUE(ReadIntValue(option.children.at(0), root, &w));
  EXPECT_TRUE(ReadIntValue(option.children.at(1), root, &h));
  EXPECT_EQ(w, 150000);
  EXPECT_EQ(h, -12);
}

}  // namespace
