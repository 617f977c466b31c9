// The exports of the printer-control library. Nothing thrown inside leaves
// them: a failure is a null handle or an ignored call.
#include <new>

#include "maker/prnctlx/printer_job.h"

#define PRNCTLX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The conversion handle is the job itself; the context lives in the job.
prnctlx::PrinterJob* JobOf(void* handle) { return static_cast<prnctlx::PrinterJob*>(handle); }

}  // namespace

PRNCTLX_EXPORT void* PrnCtrlOpen(const WCHAR* port, int32_t flags, const WCHAR* encoderPath,
                                 PrnCtrlWriteProc write, void* context, const PrnCtrlJobInfo* job,
                                 PrnCtrlStatusProc status) {
  try {
    if (!job || job->size != sizeof(PrnCtrlJobInfo)) return nullptr;
    if (status) {
      BYTE s = 1;
      status(&s);
    }
    auto* printerJob = new (std::nothrow) prnctlx::PrinterJob(encoderPath, write, context, job);
    if (printerJob && !printerJob->ok()) {
      delete printerJob;
      return nullptr;
    }
    return printerJob;
  } catch (...) {
    return nullptr;
  }
}

PRNCTLX_EXPORT void DevModeSet(const DEVMODEW* devmode, uint32_t size, void* printerControl) {
  if (!printerControl) return;
  try {
    JobOf(printerControl)->SetDevMode(devmode, size);
  } catch (...) {
  }
}

PRNCTLX_EXPORT void* PrnCtrlXPS2SPDLOpen(PrnCtrlStatusProc status, void* printerControl) {
  if (!printerControl) return nullptr;
  return JobOf(printerControl)->OpenConversion() ? printerControl : nullptr;
}

PRNCTLX_EXPORT void* GetConvCntFromSPDLCnt(void* conversion) {
  if (!conversion || !JobOf(conversion)->conversionOpen()) return nullptr;
  return JobOf(conversion)->OpenConversion();
}

PRNCTLX_EXPORT void PrnCtrlXPS2SPDLClose(void* conversion) {
  if (!conversion) return;
  try {
    JobOf(conversion)->CloseConversion();
  } catch (...) {
  }
}

PRNCTLX_EXPORT void PrnCtrlClose(void* printerControl) {
  if (!printerControl) return;
  prnctlx::PrinterJob* job = JobOf(printerControl);
  try {
    // A conversion still open was abandoned: nothing it spooled stays.
    if (job->conversionOpen()) job->Abandon();
  } catch (...) {
  }
  delete job;
}
