/*
 * Checks the capabilities text that a Provider returns, by querying it with XPath and comparing
 * the results as strings. One group of tests uses a default-constructed Provider, which describes
 * the embedded laser printer. The DebianPrinter group first registers an installed PPD under the
 * name pxlmono and opens providers on that name, so registration has to come before any of its
 * fixtures is built. The small helpers below turn a feature, option or property name into a query,
 * and sizes are compared in microns. The last test leaves the capabilities and follows the same
 * printer's values through its default ticket and a merge.
 */
#include "platform/ptprovider/print_capabilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider_testing;

// The expected values of the DebianPrinter tests are those of this installed file, so a changed
// PPD can fail them without any change in the provider.
const char kDebianPpd[] = "/usr/share/ppd/cupsfilters/pxlmono.ppd";

// Both steps search at any depth, so one helper reaches the sheet size as well as origin and
// extent values, however deeply they are nested under psk:PageImageableSize.
std::string Imageable(const std::string& caps, const char* property) {
  return XPath(caps, std::string("//psf:Property[@name='psk:PageImageableSize']//psf:Property[@name='psk:") +
                         property + "']/psf:Value");
}

// Counts only features directly under the root. The count comes back as text, which is why callers
// compare it with strings such as "10", and a feature that is absent counts as "0".
std::string OptionCount(const std::string& caps, const std::string& feature) {
  return XPath(caps, "count(/psf:PrintCapabilities/psf:Feature[@name='psk:" + feature + "']/psf:Option)");
}

// Takes the option name with its prefix, because an option may be a psk keyword or a private
// ns0000 name, but the property name without it, since that one is always psk.
std::string MediaSize(const std::string& caps, const std::string& option, const char* property) {
  return XPath(caps, "//psf:Feature[@name='psk:PageMediaSize']/psf:Option[@name='" + option +
                         "']/psf:ScoredProperty[@name='psk:" + property + "']/psf:Value");
}

