// The filter spine's own cost: the default filter forwarding a job through
// the in-memory doubles, and one trace message to an enabled logger.
#include <benchmark/benchmark.h>

#include "framework/pipeline_filter.h"
#include "framework/testing/filter_rig.h"
#include "platform/system/event_trace.h"

namespace {

using namespace pipeline_doubles;

// Overrides nothing, so the parts take the base class's default handling.
class CBenchFilter final : public CPipelineFilter {};

void BM_PartLoopForwardsPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  ScriptedJob job = MakeJob({pages});
  for (auto _ : state) {
    // A new rig and filter serve each run, so their setup is inside the measured time, spread over
    // the job's pages.
    FilterRig rig;
    rig.Script(job);
    CComPtr<CBenchFilter> filter;
    // Attach takes the pointer without AddRef; a plain assignment would add a second reference.
    filter.Attach(new CBenchFilter);
    if (rig.Run(filter) != S_OK) state.SkipWithError("job failed");
    benchmark::DoNotOptimize(rig.consumer->Records().size());
  }
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_PartLoopForwardsPages)->Arg(1000);

constexpr GUID kControl = {0x6b1e2f0a, 0x3c4d, 0x4e5f, {0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7}};

// Control callback: context is the address of the logger variable given at registration. Enabling
// stores the session's handle there, and any other request sets it back to 0.
ULONG StoreLogger(WMIDPREQUESTCODE code, void* context, ULONG* size, void* buffer) {
  *static_cast<TRACEHANDLE*>(context) = code == WMI_ENABLE_EVENTS ? GetTraceLoggerHandle(buffer) : 0;
  return ERROR_SUCCESS;
}

void BM_TraceMessageToEnabledLogger(benchmark::State& state) {
  TRACEHANDLE logger = 0, registration = 0;
  TRACE_GUID_REGISTRATION guid{&kControl, nullptr};
  // Registration comes before EnableTrace, and both use the same GUID, so that enabling the
  // session reaches StoreLogger and fills logger before the loop starts.
  RegisterTraceGuidsW(StoreLogger, &logger, &kControl, 1, &guid, nullptr, nullptr, &registration);
  size_t received = 0;
  TRACEHANDLE session = StartTraceLogger([&](const TraceMessageRecord&) { ++received; });
  EnableTrace(TRUE, 0x4, 4, &kControl, session);
  // The nullptr ends the variable argument list, so the message carries no data of its own.
  for (auto _ : state) TraceMessage(logger, 0x2B, &kControl, 10, nullptr);
  StopTraceLogger(session);
  UnregisterTraceGuids(registration);
  // Counts messages that arrived, not iterations, so lost messages would show as a lower rate.
  state.SetItemsProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_TraceMessageToEnabledLogger);

}  // namespace
