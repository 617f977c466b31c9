// The Finisher filter module: its identity and the filter object it makes.
#include "framework/module_entry.h"
#include "filters/finisher/finisher_filter.h"

namespace {

IPrintPipelineFilter* CreateFilter() { return new CFinisherFilter(); }

}  // namespace

const FilterModuleDefinition kFilterModule = {
    {0xACF994F0, 0xC691, 0x4546, {0x81, 0x41, 0xA7, 0xF7, 0x94, 0xD3, 0xCE, 0x3E}},  // {ACF994F0-C691-4546-8141-A7F794D3CE3E}
    {0x4C7B822B, 0x2F4B, 0x4EA6, {0x95, 0xD8, 0xE9, 0x58, 0x4C, 0x57, 0xD4, 0x67}},  // trace control {4C7B822B-2F4B-4EA6-95D8-E9584C57D467}
    {0x7259A6BF, 0x7022, 0x47A1, {0xB6, 0x76, 0xD2, 0x74, 0xD2, 0xE1, 0x58, 0x6B}},  // trace messages
    CreateFilter,
};
