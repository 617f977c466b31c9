// The Preparation filter on a real job (a Ghostscript XPS of a Debian PDF),
// run through xpsprint up to pipefinish (Preparation, Order, Layout and
// Finisher modules) with tickets as the driver's user interface writes them,
// and rendered with MuPDF at 96 dpi (one XPS unit is one pixel): the
// watermark's characters as MuPDF's structured text reports them, the page
// outside the watermark, the size and content box of scaled pages, the
// embedded font part; libgxps renders the same pages.
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/wic_testing.h"
#include "platform/system/user_account.h"
#include "platform/text/utf_convert.h"
#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

namespace xpsuser {
// The account the job's owner has: the user the test runs as.
std::string Name() {
  WCHAR buffer[257];
  DWORD size = 257;
  return GetUserNameW(buffer, &size) ? xps_utf::Utf16ToUtf8(buffer) : std::string();
}
}  // namespace xpsuser

std::u16string Utf16Of(const std::string& text) { return xps_utf::Utf8ToUtf16(text); }

const char kTicketStart[] =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:ns0000=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" version=\"1\">";

std::string Prop(const std::string& name, const std::string& value, bool text = false) {
  return "<psf:Property name=\"ns0000:" + name + "\"><psf:Value xsi:type=\"xsd:" + (text ? "string" : "integer") +
         "\">" + value + "</psf:Value></psf:Property>";
}

struct Mark {
  std::string text = "DRAFT";
  int x = 0, y = 0, size = 72, angle = 45, color = 0xFF0000;
};

std::string Entry(const std::string& name, const Mark& m) {
  return "<psf:Property name=\"ns0000:" + name + "\">" + Prop("ID", "1") + Prop("Type", "Text", true) +
         Prop("PostionX", std::to_string(m.x)) + Prop("PostionY", std::to_string(m.y)) +
         Prop("FontColor", std::to_string(m.color)) + Prop("FontSize", std::to_string(m.size)) +
         Prop("Text", m.text, true) + Prop("Angle", std::to_string(m.angle)) + Prop("FontName", "Arial", true) +
         "</psf:Property>";
}

std::string WatermarkTicket(const Mark& all, const Mark* first = nullptr, const Mark* other = nullptr) {
  std::string t = std::string(kTicketStart) +
                  "<psf:Feature name=\"psk:PageWatermark\"><psf:Option name=\"psk:On\"/>"
                  "<psf:Feature name=\"ns0000:CustomSettings\"><psf:Option name=\"ns0000:" +
                  (first ? "On" : "Off") + "\"/></psf:Feature></psf:Feature><psf:Property name=\"ns0000:PageWatermarkData\">";
  t += first ? Entry("CustomWatermarkSettingsFirst", *first) + Entry("CustomWatermarkSettingsOther", *other)
             : Entry("WatermarkSettings", all);
  return t + "</psf:Property></psf:PrintTicket>";
}

std::string ScalingTicket(const std::string& option, const std::string& inside) {
  return std::string(kTicketStart) + "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"" + option + "\">" +
         "</psf:Option>" + inside + "</psf:Feature></psf:PrintTicket>";
}

std::string Scored(const std::string& name, int value) {
  return "<psf:ScoredProperty name=\"psk:" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(value) +
         "</psf:Value></psf:ScoredProperty>";
}

// The characters MuPDF finds on a page: origin (points) and character.
struct Char {
  double x, y;
  std::string c, font;
};

std::vector<std::vector<Char>> StructuredText(const std::string& xps, const std::string& stext) {
  std::string log = stext + ".log";
  EXPECT_EQ(RunTool({"mutool", "draw", "-F", "stext", "-o", stext, xps}, log), 0) << ReadTextFile(log);
  std::vector<std::vector<Char>> pages;
  std::ifstream in(stext);
  std::string line, font;
  const std::regex charRe("<char [^>]* x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]* c=\"([^\"]*)\"");
  const std::regex fontRe("<font name=\"([^\"]*)\"");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    if (std::regex_search(line, m, fontRe)) font = m[1];
    if (std::regex_search(line, m, charRe) && !pages.empty()) {
      pages.back().push_back({std::stod(m[1]), std::stod(m[2]), m[3], font});
    }
  }
  return pages;
}