TEST(EmbeddedCapabilities, EveryFeatureIsOfferedWithItsOptions) {
  Provider provider;
  HRESULT hr;
  std::string caps = provider.Capabilities(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  struct Case {
    const char* feature;
    const char* options;
  } cases[] = {
      {"PageMediaSize", "10"},  // nine sizes and the custom size
      {"PageOrientation", "4"},
      {"PageResolution", "2"},
      {"PageInputBin", "4"},
      {"PageOutputColor", "2"},
      {"JobDuplexAllDocumentsContiguously", "3"},
      {"DocumentDuplex", "3"},
      {"JobCollateAllDocuments", "2"},
      {"JobNUpAllDocumentsContiguously", "6"},
      {"PageMirrorImage", "3"},
      {"JobBindAllDocuments", "6"},
      {"PageScaling", "7"},
  };
  // The feature name is streamed into each check so that a failure tells which row of the table it
  // came from.
  for (const Case& c : cases) EXPECT_EQ(OptionCount(caps, c.feature), c.options) << c.feature;
  for (const char* media : {"psk:NorthAmericaLetter", "psk:NorthAmericaLegal", "psk:ISOA4", "psk:ISOA5", "psk:ISOA3",
                            "psk:JISB5", "psk:NorthAmericaNumber10Envelope", "psk:ISODLEnvelope", "psk:ISOC5Envelope"})
    EXPECT_FALSE(MediaSize(caps, media, "MediaSizeWidth").empty()) << media;
  EXPECT_EQ(MediaSize(caps, "psk:ISODLEnvelope", "MediaSizeWidth"), "110000");
  EXPECT_EQ(MediaSize(caps, "psk:ISODLEnvelope", "MediaSizeHeight"), "220000");
  // The two trays carry the private prefix because the printer description marks them as private
  // names, while automatic and manual feeding are psk keywords. A count of "1" also rules out a
  // bin listed twice.
  for (const char* bin : {"psk:AutoSelect", "ns0000:Tray1", "ns0000:Tray2", "psk:Manual"})
    EXPECT_EQ(XPath(caps, std::string("count(//psf:Feature[@name='psk:PageInputBin']/psf:Option[@name='") + bin + "'])"), "1");
  EXPECT_EQ(XPath(caps, "//psf:ParameterDef[@name='psk:JobCopiesAllDocuments']/psf:Property[@name='psf:MaxValue']/psf:Value"),
            "999");
  // Without a ticket, the capabilities describe the default paper.
  EXPECT_EQ(Imageable(caps, "ImageableSizeWidth"), "215900");
  // This is the embedded printer's 4200 micron margin on the left edge.
  EXPECT_EQ(Imageable(caps, "OriginWidth"), "4200");
}

// Turning the page exchanges width and height, and the extents follow: in landscape 297000 - 2 *
// 4200 = 288600 across and 210000 - 2 * 4200 = 201600 down. The origin stays at 4200 both ways
// only because the embedded printer's four margins are equal, so this test cannot tell whether
// margins are turned to the right edges.
TEST(EmbeddedCapabilities, A4ImageableAreaInBothOrientations) {
  Provider provider;
  struct Case {
    const char* orientation;
    const char* width;
    const char* height;
    const char* extentWidth;
    const char* extentHeight;
  } cases[] = {{"Portrait", "210000", "297000", "201600", "288600"},
               {"Landscape", "297000", "210000", "288600", "201600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string ticket = Ticket(
        std::string("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>"
                    "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:") + c.orientation +
        "\"/></psf:Feature>");
    HRESULT hr;
    std::string caps = provider.Capabilities(&ticket, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Imageable(caps, "ImageableSizeWidth"), c.width);
    EXPECT_EQ(Imageable(caps, "ImageableSizeHeight"), c.height);
    EXPECT_EQ(Imageable(caps, "OriginWidth"), "4200");
    EXPECT_EQ(Imageable(caps, "OriginHeight"), "4200");
    EXPECT_EQ(Imageable(caps, "ExtentWidth"), c.extentWidth);
    EXPECT_EQ(Imageable(caps, "ExtentHeight"), c.extentHeight);
  }
}

// XPath queries would pass over structural mistakes elsewhere in the document, so the whole text
// is also put through the provider's own parser with the expected root element.
TEST(EmbeddedCapabilities, TheCapabilitiesParseAsAPrintCapabilitiesDocument) {
  Provider provider;
  HRESULT hr;
  std::string caps = provider.Capabilities(nullptr, &hr);
  ptprovider::XmlNode root;
  std::string error;
  EXPECT_TRUE(ptprovider::ParseSchemaDocument(caps, "PrintCapabilities", &root, &error)) << error;
}

// The input is well-formed XML with the wrong root, so it is the format of the ticket that is
// refused. No partial document may come back along with the error.
TEST(EmbeddedCapabilities, ABadTicketGivesAFormatError) {
  Provider provider;
  std::string ticket = "<notaticket/>";
  HRESULT hr;
  std::string caps = provider.Capabilities(&ticket, &hr);
  EXPECT_EQ(hr, E_PRINTTICKET_FORMAT);
  EXPECT_TRUE(caps.empty());
}

class DebianPrinter : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object exists, so the provider member of each test finds
  // the printer already registered.
  static void SetUpTestSuite() {
    struct stat st;
    ASSERT_EQ(stat(kDebianPpd, &st), 0) << kDebianPpd << " is missing: install cups-filters";
    CComBSTR error;
    // Copying char by char into UTF-16 is correct here because the path is plain ASCII.
    std::string path = kDebianPpd;
    ASSERT_EQ(PTRegisterPrinter(u"pxlmono", std::u16string(path.begin(), path.end()).c_str(), &error), S_OK)
        << Utf8(error);
  }
  static void TearDownTestSuite() { PTUnregisterPrinter(u"pxlmono"); }
  // Built anew for each test, while the registration is shared by the whole suite.
  Provider provider{u"pxlmono"};
};

