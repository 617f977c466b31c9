/*
 * Asks the dynamic loader which loaded object covers an address, and reads the executable's own
 * path from /proc/self/exe.
 */
#include "platform/system/module_address.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <vector>

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink adds no terminator, so the length it returns bounds the string.
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

std::string ModulePathOfAddress(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  // The executable's entry in the link map has an empty name.
  if (!map->l_name || !*map->l_name) return ExecutablePath();
  return map->l_name;
}
