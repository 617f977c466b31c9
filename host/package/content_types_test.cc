/*
 * Tests the content types from both sides: XML that is parsed and looked up, XML that must be
 * refused, and entries assigned, serialized and parsed again. The last test looks types up in a
 * second object, so an entry lost or garbled in the XML shows up as a wrong type.
 */
#include "host/package/content_types.h"

#include <gtest/gtest.h>

namespace xpshost {
namespace {

TEST(ContentTypes, OverrideBeatsDefaultAndCaseIsIgnored) {
  ContentTypes types;
  std::string fault;
  ASSERT_TRUE(types.Parse(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"PNG\" ContentType=\"image/png\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/Metadata/Job_PT.xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
      "</Types>",
      &fault))
      << fault;
  EXPECT_EQ(types.Lookup("/a/b.png"), "image/png");
  // Path and extension both differ in case from the entry, and the xml Default would give
  // application/xml if the Override were missed.
  EXPECT_EQ(types.Lookup("/metadata/job_pt.XML"), "application/vnd.ms-printing.printticket+xml");
  EXPECT_EQ(types.Lookup("/other.xml"), "application/xml");
  EXPECT_EQ(types.Lookup("/none.bin"), "");
}

// In turn: a root without the namespace, a Default without ContentType, and an Override whose part
// name cannot be normalised.
TEST(ContentTypes, RefusesMalformedEntries) {
  const char* cases[] = {
      "<Types/>",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"png\"/></Types>",
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override PartName=\"../x\" ContentType=\"a/b\"/></Types>",
  };
  for (const char* xml : cases) {
    ContentTypes types;
    std::string fault;
    EXPECT_FALSE(types.Parse(xml, &fault)) << xml;
    EXPECT_FALSE(fault.empty());
  }
}

TEST(ContentTypes, AssignWritesDefaultsThenOverridesAndReadsBack) {
  ContentTypes written;
  written.Assign("/a.fpage", "application/vnd.ms-package.xps-fixedpage+xml");
  // Finds the Default made by "/a.fpage" with the same type, so nothing is added.
  written.Assign("/b.FPAGE", "application/vnd.ms-package.xps-fixedpage+xml");
  written.Assign("/ticket.xml", "application/vnd.ms-printing.printticket+xml");
  // The line above made the ticket type the Default of xml, so this part needs an Override.
  written.Assign("/other.xml", "application/xml");
  written.Assign("/noext", "application/octet-stream");
  ContentTypes read;
  std::string fault;
  ASSERT_TRUE(read.Parse(written.Serialize(), &fault)) << fault;
  EXPECT_EQ(read.Lookup("/b.fpage"), "application/vnd.ms-package.xps-fixedpage+xml");
  EXPECT_EQ(read.Lookup("/ticket.xml"), "application/vnd.ms-printing.printticket+xml");
  EXPECT_EQ(read.Lookup("/other.xml"), "application/xml");
  EXPECT_EQ(read.Lookup("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace xpshost
