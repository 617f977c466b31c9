// The command line of xpsprint, in the usual Unix shape (getopt_long).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/job/job_ticket.h"
#include "host/job/output_format.h"
#include "platform/com/com.h"

namespace xpshost {

struct CommandLine {
  std::string input;           // JOB.xps
  std::string output;          // -o FILE
  std::vector<std::string> filters;  // --filters a,b,c (empty: all)
  bool noFilters = false;      // --filters none
  std::string until;           // --until NAME
  std::string stagesDir;       // --stages DIR
  std::string previewDir;      // --preview DIR
  int previewResolution = 96;  // --preview-resolution DPI
  std::vector<std::pair<std::string, CComVariant>> properties;  // --property NAME=VALUE
  std::string configFile;      // --config FILE
  std::string modulesDir;      // --modules DIR
  std::string printerName = "xpsprint";  // --printer-name NAME
  std::string ppdFile;            // --printer FILE.ppd
  std::string ticketFile;         // --ticket FILE
  std::string defaultTicketFile;  // --default-ticket FILE
  bool printCapabilities = false;  // --print-capabilities (JOB optional, no -o)
  uint32_t jobId = 0;          // --job-id N (0: chosen by xpsprint)
  bool trace = false;          // --trace
  bool progress = false;       // --progress
  JobTicketOptions ticket;     // --mirror, --upside-down, --cut-out-lines, --transverse
  std::string secondSides;     // --second-sides FILE (manual duplex: written without asking)
  OutputFormat format = OutputFormat::kDefault;  // --format NAME (else from the output's extension)
  // The spooler's document name and owner ("": the input's file name and the
  // user running the tool); the CUPS filter sets the job's title and user.
  std::string document;
  std::string owner;
  // How messages name the job ("": by its file); the CUPS filter names it by
  // its title and number, its file being a spool file of no interest.
  std::string jobName;
};

enum class CommandAction { Run, Help, ShowConfig, PrintCapabilities, Usage };

// Reads argv. Usage: *error says what is wrong with the command line.
CommandAction ParseCommandLine(int argc, char** argv, CommandLine* out, std::string* error);

// The text of --help.
extern const char kUsageText[];

// The exit status of a wrong command line.
constexpr int kUsageStatus = 2;

// Writes a wrong command line's message to standard error, one line and a
// pointer to --help, and returns kUsageStatus.
int ReportUsage(const std::string& message);

}  // namespace xpshost
