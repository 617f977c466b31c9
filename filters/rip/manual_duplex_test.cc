/*
 * Follows the request from its fields to the parameter, the XML document and the data object, then
 * back again. Round trips check that awkward texts survive, and tables of bad input check what the
 * parser and the program-name rule refuse. Only building, parsing and checking are exercised, so
 * no program is started.
 */
#include "filters/rip/manual_duplex.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

#include "platform/text/utf_convert.h"

namespace {

std::u16string U(const std::string& s) { return xps_utf::Utf8ToUtf16(s); }

TEST(ManualDuplexRequest, TheParameterCarriesEveryFieldIntact) {
  // The last case has values that look like lengths: its parameter is "2 md 5 12 34 3 5 6 /x",
  // which only the counts can split correctly.
  const ManualDuplexRequest cases[] = {
      {u"manualduplex", u"Office Printer 2", u"manualduplex.so", u"/tmp/prnctlx-0/vqA1b2C3"},
      {u"md", u"R&D <3rd floor>", u"", u"/tmp/list with spaces"},
      {u"md", u"12 34", u"5 6", u"/x"},
  };
  for (const ManualDuplexRequest& r : cases) {
    std::u16string parameter;
    ASSERT_EQ(BuildUiRequestParameter(r, &parameter), S_OK);
    ManualDuplexRequest back;
    ASSERT_TRUE(ParseUiRequestParameter(parameter, &back)) << xps_utf::Utf16ToUtf8(parameter);
    EXPECT_TRUE(back.program == r.program && back.printerName == r.printerName &&
                back.duplexModule == r.duplexModule && back.fileList == r.fileList)
        << xps_utf::Utf16ToUtf8(parameter);
  }
  // The printer name alone is 300 characters, over the limit of 259.
  ManualDuplexRequest tooLong{u"md", std::u16string(300, u'p'), u"", u"/x"};
  std::u16string parameter;
  EXPECT_EQ(BuildUiRequestParameter(tooLong, &parameter), E_INVALIDARG);
}

TEST(ManualDuplexRequest, LengthsThatDoNotFitTheTextFailTheRequest) {
  // In the second entry, 12 characters from index 3 end at index 15, the "i" of "/list", where a
  // space is required. The last entry stops at its fourth digit, because 999 already exceeds 259.
  const char* refused[] = {
      "",                          // nothing
      "12 md 1 p 0  /list",        // a length past its field
      "2 md 99 p 0  /list",        // a length past the end of the text
      "-2 md 1 p 0  /list",        // negative
      "2 md x p 0  /list",         // not a number
      "2 md 1 p 0 ",               // no file list
      "2 md 1 p",                  // fields missing
      "2 mdX1 p 0  /list",         // no space after a field
      "99999999999999999999 md",   // a length beyond any text
  };
  for (const char* text : refused) {
    ManualDuplexRequest r;
    EXPECT_FALSE(ParseUiRequestParameter(U(text), &r)) << text;
  }
}

TEST(ManualDuplexRequest, OnlyAPlainProgramNameIsStarted) {
  EXPECT_TRUE(ProgramNameAllowed(u"manualduplex"));
  for (const char16_t* name : {u"", u"../bin/sh", u"/bin/sh", u"sub/md", u"a\\b", u"..", u"md..x"})
    EXPECT_FALSE(ProgramNameAllowed(name)) << xps_utf::Utf16ToUtf8(name);
}

TEST(ManualDuplexRequest, TheDocumentStaysWellFormedAndGivesBackTheParameter) {
  ManualDuplexRequest r{u"md", u"A&B <Print> \"Q\"", u"m.so", u"/tmp/l&<ist"};
  std::u16string parameter, document;
  ASSERT_EQ(BuildUiRequestParameter(r, &parameter), S_OK);
  ASSERT_EQ(BuildUiRequestDocument(parameter, &document), S_OK);
  CComPtr<CUiRequestData> data;
  // Attach takes over the reference the object is created with; adding another would keep it from
  // being deleted.
  data.Attach(new CUiRequestData(document));
  BYTE* bytes = nullptr;
  ULONG size = 0;
  PrintAsyncNotificationType* type = nullptr;
  // A refused call adds no reference, so no ReleaseData is due for it.
  EXPECT_EQ(data->AcquireData(nullptr, &size, &type), E_INVALIDARG);
  ASSERT_EQ(data->AcquireData(&bytes, &size, &type), S_OK);
  EXPECT_EQ(size, 2048u);
  EXPECT_TRUE(*type == kManualDuplexNotificationType);
  // Reading stops at the first zero unit, which the constructor guarantees within the buffer.
  std::u16string text(reinterpret_cast<const char16_t*>(bytes));
  EXPECT_EQ(data->ReleaseData(), S_OK);
  const std::string xml = xps_utf::Utf16ToUtf8(text);
  // The text is now UTF-8 while its declaration still says utf-16, so the encoding passed here has
  // to override the declaration.
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "r", "UTF-8", XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << xml;
  // From the root, three steps lead through v1 and requestOpen to customUI. This relies on the
  // document having no whitespace between elements, which would appear as text nodes.
  const xmlNode* ui = xmlDocGetRootElement(doc)->children->children->children;
  ASSERT_NE(ui, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(ui->name), "customUI");
  xmlChar* content = xmlNodeGetContent(ui);
  // The parser has resolved the entities, so equality shows that escaping lost and added nothing.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(content)), xps_utf::Utf16ToUtf8(parameter));
  xmlFree(content);
  xmlFreeDoc(doc);
}

}  // namespace
