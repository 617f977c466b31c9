// Reading a printer description from a PPD file with libcups. The PPD API is
// deprecated in libcups but is the reader Linux printers' descriptions need.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>

#include "platform/ptprovider/devmode.h"
#include "platform/ptprovider/media_names.h"
#include "platform/ptprovider/ppd_source.h"
#include "platform/ptprovider/printer_description.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/file.h>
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

// Room past the paper's edges that an imageable area may claim and is cut
// back to the edge: paper sizes are written in whole points, areas often
// from millimetres.
constexpr double kEdgeTolerance = 1.0;

// Margins, microns, of the area left, bottom, right, top (points, cut back
// to the paper) on paper of width x length points; false when the margins
// leave nothing.
bool MarginsWithin(double width, double length, double left, double bottom, double right, double top,
                   Margins* m) {
  left = std::max(left, 0.0);
  bottom = std::max(bottom, 0.0);
  right = std::min(right, width);
  top = std::min(top, length);
  m->left = PointsToMicrons(left);
  m->bottom = PointsToMicrons(bottom);
  m->right = PointsToMicrons(width - right);
  m->top = PointsToMicrons(length - top);
  int64_t w = PointsToMicrons(width), h = PointsToMicrons(length);
  return right > left && top > bottom && int64_t{m->left} + m->right < w && int64_t{m->top} + m->bottom < h;
}

// A size without an imageable area of its own is printable to its edges.
Margins MarginsOf(const ppd_size_t& s) {
  Margins m;
  if (s.left == 0 && s.bottom == 0 && s.right == 0 && s.top == 0) return m;
  return MarginsWithin(s.width, s.length, s.left, s.bottom, s.right, s.top, &m) ? m : Margins{};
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
    float maxWidth = std::fmin(ppd->custom_max[0], kMaxPoints), maxHeight = std::fmin(ppd->custom_max[1], kMaxPoints);
    p->customMinWidth = PointsToMicrons(std::fmin(std::fmax(ppd->custom_min[0], 1.0f), maxWidth));
    p->customMinHeight = PointsToMicrons(std::fmin(std::fmax(ppd->custom_min[1], 1.0f), maxHeight));
    p->customMaxWidth = PointsToMicrons(maxWidth);
    p->customMaxHeight = PointsToMicrons(maxHeight);
    p->customMargins = {PointsToMicrons(ppd->custom_margins[0]), PointsToMicrons(ppd->custom_margins[3]),
                        PointsToMicrons(ppd->custom_margins[2]), PointsToMicrons(ppd->custom_margins[1])};
  }
}

void ReadResolutions(ppd_file_t* ppd, PrinterDescription* p) {
  ppd_option_t* option = ppdFindOption(ppd, "Resolution");
  for (int i = 0; option && i < option->num_choices; ++i) {
    Resolution r;
    if (ParsePpdResolution(option->choices[i].choice, &r.x, &r.y) != PpdResolution::kValid ||
        p->FindResolution(r.x, r.y) >= 0)
      continue;
    r.ppdName = option->choices[i].choice;
    if (std::strcmp(option->defchoice, r.ppdName.c_str()) == 0) p->defaultResolution = p->resolutions.size();
    p->resolutions.push_back(r);
  }
  if (p->resolutions.empty()) {
    Resolution r{600, 600, ""};
    ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr);
    if (attr && attr->value) ParsePpdResolution(attr->value, &r.x, &r.y);
    p->resolutions.push_back(r);
    p->defaultResolution = 0;
  }
}

// Slots are named as the filters' bin table knows them: a slot the PPD calls
// TrayN (or shows as "Tray N", N 1..6) keeps its number, other plain slots
// take the free numbers of Tray1 ... Tray6 in order; envelope feeders and
// plain slots beyond the sixth tray are TrayID1 ... TrayID4 in order; the
// multi-purpose tray is MPTray, automatic selection and manual feed the
// public AutoSelect and Manual. A slot beyond those keeps a private name of
// its own (the printer takes it, the Layout filter's bin table does not).
// Bin codes: trays 1-3 DMBIN_UPPER, DMBIN_LOWER, DMBIN_MIDDLE, trays 4-6
// DMBIN_USER + 4..6, TrayID1..4 DMBIN_USER + 8..11, the multi-purpose tray
// DMBIN_USER + 13, other slots DMBIN_USER + 20 and up.
constexpr SHORT kTrayCodes[7] = {0, DMBIN_UPPER, DMBIN_LOWER, DMBIN_MIDDLE,
                                 DMBIN_USER + 4, DMBIN_USER + 5, DMBIN_USER + 6};
