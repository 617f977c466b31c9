/*
 * Checks the ticket writer by running it on small PrintTicket documents and querying the XML it
 * returns with XPath, so the assertions hold whatever the layout or attribute order. Extend makes
 * the call and hands back the new XML, Eval reduces one expression over it to a string, and All
 * supplies a shared set of options. The cases cover a ticket made from nothing, one with its own
 * prefixes, one whose usual prefix is taken, and inputs that must be refused. The parser of the
 * mirror option is tested directly at the end.
 */
#include "host/job_ticket.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

namespace {

// Evaluates an XPath expression to a string over `xml`, with psf bound to
// the framework namespace; "<unreadable>" when the XML does not parse.
std::string Eval(const std::string& xml, const std::string& expression) {
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "t", nullptr, XML_PARSE_NONET);
  if (!doc) return "<unreadable>";
  xmlXPathContext* context = xmlXPathNewContext(doc);
  // Binds psf for the expressions only, so they match elements by namespace even when the ticket
  // writes them with f:. Names inside attribute values are plain text to XPath and must be spelled
  // with the ticket's own prefix, as in 'k:PagePoster'.
  xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("psf"),
                     reinterpret_cast<const xmlChar*>(
                         "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"));
  // string() turns a count into text such as "1" and takes only the first node of a set, so a
  // duplicate shows up only through count().
  xmlXPathObject* result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(("string(" + expression + ")").c_str()), context);
  // Copied before the result is freed. An expression that fails to evaluate gives the same empty
  // text as one that matches nothing.
  std::string text = result && result->stringval ? reinterpret_cast<const char*>(result->stringval) : "";
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return text;
}

// EXPECT rather than ASSERT, which cannot be used in a function returning a value; after a failure
// the caller's checks still run on whatever is in out.
std::string Extend(const std::string& ticket, const JobTicketOptions& options) {
  std::string out, error;
  EXPECT_TRUE(ExtendJobTicket(ticket, options, &out, &error)) << error;
  return out;
}

// Duplex, resolution and color stay unset here, so tests using this set do not exercise them.
JobTicketOptions All() {
  JobTicketOptions o;
  o.mirror = JobTicketOptions::Mirror::kWidth;
  o.upsideDown = true;
  o.cutOutLines = true;
  o.transverse = true;
  return o;
}

TEST(ExtendJobTicket, NewTicketHoldsEverySetting) {
  const std::string t = Extend("", All());
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='psk:PageMirrorImage']/psf:Option/@name"),
            "psk:MirrorImageWidth");
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='ns0000:PageReverseImage']/psf:Option/@name"), "ns0000:On");
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Feature[@name='psk:PagePoster']"
                    "/psf:Feature[@name='ns0000:PagePrintCutOutLine']/psf:Option/@name"),
            "ns0000:On");
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Property[@name='ns0000:PageMediaSizeData']"
                    "/psf:Property[@name='ns0000:TransverseMode']/psf:Value"),
            "On");
  // Matching on local-name() spares Eval a binding for the schema-instance namespace. The value's
  // own prefix, xsd, is still compared as text.
  EXPECT_EQ(Eval(t, "/psf:PrintTicket/psf:Property/psf:Property/psf:Value/@*[local-name()='type']"), "xsd:string");
  EXPECT_EQ(Eval(t, "string(/*/namespace::ns0000)"),
            "http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords");
}

// A ticket of the sequence, with its own prefixes, keeps what the options
// do not set and has the options' features replaced.
TEST(ExtendJobTicket, ExistingTicketKeepsItsPrefixesAndOtherSettings) {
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
  // Differs from All() so that the height value is written too, over the ticket's k:None.
  options.mirror = JobTicketOptions::Mirror::kHeight;
  const std::string t = Extend(ticket, options);
  // Proves replacement: an appended second feature would make this 2.
  EXPECT_EQ(Eval(t, "count(//psf:Feature[@name='k:PageMirrorImage'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PageMirrorImage']/psf:Option/@name"), "k:MirrorImageHeight");
  // The poster's option sits beside the sub-feature being switched on, and must survive that
  // change.
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PagePoster']/psf:Option/psf:ScoredProperty/psf:Value"), "4");
  EXPECT_EQ(Eval(t, "count(//psf:Feature[@name='p:PagePrintCutOutLine'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='p:PagePrintCutOutLine']/psf:Option/@name"), "p:On");
  EXPECT_EQ(Eval(t, "count(//psf:Property[@name='p:TransverseMode'])"), "1");
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:TransverseMode']/psf:Value"), "On");
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:TransverseMode']/psf:Value/@*[local-name()='type']"), "s:string");
  EXPECT_EQ(Eval(t, "//psf:Property[@name='p:DocMarginTop']/psf:Value"), "500");
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='k:PageOrientation']/psf:Option/@name"), "k:Landscape");
  // The ticket has no such feature, so it is added under the prefix p that the ticket already
  // binds.
  EXPECT_EQ(Eval(t, "//psf:Feature[@name='p:PageReverseImage']/psf:Option/@name"), "p:On");
}

// A ticket that binds neither keywords namespace gets them declared.
TEST(ExtendJobTicket, DeclaresMissingPrefixes) {
  const std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"urn:something-else\" version=\"1\"/>";
  JobTicketOptions options;
  options.mirror = JobTicketOptions::Mirror::kWidth;
  const std::string t = Extend(ticket, options);
  // psk already means another namespace in this ticket, so the keywords need a fresh prefix, psk1.
  EXPECT_EQ(Eval(t, "//psf:Feature/@name"), "psk1:PageMirrorImage");
  EXPECT_EQ(Eval(t, "string(/*/namespace::psk1)"),
            "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords");
}

TEST(ExtendJobTicket, RefusesTicketsItCannotRead) {
  // In order: no XML, a DTD before a valid root, a different root in the right namespace, and the
  // right root name in no namespace.
  const char* bad[] = {
      "not xml at all",
      "<!DOCTYPE t [<!ENTITY a \"aaaa\">]><psf:PrintTicket "
      "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
      "<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\"/>",
      "<PrintTicket/>",
  };
  for (const char* ticket : bad) {
    // Fresh for each ticket, so a message left by an earlier one cannot satisfy the check on
    // error.
    std::string out, error;
    EXPECT_FALSE(ExtendJobTicket(ticket, All(), &out, &error)) << ticket;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ParseMirrorOption, WidthOrHeightOnly) {
  JobTicketOptions::Mirror m = JobTicketOptions::Mirror::kNone;
  EXPECT_TRUE(ParseMirrorOption("width", &m));
  EXPECT_EQ(m, JobTicketOptions::Mirror::kWidth);
  EXPECT_TRUE(ParseMirrorOption("height", &m));
  EXPECT_EQ(m, JobTicketOptions::Mirror::kHeight);
  // The match is exact: case counts, and a value that merely starts with "width" is refused.
  for (const char* v : {"Width", "", "both", "widthheight"}) EXPECT_FALSE(ParseMirrorOption(v, &m)) << v;
}

}  // namespace
