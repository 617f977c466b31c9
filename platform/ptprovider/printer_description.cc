/*
 * Implements the lookups on a PrinterDescription, the making of option names that are valid in
 * XML, and the built-in generic laser printer. The lookups share one linear search and return an
 * index into the matching list, which callers must check for -1 before use. EmbeddedPrinter builds
 * its description on first use and then hands out the same read-only object.
 */
#include "platform/ptprovider/printer_description.h"

#include <cstdlib>

#include "platform/ptprovider/devmode.h"
#include "platform/ptprovider/media_names.h"

namespace ptprovider {

// Indexed by DuplexOption, and a position found here is cast back to that enum, so the order must
// stay the same in both.
const char* const kDuplexOptionNames[3] = {"OneSided", "TwoSidedLongEdge", "TwoSidedShortEdge"};
// Indexed by ColorOption in the same way, so the order must match that enum.
const char* const kColorOptionNames[3] = {"Color", "Grayscale", "Monochrome"};

// The name is marked private, so 600 by 600 dpi becomes Resolution600x600 in the private keywords
// namespace.
OptionName Resolution::name() const {
  return {"Resolution" + std::to_string(x) + "x" + std::to_string(y), true};
}

namespace {
// The first match wins, so with duplicate entries the earlier one is found. An empty list gives
// -1.
template <class List, class Match>
int IndexOf(const List& list, Match match) {
  for (size_t i = 0; i < list.size(); ++i)
    if (match(list[i])) return static_cast<int>(i);
  return -1;
}
}  // namespace

int PrinterDescription::FindMedia(const OptionName& name) const {
  return IndexOf(media, [&](const MediaSize& m) { return m.name == name; });
}

// Each side may differ by up to 1000 microns, that bound included: 209500 x 296200 finds A4
// (210000 x 297000), 211001 x 297000 does not. The first size within reach is taken, not the
// nearest, and exchanged sides are not tried.
int PrinterDescription::FindMediaBySize(int32_t width, int32_t height) const {
  constexpr int32_t kTolerance = 1000;
  return IndexOf(media, [&](const MediaSize& m) {
    return std::abs(m.width - width) <= kTolerance && std::abs(m.height - height) <= kTolerance;
  });
}

int PrinterDescription::FindResolution(int32_t x, int32_t y) const {
  return IndexOf(resolutions, [&](const Resolution& r) { return r.x == x && r.y == y; });
}

int PrinterDescription::FindResolutionByName(const OptionName& name) const {
  return IndexOf(resolutions, [&](const Resolution& r) { return r.name() == name; });
}

int PrinterDescription::FindBin(const OptionName& name) const {
  return IndexOf(bins, [&](const InputBin& b) { return b.name == name; });
}

int PrinterDescription::FindBinByCode(SHORT binCode) const {
  return IndexOf(bins, [&](const InputBin& b) { return b.binCode == binCode; });
}

// Works byte by byte, so a non-ASCII character in UTF-8 becomes one '_' for each of its bytes.
// With the lead "T", "2nd Tray" becomes "T2nd_Tray", and an empty text becomes the lead alone.
std::string SchemaSafeName(const std::string& text, const char* lead) {
  std::string out;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    out.push_back(ok ? static_cast<char>(c) : '_');
  }
  unsigned char first = out.empty() ? 0 : static_cast<unsigned char>(out[0]);
  bool startsWell = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_';
  if (!startsWell) out.insert(0, lead);
  return out;
}

namespace {
std::shared_ptr<const PrinterDescription> BuildEmbedded() {
  auto p = std::make_shared<PrinterDescription>();
  p->modelName = "Generic 600 dpi Laser Printer";
  p->source = "embedded";
  constexpr int32_t kMargin = 4200;
  const Margins margins{kMargin, kMargin, kMargin, kMargin};
  for (const char* ppdName : {"Letter", "Legal", "A4", "A5", "A3", "B5", "Env10", "EnvDL", "EnvC5"}) {
    // The result is used at once, so every name in the list above has to be known to the standard
    // media table.
    const StandardMedia* m = FindStandardMediaByPpdName(ppdName);
    p->media.push_back({{m->schemaName, false}, m->ppdName, m->displayName, m->width, m->height,
                        margins, m->paperCode});
  }
  // The defaults are positions in the lists built here: 0 is Letter, and below, resolution 1 is
  // 600 dpi and bin 0 is AutoSelect. Reordering a list changes its default.
  p->defaultMedia = 0;
  p->customMedia = true;
  p->customMinWidth = 76200;    // 3 in
  p->customMinHeight = 127000;  // 5 in
  p->customMaxWidth = 297000;   // A3
  p->customMaxHeight = 431800;  // Tabloid
  p->customMargins = margins;
  p->resolutions = {{300, 300, "300dpi"}, {600, 600, "600dpi"}};
  p->defaultResolution = 1;
  p->bins = {{{"AutoSelect", false}, "Auto", "Automatically Select", DMBIN_AUTO},
             {{"Tray1", true}, "Tray1", "Tray 1", DMBIN_UPPER},
             {{"Tray2", true}, "Tray2", "Tray 2", DMBIN_LOWER},
             {{"Manual", false}, "Manual", "Manual Feed", DMBIN_MANUAL}};
  p->defaultBin = 0;
  p->duplex = true;
  p->defaultDuplex = kOneSided;
  p->ppdDuplexNames[0] = "None";
  p->ppdDuplexNames[1] = "DuplexNoTumble";
  p->ppdDuplexNames[2] = "DuplexTumble";
  p->color = false;
  p->defaultColor = kGrayscale;
  return p;
}
}  // namespace

// The static local is initialised once, even when several threads make the first call together.
std::shared_ptr<const PrinterDescription> EmbeddedPrinter() {
  static const std::shared_ptr<const PrinterDescription> printer = BuildEmbedded();
  return printer;
}

}  // namespace ptprovider
