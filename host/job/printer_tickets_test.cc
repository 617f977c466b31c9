/*
 * Runs the ticket functions against a printer registered with the real provider for the length of
 * each test. Ticket texts go through temporary files, since the functions under test take paths.
 * Results are checked by picking single options or values out of the returned XML.
 */
#include "host/job/printer_tickets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/ptprovider/prntvpt.h"
#include "platform/ptprovider/ptprovider_testing.h"

namespace xpshost {
namespace {

using ptprovider_testing::OptionOf;
using ptprovider_testing::Ticket;
using ptprovider_testing::XPath;

// A temporary file with the given text, removed when the object goes, so it must outlive the calls
// that use its path.
class TicketFile {
 public:
  explicit TicketFile(const std::string& text) {
    char name[] = "/tmp/printer_tickets_test_XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    // mkstemp is wanted only for a name that is not in use; the text is written through a stream
    // below.
    if (fd >= 0) close(fd);
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete when the constructor returns.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TicketFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::u16string kPrinter = u"printer tickets test";

// ASSERT_EQ in SetUp stops a test whose printer could not be registered before its body runs.
class PrinterTickets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PTRegisterPrinter(kPrinter.c_str(), nullptr, nullptr), S_OK); }
  void TearDown() override { PTUnregisterPrinter(kPrinter.c_str()); }
};

// Sets the paper size and nothing else, so any other option found in a completed ticket came from
// the printer's defaults.
const std::string kA4 = Ticket(
    "<psf:Feature name=\"ns0000:PageMediaSize\"><psf:Option name=\"ns0000:ISOA4\"/></psf:Feature>", "ns0000", "priv");

TEST_F(PrinterTickets, DefaultTicketFromAFileIsCompletedWithThePrintersDefaults) {
  TicketFile file(kA4);
  std::string xml, fault;
  ASSERT_TRUE(UserDefaultTicketFromFile(kPrinter, file.path(), &xml, &fault)) << fault;
  EXPECT_EQ(OptionOf(xml, "PageMediaSize"), "psk:ISOA4");
  EXPECT_EQ(OptionOf(xml, "PageOrientation"), "psk:Portrait");
  EXPECT_EQ(OptionOf(xml, "PageInputBin"), "psk:AutoSelect");
}

TEST_F(PrinterTickets, UnusableFilesNameTheFileAndTheFault) {
  TicketFile notXml("not a ticket");
  const struct {
    std::string path;
    const char* inFault;
  } cases[] = {{"/nonexistent/ticket.xml", "No such file"}, {notXml.path(), "well-formed"}};
  for (const auto& c : cases) {
    std::string xml, fault;
    EXPECT_FALSE(UserDefaultTicketFromFile(kPrinter, c.path, &xml, &fault));
    EXPECT_NE(fault.find(c.path), std::string::npos) << fault;
    EXPECT_NE(fault.find(c.inFault), std::string::npos) << fault;
    // Without this the message of the first call could satisfy the check on the second.
    fault.clear();
    EXPECT_FALSE(JobTicketFromFile(kPrinter, c.path, &xml, &fault));
    EXPECT_NE(fault.find(c.inFault), std::string::npos) << fault;
  }
}

TEST_F(PrinterTickets, JobTicketIsKeptAsWrittenAndItsCapabilitiesFollowIt) {
  std::string written = kA4;
  TicketFile file(written);
  std::string job, defaults, caps, fault;
  ASSERT_TRUE(JobTicketFromFile(kPrinter, file.path(), &job, &fault)) << fault;
  EXPECT_EQ(job, written);
  ASSERT_TRUE(PrinterDefaultTicket(kPrinter, &defaults, &fault)) << fault;
  // The width is in microns. The defaults give 215900, which is 8.5 inches (8.5 x 25400); with the
  // job's A4 merged in it must be 210000, or 210 mm.
  std::string size = "//psf:Property[@name='psk:PageImageableSize']/psf:Property[@name='psk:ImageableSizeWidth']/psf:Value";
  ASSERT_TRUE(JobCapabilities(kPrinter, defaults, std::string(), &caps, &fault)) << fault;
  EXPECT_EQ(XPath(caps, size), "215900");
  ASSERT_TRUE(JobCapabilities(kPrinter, defaults, job, &caps, &fault)) << fault;
  EXPECT_EQ(XPath(caps, size), "210000");
}

}  // namespace
}  // namespace xpshost
