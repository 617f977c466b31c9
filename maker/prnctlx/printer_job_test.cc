// The printer-control library's job: the converter's drawing state it keeps
// for the job, freed once (when replaced and at the end of the job, after
// the encoders), and the page device it hands the converter.
#include "maker/prnctlx/printer_job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/system/path_text.h"

namespace {

HRESULT Write(const BYTE*, uint32_t, void*) { return S_OK; }

std::vector<std::string>* gReleased;
void Release(void* state) { gReleased->push_back(*static_cast<std::string*>(state)); }

std::u16string TraceEncoder() {
  const char* build = std::getenv("XPS_BUILD_DIR");
  return WidePath(std::string(build ? build : "build") + "/lib/enctrace.so");
}

TEST(PrinterJobTest, TheDrawingStateIsFreedOnceWhenReplacedAndAtTheEnd) {
  std::vector<std::string> released;
  gReleased = &released;
  std::string first = "first", second = "second";
  PrnCtrlJobInfo info{};
  info.size = sizeof info;
  {
    prnctlx::PrinterJob job(TraceEncoder().c_str(), Write, nullptr, &info);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job.DrawingState(), nullptr);
    job.SetDrawingState(&first, Release);
    job.SetDrawingState(&first, Release);  // the same state again: kept
    EXPECT_TRUE(released.empty());
    job.SetDrawingState(&second, Release);
    EXPECT_EQ(released, std::vector<std::string>{"first"});
    EXPECT_EQ(job.DrawingState(), &second);
    // The trace encoder draws nothing: no page device, before or in a page.
    EXPECT_EQ(job.PageDevice(), nullptr);
    MakerConverterContext* context = job.OpenConversion();
    ASSERT_NE(context, nullptr);
    const int32_t device[18] = {1, 210000, 297000, 0, 0, 210000, 297000, 300, 300, 1, 0, 4, 100, 297000, 297000, 0, 1, 8};
    context->ops->SetPageDevice(context->job, 1, device);
    EXPECT_EQ(context->ops->PageDevice(context->job), nullptr);
  }
  EXPECT_EQ(released, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
