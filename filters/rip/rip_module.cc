// The Rip filter module: its identity and the filter object it makes.
#include "framework/module_entry.h"
#include "filters/rip/rip_filter.h"

namespace {

IPrintPipelineFilter* CreateFilter() { return new CRipFilter(); }

}  // namespace

const FilterModuleDefinition kFilterModule = {
    {0x4048888E, 0x2F5E, 0x491B, {0x9A, 0xF4, 0x59, 0x63, 0xD0, 0x01, 0x1F, 0x0F}},  // {4048888E-2F5E-491B-9AF4-5963D0011F0F}
    {0x70EADFF1, 0x3577, 0x4A36, {0xB0, 0x37, 0x29, 0x7E, 0xB8, 0x7A, 0x51, 0xC0}},  // trace control {70EADFF1-3577-4A36-B037-297EB87A51C0}
    {0x48F5B1A6, 0xA0D5, 0x400D, {0x98, 0x65, 0xB0, 0x47, 0xD8, 0x58, 0xFD, 0x94}},  // trace messages
    CreateFilter,
};
