/*
 * Runs ticket extension, orientation lookup and option parsing on small inputs and reads the
 * resulting XML back through XPath. Options are set field by field or built by Parsed and Layout,
 * which feed name and value pairs to the parsers; Extend turns them into a ticket and Eval pulls
 * one string out of it. Eval registers just the framework namespace, so names held in attribute
 * values, such as psk:On, are compared as plain text with their prefix. Refusals are checked by
 * the return value and often by a fragment of the message.
 */
#include "host/job/job_ticket.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

namespace {

// Evaluates an XPath expression to a string over `xml`, with psf bound to
// the framework namespace; "<unreadable>" when the XML does not parse.
std::string Eval(const std::string& xml, const std::string& expression) {
  // No recovery flag is set, so text that is not well formed gives null and not a partial tree.
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t", nullptr, XML_PARSE_NONET);
  if (!doc) return "<unreadable>";
  xmlXPathContext* context = xmlXPathNewContext(doc);
  // The prefix belongs to the query and not to the document: psf:Feature also matches f:Feature in
  // a ticket that binds f to the same URI.
  xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("psf"),
                     reinterpret_cast<const xmlChar*>(
                         "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"));
  // Wrapping in string() makes the result a string whatever the expression yields: a node set
  // gives the text of its first node in document order, a count gives its digits, and a path that
  // matches nothing gives an empty string. The concatenated temporary lives until the full
  // expression ends, so c_str() stays valid during the call.
  xmlXPathObject* result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(("string(" + expression + ")").c_str()), context);
  // The text is copied here because stringval belongs to the result object, which is freed next.
  // An expression that cannot be evaluated reads as empty too.
  std::string text = result && result->stringval ? reinterpret_cast<const char*>(result->stringval) : "";
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return text;
}

// A failed extension is recorded without ending the test, so the caller goes on with whatever is
// in out.
std::string Extend(const std::string& ticket, const JobTicketOptions& options) {
  std::string out, error;
  EXPECT_TRUE(ExtendJobTicket(ticket, options, &out, &error)) << error;
  return out;
}

// Leaves the orientation unset, which the OrientationInTicket test relies on when it expects kNone
// for a ticket made from these options.
JobTicketOptions All() {
  JobTicketOptions o;
  o.mirror = JobTicketOptions::Mirror::kWidth;
  o.upsideDown = true;
  o.cutOutLines = true;
  o.transverse = true;
  return o;
}

TEST(ExtendJobTicket, NewTicketHoldsEverySetting) {
  // An empty string stands for no ticket yet, so a new one is made. It uses the prefixes psk and
  // ns0000, hence the expected names below.
  const std::string t = Extend("", All());
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='psk:PageMirrorImage']/psf:Option/@name"),
            "psk:MirrorImageWidth");
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='ns0000:PageReverseImage']/psf:Option/@name"), "ns0000:On");
  // The cut-out line feature is nested in PagePoster, so that parent has to be written even though
  // no poster setting was asked for.
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='psk:PagePoster']"
                    "/psf:Feature[@name='ns0000:PagePrintCutOutLine']/psf:Option/@name"),
            "ns0000:On");
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Property[@name='ns0000:PageMediaSizeData']"
                    "/psf:Property[@name='ns0000:TransverseMode']/psf:Value"),
            "On");
  // The attribute is matched by its local name because Eval registers no prefix for the schema
  // instance namespace.
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Property/psf:Property/psf:Value/@*[local-name()='type']"), "xsd:string");
  // A prefix inside an attribute value means nothing to the XML parser, so a wrong binding would
  // pass the queries above. The namespace axis reads the declaration in scope on the root.
  EXPECT_EQ(Eval(t, "string(/*/namespace::ns0000)"),
            "http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords");
}

