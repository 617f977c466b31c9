/*
 * Drives Provider::Merge with whole tickets as text and checks the ticket that comes out, so
 * parsing, merging, completion from defaults, scope filtering and writing are tested together. The
 * fixture holds a provider and its default ticket as the base; a test may assign another base
 * before it merges. Results are read back through OptionOf, ScoredOf and XPath. The HRESULT tells
 * apart a plain merge, a merge with a conflict resolved, and a refusal with the format code of the
 * faulty stream.
 */
#include "platform/ptprovider/ticket_merge.h"

#include <gtest/gtest.h>

#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider_testing;

// K: is a placeholder, not a declared prefix; WithPrefix swaps in the one a test wants.
const char kA4[] =
    "<psf:Feature name=\"K:PageMediaSize\"><psf:Option name=\"K:ISOA4\"/></psf:Feature>";

// `depth` nested private properties.
std::string Nested(int depth) {
  // Opening and closing tags are written in two runs, so each property encloses the next. Below a
  // root at depth 0, the 33rd of 40 is the first one past the parser's limit of 32.
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<psf:Property name=\"ns0000:P\">";
  for (int i = 0; i < depth; ++i) s += "</psf:Property>";
  return s;
}

std::string WithPrefix(std::string body, const std::string& prefix) {
  // Each search resumes at the colon just written. Starting again from the match would not end if
  // the prefix were itself K, since the replaced text would match once more.
  for (size_t at = body.find("K:"); at != std::string::npos; at = body.find("K:", at + prefix.size()))
    body.replace(at, 2, prefix + ":");
  return body;
}

class MergeTest : public ::testing::Test {
 protected:
  Provider provider;
  std::string base = provider.DefaultTicket();
  std::string Merge(const std::string& delta, HRESULT* hr, EPrintTicketScope scope = kPTJobScope) {
    return provider.Merge(base, &delta, scope, hr);
  }
};

// The delta's names resolve through its own declarations, whatever the prefixes.
TEST_F(MergeTest, DeltaReplacesFeatureWhateverPrefixesBothUse) {
  // Rows two and three swap the roles of prefixes the writer reserves: ns0000 stands for the
  // keywords in one, psk for the private names in the other. Matching on prefix text would pair
  // the wrong elements; matching on namespace and local name does not.
  struct Case {
    const char* keywords;
    const char* privatePrefix;
  } cases[] = {{"psk", "ns0000"}, {"ns0000", "priv"}, {"k", "psk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keywords);
    std::string privateFeature = std::string("<psf:Feature name=\"") + c.privatePrefix +
                                 ":JobSettingData\"><psf:Option name=\"" + c.privatePrefix + ":On\"/></psf:Feature>";
    std::string delta = Ticket(WithPrefix(kA4, c.keywords) + privateFeature, c.keywords, c.privatePrefix);
    HRESULT hr;
    std::string out = Merge(delta, &hr);
    ASSERT_EQ(hr, S_PT_NO_CONFLICT);
    EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:ISOA4");
    // kA4 carries no sizes, so these are filled in for ISOA4, in thousandths of a millimetre:
    // 210000 is 210 mm.
    EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeWidth"), "210000");
    EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeHeight"), "297000");
    EXPECT_EQ(XPath(out, "count(//psf:Feature[@name='psk:PageMediaSize'])"), "1");
    EXPECT_EQ(XPath(out, "/psf:PrintTicket/psf:Feature[@name='ns0000:JobSettingData']/psf:Option/@name"),
              "ns0000:On");
  }
}

TEST_F(MergeTest, BaseWithForeignPrefixesMergesAndComesOutInHouseStyle) {
  // Here ns0000 means the keywords and p the private namespace. Parsing resolves both, so the
  // writer can hand out its own prefixes: ns0000:PageMediaSize comes out as psk:PageMediaSize and
  // p:TransverseMode as ns0000:TransverseMode.
  base = Ticket(WithPrefix(kA4, "ns0000") +
                    "<psf:Property name=\"p:PageMediaSizeData\"><psf:Property name=\"p:TransverseMode\">"
                    "<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>",
                "ns0000", "p");
  std::string delta = Ticket(WithPrefix(
      "<psf:Feature name=\"K:PageOrientation\"><psf:Option name=\"K:Landscape\"/></psf:Feature>", "psk"));
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  ASSERT_TRUE(SUCCEEDED(hr));
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(out, "PageOrientation"), "psk:Landscape");
  EXPECT_EQ(XPath(out, "//psf:Property[@name='ns0000:PageMediaSizeData']/psf:Property[@name='ns0000:TransverseMode']/psf:Value"),
            "On");
  EXPECT_EQ(XPath(out, "//psf:Value[. = 'On']/@xsi:type"), "xsd:string");
  for (const char* prefix : {"psf", "psk", "xsi", "xsd", "ns0000"})
    EXPECT_NE(out.find(std::string("xmlns:") + prefix + "=\""), std::string::npos) << prefix;
}

