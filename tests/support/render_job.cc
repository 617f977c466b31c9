/*
 * Produces XPS packages and page images by running external tools, each with its output in a log
 * beside the results. A failed run's log text becomes the error message. The renderers write
 * numbered PNG files, which are then read back in order until a number is missing, so the prefix
 * must not match files left in the folder by an earlier render.
 */
#include "tests/support/render_job.h"

#include <unistd.h>

#include "tests/support/tool_run.h"

const char kDebianSamplePdf[] = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";

bool MakeXpsJob(const std::string& pdf, int firstPage, int lastPage, const std::string& xps,
                std::string* error) {
  const std::string log = xps + ".log";
  const int status = RunTool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=xpswrite",
                              "-dFirstPage=" + std::to_string(firstPage),
                              "-dLastPage=" + std::to_string(lastPage), "-o", xps, pdf},
                             log);
  // A status of -1 means that gs did not start or did not exit normally; the log may then be
  // empty.
  if (status != 0) {
    *error = "gs failed (" + std::to_string(status) + "): " + ReadTextFile(log);
    return false;
  }
  return true;
}

bool RenderXpsPages(const std::string& xps, const std::string& dir, const std::string& prefix,
                    std::vector<RgbImage>* pages, std::string* error, int dpi) {
  pages->clear();
  const std::string pattern = dir + "/" + prefix + "-";
  const std::string log = pattern + "mutool.log";
  // mutool replaces %d with the page number, giving names such as prefix-1.png.
  const int status = RunTool({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", pattern + "%d.png", xps}, log);
  if (status != 0) {
    *error = "mutool draw failed (" + std::to_string(status) + "): " + ReadTextFile(log);
    return false;
  }
  // The page count is not known beforehand; the first unreadable number ends the loop.
  for (int page = 1;; ++page) {
    const std::string png = pattern + std::to_string(page) + ".png";
    if (access(png.c_str(), R_OK) != 0) break;
    RgbImage image;
    // Pages read before a broken PNG stay in the vector, so its content counts only when the
    // result is true.
    if (!ReadPng(png, &image, error)) return false;
    pages->push_back(std::move(image));
  }
  if (pages->empty()) {
    *error = "mutool draw rendered no page of " + xps;
    return false;
  }
  return true;
}

bool RenderXpsPagesWithGxps(const std::string& xps, const std::string& dir, const std::string& prefix,
                            std::vector<RgbImage>* pages, std::string* error, int dpi) {
  pages->clear();
  const std::string base = dir + "/" + prefix;
  const std::string log = base + "-xpstopng.log";
  // xpstopng gets the bare base name, and the loop below looks for base-1.png, base-2.png and so
  // on.
  if (RunTool({"xpstopng", "-r", std::to_string(dpi), xps, base}, log) != 0) {
    *error = "xpstopng failed: " + ReadTextFile(log);
    return false;
  }
  for (int page = 1;; ++page) {
    const std::string png = base + "-" + std::to_string(page) + ".png";
    if (access(png.c_str(), R_OK) != 0) break;
    RgbImage image;
    if (!ReadPng(png, &image, error)) return false;
    pages->push_back(std::move(image));
  }
  if (pages->empty()) *error = "xpstopng rendered no page of " + xps;
  return !pages->empty();
}
