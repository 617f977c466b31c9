// The Preparation filter module: its identity and the filter object it makes.
#include "filters/preparation/preparation_filter.h"
#include "framework/module_entry.h"

namespace {

IPrintPipelineFilter* CreateFilter() { return new CPreparationFilter(); }

}  // namespace

const FilterModuleDefinition kFilterModule = {
    {0xE16B816C, 0xD1FB, 0x43C8, {0x9B, 0x0F, 0x0D, 0x68, 0xAC, 0xAC, 0x1A, 0x40}},  // {E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}
    {0xE068A897, 0xBE77, 0x4097, {0xB2, 0x9E, 0x5A, 0xD3, 0x61, 0x5E, 0xA4, 0x8A}},  // trace control {E068A897-BE77-4097-B29E-5AD3615EA48A}
    {0xFE9A5BE4, 0xDA90, 0x4F48, {0x9B, 0x94, 0xCE, 0x2A, 0x90, 0x1D, 0xAF, 0xAB}},  // trace messages
    CreateFilter,
};
