/*
 * Feeds small tickets built from XML strings through ReadJobInfo and checks the record that comes
 * back. Sub and Parent assemble the private properties, and Read loads them into a DOM, wraps that
 * in a CPrintTicketDoc and overlays the result on a default record. The cases cover absent
 * properties, filled ones, and values or positions that must leave a field alone.
 */
#include "printticket/job_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/ptprovider/print_schema_names.h"
#include "printticket/print_ticket_doc.h"
#include "printticket/test_tickets.h"

namespace {

using test_tickets::LoadXml;
using test_tickets::TicketXml;

std::u16string Sub(const std::u16string& name, const std::u16string& type, const std::u16string& value) {
  return u"<psf:Property name=\"ns0000:" + name + u"\"><psf:Value xsi:type=\"xsd:" + type + u"\">" + value +
         u"</psf:Value></psf:Property>";
}

std::u16string Parent(const std::u16string& name, const std::u16string& body) {
  return u"<psf:Property name=\"ns0000:" + name + u"\">" + body + u"</psf:Property>";
}

// The record starts from the defaults of JobInfoSettings, so a field the ticket does not state
// shows its default, such as 1252 for codePage.
JobInfoSettings Read(const std::u16string& body, HRESULT* result) {
  CComPtr<IXMLDOMDocument2> dom = LoadXml(TicketXml(body));
  EXPECT_TRUE(dom);
  CPrintTicketDoc doc(u"PrintTicket", kPrivateKeywordsNamespaceUri, dom);
  JobInfoSettings settings;
  *result = ReadJobInfo(&doc, &settings);
  return settings;
}

TEST(ReadJobInfo, TicketWithoutThePropertiesKeepsTheDefaults) {
  // Starting from E_FAIL makes sure that the S_OK checked below was set by the call.
  HRESULT hr = E_FAIL;
  JobInfoSettings s = Read(u"", &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s.codePage, 1252);
  EXPECT_EQ(s.separateTrayMode, 0);
  EXPECT_TRUE(s.defaultUserName.empty());
}

TEST(ReadJobInfo, ReadsEveryFieldOfThePresentParents) {
  HRESULT hr = E_FAIL;
  JobInfoSettings s = Read(
      Parent(u"JobInfoData", Sub(u"DefaultUserName", u"string", u"anna") + Sub(u"CodePage", u"integer", u"932")) +
          Parent(u"JobSettingData", Sub(u"SeparateTrayMode", u"string", u"On") +
                                        Sub(u"BandingPortraitSize", u"integer", u"70000") +
                                        Sub(u"DivideCondition", u"string", u"Copies")) +
          Parent(u"JobSecretFunctionData", Sub(u"DraftMode", u"string", u"On")),
      &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s.defaultUserName, u"anna");
  EXPECT_EQ(s.codePage, 932);
  EXPECT_EQ(s.separateTrayMode, 1);
  EXPECT_EQ(s.bandingPortraitSize, 4464);  // low 16 bits of 70000
  EXPECT_EQ(s.divideCondition, u"Copies");
  EXPECT_EQ(s.draftMode, 1);
  // HalftoneReduction is left out of the ticket although its parent is there, so the field must
  // stay 0.
  EXPECT_EQ(s.halftoneReduction, 0);
}

TEST(ReadJobInfo, SwitchesCompareExactlyAndSubPropertiesNeedTheirParent) {
  HRESULT hr = E_FAIL;
  // "on" in lower case leaves the field; DraftMode without its parent is not read.
  JobInfoSettings s = Read(Parent(u"JobSettingData", Sub(u"SeparateTrayMode", u"string", u"on")) +
                               Sub(u"DraftMode", u"string", u"On"),
                           &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(s.separateTrayMode, 0);
  EXPECT_EQ(s.draftMode, 0);
}

}  // namespace
