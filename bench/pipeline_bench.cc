// The pipeline's cost on a long job: xpsprint runs the Ghostscript XPS of a
// Debian PDF (libtasn1.pdf, given to Ghostscript several times over) through
// the five filter modules, in a child process whose wall time and peak
// resident memory are measured; beside it, a bare libxml2 SAX2 parse of the
// same page markup (read from the package first, parse timed alone). Each
// run of a job takes turns with a parse of its markup (a machine whose speed
// drifts slows both alike); the best times and the largest peak are shown,
// the parse's best over every run of the job. A
// second row runs each job with every page mirrored (--mirror width), so
// that the Finisher filter parses and rewrites every page. A third row prints
// the job to printer data with the trace encoder (the Rip filter feeds every
// element and attribute to the converter, which records them); its "feed"
// column is the time it adds to the pass-through run, over the bare parse. A
// fourth prints to PDF: the converter draws every page on the PDF device;
// its "feed" column is the feed and the drawing. The
// pass-through run includes the host's check of every page written into the
// output package (a parse on the checker's threads), which printer data does
// not go through, so the feed column leaves out what that check adds. Three
// more rows run the Preparation filter alone (--filters pipeprep) with a text
// watermark on every page, with every page fitted to A4, and with a picture
// watermark and the date, time and user stamp on every page, beside a copy
// of the job with no filter (--filters none); their "prep" column is the
// time the filter adds to the copy, over the bare parse (the mirror row has
// it too: the four XPS filters, the Finisher rewriting every page). The Layout filter
// alone lays the job out 4-up and as booklet spreads, and the Order filter
// alone puts a booklet in order (holding every page to the end), each in the
// same column, and makes a 3 x 3 poster of every page (nine sheets a page:
// a line below the table gives its cost per output sheet over the bare
// parse); a last row prints the booklet through all five filters.
// `pipeline_bench 108 1008` shows the booklet's peak memory. A table of its
// own ("pdf", after the rows) prints each job to PDF taking turns with
// MuPDF's conversion of the same XPS (mutool convert -o out.pdf): the best
// times, their ratio, the peaks and both output sizes; the target is at most
// 0.6 of mutool's time, with a peak of at most 100 MiB, the same for 108 and
// 1008 pages. A table "pwg" does the same for PWG Raster at 600 dpi (grey)
// against mutool draw -r 600 -c gray -F pwg: at most 0.5 of its time, the
// same peak bounds.
//
//   build/bin/pipeline_bench [--rows NAME,...] [PAGES...]      (default: 100 1000)
//   build/bin/pipeline_bench --parse JOB.xps   (the bare parse alone, for callgrind)
//
// --rows runs only the rows whose names start with one of the NAMEs
// ("copy,layout" for the Layout rows and the copy their column needs).
//
// The jobs are made once and kept in $XPS_BENCH_DATA (default
// build/bench-data). Targets: the pipeline takes at most twice the bare
// parse, with or without the mirror, and its peak memory is the same for 100
// and for 1000 pages; the Rip filter's feed costs at most 1.5 times the parse,
// and so does the Preparation filter's watermark or fit-to-paper pass.
#include <libxml/parser.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kPdf[] = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
const int kPdfPages = 36;
// Each job runs this often with each setting: the fastest time and the
// largest peak are shown.
const int kRuns = 5;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs argv; returns the exit status and fills wall seconds and peak RSS.
int Run(const std::vector<std::string>& argv, double* seconds, long* peakKiB) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A job of at least `pages` pages (whole copies of the PDF), made by Ghostscript.
std::string MakeJob(const std::string& dir, int pages) {
  std::string xps = dir + "/job-" + std::to_string(pages) + ".xps";
  if (Exists(xps)) return xps;
  int copies = (pages + kPdfPages - 1) / kPdfPages;
  std::vector<std::string> argv = {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=xpswrite",
                                   "-o", xps + ".part"};
  for (int i = 0; i < copies; ++i) argv.push_back(kPdf);
  std::fprintf(stderr, "making %s with Ghostscript (%d copies of %s)...\n", xps.c_str(), copies, kPdf);
  double seconds;
  long peak;
  if (Run(argv, &seconds, &peak) != 0) return std::string();
  rename((xps + ".part").c_str(), xps.c_str());
  return xps;
}

