#include "host/pipeline/hresult_text.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ptprovider/prntvpt.h"
#include "platform/ptprovider/pt_text.h"
#include "platform/xml/msxml.h"
#include "platform/xml/xml_parser.h"

namespace {

// Messages show a failure's code as its number, so that it can be looked up:
// the number of each code the host names, and of one it does not. Only the
// number is checked; the words around it are for people.
TEST(DescribeHresult, ShowsTheDocumentedNumber) {
  const struct {
    HRESULT hr;
    const char* number;
  } cases[] = {
      {E_FAIL, "0x80004005"},
      {E_NOTIMPL, "0x80004001"},
      {E_POINTER, "0x80004003"},
      {E_UNEXPECTED, "0x8000FFFF"},
      {E_ACCESSDENIED, "0x80070005"},
      {E_OUTOFMEMORY, "0x8007000E"},
      {E_INVALIDARG, "0x80070057"},
      {E_NOTFOUND, "0x80070490"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "0x80070002"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "0x8007000D"},
      {HRESULT_FROM_WIN32(ERROR_CANCELLED), "0x800704C7"},
      {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "0x8007007E"},
      {STG_E_READFAULT, "0x8003001E"},
      {MakeHresult(0x8007001F), "0x8007001F"},  // no name of its own
  };
  for (const auto& c : cases) {
    std::string text = xpshost::DescribeHresult(c.hr);
    EXPECT_NE(text.find(c.number), std::string::npos) << text;
  }
}

using xpshost::DescribeHresult;

// Parses `xml` on this thread, as a filter's DOM load or SAX parse would.
void ParseOnThisThread(const std::string& xml) {
  xmlDocPtr doc = nullptr;
  xmlimpl::ParseFault fault;
  xmlimpl::ParseXmlTree(xml.data(), xml.size(), 0, &doc, &fault);
  if (doc) xmlFreeDoc(doc);
}

TEST(HresultText, CodesSayInWordsWhatIsWrong) {
  ParseOnThisThread("<r/>");
  ptprovider::ForgetErrorMessage();
  const struct {
    HRESULT hr;
    const char* text;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "ERROR_INVALID_DATA (0x8007000D): the data is damaged or not valid"},
      {MakeHresult(0x80040005), "E_DELTA_PRINTTICKET_FORMAT (0x80040005): a PrintTicket is not valid"},
      {XML_E_MALFORMED, "XML_E_MALFORMED (0xC00CE501): malformed XML"},
      {E_FAIL, "E_FAIL (0x80004005): an unspecified failure"},
      {MakeHresult(0x8007001F), "0x8007001F: a failure without a name here"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeHresult(c.hr), c.text);
}

TEST(HresultText, AFailedParseOnTheThreadTellsTheLineAndTheFault) {
  // Bytes that are not UTF-8 in an attribute: libxml2's message runs over two lines.
  ParseOnThisThread("<FixedPage>\n<Path Data=\"\xFF\xFE\"/></FixedPage>");
  std::string text = DescribeHresult(XML_E_MALFORMED);
  EXPECT_EQ(text.rfind("XML_E_MALFORMED (0xC00CE501): malformed XML at line 2: Input is not proper UTF-8", 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // A failed DOM load comes back as E_FAIL from the ticket code.
  EXPECT_EQ(DescribeHresult(E_FAIL), "E_FAIL (0x80004005): " + text.substr(text.find("malformed")));
  // Other codes keep their own words; other threads know nothing of it.
  EXPECT_EQ(DescribeHresult(E_OUTOFMEMORY), "E_OUTOFMEMORY (0x8007000E): out of memory");
  std::string elsewhere;
  std::thread([&] { elsewhere = DescribeHresult(XML_E_MALFORMED); }).join();
  EXPECT_EQ(elsewhere, "XML_E_MALFORMED (0xC00CE501): malformed XML");
  // A later parse that succeeds forgets the fault.
  ParseOnThisThread("<r/>");
  EXPECT_EQ(DescribeHresult(E_FAIL), "E_FAIL (0x80004005): an unspecified failure");
}

// A filter drops the provider's message and returns its code alone.
TEST(HresultText, AFailedMergeOnTheThreadGivesTheProvidersMessage) {
  HPTPROVIDER provider = nullptr;
  ASSERT_EQ(PTOpenProvider(kPTDefaultPrinterName, 1, &provider), S_OK);
  const std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "version=\"1\"/>";
  auto merge = [&](const std::string& delta) {
    CComPtr<IStream> base, change, result;
    CreateStreamOnBytes(ticket.data(), ticket.size(), &base);
    CreateStreamOnBytes(delta.data(), delta.size(), &change);
    CreateStreamOnHGlobal(nullptr, TRUE, &result);
    return PTMergeAndValidatePrintTicket(provider, base, change, kPTPageScope, result, nullptr);
  };
  ASSERT_EQ(merge("<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>"), E_DELTA_PRINTTICKET_FORMAT);
  std::string text = DescribeHresult(E_DELTA_PRINTTICKET_FORMAT);
  EXPECT_EQ(text.rfind("E_DELTA_PRINTTICKET_FORMAT (0x80040005): the delta ticket is not a valid PrintTicket: root", 0),
            0u)
      << text;
  // A later call that succeeds forgets it.
  EXPECT_TRUE(SUCCEEDED(merge(ticket)));
  EXPECT_EQ(DescribeHresult(E_DELTA_PRINTTICKET_FORMAT),
            "E_DELTA_PRINTTICKET_FORMAT (0x80040005): a PrintTicket is not valid");
  PTCloseProvider(provider);
}

}  // namespace