// The watermark's characters of a page (drawn with the embedded face).
std::string WatermarkText(const std::vector<Char>& chars, std::vector<Char>* found = nullptr) {
  std::string text;
  for (const Char& c : chars) {
    if (c.font.find("Liberation Sans") == std::string::npos) continue;
    text += c.c;
    if (found) found->push_back(c);
  }
  return text;
}

// Width of a text in the face the platform gives "Arial" at an em of `em`
// pixels, and its ascent and descent.
void Measure(const std::u16string& text, int em, LONG* width, LONG* ascent, LONG* descent) {
  LOGFONTW lf{};
  lf.lfHeight = -em;
  lf.lfWeight = FW_NORMAL;
  std::memcpy(lf.lfFaceName, u"Arial", sizeof(u"Arial"));
  HDC dc = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  *width = size.cx;
  *ascent = tm.tmAscent;
  *descent = tm.tmDescent;
}

// Bounding box of the pixels that are not white.
PixelRect InkBox(const RgbImage& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = image.At(x, y);
      if (std::min({p[0], p[1], p[2]}) < 240) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
  }
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    if (f) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.push_back({st.name, data});
  }
  zip_close(z);
  return out;
}

std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PreparationRenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::string error;
    ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 3, dir_->File("job.xps"), &error)) << error;
    ASSERT_TRUE(RenderXpsPages(dir_->File("job.xps"), dir_->Path(), "job", &jobPages_, &error)) << error;
    ASSERT_EQ(jobPages_.size(), 3u);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs job.xps (or `input`) with the ticket up to pipefinish; the output
  // package's name.
  static std::string Run(const std::string& name, const std::string& ticket, const std::string& input = "job.xps",
                         std::vector<std::string> more = {}) {
    const std::string ticketFile = dir_->File(name + ".ticket.xml");
    std::ofstream(ticketFile) << ticket;
    const std::string out = dir_->File(name + ".xps");
    std::vector<std::string> args = {dir_->File(input), "--until", "pipefinish", "--ticket", ticketFile, "-o", out};
    args.insert(args.end(), more.begin(), more.end());
    std::string log;
    EXPECT_EQ(RunXpsprint(args, *dir_, &log), 0) << log;
    return out;
  }
  static std::vector<RgbImage> Render(const std::string& xps, const std::string& name) {
    std::vector<RgbImage> pages;
    std::string error;
    EXPECT_TRUE(RenderXpsPages(xps, dir_->Path(), name, &pages, &error)) << error;
    return pages;
  }

  static ScratchDir* dir_;
  static std::vector<RgbImage> jobPages_;
};

ScratchDir* PreparationRenderTest::dir_ = nullptr;
std::vector<RgbImage> PreparationRenderTest::jobPages_;

