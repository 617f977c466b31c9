// The job's settings as they come from outside: a CUPS job's option text
// (MapCupsOptions, against the built-in generic printer), the same words as
// an xpsprint command line, and a PrintTicket of the job or a page, asked
// whether it states the orientation and extended with the settings, as the
// host does for a wide page. The input is the option text, optionally
// followed by a zero byte and the ticket.
//
// What must hold: the mapped settings go together (FinishTicketOptions
// takes them again); a ticket that reads extends, and its extension reads
// again, stating an orientation when the settings or the ticket do;
// extending the extension changes nothing; a command line reads the same
// the second time as the first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/cups/cups_options.h"
#include "host/job/command_line.h"
#include "host/job/job_ticket.h"
#include "host/job/ticket_options.h"

namespace {

const xpshost::PrinterChoices& Printer() {
  static const xpshost::PrinterChoices* printer = [] {
    auto* p = new xpshost::PrinterChoices;
    std::string error;
    if (!p->Load("", &error)) std::abort();
    return p;
  }();
  return *printer;
}

// The words of `text` (split at spaces, tabs and newlines) after the tool's name.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words{"xpsprint"};
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

struct Parsed {
  xpshost::CommandAction action;
  std::string error, input, output, extended;
};

Parsed ParseOnce(const std::vector<std::string>& words) {
  // getopt_long may reorder argv: a fresh copy each time.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  xpshost::CommandLine line;
  Parsed p;
  p.action = xpshost::ParseCommandLine(int(argv.size() - 1), argv.data(), &line, &p.error);
  p.input = line.input;
  p.output = line.output;
  std::string error;
  if (p.action == xpshost::CommandAction::Run && !ExtendJobTicket("", line.ticket, &p.extended, &error))
    std::abort();  // the empty ticket always extends
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 15)) return -1;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const std::string text(reinterpret_cast<const char*>(data), zero ? zero - data : size);
  const std::string ticket = zero ? std::string(reinterpret_cast<const char*>(zero + 1), size_t(data + size - zero - 1)) : "";

  JobTicketOptions options;
  std::vector<std::string> notes;
  xpshost::MapCupsOptions(text, 1 + int(size % 3), Printer(), &options, &notes);
  JobTicketOptions again = options;
  std::string error;
  if (!xpshost::FinishTicketOptions(&again, &error)) std::abort();  // mapped settings that contradict each other

  const StatedOrientation stated = OrientationInTicket(ticket);
  std::string extended;
  const bool extends = ExtendJobTicket(ticket, options, &extended, &error);
  if (extends != (ticket.empty() || stated != StatedOrientation::kUnreadable)) std::abort();
  if (extends) {
    const StatedOrientation after = OrientationInTicket(extended);
    if (after == StatedOrientation::kUnreadable) std::abort();  // the extension does not read
    if ((!options.orientation.empty() || stated == StatedOrientation::kStated) && after != StatedOrientation::kStated)
      std::abort();  // the orientation lost
    std::string twice;
    if (!ExtendJobTicket(extended, options, &twice, &error) || twice != extended) std::abort();
  }

  const std::vector<std::string> words = Words(text);
  const Parsed first = ParseOnce(words), second = ParseOnce(words);
  if (first.action != second.action || first.error != second.error || first.input != second.input ||
      first.output != second.output || first.extended != second.extended)
    std::abort();  // the parse depends on the one before
  return 0;
}
