// Loads filter modules with the dynamic loader and makes their filter objects
// through DllGetClassObject with the configured CLSID and
// IID_IPrintPipelineFilter.
#pragma once

#include <string>
#include <vector>

#include "host/pipeline/pipeline_config.h"
#include "platform/pipeline/pipeline.h"

namespace xpshost {

class FilterLoader {
 public:
  // `folder`: where the modules are.
  explicit FilterLoader(std::string folder);
  // Unloads each module that says it can be unloaded (DllCanUnloadNow);
  // filter objects must have been released before.
  ~FilterLoader();
  FilterLoader(const FilterLoader&) = delete;
  FilterLoader& operator=(const FilterLoader&) = delete;

  // A new filter object of `filter` (one reference). On failure returns the
  // HRESULT and sets *fault ("/path/pipeprep.so: cannot be loaded: ...").
  HRESULT Create(const FilterConfig& filter, IPrintPipelineFilter** out, std::string* fault);

 private:
  struct Module {
    std::string path;
    void* handle;
  };
  std::string folder_;
  std::vector<Module> modules_;
};

// The modules folder: `option` when given, else $XPS_MODULE_DIR, else the
// "lib" folder beside the executable's folder (build/bin/../lib); a relative
// folder is made absolute against the working folder.
std::string ModuleFolder(const std::string& option);

}  // namespace xpshost
