// A module that the module-loading tests load by name. PROBE_PLACE says which
// copy it is; ProbeLoad loads another module from inside this one, so that
// the lookup next to the calling module can be seen for a shared library.
#include "platform/system/modules.h"

extern "C" __attribute__((visibility("default"))) const char* ProbePlace() { return PROBE_PLACE; }

extern "C" __attribute__((visibility("default"))) HMODULE ProbeLoad(LPCWSTR name) {
  HMODULE module = LoadLibraryW(name);
  // Not a tail call: the call must come from this module's code.
  asm volatile("" ::: "memory");
  return module;
}

// String resources for the LoadStringW tests.
extern "C" __attribute__((visibility("default"))) const STRING_RESOURCE XpsStringResources[] = {
    {1, u"one"}, {2, u"M\u00e4rz"}, {3, u""}, {0, nullptr}};
