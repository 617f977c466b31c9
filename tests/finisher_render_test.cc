// The Finisher filter on real jobs, rendered: a Ghostscript XPS of a Debian
// PDF and a page with its own resources run through xpsprint up to
// pipefinish with each setting; MuPDF renders input and output at 96 dpi,
// where one XPS unit is one pixel, and the output must be the input turned,
// mirrored or clipped, pixel for pixel.
//
// Tolerance: a pixel matches when each channel is within 32 of the expected
// one, and no pixel may fall outside that. The job's text and rules are
// whole-pixel rectangles and map exactly; its one picture is resampled by
// MuPDF once turned, which moves its pixels by up to 24 levels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

constexpr int kTolerance = 32;

// A Letter page (816 x 1056) filled edge to edge with a light grey from its
// resources, with an off-centre red block from its resources, so that a
// clip, a mirror and a lost resource all show.
const char kResourcePage[] =
    "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" xml:lang=\"en-US\">"
    "<FixedPage.Resources><ResourceDictionary>"
    "<SolidColorBrush x:Key=\"Paper\" Color=\"#E0E0E0\"/><SolidColorBrush x:Key=\"Red\" Color=\"#FF0000\"/>"
    "</ResourceDictionary></FixedPage.Resources>"
    "<Path Fill=\"{StaticResource Paper}\" Data=\"M 0,0 h 816 v 1056 h -816 z\"/>"
    "<Path Fill=\"{StaticResource Red}\" Data=\"M 100,200 h 300 v 100 h -300 z\"/>"
    "</FixedPage>";

// The printable area of the default printer's Letter paper (4.2 mm
// margins), in XPS units.
constexpr float kMicronsPerUnit = 264.58f;
const float kAreaX = 4200 / kMicronsPerUnit;
const float kAreaWidth = 207500 / kMicronsPerUnit;
const float kAreaHeight = 271000 / kMicronsPerUnit;

class FinisherRenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    std::string error;
    ASSERT_TRUE(MakeXpsJob(kDebianSamplePdf, 1, 3, dir_->File("job.xps"), &error)) << error;
    ASSERT_TRUE(RenderXpsPages(dir_->File("job.xps"), dir_->Path(), "job", &jobPages_, &error)) << error;
    ASSERT_EQ(jobPages_.size(), 3u);
    ASSERT_TRUE(WriteXpsPackage(dir_->File("resources.xps"), {kResourcePage}, &error)) << error;
    ASSERT_TRUE(RenderXpsPages(dir_->File("resources.xps"), dir_->Path(), "resources", &resourcePages_, &error))
        << error;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Runs `input` through the filters up to pipefinish with `options` and
  // renders the result.
  static std::vector<RgbImage> Finish(const std::string& input, const std::vector<std::string>& options,
                                      const std::string& name) {
    std::vector<std::string> args = {dir_->File(input), "--until", "pipefinish", "-o", dir_->File(name + ".xps")};
    args.insert(args.end(), options.begin(), options.end());
    std::string log, error;
    EXPECT_EQ(RunXpsprint(args, *dir_, &log), 0) << log;
    std::vector<RgbImage> pages;
    EXPECT_TRUE(RenderXpsPages(dir_->File(name + ".xps"), dir_->Path(), name, &pages, &error)) << error;
    return pages;
  }

  static ScratchDir* dir_;
  static std::vector<RgbImage> jobPages_;
  static std::vector<RgbImage> resourcePages_;
};

ScratchDir* FinisherRenderTest::dir_ = nullptr;
std::vector<RgbImage> FinisherRenderTest::jobPages_;
std::vector<RgbImage> FinisherRenderTest::resourcePages_;

struct TurnCase {
  const char* name;
  std::vector<std::string> options;
  PageTurn turn;
};

const TurnCase kTurnCases[] = {
    {"mirror-width", {"--mirror", "width"}, kFlipLeftRight},
    {"mirror-height", {"--mirror", "height"}, kFlipTopBottom},
    {"upside-down", {"--upside-down"}, kHalfTurn},
    {"mirror-width-upside-down", {"--mirror", "width", "--upside-down"}, kFlipTopBottom},
    {"transverse", {"--transverse"}, kQuarterTurnClockwise},
    {"transverse-mirror-width", {"--transverse", "--mirror", "width"}, kAntiTranspose},
    {"transverse-mirror-height", {"--transverse", "--mirror", "height"}, kTranspose},
    {"transverse-upside-down", {"--transverse", "--upside-down"}, kQuarterTurnCounterClockwise},
};

TEST_F(FinisherRenderTest, EveryPageComesOutTurnedAsAsked) {
  for (const TurnCase& c : kTurnCases) {
    SCOPED_TRACE(c.name);
    const std::vector<RgbImage> out = Finish("job.xps", c.options, c.name);
    ASSERT_EQ(out.size(), jobPages_.size());
    for (size_t p = 0; p < out.size(); ++p) {
      const ImageDifference d = CompareImages(TurnImage(jobPages_[p], c.turn), out[p], kTolerance);
      EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << "page " << p + 1 << ": " << d.Describe();
    }
  }
}

// Settings of the command line extend a ticket the user gave: mirror width
// from the file with upside-down from the command line flip top to bottom.
TEST_F(FinisherRenderTest, SettingsExtendTheGivenJobTicket) {
  const std::string ticket = dir_->File("mirror-width.xml");
  {
    std::ofstream out(ticket);
    out << "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
           "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
           "<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option name=\"psk:MirrorImageWidth\"/></psf:Feature>"
           "</psf:PrintTicket>";
  }
  const std::vector<RgbImage> out = Finish("job.xps", {"--ticket", ticket, "--upside-down"}, "ticket-upside-down");
  ASSERT_EQ(out.size(), jobPages_.size());
  for (size_t p = 0; p < out.size(); ++p) {
    const ImageDifference d = CompareImages(TurnImage(jobPages_[p], kFlipTopBottom), out[p], kTolerance);
    EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << "page " << p + 1 << ": " << d.Describe();
  }
}

