// The job's property bag: named values that the pipeline hands every filter.
// Thread-safe (filters of one job share it).
#pragma once

#include "platform/pipeline/pipeline.h"

namespace xpshost {

// A new, empty bag (one reference).
HRESULT CreatePropertyBag(IPrintPipelinePropertyBag** out);

}  // namespace xpshost
