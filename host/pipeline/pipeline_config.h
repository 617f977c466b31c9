// The pipeline configuration: the filters in order (name, module file, class,
// trace provider, what each reads and writes) and the driver's property
// values. The format is a small XML file (host/pipeline/default_pipeline.xml, which is
// also the embedded default; README.md describes it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace xpshost {

enum class FilterData { Xps, Stream };

struct FilterConfig {
  std::string name;    // letters, digits, '-', '_', '.'
  std::string module;  // a file name in the modules folder
  CLSID clsid{};
  bool traced = false;  // traceGuid is set
  GUID traceGuid{};
  FilterData input = FilterData::Xps;
  FilterData output = FilterData::Xps;
};

struct PipelineConfig {
  std::vector<FilterConfig> filters;
  // Driver values for the property bag, in the order given.
  std::vector<std::pair<std::string, CComVariant>> properties;
};

// The embedded default configuration (the five filters and default values).
extern const char kDefaultPipelineXml[];

// Parses a configuration; false with *fault naming the element and the fault
// (a malformed file, an unknown attribute value, a duplicate filter name, a
// module name with a folder, a "stream" output before the last filter).
bool ParsePipelineConfig(std::string_view xml, PipelineConfig* config, std::string* fault);

// Parses "NAME=VALUE" of --property: VT_I4 when VALUE is a decimal integer
// that fits 32 bits, else VT_BSTR. False with *fault for a missing '=' or name.
bool ParsePropertyAssignment(std::string_view text, std::string* name, CComVariant* value,
                             std::string* fault);

// The filters to run: those of `config`, or the ones named in `only` (in that
// order) when it is not empty, up to and including `until` when it is not
// empty. False with *fault for an unknown or repeated name, or a "stream"
// filter before the last of the selection.
bool SelectFilters(const PipelineConfig& config, const std::vector<std::string>& only,
                   const std::string& until, std::vector<FilterConfig>* out, std::string* fault);

}  // namespace xpshost