// A page's resources stay usable inside the wrapping canvases.
TEST_F(FinisherRenderTest, PageResourcesSurviveTheRewrite) {
  for (const TurnCase& c : {kTurnCases[0], kTurnCases[4]}) {
    SCOPED_TRACE(c.name);
    const std::vector<RgbImage> out = Finish("resources.xps", c.options, std::string("resources-") + c.name);
    ASSERT_EQ(out.size(), 1u);
    const ImageDifference d = CompareImages(TurnImage(resourcePages_[0], c.turn), out[0], kTolerance);
    EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << d.Describe();
  }
}

// The twelve cut-out marks, as pixel rectangles two pixels wider than the
// stroke all round: corner marks 1/15 of the inset area long at the corners
// inset by 0.64, and a tick on the middle of each side.
std::vector<PixelRect> MarkRects() {
  const float x0 = kAreaX + 0.64f, y0 = kAreaX + 0.64f;
  const float w = kAreaWidth - 1.28f, h = kAreaHeight - 1.28f;
  const float tw = w / 15, th = h / 15, x1 = x0 + w, y1 = y0 + h;
  auto vertical = [](float x, float y, float length) {
    const float top = std::min(y, y + length);
    return PixelRect{static_cast<int>(x) - 2, static_cast<int>(top) - 2, 5, static_cast<int>(std::fabs(length)) + 5};
  };
  auto horizontal = [](float x, float y, float length) {
    const float left = std::min(x, x + length);
    return PixelRect{static_cast<int>(left) - 2, static_cast<int>(y) - 2, static_cast<int>(std::fabs(length)) + 5, 5};
  };
  return {vertical(x0, y0, th),   horizontal(x0, y0, tw),  vertical(x1, y0, th),  horizontal(x1, y0, -tw),
          vertical(x0, y1, -th),  horizontal(x0, y1, tw),  vertical(x1, y1, -th), horizontal(x1, y1, -tw),
          vertical(x0, y0 + h / 2 - th / 2, th), vertical(x1, y0 + h / 2 - th / 2, th),
          horizontal(x0 + w / 2 - tw / 2, y0, tw), horizontal(x0 + w / 2 - tw / 2, y1, tw)};
}

// Marks are drawn 0.32 units wide: a grey well below the page grey.
constexpr int kMarkInk = 200;

void ExpectMarksAndNothingElse(const RgbImage& input, const RgbImage& out) {
  const std::vector<PixelRect> marks = MarkRects();
  for (size_t m = 0; m < marks.size(); ++m) {
    const PixelRect& r = marks[m];
    EXPECT_GT(CountDarkPixels(out, r, kMarkInk), std::max(r.width, r.height) / 2) << "mark " << m + 1;
  }
  // Outside the marks: the input inside the printable area, white outside.
  // The area's edges fall inside pixels 15 and 800 (and 1040), which are
  // partly covered and not compared.
  const int left = static_cast<int>(std::ceil(kAreaX));
  const int right = static_cast<int>(kAreaX + kAreaWidth);
  const int bottom = static_cast<int>(kAreaX + kAreaHeight);
  std::vector<PixelRect> skip = marks;
  skip.push_back({left - 1, 0, 1, out.height});
  skip.push_back({right, 0, 1, out.height});
  skip.push_back({0, left - 1, out.width, 1});
  skip.push_back({0, bottom, out.width, 1});
  const RgbImage expected = WhitenOutside(input, {left, left, right - left, bottom - left});
  const ImageDifference d = CompareImages(expected, out, kTolerance, skip);
  EXPECT_TRUE(d.sizesMatch && d.differingPixels == 0) << d.Describe();
}

TEST_F(FinisherRenderTest, CutOutLinesClipToThePrintableAreaAndMarkItsCorners) {
  const std::vector<RgbImage> job = Finish("job.xps", {"--cut-out-lines"}, "cut-out");
  ASSERT_EQ(job.size(), jobPages_.size());
  for (size_t p = 0; p < job.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "job page " << p + 1);
    ExpectMarksAndNothingElse(jobPages_[p], job[p]);
  }
  const std::vector<RgbImage> filled = Finish("resources.xps", {"--cut-out-lines"}, "resources-cut-out");
  ASSERT_EQ(filled.size(), 1u);
  SCOPED_TRACE("page filled to its edges");
  ExpectMarksAndNothingElse(resourcePages_[0], filled[0]);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  int status;
  const char* message;
};

TEST_F(FinisherRenderTest, BadSettingsAndPagesAreRefusedWithAMessage) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(dir_->File("no-width.xps"),
                              {"<FixedPage Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>"},
                              &error))
      << error;
  const RefusedCase cases[] = {
      {"unknown mirror", {dir_->File("job.xps"), "--mirror", "diagonal"}, 2, "--mirror"},
      {"mirror without value", {dir_->File("job.xps"), "--mirror"}, 2, "--mirror"},
      {"page without width", {dir_->File("no-width.xps"), "--mirror", "width"}, 1, "pipefinish"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--until", "pipefinish", "-o", dir_->File("refused.xps")});
    std::string log;
    EXPECT_EQ(RunXpsprint(args, *dir_, &log), c.status) << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

}  // namespace
