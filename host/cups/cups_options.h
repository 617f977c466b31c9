// The options of a CUPS job (argv[5] of a filter, "number-up=4
// sides=two-sided-long-edge ..."), set into the job's settings: lp's own
// words, the PPD's options, this pipeline's extras by their xpsprint names
// (booklet, watermark=TEXT, cut-out-lines, ...), all through
// SetTicketOption, the code xpsprint's command line uses.
#pragma once

#include <string>
#include <vector>

#include "host/job/job_ticket.h"
#include "host/job/ticket_options.h"

namespace xpshost {

// Sets `options` from the job's option text and its copy count. Nothing here
// fails a job: an option that does not apply, a value an option does not
// take, or settings that contradict each other are left out, each with a
// line of `notes` saying what and why (the filter writes them as DEBUG:).
void MapCupsOptions(const std::string& optionText, int copies, const PrinterChoices& printer,
                    JobTicketOptions* options, std::vector<std::string>* notes);

}  // namespace xpshost
