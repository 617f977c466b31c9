/*
 * Keeps one print job in memory and answers the Win32-style spooler queries from it. The host side
 * stores or updates the job, OpenPrinterW issues handles against its printer name, and the query
 * functions validate their arguments before they write a reply. For a reply, Layout sums the size
 * of the record and its texts, Fits compares that with the caller's buffer, and Put copies the
 * texts in behind the record. One mutex guards both the job and the handles.
 */
#include "platform/system/spooler.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/system/last_error.h"

namespace {

struct Spooler {
  std::mutex mutex;
  std::unique_ptr<SpoolerJobData> job;
  // Kept apart from the job: after the job is cleared, open handles can still be closed, and they
  // answer again once another job is registered.
  std::set<HANDLE> handles;
  // Only counts up, so the value of a closed handle is not issued again. The values are plain
  // numbers, not addresses to follow.
  uintptr_t nextHandle = 0x5000;
};

// The local static is built once, on first use, even when several threads get here together.
Spooler& TheSpooler() {
  static Spooler s;
  return s;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The null test must come first, because building a string from a null pointer is undefined.
bool Same(LPCWSTR a, const std::u16string& b) { return a && std::u16string(a) == b; }

// Lays out a record followed by its texts in a caller's buffer.
class Layout {
 public:
  Layout(size_t recordSize, const std::vector<const std::u16string*>& texts) : record_(recordSize) {
    size_t n = recordSize;
    // Each text counts its terminator, so u"office" adds (6 + 1) * 2 = 14 bytes.
    for (const std::u16string* t : texts) n += (t->size() + 1) * sizeof(WCHAR);
    size_ = n;
  }
  DWORD size() const { return static_cast<DWORD>(size_); }
  // Copies `text` into the buffer after the record and the earlier texts.
  LPWSTR Put(BYTE* buffer, const std::u16string& text) {
    // Put relies on the constructor's sum: pass each text given there once and no others, or the
    // copy runs past size().
    size_t at = record_ + used_;
    WCHAR* out = reinterpret_cast<WCHAR*>(buffer + at);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    used_ += (text.size() + 1) * sizeof(WCHAR);
    return out;
  }

 private:
  size_t record_;
  size_t size_;
  size_t used_ = 0;
};

// Checks the buffer size; FALSE with ERROR_INSUFFICIENT_BUFFER when short.
BOOL Fits(const Layout& layout, BYTE* buffer, DWORD cbBuf, DWORD* needed) {
  // Set before the check, so the caller learns the size on failure as well as on success.
  if (needed) *needed = layout.size();
  if (!buffer || cbBuf < layout.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Fields that are not assigned later, such as TotalPages and PagesPrinted, read as 0 because of
  // this.
  std::memset(buffer, 0, layout.size());
  return TRUE;
}

}  // namespace

BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW*) {
  if (!printer) return Fail(ERROR_INVALID_PARAMETER);
  *printer = nullptr;
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.job || !Same(printerName, s.job->printerName)) return Fail(ERROR_INVALID_PRINTER_NAME);
  HANDLE h = reinterpret_cast<HANDLE>(s.nextHandle++);
  s.handles.insert(h);
  *printer = h;
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  // erase returns the number of entries removed, so closing a handle twice fails the second time.
  if (!s.handles.erase(printer)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, BYTE* job, DWORD cbBuf, DWORD* needed) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A missing job is reported as a bad handle too. These early refusals return before Fits, so
  // *needed keeps its old value.
  if (!s.handles.count(printer) || !s.job) return Fail(ERROR_INVALID_HANDLE);
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  if (jobId != s.job->jobId) return Fail(ERROR_INVALID_PARAMETER);
  const SpoolerJobData& d = *s.job;
  static const std::u16string kMachine = u"localhost", kDatatype = u"RAW", kNone;
  Layout layout(sizeof(JOB_INFO_1W), {&d.printerName, &kMachine, &d.owner, &d.document, &kDatatype});
  if (!Fits(layout, job, cbBuf, needed)) return FALSE;
  auto* info = reinterpret_cast<JOB_INFO_1W*>(job);
  info->JobId = d.jobId;
  // The pointers lead into the caller's buffer, so the reply stays valid after the lock is
  // released or the job is replaced. Copying the bytes elsewhere leaves them aimed at the old
  // buffer.
  info->pPrinterName = layout.Put(job, d.printerName);
  info->pMachineName = layout.Put(job, kMachine);
  info->pUserName = layout.Put(job, d.owner);
  info->pDocument = layout.Put(job, d.document);
  info->pDatatype = layout.Put(job, kDatatype);
  info->pStatus = nullptr;
  info->Status = d.status;
  info->Priority = 1;
  info->Position = 1;
  info->Submitted = d.submitted;
  return TRUE;
}

BOOL GetPrinterDriverW(HANDLE printer, LPWSTR, DWORD level, BYTE* info, DWORD cbBuf, DWORD* needed) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.handles.count(printer) || !s.job) return Fail(ERROR_INVALID_HANDLE);
  const SpoolerJobData& d = *s.job;
  if (level == 1) {
    Layout layout(sizeof(DRIVER_INFO_1W), {&d.driverName});
    if (!Fits(layout, info, cbBuf, needed)) return FALSE;
    reinterpret_cast<DRIVER_INFO_1W*>(info)->pName = layout.Put(info, d.driverName);
    return TRUE;
  }
  if (level != 2) return Fail(ERROR_INVALID_LEVEL);
  static const std::u16string kEnvironment = u"Linux";
  Layout layout(sizeof(DRIVER_INFO_2W),
                {&d.driverName, &kEnvironment, &d.driverPath, &d.dataFile, &d.configFile});
  if (!Fits(layout, info, cbBuf, needed)) return FALSE;
  auto* di = reinterpret_cast<DRIVER_INFO_2W*>(info);
  di->cVersion = 3;
  di->pName = layout.Put(info, d.driverName);
  di->pEnvironment = layout.Put(info, kEnvironment);
  di->pDriverPath = layout.Put(info, d.driverPath);
  di->pDataFile = layout.Put(info, d.dataFile);
  di->pConfigFile = layout.Put(info, d.configFile);
  return TRUE;
}

BOOL GetPrinterDriverDirectoryW(LPWSTR, LPWSTR, DWORD level, BYTE* info, DWORD cbBuf,
                                DWORD* needed) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.job) return Fail(ERROR_INVALID_HANDLE);
  if (level != 1) return Fail(ERROR_INVALID_LEVEL);
  // With no record in front, the text starts at the buffer's first byte; u"/opt/drv/lib" needs (12
  // + 1) * 2 = 26 bytes.
  Layout layout(0, {&s.job->driverFolder});
  if (!Fits(layout, info, cbBuf, needed)) return FALSE;
  layout.Put(info, s.job->driverFolder);
  return TRUE;
}

void SpoolerRegisterJob(const SpoolerJobData& job) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.job.reset(new SpoolerJobData(job));
}

void SpoolerAddJobStatus(DWORD jobId, DWORD status) {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Bits are only added: status 0x10 with 0x04 becomes 0x14. Registering the job again is what
  // resets them.
  if (s.job && s.job->jobId == jobId) s.job->status |= status;
}

void SpoolerClearJob() {
  Spooler& s = TheSpooler();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.job.reset();
}
