// The Layout filter module: its identity and the filter object it makes.
#include "filters/layout/layout_filter.h"
#include "framework/module_entry.h"

namespace {

IPrintPipelineFilter* CreateFilter() { return new CLayoutFilter(); }

}  // namespace

const FilterModuleDefinition kFilterModule = {
    {0x565E8DF1, 0x288C, 0x4EAE, {0xBA, 0xAC, 0x6D, 0xAE, 0x50, 0x96, 0xC6, 0x3D}},  // {565E8DF1-288C-4EAE-BAAC-6DAE5096C63D}
    {0xB4F49D45, 0x28DE, 0x40AC, {0xB5, 0x57, 0xE6, 0x42, 0xAC, 0x53, 0x93, 0x03}},  // trace control {B4F49D45-28DE-40AC-B557-E642AC539303}
    {0xA60D46CA, 0x75A3, 0x456A, {0xB5, 0xC8, 0x9C, 0x27, 0x8F, 0x82, 0x90, 0xDA}},  // trace messages
    CreateFilter,
};