// The PPD lists 13 sizes with 12 pt margins, four resolutions, eight input
// slots of which two mean automatic selection, and a duplex option.
TEST_F(DebianPrinter, SizesMarginsResolutionsTraysAndDuplexAreReflected) {
  HRESULT hr;
  std::string caps = provider.Capabilities(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  // The count equals the number of listed sizes, so no custom size is added here, unlike the
  // embedded printer's nine sizes plus one.
  EXPECT_EQ(OptionCount(caps, "PageMediaSize"), "13");
  struct Size {
    const char* option;
    const char* width;
    const char* height;
  } sizes[] = {{"psk:NorthAmericaLetter", "215900", "279400"}, {"psk:ISOA4", "210000", "297000"},
               {"psk:JISB5", "182000", "257000"},             {"psk:ISOB5Envelope", "176000", "250000"},
               {"psk:NorthAmericaNumber10Envelope", "104775", "241300"}};
  for (const Size& s : sizes) {
    EXPECT_EQ(MediaSize(caps, s.option, "MediaSizeWidth"), s.width) << s.option;
    EXPECT_EQ(MediaSize(caps, s.option, "MediaSizeHeight"), s.height) << s.option;
  }
  // 12 pt is 12 * 25400 / 72 = 4233.3 microns, which is expected as the whole number 4233.
  EXPECT_EQ(Imageable(caps, "OriginWidth"), "4233");  // 12 pt
  EXPECT_EQ(Imageable(caps, "OriginHeight"), "4233");
  EXPECT_EQ(Imageable(caps, "ExtentWidth"), std::to_string(215900 - 2 * 4233));

  EXPECT_EQ(OptionCount(caps, "PageResolution"), "4");
  // Resolutions are found by their ResolutionX value, because their option names are private ones
  // put together from the numbers.
  for (const char* dpi : {"150", "300", "600", "1200"})
    EXPECT_EQ(XPath(caps, std::string("count(//psf:Feature[@name='psk:PageResolution']/psf:Option/psf:ScoredProperty"
                                      "[@name='psk:ResolutionX'][psf:Value = '") + dpi + "'])"), "1") << dpi;

  // Eight slots give seven options because the two that mean automatic selection become a single
  // psk:AutoSelect.
  EXPECT_EQ(OptionCount(caps, "PageInputBin"), "7");
  for (const char* bin : {"psk:AutoSelect", "ns0000:MPTray", "ns0000:Tray2", "ns0000:Tray3", "ns0000:Tray4", "psk:Manual"})
    EXPECT_EQ(XPath(caps, std::string("count(//psf:Feature[@name='psk:PageInputBin']/psf:Option[@name='") + bin + "'])"), "1")
        << bin;
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option/psf:ScoredProperty)"),
            "0");  // a duplex unit: no manual-only options
}

// The delta asks only for things this printer offers, so the merge must report no conflict and
// take over all three options in place of the defaults.
TEST_F(DebianPrinter, DefaultTicketStatesThePpdDefaultsAndOptionsMerge) {
  std::string def = provider.DefaultTicket();
  EXPECT_EQ(OptionOf(def, "PageMediaSize"), "psk:NorthAmericaLetter");
  EXPECT_EQ(ScoredOf(def, "PageResolution", "ResolutionX"), "600");
  EXPECT_EQ(OptionOf(def, "PageInputBin"), "psk:AutoSelect");
  EXPECT_EQ(OptionOf(def, "JobDuplexAllDocumentsContiguously"), "psk:OneSided");
  std::string delta = Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA3\"/></psf:Feature>"
      "<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"ns0000:Tray3\"/></psf:Feature>"
      "<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedShortEdge\"/></psf:Feature>");
  HRESULT hr;
  std::string out = provider.Merge(def, &delta, kPTJobScope, &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_EQ(OptionOf(out, "PageMediaSize"), "psk:ISOA3");
  EXPECT_EQ(OptionOf(out, "PageInputBin"), "ns0000:Tray3");
  EXPECT_EQ(OptionOf(out, "JobDuplexAllDocumentsContiguously"), "psk:TwoSidedShortEdge");
}

}  // namespace
