// The input bins of a PrintTicket as the Layout filter carries them: the
// page's bin (psk:PageInputBin) and the bin of every sheet after the first
// (the private JobInput2ndBin), looked up in the driver's table of bins.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

class CPrintTicketDoc;

// Rows of the bin table; a row's option lives in the private keywords
// namespace when its flag says so, in psk otherwise.
enum InputBinIndex : int32_t {
  kBinAutoSelect = 0,  // psk
  kBinSameTray = 1,    // private: the page's own bin
  kBinTray1 = 2,       // private Tray1 .. Tray6: 2 .. 7
  kBinTrayId1 = 8,     // private TrayID1 .. TrayID4: 8 .. 11
  kBinManual = 12,     // psk
  kBinMPTray = 13,     // private
  kBinCount = 14,
};

// Option name and namespace flag of a row; null for an index outside the table.
const WCHAR* InputBinName(int32_t index);
bool InputBinIsPrivate(int32_t index);
// The row named `name` in the namespace `isPrivate`; -1 when the table has
// no such name, or has it in the other namespace.
int32_t FindInputBin(const WCHAR* name, bool isPrivate);

// Slot 0: psk:PageInputBin; slot 1: JobInput2ndBin. secondBinInvalid: the
// private PageInputBinData says "InvalidSecondBinData" (the second bin was
// applied to the sheets already and is not to be applied again).
struct InputBinSettings {
  int32_t bin[2] = {kBinAutoSelect, kBinSameTray};
  bool secondBinInvalid = false;
};

// Overlays the ticket's bins onto *settings: a slot whose option is in the
// table, in the namespace its row expects, takes the row; an option outside
// the table or in the other namespace resets the slot (AutoSelect,
// SameTray); an absent feature leaves it. S_OK; failures of the ticket
// queries other than absence; E_POINTER.
HRESULT ReadInputBins(CPrintTicketDoc* ticket, InputBinSettings* settings);

// Replaces the bins of the slots in `mask` (bit 0 PageInputBin, bit 1
// JobInput2ndBin) with those of `settings`; with secondBinInvalid the
// private PageInputBinData says InvalidSecondBinData. E_INVALIDARG for a
// bin outside the table; failures of the XML layer.
HRESULT WriteInputBins(CPrintTicketDoc* ticket, const InputBinSettings& settings, uint32_t mask);

// Sets JobSettingData's SeparateTrayMode to Off where the ticket states it
// (the Layout filter has fed the trays, no later part may do it again).
// S_OK also when the ticket has no such setting.
HRESULT ClearSeparateTrayMode(CPrintTicketDoc* ticket);
