// The PrintCapabilities document of a printer for one ticket's settings.
#pragma once

#include "platform/ptprovider/printer_features.h"

namespace ptprovider {

// Every feature the printer and the filters offer, with their options, and
// psk:PageImageableSize for the settings' media and orientation (microns).
XmlNode BuildPrintCapabilities(const PrinterDescription& printer, const TicketSettings& settings);

}  // namespace ptprovider
