/*
 * Checks ParseCustomUiRequest alone: one request it must read in full and several it must refuse
 * with a message. Documents are built as UTF-8 strings and turned into the padded UTF-16 bytes the
 * parser takes; no module is loaded.
 */
#include "host/job/print_ui_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/pipeline/utf.h"

namespace xpshost {
namespace {

// Writes the low byte first and pads with zeros to 2048 bytes, so the parser has to stop at the
// first NUL. A text of more than 1024 UTF-16 units would be cut off.
std::vector<BYTE> Utf16Bytes(const std::string& text) {
  std::vector<BYTE> bytes;
  for (char16_t c : Utf8ToUtf16(text)) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.resize(2048, 0);
  return bytes;
}

std::string Request(const std::string& attributes, const std::string& text) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-16\"?><asyncPrintUIRequest xmlns=\"") +
         kAsyncUiRequestNamespace + "\"><v1><requestOpen><customUI " + attributes + ">" + text +
         "</customUI></requestOpen></v1></asyncPrintUIRequest>";
}

TEST(PrintUiHost, ACustomUiRequestGivesItsModuleEntryAndUnescapedText) {
  const std::vector<BYTE> bytes =
      Utf16Bytes(Request("dll=\"PIPERIP.DLL\" entrypoint=\"StartManualDuplex\" bidi=\"false\"", "2 md 7 A&amp;B &lt;1 0  /l"));
  CustomUiRequest r;
  std::string fault;
  ASSERT_TRUE(ParseCustomUiRequest(bytes.data(), bytes.size(), &r, &fault)) << fault;
  EXPECT_EQ(r.module, "PIPERIP.DLL");
  EXPECT_EQ(r.entryPoint, "StartManualDuplex");
  EXPECT_EQ(Utf16ToUtf8(r.text), "2 md 7 A&B <1 0  /l");
}

TEST(PrintUiHost, RequestsThatAreNotCustomUiOfTheModulesFolderAreRefused) {
  // Each entry fails at a different check. The second drops the 39 characters of the XML
  // declaration with substr, because a declaration may not follow the DOCTYPE. The last has the
  // right element names but no namespace.
  const std::string refused[] = {
      "<notxml",
      "<!DOCTYPE a [<!ENTITY e \"x\">]>" + Request("dll=\"PIPERIP.DLL\" entrypoint=\"E\"", "&e;").substr(39),
      Request("dll=\"../x.dll\" entrypoint=\"E\"", "t"),
      Request("dll=\"/usr/lib/x.so\" entrypoint=\"E\"", "t"),
      Request("dll=\"PIPERIP.DLL\"", "t"),
      "<asyncPrintUIRequest><v1><requestOpen><customUI dll=\"P.DLL\" entrypoint=\"E\"/></requestOpen></v1>"
      "</asyncPrintUIRequest>",
  };
  for (const std::string& text : refused) {
    const std::vector<BYTE> bytes = Utf16Bytes(text);
    CustomUiRequest r;
    std::string fault;
    EXPECT_FALSE(ParseCustomUiRequest(bytes.data(), bytes.size(), &r, &fault)) << text;
    EXPECT_FALSE(fault.empty());
  }
}

}  // namespace
}  // namespace xpshost
