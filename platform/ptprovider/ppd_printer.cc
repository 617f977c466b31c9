// Reading a printer description from a PPD file with libcups. The PPD API is
// deprecated in libcups but is the reader Linux printers' descriptions need.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>

#include "platform/ptprovider/devmode.h"
#include "platform/ptprovider/media_names.h"
#include "platform/ptprovider/printer_description.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

namespace ptprovider {

namespace {

constexpr float kMaxPoints = 14400.0f;  // 200 in: larger is no paper

int32_t PointsToMicrons(float points) {
  return static_cast<int32_t>(std::lround(static_cast<double>(points) * 25400.0 / 72.0));
}

bool EqualsIgnoreCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool OneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (EqualsIgnoreCase(name, n)) return true;
  return false;
}

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdPtr = std::unique_ptr<ppd_file_t, PpdCloser>;

const char* ChoiceText(ppd_file_t* ppd, const char* keyword, const char* choice) {
  ppd_option_t* option = ppdFindOption(ppd, keyword);
  ppd_choice_t* c = option ? ppdFindChoice(option, choice) : nullptr;
  return c && c->text[0] ? c->text : nullptr;
}

Margins MarginsOf(const ppd_size_t& s) {
  Margins m;
  m.left = PointsToMicrons(s.left);
  m.bottom = PointsToMicrons(s.bottom);
  m.right = PointsToMicrons(s.width - s.right);
  m.top = PointsToMicrons(s.length - s.top);
  int32_t w = PointsToMicrons(s.width), h = PointsToMicrons(s.length);
  bool sane = m.left >= 0 && m.bottom >= 0 && m.right >= 0 && m.top >= 0 &&
              m.left + m.right < w && m.top + m.bottom < h;
  return sane ? m : Margins{};
}

bool UsableSize(const ppd_size_t& s) {
  return std::isfinite(s.width) && std::isfinite(s.length) && s.width > 0 && s.length > 0 &&
         s.width <= kMaxPoints && s.length <= kMaxPoints && std::strcmp(s.name, "Custom") != 0;
}

std::string UniquePrivateName(const std::string& base, std::set<std::string>* used) {
  std::string name = base;
  for (int n = 2; used->count(name); ++n) name = base + "_" + std::to_string(n);
  used->insert(name);
  return name;
}

void ReadMedia(ppd_file_t* ppd, PrinterDescription* p) {
  std::set<std::string> usedSchema, usedPrivate;
  std::vector<const StandardMedia*> standard(ppd->num_sizes, nullptr);
  // Names first, so that "A4" keeps ISOA4 when "A4Small" of the same size comes earlier.
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const StandardMedia* m = FindStandardMediaByPpdName(ppd->sizes[i].name);
    if (m && UsableSize(ppd->sizes[i]) && usedSchema.insert(m->schemaName).second) standard[i] = m;
  }
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& s = ppd->sizes[i];
    if (standard[i] || !UsableSize(s)) continue;
    const StandardMedia* m = FindStandardMediaBySize(PointsToMicrons(s.width), PointsToMicrons(s.length));
    if (m && usedSchema.insert(m->schemaName).second) standard[i] = m;
  }
  ppdMarkDefaults(ppd);
  ppd_size_t* defaultSize = ppdPageSize(ppd, nullptr);
  for (int i = 0; i < ppd->num_sizes; ++i) {
    const ppd_size_t& s = ppd->sizes[i];
    if (!UsableSize(s)) continue;
    MediaSize media;
    media.ppdName = s.name;
    media.margins = MarginsOf(s);
    const char* text = ChoiceText(ppd, "PageSize", s.name);
    if (const StandardMedia* m = standard[i]) {
      media.name = {m->schemaName, false};
      media.width = m->width;
      media.height = m->height;
      media.paperCode = m->paperCode;
      media.displayName = text ? text : m->displayName;
    } else {
      media.name = {UniquePrivateName(SchemaSafeName(s.name, "Size"), &usedPrivate), true};
      media.width = PointsToMicrons(s.width);
      media.height = PointsToMicrons(s.length);
      media.paperCode = DMPAPER_USER;
      media.displayName = text ? text : s.name;
    }
    if (defaultSize && std::strcmp(defaultSize->name, s.name) == 0) p->defaultMedia = p->media.size();
    p->media.push_back(std::move(media));
  }
  if (ppd->variable_sizes && ppd->custom_max[0] > 0 && ppd->custom_max[1] > 0) {
    p->customMedia = true;
    p->customMinWidth = PointsToMicrons(std::fmax(ppd->custom_min[0], 1.0f));
    p->customMinHeight = PointsToMicrons(std::fmax(ppd->custom_min[1], 1.0f));
    p->customMaxWidth = PointsToMicrons(std::fmin(ppd->custom_max[0], kMaxPoints));
    p->customMaxHeight = PointsToMicrons(std::fmin(ppd->custom_max[1], kMaxPoints));
    p->customMargins = {PointsToMicrons(ppd->custom_margins[0]), PointsToMicrons(ppd->custom_margins[3]),
                        PointsToMicrons(ppd->custom_margins[2]), PointsToMicrons(ppd->custom_margins[1])};
  }
}

