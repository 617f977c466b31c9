// xpsprint with a printer: a Debian PPD's capabilities, a job ticket and a
// user default ticket from files, and printers or tickets that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/package/package_reader.h"
#include "host/testing/zip_fixture.h"
#include "platform/ptprovider/ptprovider_testing.h"
#include "tests/support/tool_run.h"

namespace {

using ptprovider_testing::Ticket;
using ptprovider_testing::XPath;

// Runs the built xpsprint as a child process and judges it by its exit status, its log and the
// files it leaves. The tests write their jobs, tickets and altered PPDs into a ScratchDir and pass
// them to RunPrint, which returns the status and hands back the log. For capabilities, the XML is
// cut out of that log and queried by XPath; for print runs the output package or trace is read
// back. Tests that need the PPD at this path fail with a hint to install cups-filters when it is
// absent.
const char kDebianPpd[] = "/usr/share/ppd/cupsfilters/pxlmono.ppd";

// Any failure of stat counts as absence, and a symbolic link is judged by its target.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Runs xpsprint; *out receives its standard output and error.
int RunPrint(const std::vector<std::string>& args, const ScratchDir& dir, std::string* out) {
  // XPS_BUILD_DIR must be set in the environment, because a std::string cannot be built from a
  // null pointer.
  std::vector<std::string> argv = {std::string(std::getenv("XPS_BUILD_DIR")) + "/bin/xpsprint"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The counter outlives the call, so several runs in one folder write run-1.log, run-2.log and so
  // on. RunTool appends to its log, and a shared name would mix one run's text into the next.
  static int run = 0;
  std::string log = dir.File("run-" + std::to_string(++run) + ".log");
  int status = RunTool(argv, log);
  *out = ReadTextFile(log);
  return status;
}

// The log may hold messages ahead of the XML, so the text is cut at the XML declaration. Without
// one the result is empty, since substr(npos) would throw.
std::string Capabilities(const std::string& log) {
  size_t start = log.find("<?xml");
  return start == std::string::npos ? "" : log.substr(start);
}

// The keywords here use the prefix k, while the queries look for psk, so the landscape case also
// depends on prefixes being resolved by namespace.
const std::string kA4Landscape = Ticket(
    "<psf:Feature name=\"k:PageMediaSize\"><psf:Option name=\"k:ISOA4\"/></psf:Feature>"
    "<psf:Feature name=\"k:PageOrientation\"><psf:Option name=\"k:Landscape\"/></psf:Feature>",
    "k", "p");

// Lengths are in microns: Letter's width of 215.9 mm reads as "215900".
std::string Imageable(const std::string& caps, const char* property) {
  return XPath(caps, std::string("//psf:Property[@name='psk:PageImageableSize']//psf:Property[@name='psk:") +
                         property + "']/psf:Value");
}

TEST(XpsprintPrinter, DebianPpdCapabilitiesShowItsSizesMarginsResolutionsTraysAndDuplex) {
  ASSERT_TRUE(Exists(kDebianPpd)) << "install cups-filters";
  ScratchDir dir;
  std::string log;
  ASSERT_EQ(RunPrint({"--printer", kDebianPpd, "--print-capabilities"}, dir, &log), 0) << log;
  std::string caps = Capabilities(log);
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageMediaSize']/psf:Option)"), "13");
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageMediaSize']/psf:Option[@name='psk:ISOA4'])"), "1");
  // The PPD's left margin of 12 points is 12 * 25400 / 72 = 4233.3 microns, given as a whole
  // number.
  EXPECT_EQ(Imageable(caps, "OriginWidth"), "4233");
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageResolution']/psf:Option)"), "4");
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:PageInputBin']/psf:Option)"), "7");
  EXPECT_EQ(XPath(caps, "count(//psf:Feature[@name='psk:JobDuplexAllDocumentsContiguously']/psf:Option)"), "3");
}

// The capabilities describe the job's ticket: the default ticket from a file,
// the job ticket from --ticket on top of it.
TEST(XpsprintPrinter, CapabilitiesFollowTheDefaultAndTheJobTicket) {
  ScratchDir dir;
  xpshost::testing::WriteFile(dir.File("a4.xml"), Ticket(
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:ISOA4\"/></psf:Feature>"));
  xpshost::testing::WriteFile(dir.File("landscape.xml"), kA4Landscape);
  // Each case adds one ticket to the one before: Letter by default, then A4's 210 mm, then A4
  // turned so that its 297 mm height becomes the width.
  struct Case {
    std::vector<std::string> args;
    const char* width;
  } cases[] = {{{}, "215900"},
               {{"--default-ticket", dir.File("a4.xml")}, "210000"},
               {{"--default-ticket", dir.File("a4.xml"), "--ticket", dir.File("landscape.xml")}, "297000"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--print-capabilities");
    std::string log;
    ASSERT_EQ(RunPrint(args, dir, &log), 0) << log;
    EXPECT_EQ(Imageable(Capabilities(log), "ImageableSizeWidth"), c.width) << log;
  }
}

// The ticket goes in by --ticket and is read back from the part that the output package names for
// its sequence. The comparison is byte for byte, so a ticket written out anew would fail even with
// the same meaning.
TEST(XpsprintPrinter, JobTicketIsAttachedToTheSequence) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(1));
  xpshost::testing::WriteFile(dir.File("ticket.xml"), kA4Landscape);
  std::string log;
  ASSERT_EQ(RunPrint({dir.File("job.xps"), "-o", dir.File("out.xps"), "--filters", "none", "--ticket", dir.File("ticket.xml")},
                dir, &log), 0) << log;
  std::unique_ptr<xpshost::XpsPackageReader> reader;
  xpshost::PackageFault fault;
  ASSERT_EQ(xpshost::XpsPackageReader::Open(dir.File("out.xps"), &reader, &fault), S_OK) << fault.Describe();
  // The name is a reference into the reader's structure, so the reader has to stay alive while it
  // is used.
  const std::string& name = reader->structure().sequenceTicket;
  ASSERT_FALSE(name.empty());
  auto store = std::make_shared<xpshost::ContentStore>(1 << 20);
  xpshost::ContentPtr content;
  std::string bytes;
  ASSERT_EQ(reader->ReadPart(name, store, &content, &fault), S_OK) << fault.Describe();
  ASSERT_EQ(xpshost::ReadWholeContent(content, 1 << 20, &bytes), S_OK);
  EXPECT_EQ(bytes, kA4Landscape);
}

// A printer or ticket that cannot be used: exit status 1, a message that names
// the file and the fault, and no output.
TEST(XpsprintPrinter, UnusablePrintersAndTicketsGiveAClearErrorAndNoJob) {
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(1));
  xpshost::testing::WriteFile(dir.File("bad.ppd"), "*PPD-Adobe: \"4.3\"\n*ModelName: \"x\"\nnot a keyword\n");
  xpshost::testing::WriteFile(dir.File("bad.xml"), "<!DOCTYPE x []><x/>");
  // Debian's description with the Letter area pushed billions of microns off the paper.
  std::ifstream debian(kDebianPpd);
  // If the PPD cannot be opened this string is empty, the search below finds nothing, and the
  // assertion reports the missing package.
  std::string ppd((std::istreambuf_iterator<char>(debian)), std::istreambuf_iterator<char>());
  size_t letter = ppd.find("*ImageableArea Letter/");
  ASSERT_NE(letter, std::string::npos) << "install cups-filters";
  // The newline is kept, so the file's line numbers do not shift. 4000000 points are about 1.41
  // billion microns, and right minus left is about -2.82 billion, more than 32 bits hold.
  ppd.replace(letter, ppd.find('\n', letter) - letter, "*ImageableArea Letter/US Letter: \"4000000 12 -4000000 780\"");
  const std::string letterLine = std::to_string(1 + std::count(ppd.begin(), ppd.begin() + static_cast<long>(letter), '\n'));
  xpshost::testing::WriteFile(dir.File("margins.ppd"), ppd);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> messages;
  } cases[] = {
      {"missing PPD", {"--printer", dir.File("absent.ppd")}, {"cannot be set up", dir.File("absent.ppd"), "No such file"}},
      {"malformed PPD", {"--printer", dir.File("bad.ppd")}, {"cannot be set up", "bad.ppd:3: "}},
      {"PPD area off the paper", {"--printer", dir.File("margins.ppd")},
       {"cannot be set up", "margins.ppd:" + letterLine + ": *ImageableArea Letter", "not within"}},
      {"bad job ticket", {"--ticket", dir.File("bad.xml")}, {"job's PrintTicket", "bad.xml", "document type"}},
      {"missing job ticket", {"--ticket", dir.File("absent.xml")}, {"absent.xml", "No such file"}},
      {"bad default ticket", {"--default-ticket", dir.File("bad.xml")}, {"bad.xml", "document type"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each fault is tried while printing and while only asking for capabilities; both must end the
    // same way.
    for (bool capabilities : {false, true}) {
      std::vector<std::string> args = c.args;
      if (capabilities) {
        args.push_back("--print-capabilities");
      } else {
        args.insert(args.begin(), {dir.File("job.xps"), "-o", dir.File("out.pdf")});
      }
      std::string log;
      EXPECT_EQ(RunPrint(args, dir, &log), 1) << log;
      // rfind with position 0 matches at the start only, so nothing may be printed ahead of the
      // error.
      EXPECT_EQ(log.rfind("xpsprint: ", 0), 0u) << log;
      for (const std::string& m : c.messages) EXPECT_NE(log.find(m), std::string::npos) << log;
      EXPECT_FALSE(Exists(dir.File("out.pdf")));
    }
  }
}

// --resolution prints at a resolution the printer offers, the one the trace
// shows for every page; one it does not offer is refused in words that list
// those it does, instead of being printed at its default.
TEST(XpsprintPrinter, ResolutionsThePrinterOffersPrintOthersAreRefused) {
  ASSERT_TRUE(Exists(kDebianPpd)) << "install cups-filters";
  ScratchDir dir;
  xpshost::testing::WriteZip(dir.File("job.xps"), xpshost::testing::MinimalXps(2));
  // 1200 dpi is refused by the built-in printer and printed with the Debian PPD, so the offered
  // list must come from the printer in use.
  const struct {
    std::vector<std::string> printer;
    const char* dpi;
    const char* refusal;  // null: printed at dpi
  } cases[] = {
      {{}, "300", nullptr},
      {{}, "1200", "(300 or 600 dpi), not \"1200\""},
      {{"--printer", kDebianPpd}, "1200", nullptr},
      {{"--printer", kDebianPpd}, "200", "(150, 300, 600 or 1200 dpi), not \"200\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dpi) + (c.printer.empty() ? " dpi, built-in printer" : " dpi, Debian PPD"));
    std::vector<std::string> args = {dir.File("job.xps"), "-o", dir.File("out.trace"), "--resolution", c.dpi};
    args.insert(args.end(), c.printer.begin(), c.printer.end());
    std::string log;
    const int status = RunPrint(args, dir, &log);
    if (c.refusal) {
      // A refused option value exits with 2, unlike the unusable files above, which exit with 1.
      EXPECT_EQ(status, 2) << log;
      EXPECT_EQ(log, "xpsprint: --resolution wants a resolution the printer offers " + std::string(c.refusal) +
                         "\nTry 'xpsprint --help'.\n");
      EXPECT_FALSE(Exists(dir.File("out.trace")));
      continue;
    }
    ASSERT_EQ(status, 0) << log;
    const std::string trace = ReadTextFile(dir.File("out.trace"));
    // The spaces at both ends close the numbers, so that 300 does not match within 3000.
    const std::string at = std::string(" dpi=") + c.dpi + " ydpi=" + c.dpi + " ";
    size_t pages = 0;
    // The newline in the search text keeps "endpage" from matching; the step past it stops the
    // same line from being found twice.
    for (size_t line = 0; (line = trace.find("\npage ", line)) != std::string::npos; ++line, ++pages)
      EXPECT_NE(trace.substr(line, trace.find('\n', line + 1) - line).find(at), std::string::npos)
          << trace.substr(line, trace.find('\n', line + 1) - line);
    EXPECT_EQ(pages, 2u);
    // The next case uses the same name, and a refused one asserts that the file is absent.
    std::remove(dir.File("out.trace").c_str());
  }
}

}  // namespace