TEST_F(MergeTest, PrivateAndUnknownNamespacesPassThroughFromBaseAndDelta) {
  // The prefix other is declared on the Feature itself, not on the root. Its Option relies on that
  // inherited declaration, so resolving a name has to search the enclosing elements.
  base = Ticket(
      "<psf:Feature name=\"ns0000:PageWatermarkData\"><psf:Option name=\"ns0000:Text\">"
      "<psf:ScoredProperty name=\"ns0000:Angle\"><psf:Value xsi:type=\"xsd:integer\">45</psf:Value>"
      "</psf:ScoredProperty></psf:Option></psf:Feature>"
      "<psf:Feature name=\"other:Stapling\" xmlns:other=\"urn:example:finishing\">"
      "<psf:Option name=\"other:TopLeft\"/></psf:Feature>");
  std::string delta = Ticket(
      "<psf:Property name=\"ns0000:JobInfo\"><psf:Property name=\"ns0000:UserName\">"
      "<psf:Value xsi:type=\"xsd:string\">A &amp; B</psf:Value></psf:Property></psf:Property>");
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  ASSERT_TRUE(SUCCEEDED(hr));
  EXPECT_EQ(XPath(out, "//psf:Feature[@name='ns0000:PageWatermarkData']//psf:ScoredProperty[@name='ns0000:Angle']/psf:Value"),
            "45");
  // The ampersand is decoded on parsing, escaped on writing and decoded again for XPath, so the
  // plain character is expected.
  EXPECT_EQ(XPath(out, "//psf:Property[@name='ns0000:UserName']/psf:Value"), "A & B");
  // The unknown namespace keeps its prefix, declared at the root.
  EXPECT_EQ(XPath(out, "//psf:Feature[@name='other:Stapling']/psf:Option/@name"), "other:TopLeft");
  EXPECT_NE(out.find("xmlns:other=\"urn:example:finishing\""), std::string::npos);
}

// A namespace URI written with a reference (&amp;) is the URI of its
// characters: the merged ticket writes it once escaped and validates again.
TEST_F(MergeTest, NamespaceUrisWithReferencesPassThroughUnchanged) {
  std::string delta = Ticket("<psf:Feature name=\"q:Fold\" xmlns:q=\"urn:example:a&amp;b\">"
                             "<psf:Option name=\"q:Half\"/></psf:Feature>");
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  ASSERT_TRUE(SUCCEEDED(hr));
  EXPECT_NE(out.find("=\"urn:example:a&amp;b\""), std::string::npos) << out;
  std::string message;
  // Feeding the output back as the base, with no delta, shows that it parses: a raw ampersand in
  // the declaration would not be well-formed.
  provider.Merge(out, nullptr, kPTJobScope, &hr, &message);
  EXPECT_TRUE(SUCCEEDED(hr)) << message;
}

