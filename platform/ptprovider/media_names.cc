/*
 * Holds a fixed table of paper sizes and finds rows in it by PPD name, Print Schema name, size or
 * DEVMODE paper code. Each lookup hands its own test to one linear scan that returns the first row
 * to pass, so row order decides between rows that share a size. Results point into the static
 * table: callers must not free them, and two lookups that reach the same row return the same
 * pointer.
 */
#include "platform/ptprovider/media_names.h"

#include <cstdlib>
#include <cstring>

#include "platform/ptprovider/devmode.h"

namespace ptprovider {

namespace {
// Sizes whose names share a size come after the name a size lookup should find.
const StandardMedia kMedia[] = {
    {"NorthAmericaLetter", "Letter", "US Letter", 215900, 279400, DMPAPER_LETTER},
    {"NorthAmericaLegal", "Legal", "US Legal", 215900, 355600, DMPAPER_LEGAL},
    {"NorthAmericaExecutive", "Executive", "US Executive", 184150, 266700, DMPAPER_EXECUTIVE},
    {"NorthAmericaTabloid", "Tabloid", "US Tabloid", 279400, 431800, DMPAPER_TABLOID},
    {"NorthAmericaStatement", "Statement", "US Statement", 139700, 215900, DMPAPER_STATEMENT},
    {"NorthAmerica10x14", "10x14", "10 x 14 in", 254000, 355600, DMPAPER_10X14},
    {"NorthAmericaQuarto", "Quarto", "Quarto", 215000, 275000, DMPAPER_QUARTO},
    {"NorthAmericaNote", "Note", "US Note", 215900, 279400, DMPAPER_NOTE},
    {"ISOA3", "A3", "A3", 297000, 420000, DMPAPER_A3},
    {"ISOA4", "A4", "A4", 210000, 297000, DMPAPER_A4},
    {"ISOA5", "A5", "A5", 148000, 210000, DMPAPER_A5},
    {"ISOA6", "A6", "A6", 105000, 148000, DMPAPER_A6},
    {"ISOB4", "ISOB4", "B4 (ISO)", 250000, 353000, DMPAPER_ISO_B4},
    {"ISOB5", "ISOB5", "B5 (ISO)", 176000, 250000, DMPAPER_USER},
    {"JISB4", "B4", "B4 (JIS)", 257000, 364000, DMPAPER_B4},
    {"JISB5", "B5", "B5 (JIS)", 182000, 257000, DMPAPER_B5},
    {"NorthAmericaNumber9Envelope", "Env9", "Envelope #9", 98425, 225425, DMPAPER_ENV_9},
    {"NorthAmericaNumber10Envelope", "Env10", "Envelope #10", 104775, 241300, DMPAPER_ENV_10},
    {"NorthAmericaNumber11Envelope", "Env11", "Envelope #11", 114300, 263525, DMPAPER_ENV_11},
    {"NorthAmericaNumber12Envelope", "Env12", "Envelope #12", 120650, 279400, DMPAPER_ENV_12},
    {"NorthAmericaNumber14Envelope", "Env14", "Envelope #14", 127000, 292100, DMPAPER_ENV_14},
    {"NorthAmericaMonarchEnvelope", "EnvMonarch", "Envelope Monarch", 98425, 190500,
     DMPAPER_ENV_MONARCH},
    {"NorthAmericaPersonalEnvelope", "EnvPersonal", "Envelope 6 3/4", 92075, 165100,
     DMPAPER_ENV_PERSONAL},
    {"ISODLEnvelope", "EnvDL", "Envelope DL", 110000, 220000, DMPAPER_ENV_DL},
    {"ISOC3Envelope", "EnvC3", "Envelope C3", 324000, 458000, DMPAPER_ENV_C3},
    {"ISOC4Envelope", "EnvC4", "Envelope C4", 229000, 324000, DMPAPER_ENV_C4},
    {"ISOC5Envelope", "EnvC5", "Envelope C5", 162000, 229000, DMPAPER_ENV_C5},
    {"ISOC6Envelope", "EnvC6", "Envelope C6", 114000, 162000, DMPAPER_ENV_C6},
    {"ISOC6C5Envelope", "EnvC65", "Envelope C6/C5", 114000, 229000, DMPAPER_ENV_C65},
    {"ISOB4Envelope", "EnvISOB4", "Envelope B4", 250000, 353000, DMPAPER_ENV_B4},
    {"ISOB5Envelope", "EnvISOB5", "Envelope B5", 176000, 250000, DMPAPER_ENV_B5},
    {"JapanHagakiPostcard", "Postcard", "Postcard (Hagaki)", 100000, 148000,
     DMPAPER_JAPANESE_POSTCARD},
};

// Scans in table order and stops at the first match. For 215900 x 279400 that is
// NorthAmericaLetter, since NorthAmericaNote has the same size further down; moving Note up would
// change what a size lookup returns.
template <class Match>
const StandardMedia* FindFirst(Match match) {
  for (const StandardMedia& m : kMedia)
    if (match(m)) return &m;
  return nullptr;
}
}  // namespace

const StandardMedia* FindStandardMediaByPpdName(const char* ppdName) {
  // strcmp needs a real string, so null counts as absent. The comparison is exact and
  // case-sensitive: "A4Small" does not find A4.
  if (!ppdName) return nullptr;
  return FindFirst([&](const StandardMedia& m) { return std::strcmp(m.ppdName, ppdName) == 0; });
}

const StandardMedia* FindStandardMediaBySchemaName(const char* schemaName) {
  if (!schemaName) return nullptr;
  return FindFirst(
      [&](const StandardMedia& m) { return std::strcmp(m.schemaName, schemaName) == 0; });
}

const StandardMedia* FindStandardMediaBySize(int32_t width, int32_t height) {
  // 1000 microns absorbs sizes rounded to whole points: A4 written as 595 x 842 pt is 209903 x
  // 297039 microns, 97 and 39 away from the row's 210000 x 297000.
  constexpr int32_t kTolerance = 1000;
  return FindFirst([&](const StandardMedia& m) {
    // Both sides must be near, and the rows are portrait, so a sheet given as 297000 x 210000
    // finds nothing.
    return std::abs(m.width - width) <= kTolerance && std::abs(m.height - height) <= kTolerance;
  });
}

const StandardMedia* FindStandardMediaByPaperCode(SHORT paperCode) {
  // The ISOB5 row carries DMPAPER_USER for want of a fitting code; without this check every custom
  // paper would come back as ISOB5.
  if (paperCode == DMPAPER_USER) return nullptr;
  return FindFirst([&](const StandardMedia& m) { return m.paperCode == paperCode; });
}

}  // namespace ptprovider
