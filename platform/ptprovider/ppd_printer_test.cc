#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/ptprovider/ptprovider_testing.h"

namespace {

using namespace ptprovider_testing;

// A small printer: A4 with unequal margins (left 10 pt, bottom 20, right 30,
// top 40), a size without a standard name, a second size of A4's dimensions,
// custom sizes, two trays and a manual feeder, two resolutions, no duplex unit.
const char kFixturePpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "FIXTURE.PPD"
*Manufacturer: "Fixture"
*Product: "(Fixture)"
*ModelName: "Fixture Printer"
*ShortNickName: "Fixture Printer"
*NickName: "Fixture Printer, test description"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize 4x6/Index Card: "<</PageSize[288 432]>>setpagedevice"
*PageSize A4Small/A4 (small margins): "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "10 20 565 802"
*ImageableArea 4x6/Index Card: "0 0 288 432"
*ImageableArea A4Small/A4 (small margins): "5 5 590 837"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension 4x6/Index Card: "288 432"
*PaperDimension A4Small/A4 (small margins): "595 842"
*VariablePaperSize: True
*MaxMediaWidth: "612"
*MaxMediaHeight: "1008"
*HWMargins: 12 12 12 12
*CustomPageSize True: "pop pop pop <</PageSize[5 -2 roll]>>setpagedevice"
*ParamCustomPageSize Width: 1 points 72 612
*ParamCustomPageSize Height: 2 points 72 1008
*ParamCustomPageSize WidthOffset: 3 points 0 0
*ParamCustomPageSize HeightOffset: 4 points 0 0
*ParamCustomPageSize Orientation: 5 int 0 0
*OpenUI *InputSlot/Source: PickOne
*OrderDependency: 20 AnySetup *InputSlot
*DefaultInputSlot: Lower
*InputSlot Tray1/Tray 1: ""
*InputSlot Lower/Lower Tray: ""
*InputSlot ManualFeed/Manual: ""
*CloseUI: *InputSlot
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 30 AnySetup *Resolution
*DefaultResolution: 1200x600dpi
*Resolution 300dpi/300 dpi: ""
*Resolution 1200x600dpi/1200 x 600 dpi: ""
*CloseUI: *Resolution
)PPD";

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    char name[] = "/tmp/ptprovider_test_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      ssize_t ignored = write(fd, content.data(), content.size());
      (void)ignored;
      close(fd);
    }
  }
  ~TempFile() { std::remove(path_.c_str()); }
  std::u16string path16() const { return std::u16string(path_.begin(), path_.end()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

HRESULT Register(const WCHAR* name, const std::u16string& path, std::string* message) {
  CComBSTR error;
  HRESULT hr = PTRegisterPrinter(name, path.c_str(), &error);
  *message = Utf8(error);
  return hr;
}

TEST(PpdPrinter, MissingOrMalformedDescriptionGivesAClearError) {
  TempFile notPpd("hello, printer\n");
  TempFile badLine("*PPD-Adobe: \"4.3\"\n*ModelName: \"x\"\nfoo bar\n*PageSize A4/A4: \"x\"\n");
  TempFile noSizes("*PPD-Adobe: \"4.3\"\n*ModelName: \"x\"\n");
  struct Case {
    const char* what;
    std::u16string path;
    HRESULT expected;
    std::vector<std::string> inMessage;
  } cases[] = {
      {"missing", u"/nonexistent/printer.ppd", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       {"/nonexistent/printer.ppd", "No such file"}},
      {"a directory", u"/tmp", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), {"not a regular file"}},
      {"not a PPD", notPpd.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), {notPpd.path(), "line 1"}},
      {"bad line", badLine.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), {"line 3", "malformed"}},
      {"no page sizes", noSizes.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), {"no usable page size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(Register(u"broken", c.path, &message), c.expected);
    for (const std::string& part : c.inMessage) EXPECT_NE(message.find(part), std::string::npos) << message;
    Provider p(u"broken");
    EXPECT_EQ(p.status(), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  }
}

TEST(PpdPrinter, UnknownPrinterNamesAreRefusedButTheDefaultNameAlwaysOpens) {
  EXPECT_EQ(Provider(u"no such printer").status(), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(Provider(kPTDefaultPrinterName).status(), S_OK);
  std::string message;
  EXPECT_EQ(Register(u"", u"/tmp/x.ppd", &message), E_INVALIDARG);
}

class FixturePrinter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new TempFile(kFixturePpd);
    std::string message;
    ASSERT_EQ(Register(u"fixture", file_->path16(), &message), S_OK) << message;
  }
  static void TearDownTestSuite() {
    PTUnregisterPrinter(u"fixture");
    delete file_;
  }
  Provider provider{u"fixture"};
  std::string Caps(const std::string& body) {
    std::string ticket = Ticket(body);
    HRESULT hr;
    std::string caps = provider.Capabilities(&ticket, &hr);
    EXPECT_EQ(hr, S_OK);
    return caps;
  }
  static TempFile* file_;
};
TempFile* FixturePrinter::file_ = nullptr;

std::string MediaOptions(const std::string& caps) {
  std::string names;
  for (int i = 1;; ++i) {
    std::string n = XPath(caps, "//psf:Feature[@name='psk:PageMediaSize']/psf:Option[" + std::to_string(i) + "]/@name");
    if (n.empty()) return names;
    names += (names.empty() ? "" : " ") + n;
  }
}

