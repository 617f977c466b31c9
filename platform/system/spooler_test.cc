/*
 * Drives the spooler from both sides: each test registers a sample job as the host would, then
 * queries it as filter code does. Fetch carries the size negotiation for the queries that succeed,
 * while the refusal test calls the functions directly with one wrong argument at a time. The
 * spooler's state is shared by the whole process, so each test registers its own job first and
 * clears it at the end.
 */
#include "platform/system/spooler.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/system/last_error.h"

namespace {

SpoolerJobData Job() {
  SpoolerJobData d;
  d.printerName = u"office";
  d.driverName = u"XPS pipeline";
  d.driverFolder = u"/opt/drv/lib";
  d.driverPath = u"/opt/drv/lib/piperip.so";
  d.configFile = u"/opt/drv/lib/piperip.so";
  // dataFile stays empty, which still costs a terminator in the level 2 driver reply.
  d.jobId = 42;
  d.document = u"r\u00e9sum\u00e9.xps";
  d.owner = u"ada";
  d.submitted = {2024, 3, 5, 12, 8, 30, 15, 250};
  return d;
}

// The two-call pattern: ask for the size, then fill a buffer of that size.
template <class F>
std::vector<BYTE> Fetch(F call) {
  DWORD needed = 0;
  EXPECT_FALSE(call(nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  // One byte short is the closest size that must fail. The failing call writes the same size back
  // to needed, so the next call can still use it.
  EXPECT_FALSE(call(buffer.data(), needed - 1, &needed));
  EXPECT_TRUE(call(buffer.data(), needed, &needed));
  return buffer;
}

TEST(Spooler, TheRegisteredJobReadsBackThroughTheSpoolerCalls) {
  SpoolerRegisterJob(Job());
  HANDLE printer = nullptr;
  WCHAR name[] = u"office";
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  // The lambda fixes the handle, job id and level, leaving Fetch to vary only the buffer
  // arguments.
  std::vector<BYTE> job = Fetch([&](BYTE* b, DWORD n, DWORD* need) { return GetJobW(printer, 42, 1, b, n, need); });
  const auto* info = reinterpret_cast<const JOB_INFO_1W*>(job.data());
  EXPECT_EQ(info->JobId, 42u);
  EXPECT_EQ(std::u16string(info->pDocument), u"r\u00e9sum\u00e9.xps");
  EXPECT_EQ(std::u16string(info->pUserName), u"ada");
  EXPECT_EQ(std::u16string(info->pPrinterName), u"office");
  EXPECT_EQ(info->Submitted.wYear, 2024);
  EXPECT_EQ(info->Submitted.wMinute, 30);
  EXPECT_EQ(info->Status, 0u);
  // The first reply is a copy and does not see this change, so the job has to be fetched again.
  SpoolerAddJobStatus(42, JOB_STATUS_DELETING);
  job = Fetch([&](BYTE* b, DWORD n, DWORD* need) { return GetJobW(printer, 42, 1, b, n, need); });
  EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W*>(job.data())->Status & JOB_STATUS_DELETING, JOB_STATUS_DELETING);

  std::vector<BYTE> drv = Fetch([&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterDriverW(printer, nullptr, 2, b, n, need); });
  EXPECT_EQ(std::u16string(reinterpret_cast<const DRIVER_INFO_2W*>(drv.data())->pConfigFile), u"/opt/drv/lib/piperip.so");
  std::vector<BYTE> dir = Fetch([&](BYTE* b, DWORD n, DWORD* need) { return GetPrinterDriverDirectoryW(nullptr, nullptr, 1, b, n, need); });
  // This reply has no record, so the buffer itself is read as the text.
  EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(dir.data())), u"/opt/drv/lib");
  EXPECT_TRUE(ClosePrinter(printer));
  SpoolerClearJob();
}

TEST(Spooler, RefusesWhatItDoesNotKnow) {
  SpoolerRegisterJob(Job());
  HANDLE printer = nullptr;
  // Differs from the registered name only in case, which shows that the match is exact.
  WCHAR other[] = u"Office";
  EXPECT_FALSE(OpenPrinterW(other, &printer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_FALSE(OpenPrinterW(nullptr, &printer, nullptr));
  WCHAR name[] = u"office";
  ASSERT_TRUE(OpenPrinterW(name, &printer, nullptr));
  // Larger than the record and its short texts need, so the refusals below cannot be blamed on the
  // size.
  BYTE buffer[512];
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(printer, 7, 1, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetJobW(printer, 42, 2, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  EXPECT_TRUE(ClosePrinter(printer));
  EXPECT_FALSE(ClosePrinter(printer));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The job is still registered here, so the closed handle alone causes the failure.
  EXPECT_FALSE(GetJobW(printer, 42, 1, buffer, sizeof buffer, &needed));
  SpoolerClearJob();
}

}  // namespace
