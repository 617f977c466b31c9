// The printer-control library's job: the converter's drawing state it keeps
// for the job, freed once (when replaced and at the end of the job, after
// the encoders), the page device it hands the converter, and the encoder's
// attribute call it offers the converter inside a page.
#include "maker/prnctlx/printer_job.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/path_text.h"

namespace {

HRESULT Write(const BYTE*, uint32_t, void*) { return S_OK; }

// The calls the filter gets: their sizes and bytes.
struct Calls {
  std::vector<uint32_t> sizes;
  std::string bytes;
};
HRESULT Keep(const BYTE* data, uint32_t size, void* context) {
  auto* calls = static_cast<Calls*>(context);
  calls->sizes.push_back(size);
  calls->bytes.append(reinterpret_cast<const char*>(data), size);
  return S_OK;
}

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

// The printer data goes out in calls of 4 096 bytes whatever the record
// boundaries (records of 64 KiB, headers inside calls), the last call short,
// and the records read back give the trace byte for byte: a page whose
// attribute value (300 000 bytes) makes the encoder hand over more than one
// piece of 256 KiB.
TEST(PrinterJobTest, PrinterDataGoesOutInWholeCallsAndRecordsReadBack) {
  PrnCtrlJobInfo info{};
  info.size = sizeof info;
  Calls calls;
  std::string value(300000, 'v');
  for (size_t i = 0; i < value.size(); i += 997) value[i] = static_cast<char>('a' + i % 26);
  {
    prnctlx::PrinterJob job(TraceEncoder().c_str(), Keep, &calls, &info);
    ASSERT_TRUE(job.ok());
    MakerConverterContext* context = job.OpenConversion();
    ASSERT_NE(context, nullptr);
    const int32_t device[18] = {1, 210000, 297000, 0, 0, 210000, 297000, 300, 300, 1, 0, 4, 100, 297000, 297000, 0, 1, 8};
    context->ops->SetPageDevice(context->job, 1, device);
    ASSERT_EQ(context->ops->StartElement(context->job, "FixedPage"), 1);
    ASSERT_EQ(context->ops->Attribute(context->job, "Name", value.c_str(), nullptr), 1);
    ASSERT_EQ(context->ops->StartElement(context->job, "Path"), 1);
    ASSERT_EQ(context->ops->EndElement(context->job, nullptr), 1);
    ASSERT_EQ(context->ops->EndElement(context->job, "FixedPage"), 1);
    job.CloseConversion();
  }
  ASSERT_GT(calls.sizes.size(), 2u);
  for (size_t i = 0; i + 1 < calls.sizes.size(); ++i) ASSERT_EQ(calls.sizes[i], 4096u) << "call " << i;
  ASSERT_GT(calls.sizes.back(), 0u);
  ASSERT_LE(calls.sizes.back(), 4096u);
  std::string trace;
  std::vector<uint32_t> pagesDone;
  size_t at = 0, printRecords = 0;
  while (at < calls.bytes.size()) {
    ASSERT_LE(at + 8, calls.bytes.size());
    const auto* h = reinterpret_cast<const unsigned char*>(calls.bytes.data() + at);
    const uint32_t length = h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24;
    ASSERT_LE(at + 8 + length, calls.bytes.size());
    if (h[0] == kOutputRecordPrintData) {
      EXPECT_LE(length, 65536u);
      trace.append(calls.bytes, at + 8, length);
      ++printRecords;
    } else if (h[0] == 2 && length == 4) {
      uint32_t page;
      std::memcpy(&page, calls.bytes.data() + at + 8, 4);
      pagesDone.push_back(page);
    }
    at += 8 + length;
  }
  EXPECT_GT(printRecords, 4u);
  EXPECT_EQ(pagesDone, std::vector<uint32_t>{1});
  ASSERT_EQ(trace.rfind("job printer=", 0), 0u);
  const std::string expected = "start \"FixedPage\"\n  att \"Name\" \"" + value +
                               "\"\n  start \"Path\"\n  end-current\nend \"FixedPage\"\nendpage\nendjob\n";
  ASSERT_GE(trace.size(), expected.size());
  EXPECT_EQ(trace.substr(trace.size() - expected.size()), expected);
}

// The encoder's own element calls, which the converter uses for attributes
// naming no resource and elements inside the root, are offered only inside
// an open page's root element:
// not before the root starts, not after it ends (the page is complete), and
// not once the job has failed (an encoder that refused an attribute), when
// the library refuses every call.
TEST(PrinterJobTest, TheDirectAttributeCallIsOfferedOnlyInsideAnOpenPage) {
  PrnCtrlJobInfo info{};
  info.size = sizeof info;
  Calls calls;
  const int32_t device[18] = {1, 210000, 297000, 0, 0, 210000, 297000, 300, 300, 1, 0, 4, 100, 297000, 297000, 0, 1, 8};
  {
    prnctlx::PrinterJob job(TraceEncoder().c_str(), Keep, &calls, &info);
    ASSERT_TRUE(job.ok());
    MakerConverterContext* context = job.OpenConversion();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->encoderAttribute, nullptr);
    for (int page = 1; page <= 2; ++page) {
      context->ops->SetPageDevice(context->job, 1, device);
      EXPECT_EQ(context->encoderAttribute, nullptr) << "page " << page;
      ASSERT_EQ(context->ops->StartElement(context->job, "FixedPage"), 1);
      ASSERT_NE(context->encoderAttribute, nullptr) << "page " << page;
      ASSERT_NE(context->encoderStartElement, nullptr) << "page " << page;
      ASSERT_NE(context->encoderEndElement, nullptr) << "page " << page;
      EXPECT_EQ(context->encoderAttribute(context->encoder, "Width", "816", nullptr), 0);
      ASSERT_EQ(context->ops->Attribute(context->job, "Height", "1056", nullptr), 1);
      EXPECT_EQ(context->encoderStartElement(context->encoder, "Canvas"), 0);
      EXPECT_EQ(context->encoderEndElement(context->encoder, "Canvas"), 0);
      ASSERT_EQ(context->ops->StartElement(context->job, "Path"), 1);
      const WCHAR text[] = {u'A', 0x263A, 0};
      EXPECT_EQ(context->encoderAttribute(context->encoder, "UnicodeString", nullptr, text), 0);
      ASSERT_EQ(context->ops->EndElement(context->job, nullptr), 1);
      ASSERT_EQ(context->ops->EndElement(context->job, "FixedPage"), 1);
      EXPECT_EQ(context->encoderAttribute, nullptr) << "page " << page;
      EXPECT_EQ(context->encoderStartElement, nullptr) << "page " << page;
      EXPECT_EQ(context->encoderEndElement, nullptr) << "page " << page;
    }
    job.CloseConversion();
  }
  {
    // A refused attribute fails the job: nothing is offered or taken after it.
    Calls failedCalls;
    prnctlx::PrinterJob job(TraceEncoder().c_str(), Keep, &failedCalls, &info);
    ASSERT_TRUE(job.ok());
    MakerConverterContext* context = job.OpenConversion();
    ASSERT_NE(context, nullptr);
    context->ops->SetPageDevice(context->job, 1, device);
    ASSERT_EQ(context->ops->StartElement(context->job, "FixedPage"), 1);
    ASSERT_NE(context->encoderAttribute, nullptr);
    context->ops->EncoderFailed(context->job);
    EXPECT_EQ(context->encoderAttribute, nullptr);
    EXPECT_EQ(context->encoderStartElement, nullptr);
    EXPECT_EQ(context->ops->Attribute(context->job, "Width", "816", nullptr), 0);
    EXPECT_EQ(context->ops->StartElement(context->job, "Path"), 0);
  }
  const std::string page =
      "start \"FixedPage\"\n  att \"Width\" \"816\"\n  att \"Height\" \"1056\"\n  start \"Canvas\"\n"
      "  end \"Canvas\"\n  start \"Path\"\n"
      "    att \"UnicodeString\" utf16 0041 263A\n  end-current\nend \"FixedPage\"\nendpage\n";
  std::string trace;
  for (size_t at = 0; at + 8 <= calls.bytes.size();) {
    const auto* h = reinterpret_cast<const unsigned char*>(calls.bytes.data() + at);
    const uint32_t length = h[4] | h[5] << 8 | h[6] << 16 | uint32_t(h[7]) << 24;
    if (h[0] == kOutputRecordPrintData) trace.append(calls.bytes, at + 8, length);
    at += 8 + length;
  }
  const size_t first = trace.find(page);
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_NE(trace.find(page, first + page.size()), std::string::npos) << trace;
}

}  // namespace

namespace {

// Previews asked for when the preview module cannot be loaded (this test's
// library code sits in the test program, with no prnpreview.so beside it):
// the job fails rather than printing without them.
TEST(PrinterJobTest, PreviewsThatCannotBeMadeFailTheJob) {
  char folder[] = "/tmp/prnctlx-preview-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  setenv(prnctlx::kPreviewFolderVariable, folder, 1);
  PrnCtrlJobInfo info{};
  info.size = sizeof info;
  {
    prnctlx::PrinterJob job(TraceEncoder().c_str(), Write, nullptr, &info);
    ASSERT_TRUE(job.ok());
    MakerConverterContext* context = job.OpenConversion();
    ASSERT_NE(context, nullptr);
    const int32_t device[18] = {1, 210000, 297000, 0, 0, 210000, 297000, 300, 300, 1, 0, 4, 100, 297000, 297000, 0, 1, 8};
    context->ops->SetPageDevice(context->job, 1, device);
    EXPECT_EQ(context->ops->StartElement(context->job, "FixedPage"), 0);
  }
  unsetenv(prnctlx::kPreviewFolderVariable);
  rmdir(folder);
}

}  // namespace