// Each character of the watermark where the settings put it: the text's
// origin is the anchor moved by (-width/2, (ascent - descent)/2) along the
// turned axes, and the characters follow one another by their advances.
TEST_F(PreparationRenderTest, WatermarkOnEveryPageAtItsPlaceAngleAndSize) {
  const struct {
    Mark mark;
    const char* name;
  } cases[] = {{Mark(), "centre-45"}, {{"Confidential", 50, -40, 36, 0, 0x0000FF}, "offset-0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Run(c.name, WatermarkTicket(c.mark));
    const auto pages = StructuredText(out, dir_->File(std::string(c.name) + ".stext"));
    ASSERT_EQ(pages.size(), 3u);
    const int em = static_cast<int>(std::lround(c.mark.size * 96 / 72.0));
    LONG width = 0, ascent = 0, descent = 0;
    Measure(std::u16string(c.mark.text.begin(), c.mark.text.end()), em, &width, &ascent, &descent);
    const double ax = (c.mark.x + 100) * 816 / 200.0, ay = (100 - c.mark.y) * 1056 / 200.0;
    const double ox = -(width / 2), oy = (ascent - descent) / 2;
    const double a = c.mark.angle * M_PI / 180;
    for (size_t p = 0; p < pages.size(); ++p) {
      std::vector<Char> chars;
      EXPECT_EQ(WatermarkText(pages[p], &chars), c.mark.text) << "page " << p + 1;
      ASSERT_FALSE(chars.empty());
      // First character's origin, in points.
      const double x = (ax + ox * std::cos(a) + oy * std::sin(a)) * 0.75;
      const double y = (ay - ox * std::sin(a) + oy * std::cos(a)) * 0.75;
      EXPECT_NEAR(chars[0].x, x, 0.5) << "page " << p + 1;
      EXPECT_NEAR(chars[0].y, y, 0.5) << "page " << p + 1;
      // The last character ends where the measured width says.
      const Char& last = chars.back();
      const double along = (last.x - chars[0].x) * std::cos(a) - (last.y - chars[0].y) * std::sin(a);
      EXPECT_GT(along, 0.5 * width * 0.75);
      EXPECT_LT(along, width * 0.75);
    }
  }
}

TEST_F(PreparationRenderTest, FirstPageAndOtherPagesDiffer) {
  Mark first, other;
  first.text = "FIRST";
  other.text = "COPY";
  const std::string out = Run("first-other", WatermarkTicket(first, &first, &other));
  const auto pages = StructuredText(out, dir_->File("first-other.stext"));
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(WatermarkText(pages[0]), "FIRST");
  EXPECT_EQ(WatermarkText(pages[1]), "COPY");
  EXPECT_EQ(WatermarkText(pages[2]), "COPY");
  // Only the first page: the others get an entry of no text.
  Mark none;
  none.text = "";
  const std::string firstOnly = Run("first-only", WatermarkTicket(first, &first, &none));
  const auto only = StructuredText(firstOnly, dir_->File("first-only.stext"));
  ASSERT_EQ(only.size(), 3u);
  EXPECT_EQ(WatermarkText(only[0]), "FIRST");
  EXPECT_EQ(WatermarkText(only[1]), "");
}

// Outside the watermark's box every pixel is as it was; the font is one
// obfuscated part for the whole job, the face FreeType opened, restored
// with the key of its part name.
TEST_F(PreparationRenderTest, ContentOutsideTheWatermarkIsUnchangedAndTheFontEmbeddedOnce) {
  const std::string out = Run("unchanged", WatermarkTicket(Mark()));
  const auto pages = Render(out, "unchanged");
  ASSERT_EQ(pages.size(), 3u);
  LONG width = 0, ascent = 0, descent = 0;
  Measure(u"DRAFT", 96, &width, &ascent, &descent);
  const double radius = std::hypot(width / 2.0, double(ascent + descent)) + 4;
  for (size_t p = 0; p < pages.size(); ++p) {
    ASSERT_EQ(pages[p].width, jobPages_[p].width);
    ASSERT_EQ(pages[p].height, jobPages_[p].height);
    long outside = 0, inside = 0;
    for (int y = 0; y < pages[p].height; ++y) {
      for (int x = 0; x < pages[p].width; ++x) {
        const uint8_t *a = pages[p].At(x, y), *b = jobPages_[p].At(x, y);
        const bool differs = std::abs(a[0] - b[0]) > 32 || std::abs(a[1] - b[1]) > 32 || std::abs(a[2] - b[2]) > 32;
        if (!differs) continue;
        (std::hypot(x - 408.0, y - 528.0) <= radius ? inside : outside)++;
      }
    }
    EXPECT_EQ(outside, 0) << "page " << p + 1;
    EXPECT_GT(inside, 1000) << "page " << p + 1;
  }

  int fonts = 0;
  const std::string face = ReadBinary("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
  for (const auto& [name, data] : ZipEntries(out)) {
    if (name.size() < 6 || name.substr(name.size() - 6) != ".odttf") continue;
    ++fonts;
    // The key: the GUID's sixteen bytes, last first.
    const std::string guid = std::regex_replace(name.substr(name.rfind('/') + 1, 36), std::regex("-"), "");
    ASSERT_EQ(guid.size(), 32u) << name;
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(std::stoi(guid.substr(30 - 2 * i, 2), nullptr, 16));
    std::string plain = data;
    for (size_t i = 0; i < 32 && i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ key[i % 16]);
    EXPECT_EQ(plain.size(), face.size());
    EXPECT_TRUE(plain == face) << name;
    EXPECT_FALSE(data == face) << "not obfuscated";
  }
  EXPECT_EQ(fonts, 1);
  // libgxps renders the pages too.
  const std::string log = dir_->File("xpstopng.log");
  EXPECT_EQ(RunTool({"xpstopng", "-f", "1", "-l", "3", out, dir_->File("gxps")}, log), 0) << ReadTextFile(log);
}

// Letter pages fitted to A4: A4 pages, content scaled by the ratio of the
// printable widths and moved to the A4 printable area's corner; the ticket
// the later filters see has no scaling and A4 paper.
TEST_F(PreparationRenderTest, FitLetterToA4AndCustomHalfScale) {
  const float k = 264.58f;
  const float letterArea = 207500 / k, a4Area = 201600 / k, margin = 4200 / k;
  const struct {
    const char* name;
    std::string ticket;
    int width, height;
    double scale, offset;
  } cases[] = {
      {"fit-a4",
       ScalingTicket("ns0000:FitToPaper", "<psf:Feature name=\"ns0000:FitMediaSize\"><psf:Option name=\"psk:ISOA4\">" +
                                              Scored("FitMediaSizeWidth", 210000) +
                                              Scored("FitMediaSizeHeight", 297000) + "</psf:Option></psf:Feature>"),
       794, 1123, a4Area / letterArea, margin - margin * (a4Area / letterArea)},
      {"custom-50", ScalingTicket("psk:CustomSquare", "") , 816, 1056, 0.5, 0},
  };
  std::string fixCustom = std::string(kTicketStart) +
                          "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:CustomSquare\">" +
                          Scored("Scale", 50) + Scored("OffsetWidth", 4233) + Scored("OffsetHeight", 4233) +
                          "</psf:Option></psf:Feature></psf:PrintTicket>";
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "custom-50") {
      c.ticket = fixCustom;
      c.offset = 4233 / k + margin - margin * 0.5;
    }
    const std::string out = Run(c.name, c.ticket, "job.xps", {"--stages", dir_->File(std::string(c.name) + "-stages")});
    const auto pages = Render(out, c.name);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t p = 0; p < pages.size(); ++p) {
      EXPECT_NEAR(pages[p].width, c.width, 1) << "page " << p + 1;
      EXPECT_NEAR(pages[p].height, c.height, 1) << "page " << p + 1;
      const PixelRect in = InkBox(jobPages_[p]), got = InkBox(pages[p]);
      EXPECT_NEAR(got.x, in.x * c.scale + c.offset, 2) << "page " << p + 1;
      EXPECT_NEAR(got.y, in.y * c.scale + c.offset, 2) << "page " << p + 1;
      EXPECT_NEAR(got.width, in.width * c.scale, 3) << "page " << p + 1;
      EXPECT_NEAR(got.height, in.height * c.scale, 3) << "page " << p + 1;
    }
    // The job ticket after the Preparation filter: no scaling, and for
    // fit-to-paper the target paper; the Finisher's output keeps it.
    for (const char* stage : {"1-pipeprep.xps", "4-pipefinish.xps"}) {
      bool seen = false;
      for (const auto& [name, data] : ZipEntries(dir_->File(std::string(c.name) + "-stages/" + stage))) {
        if (name.find("PT_SC_JOB") == std::string::npos) continue;
        seen = true;
        EXPECT_NE(data.find("<psf:Option name=\"psk:None\""), std::string::npos) << stage;
        EXPECT_EQ(data.find("CustomSquare"), std::string::npos) << stage;
        EXPECT_EQ(data.find("FitToPaper"), std::string::npos) << stage;
        if (std::string(c.name) == "fit-a4") {
          EXPECT_NE(data.find("psk:ISOA4\""), std::string::npos) << stage;
        }
      }
      EXPECT_TRUE(seen) << stage;
    }
  }
}

