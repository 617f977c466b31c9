// Names of the PrintTicket parts the filters add to a job:
// "/PT_<tag>_<tick>_<random>.xml", from the tick count (milliseconds) and a
// pseudo-random number 0..32767, in unsigned decimal.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/com/com.h"

class CTicketPartNamer {
 public:
  using Source = std::function<DWORD()>;
  // tick: the millisecond count (never decreasing); random: 0..32767.
  CTicketPartNamer(Source tick, Source random);

  // A new part name for `tag` as a BSTR (caller frees). The random number is
  // drawn first, then the tick. When that name was already given out in the
  // same tick (the tick and the random number repeat), the random number is
  // advanced until the name is new, so this namer never repeats a name.
  // Raises CXDException: E_INVALIDARG for a null tag, E_FAIL when all 32768
  // numbers of a tick are taken, E_OUTOFMEMORY.
  BSTR NextName(const WCHAR* tag);

 private:
  Source tick_;
  Source random_;
  std::mutex mutex_;  // filters of a job name parts on their own threads
  bool started_ = false;
  DWORD currentTick_ = 0;
  std::set<std::u16string> namesOfTick_;  // given out during currentTick_
};

// The namer over GetTickCount and rand() shared by every filter object of
// this module (each module links its own copy; the tags of different filters
// differ).
CTicketPartNamer& ProcessTicketPartNamer();