bool ParseResolution(const char* text, int32_t* x, int32_t* y) {
  int a = 0, b = 0;
  char unit[8] = {0};
  if (std::sscanf(text, "%dx%d%7s", &a, &b, unit) == 3) {
  } else if (std::sscanf(text, "%d%7s", &a, unit) == 2) {
    b = a;
  } else {
    return false;
  }
  if (std::strcmp(unit, "dpi") != 0 || a <= 0 || b <= 0 || a > 9600 || b > 9600) return false;
  *x = a;
  *y = b;
  return true;
}

void ReadResolutions(ppd_file_t* ppd, PrinterDescription* p) {
  ppd_option_t* option = ppdFindOption(ppd, "Resolution");
  for (int i = 0; option && i < option->num_choices; ++i) {
    Resolution r;
    if (!ParseResolution(option->choices[i].choice, &r.x, &r.y) || p->FindResolution(r.x, r.y) >= 0)
      continue;
    r.ppdName = option->choices[i].choice;
    if (std::strcmp(option->defchoice, r.ppdName.c_str()) == 0) p->defaultResolution = p->resolutions.size();
    p->resolutions.push_back(r);
  }
  if (p->resolutions.empty()) {
    Resolution r{600, 600, ""};
    ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr);
    if (attr && attr->value) ParseResolution(attr->value, &r.x, &r.y);
    p->resolutions.push_back(r);
    p->defaultResolution = 0;
  }
}

// Trays are named Tray1 ... Tray6 as the filters know them: a slot the PPD
// calls TrayN (or shows as "Tray N") keeps its number, other plain slots take
// the free numbers in order; envelope feeders keep a private name of their own. Bin codes: trays 1-3 DMBIN_UPPER, DMBIN_LOWER, DMBIN_MIDDLE, trays 4-6
// DMBIN_USER + 4..6, the multi-purpose tray DMBIN_USER + 13, other slots
// DMBIN_USER + 20 and up.
constexpr SHORT kTrayCodes[7] = {0, DMBIN_UPPER, DMBIN_LOWER, DMBIN_MIDDLE,
                                 DMBIN_USER + 4, DMBIN_USER + 5, DMBIN_USER + 6};
constexpr SHORT kMultiPurposeCode = DMBIN_USER + 13;

bool IsMultiPurpose(const char* choice) {
  return OneOf(choice, {"MultiPurpose", "MP", "MPTray", "Bypass", "BypassTray"});
}

// The number of a slot the PPD calls "TrayN" or shows as "Tray N", or 0.
int ExplicitTrayNumber(const ppd_choice_t& c) {
  if (IsMultiPurpose(c.choice)) return 0;
  for (const char* text : {c.choice, c.text}) {
    int n = 0;
    char rest = 0;
    if ((std::sscanf(text, "Tray%d%c", &n, &rest) == 1 || std::sscanf(text, "Tray %d%c", &n, &rest) == 1) &&
        n >= 1 && n <= 6)
      return n;
  }
  return 0;
}

