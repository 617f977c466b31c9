/*
 * Finds a record's private tail in place, after checking the stated sizes, the tail's alignment,
 * its signature and its version.
 */
#include "platform/ptprovider/devmode.h"

const DevModeTail* GetDevModeTail(const DEVMODEW* devmode, size_t size) {
  if (!devmode || size < sizeof(DEVMODEW) || devmode->dmSize < sizeof(DEVMODEW)) return nullptr;
  // The tail starts where dmSize says, so a longer public part moves it.
  size_t start = devmode->dmSize;
  if (devmode->dmDriverExtra < sizeof(DevModeTail) || size < start + sizeof(DevModeTail) ||
      start % alignof(DevModeTail) != 0)
    return nullptr;
  auto* tail = reinterpret_cast<const DevModeTail*>(reinterpret_cast<const BYTE*>(devmode) + start);
  if (tail->signature != kDevModeTailSignature || tail->version != kDevModeTailVersion)
    return nullptr;
  return tail;
}