// The command line's options write the ticket the driver's user interface
// would: the pages come out as from the hand-written ticket.
TEST_F(PreparationRenderTest, OptionsPrintAsTheTicketTheyWrite) {
  const std::string empty = std::string(kTicketStart) + "</psf:PrintTicket>";
  const struct {
    const char* name;
    std::string ticket;
    std::vector<std::string> options;
  } cases[] = {
      {"opt-watermark", WatermarkTicket(Mark()), {"--watermark", "DRAFT", "--watermark-color", "FF0000"}},
      {"opt-fit",
       ScalingTicket("ns0000:FitToPaper", "<psf:Feature name=\"ns0000:FitMediaSize\"><psf:Option name=\"psk:ISOA4\">" +
                                              Scored("FitMediaSizeWidth", 210000) +
                                              Scored("FitMediaSizeHeight", 297000) + "</psf:Option></psf:Feature>"),
       {"--fit-to-paper", "a4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fromTicket = Render(Run(std::string(c.name) + "-ticket", c.ticket), std::string(c.name) + "-ticket");
    const auto fromOptions = Render(Run(c.name, empty, "job.xps", c.options), c.name);
    ASSERT_EQ(fromTicket.size(), 3u);
    ASSERT_EQ(fromOptions.size(), 3u);
    for (size_t p = 0; p < 3; ++p) {
      const ImageDifference d = CompareImages(fromTicket[p], fromOptions[p], 0);
      EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << "page " << p + 1 << ": " << d.Describe();
    }
  }
}

// Settings and pages the arithmetic cannot use as they stand: every job
// prints all its pages and every page renders.
TEST_F(PreparationRenderTest, BadSettingsAndPagesLoseNothing) {
  const std::string ns = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
  const std::string path = "<Path Fill=\"#000000\" Data=\"M 100,100 h 200 v 50 h -200 z\"/>";
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("odd.xps"),
                              {"<FixedPage " + ns + " Height=\"1056\">" + path + "</FixedPage>",
                               "<FixedPage " + ns + " Width=\"816\" Height=\"1056\" ContentBox=\"10,10\" "
                               "BleedBox=\"0,0,0,0\">" + path + "</FixedPage>",
                               "<FixedPage " + ns + " Width=\"816\" Height=\"1056\" ContentBox=\"0,0,0,500\" "
                               "BleedBox=\"5,5,x,y\">" + path + "</FixedPage>"},
                              &error))
      << error;
  // The longest text a ticket's value may hold (the host reads no longer
  // text in tickets; the overlay's own test draws 100 000 characters).
  Mark huge;
  huge.text = std::string(16000, 'W');
  Mark zero, negative, big, turned, far;
  zero.size = 0;
  negative.size = -12;
  big.size = 10000;
  turned.angle = 1000;
  far.x = 500;
  far.y = -2000000000;
  const struct {
    const char* name;
    std::string ticket;
    std::string input;
    size_t pages;
  } cases[] = {
      {"huge-text", WatermarkTicket(huge), "job.xps", 3},
      {"size-0", WatermarkTicket(zero), "job.xps", 3},
      {"size-negative", WatermarkTicket(negative), "job.xps", 3},
      {"size-10000", WatermarkTicket(big), "job.xps", 3},
      {"angle-1000", WatermarkTicket(turned), "job.xps", 3},
      {"position-far", WatermarkTicket(far), "job.xps", 3},
      {"odd-pages-watermark", WatermarkTicket(Mark()), "odd.xps", 3},
      {"odd-pages-content-fit", ScalingTicket("psk:FitApplicationContentSizeToPageImageableSize", ""), "odd.xps", 3},
      {"odd-pages-bleed-fit", ScalingTicket("psk:FitApplicationBleedSizeToPageImageableSize", ""), "odd.xps", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Run(c.name, c.ticket, c.input);
    const auto pages = Render(out, c.name);
    EXPECT_EQ(pages.size(), c.pages);
    for (const auto& [name, data] : ZipEntries(out)) {
      if (name.find(".fpage") == std::string::npos && name.find("Pages/") == std::string::npos) continue;
      EXPECT_EQ(data.find("nan"), std::string::npos) << name;
      EXPECT_EQ(data.find("inf"), std::string::npos) << name;
    }
  }
}


// A picture of solid red, 200 x 100 pixels at 192 dpi (100 x 50 XPS units).
std::string RedPicture(const std::string& path) {
  wic_testing::PngFixture f = wic_testing::Png(PNG_COLOR_TYPE_RGB, 8, 200, std::string(200 * 100 * 3, '\0'));
  f.height = 100;
  for (size_t i = 0; i < f.rows.size(); i += 3) f.rows[i] = '\xFF';
  f.ppmX = f.ppmY = 7559;  // 192 dpi
  std::ofstream(path, std::ios::binary) << wic_testing::WritePng(f);
  return path;
}

const char kEmptyTicket[] = "</psf:PrintTicket>";

// The picture where the settings put it, at the size its resolution and the
// scale give, half transparent or opaque; the page outside it as it was.
TEST_F(PreparationRenderTest, PictureWatermarkAtItsPlaceSizeAndOpacity) {
  const std::string picture = RedPicture(dir_->File("red.png"));
  // Scale 200 %: 200 x 100 units centred at (612, 792), the point 50 % right
  // and 50 % down from the page's centre.
  const int x0 = 512, x1 = 712, y0 = 742, y1 = 842;
  for (bool opaque : {false, true}) {
    SCOPED_TRACE(opaque ? "opaque" : "transparent");
    std::vector<std::string> options = {"--watermark-picture", picture, "--watermark-picture-scale", "200",
                                        "--watermark-position", "50,-50"};
    if (opaque) options.push_back("--watermark-opaque");
    const std::string name = opaque ? "picture-opaque" : "picture-half";
    const std::string out = Run(name, std::string(kTicketStart) + kEmptyTicket, "job.xps", options);
    const auto pages = Render(out, name);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t p = 0; p < pages.size(); ++p) {
      long wrongInside = 0, wrongOutside = 0, inside = 0;
      for (int y = 0; y < pages[p].height; ++y) {
        for (int x = 0; x < pages[p].width; ++x) {
          const uint8_t *a = pages[p].At(x, y), *b = jobPages_[p].At(x, y);
          if (x >= x0 + 2 && x < x1 - 2 && y >= y0 + 2 && y < y1 - 2) {
            ++inside;
            // Red over the page: fully, or half of each.
            const int r = opaque ? 255 : (255 + b[0]) / 2, g = opaque ? 0 : b[1] / 2, bl = opaque ? 0 : b[2] / 2;
            if (std::abs(a[0] - r) > 8 || std::abs(a[1] - g) > 8 || std::abs(a[2] - bl) > 8) ++wrongInside;
          } else if (x < x0 - 2 || x >= x1 + 2 || y < y0 - 2 || y >= y1 + 2) {
            if (std::abs(a[0] - b[0]) > 32 || std::abs(a[1] - b[1]) > 32 || std::abs(a[2] - b[2]) > 32) ++wrongOutside;
          }
        }
      }
      EXPECT_EQ(inside, 196L * 96);
      EXPECT_EQ(wrongInside, 0) << "page " << p + 1;
      EXPECT_EQ(wrongOutside, 0) << "page " << p + 1;
    }
  }
}

