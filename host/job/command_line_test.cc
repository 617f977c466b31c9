#include "host/job/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xpshost::CommandAction;

struct Parsed {
  CommandAction action;
  std::string error;
  xpshost::CommandLine line;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "xpsprint");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p;
  p.action = xpshost::ParseCommandLine(int(words.size()), argv.data(), &p.line, &p.error);
  return p;
}

// A parse that gives up part way through its arguments leaves nothing behind
// for the next one (the tool parses once, but the parser is a library's):
// each wrong command line, then a right one, which must run.
TEST(CommandLine, AWrongCommandLineLeavesNothingForTheNext) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"job.xps", "-o", "out.pdf", "-xo"}, "unknown option -x"},
      {{"-xyz", "job.xps"}, "unknown option -x"},
      {{"job.xps", "-o", "out.pdf", "--bogus", "-h"}, "unknown option --bogus"},
      {{"job.xps", "--number-up", "7", "-o", "out.pdf"}, "--number-up wants"},
      {{"job.xps", "-o"}, "option -o wants a value"},
  };
  for (const auto& c : cases) {
    const Parsed wrong = Parse(c.words);
    EXPECT_EQ(wrong.action, CommandAction::Usage) << c.error;
    EXPECT_EQ(wrong.error.rfind(c.error, 0), 0u) << wrong.error;
    const Parsed right = Parse({"--mirror", "width", "job.xps", "-o", "out.pdf"});
    EXPECT_EQ(right.action, CommandAction::Run) << c.error << ", then: " << right.error;
    EXPECT_EQ(right.line.input, "job.xps");
    EXPECT_EQ(right.line.output, "out.pdf");
    EXPECT_EQ(right.line.ticket.mirror, JobTicketOptions::Mirror::kWidth);
  }
}

}  // namespace
