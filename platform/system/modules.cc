/*
 * Implements module loading, symbol lookup, path queries and string tables on the dynamic loader;
 * an HMODULE is the dlopen handle itself. LoadLibraryW passes its return address to
 * LoadLibraryFrom, which checks and rewrites the name, lists the candidate paths and tries them in
 * order. SetDllDirectoryW supplies one of those folders through gDllDirectory, the state that
 * threads share here, under gDirectoryLock.
 */
#include "platform/system/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/last_error.h"
#include "platform/system/module_address.h"
#include "platform/system/path_text.h"

namespace {

std::mutex gDirectoryLock;
std::string gDllDirectory;  // guarded by gDirectoryLock; empty: none

// Path of the object a link map entry describes ("" in the map is the executable).
std::string LinkMapPath(const link_map* map) {
  if (!map || !map->l_name || !*map->l_name) return ExecutablePath();
  return map->l_name;
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// "NAME.DLL" -> "name.so" (ASCII lower case; any extension becomes ".so").
std::string ModuleFileName(std::string component) {
  for (char& c : component)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the last extension goes: "A.B.DLL" becomes "a.b.so".
  size_t dot = component.rfind('.');
  if (dot != std::string::npos) component.resize(dot);
  return component + ".so";
}

// Splits a module name into folder and file; false for names refused.
bool SplitModuleName(const std::string& name, std::string* folder, std::string* file) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  size_t slash = name.rfind('/');
  if (slash != std::string::npos && name[0] != '/') return false;
  size_t start = 0;
  // Walks the parts between slashes. The empty part before a leading slash passes; an empty last
  // part, as in "/opt/", leaves no file name and is refused.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    if (part.empty() && end == name.size()) return false;  // trailing slash
    start = end + 1;
  }
  *folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  *file = ModuleFileName(slash == std::string::npos ? name : name.substr(slash + 1));
  return true;
}

// Whether this process (its effective ids) may open the file for reading.
bool Readable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a refusal of permission counts as unreadable; after any other error the failed load is
  // reported as ERROR_MOD_NOT_FOUND.
  if (fd < 0) return errno != EACCES && errno != EPERM;
  close(fd);
  return true;
}

HMODULE LoadFrom(const std::string& path) {
  // RTLD_NOW makes a module with unresolved functions fail here, not at a later call.
  return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

HMODULE LoadLibraryFrom(LPCWSTR name, const void* caller) {
  std::string folder, file;
  if (!name || !SplitModuleName(NarrowPath(name), &folder, &file)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::string> candidates;
  if (name[0] == u'/') {
    candidates.push_back(folder + "/" + file);
  } else {
    std::string beside = Folder(ModulePathOfAddress(caller));
    if (!beside.empty()) candidates.push_back(beside + "/" + file);
    // Held only while the folder is copied. dlopen runs the module's initialisers, and one that
    // called LoadLibraryW under this lock would deadlock.
    std::lock_guard<std::mutex> lock(gDirectoryLock);
    if (!gDllDirectory.empty()) candidates.push_back(gDllDirectory + "/" + file);
  }
  bool denied = false;
  for (const std::string& candidate : candidates) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    // A file that exists but does not load does not end the search; the next folder still gets its
    // turn.
    if (HMODULE module = LoadFrom(candidate)) return module;
    denied = denied || !Readable(candidate);
  }
  SetLastError(denied ? ERROR_ACCESS_DENIED : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

// Must stay out of line: inlined, it could read the return address of its caller's frame and
// search beside the wrong module.
__attribute__((noinline)) HMODULE LoadLibraryW(LPCWSTR name) {
  return LoadLibraryFrom(name, __builtin_extract_return_addr(__builtin_return_address(0)));
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
  void* symbol = module && name ? dlsym(module, name) : nullptr;
  if (!symbol) {
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL SetDllDirectoryW(LPCWSTR path) {
  // Candidates are built as folder, "/" and file, so trailing slashes are dropped, except for the
  // root itself.
  std::string folder = NarrowPath(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::lock_guard<std::mutex> lock(gDirectoryLock);
  gDllDirectory = std::move(folder);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  if (!module) {
    path = ExecutablePath();
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    path = LinkMapPath(map);
  }
  // The result 0 has two causes here, told apart by the error: no path, or a size of 0.
  if (!buffer || size == 0 || path.empty()) {
    SetLastError(path.empty() ? ERROR_INVALID_HANDLE : ERROR_INSUFFICIENT_BUFFER);
    return path.empty() ? 0 : size;
  }
  std::u16string wide = WidePath(path);
  // The terminator needs a place too: a path of 8 characters with size 8 is cut to 7.
  if (wide.size() >= size) {
    wide.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR addressOrName, HMODULE* module) {
  if (!module) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) || !addressOrName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(addressOrName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  bool executable = !map->l_name || !*map->l_name;
  // RTLD_NOLOAD finds a module already loaded without loading it, yet still adds a reference.
  HMODULE handle = dlopen(executable ? nullptr : map->l_name, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Gives that reference back. The handle stays valid only while someone else holds the module.
  if (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) dlclose(handle);
  *module = handle;
  return TRUE;
}

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int size) {
  if (!module || !buffer || size < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // From here on a failure leaves an empty string in the buffer.
  buffer[0] = 0;
  const auto* table = static_cast<const STRING_RESOURCE*>(dlsym(module, "XpsStringResources"));
  if (!table) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  // The first entry with the id wins.
  for (; table->text; ++table) {
    if (table->id != id) continue;
    int n = 0;
    while (n < size - 1 && table->text[n]) {
      buffer[n] = table->text[n];
      ++n;
    }
    buffer[n] = 0;
    // An empty string also returns 0 but leaves the last error alone, so a caller clears it
    // beforehand to tell the two apart.
    return n;
  }
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return 0;
}
