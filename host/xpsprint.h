// The xpsprint tool: runs one job through the configured filters.
#pragma once

#include "host/command_line.h"

namespace xpshost {

// Runs the job the command line describes. Messages go to standard error:
// "xpsprint: WHAT WENT WRONG" and an indented line naming the part and the
// fault. Returns the exit status: 0 when the job printed, 1 when it failed.
int RunXpsPrint(const CommandLine& commandLine);

// --print-capabilities: writes to standard output the PrintCapabilities of
// the printer for the job's ticket (the default ticket merged with --ticket,
// or else with the ticket of the job's FixedDocumentSequence). Exit status as
// RunXpsPrint.
int PrintJobCapabilities(const CommandLine& commandLine);

}  // namespace xpshost