// The stamp's characters as MuPDF finds them: the job's submission date and
// time in German and the owner's name, on every page, ending at the right
// edge of the printable area on its bottom line.
TEST_F(PreparationRenderTest, StampOnEveryPageInTheChosenLanguage) {
  static const char* const kMonths[] = {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli",
                                        "August", "September", "Oktober", "November", "Dezember"};
  auto expected = [](time_t when) {
    tm t;
    localtime_r(&when, &t);
    char text[96];
    std::snprintf(text, sizeof text, "%d. %s %d %d:%02d", t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour,
                  t.tm_min);
    return std::string(text);
  };
  const time_t before = time(nullptr);
  const std::string out = Run("stamp-de", std::string(kTicketStart) + kEmptyTicket, "job.xps",
                              {"--stamp", "date,time,user", "--stamp-date", "%d. %s %d;dMy", "--stamp-language", "de",
                               "--stamp-background", "FFFF00", "--stamp-underline"});
  const time_t after = time(nullptr);
  const auto pages = StructuredText(out, dir_->File("stamp-de.stext"));
  ASSERT_EQ(pages.size(), 3u);
  const std::string user = xpsuser::Name();
  const std::string early = expected(before) + " " + user, late = expected(after) + " " + user;
  const float margin = 4200 / 264.58f;
  for (size_t p = 0; p < pages.size(); ++p) {
    std::vector<Char> chars;
    const std::string text = WatermarkText(pages[p], &chars);
    EXPECT_TRUE(text == early || text == late) << "page " << p + 1 << ": " << text;
    ASSERT_FALSE(chars.empty());
    LONG width = 0, ascent = 0, descent = 0;
    Measure(Utf16Of(text), 15, &width, &ascent, &descent);
    // Bottom right of the printable area: the text ends at its right edge,
    // its baseline the descent above its bottom.
    const double right = margin + 207500 / 264.58f, bottom = margin + 271000 / 264.58f;
    EXPECT_NEAR(chars[0].x, (right - width) * 0.75, 0.5) << "page " << p + 1;
    EXPECT_NEAR(chars[0].y, (bottom - descent) * 0.75, 0.5) << "page " << p + 1;
  }
}