TEST_F(MergeTest, ParametersAndPropertiesAreReplacedByName) {
  base = Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>"
      "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">100000</psf:Value></psf:ParameterInit>"
      "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">200000</psf:Value></psf:ParameterInit>"
      "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">3</psf:Value></psf:ParameterInit>"
      "<psf:Property name=\"ns0000:JobInfo\"><psf:Value xsi:type=\"xsd:string\">old</psf:Value></psf:Property>");
  // The delta names the width but not the height, so a size of 100000 by 200000 becomes 150000 by
  // 200000: one side from the delta, one from the base. The feature itself is untouched, as it
  // only refers to the two parameters.
  std::string delta = Ticket(
      "<psf:ParameterInit name=\"k:PageMediaSizeMediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">150000</psf:Value></psf:ParameterInit>"
      "<psf:ParameterInit name=\"k:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">5</psf:Value></psf:ParameterInit>"
      "<psf:Property name=\"p:JobInfo\"><psf:Value xsi:type=\"xsd:string\">new</psf:Value></psf:Property>",
      "k", "p");
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  ASSERT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:CustomMediaSize");
  EXPECT_EQ(XPath(out, "//psf:ParameterInit[@name='psk:PageMediaSizeMediaSizeWidth']/psf:Value"), "150000");
  EXPECT_EQ(XPath(out, "//psf:ParameterInit[@name='psk:PageMediaSizeMediaSizeHeight']/psf:Value"), "200000");
  EXPECT_EQ(XPath(out, "//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value"), "5");
  EXPECT_EQ(XPath(out, "count(//psf:ParameterInit[@name='psk:JobCopiesAllDocuments'])"), "1");
  EXPECT_EQ(XPath(out, "//psf:Property[@name='ns0000:JobInfo']/psf:Value"), "new");
}

