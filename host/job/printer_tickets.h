// The PrintTickets xpsprint hands the pipeline for a printer registered with
// the PrintTicket provider: the user's default ticket (from a file, or the
// printer's defaults), a job ticket the user wrote, and the capabilities of a
// job. Texts are PrintTicket XML (UTF-8). A failure returns false with a
// message for people in *fault.
#pragma once

#include <string>

namespace xpshost {

// Tickets and capabilities larger than this are refused.
constexpr size_t kMaxTicketFileBytes = 4u << 20;

// The printer's defaults as a complete job ticket.
bool PrinterDefaultTicket(const std::u16string& printer, std::string* xml, std::string* fault);

// The user's default ticket from `path`: checked by the provider and completed
// with the printer's defaults for whatever it leaves out.
bool UserDefaultTicketFromFile(const std::u16string& printer, const std::string& path,
                               std::string* xml, std::string* fault);

// A job ticket from `path`, as written, once the provider has found it valid.
bool JobTicketFromFile(const std::u16string& printer, const std::string& path, std::string* xml,
                       std::string* fault);

// The PrintCapabilities for the job ticket `jobTicket` (may be empty: none)
// merged into the default ticket `defaultTicket`.
bool JobCapabilities(const std::u16string& printer, const std::string& defaultTicket,
                     const std::string& jobTicket, std::string* capabilities, std::string* fault);

}  // namespace xpshost
