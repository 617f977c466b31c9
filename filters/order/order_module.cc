// The Order filter module: its identity and the filter object it makes.
#include "filters/order/order_filter.h"
#include "framework/module_entry.h"

namespace {

IPrintPipelineFilter* CreateFilter() { return new COrderFilter(); }

}  // namespace

const FilterModuleDefinition kFilterModule = {
    {0x0338B91C, 0xFB1A, 0x409B, {0xB1, 0x3C, 0xF0, 0xAE, 0x34, 0x02, 0x5A, 0x82}},  // {0338B91C-FB1A-409B-B13C-F0AE34025A82}
    {0x977A71CB, 0xA363, 0x413E, {0xA5, 0xC2, 0xE6, 0x8D, 0x4B, 0xB3, 0xCD, 0x62}},  // trace control {977A71CB-A363-413E-A5C2-E68D4BB3CD62}
    {0xFFD71B8E, 0x8FC6, 0x4DA8, {0xB5, 0x29, 0x1B, 0x9F, 0x4D, 0x16, 0xCD, 0x20}},  // trace messages
    CreateFilter,
};
