#include "host/pipeline/filter_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "host/pipeline/hresult_text.h"

namespace xpshost {
namespace {

std::string GuidText(const GUID& g) {
  WCHAR text[39];
  StringFromGUID2(g, text, 39);
  return std::string(text, text + 38);
}

// The folder is also the driver folder, from which the Rip filter names the
// encoder module by its full path; the module loader takes only absolute
// paths without "." or ".." segments, so the folder is resolved here
// ("../lib" from the working folder). A folder that does not exist is only
// made absolute: loading from it fails with its name.
std::string AbsoluteFolder(const std::string& folder) {
  if (char* resolved = realpath(folder.c_str(), nullptr)) {
    std::string path(resolved);
    free(resolved);
    return path;
  }
  if (folder[0] == '/') return folder;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return folder;
  return std::string(cwd) + "/" + folder;
}

}  // namespace

FilterLoader::FilterLoader(std::string folder) : folder_(std::move(folder)) {}

FilterLoader::~FilterLoader() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(it->handle, "DllCanUnloadNow"));
    if (!canUnload || canUnload() == S_OK) dlclose(it->handle);
  }
}

HRESULT FilterLoader::Create(const FilterConfig& filter, IPrintPipelineFilter** out,
                             std::string* fault) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string path = folder_ + "/" + filter.module;
  void* handle = nullptr;
  for (const Module& m : modules_)
    if (m.path == path) handle = m.handle;
  if (!handle) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      *fault = path + ": the filter module cannot be loaded: " + (why ? why : "unknown reason");
      return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    modules_.push_back({path, handle});
  }
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  if (!getClassObject) {
    *fault = path + ": the module exports no DllGetClassObject";
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  void* object = nullptr;
  HRESULT hr = getClassObject(filter.clsid, IID_IPrintPipelineFilter, &object);
  if (FAILED(hr) || !object) {
    *fault = path + ": no filter object of class " + GuidText(filter.clsid) + ": " +
             DescribeHresult(FAILED(hr) ? hr : E_POINTER);
    return FAILED(hr) ? hr : E_POINTER;
  }
  *out = static_cast<IPrintPipelineFilter*>(object);
  return S_OK;
}

std::string ModuleFolder(const std::string& option) {
  if (!option.empty()) return AbsoluteFolder(option);
  const char* env = std::getenv("XPS_MODULE_DIR");
  if (env && *env) return AbsoluteFolder(env);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "lib";
  std::string path(exe, static_cast<size_t>(n));
  std::string bin = path.substr(0, path.rfind('/'));
  return bin.substr(0, bin.rfind('/') + 1) + "lib";
}

}  // namespace xpshost