struct SaxCount {
  long elements = 0;
};
void OnStart(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
             int, const xmlChar**) {
  ++static_cast<SaxCount*>(ctx)->elements;
}
void OnEnd(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void OnCharacters(void*, const xmlChar*, int) {}

// Seconds of a SAX2 parse of every page's markup (reading is not timed).
double ParsePages(const std::string& xps, int* pages, double* megabytes) {
  int error = 0;
  zip_t* z = zip_open(xps.c_str(), ZIP_RDONLY, &error);
  if (!z) return -1;
  xmlSAXHandler sax{};
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = OnStart;
  sax.endElementNs = OnEnd;
  sax.characters = OnCharacters;
  SaxCount count;
  double seconds = 0;
  *pages = 0;
  *megabytes = 0;
  std::string markup;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (name.size() < 6 || name.compare(name.size() - 6, 6, ".fpage") != 0) continue;
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    markup.resize(st.size);
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, &markup[0], st.size);
    zip_fclose(f);
    auto start = std::chrono::steady_clock::now();
    xmlSAXUserParseMemory(&sax, &count, markup.data(), static_cast<int>(markup.size()));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++*pages;
    *megabytes += markup.size() / 1e6;
  }
  zip_discard(z);
  return seconds;
}

// ParsePages in a child process, so that this one stays small for the
// pipeline runs that follow. -1 when it fails.
double ParsePagesInChild(const std::string& xps, int* pages, double* megabytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    struct {
      double seconds;
      int pages;
      double megabytes;
    } result{};
    result.seconds = ParsePages(xps, &result.pages, &result.megabytes);
    ssize_t n = write(fds[1], &result, sizeof result);
    _exit(n == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(fds[1]);
  struct {
    double seconds;
    int pages;
    double megabytes;
  } result{};
  ssize_t n = read(fds[0], &result, sizeof result);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pid < 0 || n != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  *pages = result.pages;
  *megabytes = result.megabytes;
  return result.seconds;
}

// The picture watermark of the "prep pic+stamp" row: a 600 x 300 pixel
// Windows bitmap at 300 dpi (a format the filter converts to PNG).
std::string MakePicture(const std::string& dir) {
  const std::string path = dir + "/watermark.bmp";
  const uint32_t width = 600, height = 300, row = width * 3, size = 54 + row * height, ppm = 11811;
  std::string b = "BM";
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(size, 4), le(0, 4), le(54, 4), le(40, 4), le(width, 4), le(height, 4), le(1, 2), le(24, 2), le(0, 4);
  le(row * height, 4), le(ppm, 4), le(ppm, 4), le(0, 4), le(0, 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) b += std::string{static_cast<char>(x), static_cast<char>(y), '\x80'};
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::string();
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok ? path : std::string();
}

}  // namespace

