/*
 * Tests from the outside how a PPD file becomes a registered printer: a test writes a description
 * to a temporary file, registers it under a name, opens a Provider on that name and reads its
 * capabilities or tickets with XPath. The valid inputs are one fixture text, used as it stands or
 * with lines replaced or added, so expected values trace back to its numbers. Tests in
 * FixturePrinter share a registration made once for the suite, while the others use names of their
 * own. Registration has to come before the Provider is opened, since an unknown name is refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// Puts the content in a new file under /tmp and removes that file on destruction, so the object
// has to live until the registration that reads the path is done.
class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    // mkstemp overwrites the X's in place, hence a writable array rather than a pointer to a
    // literal, and hence path_ is set only after the call.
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
  // Widens byte by byte, which is right for ASCII only; the template and the characters mkstemp
  // fills in are ASCII.
  std::u16string path16() const { return std::u16string(path_.begin(), path_.end()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Converts the error string on success as well as on failure, so that an assertion on the result
// can print the message either way.
HRESULT Register(const WCHAR* name, const std::u16string& path, std::string* message) {
  CComBSTR error;
  HRESULT hr = PTRegisterPrinter(name, path.c_str(), &error);
  *message = Utf8(error);
  return hr;
}

// The cases stop the loading at successive stages: stat fails, the path is no regular file,
// libcups rejects a line, or the file parses but offers no paper.
TEST(PpdPrinter, MissingOrMalformedDescriptionGivesAClearError) {
  TempFile notPpd("hello, printer\n");
  TempFile badLine("*PPD-Adobe: \"4.3\"\n*ModelName: \"x\"\nfoo bar\n*PageSize A4/A4: \"x\"\n");
  // Parses as a PPD but has no PageSize, so the refusal comes from the empty media list and not
  // from libcups.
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
      {"not a PPD", notPpd.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), {notPpd.path() + ":1: "}},
      {"bad line", badLine.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
       {badLine.path() + ":3: ", "not a valid printer description"}},
      {"no page sizes", noSizes.path16(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA), {"no usable page size"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(Register(u"broken", c.path, &message), c.expected);
    for (const std::string& part : c.inMessage) EXPECT_NE(message.find(part), std::string::npos) << message;
    // A refused registration must leave no printer behind: the name stays unknown after each case,
    // which also lets the next case reuse it.
    Provider p(u"broken");
    EXPECT_EQ(p.status(), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  }
}

// The fixture with the line that starts with `from` replaced by `to`; *line
// receives the 1-based number of that line.
std::string FixtureWith(const std::string& from, const std::string& to, int* line) {
  std::string text = kFixturePpd;
  // The leading newline ties the match to the start of a line, so the fixture's very first line
  // cannot be replaced. The first match wins; the slash in "*ImageableArea A4/" is what keeps
  // A4Small out.
  size_t at = text.find("\n" + from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line " << from;
    return text;
  }
  ++at;
  *line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n'));
  // Stops short of the line's own newline, so a replacement of one line leaves the numbers of the
  // lines below unchanged.
  return text.replace(at, text.find('\n', at) - at, to);
}

// `text` as gzip data, as compressed PPD files are stored.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for
  // everything; total_out then cuts the string to the bytes written.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each newline becomes exactly one line end of the given kind, so a line keeps its number in every
// encoding. The input must have bare newlines: with end "\r\n", an existing "\r\n" would turn into
// "\r\r\n".
std::string WithLineEnds(std::string text, const char* end) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string(end) : std::string(1, c);
  return out;
}

// Numbers that make no sense for the paper or the printer are refused, with
// the file and the line that holds them, whatever the file's line ends or
// compression; a quoted value over several lines does not shift the count.
TEST(PpdPrinter, NonsenseNumbersAreRefusedWithTheirLine) {
  // A changed description still has to get through ppdOpen2, because the refusals expected here
  // come from PpdChecker, which runs after it. The first case shows why edges are compared in
  // points: 4000000 pt is 1411111111 microns, so a left and a right margin of that size would sum
  // to 2822222222, past the int32 maximum of 2147483647.
  struct Case {
    const char* what;
    const char* from;  // the start of the fixture line replaced
    const char* to;
    const char* fault;
    const char* encoding = "";  // "gzip", "crlf", "cr", or "" as written
    const char* insert = "";    // lines added above the page sizes
  } cases[] = {
      {"area past the paper, overflowing microns", "*ImageableArea A4/", "*ImageableArea A4/A4: \"4000000 20 -4000000 802\"",
       "not within the 595 x 842 pt paper"},
      {"area left of the paper", "*ImageableArea A4/", "*ImageableArea A4/A4: \"-50 20 565 802\"", "not within"},
      {"area above the paper", "*ImageableArea 4x6/", "*ImageableArea 4x6/Index Card: \"0 0 288 500\"", "not within"},
      {"area that leaves nothing", "*ImageableArea A4/", "*ImageableArea A4/A4: \"300 20 300 802\"", "leaves nothing"},
      {"area upside down", "*ImageableArea A4/", "*ImageableArea A4/A4: \"10 802 565 20\"", "leaves nothing"},
      {"area not a number", "*ImageableArea A4/", "*ImageableArea A4/A4: \"nan 20 565 802\"", "four numbers"},
      {"area infinite", "*ImageableArea A4/", "*ImageableArea A4/A4: \"10 20 1e999 802\"", "four numbers"},
      {"area with a unit", "*ImageableArea A4/", "*ImageableArea A4/A4: \"10pt 20 565 802\"", "four numbers"},
      {"area of three numbers", "*ImageableArea A4/", "*ImageableArea A4/A4: \"10 20 565\"", "four numbers"},
      {"paper of no width", "*PaperDimension A4/", "*PaperDimension A4/A4: \"0 842\"", "positive width and length"},
      {"paper of negative length", "*PaperDimension 4x6/", "*PaperDimension 4x6/Index Card: \"288 -432\"",
       "positive width and length"},
      {"paper not a number", "*PaperDimension A4/", "*PaperDimension A4/A4: \"inf 842\"", "positive width and length"},
      {"custom range upside down", "*ParamCustomPageSize Width", "*ParamCustomPageSize Width: 1 points 612 72",
       "smallest <= largest"},
      {"custom range not a number", "*ParamCustomPageSize Height", "*ParamCustomPageSize Height: 2 points 72 nan",
       "smallest <= largest"},
      {"custom maximum negative", "*MaxMediaWidth", "*MaxMediaWidth: \"-612\"", "positive number"},
      {"hardware margins negative", "*HWMargins", "*HWMargins: 12 -12 12 12", "none negative"},
      {"hardware margins that leave nothing", "*HWMargins", "*HWMargins: 300 12 312 12",
       "leave nothing to print on the largest custom size (612 x 1008 pt)"},
      {"no resolution", "*Resolution 300dpi", "*Resolution 0dpi/0 dpi: \"\"", "1 to 9600 dpi"},
      {"resolution past int", "*Resolution 300dpi", "*Resolution 99999999999x300dpi/Huge: \"\"", "1 to 9600 dpi"},
      {"negative resolution", "*Resolution 300dpi", "*Resolution -300dpi/Negative: \"\"", "1 to 9600 dpi"},
      {"default resolution", "*DefaultResolution", "*DefaultResolution: 20000dpi", "1 to 9600 dpi"},
      {"compressed file", "*ImageableArea A4/", "*ImageableArea A4/A4: \"300 20 300 802\"", "leaves nothing", "gzip"},
      {"CR LF line ends", "*ImageableArea A4/", "*ImageableArea A4/A4: \"300 20 300 802\"", "leaves nothing", "crlf"},
      {"CR line ends", "*ImageableArea A4/", "*ImageableArea A4/A4: \"300 20 300 802\"", "leaves nothing", "cr"},
      {"after a value over lines", "*ImageableArea A4/", "*ImageableArea A4/A4: \"-50 20 565 802\"", "not within", "",
       "*JCLBegin: \"<1B>%-12345X\n*ImageableArea A4/A4: \"0 0 1 1\"\n@PJL ENTER\"\n"},
  };
  // Some numbers are fine one by one and fail only together: in "300 20 300 802" each edge lies on
  // the paper but right equals left, and hardware margins of 300 and 312 pt use up the 612 pt
  // width exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int line = 0;
    std::string text = FixtureWith(c.from, c.to, &line);
    // Inserted before the page sizes, above every line a case replaces.
    std::string insert = c.insert;
    text.insert(text.find("*OpenUI *PageSize"), insert);
    // An insertion pushes the replaced line down by as many lines as it has newlines. The JCLBegin
    // text has three, so the expected number rises by 3; the other cases add 0.
    line += static_cast<int>(std::count(insert.begin(), insert.end(), '\n'));
    std::string encoding = c.encoding;
    // Encoding comes last, since the searches and the line count above work on plain text with
    // bare newlines.
    if (encoding == "gzip") text = Gzip(text);
    if (encoding == "crlf") text = WithLineEnds(text, "\r\n");
    if (encoding == "cr") text = WithLineEnds(text, "\r");
    TempFile file(text);
    std::string message;
    EXPECT_EQ(Register(u"nonsense", file.path16(), &message), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the path and line, not merely contain them.
    EXPECT_EQ(message.rfind(file.path() + ":" + std::to_string(line) + ": *", 0), 0u) << message;
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
  }
}

// Numbers a real description writes near the edge of what makes sense load:
// an area a fraction of a point past its paper is cut back to the edge,
// choices that only look numeric keep their own meaning, and a slot whose
// number does not fit an int is not taken for Tray1.
TEST(PpdPrinter, NumbersAtTheEdgesOfSenseLoad) {
  // The area runs 0.4 pt past the left edge, 0.28 past the right and 0.5 past the top of the 595 x
  // 842 pt paper. All three are within the 1 pt tolerance, so it is cut to 0 0 595 842 instead of
  // refused.
  int line = 0;
  std::string text = FixtureWith("*ImageableArea A4Small/", "*ImageableArea A4Small/A4 (small margins): \"-0.4 0 595.28 842.5\"", &line);
  size_t slot = text.find("*InputSlot Lower");
  // 4294967297 is 2^32 + 1, which cut to 32 bits would read as 1 and merge this slot into Tray1.
  // It has to count as a tray without a number: it takes the free number 2, and Lower moves on to
  // 3.
  text.insert(slot, "*InputSlot Tray4294967297/Tray 4294967297: \"\"\n");
  // Looked up only now, because the slot inserted above has shifted the text that follows it.
  size_t resolution = text.find("*Resolution 300dpi");
  // Neither choice has the shape of a resolution in dpi, so both are skipped; a refusal is kept
  // for values such as 0dpi that have the shape but not the range.
  text.insert(resolution, "*Resolution 300dpcm/Metric: \"\"\n*Resolution Draft/Draft: \"\"\n");
  TempFile file(text);
  std::string message;
  ASSERT_EQ(Register(u"edges", file.path16(), &message), S_OK) << message;
  Provider provider(u"edges");
  // The media chosen in the ticket decides which paper the imageable area describes. A4Small
  // carries the private prefix because A4 already holds ISOA4.
  std::string ticket = Ticket("<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"ns0000:A4Small\"/></psf:Feature>");
  HRESULT hr;
  std::string small = provider.Capabilities(&ticket, &hr);
  ASSERT_EQ(hr, S_OK);
  std::string area = "//psf:Property[@name='psk:ImageableArea']/psf:Property";
  EXPECT_EQ(XPath(small, area + "[@name='psk:OriginWidth']/psf:Value"), "0");
  // A private size is converted from its points: 595 x 25400 / 72 rounds to 209903, where the
  // ISOA4 option would use the table's 210000.
  EXPECT_EQ(XPath(small, area + "[@name='psk:ExtentWidth']/psf:Value"), "209903");
  EXPECT_EQ(XPath(small, area + "[@name='psk:ExtentHeight']/psf:Value"), "297039");
  EXPECT_EQ(XPath(small, "count(//psf:Feature[@name='psk:PageResolution']/psf:Option)"), "2");
  // Tray1, the huge number, Lower and the manual feeder. Had the huge number been read as 1, it
  // would have been dropped as a duplicate and left 3.
  EXPECT_EQ(XPath(small, "count(//psf:Feature[@name='psk:PageInputBin']/psf:Option)"), "4");
  EXPECT_EQ(XPath(small, "//psf:Feature[@name='psk:PageInputBin']/psf:Option[1]/@name"), "ns0000:Tray1");
  EXPECT_EQ(XPath(small, "//psf:Feature[@name='psk:PageInputBin']/psf:Option[1]/psf:Property/psf:Value"), "Tray 1");
  PTUnregisterPrinter(u"edges");
}

TEST(PpdPrinter, UnknownPrinterNamesAreRefusedButTheDefaultNameAlwaysOpens) {
  EXPECT_EQ(Provider(u"no such printer").status(), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(Provider(kPTDefaultPrinterName).status(), S_OK);
  std::string message;
  // E_INVALIDARG is the answer to the empty name; a path that cannot be found gives a file error
  // instead.
  EXPECT_EQ(Register(u"", u"/tmp/x.ppd", &message), E_INVALIDARG);
}

// The fixture is registered once for the suite, while googletest builds a new object, and so opens
// a new Provider, for each test. The name must exist before the first object does, which is why
// the registration sits in SetUpTestSuite and not in SetUp.
class FixturePrinter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    file_ = new TempFile(kFixturePpd);
    std::string message;
    ASSERT_EQ(Register(u"fixture", file_->path16(), &message), S_OK) << message;
  }
  static void TearDownTestSuite() {
    // Runs after the last test object, and with it its Provider, has been destroyed.
    PTUnregisterPrinter(u"fixture");
    delete file_;
  }
  Provider provider{u"fixture"};
  // Checks the result here so that callers can go straight to the XML. An empty body gives a
  // ticket that asks for nothing in particular.
  std::string Caps(const std::string& body) {
    std::string ticket = Ticket(body);
    HRESULT hr;
    std::string caps = provider.Capabilities(&ticket, &hr);
    EXPECT_EQ(hr, S_OK);
    return caps;
  }
  // Kept for the whole suite because OpenProvidersKeepTheirDescription registers the same file
  // again under a second name.
  static TempFile* file_;
};
TempFile* FixturePrinter::file_ = nullptr;

// Joins the option names with spaces in document order, so one comparison checks both the set and
// the order. XPath positions start at 1, and the first position without a name ends the loop.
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
  // A4 takes ISOA4 by name. A4Small fits ISOA4 by size, but that name is used, so it stays
  // private. 4x6 is 101600 x 152400 microns, more than 1 mm from every row of the table, and its
  // private name gets the prefix Size.
  EXPECT_EQ(MediaOptions(caps), "psk:ISOA4 ns0000:Size4x6 ns0000:A4Small psk:CustomMediaSize");
  std::string sized = "//psf:Option[@name='ns0000:Size4x6']/psf:ScoredProperty";
  EXPECT_EQ(XPath(caps, sized + "[@name='psk:MediaSizeWidth']/psf:Value"), "101600");
  EXPECT_EQ(XPath(caps, sized + "[@name='psk:MediaSizeHeight']/psf:Value"), "152400");
  // The limits are the fixture's custom range in microns: 612 pt is 612 x 25400 / 72 = 215900 for
  // the largest width, and 72 pt is 25400 for the smallest height.
  EXPECT_EQ(XPath(caps, "//psf:ParameterDef[@name='psk:PageMediaSizeMediaSizeWidth']/psf:Property[@name='psf:MaxValue']/psf:Value"),
            "215900");
  EXPECT_EQ(XPath(caps, "//psf:ParameterDef[@name='psk:PageMediaSizeMediaSizeHeight']/psf:Property[@name='psf:MinValue']/psf:Value"),
            "25400");
}

// Unequal margins turn with the page: Landscape puts the sheet's left edge on top.
TEST_F(FixturePrinter, ImageableAreaFollowsMediaAndOrientation) {
  // The margins in microns are left 3528, bottom 7056, right 10583 and top 14111, all different so
  // that a mix-up shows. Portrait leaves 210000 - 3528 - 10583 = 195889 by 297000 - 14111 - 7056 =
  // 275833. Landscape starts at bottom and left, ReverseLandscape at top and right,
  // ReversePortrait at right and bottom.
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
  // The size asked for lies inside the custom range, 25400 to 215900 wide and 25400 to 355600
  // high, so it can be used as given.
  std::string caps = Caps(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:CustomMediaSize\">"
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">100000</psf:Value></psf:ScoredProperty>"
      "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">200000</psf:Value></psf:ScoredProperty>"
      "</psf:Option></psf:Feature>");
  std::string area = "//psf:Property[@name='psk:ImageableArea']/psf:Property";
  // 12 pt is 12 x 25400 / 72 = 4233 microns on each side, which leaves extents of 91534 and
  // 191534.
  EXPECT_EQ(XPath(caps, area + "[@name='psk:OriginWidth']/psf:Value"), "4233");
  EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentWidth']/psf:Value"), std::to_string(100000 - 2 * 4233));
  EXPECT_EQ(XPath(caps, area + "[@name='psk:ExtentHeight']/psf:Value"), std::to_string(200000 - 2 * 4233));
}

TEST_F(FixturePrinter, DefaultsTraysAndResolutionsComeFromTheDescription) {
  std::string def = provider.DefaultTicket();
  EXPECT_EQ(OptionOf(def, "PageMediaSize"), "psk:ISOA4");
  // The default slot is Lower, which has no number. Tray1 is claimed by the slot of that name, so
  // Lower takes the first free number, 2, and the default follows it there.
  EXPECT_EQ(OptionOf(def, "PageInputBin"), "ns0000:Tray2");
  // The default is the second choice in the list and differs in x and y, so neither falling back
  // to the first choice nor swapping the axes would pass.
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
  // A null mode leaves DuplexMode out of the option. That and Automatic both need a duplex unit,
  // so the merge returns to OneSided and reports a resolved conflict; Manual needs none and is
  // kept.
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
  // Opened before the name is registered again, so it must go on reporting the fixture's A4
  // afterwards.
  Provider before(u"changing");
  ASSERT_EQ(PTRegisterPrinter(u"changing", nullptr, nullptr), S_OK);  // now the embedded printer
  Provider after(u"changing");
  EXPECT_EQ(OptionOf(before.DefaultTicket(), "PageMediaSize"), "psk:ISOA4");
  // The embedded printer defaults to Letter, so the two media names tell which description each
  // Provider holds.
  EXPECT_EQ(OptionOf(after.DefaultTicket(), "PageMediaSize"), "psk:NorthAmericaLetter");
  PTUnregisterPrinter(u"changing");
}

}  // namespace

namespace {

// Every InputSlot choice becomes a bin the filters' table names: numbered
// trays keep their number, other plain trays take the free numbers, feeders
// and trays past the sixth take TrayID1 ... TrayID4, and what remains keeps
// a private name of its own. The capabilities list the second-sheet bins
// with SameTray, and a second bin the printer lacks becomes SameTray.
TEST(PpdPrinter, InputSlotsMapOntoTheBinTable) {
  // The replacement equals the fixture's own line, so the text stays as it is; the call still
  // fails the test if that line is gone.
  int line = 0;
  std::string text = FixtureWith("*InputSlot Tray1/", "*InputSlot Tray1/Tray 1: \"\"", &line);
  // Tray1, Tray3 and Tray6 claim their numbers before the others are placed. Cassette, Deck and
  // Upper then take 2, 4 and 5 in order. Envelope gets TrayID1 because its name starts with Env,
  // and Side, LCT and Tandem get TrayID2 to TrayID4 because no tray number is left. Insert then
  // finds both series used up and keeps its own name.
  const char* slots =
      "*InputSlot Auto/Automatically Select: \"\"\n*InputSlot Bypass/Bypass Tray: \"\"\n"
      "*InputSlot Tray3/Tray 3: \"\"\n*InputSlot Cassette/Cassette: \"\"\n*InputSlot Deck/Paper Deck: \"\"\n"
      "*InputSlot Tray6/Tray 6: \"\"\n*InputSlot Upper/Upper: \"\"\n*InputSlot Envelope/Envelope Feeder: \"\"\n"
      "*InputSlot Side/Side Tray: \"\"\n*InputSlot LCT/Large Capacity: \"\"\n*InputSlot Tandem/Tandem: \"\"\n"
      "*InputSlot Insert/Inserter: \"\"\n";
  // Placed ahead of Lower, so Lower comes after twelve more slots and, unlike in the plain
  // fixture, no longer becomes Tray2 but keeps a private name.
  text.insert(text.find("*InputSlot Lower"), slots);
  TempFile file(text);
  std::string message;
  ASSERT_EQ(Register(u"trays", file.path16(), &message), S_OK) << message;
  Provider provider(u"trays");
  HRESULT hr;
  const std::string caps = provider.Capabilities(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  struct Expected {
    const char* display;
    const char* name;
  } expected[] = {
      {"Tray 1", "ns0000:Tray1"},          {"Automatically Select", "psk:AutoSelect"},
      {"Bypass Tray", "ns0000:MPTray"},    {"Tray 3", "ns0000:Tray3"},
      {"Cassette", "ns0000:Tray2"},        {"Paper Deck", "ns0000:Tray4"},
      {"Tray 6", "ns0000:Tray6"},          {"Upper", "ns0000:Tray5"},
      {"Envelope Feeder", "ns0000:TrayID1"}, {"Side Tray", "ns0000:TrayID2"},
      {"Large Capacity", "ns0000:TrayID3"}, {"Tandem", "ns0000:TrayID4"},
      {"Inserter", "ns0000:Insert"},        {"Lower Tray", "ns0000:Lower"},
      {"Manual", "psk:Manual"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.display);
    // Finds the option by its display text, which comes from the PPD, so a slot mapped wrongly
    // shows up as a wrong name.
    const std::string option = "//psf:Feature[@name='psk:PageInputBin']/psf:Option[psf:Property/psf:Value='" +
                               std::string(e.display) + "']/@name";
    EXPECT_EQ(XPath(caps, option), e.name);
    // The same bin must be offered exactly once for the second sheet as well.
    EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='ns0000:JobInput2ndBin']/psf:Option[@name='" +
                              std::string(e.name) + "'])"),
              "1");
  }
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='ns0000:JobInput2ndBin']/psf:Option[@name='ns0000:SameTray'])"),
            "1");

  const std::string base = provider.DefaultTicket();
  // Tray9 is no bin of this printer. Neither is psk:Tray3: the printer's Tray3 has a private name,
  // and the namespace is part of what is compared.
  struct Second {
    const char* asked;
    const char* kept;
  } seconds[] = {{"ns0000:TrayID4", "ns0000:TrayID4"}, {"ns0000:SameTray", "ns0000:SameTray"},
                 {"ns0000:Tray9", "ns0000:SameTray"},  {"psk:Tray3", "ns0000:SameTray"}};
  for (const Second& s : seconds) {
    SCOPED_TRACE(s.asked);
    const std::string delta = Ticket(std::string("<psf:Feature name=\"ns0000:JobInput2ndBin\"><psf:Option name=\"") +
                                     s.asked + "\"/></psf:Feature>");
    // Each merge starts from the same default ticket, so one case cannot influence the next.
    const std::string merged = provider.Merge(base, &delta, kPTJobScope, &hr);
    // Asks only for success, since a merge that replaces the bin may return another success code
    // than one that keeps it.
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    EXPECT_EQ(XPath(merged, "//psf:Feature[@name='ns0000:JobInput2ndBin']/psf:Option/@name"), s.kept);
  }
  PTUnregisterPrinter(u"trays");
}

}  // namespace
