// How closely what we print looks like the page, over real documents: each
// job is a range of pages of a PDF Debian ships, made XPS by Ghostscript,
// printed by xpsprint to PDF and to PWG Raster (colour, with previews) and
// compared page by page with MuPDF's rendering of the XPS. Not a test: it
// prints a table, to find the pages worth looking at.
//
//   render_survey [--keep DIR] [--threshold SHARE] [--dpi DPI] [--jobs N] [PDF[:FIRST-LAST] ...]
//
// The measure, per page: the share of pixels whose every channel is within
// 16 of MuPDF's rendering of the XPS (the render tests' measure). The PDF
// output is rendered by MuPDF at 100 dpi; the PWG output is printed at 150
// dpi and compared with MuPDF's rendering at 150 dpi; the previews are drawn
// at 100 dpi (--dpi: another resolution for both). The last column is
// libgxps's rendering of the XPS against MuPDF's, by the same measure: where
// it is low the two renderers disagree. With --keep, every page below the threshold (default 0.998)
// leaves its renderings in DIR (JOB-PAGE-xps.png, -pdf.png, -pwg.png,
// -preview.png, -gxps.png: libgxps's rendering, the second opinion).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/png_image.h"
#include "tests/support/pwg_pages.h"
#include "tests/support/render_job.h"
#include "tests/support/tool_run.h"