const char kUsage[] =
    "Usage: pipeline_bench [--rows NAME,...] [PAGES...]\n"
    "       pipeline_bench --parse JOB.xps   (the bare SAX2 parse of JOB's pages alone)\n"
    "Runs xpsprint on Ghostscript XPS jobs of PAGES pages (default: 100 1000), as they\n"
    "are, with every page mirrored, and to printer data with the trace encoder, and\n"
    "through the Preparation filter alone with a watermark, fitted to A4 and with a\n"
    "picture watermark and the stamp beside a\n"
    "copy of the job with no filter, beside a bare SAX2 parse of the same markup;\n"
    "prints the best wall time, the largest peak resident memory and their ratio;\n"
    "then each job to PDF taking turns with mutool convert of it (row \"pdf\"), and to\n"
    "PWG Raster at 600 dpi taking turns with mutool draw -F pwg (row \"pwg\"): times,\n"
    "their ratio, peaks and output sizes.\n"
    "--rows runs only the rows whose names start with one of the NAMEs (the filter\n"
    "rows' column needs the copy row: --rows copy,layout).\n"
    "The jobs are made once and kept in $XPS_BENCH_DATA (default " XPS_BENCH_DEFAULT_DATA ").\n";

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::vector<std::string> only;  // name prefixes of the rows to run; empty: all
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The bare parse alone, in this process (for an instruction count under
    // callgrind: bench/feed_callgrind.sh).
    if (std::strcmp(argv[i], "--parse") == 0) {
      if (++i == argc) {
        std::fprintf(stderr, "pipeline_bench: --parse needs an XPS job\n%s", kUsage);
        return 2;
      }
      int pages = 0;
      double megabytes = 0;
      const double seconds = ParsePages(argv[i], &pages, &megabytes);
      if (seconds < 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[i]);
        return 1;
      }
      std::printf("%d pages, %.1f MB of markup parsed in %.3f s\n", pages, megabytes, seconds);
      return 0;
    }
    if (std::strcmp(argv[i], "--rows") == 0) {
      if (++i == argc) {
        std::fprintf(stderr, "pipeline_bench: --rows needs a list of row names\n%s", kUsage);
        return 2;
      }
      std::string list = argv[i];
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) only.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
      continue;
    }
    char* end = nullptr;
    long pages = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end || pages < 1 || pages > 1000000) {
      std::fprintf(stderr, "pipeline_bench: not a number of pages: %s\n%s", argv[i], kUsage);
      return 2;
    }
    sizes.push_back(static_cast<int>(pages));
  }
  if (sizes.empty()) sizes = {100, 1000};
  const char* data = std::getenv("XPS_BENCH_DATA");
  std::string dir = data && *data ? data : XPS_BENCH_DEFAULT_DATA;
  mkdir(dir.c_str(), 0777);

  const std::string picture = MakePicture(dir);
  if (picture.empty()) {
    std::fprintf(stderr, "cannot write the watermark picture in %s\n", dir.c_str());
    return 1;
  }
  // All child processes run first, while this process is still small: a
  // child's peak memory counts what it shared with this process before exec.
  struct Row {
    std::string job;
    const char* name;
    double pipeline = 0;
    long peakKiB = 0;
    double sax = 0;
    int parsed = 0;
    double megabytes = 0;
  };
  // The pass-through pipeline, and the same with the Finisher filter
  // rewriting every page.
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* extension;
  } settings[] = {{"pass-through", {}, ".xps"}, {"mirror", {"--mirror", "width"}, ".xps"}, {"rip trace", {}, ".trace"},
                  {"rip pdf", {}, ".pdf"},
                  {"copy", {"--filters", "none"}, ".xps"},
                  {"prep watermark", {"--filters", "pipeprep", "--watermark", "DRAFT"}, ".xps"},
                  {"prep fit A4", {"--filters", "pipeprep", "--fit-to-paper", "a4"}, ".xps"},
                  {"prep pic+stamp",
                   {"--filters", "pipeprep", "--watermark-picture", picture, "--stamp", "date,time,user"},
                   ".xps"},
                  {"layout 4-up", {"--filters", "pipelayout", "--nup", "4"}, ".xps"},
                  {"layout booklet", {"--filters", "pipelayout", "--booklet"}, ".xps"},
                  {"layout poster 3x3", {"--filters", "pipelayout", "--poster", "3"}, ".xps"},
                  {"order booklet", {"--filters", "pipeorder", "--booklet"}, ".xps"},
                  {"booklet", {"--booklet"}, ".xps"}};
  std::vector<Row> rows;
  struct PdfRow {
    std::string job;
    double ours = 1e30, mutool = 1e30;
    long oursPeakKiB = 0, mutoolPeakKiB = 0;
    long long oursBytes = 0, mutoolBytes = 0;
  };
  std::vector<PdfRow> pdfRows, pwgRows;
  for (int pages : sizes) {
    const std::string job = MakeJob(dir, pages);
    if (job.empty()) {
      std::fprintf(stderr, "cannot make the %d-page job (is Ghostscript installed?)\n", pages);
      return 1;
    }
    for (const auto& setting : settings) {
      bool wanted = only.empty();
      for (const std::string& prefix : only)
        wanted = wanted || std::strncmp(setting.name, prefix.c_str(), prefix.size()) == 0;
      if (!wanted) continue;
      const std::string out = dir + "/out-" + std::to_string(pages) + setting.extension;
      Row row;
      row.job = job;
      row.name = setting.name;
      row.pipeline = 1e30;
      row.sax = 1e30;
      std::vector<std::string> argv = {XPSPRINT_PATH, job, "-o", out};
      argv.insert(argv.end(), setting.options.begin(), setting.options.end());
      for (int run = 0; run < kRuns; ++run) {
        double seconds = 0;
        long peak = 0;
        if (Run(argv, &seconds, &peak) != 0) {
          std::fprintf(stderr, "xpsprint failed on %s\n", job.c_str());
          return 1;
        }
        unlink(out.c_str());
        row.pipeline = std::min(row.pipeline, seconds);
        row.peakKiB = std::max(row.peakKiB, peak);
        double sax = ParsePagesInChild(job, &row.parsed, &row.megabytes);
        if (sax < 0) {
          std::fprintf(stderr, "cannot read %s\n", job.c_str());
          return 1;
        }
        row.sax = std::min(row.sax, sax);
      }
      rows.push_back(row);
    }
    // Printer data beside MuPDF's rendering of the same job, the two taking
    // turns: time, peak memory and output size. PDF against mutool convert;
    // PWG Raster at 600 dpi (grey, as the default printer prints) against
    // mutool draw to grey PWG at 600 dpi.
    const struct {
      const char* name;
      std::vector<PdfRow>* rows;
      std::vector<std::string> ours, theirs;
    } peers[] = {
        {"pdf", &pdfRows, {"-o", "OUT.pdf"}, {"mutool", "convert", "-o", "THEIRS.pdf", job}},
        {"pwg", &pwgRows, {"-o", "OUT.pwg", "--resolution", "600"},
         {"mutool", "draw", "-q", "-r", "600", "-c", "gray", "-F", "pwg", "-o", "THEIRS.pwg", job}},
    };
    for (const auto& peer : peers) {
      bool wanted = only.empty();
      for (const std::string& prefix : only)
        wanted = wanted || std::strncmp(peer.name, prefix.c_str(), prefix.size()) == 0;
      if (!wanted) continue;
      PdfRow row;
      row.job = job;
      const std::string ours = dir + "/out-" + std::to_string(pages) + "." + peer.name;
      const std::string theirs = dir + "/mutool-" + std::to_string(pages) + "." + peer.name;
      std::vector<std::string> oursArgv = {XPSPRINT_PATH, job}, theirsArgv;
      for (const std::string& a : peer.ours) oursArgv.push_back(a.rfind("OUT.", 0) == 0 ? ours : a);
      for (const std::string& a : peer.theirs) theirsArgv.push_back(a.rfind("THEIRS.", 0) == 0 ? theirs : a);
      for (int run = 0; run < kRuns; ++run) {
        double seconds = 0;
        long peak = 0;
        if (Run(oursArgv, &seconds, &peak) != 0) {
          std::fprintf(stderr, "xpsprint failed on %s\n", job.c_str());
          return 1;
        }
        row.ours = std::min(row.ours, seconds);
        row.oursPeakKiB = std::max(row.oursPeakKiB, peak);
        row.oursBytes = FileSize(ours);
        if (Run(theirsArgv, &seconds, &peak) != 0) {
          std::fprintf(stderr, "mutool failed on %s (is mupdf-tools installed?)\n", job.c_str());
          return 1;
        }
        row.mutool = std::min(row.mutool, seconds);
        row.mutoolPeakKiB = std::max(row.mutoolPeakKiB, peak);
        row.mutoolBytes = FileSize(theirs);
        unlink(ours.c_str());
        unlink(theirs.c_str());
      }
      peer.rows->push_back(row);
    }
  }
  std::printf("%7s %10s %-15s %10s %12s %12s %8s %8s\n", "pages", "markup MB", "run", "pipeline s", "peak RSS MiB",
              "SAX parse s", "ratio", "feed/prep");
  const std::string best = "(best of " + std::to_string(kRuns) + ")", most = "(most of " + std::to_string(kRuns) + ")",
                    bestParse = "(best of " + std::to_string(2 * kRuns) + ")";
  std::printf("%7s %10s %-15s %10s %12s %12s\n", "", "", "", best.c_str(), most.c_str(), bestParse.c_str());
  // Both runs of a job parse the same markup: the best parse of either is its time.
  for (Row& row : rows) {
    for (const Row& other : rows) {
      if (other.job == row.job) row.sax = std::min(row.sax, other.sax);
    }
  }
  for (const Row& row : rows) {
    std::printf("%7d %10.1f %-15s %10.3f %12.1f %12.3f %8.2f", row.parsed, row.megabytes, row.name,
                row.pipeline, row.peakKiB / 1024.0, row.sax, row.pipeline / row.sax);
    // The Rip filter's feed: what the printer-data run adds to the
    // pass-through run of the same job, over the bare parse.
    if (std::strncmp(row.name, "rip ", 4) == 0) {
      for (const Row& other : rows)
        if (other.job == row.job && std::strcmp(other.name, "pass-through") == 0)
          std::printf(" %8.2f", (row.pipeline - other.pipeline) / row.sax);
    }
    // A filter's pass: what it adds to copying the job (for the mirror, the
    // four XPS filters with the Finisher's rewrite of every page).
    if (std::strncmp(row.name, "prep ", 5) == 0 || std::strncmp(row.name, "layout ", 7) == 0 ||
        std::strncmp(row.name, "order ", 6) == 0 || std::strcmp(row.name, "mirror") == 0) {
      for (const Row& other : rows)
        if (other.job == row.job && std::strcmp(other.name, "copy") == 0)
          std::printf(" %8.2f", (row.pipeline - other.pipeline) / row.sax);
    }
    std::printf("\n");
  }
  const struct {
    const char* title;
    const std::vector<PdfRow>& rows;
    const char* target;
  } tables[] = {
      {"PDF", pdfRows,
       "targets: xpsprint to PDF at most 0.6 of mutool convert's time, peak RSS at most 100 MiB and the\n"
       "  same for every size\n\n"},
      {"PWG 600 dpi grey", pwgRows,
       "targets: xpsprint to PWG Raster at 600 dpi at most 0.5 of mutool draw's time, peak RSS at most\n"
       "  100 MiB and the same for every size\n\n"},
  };
  for (const auto& table : tables) {
    if (table.rows.empty()) continue;
    std::printf("\n%-34s %10s %10s %8s %10s %10s %10s %10s\n",
                (std::string(table.title) + " (best of " + std::to_string(kRuns) + ")").c_str(), "xpsprint s",
                "mutool s", "ratio", "peak MiB", "mutool MiB", "size MB", "mutool MB");
    for (const PdfRow& r : table.rows)
      std::printf("%-34s %10.3f %10.3f %8.2f %10.1f %10.1f %10.2f %10.2f\n", r.job.substr(r.job.rfind('/') + 1).c_str(),
                  r.ours, r.mutool, r.ours / r.mutool, r.oursPeakKiB / 1024.0, r.mutoolPeakKiB / 1024.0,
                  r.oursBytes / 1e6, r.mutoolBytes / 1e6);
    std::printf("%s", table.target);
  }
  // A poster writes nine sheets for every page, each a copy of the page's
  // markup: its cost per output sheet.
  for (const Row& row : rows) {
    if (std::strcmp(row.name, "layout poster 3x3") != 0) continue;
    for (const Row& other : rows)
      if (other.job == row.job && std::strcmp(other.name, "copy") == 0)
        std::printf("%7d pages: the poster per output sheet (layout poster 3x3 - copy) / (9 x SAX parse) = %.2f\n",
                    row.parsed, (row.pipeline - other.pipeline) / (9 * row.sax));
  }
  std::printf("targets: ratio (pipeline / SAX parse) at most 2 for the XPS runs; feed (rip trace - pass-through)\n"
              "  / SAX parse at most 1.5; prep (prep run - copy) / SAX parse at most 1.5, the same for the\n"
              "  layout, order and mirror rows; peak RSS the same for every size (the booklet: within 1.5x)\n"
              "note: the pass-through run includes the host's check of every page it writes (a parse of the\n"
              "  markup on the checker's threads), which printer data does not go through: the feed column\n"
              "  leaves out what that check adds to the pass-through run\n");
  return 0;
}