// A ticket of the sequence, with its own prefixes, keeps what the options
// do not set and has the options' features replaced.
TEST(ExtendJobTicket, ExistingTicketKeepsItsPrefixesAndOtherSettings) {
  // The ticket binds f, k, p, s and i, so a psk or ns0000 written without looking at the bindings
  // would fail the queries below. It mixes settings to be replaced (mirror None, cut-out Off,
  // transverse Off) with neighbours that must survive (4 sheets, margin 500, Landscape).
  const std::string ticket =
      "<?xml version=\"1.0\"?>"
      "<f:PrintTicket xmlns:f=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
      "xmlns:p=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" "
      "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" version=\"1\">"
      "<f:Feature name=\"k:PageMirrorImage\"><f:Option name=\"k:None\"/></f:Feature>"
      "<f:Feature name=\"k:PagePoster\"><f:Option><f:ScoredProperty name=\"k:SheetsPerPage\">"
      "<f:Value i:type=\"s:integer\">4</f:Value></f:ScoredProperty></f:Option><f:Feature name=\"p:PagePrintCutOutLine\"><f:Option name=\"p:Off\"/></f:Feature></f:Feature>"
      "<f:Property name=\"p:PageMediaSizeData\">"
      "<f:Property name=\"p:TransverseMode\"><f:Value i:type=\"s:string\">Off</f:Value></f:Property>"
      "<f:Property name=\"p:DocMarginTop\"><f:Value i:type=\"s:integer\">500</f:Value></f:Property></f:Property>"
      "<f:Feature name=\"k:PageOrientation\"><f:Option name=\"k:Landscape\"/></f:Feature>"
      "</f:PrintTicket>";
  JobTicketOptions options = All();
  options.mirror = JobTicketOptions::Mirror::kHeight;
  const std::string t = Extend(ticket, options);
  // Eval returns the first match alone, so the value check could pass with a second feature of the
  // same name behind it. The count rules that out.
  EXPECT_EQ(Eval(t, "count(//psf:Feature[@name='k:PageMirrorImage'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PageMirrorImage']/psf:Option/@name"), "k:MirrorImageHeight");
  // The poster's own option sits beside the nested cut-out feature. Reading 4 here shows that
  // replacing the nested one left its parent's content in place.
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PagePoster']/psf:Option/psf:ScoredProperty/psf:Value"), "4");
  EXPECT_EQ(Eval(t, "count(//psf:Feature[@name='p:PagePrintCutOutLine'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='p:PagePrintCutOutLine']/psf:Option/@name"), "p:On");
  EXPECT_EQ(Eval(t, "count(//psf:Property[@name='p:TransverseMode'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:TransverseMode']/psf:Value"), "On");
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:TransverseMode']/psf:Value/@*[local-name()='type']"), "s:string");
  // DocMarginTop and TransverseMode share the parent PageMediaSizeData, so replacing the parent as
  // a whole would lose the 500.
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:DocMarginTop']/psf:Value"), "500");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PageOrientation']/psf:Option/@name"), "k:Landscape");
  // The input has no such feature, so it is added, under the prefix p that the ticket already
  // binds to that namespace.
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='p:PageReverseImage']/psf:Option/@name"), "p:On");
}

// A ticket that binds neither keywords namespace gets them declared.
TEST(ExtendJobTicket, DeclaresMissingPrefixes) {
  // Here psk is already bound to an unrelated namespace. Binding it anew on the root would change
  // the meaning of names that use it, so another prefix, psk1, is expected.
  const std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"urn:something-else\" version=\"1\"/>";
  JobTicketOptions options;
  options.mirror = JobTicketOptions::Mirror::kWidth;
  const std::string t = Extend(ticket, options);
  // The mirror setting is the one option given, so the first feature found is the added one.
  EXPECT_EQ(Eval(t, "//psf:Feature/@name"), "psk1:PageMirrorImage");
  EXPECT_EQ(Eval(t, "string(/*/namespace::psk1)"),
            "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords");
}

