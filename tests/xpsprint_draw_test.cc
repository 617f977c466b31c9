// The converter drawing the pages of a real job through the whole pipeline
// onto an encoder's page device (the recording encoder of the tests): the
// calls the device receives, remote resource dictionaries included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/zip_fixture.h"
#include "tests/support/tool_run.h"

namespace {

using xpshost::testing::PutItem;
using xpshost::testing::ZipItem;

// The x prefix is needed for x:Key in the resource dictionary; the default namespace covers the
// page elements.
const char kNs[] = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                   "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

// Makes a two-page job in which page 1 is fixed and drawable while page 2 is the markup under
// test, so a fault on page 2 shows up after a page that works.
std::vector<ZipItem> DrawingJob(const std::string& page2) {
  std::vector<ZipItem> items = xpshost::testing::MinimalXps(2);
  // The brush lives in a part of its own, so page 1 gets its colour only if the remote dictionary
  // is fetched and resolved.
  PutItem(&items, "Resources/brushes.dict",
          std::string("<ResourceDictionary ") + kNs + "><SolidColorBrush x:Key=\"Blue\" Color=\"#FF0000FF\"/>"
          "</ResourceDictionary>");
  // The canvas transform is a plain shift by 10,20, easy to recognise in the recorded calls.
  PutItem(&items, "Documents/1/Pages/1.fpage",
          std::string("<FixedPage ") + kNs + " Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
          "<FixedPage.Resources><ResourceDictionary Source=\"/Resources/brushes.dict\"/></FixedPage.Resources>"
          "<Canvas RenderTransform=\"1,0,0,1,10,20\"><Path Data=\"M 0,0 L 100,0 L 100,50 Z\" "
          "Fill=\"{StaticResource Blue}\"/></Canvas></FixedPage>");
  // Declares the dictionary as a resource that page 1 requires; the target must equal both the
  // part's name and the Source in the markup.
  PutItem(&items, "Documents/1/Pages/_rels/1.fpage.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
          "Target=\"/Resources/brushes.dict\"/></Relationships>");
  PutItem(&items, "Documents/1/Pages/2.fpage", page2);
  return items;
}

TEST(RipDraw, TheConverterDrawsEveryPageOnTheEncodersDevice) {
  ScratchDir dir;
  xpshost::testing::WriteZip(
      dir.File("job.xps"),
      DrawingJob(std::string("<FixedPage ") + kNs + " Width=\"600\" Height=\"400\"><Path Stroke=\"#FF00FF00\" "
                 "StrokeThickness=\"3\" Data=\"M 1,1 L 2,2\"/></FixedPage>"));
  std::string log;
  // The EncDllName64 property selects the recording encoder, whose output is a text list of device
  // calls instead of printer data.
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.trace"), "--property", "EncDllName64=encrecord.so"},
                        dir, &log),
            0)
      << log;
  // The whole output is compared, so an extra, missing or reordered call fails the test. The
  // transform arrives as its own call between save and restore, leaving the path's coordinates as
  // written. Colours are recorded with alpha last: #FF00FF00 becomes 0,255,0,255. Caps, join and
  // miter limit are not in the markup, so the stroke line shows their defaults.
  EXPECT_EQ(ReadTextFile(dir.File("out.trace")),
            "page 1\n"
            "page 816 1056\n"
            "save\n"
            "transform 1 0 0 1 10 20\n"
            "fill evenodd M 0,0 L 100,0 L 100,50 Z solid(0,0,255,255)\n"
            "restore\n"
            "endpage\n"
            "page 2\n"
            "page 600 400\n"
            "stroke evenodd M 1,1 L 2,2 width 3 caps flat,flat,flat join miter miter 10 solid(0,255,0,255)\n"
            "endpage\n");
}

TEST(RipDraw, APageTheConverterCannotDrawFailsTheJob) {
  ScratchDir dir;
  // Page 2 has a Width but no Height, which is enough to make it undrawable.
  xpshost::testing::WriteZip(dir.File("job.xps"),
                             DrawingJob(std::string("<FixedPage ") + kNs + " Width=\"600\"><Path/></FixedPage>"));
  std::string log;
  EXPECT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.trace"), "--property", "EncDllName64=encrecord.so"},
                        dir, &log),
            1)
      << log;
  // The log must name the filter that failed as well as the page and the reason, so that the
  // message leads to the cause.
  EXPECT_NE(log.find("piperip"), std::string::npos) << log;
  EXPECT_NE(log.find("page 2: the converter cannot draw it: the FixedPage has no valid Width and Height"),
            std::string::npos)
      << log;
}

// What a page leaves out is said (as the Rip filter's notes, which --trace
// shows), with what the filter knows of a resource that could not be read;
// the rest of the page prints.
TEST(RipDraw, WhatAPageLeavesOutIsSaid) {
  ScratchDir dir;
  // Two resources fail in different ways: the font part exists but holds no font, while the image
  // has neither a part nor a relationship. Each should get a note of its own.
  std::vector<ZipItem> items = DrawingJob(
      std::string("<FixedPage ") + kNs + " Width=\"600\" Height=\"400\"><Glyphs FontUri=\"/Resources/bad.ttf\" "
      "FontRenderingEmSize=\"12\" UnicodeString=\"x\" Fill=\"#FF000000\"/><Path Fill=\"#FF000000\" "
      "Data=\"M 0,0 L 1,1\"><Path.OpacityMask><ImageBrush ImageSource=\"/Resources/none.png\" Viewbox=\"0,0,1,1\" "
      "Viewport=\"0,0,1,1\"/></Path.OpacityMask></Path></FixedPage>");
  PutItem(&items, "Resources/bad.ttf", "<html>not a font</html>");
  PutItem(&items, "Documents/1/Pages/_rels/2.fpage.rels",
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
          "Target=\"/Resources/bad.ttf\"/></Relationships>");
  xpshost::testing::WriteZip(dir.File("job.xps"), items);
  std::string log;
  // Exit code 0 is part of the check: a resource that cannot be used costs its element or mask,
  // not the job. The --trace option is needed for the notes to reach the log.
  ASSERT_EQ(RunXpsprint({dir.File("job.xps"), "-o", dir.File("out.trace"), "--trace", "--property",
                         "EncDllName64=encrecord.so"},
                        dir, &log),
            0)
      << log;
  EXPECT_NE(log.find("page 2: the font /Resources/bad.ttf: the part is not a font that can be read; its text is left "
                     "out"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("page 2: the image /Resources/none.png: the image part could not be fetched from the job; what it "
                     "fills is left out (the page has no such part)"),
            std::string::npos)
      << log;
  const std::string out = ReadTextFile(dir.File("out.trace"));
  // A search is used because the output also holds page 1. The fill directly follows the page
  // size, so nothing was drawn for the text, and the path is painted solid black without the mask
  // that could not be loaded.
  EXPECT_NE(out.find("page 600 400\nfill evenodd M 0,0 L 1,1 solid(0,0,0,255)\nendpage\n"), std::string::npos) << out;
}

}  // namespace
