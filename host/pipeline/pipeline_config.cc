/*
 * Turns the XML configuration and the command line's choices into a checked list of filters and
 * typed property values. ParsePipelineConfig walks the root's children once, handing them to
 * ReadFilter or ReadProperty, then checks the list as a whole. SelectFilters works on that result
 * and repeats the stream check, because a selection can change the order. The functions stop at
 * the first problem, return false and leave a message in *fault; their output is then incomplete
 * and must not be used.
 */
#include "host/pipeline/pipeline_config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "host/package/package_xml.h"
#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

// Without '/' or '\' in the permitted set, a module name cannot point into another folder:
// "../evil.so" fails at its slash. The bare names "." and ".." need their own test because dots
// are permitted.
bool ValidName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // isalnum is undefined for negative values, hence the cast for bytes above 127.
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

bool ParseGuid(const std::string& text, GUID* out) {
  return SUCCEEDED(CLSIDFromString(Utf8ToUtf16(text).c_str(), out));
}

bool ParseData(const std::string& text, FilterData* out) {
  if (text == "xps") *out = FilterData::Xps;
  else if (text == "stream") *out = FilterData::Stream;
  else return false;
  return true;
}

// A decimal integer in [min, max]; the whole text must be the number.
bool ParseInteger(const std::string& text, long long min, long long max, long long* out) {
  if (text.empty()) return false;
  // strtoll signals overflow through errno but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // For "12x" end stops at the x and the text is refused; "99999999999" is read in full but lies
  // outside a 32-bit range. *out is not touched on failure.
  if (errno || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// Locates an element whose name attribute is not known yet; later messages quote the name instead.
std::string Where(const xmlNode* n) {
  return std::string(LocalName(n)) + " at line " + std::to_string(xmlGetLineNo(n));
}

// The name is read first because the messages for the other attributes quote it.
bool ReadFilter(const xmlNode* n, FilterConfig* f, std::string* fault) {
  std::string clsid, trace, input = "xps", output = "xps";
  if (!GetAttribute(n, "name", &f->name) || !ValidName(f->name)) {
    *fault = Where(n) + ": name missing or not made of letters, digits, '-', '_', '.'";
    return false;
  }
  std::string where = "Filter \"" + f->name + "\" (line " + std::to_string(xmlGetLineNo(n)) + ")";
  if (!GetAttribute(n, "module", &f->module) || !ValidName(f->module)) {
    *fault = where + ": module must be a file name without a folder";
    return false;
  }
  if (!GetAttribute(n, "clsid", &clsid) || !ParseGuid(clsid, &f->clsid)) {
    *fault = where + ": clsid missing or not a {GUID}";
    return false;
  }
  // A missing trace is not a fault. traceGuid has meaning only once traced is set, and that
  // happens after the GUID has parsed.
  if (GetAttribute(n, "trace", &trace)) {
    if (!ParseGuid(trace, &f->traceGuid)) {
      *fault = where + ": trace is not a {GUID}";
      return false;
    }
    f->traced = true;
  }
  // Both strings start as "xps", so these results are ignored: a missing attribute is meant to
  // leave that default in place.
  GetAttribute(n, "input", &input);
  GetAttribute(n, "output", &output);
  // "stream" is a known word and parses, but it is accepted for output alone, hence the second
  // test.
  if (!ParseData(input, &f->input) || f->input != FilterData::Xps) {
    *fault = where + ": input must be \"xps\"";
    return false;
  }
  if (!ParseData(output, &f->output)) {
    *fault = where + ": output must be \"xps\" or \"stream\"";
    return false;
  }
  return true;
}

bool ReadProperty(const xmlNode* n, std::pair<std::string, CComVariant>* p, std::string* fault) {
  std::string type, value;
  if (!GetAttribute(n, "name", &p->first) || p->first.empty()) {
    *fault = Where(n) + ": a Property without a name";
    return false;
  }
  std::string where = "Property \"" + p->first + "\" (line " + std::to_string(xmlGetLineNo(n)) + ")";
  if (!GetAttribute(n, "value", &value)) {
    *fault = where + ": no value";
    return false;
  }
  // An untyped value stays text even when it looks like a number, so value="4" gives a string
  // here, while NAME=4 in ParsePropertyAssignment gives VT_I4.
  if (!GetAttribute(n, "type", &type)) type = "string";
  long long v = 0;
  // A number that does not parse falls through to the last branch, so a bad value and an unknown
  // type share one message.
  if (type == "string") {
    p->second = CComVariant(Utf8ToUtf16(value).c_str());
  } else if (type == "int" && ParseInteger(value, INT32_MIN, INT32_MAX, &v)) {
    p->second = CComVariant(static_cast<LONG>(v));
  } else if (type == "uint" && ParseInteger(value, 0, UINT32_MAX, &v)) {
    // The fields are set by hand to keep the unsigned type: 4294967295 fits VT_UI4 but not a LONG.
    // Clear comes first to free what the variant held.
    p->second.Clear();
    p->second.vt = VT_UI4;
    p->second.ulVal = static_cast<ULONG>(v);
  } else {
    *fault = where + ": \"" + value + "\" is not a value of type \"" + type +
             "\" (types: int, uint, string)";
    return false;
  }
  return true;
}

}  // namespace

bool ParsePipelineConfig(std::string_view xml, PipelineConfig* config, std::string* fault) {
  *config = PipelineConfig();
  XmlDocPtr doc;
  if (!ParsePackageXml(xml, &doc, fault)) return false;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || LocalName(root) != "PipelineConfiguration") {
    *fault = "the root element is not PipelineConfiguration";
    return false;
  }
  std::set<std::string> names;
  for (const xmlNode* n = root->children; n; n = n->next) {
    // Whitespace and XML comments between elements are nodes too and are passed over.
    if (n->type != XML_ELEMENT_NODE) continue;
    if (LocalName(n) == "Filter") {
      FilterConfig f;
      if (!ReadFilter(n, &f, fault)) return false;
      // insert reports false for a name already present. Property names get no such check, so
      // repeated ones are kept in file order.
      if (!names.insert(f.name).second) {
        *fault = "Filter \"" + f.name + "\" appears twice";
        return false;
      }
      config->filters.push_back(f);
    } else if (LocalName(n) == "Property") {
      std::pair<std::string, CComVariant> p;
      if (!ReadProperty(n, &p, fault)) return false;
      config->properties.push_back(p);
    } else {
      *fault = Where(n) + ": unknown element";
      return false;
    }
  }
  if (config->filters.empty()) {
    *fault = "the configuration lists no filter";
    return false;
  }
  // Written as i + 1 < size because size() - 1 would wrap round for an empty list.
  for (size_t i = 0; i + 1 < config->filters.size(); ++i) {
    if (config->filters[i].output == FilterData::Stream) {
      *fault = "Filter \"" + config->filters[i].name + "\" writes a stream but is not the last";
      return false;
    }
  }
  return true;
}