TEST(ExtendJobTicket, RefusesTicketsItCannotRead) {
  // Four reasons to refuse: text that is not XML, a document type declaration even before a proper
  // root, another root name in the right namespace, and the right root name in no namespace.
  const char* bad[] = {
      "not xml at all",
      "<!DOCTYPE t [<!ENTITY a \"aaaa\">]><psf:PrintTicket "
      "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
      "<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
      "<PrintTicket/>",
  };
  for (const char* ticket : bad) {
    std::string out, error;
    EXPECT_FALSE(ExtendJobTicket(ticket, All(), &out, &error)) << ticket;
    EXPECT_FALSE(error.empty());
  }
}

// A PageOrientation feature at the ticket's root states the orientation,
// whatever prefix its namespace has; one of another namespace, or inside
// another feature, does not.
TEST(OrientationInTicket, FindsThePageOrientationFeatureAtTheRoot) {
  // With f and k as prefixes, a lookup that compared the name with the text psk:PageOrientation
  // would miss the first two cases.
  const std::string psf = "xmlns:f=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"";
  const std::string psk = "xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\"";
  // Wraps the body in a valid root. The prefix o is bound to an unrelated namespace, so
  // o:PageOrientation has the right local name in the wrong namespace.
  auto ticket = [&](const std::string& body) {
    return "<f:PrintTicket " + psf + " " + psk + " xmlns:o=\"urn:other\" version=\"1\">" + body + "</f:PrintTicket>";
  };
  // In the second case another feature comes first, so the search has to go past the first child.
  // kNone is for a readable ticket that states no orientation, as with an empty body; kUnreadable
  // is for text that is no ticket, which includes a PrintTicket root outside the framework
  // namespace.
  const struct {
    std::string ticket;
    StatedOrientation stated;
  } cases[] = {
      {ticket("<f:Feature name=\"k:PageOrientation\"><f:Option name=\"k:Portrait\"/></f:Feature>"),
       StatedOrientation::kStated},
      {ticket("<f:Feature name=\"k:PageMediaSize\"><f:Option name=\"k:ISOA4\"/></f:Feature>"
              "<f:Feature name=\"k:PageOrientation\"><f:Option name=\"k:ReverseLandscape\"/></f:Feature>"),
       StatedOrientation::kStated},
      {ticket("<f:Feature name=\"k:PageMediaSize\"><f:Option name=\"k:ISOA4\"/></f:Feature>"),
       StatedOrientation::kNone},
      {ticket(""), StatedOrientation::kNone},
      {ticket("<f:Feature name=\"o:PageOrientation\"><f:Option name=\"k:Portrait\"/></f:Feature>"),
       StatedOrientation::kNone},
      {ticket("<f:Feature name=\"k:PageMediaSize\"><f:Feature name=\"k:PageOrientation\">"
              "<f:Option name=\"k:Portrait\"/></f:Feature></f:Feature>"),
       StatedOrientation::kNone},
      {"not xml at all", StatedOrientation::kUnreadable},
      {"<PrintTicket/>", StatedOrientation::kUnreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(OrientationInTicket(c.ticket), c.stated) << c.ticket;
  // What ExtendJobTicket writes for --orientation is found, in its prefix.
  JobTicketOptions o;
  o.orientation = "Landscape";
  EXPECT_EQ(OrientationInTicket(Extend("", o)), StatedOrientation::kStated);
  // With no orientation set, the new ticket must state none, not a default.
  EXPECT_EQ(OrientationInTicket(Extend("", All())), StatedOrientation::kNone);
}

TEST(ParseMirrorOption, WidthOrHeightOnly) {
  // Starting from kNone makes sure that the first successful call really stores a value.
  JobTicketOptions::Mirror m = JobTicketOptions::Mirror::kNone;
  EXPECT_TRUE(ParseMirrorOption("width", &m));
  EXPECT_EQ(m, JobTicketOptions::Mirror::kWidth);
  EXPECT_TRUE(ParseMirrorOption("height", &m));
  EXPECT_EQ(m, JobTicketOptions::Mirror::kHeight);
  // The match is exact: a capital letter, the empty string and a longer text that begins with an
  // accepted word are refused.
  for (const char* v : {"Width", "", "both", "widthheight"}) EXPECT_FALSE(ParseMirrorOption(v, &m)) << v;
}

}  // namespace

namespace {

// Parses the pairs in the given order, then runs the check across options, which can be made only
// once they are all known. Switches such as watermark-bold take an empty value. Since the check is
// expected to pass, the test for contradictions does its own parsing.
JobTicketOptions Parsed(std::initializer_list<std::pair<const char*, const char*>> options) {
  JobTicketOptions o;
  for (const auto& [name, value] : options) {
    std::string error;
    EXPECT_TRUE(ParsePreparationOption(name, value, &o, &error)) << name << ": " << error;
  }
  std::string error;
  EXPECT_TRUE(CheckPreparationOptions(o, &error)) << error;
  return o;
}

TEST(PreparationOptions, FitToPaperWritesThePrivateOptionAndTheTargetPaper) {
  const std::string t = Extend("", Parsed({{"fit-to-paper", "a4"}, {"scale-alignment", "top-left"}}));
  const std::string f = "/psf:PrintTicket/psf:Feature[@name='psk:PageScaling']";
  EXPECT_EQ(Eval(t, f + "/psf:Option/@name"), "ns0000:FitToPaper");
  EXPECT_EQ(Eval(t, f + "/psf:Feature[@name='psk:ScaleOffsetAlignment']/psf:Option/@name"), "psk:TopLeft");
  EXPECT_EQ(Eval(t, f + "/psf:Feature[@name='ns0000:FitMediaSize']/psf:Option/@name"), "psk:ISOA4");
  // The double slash finds the height at any depth below PageScaling. Lengths are in micrometres:
  // A4 is 297 mm high, so 297000.
  EXPECT_EQ(Eval(t, f + "//psf:ScoredProperty[@name='psk:FitMediaSizeHeight']/psf:Value"), "297000");
}

TEST(PreparationOptions, CustomScaleWithOffsets) {
  // Each offset carries its own unit, width first, and is written in micrometres: 10mm is 10 x
  // 1000 = 10000 and 0.5in is 0.5 x 25400 = 12700. The scale is written as the number given.
  const std::string t = Extend("", Parsed({{"scale", "50"}, {"scale-offset", "10mm,0.5in"}}));
  const std::string o = "/psf:PrintTicket/psf:Feature[@name='psk:PageScaling']/psf:Option";
  EXPECT_EQ(Eval(t, o + "/@name"), "psk:CustomSquare");
  EXPECT_EQ(Eval(t, o + "/psf:ScoredProperty[@name='psk:Scale']/psf:Value"), "50");
  EXPECT_EQ(Eval(t, o + "/psf:ScoredProperty[@name='psk:OffsetWidth']/psf:Value"), "10000");
  EXPECT_EQ(Eval(t, o + "/psf:ScoredProperty[@name='psk:OffsetHeight']/psf:Value"), "12700");
}

TEST(PreparationOptions, WatermarkEntriesAsTheDriverWritesThem) {
  const std::string t =
      Extend("", Parsed({{"watermark", "COPY"}, {"watermark-first", "ORIGINAL"}, {"watermark-color", "#FF0000"},
                         {"watermark-angle", "-30"}, {"watermark-position", "10,-20"}, {"watermark-bold", ""},
                         {"watermark-opaque", ""}}));
  const std::string f = "/psf:PrintTicket/psf:Feature[@name='psk:PageWatermark']";
  EXPECT_EQ(Eval(t, f + "/psf:Option/@name"), "psk:On");
  EXPECT_EQ(Eval(t, f + "/psf:Feature[@name='ns0000:CustomSettings']/psf:Option/@name"), "ns0000:On");
  EXPECT_EQ(Eval(t, f + "/psf:Feature[@name='ns0000:OverlayMethod']/psf:Option/@name"), "ns0000:Opaque");
  // A separate first text splits the data into two entries, First with ORIGINAL and Other with
  // COPY. With the watermark option alone the entry is called WatermarkSettings, which is the path
  // the character test below uses.
  const std::string d = "/psf:PrintTicket/psf:Property[@name='ns0000:PageWatermarkData']";
  const std::string first = d + "/psf:Property[@name='ns0000:CustomWatermarkSettingsFirst']";
  const std::string other = d + "/psf:Property[@name='ns0000:CustomWatermarkSettingsOther']";
  EXPECT_EQ(Eval(t, first + "/psf:Property[@name='ns0000:Text']/psf:Value"), "ORIGINAL");
  EXPECT_EQ(Eval(t, other + "/psf:Property[@name='ns0000:Text']/psf:Value"), "COPY");
  // The colour is written as one decimal number with red in the highest of three bytes: #FF0000 is
  // 255 x 65536 = 16711680.
  EXPECT_EQ(Eval(t, other + "/psf:Property[@name='ns0000:FontColor']/psf:Value"), "16711680");
  EXPECT_EQ(Eval(t, other + "/psf:Property[@name='ns0000:Angle']/psf:Value"), "-30");
  // This is the second number of 10,-20. PostionY is the spelling in the ticket, and a query with
  // any other spelling would read as empty.
  EXPECT_EQ(Eval(t, other + "/psf:Property[@name='ns0000:PostionY']/psf:Value"), "-20");
  EXPECT_EQ(Eval(t, other + "/psf:Property[@name='ns0000:FontBoldStyle']/psf:Value"), "1");
  // The entries' properties in the order the filter reads them.
  EXPECT_EQ(Eval(t, other + "/psf:Property[1]/@name"), "ns0000:ID");
  // XPath positions start at 1 and count the Property children. One inserted or removed before the
  // fifteenth shifts BmpLightness and fails this check.
  EXPECT_EQ(Eval(t, other + "/psf:Property[15]/@name"), "ns0000:BmpLightness");
}

// Texts from outside (a job option in Latin-1, a control character, a
// sequence cut short) are written as characters the ticket can hold: it
// reads again, each such part one U+FFFD, the rest as given.
TEST(PreparationOptions, WatermarkAndUserTextsThatAreNotXmlCharacters) {
  // A stray lead byte gives one U+FFFD, and so does a sequence cut short after two of its three
  // bytes. U+FFFE is well-formed UTF-8 but no XML character, so its three bytes give one, while an
  // encoded surrogate is not valid UTF-8 and gives one for each byte. Tab and valid sequences of
  // two to four bytes stay. The literal is split after \x01 and \x1f because a hex escape would
  // take the following B or C as a further digit.
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"caf\xe9 cr\xe8me", "caf\uFFFD cr\uFFFDme"},
      {"A\x01" "B\x1f" "C\tD", "A\uFFFDB\uFFFDC\tD"},
      {"\xef\xef\xef", "\uFFFD\uFFFD\uFFFD"},
      {"end \xe2\x82", "end \uFFFD"},
      {"\xef\xbf\xbe \xed\xa0\x80", "\uFFFD \uFFFD\uFFFD\uFFFD"},
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x96\xa8", "Gr\u00fc\u00df \u20ac \U0001F5A8"},
  };
  const std::string text = "/psf:PrintTicket/psf:Property[@name='ns0000:PageWatermarkData']"
                           "/psf:Property[@name='ns0000:WatermarkSettings']/psf:Property[@name='ns0000:Text']/psf:Value";
  const std::string user = "/psf:PrintTicket/psf:Property[@name='ns0000:JobInfoData']/psf:Property/psf:Value";
  for (const auto& c : cases) {
    JobTicketOptions o = Parsed({{"watermark", c.text}});
    // The same text goes into the ticket by two routes, the watermark option and the userName
    // field, and both must come out cleaned alike.
    o.userName = c.text;
    const std::string t = Extend("", o);
    // kNone, as opposed to kUnreadable, shows that the ticket parses again with these texts in it.
    EXPECT_EQ(OrientationInTicket(t), StatedOrientation::kNone) << c.text;
    EXPECT_EQ(Eval(t, text), c.written) << c.text;
    EXPECT_EQ(Eval(t, user), c.written) << c.text;
  }
}

