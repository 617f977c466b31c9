// What xpsprint writes: the XPS package after the XPS filters, or the printer
// data of the last filter in one of the printer languages of the encoder
// modules.
#pragma once

#include <string>

namespace xpshost {

enum class OutputFormat { kDefault, kXps, kPdf, kPwg, kTrace };

// --format NAME: "xps", "pdf", "pwg" or "trace". False for anything else.
bool ParseOutputFormat(const std::string& name, OutputFormat* format);
// The format an output file's extension names (case-insensitive): .xps and
// .oxps XPS, .pdf PDF, .pwg and .ras PWG Raster, .trace trace; kDefault for
// any other.
OutputFormat FormatOfOutputPath(const std::string& path);
// The encoder module ("EncDllName64") of a printer-data format; null for
// kDefault (the configuration's) and kXps (no printer data).
const char* EncoderModuleOf(OutputFormat format);

}  // namespace xpshost
