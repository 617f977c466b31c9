/*
 * Maps format names and output path extensions to a format, and printer-data formats to their
 * encoder modules.
 */
#include "host/job/output_format.h"

#include <cctype>

namespace xpshost {

bool ParseOutputFormat(const std::string& name, OutputFormat* format) {
  if (name == "xps") *format = OutputFormat::kXps;
  else if (name == "pdf") *format = OutputFormat::kPdf;
  else if (name == "pwg") *format = OutputFormat::kPwg;
  else if (name == "trace") *format = OutputFormat::kTrace;
  else return false;
  return true;
}

OutputFormat FormatOfOutputPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "out.d/job" the dot is at 3 and the slash
  // at 5, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return OutputFormat::kDefault;
  std::string ext;
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char c : path.substr(dot + 1)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (ext == "xps" || ext == "oxps") return OutputFormat::kXps;
  if (ext == "pdf") return OutputFormat::kPdf;
  if (ext == "pwg" || ext == "ras") return OutputFormat::kPwg;
  if (ext == "trace") return OutputFormat::kTrace;
  return OutputFormat::kDefault;
}

const char* EncoderModuleOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::kPdf: return "encpdf.so";
    case OutputFormat::kPwg: return "encpwg.so";
    case OutputFormat::kTrace: return "enctrace.so";
    default: return nullptr;
  }
}

}  // namespace xpshost
