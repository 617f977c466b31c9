/*
 * Runs the bin functions against small tickets built from XML fragments. The first test reads
 * fixed fragments over preset slots, the second writes every row of the table and reads it back,
 * and the third checks the XML text after the tray mode is cleared. The fragment builders take
 * option names with their prefix, so a case can put a name in either namespace.
 */
#include "printticket/input_bins.h"

#include <gtest/gtest.h>

#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::LoadXml;
using test_tickets::TicketXml;

std::u16string PageBin(const std::u16string& option) {
  return u"<psf:Feature name=\"psk:PageInputBin\"><psf:Option name=\"" + option + u"\"/></psf:Feature>";
}
std::u16string SecondBin(const std::u16string& option) {
  return u"<psf:Feature name=\"ns0000:JobInput2ndBin\"><psf:Option name=\"" + option + u"\"/></psf:Feature>";
}
// The value sits two properties deep, matching the nested path that ReadInputBins builds.
std::u16string BinData(const std::u16string& value) {
  return u"<psf:Property name=\"ns0000:PageInputBinData\"><psf:Property name=\"ns0000:SecondBinData\">"
         u"<psf:Value xsi:type=\"xsd:string\">" +
         value + u"</psf:Value></psf:Property></psf:Property>";
}

// Each slot takes a row only in the namespace the row expects; a name
// outside the table or in the other namespace resets the slot, an absent
// feature leaves it as it was.
TEST(InputBins, TheTableNamesEachBinInItsOwnNamespace) {
  // bin0 and bin1 are the slots expected after the read, which begins with Tray3 (row 4) and
  // MPTray (row 13).
  struct Case {
    const char* name;
    std::u16string body;
    int32_t bin0, bin1;
    bool invalid;
  } cases[] = {
      {"absent: as before", u"", kBinTray1 + 2, kBinMPTray, false},
      {"private trays", PageBin(u"ns0000:Tray1") + SecondBin(u"ns0000:Tray6"), kBinTray1, kBinTray1 + 5, false},
      {"TrayID and MPTray", PageBin(u"ns0000:TrayID4") + SecondBin(u"ns0000:MPTray"), kBinTrayId1 + 3, kBinMPTray,
       false},
      {"public AutoSelect and Manual", PageBin(u"psk:Manual") + SecondBin(u"psk:AutoSelect"), kBinManual,
       kBinAutoSelect, false},
      {"SameTray", SecondBin(u"ns0000:SameTray"), kBinTray1 + 2, kBinSameTray, false},
      {"a tray in psk", PageBin(u"psk:Tray1") + SecondBin(u"psk:Tray2"), kBinAutoSelect, kBinSameTray, false},
      {"Manual in the private namespace", PageBin(u"ns0000:Manual"), kBinAutoSelect, kBinMPTray, false},
      {"a bin the table lacks", PageBin(u"ns0000:Tray7") + SecondBin(u"ns0000:Envelope"), kBinAutoSelect,
       kBinSameTray, false},
      {"names are case-sensitive", PageBin(u"ns0000:tray1"), kBinAutoSelect, kBinMPTray, false},
      {"the second bin applied already", BinData(u"InvalidSecondBinData"), kBinTray1 + 2, kBinMPTray, true},
      {"other bin data", BinData(u"ValidSecondBinData"), kBinTray1 + 2, kBinMPTray, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(c.body));
    ASSERT_TRUE(dom);
    CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
    InputBinSettings s;
    // Neither start value equals its slot's reset value, AutoSelect or SameTray, so a slot left
    // alone can be told from one that was reset.
    s.bin[0] = kBinTray1 + 2;
    s.bin[1] = kBinMPTray;
    ASSERT_EQ(ReadInputBins(&doc, &s), S_OK);
    EXPECT_EQ(s.bin[0], c.bin0);
    EXPECT_EQ(s.bin[1], c.bin1);
    EXPECT_EQ(s.secondBinInvalid, c.invalid);
  }
}

// What the writer puts in reads back, whatever bins the ticket held; each
// mask bit replaces one slot only.
TEST(InputBins, WrittenBinsReadBack) {
  for (int32_t bin = 0; bin < kBinCount; ++bin) {
    SCOPED_TRACE(bin);
    CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(PageBin(u"ns0000:Tray3") + SecondBin(u"ns0000:Tray4")));
    CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
    InputBinSettings written;
    written.bin[0] = bin;
    // The neighbouring row keeps the two slots different in every round; for bin 13 it wraps to 0.
    written.bin[1] = (bin + 1) % kBinCount;
    written.secondBinInvalid = true;
    // Mask 1 replaces the page bin only, so the Tray4 of the fragment (row 5) must survive. The
    // invalid flag is written all the same, as it does not depend on the mask.
    ASSERT_EQ(WriteInputBins(&doc, written, 1), S_OK);
    InputBinSettings read;
    ASSERT_EQ(ReadInputBins(&doc, &read), S_OK);
    EXPECT_EQ(read.bin[0], bin);
    EXPECT_EQ(read.bin[1], kBinTray1 + 3) << "slot 1 was not in the mask";
    EXPECT_TRUE(read.secondBinInvalid);
    // This round also replaces the page bin that the previous call wrote, not just one from the
    // fragment.
    ASSERT_EQ(WriteInputBins(&doc, written, 3), S_OK);
    // Back to the defaults, so that no slot value is carried over from the read before.
    read = InputBinSettings();
    ASSERT_EQ(ReadInputBins(&doc, &read), S_OK);
    EXPECT_EQ(read.bin[1], written.bin[1]);
  }
  CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(u""));
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  InputBinSettings bad;
  // 14 is the first index past the table. Slot 1 keeps its valid default, so slot 0 alone causes
  // the refusal.
  bad.bin[0] = kBinCount;
  EXPECT_EQ(WriteInputBins(&doc, bad, 1), E_INVALIDARG);
  bad.bin[0] = -1;
  EXPECT_EQ(WriteInputBins(&doc, bad, 2), S_OK) << "slot 0 is not written";
}

TEST(InputBins, SeparateTrayModeIsSwitchedOffWhereTheTicketStatesIt) {
  const std::u16string setting =
      u"<psf:Property name=\"ns0000:JobSettingData\"><psf:Property name=\"ns0000:SeparateTrayMode\">"
      u"<psf:Value xsi:type=\"xsd:string\">On</psf:Value></psf:Property></psf:Property>";
  CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(setting));
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  ASSERT_EQ(ClearSeparateTrayMode(&doc), S_OK);
  CComBSTR xml;
  // The text is taken from the DOM that was handed to the ticket object, so the check relies on
  // the object changing that same document.
  ASSERT_EQ(dom->get_xml(&xml), S_OK);
  const std::u16string text(xml.Get(), xml.Length());
  // Both checks are needed: finding Off alone would also pass if a second value had been added
  // beside the old On.
  EXPECT_NE(text.find(u">Off</psf:Value>"), std::u16string::npos);
  EXPECT_EQ(text.find(u">On</psf:Value>"), std::u16string::npos);
}

}  // namespace
