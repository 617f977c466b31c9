// Conversion between fitted PrintTicket settings and DEVMODE records.
#pragma once

#include <string>

#include "platform/ptprovider/devmode.h"
#include "platform/ptprovider/printer_features.h"

namespace ptprovider {

// A new record (public part and private tail; CoTaskMemAlloc, freed with
// PTReleaseMemory) for the settings; *size receives its size in bytes.
// E_OUTOFMEMORY when no memory is left.
HRESULT BuildDevMode(const PrinterDescription& printer, const std::u16string& printerName,
                     const TicketSettings& settings, ULONG* size, DEVMODEW** out);

// A delta PrintTicket of what the record states: the fields whose DM_* bits
// are set and, when present, the private tail (which takes precedence).
// Returns false with *error when the record's sizes are inconsistent.
bool DevModeToTicketDelta(const PrinterDescription& printer, const DEVMODEW* devmode, size_t size,
                          XmlNode* delta, std::string* error);

}  // namespace ptprovider