// Picture and stamp through the five filter modules: the package after the
// Finisher holds one image part and one font part for all pages, every page
// names both, and the printer data shows the stamp on every page.
TEST_F(PreparationRenderTest, PictureAndStampThroughTheWholePipeline) {
  const std::string picture = RedPicture(dir_->File("red-all.png"));
  const std::string stages = dir_->File("all-stages");
  std::string log;
  ASSERT_EQ(RunXpsprint({dir_->File("job.xps"), "--watermark-picture", picture, "--stamp", "user", "--stamp-name",
                         "Printed for Ada", "--stages", stages, "-o", dir_->File("all.pdf")},
                        *dir_, &log),
            0)
      << log;
  int images = 0, fonts = 0, pagesNamingBoth = 0;
  for (const auto& [name, data] : ZipEntries(stages + "/4-pipefinish.xps")) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") ++images;
    if (name.size() > 6 && name.substr(name.size() - 6) == ".odttf") ++fonts;
    if (name.find(".fpage.rels") != std::string::npos && data.find(".png\"") != std::string::npos &&
        data.find(".odttf\"") != std::string::npos)
      ++pagesNamingBoth;
  }
  EXPECT_EQ(images, 1);
  EXPECT_EQ(fonts, 1);
  EXPECT_EQ(pagesNamingBoth, 3);
  const auto pages = StructuredText(dir_->File("all.pdf"), dir_->File("all.stext"));
  ASSERT_EQ(pages.size(), 3u);
  for (size_t p = 0; p < pages.size(); ++p) {
    std::string text;
    for (const Char& c : pages[p]) text += c.c;
    EXPECT_NE(text.find("Printed for Ada"), std::string::npos) << "page " << p + 1;
  }
}

