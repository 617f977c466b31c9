/*
 * Exercises the ticket wrapper and the XPath query builder on small XML texts built in place. A
 * typical test loads a text into a DOM, puts the wrapper over it, calls the wrapper and checks
 * both the HRESULT and the output. Changes are checked either in the serialised text or by loading
 * that text into a second wrapper, so that prefixes are discovered again from what was written.
 * The wrapper and the test share one DOM, which is why edits made through the wrapper show up in
 * the text of the test's own document. Outputs often start from an impossible value, which reveals
 * whether a call wrote to them.
 */
#include "printticket/print_ticket_doc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/ptprovider/print_schema_names.h"
#include "printticket/test_tickets.h"
#include "printticket/ticket_text.h"
#include "printticket/xpath_builder.h"

namespace {

using test_tickets::CountOf;
using ticket_text::Concat;
using test_tickets::LoadXml;
using test_tickets::StandardDeclarations;
using test_tickets::Text;
using test_tickets::Utf8;
using test_tickets::TicketXml;
using test_tickets::XmlOf;

// Media size of a custom paper: the width through a ParameterRef whose
// ParameterInit stands before the feature, the height directly.
const std::u16string kMediaBody =
    u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\">"
    u"<psf:Value xsi:type=\"xsd:integer\">100000</psf:Value></psf:ParameterInit>"
    u"<psf:Feature name=\"psk:PageMediaSize\">"
    u"<psf:Option name=\"ns0000:CustomMediaSize\">"
    u"<psf:ScoredProperty name=\"psk:MediaSizeWidth\">"
    u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>"
    u"<psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
    u"<psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty>"
    u"<psf:ScoredProperty name=\"psk:Dangling\">"
    u"<psf:ParameterRef name=\"psk:NoSuchParameter\"/></psf:ScoredProperty>"
    u"<psf:ScoredProperty name=\"psk:Sloppy\">"
    u"<psf:Value xsi:type=\"xsd:integer\">  42abc</psf:Value></psf:ScoredProperty>"
    u"</psf:Option></psf:Feature>"
    u"<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Landscape\"/></psf:Feature>"
    u"<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\">"
    u"<psf:Value xsi:type=\"xsd:integer\">150000</psf:Value></psf:ParameterInit>";

// Wraps a freshly loaded document; fails the test when it does not load.
struct Ticket {
  // The EXPECT here records a failure but does not stop, so doc stays null when the text does not
  // load; tests must therefore ASSERT on doc before using it. An exception raised by the wrapper's
  // constructor is not caught here, so texts that are meant to be refused go through
  // ConstructionResult instead.
  explicit Ticket(const std::u16string& xml, const WCHAR* root = u"PrintTicket")
      : dom(LoadXml(xml)) {
    EXPECT_TRUE(dom) << "fixture does not load";
    if (dom) doc = std::make_unique<CPrintTicketDoc>(root, kPrivateKeywordsNamespaceUri, dom);
  }
  // Declared before doc because members are initialised in this order and the wrapper is built
  // from dom. The wrapper keeps a reference to this same document and not a copy, so XmlOf(t.dom)
  // shows what the wrapper changed.
  CComPtr<IXMLDOMDocument2> dom;
  std::unique_ptr<CPrintTicketDoc> doc;
};

// The HRESULT with which constructing a wrapper over `xml` fails (S_OK if not).
HRESULT ConstructionResult(const std::u16string& xml, const WCHAR* root = u"PrintTicket") {
  CComPtr<IXMLDOMDocument2> dom = LoadXml(xml);
  // A text that does not parse gets a code of its own, so a broken fixture cannot pass for the
  // E_FAIL that the refusal cases expect.
  if (!dom) return E_UNEXPECTED;
  return CatchHresult([&] { CPrintTicketDoc doc(root, kPrivateKeywordsNamespaceUri, dom); });
}

// Builds one namespace declaration. Declare(u"k", uri) gives xmlns:k="uri", while an empty prefix
// leaves out the colon and gives the default declaration xmlns="uri".
std::u16string Declare(const std::u16string& prefix, const WCHAR* uri) {
  return u"xmlns" + (prefix.empty() ? u"" : u":" + prefix) + u"=\"" + uri + u"\"";
}

// Prefixes are found by namespace URI and not by spelling. In the last row ns0000 is bound to the
// keywords namespace, so it must come back as PskPrefix() while the private namespace is reported
// as ns0001. A nullptr in a row means that the root does not declare that namespace.
TEST(CPrintTicketDoc, DiscoversThePrefixesTheRootDeclares) {
  struct Case {
    const char* what;
    std::u16string declarations;
    const WCHAR *psf, *psk, *xsi, *xsd, *priv;
  } cases[] = {
      {"real ticket", StandardDeclarations(), u"psf:", u"psk:", u"xsi:", u"xsd:", u"ns0000:"},
      {"own prefixes, no schema namespaces",
       Declare(u"psf", kPsfNamespaceUri) + u" " + Declare(u"k", kPskNamespaceUri) + u" " +
           Declare(u"p", kPrivateKeywordsNamespaceUri),
       u"psf:", u"k:", nullptr, nullptr, u"p:"},
      {"keywords bound to ns0000",
       Declare(u"psf", kPsfNamespaceUri) + u" " + Declare(u"ns0000", kPskNamespaceUri) + u" " +
           Declare(u"ns0001", kPrivateKeywordsNamespaceUri),
       u"psf:", u"ns0000:", nullptr, nullptr, u"ns0001:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ticket t(TicketXml(u"", u"PrintTicket", c.declarations));
    ASSERT_TRUE(t.doc);
    EXPECT_EQ(Text(t.doc->PsfPrefix()), Text(c.psf));
    EXPECT_EQ(Text(t.doc->PskPrefix()), Text(c.psk));
    // Nullness is compared directly because callers are promised a null pointer for an undeclared
    // namespace, not an empty string.
    EXPECT_EQ(t.doc->XsiPrefix() == nullptr, c.xsi == nullptr);
    EXPECT_EQ(Text(t.doc->XsiPrefix()), Text(c.xsi));
    EXPECT_EQ(Text(t.doc->XsdPrefix()), Text(c.xsd));
    EXPECT_EQ(Text(t.doc->PrivatePrefix()), Text(c.priv));
  }
}

// The root binds the framework namespace to f and the keywords to k, so a query with psf or psk
// written into it would find nothing here. The option k:ISOA4 must also lose its k: prefix, which
// shows that stripping follows the discovered prefix too.
TEST(CPrintTicketDoc, QueriesUseTheDocumentsOwnFrameworkPrefix) {
  const std::u16string xml =
      u"<f:PrintTicket " + Declare(u"f", kPsfNamespaceUri) + u" " +
      Declare(u"k", kPskNamespaceUri) +
      u"><f:Feature name=\"k:PageMediaSize\"><f:Option name=\"k:ISOA4\"/></f:Feature>"
      u"</f:PrintTicket>";
  Ticket t(xml);
  ASSERT_TRUE(t.doc);
  EXPECT_EQ(Text(t.doc->PsfPrefix()), u"f:");
  CComBSTR option;
  INT isPrivate = -1;
  ASSERT_EQ(t.doc->GetFeatureOption(t.doc->PskPrefix(), u"PageMediaSize", &option, &isPrivate),
            S_OK);
  EXPECT_EQ(Text(option), u"ISOA4");
  EXPECT_EQ(isPrivate, 0);
  CComPtr<IXMLDOMNode> root;
  EXPECT_EQ(t.doc->GetRootElement(&root), S_OK) << "the root is found under either prefix";
}

// In the first two rows a searched namespace is the default one, which leaves no prefix to qualify
// names with. In the third the framework URI is not declared at all. In the last the declarations
// are fine, but the root is PrintCapabilities while PrintTicket was asked for, so no root is found
// to search.
TEST(CPrintTicketDoc, RefusesDocumentsItCannotQuery) {
  const std::u16string psf = Declare(u"psf", kPsfNamespaceUri);
  struct Case {
    const char* what;
    std::u16string xml;
    const WCHAR* root;
  } cases[] = {
      {"private namespace as the default namespace",
       TicketXml(u"", u"PrintTicket", psf + u" " + Declare(u"", kPrivateKeywordsNamespaceUri)),
       u"PrintTicket"},
      {"framework namespace as the default namespace",
       u"<PrintTicket " + Declare(u"", kPsfNamespaceUri) + u" version=\"1\"/>", u"PrintTicket"},
      {"root in another namespace", u"<psf:PrintTicket xmlns:psf=\"urn:other\"/>", u"PrintTicket"},
      {"root of another name", TicketXml(u"", u"PrintCapabilities"), u"PrintTicket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ConstructionResult(c.xml, c.root), E_FAIL);
  }
  // The null document is tried directly because ConstructionResult returns E_UNEXPECTED for a null
  // DOM before it reaches the constructor.
  EXPECT_EQ(CatchHresult([] { CPrintTicketDoc doc(u"PrintTicket", u"urn:x", nullptr); }),
            E_PENDING);
}

// Covers the ways an option can be named: by its name attribute with a private, keyword or third
// prefix, or by the value of an OptionName property. The last features of the body name nothing in
// different ways, and those must read as absent, not as an empty option.
TEST(CPrintTicketDoc, FeatureOptionNamesAndTheirNamespace) {
  const std::u16string body =
      kMediaBody +
      u"<psf:Feature name=\"psk:InputBin\"><psf:Option name=\"other:Tray9\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\">"
      u"<psf:Option name=\"psk:OneSided\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:PageOutputColor\">"
      u"<psf:ScoredProperty name=\"psk:OptionName\">"
      u"<psf:Value xsi:type=\"xsd:string\">psk:Monochrome</psf:Value></psf:ScoredProperty>"
      u"</psf:Feature>"
      u"<psf:Feature name=\"ns0000:JobStamp\"><psf:Option name=\"ns0000:On\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:Empty\"/>"
      u"<psf:Feature name=\"psk:EmptyName\"><psf:Option name=\"\"/></psf:Feature>"
      u"<psf:Feature name=\"psk:Nameless\"><psf:Option/></psf:Feature>";
  Ticket t(TicketXml(body));
  ASSERT_TRUE(t.doc);
  // Both prefixes are borrowed from the wrapper. That holds here because the test only reads, so
  // nothing replaces them while the table is in use.
  const WCHAR* psk = t.doc->PskPrefix();
  const WCHAR* priv = t.doc->PrivatePrefix();
  struct Case {
    const WCHAR* prefix;
    const WCHAR* feature;
    HRESULT hr;
    const WCHAR* option;
    INT isPrivate;
  } cases[] = {
      {psk, u"PageMediaSize", S_OK, u"CustomMediaSize", 1},
      {psk, u"PageOrientation", S_OK, u"Landscape", 0},
      {psk, u"InputBin", S_OK, u"other:Tray9", 0},  // a third prefix stays
      {psk, u"JobDuplexAllDocumentsContiguously", S_OK, u"OneSided", 0},
      {psk, u"PageOutputColor", S_OK, u"Monochrome", 0},  // OptionName value
      {priv, u"JobStamp", S_OK, u"On", 1},
      {psk, u"JobStamp", E_NOTFOUND, nullptr, 0},  // wrong namespace
      {psk, u"Empty", E_NOTFOUND, nullptr, 0},     // no option at all
      {psk, u"EmptyName", E_NOTFOUND, nullptr, 0}, // options that name nothing
      {psk, u"Nameless", E_NOTFOUND, nullptr, 0},
      {psk, u"PageScaling", E_NOTFOUND, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.feature));
    // A fresh string for each row, because GetFeatureOption is specified to set the output to null
    // first, not to free what it held.
    CComBSTR option;
    // Starting at -1 shows that the flag is written on failure as well: the E_NOTFOUND rows expect
    // 0.
    INT isPrivate = -1;
    EXPECT_EQ(t.doc->GetFeatureOption(c.prefix, c.feature, &option, &isPrivate), c.hr);
    EXPECT_EQ(Text(option), Text(c.option));
    EXPECT_EQ(isPrivate, c.isPrivate);
  }
}

// Watermark has an option of its own, ns0000:Text, which must not be taken for the option of a
// sub-feature. WatermarkColor has an Option with the text Red but no name; GetFeatureOption would
// accept such text, while the sub-feature query must report E_NOTFOUND.
TEST(CPrintTicketDoc, SubFeatureOptionNeedsANamedOption) {
  const std::u16string body =
      u"<psf:Feature name=\"ns0000:Watermark\">"
      u"<psf:Option name=\"ns0000:Text\"/>"
      u"<psf:Feature name=\"ns0000:WatermarkFont\"><psf:Option name=\"psk:Bold\"/></psf:Feature>"
      u"<psf:Feature name=\"ns0000:WatermarkColor\"><psf:Option>Red</psf:Option></psf:Feature>"
      u"<psf:Feature name=\"ns0000:WatermarkStyle\"><psf:Option name=\"\"/></psf:Feature>"
      u"</psf:Feature>";
  Ticket t(TicketXml(body));
  ASSERT_TRUE(t.doc);
  const WCHAR* priv = t.doc->PrivatePrefix();
  // A plain BSTR is reused across the calls on purpose: GetSubFeatureOption frees and nulls what
  // it finds there, so the stale text, and later Bold, are released by the following call.
  BSTR option = SysAllocString(u"stale");  // freed by the call
  INT isPrivate = -1;
  EXPECT_EQ(t.doc->GetSubFeatureOption(priv, u"Watermark", priv, u"WatermarkFont", &option,
                                       &isPrivate),
            S_OK);
  EXPECT_EQ(Text(option), u"Bold");
  EXPECT_EQ(isPrivate, 0);
  EXPECT_EQ(t.doc->GetSubFeatureOption(priv, u"Watermark", priv, u"WatermarkColor", &option,
                                       &isPrivate),
            E_NOTFOUND);
  EXPECT_EQ(option, nullptr);
  EXPECT_EQ(t.doc->GetSubFeatureOption(priv, u"Watermark", priv, u"WatermarkStyle", &option,
                                       &isPrivate),
            E_NOTFOUND);
  EXPECT_EQ(option, nullptr);
  EXPECT_EQ(t.doc->GetSubFeatureOption(priv, u"Watermark", priv, u"", &option, &isPrivate),
            E_INVALIDARG);
  // Releases whatever the last call left behind; SysFreeString accepts null.
  SysFreeString(option);
}

// The width is read in two hops: the ScoredProperty holds a ParameterRef to
// psk:PageMediaSizeMediaSizeWidth, and the ParameterInit of that name holds 100000. Width and
// height keep their ParameterInit on opposite sides of the feature, so a search that looked in one
// direction would fail one of them. For "  42abc", _wtoi skips the blanks and stops at the first
// letter, giving 42.
TEST(CPrintTicketDoc, ScoredPropertyValuesFollowParameterRefs) {
  Ticket t(TicketXml(kMediaBody));
  ASSERT_TRUE(t.doc);
  struct Case {
    const WCHAR* property;
    HRESULT hr;
    INT value;
  } cases[] = {
      {u"MediaSizeWidth", S_OK, 100000},   // ParameterInit before the feature
      {u"MediaSizeHeight", S_OK, 150000},  // ParameterInit after it
      {u"Sloppy", S_OK, 42},               // read as the C runtime reads integers
      {u"Dangling", E_NOTFOUND, -7},       // reference to no ParameterInit
      {u"MediaType", E_NOTFOUND, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.property));
    // The value -7 appears nowhere in the fixture, so finding it afterwards proves that a failed
    // read leaves the caller's number alone.
    INT value = -7;
    EXPECT_EQ(t.doc->GetScoredPropertyInt(u"PageMediaSize", c.property, &value), c.hr);
    EXPECT_EQ(value, c.value);
  }
  CComBSTR text;
  EXPECT_EQ(t.doc->GetScoredPropertyText(u"PageOrientation", u"MediaSizeWidth", &text),
            E_NOTFOUND)
      << "the property is looked for inside the named feature only";
}

// The two DocumentNUp copies refer to different parameters, PagesPerSheet and Direction, so
// handling only the first copy would leave a feature or a ParameterInit behind. PageScaling stands
// between them with a parameter of its own, to catch a removal that takes too much.
TEST(CPrintTicketDoc, RemoveFeatureTakesEveryCopyAndOnlyItsParameters) {
  const std::u16string body =
      u"<psf:Feature name=\"psk:DocumentNUp\"><psf:Option name=\"psk:Four\">"
      u"<psf:ScoredProperty name=\"psk:PagesPerSheet\">"
      u"<psf:ParameterRef name=\"psk:DocumentNUpPagesPerSheet\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:Custom\">"
      u"<psf:ScoredProperty name=\"psk:Scale\">"
      u"<psf:ParameterRef name=\"psk:PageScalingScale\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:Feature name=\"psk:DocumentNUp\"><psf:Option name=\"psk:Two\">"
      u"<psf:ScoredProperty name=\"psk:Direction\">"
      u"<psf:ParameterRef name=\"psk:DocumentNUpDirection\"/></psf:ScoredProperty>"
      u"</psf:Option></psf:Feature>"
      u"<psf:ParameterInit name=\"psk:DocumentNUpPagesPerSheet\">"
      u"<psf:Value xsi:type=\"xsd:integer\">4</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:PageScalingScale\">"
      u"<psf:Value xsi:type=\"xsd:integer\">50</psf:Value></psf:ParameterInit>"
      u"<psf:ParameterInit name=\"psk:DocumentNUpDirection\">"
      u"<psf:Value xsi:type=\"xsd:string\">RightBottom</psf:Value></psf:ParameterInit>";
  Ticket t(TicketXml(body));
  ASSERT_TRUE(t.doc);
  ASSERT_EQ(t.doc->RemoveFeature(u"DocumentNUp"), S_OK);
  const std::u16string after = XmlOf(t.dom);
  // The parameter names start with the feature's name as well, so this one count covers the
  // features, their ParameterRefs and their ParameterInits.
  EXPECT_EQ(CountOf(after, u"DocumentNUp"), 0u) << Utf8(after);
  // One occurrence is the ParameterRef inside PageScaling and the other is the ParameterInit it
  // names.
  EXPECT_EQ(CountOf(after, u"psk:PageScalingScale"), 2u) << "the other feature's parameter stays";
  EXPECT_EQ(t.doc->HasFeature(u"PageScaling"), S_OK);
  // Absence is reported differently by the two kinds of call: removing what is not there is
  // S_FALSE, a success code, while asking for it is E_NOTFOUND, a failure code.
  EXPECT_EQ(t.doc->RemoveFeature(u"DocumentNUp"), S_FALSE);
  EXPECT_EQ(t.doc->HasFeature(u"DocumentNUp"), E_NOTFOUND);
}

// The first PageMediaSizeData holds a nested ns0000:A and the second is empty. The counts of 1
// show that one copy was left, and the missing ns0000:A shows that it was the first that went,
// together with its content.
TEST(CPrintTicketDoc, RemovePropertyAndParameterInitTakeTheFirstOnly) {
  const std::u16string body =
      u"<psf:Property name=\"ns0000:PageMediaSizeData\"><psf:Property name=\"ns0000:A\"/>"
      u"</psf:Property><psf:Property name=\"ns0000:PageMediaSizeData\"/>"
      u"<psf:ParameterInit name=\"psk:Copies\"/><psf:ParameterInit name=\"psk:Copies\"/>";
  Ticket t(TicketXml(body));
  ASSERT_TRUE(t.doc);
  EXPECT_EQ(t.doc->RemoveProperty(u"PageMediaSizeData"), S_OK);
  EXPECT_EQ(t.doc->RemoveParameterInit(u"Copies"), S_OK);
  const std::u16string after = XmlOf(t.dom);
  EXPECT_EQ(CountOf(after, u"ns0000:PageMediaSizeData"), 1u);
  EXPECT_EQ(CountOf(after, u"ns0000:A"), 0u);
  EXPECT_EQ(CountOf(after, u"psk:Copies"), 1u);
  EXPECT_EQ(t.doc->RemoveProperty(u"Missing"), S_FALSE);
  EXPECT_EQ(t.doc->RemoveParameterInit(u"Missing"), S_FALSE);
}

// The wrapper is built with the other root name, and Property elements are reached through
// CXPathBuilder. The builder is not reset between calls: each step is appended to the query so
// far, so the same object first selects PageImageableSize and then the width inside it.
TEST(CPrintTicketDoc, CapabilitiesAnswerLikeATicket) {
  const std::u16string body =
      u"<psf:Property name=\"psk:PageImageableSize\">"
      u"<psf:Property name=\"psk:ImageableSizeWidth\">"
      u"<psf:Value xsi:type=\"xsd:integer\">215900</psf:Value></psf:Property>"
      u"</psf:Property>";
  Ticket t(TicketXml(body, u"PrintCapabilities"), u"PrintCapabilities");
  ASSERT_TRUE(t.doc);
  CXPathBuilder query(t.doc->PsfPrefix());
  ASSERT_EQ(query.AddProperty(t.doc->PskPrefix(), u"PageImageableSize"), S_OK);
  EXPECT_EQ(t.doc->HasNode(query.Query()), S_OK);
  ASSERT_EQ(query.AddProperty(t.doc->PskPrefix(), u"ImageableSizeWidth"), S_OK);
  INT width = 0;
  EXPECT_EQ(t.doc->GetNodeValueInt(query.Query(), &width), S_OK);
  EXPECT_EQ(width, 215900);
  // This third step narrows the width query to something that does not exist. Query() can match
  // nothing from here on, so the two checks below share it.
  ASSERT_EQ(query.AddProperty(t.doc->PskPrefix(), u"Nothing"), S_OK);
  EXPECT_EQ(t.doc->HasNode(query.Query()), E_NOTFOUND);
  EXPECT_EQ(t.doc->GetNodeValueInt(query.Query(), &width), E_NOTFOUND);
}

// Passing a null isPrivate does more than drop the flag: the private prefix is then left on the
// name, as the second row shows. The xpsk: row contains psk: at offset 1, so a search anywhere in
// the name would wrongly cut it.
TEST(CPrintTicketDoc, StripPrefix) {
  Ticket t(TicketXml(u""));
  ASSERT_TRUE(t.doc);
  struct Case {
    const WCHAR* name;
    bool askPrivate;
    HRESULT hr;
    const WCHAR* stripped;
    INT isPrivate;
  } cases[] = {
      {u"ns0000:CustomMediaSize", true, S_OK, u"CustomMediaSize", 1},
      {u"ns0000:CustomMediaSize", false, S_OK, u"ns0000:CustomMediaSize", 0},
      {u"psk:ISOA4", true, S_OK, u"ISOA4", 0},
      {u"other:ISOA4", true, S_OK, u"other:ISOA4", 0},
      {u"xpsk:ISOA4", true, S_OK, u"xpsk:ISOA4", 0},  // only at position 0
      {u"", true, E_INVALIDARG, u"", -1},
  };
  for (const Case& c : cases) {
    CComBSTR name(c.name);
    INT isPrivate = -1;
    EXPECT_EQ(t.doc->StripPrefix(&name, c.askPrivate ? &isPrivate : nullptr), c.hr);
    EXPECT_EQ(Text(name), Text(c.stripped));
    // Without the flag pointer the local keeps its -1, so there is nothing to compare.
    if (c.askPrivate) {
      EXPECT_EQ(isPrivate, c.isPrivate);
    }
  }
}

// Pins the argument errors callers can see, including the difference that an empty query is
// E_INVALIDARG for a single node but E_FAIL for a list.
TEST(CPrintTicketDoc, SelectionArgumentChecks) {
  Ticket t(TicketXml(kMediaBody));
  ASSERT_TRUE(t.doc);
  CComPtr<IXMLDOMNode> node;
  EXPECT_EQ(t.doc->SelectNode(u"", &node), E_INVALIDARG);
  CComPtr<IXMLDOMNodeList> nodes;
  EXPECT_EQ(t.doc->SelectNodes(u"", &nodes), E_FAIL);
  EXPECT_EQ(t.doc->HasNode(u""), E_INVALIDARG);
  EXPECT_EQ(t.doc->HasFeature(u""), E_INVALIDARG);
  EXPECT_EQ(t.doc->RemoveFeature(u""), E_INVALIDARG);
  // The unclosed bracket makes the query malformed; the error of the XML layer has to come through
  // unchanged.
  EXPECT_EQ(t.doc->SelectNode(u"//psf:Feature[", &node), XML_E_XPATH);

  // The media body has two options. The first in document order belongs to PageMediaSize, hence
  // the name expected below.
  ASSERT_EQ(t.doc->SelectNode(u"//psf:Option", &node), S_OK);
  CComBSTR name;
  EXPECT_EQ(t.doc->GetAttribute(node, u"name", &name), S_OK);
  EXPECT_EQ(Text(name), u"ns0000:CustomMediaSize");
  CComBSTR missing;
  EXPECT_EQ(t.doc->GetAttribute(node, u"missing", &missing), S_FALSE);
  EXPECT_EQ(missing, nullptr);
  // The variable still holds the option found above. A query without a match must clear it, or a
  // caller that treats S_FALSE as success would go on with the earlier node.
  EXPECT_EQ(t.doc->SelectNode(u"//psf:Nothing", &node), S_FALSE) << "the old node is released";
  EXPECT_EQ(node, nullptr);
}

// The Create calls hand out loose elements, so the test puts the tree together itself: the
// reference goes into the scored property, and the feature and the ParameterInit go under the
// root. AppendScoredProperty is the exception, since it inserts into the given parent.
TEST(CPrintTicketDoc, CreatedElementsReadBackAfterSerialisation) {
  Ticket t(TicketXml(u""));
  ASSERT_TRUE(t.doc);
  CComPtr<IXMLDOMNode> root;
  ASSERT_EQ(t.doc->GetRootElement(&root), S_OK);

  CComPtr<IXMLDOMElement> feature, option, scored, reference, init, property, value;
  ASSERT_EQ(t.doc->CreateFeatureWithOption(FALSE, u"PageMediaSize", TRUE, u"CustomMediaSize",
                                           &feature, &option),
            S_OK);
  // Reference and init are made in one call so that they carry the same name, which is how the
  // reader finds one from the other. The negative number checks that the sign survives formatting
  // and reading.
  ASSERT_EQ(t.doc->CreateIntParameter(u"PageMediaSizeMediaSizeWidth", -12, &reference, &init),
            S_OK);
  ASSERT_EQ(t.doc->AppendScoredProperty(t.doc->PskPrefix(), u"MediaSizeWidth", option, &scored),
            S_OK);
  ASSERT_EQ(scored->appendChild(reference, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(feature, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(init, nullptr), S_OK);
  // The text contains an ampersand and angle brackets, which must be escaped when written and
  // restored when read for the last check of this test to hold.
  ASSERT_EQ(t.doc->CreatePropertyWithValue(t.doc->PrivatePrefix(), u"JobOwner", u"string",
                                           u"A & B <c>", &property, &value),
            S_OK);
  ASSERT_EQ(root->appendChild(property, nullptr), S_OK);

  const std::u16string xml = XmlOf(t.dom);
  EXPECT_NE(xml.find(u"<psf:Value xsi:type=\"xsd:integer\">-12</psf:Value>"), std::u16string::npos)
      << Utf8(xml);
  // Parsing the written text again proves that the declarations and names are valid in the output,
  // and not merely present in the DOM in memory.
  Ticket reread(u"<?xml version=\"1.0\"?>" + xml);
  ASSERT_TRUE(reread.doc);
  CComBSTR name;
  INT isPrivate = 0;
  EXPECT_EQ(reread.doc->GetFeatureOption(reread.doc->PskPrefix(), u"PageMediaSize", &name,
                                         &isPrivate),
            S_OK);
  EXPECT_EQ(Text(name), u"CustomMediaSize");
  EXPECT_EQ(isPrivate, 1);
  INT width = 0;
  EXPECT_EQ(reread.doc->GetScoredPropertyInt(u"PageMediaSize", u"MediaSizeWidth", &width), S_OK);
  EXPECT_EQ(width, -12);
  CXPathBuilder owner(reread.doc->PsfPrefix());
  ASSERT_EQ(owner.AddProperty(reread.doc->PrivatePrefix(), u"JobOwner"), S_OK);
  CComBSTR text;
  EXPECT_EQ(reread.doc->GetNodeValueText(owner.Query(), &text), S_OK);
  EXPECT_EQ(Text(text), u"A & B <c>");
}

TEST(CPrintTicketDoc, CreatingDeclaresMissingNamespaces) {
  // Only the framework namespace is declared: the keywords, private, schema
  // and schema-instance namespaces the new elements need are added.
  Ticket t(TicketXml(u"", u"PrintTicket", Declare(u"psf", kPsfNamespaceUri)));
  ASSERT_TRUE(t.doc);
  EXPECT_EQ(t.doc->PskPrefix(), nullptr);
  CComPtr<IXMLDOMNode> root;
  ASSERT_EQ(t.doc->GetRootElement(&root), S_OK);
  CComPtr<IXMLDOMElement> feature, option, scored;
  // TRUE puts the feature in the private namespace and FALSE puts the option in the keywords
  // namespace, so this one call needs both prefixes and has to declare them first.
  ASSERT_EQ(t.doc->CreateFeatureWithOption(TRUE, u"JobStamp", FALSE, u"On", &feature, &option),
            S_OK);
  // PskPrefix() is still null before the feature is created, so this call must come after it. The
  // integer value carries an xsi:type, which brings in the two schema namespaces.
  ASSERT_EQ(t.doc->CreateIntScoredProperty(t.doc->PskPrefix(), u"Level", 3, &scored, nullptr),
            S_OK);
  ASSERT_EQ(option->appendChild(scored, nullptr), S_OK);
  ASSERT_EQ(root->appendChild(feature, nullptr), S_OK);
  EXPECT_EQ(Text(t.doc->PskPrefix()), u"psk:");
  EXPECT_EQ(Text(t.doc->PrivatePrefix()), u"ns0000:");

  Ticket reread(u"<?xml version=\"1.0\"?>" + XmlOf(t.dom));
  ASSERT_TRUE(reread.doc);
  EXPECT_EQ(Text(reread.doc->XsiPrefix()), u"xsi:");
  EXPECT_EQ(Text(reread.doc->XsdPrefix()), u"xsd:");
  CComBSTR name;
  // No private flag is requested, so a private prefix would stay on the name; On comes back bare
  // because the option was created with the keywords prefix.
  EXPECT_EQ(reread.doc->GetFeatureOption(reread.doc->PrivatePrefix(), u"JobStamp", &name, nullptr),
            S_OK);
  EXPECT_EQ(Text(name), u"On");
  CComPtr<IXMLDOMNode> value;
  ASSERT_EQ(reread.doc->SelectNode(u"//psf:Value", &value), S_OK);
  CComBSTR type;
  EXPECT_EQ(reread.doc->GetAttribute(value, u"xsi:type", &type), S_OK);
  EXPECT_EQ(Text(type), u"xsd:integer");
}

// A prefix the new elements would like (ns0000, psk, xsi, xsd) may already
// name another namespace on the root: the new declaration takes a free
// prefix, and what the ticket said with the taken one keeps its meaning.
TEST(CPrintTicketDoc, CreatingKeepsPrefixesThatNameOtherNamespaces) {
  const WCHAR kOther[] = u"urn:example:other";
  const std::u16string psf = Declare(u"psf", kPsfNamespaceUri);
  struct Case {
    const char* what;
    std::u16string declarations;
    const WCHAR* taken;     // the prefix the ticket already uses
    const WCHAR* takenUri;  // what it names there
  } cases[] = {
      {"ns0000 names another namespace", psf + u" " + Declare(u"ns0000", kOther), u"ns0000", kOther},
      {"ns0000 names the keywords",
       psf + u" " + Declare(u"ns0000", kPskNamespaceUri) + u" " + Declare(u"xsi", kXsiNamespaceUri) +
           u" " + Declare(u"xsd", kXsdNamespaceUri),
       u"ns0000", kPskNamespaceUri},
      {"psk names another namespace", psf + u" " + Declare(u"psk", kOther), u"psk", kOther},
      {"xsi names another namespace", psf + u" " + Declare(u"xsi", kOther), u"xsi", kOther},
      {"xsd names another namespace", psf + u" " + Declare(u"xsd", kOther), u"xsd", kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string taken = std::u16string(c.taken) + u":";
    // The prefix stands inside attribute values, which the XML parser treats as plain text. If the
    // wrapper bound the taken prefix to another URI, the document would still load, but these
    // names would silently change their meaning.
    Ticket t(TicketXml(u"<psf:Feature name=\"" + taken + u"PageMediaSize\"><psf:Option name=\"" +
                       taken + u"ISOA4\"/></psf:Feature>",
                       u"PrintTicket", c.declarations));
    ASSERT_TRUE(t.doc);
    CComPtr<IXMLDOMNode> root;
    ASSERT_EQ(t.doc->GetRootElement(&root), S_OK);
    CComPtr<IXMLDOMElement> feature, option, scored;
    ASSERT_EQ(t.doc->CreateFeatureWithOption(TRUE, u"JobStamp", FALSE, u"On", &feature, &option), S_OK);
    ASSERT_EQ(t.doc->CreateIntScoredProperty(t.doc->PskPrefix(), u"Level", 3, &scored, nullptr), S_OK);
    ASSERT_EQ(option->appendChild(scored, nullptr), S_OK);
    ASSERT_EQ(root->appendChild(feature, nullptr), S_OK);

    const std::u16string xml = XmlOf(t.dom);
    Ticket reread(u"<?xml version=\"1.0\"?>" + xml);
    ASSERT_TRUE(reread.doc) << Utf8(xml);
    // The taken prefix still names what it named.
    CComBSTR prefix;
    EXPECT_EQ(reread.doc->FindPrefix(c.takenUri, &prefix), S_OK) << Utf8(xml);
    EXPECT_EQ(Text(prefix), taken) << Utf8(xml);
    CComBSTR old;
    EXPECT_EQ(reread.doc->GetFeatureOption(prefix, u"PageMediaSize", &old, nullptr), S_OK);
    // When the taken prefix names the keywords it is stripped and leaves ISOA4. Otherwise it is a
    // third prefix and stays: in the psk row the result is psk:ISOA4, because the keywords
    // namespace now has a different prefix.
    EXPECT_EQ(Text(old), Text(c.takenUri) == kPskNamespaceUri ? u"ISOA4" : taken + u"ISOA4");
    // The new elements are in the namespaces they were made for.
    for (const WCHAR* p : {reread.doc->PskPrefix(), reread.doc->PrivatePrefix(),
                           reread.doc->XsiPrefix(), reread.doc->XsdPrefix()}) {
      EXPECT_FALSE(Text(p).empty()) << Utf8(xml);
      // In the keywords row PskPrefix() is rightly the taken ns0000:, so the comparison is skipped
      // there. In the other rows none of the four prefixes may be the taken one.
      if (Text(c.takenUri) != kPskNamespaceUri) {
        EXPECT_NE(Text(p), taken) << Utf8(xml);
      }
    }
    CComBSTR stamp;
    INT isPrivate = 0;
    EXPECT_EQ(reread.doc->GetFeatureOption(reread.doc->PrivatePrefix(), u"JobStamp", &stamp, &isPrivate), S_OK);
    EXPECT_EQ(Text(stamp), u"On");
    EXPECT_EQ(isPrivate, 0);
    CXPathBuilder level(reread.doc->PsfPrefix());
    ASSERT_EQ(level.AddScoredProperty(reread.doc->PskPrefix(), u"Level"), S_OK);
    INT value = 0;
    EXPECT_EQ(reread.doc->GetNodeValueInt(level.Query(), &value), S_OK);
    EXPECT_EQ(value, 3);
    CComPtr<IXMLDOMNode> typed;
    ASSERT_EQ(reread.doc->SelectNode(u"//psf:Value", &typed), S_OK);
    CComBSTR type;
    // The attribute name is built from the discovered prefix because a literal xsi:type would miss
    // in the row where xsi already names something else.
    EXPECT_EQ(reread.doc->GetAttribute(typed, Concat({reread.doc->XsiPrefix(), u"type"}), &type), S_OK);
    EXPECT_EQ(Text(type), Text(reread.doc->XsdPrefix()) + u"integer");
  }
}

TEST(CXPathBuilder, QueryText) {
  CXPathBuilder query(u"psf:");
  ASSERT_EQ(query.AddFeature(u"psk:", u"PageMediaSize"), S_OK);
  EXPECT_EQ(Text(query.Query()), u"//psf:Feature[@name = \"psk:PageMediaSize\"]");
  // A union in XPath joins complete paths, so the builder has to repeat the query so far on both
  // sides of the bar. Option and ScoredProperty are added as direct children with a single slash,
  // which keeps options of nested features out.
  ASSERT_EQ(query.AddOptionOrOptionName(u"psk:"), S_OK);
  EXPECT_EQ(Text(query.Query()),
            u"//psf:Feature[@name = \"psk:PageMediaSize\"]/psf:Option | "
            u"//psf:Feature[@name = \"psk:PageMediaSize\"]/psf:ScoredProperty"
            u"[@name = \"psk:OptionName\"]/psf:Value");

  CXPathBuilder steps(u"f:");
  ASSERT_EQ(steps.AddProperty(u"ns0000:", u"PageMediaSizeData"), S_OK);
  // A null prefix here and an empty one in the next step both produce the bare name. These steps
  // are joined with a double slash, so they match at any depth below the one before.
  ASSERT_EQ(steps.AddScoredProperty(nullptr, u"Plain"), S_OK);
  ASSERT_EQ(steps.AddParameterInit(u"", u"Init"), S_OK);
  EXPECT_EQ(Text(steps.Query()),
            u"//f:Property[@name = \"ns0000:PageMediaSizeData\"]"
            u"//f:ScoredProperty[@name = \"Plain\"]//f:ParameterInit[@name = \"Init\"]");
  // Names are written between double quotes in the query, so a quote within the name would end the
  // literal early; the builder refuses it.
  EXPECT_EQ(steps.AddFeature(u"psk:", u"Bad\"Name"), E_INVALIDARG);
}

// With no framework prefix the calls differ: the feature, scored property and option steps fail,
// while the property and ParameterInit steps report S_OK and add nothing. A caller that checks
// only those results learns of it when the null query is used.
TEST(CXPathBuilder, WithoutAFrameworkPrefix) {
  CXPathBuilder query(u"");
  EXPECT_EQ(query.AddFeature(u"psk:", u"A"), E_FAIL);
  EXPECT_EQ(query.AddScoredProperty(u"psk:", u"A"), E_FAIL);
  EXPECT_EQ(query.AddOptionOrOptionName(u"psk:"), E_FAIL);
  EXPECT_EQ(query.AddProperty(u"psk:", u"A"), S_OK);
  EXPECT_EQ(query.AddParameterInit(u"psk:", u"A"), S_OK);
  EXPECT_EQ(query.Query(), nullptr) << "nothing appended, so selection refuses the query";
}

// Stands in for the buffer's realloc function; returning null makes a request for memory look like
// exhaustion.
void* RefuseMemory(void*, size_t) { return nullptr; }

TEST(CPrintTicketDoc, OutOfMemoryBecomesAnHresult) {
  Ticket t(TicketXml(kMediaBody));
  ASSERT_TRUE(t.doc);
  // The replacement outlives this test unless it is undone. The two results are therefore stored
  // and checked after the old function is back, because a failing ASSERT in between would return
  // early and leave later tests without memory.
  BufferReallocFunction previous = SetBufferReallocForTesting(RefuseMemory);
  CComBSTR option;
  const HRESULT featureResult = t.doc->GetFeatureOption(t.doc->PskPrefix(), u"PageMediaSize",
                                                        &option, nullptr);
  const HRESULT removeResult = t.doc->RemoveFeature(u"PageMediaSize");
  SetBufferReallocForTesting(previous);
  EXPECT_EQ(featureResult, E_OUTOFMEMORY);
  EXPECT_EQ(removeResult, E_OUTOFMEMORY);
  // Runs with the normal allocator again. RemoveFeature must fail before it detaches anything, so
  // a caller that gets E_OUTOFMEMORY still has the whole feature.
  EXPECT_EQ(t.doc->HasFeature(u"PageMediaSize"), S_OK) << "nothing was removed";
}

}  // namespace
