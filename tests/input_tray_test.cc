// Input trays through the five filter modules: the trace encoder records
// the DEVMODE of every sheet the printer is sent (its bin code and the
// PageInputBin it came from), so the bin each sheet names after the Layout
// filter is what the printer sees. On the default printer and on a printer
// description from cups-filters that lists several trays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tests/support/xps_fixture.h"

namespace {

// A Debian PPD whose InputSlot lists a bypass tray, trays 1 to 4, a large
// capacity tray and automatic selection.
const char kTraysPpd[] = "/usr/share/ppd/cupsfilters/Ricoh-PDF_Printer-PDF.ppd";

std::string Page(int number) {
  return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\" "
         "xml:lang=\"en-US\"><Path Fill=\"#000000\" Data=\"M 40,40 h " +
         std::to_string(20 * number) + " v 40 h -" + std::to_string(20 * number) + " z\"/></FixedPage>";
}

std::string DivideTicket(const std::string& value) {
  return "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:ns0000=\"http://schemas.ombra.example/ombra/printing/2006/11/printschemakeywords\" version=\"1\">"
         "<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:DivideCondition\">"
         "<psf:Value xsi:type=\"xsd:string\">" +
         value + "</psf:Value></psf:Property></psf:Property></psf:PrintTicket>";
}

class InputTrayTest : public testing::Test {
 protected:
  // Prints a job of `pages` pages (page i with ticket tickets[i] when given)
  // to a trace; returns "SOURCE:BIN" of every sheet's DEVMODE.
  std::vector<std::string> Print(int pages, const std::vector<std::string>& options,
                                 const std::vector<std::string>& tickets = {}) {
    std::vector<std::string> markup;
    for (int i = 1; i <= pages; ++i) markup.push_back(Page(i));
    std::string error;
    const std::string job = dir_.File("job" + std::to_string(++runs_) + ".xps");
    EXPECT_TRUE(WriteXpsPackage(job, markup, &error, tickets)) << error;
    const std::string out = dir_.File("out" + std::to_string(runs_) + ".trace");
    std::vector<std::string> args = {job, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    std::string log;
    EXPECT_EQ(RunXpsprint(args, dir_, &log), 0) << log;
    std::vector<std::string> sheets;
    static const std::regex devmode("^devmode .* source=([0-9]+) .* inputbin=\"([^\"]*)\"", std::regex::multiline);
    const std::string trace = ReadTextFile(out);
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), devmode); it != std::sregex_iterator(); ++it) {
      sheets.push_back((*it)[1].str() + ":" + (*it)[2].str());
    }
    return sheets;
  }

  ScratchDir dir_;
  int runs_ = 0;
};

using Sheets = std::vector<std::string>;

// Bin codes: Tray1 1 (upper), Tray2 2 (lower), Tray3 3 (middle), the manual
// feeder 4.
TEST_F(InputTrayTest, TheFirstSheetComesFromTheFirstTrayAndTheRestFromTheSecond) {
  struct Case {
    const char* name;
    int pages;
    std::vector<std::string> options;
    Sheets sheets;
  } cases[] = {
      {"2-up", 5, {"--nup", "2", "--input-slot", "Tray1", "--second-input-slot", "Tray2"},
       {"1:Tray1", "2:Tray2", "2:Tray2"}},
      {"pages sent as they are", 3, {"--input-slot", "Tray2", "--second-input-slot", "Manual"},
       {"2:Tray2", "4:Manual", "4:Manual"}},
      {"second tray the same", 3, {"--input-slot", "Tray2", "--second-input-slot", "same", "--nup", "2"},
       {"2:Tray2", "2:Tray2"}},
      // The first sheet's back comes from the first tray too: it is left
      // empty, and the rest starts on paper from the second tray.
      {"separate trays, two-sided",
       3,
       {"--duplex", "long-edge", "--separate-trays", "--input-slot", "Tray1", "--second-input-slot", "Tray2"},
       {"1:Tray1", "1:Tray1", "2:Tray2", "2:Tray2"}},
      {"a poster's tiles", 2, {"--poster", "2", "--input-slot", "Tray1", "--second-input-slot", "Tray2"},
       {"1:Tray1", "1:Tray1", "1:Tray1", "1:Tray1", "2:Tray2", "2:Tray2", "2:Tray2", "2:Tray2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Print(c.pages, c.options), c.sheets);
  }
}

TEST_F(InputTrayTest, ADivideConditionChangeStartsANewSheet) {
  EXPECT_EQ(Print(4, {"--nup", "4"}, {DivideTicket("A"), DivideTicket("A"), DivideTicket("B"), DivideTicket("B")})
                .size(),
            2u);
  EXPECT_EQ(Print(4, {"--nup", "4"}, {DivideTicket("A"), DivideTicket("A"), DivideTicket("A"), DivideTicket("A")})
                .size(),
            1u);
}

// A real printer description: its InputSlot choices by their own names, the
// trays they map to in the tickets, and the printer's capabilities listing
// them for the first sheet and for the rest.
TEST_F(InputTrayTest, ARealPrinterDescriptionsTraysReachThePrinter) {
  struct stat st;
  ASSERT_EQ(stat(kTraysPpd, &st), 0) << "install cups-filters";
  EXPECT_EQ(Print(5, {"--printer", kTraysPpd, "--nup", "2", "--input-slot", "1Tray", "--second-input-slot", "3Tray"}),
            (Sheets{"1:Tray1", "3:Tray3", "3:Tray3"}));
  EXPECT_EQ(Print(2, {"--printer", kTraysPpd, "--input-slot", "MultiTray", "--second-input-slot", "5Tray"}),
            (Sheets{"261:Tray5", "262:Tray6"}));

  std::string log;
  ASSERT_EQ(RunXpsprint({"--printer", kTraysPpd, "--print-capabilities"}, dir_, &log), 0) << log;
  for (const char* bin : {"psk:AutoSelect", "ns0000:Tray1", "ns0000:Tray4", "ns0000:Tray5", "ns0000:Tray6"}) {
    const std::string option = std::string("<psf:Option name=\"") + bin + "\"";
    size_t first = log.find(option);
    EXPECT_NE(first, std::string::npos) << bin;
    EXPECT_NE(log.find(option, first + 1), std::string::npos) << bin << " for the sheets after the first";
  }
  EXPECT_NE(log.find("<psf:Option name=\"ns0000:SameTray\""), std::string::npos);
  std::string refused;
  EXPECT_EQ(RunXpsprint({dir_.File("job1.xps"), "--printer", kTraysPpd, "--second-input-slot", "Tray9", "-o",
                         dir_.File("refused.trace")},
                        dir_, &refused),
            2)
      << refused;
  EXPECT_NE(refused.find("Tray9"), std::string::npos) << refused;
}

}  // namespace
