// The standard media sizes: Print Schema name, PPD name, size and DEVMODE
// paper code.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace ptprovider {

struct StandardMedia {
  const char* schemaName;   // psk option name: ISOA4
  const char* ppdName;      // PPD PageSize name: A4
  const char* displayName;  // A4
  int32_t width;            // microns, portrait
  int32_t height;           // microns, portrait
  SHORT paperCode;          // DMPAPER_*, DMPAPER_USER when none fits
};

// Lookups in the table; null when absent. Size lookups allow 1 mm each way.
const StandardMedia* FindStandardMediaByPpdName(const char* ppdName);
const StandardMedia* FindStandardMediaBySchemaName(const char* schemaName);
const StandardMedia* FindStandardMediaBySize(int32_t width, int32_t height);
const StandardMedia* FindStandardMediaByPaperCode(SHORT paperCode);

}  // namespace ptprovider
