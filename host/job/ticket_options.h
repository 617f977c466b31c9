// The job settings by option name: what xpsprint's command line takes as
// --NAME VALUE and the CUPS filter as the job option NAME=VALUE, read by the
// same code for both tools into the JobTicketOptions that ExtendJobTicket
// writes into the job's PrintTicket.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/job/job_ticket.h"
#include "platform/ptprovider/printer_description.h"

namespace xpshost {

struct TicketOption {
  const char* name;  // "number-up"
  bool takesValue;   // false: a switch
};

// Every job setting, xpsprint's --help order.
extern const TicketOption kTicketOptions[];
extern const size_t kTicketOptionCount;

// The entry of `name`, or null when it is not a job setting.
const TicketOption* FindTicketOption(const std::string& name);

// Sets the job setting `name` to `value` (empty for a switch). False, with
// *error saying what it wants in xpsprint's words ("--number-up wants 1, 2,
// 4, 9, 16 or 25, not \"7\""), for a value it does not take or a name that
// is not a job setting; `options` is then as before.
bool SetTicketOption(const std::string& name, const std::string& value, JobTicketOptions* options,
                     std::string* error);

// Completes the settings once all are set (manual duplex is two-sided, on
// the long edge unless told otherwise) and checks that they go together.
// False, with *error, when they contradict each other.
bool FinishTicketOptions(JobTicketOptions* options, std::string* error);

// The printer's paper sizes and trays by name.
class PrinterChoices {
 public:
  // The PPD at `ppdFile`, or the built-in generic printer when it is empty.
  // False, with *error, when the PPD cannot be read.
  bool Load(const std::string& ppdFile, std::string* error);
  // Sets the PageMediaSize of the size `name`: the PPD's own name (A4,
  // Letter, Env10, in any case) or a PWG or IPP name (iso_a4_210x297mm,
  // na_letter_8.5x11in, a4) of a size the printer has. False when it has none.
  bool SetMedia(const std::string& name, JobTicketOptions* options) const;
  // Sets the PageInputBin of the PPD's InputSlot choice `name` (any case).
  // The name the filters know it by (Tray2, TrayID1, Manual) is taken too.
  bool SetInputSlot(const std::string& name, JobTicketOptions* options) const;
  // Sets JobInput2ndBin the same way; "same" (any case) is SameTray.
  bool SetSecondInputSlot(const std::string& name, JobTicketOptions* options) const;
  // Whether the printer prints at `dpi` dots per inch (across and down).
  bool OffersResolution(const std::string& dpi) const;
  // The resolutions it offers, for messages: "300 or 600 dpi".
  std::string Resolutions() const;
  // Resolves what the settings ask by name (mediaRequest, inputSlotRequest,
  // secondSlotRequest) and checks their resolution. False, with *error in
  // xpsprint's words ("--media wants a paper size the printer has, not
  // \"Tabloid\""), when the printer has no such thing.
  bool Resolve(JobTicketOptions* options, std::string* error) const;

 private:
  bool FindBin(const std::string& name, std::string* option, bool* isPrivate) const;

  std::shared_ptr<const ptprovider::PrinterDescription> printer_;
};

// Whether the settings ask for anything the printer must be asked about.
bool NeedsPrinterChoices(const JobTicketOptions& options);

// Loads the printer of `ppdFile` and resolves the settings against it
// (PrinterChoices::Load and Resolve). False, with *error naming what the
// printer lacks (or why its PPD cannot be read).
bool ResolvePrinterChoices(const std::string& ppdFile, JobTicketOptions* options, std::string* error);

}  // namespace xpshost