// A picture that is not there and a date pattern that does not fit its
// arguments: the job prints every page without them, and the trace says why.
TEST_F(PreparationRenderTest, PictureAndStampThatCannotBeDrawnAreLeftOut) {
  std::string log;
  const std::string out = dir_->File("left-out.xps");
  ASSERT_EQ(RunXpsprint({dir_->File("job.xps"), "--until", "pipefinish", "--trace", "--watermark-picture",
                         dir_->File("no-such-picture.png"), "--stamp-date", "%s %n;d", "-o", out},
                        *dir_, &log),
            0)
      << log;
  EXPECT_NE(log.find("picture watermark left out"), std::string::npos) << log;
  EXPECT_NE(log.find("stamp left out: the date pattern"), std::string::npos) << log;
  int images = 0, fonts = 0;
  for (const auto& [name, data] : ZipEntries(out)) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".png") ++images;
    if (name.size() > 6 && name.substr(name.size() - 6) == ".odttf") ++fonts;
  }
  EXPECT_EQ(images, 0);
  EXPECT_EQ(fonts, 0);
  const auto pages = Render(out, "left-out");
  ASSERT_EQ(pages.size(), 3u);
  for (size_t p = 0; p < pages.size(); ++p) EXPECT_EQ(pages[p].pixels, jobPages_[p].pixels) << "page " << p + 1;
}

}  // namespace
