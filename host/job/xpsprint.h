// The xpsprint tool: runs one job through the configured filters.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/job/command_line.h"

namespace xpshost {

// How a run tells what happens: xpsprint's words on standard error, or the
// message lines of a CUPS filter.
class JobReport {
 public:
  virtual ~JobReport() = default;
  // The job failed: what went wrong and the part and the fault ("" for none).
  virtual void Failed(const std::string& what, const std::string& detail) = 0;
  // The command line asks for what the printer or the configuration does
  // not have (a resolution, a paper size, a filter): one line saying so.
  virtual void Usage(const std::string& message) { Failed(message, ""); }
  // Something the job prints past ("parts left out").
  virtual void Warning(const std::string& what, const std::string& detail) = 0;
  // About five times a second and at the end: the pages that reached the
  // last filter.
  virtual void Pages(size_t pages) = 0;
  // The job's pages are done (after the last Pages).
  virtual void End() {}
};

// The allocator settings a job runs best with (a process-wide choice, made
// before the first job).
void TuneAllocatorForJobs();

// xpsprint's report: "xpsprint: WHAT" and an indented detail line, a
// progress line when asked or on a terminal.
std::unique_ptr<JobReport> NewXpsPrintReport(bool progress);

// Runs the job with `report` in place of xpsprint's own messages.
int RunXpsPrint(const CommandLine& commandLine, JobReport* report);

// Runs the job the command line describes. Messages go to standard error:
// "xpsprint: WHAT WENT WRONG" and an indented line naming the part and the
// fault. Returns the exit status: 0 when the job printed, 1 when it failed,
// kUsageStatus when the command line asks for what the printer or the
// configuration does not have (JobReport::Usage).
int RunXpsPrint(const CommandLine& commandLine);

// --print-capabilities: writes to standard output the PrintCapabilities of
// the printer for the job's ticket (the default ticket merged with --ticket,
// or else with the ticket of the job's FixedDocumentSequence). Exit status as
// RunXpsPrint.
int PrintJobCapabilities(const CommandLine& commandLine);

}  // namespace xpshost
