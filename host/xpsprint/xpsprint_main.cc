// xpsprint: runs an XPS print job through the pipeline's filters.
#include <cstdio>
#include <exception>
#include <new>

#include "host/job/command_line.h"
#include "host/pipeline/pipeline_config.h"
#include "host/job/xpsprint.h"

// Help, configuration, usage and capabilities return from the switch; only Run reaches the code
// after it.
int main(int argc, char** argv) {
  xpshost::CommandLine commandLine;
  std::string error;
  switch (xpshost::ParseCommandLine(argc, argv, &commandLine, &error)) {
    case xpshost::CommandAction::Help:
      std::fputs(xpshost::kUsageText, stdout);
      return 0;
    case xpshost::CommandAction::ShowConfig:
      std::fputs(xpshost::kDefaultPipelineXml, stdout);
      return 0;
    case xpshost::CommandAction::Usage:
      return xpshost::ReportUsage(error);
    case xpshost::CommandAction::PrintCapabilities:
      return xpshost::PrintJobCapabilities(commandLine);
    case xpshost::CommandAction::Run:
      break;
  }
  // Comes before RunXpsPrint, ahead of the job's own allocations and threads.
  xpshost::TuneAllocatorForJobs();
  // Caught so that the stack unwinds: the partial output goes with it.
  try {
    return xpshost::RunXpsPrint(commandLine);
  } catch (const std::bad_alloc&) {
    // This handler must precede the one for std::exception, which is a base of bad_alloc and would
    // take it first. The fixed text needs no string to be built when memory is short.
    std::fputs("xpsprint: the job failed\n  out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xpsprint: the job failed\n  %s\n", e.what());
  }
  // Reached only after a caught exception.
  return 1;
}