// Options the printer lacks become its defaults; the rest of the ticket stays.
TEST_F(MergeTest, OptionsThePrinterLacksFallBackToItsDefaults) {
  // Rows differ in why the option is unusable: a size the printer does not offer, a custom size
  // without dimensions, a local name in the wrong namespace (ns0000:Collated, psk:Tray1) or in the
  // wrong letter case (portrait).
  struct Case {
    const char* feature;
    const char* option;
    const char* expected;
  } cases[] = {
      {"PageMediaSize", "psk:ISOA0", "psk:NorthAmericaLetter"},
      {"PageMediaSize", "psk:CustomMediaSize", "psk:NorthAmericaLetter"},  // no sizes given
      {"PageInputBin", "ns0000:Tray5", "psk:AutoSelect"},
      {"PageInputBin", "psk:Tray1", "psk:AutoSelect"},  // trays are private names
      {"PageResolution", "ns0000:Resolution1200x1200", "ns0000:Resolution600x600"},
      {"PageOutputColor", "psk:Color", "psk:Grayscale"},
      {"PageOrientation", "psk:portrait", "psk:Portrait"},
      {"JobDuplexAllDocumentsContiguously", "psk:TwoSidedSideways", "psk:OneSided"},
      {"JobCollateAllDocuments", "ns0000:Collated", "psk:Collated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.feature) + " " + c.option);
    // PageMirrorImage rides along in each delta with a valid option. It has to survive, which
    // shows that one bad option does not discard the rest.
    std::string delta = Ticket(std::string("<psf:Feature name=\"psk:") + c.feature + "\"><psf:Option name=\"" +
                               c.option + "\"/></psf:Feature>" +
                               "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>");
    HRESULT hr;
    std::string out = Merge(delta, &hr);
    EXPECT_EQ(hr, S_PT_CONFLICT_RESOLVED);
    EXPECT_EQ(OptionOf(out, c.feature), c.expected);
    EXPECT_EQ(OptionOf(out, "PageMirrorImage"), "psk:MirrorImageWidth");
  }
}

TEST_F(MergeTest, CopiesOutOfRangeAreClamped) {
  // These are valid 32-bit integers, so they pass the parser and are only then brought into 1 to
  // 999; a number beyond 32 bits is a format error instead. The first pair fixes the type for the
  // bare braces after it.
  for (auto [given, expected] : {std::pair{"5000", "999"}, {"0", "1"}, {"-4", "1"}}) {
    std::string delta = Ticket(std::string("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">") +
                               given + "</psf:Value></psf:ParameterInit>");
    HRESULT hr;
    std::string out = Merge(delta, &hr);
    EXPECT_EQ(hr, S_PT_CONFLICT_RESOLVED) << given;
    EXPECT_EQ(XPath(out, "//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value"), expected) << given;
  }
}

TEST_F(MergeTest, CustomSizeIsKeptWithinThePrintersLimitsOnly) {
  auto delta = [](int w, int h) {
    return Ticket(
        "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
        "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>"
        "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:ParameterRef name=\"psk:PageMediaSizeMediaSizeHeight\"/></psf:ScoredProperty>"
        "</psf:Option></psf:Feature>"
        "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">" +
        std::to_string(w) + "</psf:Value></psf:ParameterInit>"
        "<psf:ParameterInit name=\"psk:PageMediaSizeMediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">" +
        std::to_string(h) + "</psf:Value></psf:ParameterInit>");
  };
  HRESULT hr;
  std::string out = Merge(delta(100000, 150000), &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:CustomMediaSize");
  out = Merge(delta(100000, 900000), &hr);  // taller than the printer takes
  // Unlike copies, a size out of range is not clamped: one side too long, 900 mm, drops the custom
  // option for the default media.
  EXPECT_EQ(hr, S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:NorthAmericaLetter");
}

TEST_F(MergeTest, KnownMediaKeepsItsSizeTurnedForTransverseFeed) {
  auto delta = [](const char* option, int w, int h) {
    return Ticket(std::string("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:") + option +
                  "\"><psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">" +
                  std::to_string(w) +
                  "</psf:Value></psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\">"
                  "<psf:Value xsi:type=\"xsd:integer\">" +
                  std::to_string(h) + "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>");
  };
  // Both orders of a listed size are kept: A4 is 210000 by 297000 and Letter 215900 by 279400,
  // which is 8.5 by 11 inches at 25400 to the inch. 300000 by 200000 fits neither order, so the
  // name wins and the numbers are replaced.
  const struct {
    const char* option;
    int w, h;
    const char *outW, *outH;
  } cases[] = {
      {"ISOA4", 297000, 210000, "297000", "210000"},   // turned: kept
      {"ISOA4", 210000, 297000, "210000", "297000"},   // as listed
      {"ISOA4", 300000, 200000, "210000", "297000"},   // neither: the printer's size
      {"NorthAmericaLetter", 279400, 215900, "279400", "215900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    HRESULT hr;
    std::string out = Merge(delta(c.option, c.w, c.h), &hr);
    EXPECT_TRUE(SUCCEEDED(hr));
    EXPECT_EQ(OptionOf(out, "PageMediaSize"), std::string("psk:") + c.option);
    EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeWidth"), c.outW);
    EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeHeight"), c.outH);
  }
}

TEST_F(MergeTest, KnownMediaGetsThePrintersSizeAndUnnamedSizesAreRecognised) {
  // The Option has no name, which the parser allows. The size misses A5, 148000 by 210000, by 100
  // on each side, a tenth of a millimetre; it is recognised, named ISOA5 and set to the exact
  // numbers.
  std::string delta = Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option>"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">148100</psf:Value></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">209900</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>");
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:ISOA5");
  EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeWidth"), "148000");
  EXPECT_EQ(ScoredOf(out, "PageMediaSize", "MediaSizeHeight"), "210000");
}

TEST_F(MergeTest, ScopeKeepsOnlyTheFeaturesOfThatScope) {
  // Each flag tells whether elements of that width should remain: the job scope keeps all three,
  // the document scope drops Job names, the page scope drops Document names as well.
  struct Case {
    EPrintTicketScope scope;
    bool job, document, page;
  } cases[] = {{kPTJobScope, true, true, true},
               {kPTDocumentScope, false, true, true},
               {kPTPageScope, false, false, true}};
  // JobSettingData starts with Job but lies in the private namespace, so ScopeOf gives -1 and no
  // scope removes it. DocumentDuplex ranks 1 and goes only when the scope is the page.
  std::string delta = Ticket(
      "<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option name=\"psk:TwoSidedLongEdge\"/></psf:Feature>"
      "<psf:Feature name=\"ns0000:JobSettingData\"><psf:Option name=\"ns0000:On\"/></psf:Feature>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    HRESULT hr;
    std::string out = Merge(delta, &hr, c.scope);
    ASSERT_TRUE(SUCCEEDED(hr));
    EXPECT_EQ(OptionOf(out, "JobDuplexAllDocumentsContiguously").empty(), !c.job);
    // Scope applies to parameters as well as features, since the rank is read from the name and
    // not from the kind of element.
    EXPECT_EQ(XPath(out, "count(//psf:ParameterInit[@name='psk:JobCopiesAllDocuments'])"), c.job ? "1" : "0");
    EXPECT_EQ(OptionOf(out, "DocumentDuplex").empty(), !c.document);
    EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:NorthAmericaLetter");
    EXPECT_EQ(XPath(out, "//psf:Feature[@name='ns0000:JobSettingData']/psf:Option/@name"), "ns0000:On");
  }
}

TEST_F(MergeTest, MissingPrinterFeaturesAreCompletedFromItsDefaults) {
  // With an empty base and a delta that names only the media, the other features checked below
  // come from the printer's defaults. Filling such gaps is not reported as a conflict.
  base = Ticket("");
  std::string delta = Ticket(WithPrefix(kA4, "psk"));
  HRESULT hr;
  std::string out = Merge(delta, &hr);
  ASSERT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(out, "PageOrientation"), "psk:Portrait");
  EXPECT_EQ(OptionOf(out, "PageInputBin"), "psk:AutoSelect");
  EXPECT_EQ(ScoredOf(out, "PageResolution", "ResolutionX"), "600");
  EXPECT_EQ(OptionOf(out, "JobDuplexAllDocumentsContiguously"), "psk:OneSided");
}

TEST_F(MergeTest, NullDeltaValidatesTheBaseAlone) {
  // Tray2 is not the default AutoSelect, so finding it in the output shows the base was kept and
  // not rebuilt from defaults.
  base = Ticket("<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"ns0000:Tray2\"/></psf:Feature>");
  HRESULT hr;
  std::string out = provider.Merge(base, nullptr, kPTJobScope, &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageInputBin"), "ns0000:Tray2");
}

// Faulty tickets fail with the format code of the stream they came in, and a message.
TEST_F(MergeTest, BadTicketsFailWithAFormatErrorAndAMessage) {
  // 200000 bytes is more than the 16384 allowed for one text or attribute value. As a name it is
  // stopped by that same value limit, before the check on name length.
  const std::string huge(200000, 'x');
  std::string crowded = "<psf:Feature name=\"psk:PageMediaSize\"";
  // The loop runs to 256 inclusive and writes a0 to a256, 257 attributes; with name that is 258,
  // over the limit of 256.
  for (int i = 0; i <= 256; ++i) crowded += " a" + std::to_string(i) + "=\"\"";
  crowded += "/>";
  // The fragment in inMessage makes sure each row is refused for its own reason. The two integers
  // fail at different steps: 99999999999999999999 overflows the 64-bit conversion, while
  // 2147483648 converts and is then one above the 32-bit maximum.
  struct Case {
    const char* what;
    std::string text;
    const char* inMessage;
  } cases[] = {
      {"not XML", "this is not a ticket", "well-formed"},
      {"truncated", Ticket(kA4).substr(0, 300), "well-formed"},
      {"empty", "", "empty"},
      {"wrong root", "<psf:PrintCapabilities xmlns:psf=\"" + std::string(kPsfNamespaceUtf8) + "\"/>", "root"},
      {"root outside the framework", "<PrintTicket/>", "root"},
      {"document type", "<!DOCTYPE t [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" + Ticket("&b;"),
       "document type"},
      {"external entity", "<!DOCTYPE t SYSTEM \"file:///etc/passwd\">" + Ticket(""), "document type"},
      {"undefined entity", Ticket("&nothing;"), "well-formed"},
      {"huge integer", Ticket("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">"
                              "99999999999999999999</psf:Value></psf:ParameterInit>"), "out of range"},
      {"integer beyond 32 bits", Ticket("<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">"
                                        "2147483648</psf:Value></psf:ParameterInit>"), "out of range"},
      {"giant string", Ticket("<psf:Property name=\"ns0000:JobInfo\"><psf:Value xsi:type=\"xsd:string\">" + huge +
                              "</psf:Value></psf:Property>"), "longer"},
      {"giant name", Ticket("<psf:Feature name=\"psk:" + huge + "\"/>"), "too long"},
      {"undeclared prefix", Ticket("<psf:Feature name=\"nope:PageMediaSize\"/>"), "undeclared prefix"},
      // Written out with the prefixes every ticket declares, these would
      // name another attribute or element than they did.
      {"undeclared attribute prefix", Ticket("<psf:Property name=\"ns0000:P\"><psf:Value nope:type=\"xsd:string\">a"
                                             "</psf:Value></psf:Property>"), "undeclared prefix"},
      {"undeclared element prefix", Ticket("<psf:Property name=\"ns0000:P\"><nope:Thing/></psf:Property>"),
       "undeclared prefix"},
      {"feature without name", Ticket("<psf:Feature><psf:Option/></psf:Feature>"), "without a name"},
      {"unknown framework element", Ticket("<psf:Gadget name=\"psk:X\"/>"), "unknown element"},
      {"option at the root", Ticket("<psf:Option name=\"psk:ISOA4\"/>"), "not allowed"},
      {"deep nesting", Ticket(Nested(40)), "deeply"},
      {"too many attributes", Ticket(crowded), "more than 256 attributes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT hr;
    std::string message;
    // With a good ticket on the other side, the returned code can only be due to the faulty one.
    std::string good = Ticket("");
    provider.Merge(c.text, &good, kPTJobScope, &hr, &message);
    EXPECT_EQ(hr, E_PRINTTICKET_FORMAT);
    EXPECT_NE(message.find("base ticket"), std::string::npos) << message;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    // The same text as a delta gives the other code. The empty row counts here too: an empty delta
    // is a faulty ticket, while a null pointer means no delta.
    provider.Merge(good, &c.text, kPTJobScope, &hr, &message);
    EXPECT_EQ(hr, E_DELTA_PRINTTICKET_FORMAT);
    EXPECT_NE(message.find("delta ticket"), std::string::npos) << message;
  }
}

TEST_F(MergeTest, OversizedStreamIsRefusedBeforeParsing) {
  // The spaces alone fill the limit, so the markup around them takes the ticket over it. The run
  // is also longer than one text may be, but the message is about the whole size, which shows that
  // this check comes first.
  std::string big = Ticket(std::string(ptprovider::kMaxTicketBytes, ' '));
  HRESULT hr;
  std::string message;
  provider.Merge(big, nullptr, kPTJobScope, &hr, &message);
  EXPECT_EQ(hr, E_PRINTTICKET_FORMAT);
  EXPECT_NE(message.find("larger than"), std::string::npos) << message;
}

// Damaged copies of a real ticket (cut short anywhere, bytes overwritten) are
// either merged or refused with the format code; none crashes or half-writes.
TEST_F(MergeTest, DamagedTicketsAreMergedOrRefusedCleanly) {
  const std::string good = base;
  for (size_t at = 0; at < good.size(); at += 13) {
    for (int variant = 0; variant < 3; ++variant) {
      // Variant 0 cuts the text, down to nothing at offset 0; variant 1 plants a stray tag
      // opening; variant 2 writes a byte that in UTF-8 must be followed by a continuation byte.
      std::string damaged = good;
      if (variant == 0) damaged.resize(at);
      if (variant == 1) damaged[at] = '<';
      if (variant == 2) damaged[at] = static_cast<char>(0xC3);
      HRESULT hr;
      std::string message;
      std::string out = provider.Merge(good, &damaged, kPTJobScope, &hr, &message);
      SCOPED_TRACE(std::to_string(at) + " variant " + std::to_string(variant));
      if (SUCCEEDED(hr)) {
        EXPECT_EQ(OptionOf(out, "PageOrientation").empty(), false);
      } else {
        EXPECT_EQ(hr, E_DELTA_PRINTTICKET_FORMAT) << message;
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(message.empty());
      }
    }
  }
}

}  // namespace