bool ParsePropertyAssignment(std::string_view text, std::string* name, CComVariant* value,
                             std::string* fault) {
  // The first '=' splits the text, so "A=b=c" gives the name A and the value "b=c".
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    *fault = "--property wants NAME=VALUE, not \"" + std::string(text) + "\"";
    return false;
  }
  *name = std::string(text.substr(0, eq));
  std::string v(text.substr(eq + 1));
  long long n = 0;
  value->Clear();
  // A value that is no 32-bit integer is not an error but becomes text: "4294967296" and an empty
  // value both end up as strings.
  if (ParseInteger(v, INT32_MIN, INT32_MAX, &n))
    *value = CComVariant(static_cast<LONG>(n));
  else
    *value = CComVariant(Utf8ToUtf16(v).c_str());
  return true;
}

// With only = {pipefinish, pipeprep} and until = pipefinish, the first step copies both in that
// order and the cut leaves just pipefinish. The cut comes before the stream check, so a stream
// filter in the middle is accepted when until ends the list at it.
bool SelectFilters(const PipelineConfig& config, const std::vector<std::string>& only,
                   const std::string& until, std::vector<FilterConfig>* out, std::string* fault) {
  out->clear();
  // Returns a pointer into config.filters, which stays valid because config is const here; the
  // filter is copied into *out.
  auto find = [&](const std::string& name) -> const FilterConfig* {
    for (const FilterConfig& f : config.filters)
      if (f.name == name) return &f;
    return nullptr;
  };
  std::string known;
  for (const FilterConfig& f : config.filters) known += (known.empty() ? "" : ", ") + f.name;
  if (only.empty()) {
    *out = config.filters;
  } else {
    std::set<std::string> seen;
    for (const std::string& name : only) {
      const FilterConfig* f = find(name);
      if (!f) {
        *fault = "no filter \"" + name + "\" in the configuration (filters: " + known + ")";
        return false;
      }
      if (!seen.insert(name).second) {
        *fault = "the filter \"" + name + "\" is named twice";
        return false;
      }
      out->push_back(*f);
    }
  }
  if (!until.empty()) {
    size_t i = 0;
    while (i < out->size() && (*out)[i].name != until) ++i;
    // Searched in the selection, not the configuration, so a configured filter that only left out
    // is refused.
    if (i == out->size()) {
      *fault = "--until " + until + ": no such filter among those to run";
      return false;
    }
    out->resize(i + 1);
  }
  for (size_t i = 0; i + 1 < out->size(); ++i) {
    if ((*out)[i].output == FilterData::Stream) {
      *fault = "the filter \"" + (*out)[i].name + "\" writes printer data and must run last";
      return false;
    }
  }
  return true;
}

}  // namespace xpshost