void ReadInputBins(ppd_file_t* ppd, PrinterDescription* p) {
  ppd_option_t* option = ppdFindOption(ppd, "InputSlot");
  std::set<int> usedTrays;
  for (int i = 0; option && i < option->num_choices; ++i)
    if (int n = ExplicitTrayNumber(option->choices[i])) usedTrays.insert(n);
  std::set<std::string> usedPrivate;
  int nextOther = 20;
  for (int i = 0; option && i < option->num_choices; ++i) {
    const ppd_choice_t& c = option->choices[i];
    InputBin bin;
    bin.ppdName = c.choice;
    bin.displayName = c.text[0] ? c.text : c.choice;
    if (OneOf(c.choice, {"Auto", "Default", "AutoSelect", "Automatic"})) {
      bin.name = {"AutoSelect", false};
      bin.binCode = DMBIN_AUTO;
    } else if (OneOf(c.choice, {"Manual", "ManualFeed", "Manual_Feed"})) {
      bin.name = {"Manual", false};
      bin.binCode = DMBIN_MANUAL;
    } else if (IsMultiPurpose(c.choice)) {
      bin.name = {"MPTray", true};
      bin.binCode = kMultiPurposeCode;
    } else {
      int n = ExplicitTrayNumber(c);
      bool plainTray = std::strncmp(c.choice, "Env", 3) != 0;
      for (int k = 1; !n && plainTray && k <= 6; ++k)
        if (usedTrays.insert(k).second) n = k;
      if (n) {
        bin.name = {"Tray" + std::to_string(n), true};
        bin.binCode = kTrayCodes[n];
      } else {
        bin.name = {UniquePrivateName(SchemaSafeName(c.choice, "Bin"), &usedPrivate), true};
        bin.binCode = static_cast<SHORT>(DMBIN_USER + nextOther++);
      }
    }
    int existing = p->FindBin(bin.name);
    bool isDefault = std::strcmp(option->defchoice, c.choice) == 0;
    if (existing >= 0) {
      if (isDefault) p->defaultBin = static_cast<size_t>(existing);
      continue;
    }
    if (isDefault) p->defaultBin = p->bins.size();
    p->bins.push_back(std::move(bin));
  }
  if (p->bins.empty()) {
    p->bins.push_back({{"AutoSelect", false}, "", "Automatically Select", DMBIN_AUTO});
    p->defaultBin = 0;
  }
}

void ReadDuplex(ppd_file_t* ppd, PrinterDescription* p) {
  ppd_option_t* option = ppdFindOption(ppd, "Duplex");
  for (int i = 0; option && i < option->num_choices; ++i) {
    const char* c = option->choices[i].choice;
    int kind = OneOf(c, {"None", "Simplex", "Off", "False"})                 ? kOneSided
               : OneOf(c, {"DuplexNoTumble", "LongEdge", "DuplexLongEdge"})  ? kTwoSidedLongEdge
               : OneOf(c, {"DuplexTumble", "ShortEdge", "DuplexShortEdge"}) ? kTwoSidedShortEdge
                                                                            : -1;
    if (kind < 0) continue;
    p->ppdDuplexNames[kind] = c;
    if (kind != kOneSided) p->duplex = true;
    if (std::strcmp(option->defchoice, c) == 0) p->defaultDuplex = static_cast<DuplexOption>(kind);
  }
  if (!p->duplex) p->defaultDuplex = kOneSided;
}

void ReadColor(ppd_file_t* ppd, PrinterDescription* p) {
  p->color = ppd->color_device != 0;
  p->defaultColor = p->color ? kColor : kGrayscale;
  ppd_option_t* option = ppdFindOption(ppd, "ColorModel");
  if (p->color && option && OneOf(option->defchoice, {"Gray", "Grayscale", "Mono", "Black", "KGray"}))
    p->defaultColor = kGrayscale;
}

}  // namespace

HRESULT LoadPpdPrinter(const std::string& path, std::shared_ptr<const PrinterDescription>* out,
                       std::string* error) {
  out->reset();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    int e = errno;
    *error = "cannot open printer description \"" + path + "\": " + std::strerror(e);
    return e == EACCES ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot open printer description \"" + path + "\": not a regular file";
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  PpdPtr ppd(ppdOpenFile(path.c_str()));
  if (!ppd) {
    int line = 0;
    ppd_status_t status = ppdLastError(&line);
    if (status == PPD_FILE_OPEN_ERROR) {
      *error = "cannot open printer description \"" + path + "\": " + std::strerror(errno ? errno : EIO);
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *error = "printer description \"" + path + "\" is malformed: line " + std::to_string(line) + ": " +
             ppdErrorString(status);
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  auto p = std::make_shared<PrinterDescription>();
  p->source = path;
  p->modelName = ppd->nickname ? ppd->nickname : ppd->modelname ? ppd->modelname : path;
  ReadMedia(ppd.get(), p.get());
  if (p->media.empty()) {
    *error = "printer description \"" + path + "\" is malformed: it lists no usable page size";
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  ReadResolutions(ppd.get(), p.get());
  ReadInputBins(ppd.get(), p.get());
  ReadDuplex(ppd.get(), p.get());
  ReadColor(ppd.get(), p.get());
  *out = std::move(p);
  return S_OK;
}

}  // namespace ptprovider

#pragma GCC diagnostic pop