constexpr SHORT kMultiPurposeCode = DMBIN_USER + 13;

bool IsMultiPurpose(const char* choice) {
  return OneOf(choice, {"MultiPurpose", "MP", "MPTray", "Bypass", "BypassTray"});
}

// The number of a slot the PPD calls "TrayN" or shows as "Tray N", or 0.
int ExplicitTrayNumber(const ppd_choice_t& c) {
  if (IsMultiPurpose(c.choice)) return 0;
  for (const char* text : {c.choice, c.text})
    if (int n = PpdTrayNumber(text)) return n;
  return 0;
}

void ReadInputBins(ppd_file_t* ppd, PrinterDescription* p) {
  ppd_option_t* option = ppdFindOption(ppd, "InputSlot");
  std::set<int> usedTrays;
  for (int i = 0; option && i < option->num_choices; ++i)
    if (int n = ExplicitTrayNumber(option->choices[i])) usedTrays.insert(n);
  std::set<std::string> usedPrivate;
  int nextOther = 20;
  int nextTrayId = 1;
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
      } else if (nextTrayId <= 4) {
        bin.name = {"TrayID" + std::to_string(nextTrayId), true};
        bin.binCode = static_cast<SHORT>(DMBIN_USER + 7 + nextTrayId);
        ++nextTrayId;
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

// The numbers of the description as written, checked against each other
// and the paper before libcups's reading of them is used: libcups reads a
// malformed number as 0 or as the part before the fault, and keeps no line.
class PpdChecker {
 public:
  PpdChecker(const std::string& path, std::string* error) : path_(path), error_(error) {}

  bool Read() {
    if (ReadPpdEntries(path_, {"PaperDimension", "ImageableArea", "ParamCustomPageSize", "MaxMediaWidth",
                               "MaxMediaHeight", "HWMargins", "Resolution", "DefaultResolution"},
                       &entries_))
      return true;
    *error_ = "cannot read printer description \"" + path_ + "\"";
    return false;
  }

  // Every PaperDimension and ImageableArea, each area within its paper.
  bool CheckSizes() {
    for (const PpdEntry& e : entries_) {
      double v[2];
      if (e.keyword == "PaperDimension" && (!Numbers(e, 2, v) || v[0] <= 0 || v[1] <= 0))
        return Refuse(e, "a positive width and length in points expected");
    }
    for (const PpdEntry& e : entries_) {
      double v[4];
      if (e.keyword != "ImageableArea") continue;
      if (!Numbers(e, 4, v)) return Refuse(e, "four numbers (left, bottom, right, top in points) expected");
      double paper[2];
      const PpdEntry* d = Last("PaperDimension", e.option);
      if (!d || !Numbers(*d, 2, paper)) continue;  // a size without dimensions is not offered
      if (!Within(v[0], paper[0]) || !Within(v[1], paper[1]) || !Within(v[2], paper[0]) ||
          !Within(v[3], paper[1]))
        return Refuse(e, "not within the " + Points(paper[0]) + " x " + Points(paper[1]) + " pt paper");
      Margins m;
      if (!MarginsWithin(paper[0], paper[1], v[0], v[1], v[2], v[3], &m))
        return Refuse(e, "leaves nothing to print on");
    }
    return true;
  }

  // The custom size ranges and the hardware margins; `ppd` gives the range
  // libcups settled on when MaxMediaWidth and ParamCustomPageSize both speak.
  bool CheckCustomSizes(const ppd_file_t& ppd) {
    for (const PpdEntry& e : entries_) {
      double v[4];
      if (e.keyword == "ParamCustomPageSize" && (e.option == "Width" || e.option == "Height")) {
        std::vector<std::string> f = PpdFields(e.value);
        if (f.size() != 4 || !PpdNumber(f[2], &v[0]) || !PpdNumber(f[3], &v[1]) || v[0] < 0 || v[1] <= 0 ||
            v[0] > v[1])
          return Refuse(e, "an order, a type and a range 0 <= smallest <= largest in points expected");
      } else if ((e.keyword == "MaxMediaWidth" || e.keyword == "MaxMediaHeight") && (!Numbers(e, 1, v) || v[0] <= 0)) {
        return Refuse(e, "a positive number of points expected");
      } else if (e.keyword == "HWMargins" &&
                 (!Numbers(e, 4, v) || *std::min_element(v, v + 4) < 0)) {
        return Refuse(e, "four margins (left, bottom, right, top in points, none negative) expected");
      }
    }
    if (!ppd.variable_sizes || ppd.custom_max[0] <= 0 || ppd.custom_max[1] <= 0) return true;
    const char* axis[2] = {"width", "height"};
    for (int i = 0; i < 2; ++i) {
      if (ppd.custom_min[i] > ppd.custom_max[i]) {
        const PpdEntry* e = Last(i == 0 ? "MaxMediaWidth" : "MaxMediaHeight", "");
        if (!e) e = Last("ParamCustomPageSize", i == 0 ? "Width" : "Height");
        return Refuse(e, std::string("the largest custom ") + axis[i] + " is below the smallest (" +
                             Points(ppd.custom_min[i]) + " pt)");
      }
    }
    const float* m = ppd.custom_margins;  // left, bottom, right, top
    double width = std::fmin(ppd.custom_max[0], kMaxPoints), length = std::fmin(ppd.custom_max[1], kMaxPoints);
    if (double{m[0]} + m[2] >= width || double{m[1]} + m[3] >= length)
      return Refuse(Last("HWMargins", ""), "the margins leave nothing to print on the largest custom size (" +
                                               Points(width) + " x " + Points(length) + " pt)");
    return true;
  }

  // Resolution choices, and the default, that have the shape of a resolution.
  bool CheckResolutions() {
    for (const PpdEntry& e : entries_) {
      const std::string* text = e.keyword == "Resolution" ? &e.option
                                : e.keyword == "DefaultResolution" ? &e.value
                                                                   : nullptr;
      int x, y;
      if (text && ParsePpdResolution(text->c_str(), &x, &y) == PpdResolution::kOutOfRange)
        return Refuse(e, "a resolution of 1 to " + std::to_string(kMaxPpdDpi) + " dpi expected");
    }
    return true;
  }

 private:
  static bool Within(double v, double paper) { return v >= -kEdgeTolerance && v <= paper + kEdgeTolerance; }

  static bool Numbers(const PpdEntry& e, size_t count, double* out) {
    std::vector<std::string> fields = PpdFields(e.value);
    if (fields.size() != count) return false;
    for (size_t i = 0; i < count; ++i)
      if (!PpdNumber(fields[i], &out[i])) return false;
    return true;
  }

  // The value as a message may show it: at most 80 characters, controls as '?'.
  static std::string Printable(const std::string& value) {
    std::string text = value.substr(0, 80);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return value.size() > 80 ? text + "..." : text;
  }

  static std::string Points(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }

  // The entry libcups kept: the last of that keyword and option (option
  // names compared as libcups compares size names, ignoring case).
  const PpdEntry* Last(const char* keyword, const std::string& option) const {
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
      if (e->keyword == keyword && strcasecmp(e->option.c_str(), option.c_str()) == 0) return &*e;
    return nullptr;
  }

  // "FILE:LINE: *Keyword Option "value": fault"; false.
  bool Refuse(const PpdEntry* e, const std::string& fault) {
    if (!e) {
      *error_ = path_ + ": " + fault;
      return false;
    }
    *error_ = path_ + ":" + std::to_string(e->line) + ": *" + e->keyword + (e->option.empty() ? "" : " " + e->option) +
              " \"" + Printable(e->value) + "\": " + fault;
    return false;
  }
  bool Refuse(const PpdEntry& e, const std::string& fault) { return Refuse(&e, fault); }

  const std::string& path_;
  std::string* error_;
  std::vector<PpdEntry> entries_;
};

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
  errno = 0;
  cups_file_t* file = cupsFileOpen(path.c_str(), "r");
  if (!file) {
    int e = errno ? errno : EIO;
    *error = "cannot open printer description \"" + path + "\": " + std::strerror(e);
    return e == EACCES || e == EPERM ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  PpdPtr ppd(ppdOpen2(file));
  cupsFileClose(file);
  if (!ppd) {
    int line = 0;
    ppd_status_t status = ppdLastError(&line);
    *error = path + (line > 0 ? ":" + std::to_string(line) : "") + ": not a valid printer description: " +
             ppdErrorString(status);
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  PpdChecker checker(path, error);
  if (!checker.Read()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (!checker.CheckSizes() || !checker.CheckCustomSizes(*ppd) || !checker.CheckResolutions())
    return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  auto p = std::make_shared<PrinterDescription>();
  p->source = path;
  p->modelName = ppd->nickname ? ppd->nickname : ppd->modelname ? ppd->modelname : path;
  ReadMedia(ppd.get(), p.get());
  if (p->media.empty()) {
    *error = path + ": not a valid printer description: it lists no usable page size";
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