TEST(PreparationOptions, RefusesWhatTheyDoNotTake) {
  // Each value is refused without any other option set. A4 differs from the accepted a4 in case
  // alone, 50% adds a sign to the accepted 50, 5mm gives one offset where two are wanted, and
  // FF00001 has seven hex digits.
  const struct {
    const char* name;
    const char* value;
  } bad[] = {{"fit-to-paper", "A4"},        {"fit-to-paper", "tabloid"},   {"scale", "0"},
             {"scale", "50%"},              {"scale-offset", "5mm"},       {"scale-alignment", "middle"},
             {"page-scaling", "fit"},       {"watermark-size", "0"},       {"watermark-size", "10000"},
             {"watermark-angle", "400"},    {"watermark-position", "0,101"}, {"watermark-color", "red"},
             {"watermark-color", "FF00001"}, {"watermark-font", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}};
  for (const auto& c : bad) {
    JobTicketOptions o;
    std::string error;
    EXPECT_FALSE(ParsePreparationOption(c.name, c.value, &o, &error)) << c.name << " " << c.value;
    // The message must name the option with its dashes, followed by "wants"; the rest of its
    // wording is free to change.
    EXPECT_NE(error.find(std::string("--") + c.name + " wants"), std::string::npos) << error;
  }
  // Each option here parses without error, and the fault shows when the set is checked as a whole.
  // One option can be enough: fit-to-paper scaling lacks its paper, and watermark-bold lacks a
  // text.
  const struct {
    std::initializer_list<std::pair<const char*, const char*>> options;
    const char* says;
  } contradictions[] = {
      {{{"fit-to-paper", "a4"}, {"scale", "50"}}, "--scale and --fit-to-paper"},
      {{{"page-scaling", "fit-to-paper"}}, "wants the target paper"},
      {{{"page-scaling", "page-to-paper"}, {"fit-to-paper", "a4"}}, "--fit-to-paper chooses"},
      {{{"watermark-bold", ""}}, "want the watermark's text"},
  };
  for (const auto& c : contradictions) {
    JobTicketOptions o;
    std::string error;
    // Stops the test at a failure, because checking half-set options would prove nothing.
    // ASSERT_TRUE needs a function that returns void, so Parsed and Layout, which return options,
    // use EXPECT_TRUE.
    for (const auto& [name, value] : c.options) ASSERT_TRUE(ParsePreparationOption(name, value, &o, &error)) << error;
    EXPECT_FALSE(CheckPreparationOptions(o, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// Unlike Parsed, this does not check the options against each other, so the refusal test can build
// contradictory sets with it.
JobTicketOptions Layout(std::initializer_list<std::pair<const char*, const char*>> options) {
  JobTicketOptions o;
  for (const auto& [name, value] : options) {
    std::string error;
    EXPECT_TRUE(ParseLayoutOption(name, value, &o, &error)) << error;
  }
  return o;
}

TEST(LayoutOptions, WrittenAsTheDriverWritesThem) {
  // The count passes through as given, while the other two values are mapped to names of the
  // ticket: tbrl to BottomLeft and dashed to BreakLine.
  const std::string t = Extend("", Layout({{"number-up", "4"}, {"number-up-layout", "tbrl"}, {"page-border", "dashed"}}));
  const std::string n = "/psf:PrintTicket/psf:Feature[@name='psk:JobNUpAllDocumentsContiguously']";
  EXPECT_EQ(Eval(t, n + "/psf:Option/psf:ScoredProperty[@name='psk:PagesPerSheet']/psf:Value"), "4");
  EXPECT_EQ(Eval(t, n + "/psf:Feature[@name='psk:PresentationDirection']/psf:Option/@name"), "psk:BottomLeft");
  EXPECT_EQ(Eval(t, n + "/psf:Feature[@name='ns0000:BorderLine']/psf:Option/@name"), "ns0000:BreakLine");

  // The number of sets shows up in two places: the printing method becomes DivideIntoSets, and the
  // 3 itself goes into a ParameterInit at the root.
  const std::string b = Extend("", Layout({{"booklet-reverse-flip", ""}, {"booklet-sets", "3"}}));
  const std::string f = "/psf:PrintTicket/psf:Feature[@name='psk:JobBindAllDocuments']";
  EXPECT_EQ(Eval(b, f + "/psf:Option/@name"), "ns0000:BookletReverseFlip");
  EXPECT_EQ(Eval(b, f + "/psf:Feature[@name='ns0000:BookletPrintingMethod']/psf:Option/@name"),
            "ns0000:DivideIntoSets");
  EXPECT_EQ(Eval(b, "/psf:PrintTicket/psf:ParameterInit[@name='ns0000:JobBindBookletDivideSheets']/psf:Value"), "3");
  // A booklet is printed two-sided on the short edge.
  EXPECT_EQ(Eval(b, "/psf:PrintTicket/psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option/@name"),
            "psk:TwoSidedShortEdge");

  const std::string g = Extend("", Layout({{"binding", "top"}, {"gutter", "0.25in"}, {"sides", "two-sided-long-edge"}}));
  EXPECT_EQ(Eval(g, f + "/psf:Option/@name"), "psk:BindTop");
  // In micrometres, 0.25in is 0.25 x 25400 = 6350. Giving a gutter also turns BindingGutterControl
  // on, checked next.
  EXPECT_EQ(Eval(g, f + "//psf:ScoredProperty[@name='psk:BindingGutter']/psf:Value"), "6350");
  EXPECT_EQ(Eval(g, f + "/psf:Feature[@name='ns0000:BindingGutterControl']/psf:Option/@name"), "ns0000:On");
  EXPECT_EQ(Eval(g, "/psf:PrintTicket/psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option/@name"),
            "psk:TwoSidedLongEdge");
}

TEST(LayoutOptions, RefusesWhatTheyDoNotTakeAndWhatContradicts) {
  // The count 4 is taken above but 3 is not, so being a positive number is not enough. A gutter is
  // refused for an unknown unit and also for a negative length.
  const struct {
    const char* name;
    const char* value;
  } bad[] = {{"number-up", "3"},     {"number-up", "0"},          {"number-up", "1000000"},
             {"number-up-layout", "btlr"}, {"page-border", "double"}, {"booklet-sets", "0"},
             {"binding", "middle"},  {"gutter", "5furlongs"},     {"gutter", "-1mm"},
             {"sides", "both"}};
  for (const auto& c : bad) {
    JobTicketOptions o;
    std::string error;
    EXPECT_FALSE(ParseLayoutOption(c.name, c.value, &o, &error)) << c.name << " " << c.value;
    EXPECT_NE(error.find(std::string("--") + c.name + " wants"), std::string::npos) << error;
  }
  std::string error;
  // The options parse one by one, and their combination is refused. A booklet settles the binding
  // and the short edge itself, so a stated binding or long edge contradicts it, while stating the
  // short edge agrees with it and passes.
  EXPECT_FALSE(CheckLayoutOptions(Layout({{"booklet", ""}, {"binding", "left"}}), &error));
  EXPECT_FALSE(CheckLayoutOptions(Layout({{"booklet", ""}, {"sides", "two-sided-long-edge"}}), &error));
  EXPECT_TRUE(CheckLayoutOptions(Layout({{"booklet", ""}, {"sides", "two-sided-short-edge"}}), &error));
}

}  // namespace