TEST_F(FixturePrinter, SizesGetStandardNamesWhereTheyHaveOne) {
  std::string caps = Caps("");
  EXPECT_EQ(MediaOptions(caps), "psk:ISOA4 ns0000:Size4x6 ns0000:A4Small psk:CustomMediaSize");
  std::string sized = "//psf:Option[@name='ns0000:Size4x6']/psf:ScoredProperty";
  EXPECT_EQ(XPath(caps, sized + "[@name='psk:MediaSizeWidth']/psf:Value"), "101600");
  EXPECT_EQ(XPath(caps, sized + "[@name='psk:MediaSizeHeight']/psf:Value"), "152400");
  EXPECT_EQ(XPath(caps, "//psf:ParameterDef[@name='psk:PageMediaSizeMediaSizeWidth']/psf:Property[@name='psf:MaxValue']/psf:Value"),
            "215900");
  EXPECT_EQ(XPath(caps, "//psf:ParameterDef[@name='psk:PageMediaSizeMediaSizeHeight']/psf:Property[@name='psf:MinValue']/psf:Value"),
            "25400");
}

// Unequal margins turn with the page: Landscape puts the sheet's left edge on top.
TEST_F(FixturePrinter, ImageableAreaFollowsMediaAndOrientation) {
  struct Case {
    const char* orientation;
    int width, height, originX, originY, extentX, extentY;
  } cases[] = {
      {"Portrait", 210000, 297000, 3528, 14111, 195889, 275833},
      {"Landscape", 297000, 210000, 7056, 3528, 275833, 195889},
      {"ReverseLandscape", 297000, 210000, 14111, 10583, 275833, 195889},
      {"ReversePortrait", 210000, 297000, 10583, 7056, 195889, 275833},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    std::string caps = Caps(std::string("<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:") +
                            c.orientation + "\"/></psf:Feature>");
    std::string size = "//psf:Property[@name='psk:PageImageableSize']/psf:Property";
    std::string area = size + "[@name='psk:ImageableArea']/psf:Property";
    EXPECT_EQ(XPath(caps, size + "[@name='psk:ImageableSizeWidth']/psf:Value"), std::to_string(c.width));
    EXPECT_EQ(XPath(caps, size + "[@name='psk:ImageableSizeHeight']/psf:Value"), std::to_string(c.height));
    EXPECT_EQ(XPath(caps, area + "[@name='psk:OriginWidth']/psf:Value"), std::to_string(c.originX));
    EXPECT_EQ(XPath(caps, area + "[@name='psk:OriginHeight']/psf:Value"), std::to_string(c.originY));
    EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentWidth']/psf:Value"), std::to_string(c.extentX));
    EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentHeight']/psf:Value"), std::to_string(c.extentY));
  }
}

TEST_F(FixturePrinter, CustomSizeUsesTheHardwareMargins) {
  std::string caps = Caps(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">100000</psf:Value></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">200000</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>");
  std::string area = "//psf:Property[@name='psk:ImageableArea']/psf:Property";
  EXPECT_EQ(XPath(caps, area + "[@name='psk:OriginWidth']/psf:Value"), "4233");
  EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentWidth']/psf:Value"), std::to_string(100000 - 2 * 4233));
  EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentHeight']/psf:Value"), std::to_string(200000 - 2 * 4233));
}

TEST_F(FixturePrinter, DefaultsTraysAndResolutionsComeFromTheDescription) {
  std::string def = provider.DefaultTicket();
  EXPECT_EQ(OptionOf(def, "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(def, "PageInputBin"), "ns0000:Tray2");
  EXPECT_EQ(ScoredOf(def, "PageResolution", "ResolutionX"), "1200");
  EXPECT_EQ(ScoredOf(def, "PageResolution", "ResolutionY"), "600");
  std::string caps = Caps("");
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageInputBin']/psf:Option)"), "3");
  for (const char* bin : {"ns0000:Tray1", "ns0000:Tray2", "psk:Manual"})
    EXPECT_EQ(XPath(caps, std::string("count(//psf:Feature[@name='psk:PageInputBin']/psf:Option[@name='") + bin + "'])"), "1")
        << bin;
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageResolution']/psf:Option)"), "2");
}

// Without a duplex unit two-sided printing is only possible by hand.
TEST_F(FixturePrinter, TwoSidedNeedsManualDuplexWithoutADuplexUnit) {
  std::string base = provider.DefaultTicket();
  struct Case {
    const char* mode;
    HRESULT hr;
    const char* expected;
  } cases[] = {{nullptr, S_PT_CONFLICT_RESOLVED, "psk:OneSided"},
               {"Automatic", S_PT_CONFLICT_RESOLVED, "psk:OneSided"},
               {"Manual", S_PT_NO_CONFLICT, "psk:TwoSidedLongEdge"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode ? c.mode : "no mode");
    std::string mode = c.mode ? std::string("<psf:ScoredProperty name=\"psk:DuplexMode\"><psf:Value xsi:type=\"xsd:string\">") +
                                    c.mode + "</psf:Value></psf:ScoredProperty>"
                              : "";
    std::string delta = Ticket("<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option name=\"psk:TwoSidedLongEdge\">" +
                               mode + "</psf:Option></psf:Feature>");
    HRESULT hr;
    std::string out = provider.Merge(base, &delta, kPTJobScope, &hr);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(OptionOf(out, "JobDuplexAllDocumentsContiguously"), c.expected);
  }
}

// A provider keeps the description it opened when the name is registered again.
TEST_F(FixturePrinter, OpenProvidersKeepTheirDescription) {
  std::string message;
  ASSERT_EQ(Register(u"changing", file_->path16(), &message), S_OK);
  Provider before(u"changing");
  ASSERT_EQ(PTRegisterPrinter(u"changing", nullptr, nullptr), S_OK);  // now the embedded printer
  Provider after(u"changing");
  EXPECT_EQ(OptionOf(before.DefaultTicket(), "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(after.DefaultTicket(), "PageMediaSize"), "psk:NorthAmericaLetter");
  PTUnregisterPrinter(u"changing");
}

}  // namespace
