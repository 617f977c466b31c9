#include "framework/ticket_part_namer.h"

#include <cstdlib>
#include <utility>

#include "framework/wide_buffer.h"
#include "framework/xd_exception.h"
#include "platform/system/tick_count.h"

namespace {

constexpr DWORD kRandomRange = 32768;  // rand() gives 0 .. RAND_MAX, at least 32767

}  // namespace

CTicketPartNamer::CTicketPartNamer(Source tick, Source random)
    : tick_(std::move(tick)), random_(std::move(random)) {}

BSTR CTicketPartNamer::NextName(const WCHAR* tag) {
  if (!tag) Raise(E_INVALIDARG);
  std::lock_guard<std::mutex> lock(mutex_);
  // Both numbers are drawn under the lock, so the ticks this namer sees never
  // go back and the names of earlier ticks cannot come again.
  DWORD random = random_() % kRandomRange;
  const DWORD tick = tick_();
  if (!started_ || tick != currentTick_) {
    namesOfTick_.clear();
    currentTick_ = tick;
    started_ = true;
  }
  CWideBuffer name;
  for (DWORD tries = 0; tries < kRandomRange; ++tries) {
    name.Format(u"/PT_%ws_%u_%u.xml", tag, tick, random);
    if (namesOfTick_.insert(std::u16string(name.Get(), name.Length())).second) {
      return name.AllocBstr();
    }
    random = (random + 1) % kRandomRange;
  }
  Raise(E_FAIL);
}

CTicketPartNamer& ProcessTicketPartNamer() {
  static CTicketPartNamer namer([] { return GetTickCount(); },
                                [] { return static_cast<DWORD>(std::rand()); });
  return namer;
}
