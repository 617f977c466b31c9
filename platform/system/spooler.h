// The print spooler as the filter code sees it: the job being printed and its
// printer. The host registers the job's data (printer, driver folder, job id,
// document name, owner, submit time, status) before the filters run; filter
// code reads it through OpenPrinterW, GetJobW, GetPrinterDriverW and
// GetPrinterDriverDirectoryW. Thread-safe. Failures return FALSE and set the
// thread's last error (platform/system/last_error.h).
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/system/system_time.h"

constexpr DWORD ERROR_INVALID_LEVEL = 124;

constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
constexpr DWORD JOB_STATUS_DELETED = 0x00000100;

// Level 1 job information. The texts point into the caller's buffer, after
// the record.
struct JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;  // UTC
};

struct DRIVER_INFO_1W {
  LPWSTR pName;
};

struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;  // the driver module
  LPWSTR pDataFile;    // the printer description
  LPWSTR pConfigFile;  // the configuration module; its folder is the driver folder
};

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  void* pDevMode;
  DWORD DesiredAccess;
};

// Opens the registered printer by name (exact match). FALSE with
// ERROR_INVALID_PRINTER_NAME for any other name.
BOOL OpenPrinterW(LPWSTR printerName, HANDLE* printer, PRINTER_DEFAULTSW* defaults);
// FALSE with ERROR_INVALID_HANDLE for a handle not from OpenPrinterW.
BOOL ClosePrinter(HANDLE printer);
// Level 1 only. With cbBuf smaller than the record and its texts: FALSE,
// ERROR_INSUFFICIENT_BUFFER and *needed set (call with 0 to learn the size).
// An unknown job id gives ERROR_INVALID_PARAMETER.
BOOL GetJobW(HANDLE printer, DWORD jobId, DWORD level, BYTE* job, DWORD cbBuf, DWORD* needed);
// Levels 1 and 2; sizes as GetJobW.
BOOL GetPrinterDriverW(HANDLE printer, LPWSTR environment, DWORD level, BYTE* info, DWORD cbBuf,
                       DWORD* needed);
// Level 1: the driver folder as a zero-terminated text; sizes in bytes as GetJobW.
BOOL GetPrinterDriverDirectoryW(LPWSTR server, LPWSTR environment, DWORD level, BYTE* info,
                                DWORD cbBuf, DWORD* needed);

// ---------------------------------------------------------------------------
// Host side
// ---------------------------------------------------------------------------
struct SpoolerJobData {
  std::u16string printerName;
  std::u16string driverName;
  std::u16string driverFolder;  // GetPrinterDriverDirectoryW
  std::u16string driverPath;    // DRIVER_INFO_2W.pDriverPath
  std::u16string configFile;    // DRIVER_INFO_2W.pConfigFile
  std::u16string dataFile;      // DRIVER_INFO_2W.pDataFile
  DWORD jobId = 0;
  std::u16string document;
  std::u16string owner;
  SYSTEMTIME submitted{};  // UTC
  DWORD status = 0;
};

// Registers the job (replacing any earlier one).
void SpoolerRegisterJob(const SpoolerJobData& job);
// Adds status bits to the registered job (JOB_STATUS_DELETING when it is
// cancelled); nothing when no job of that id is registered.
void SpoolerAddJobStatus(DWORD jobId, DWORD status);
// Forgets the job; printer handles still open then fail.
void SpoolerClearJob();