namespace {

constexpr int kTolerance = 16;
int kDpi = 100;  // --dpi
constexpr int kPwgDpi = 150;
const char kColourPpd[] = "/usr/share/ppd/cupsfilters/pxlcolor.ppd";

struct Job {
  std::string pdf;
  int first = 1, last = 1;
};

// Documents of Debian's packages (libtasn1-doc, shared-mime-info, cups-filters,
// texlive-latex-recommended-doc, asymptote-doc, graphviz-doc, gnuplot-doc):
// text in many fonts, tables, colour, slides with shading and transparency,
// vector drawings, pictures.
const Job kDefaultJobs[] = {
    {"/usr/share/doc/libtasn1-doc/libtasn1.pdf", 1, 6},
    {"/usr/share/cups/data/default-testpage.pdf", 1, 1},
    {"/usr/share/cups/data/form_english.pdf", 1, 1},
    {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf", 1, 3},
    {"/usr/share/doc/texlive-doc/latex/beamer/beamerexample-conference-talk.pdf", 1, 8},
    {"/usr/share/doc/texlive-doc/latex/beamer/beameruserguide.pdf", 1, 4},
    {"/usr/share/doc/texlive-doc/latex/beamer/beameruserguide.pdf", 100, 104},
    {"/usr/share/doc/texlive-doc/latex/xcolor/xcolor.pdf", 1, 4},
    {"/usr/share/doc/texlive-doc/latex/microtype/microtype.pdf", 1, 3},
    {"/usr/share/doc/texlive-doc/latex/fancybox/fancybox-doc.pdf", 1, 4},
    {"/usr/share/doc/texlive-doc/latex/unicode-math/unimath-symbols.pdf", 1, 2},
    {"/usr/share/doc/texlive-doc/latex/seminar/semsamp1.pdf", 1, 3},
    {"/usr/share/doc/asymptote/asyRefCard.pdf", 1, 1},
    {"/usr/share/doc/asymptote/CAD.pdf", 1, 3},
    {"/usr/share/doc/asymptote/asymptote.pdf", 1, 3},
    {"/usr/share/doc/asymptote/asymptote.pdf", 40, 44},
    {"/usr/share/doc/asymptote/examples/pixel.pdf", 1, 1},
    {"/usr/share/doc/graphviz/pdf/dotguide.pdf.gz", 1, 8},
    {"/usr/share/doc/graphviz/pdf/neatoguide.pdf.gz", 1, 4},
    {"/usr/share/doc/gnuplot/gnuplot.pdf", 1, 3},
};

// The share of `expected`'s pixels that `actual` (the paper, the page at its
// top left) matches; -1 when there is no such page. `diff`, when given,
// receives the page in pale grey with the differing pixels red (darker in
// the expected image) or blue (darker in ours).
double Matching(const std::vector<RgbImage>& expected, const std::vector<RgbImage>& actual, size_t i,
                RgbImage* diff = nullptr) {
  if (i >= expected.size() || i >= actual.size()) return -1;
  const RgbImage page = CropImage(actual[i], expected[i].width, expected[i].height);
  const ImageDifference d = CompareImages(CropImage(expected[i], page.width, page.height), page, kTolerance);
  if (!d.sizesMatch || page.width == 0 || page.height == 0) return -1;
  if (diff) {
    *diff = page;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const uint8_t* e = expected[i].At(x, y);
        const uint8_t* a = page.At(x, y);
        uint8_t* o = diff->At(x, y);
        int worst = 0, sum = 0;
        for (int c = 0; c < 3; ++c) {
          worst = std::max(worst, std::abs(int(e[c]) - int(a[c])));
          sum += int(e[c]) - int(a[c]);
        }
        if (worst > kTolerance) {
          o[0] = sum < 0 ? 255 : 0;
          o[1] = 0;
          o[2] = sum < 0 ? 0 : 255;
        } else {
          o[0] = o[1] = o[2] = uint8_t(192 + (a[0] + a[1] + a[2]) / 12);
        }
      }
  }
  return 1.0 - double(d.differingPixels) / (double(page.width) * page.height);
}

bool ReadPngs(const std::string& pattern, std::vector<RgbImage>* pages) {
  for (int page = 1;; ++page) {
    char name[64];
    std::snprintf(name, sizeof name, pattern.c_str(), page);
    if (access(name, R_OK) != 0) break;
    RgbImage image;
    std::string error;
    if (!ReadPng(name, &image, &error)) return false;
    pages->push_back(std::move(image));
  }
  return !pages->empty();
}

std::string Basename(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (const char* ext : {".gz", ".pdf"})
    if (name.size() > strlen(ext) && name.compare(name.size() - strlen(ext), strlen(ext), ext) == 0)
      name.resize(name.size() - strlen(ext));
  return name;
}

struct Row {
  std::string job;
  int page;
  double pdf, pwg, preview;
  double gxps;  // libgxps's rendering of the XPS against MuPDF's
};

// Prints one job and returns its rows (an error is a row with page 0).
std::vector<Row> Survey(const Job& job, const std::string& keep, double threshold) {
  const std::string name = Basename(job.pdf) + "-" + std::to_string(job.first);
  std::vector<Row> rows;
  auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), what.c_str());
    rows.push_back({name, 0, -1, -1, -1, -1});
    return rows;
  };
  ScratchDir dir;
  std::string pdf = job.pdf, error, log;
  if (pdf.size() > 3 && pdf.compare(pdf.size() - 3, 3, ".gz") == 0) {
    pdf = dir.File("in.pdf");
    if (RunTool({"gzip", "-dc", job.pdf}, pdf) != 0) return fail("gzip failed");
  }
  const std::string xps = dir.File("job.xps");
  if (!MakeXpsJob(pdf, job.first, job.last, xps, &error)) return fail(error);
  // Wide pages stay as they are (not turned onto the paper), to compare.
  if (RunXpsprint({xps, "-o", dir.File("out.pdf"), "--no-auto-rotate"}, dir, &log) != 0)
    return fail("xpsprint to PDF: " + log);
  if (RunXpsprint({xps, "-o", dir.File("out.pwg"), "--no-auto-rotate", "--resolution", std::to_string(kPwgDpi),
                   "--color", "color",
                   "--printer", kColourPpd, "--preview", dir.File("previews"), "--preview-resolution",
                   std::to_string(kDpi)},
                  dir, &log) != 0)
    return fail("xpsprint to PWG: " + log);
  std::vector<RgbImage> xps100, xps150, ours, pwg, previews;
  if (!RenderXpsPages(xps, dir.Path(), "xps", &xps100, &error, kDpi)) return fail(error);
  if (!RenderXpsPages(xps, dir.Path(), "xps150", &xps150, &error, kPwgDpi)) return fail(error);
  if (!RenderXpsPages(dir.File("out.pdf"), dir.Path(), "pdf", &ours, &error, kDpi)) return fail(error);
  for (PwgPage& p : ReadPwgPages(dir.File("out.pwg"))) pwg.push_back(std::move(p.image));
  ReadPngs(dir.File("previews") + "/sheet-%04d.png", &previews);
  std::vector<RgbImage> gxps;
  RenderXpsPagesWithGxps(xps, dir.Path(), "gxps", &gxps, &error, kDpi);
  for (size_t i = 0; i < xps100.size(); ++i) {
    Row row{name, int(job.first + i), Matching(xps100, ours, i), Matching(xps150, pwg, i),
            Matching(xps100, previews, i), Matching(xps100, gxps, i)};
    rows.push_back(row);
    if (keep.empty() || std::min({row.pdf, row.pwg, row.preview}) >= threshold) continue;
    const std::string base = keep + "/" + name + "-" + std::to_string(row.page);
    WritePng(base + "-xps.png", xps100[i]);
    if (i < ours.size()) WritePng(base + "-pdf.png", ours[i]);
    RgbImage diff;
    if (Matching(xps100, ours, i, &diff) >= 0) WritePng(base + "-pdf-diff.png", diff);
    if (Matching(xps100, previews, i, &diff) >= 0) WritePng(base + "-preview-diff.png", diff);
    if (i < pwg.size()) WritePng(base + "-pwg.png", pwg[i]);
    if (i < previews.size()) WritePng(base + "-preview.png", previews[i]);
    if (i < gxps.size()) WritePng(base + "-gxps.png", gxps[i]);
  }
  if (!keep.empty()) {
    // The job itself, to look at or to cut a fixture from.
    const std::string copy = keep + "/" + name + ".xps";
    RunTool({"cp", xps, copy}, dir.File("cp.log"));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string keep;
  double threshold = 0.998;
  unsigned parallel = 3;
  std::vector<Job> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else if (arg == "--threshold" && i + 1 < argc) {
      threshold = std::atof(argv[++i]);
    } else if (arg == "--dpi" && i + 1 < argc) {
      kDpi = std::max(24, std::min(300, std::atoi(argv[++i])));
    } else if (arg == "--jobs" && i + 1 < argc) {
      parallel = unsigned(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--help" || arg[0] == '-') {
      std::printf("Usage: render_survey [--keep DIR] [--threshold SHARE] [--dpi DPI] [--jobs N] [PDF[:FIRST-LAST] ...]\n");
      return arg == "--help" ? 0 : 2;
    } else {
      Job job;
      const size_t colon = arg.rfind(':');
      job.pdf = arg.substr(0, colon);
      if (colon != std::string::npos && std::sscanf(arg.c_str() + colon + 1, "%d-%d", &job.first, &job.last) < 2)
        job.last = job.first;
      jobs.push_back(job);
    }
  }
  if (jobs.empty()) jobs.assign(std::begin(kDefaultJobs), std::end(kDefaultJobs));
  if (!keep.empty()) RunTool({"mkdir", "-p", keep}, "/dev/null");
  if (!std::getenv("XPS_BUILD_DIR")) setenv("XPS_BUILD_DIR", XPS_SURVEY_BUILD_DIR, 1);

  std::vector<std::vector<Row>> results(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::min<size_t>(parallel, jobs.size()); ++t)
    threads.emplace_back([&] {
      for (size_t j; (j = next++) < jobs.size();) results[j] = Survey(jobs[j], keep, threshold);
    });
  for (std::thread& t : threads) t.join();

  std::printf("share of pixels within %d of MuPDF's rendering of the XPS (PDF and previews at %d dpi, PWG at %d)\n",
              kTolerance, kDpi, kPwgDpi);
  std::printf("%-40s %5s %8s %8s %8s %8s\n", "job", "page", "pdf", "pwg", "preview", "libgxps");
  auto cell = [](double v) {
    static thread_local char text[5][16];
    static thread_local int n = 0;
    char* out = text[n++ % 5];
    if (v < 0)
      std::snprintf(out, 16, "%8s", "-");
    else
      std::snprintf(out, 16, "%8.4f", v);
    return out;
  };
  double worst[3] = {1, 1, 1};
  int below = 0, pages = 0;
  for (const std::vector<Row>& rs : results)
    for (const Row& r : rs) {
      if (r.page == 0) {
        std::printf("%-40s %5s failed\n", r.job.c_str(), "-");
        continue;
      }
      ++pages;
      const double v[3] = {r.pdf, r.pwg, r.preview};
      bool low = false;
      for (int k = 0; k < 3; ++k) {
        worst[k] = std::min(worst[k], v[k] < 0 ? 0.0 : v[k]);
        low = low || v[k] < threshold;
      }
      below += low;
      std::printf("%-40s %5d %s %s %s %s%s\n", r.job.c_str(), r.page, cell(r.pdf), cell(r.pwg), cell(r.preview),
                  cell(r.gxps), low ? "  <" : "");
    }
  std::printf("%d pages, %d below %.4f; worst: pdf %.4f, pwg %.4f, preview %.4f\n", pages, below, threshold, worst[0],
              worst[1], worst[2]);
  return 0;
}
