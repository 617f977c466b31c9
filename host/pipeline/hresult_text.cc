/*
 * Turns an HRESULT into one line of text: its name, its number in hex and a few words on what it
 * means. The name comes from a fixed table, which also holds default words. More exact words
 * replace those when the last parse fault or the PrintTicket provider's last message fits the
 * code. Both are read at the time of the call, so ask for the text soon after the failure, before
 * other work on the thread changes them.
 */
#include "host/pipeline/hresult_text.h"

#include <cstdio>

#include "platform/ptprovider/prntvpt.h"
#include "platform/ptprovider/pt_text.h"
#include "platform/xml/msxml.h"
#include "platform/xml/xml_parser.h"

namespace xpshost {
namespace {

// A row holds bare pointers and owns nothing, so its texts must be string literals or live as long
// as the table.
struct CodeText {
  HRESULT hr;
  const char* name;
  const char* words;
};

// Searched from the top, and the first row with an equal code wins. Win32 errors are stored in
// their HRESULT form but shown under their plain ERROR_ name.
const CodeText kCodes[] = {
    {S_OK, "S_OK", "no failure"},
    {S_FALSE, "S_FALSE", "no result"},
    {E_NOTIMPL, "E_NOTIMPL", "something the job needs is not implemented"},
    {E_NOINTERFACE, "E_NOINTERFACE", "an object is not of the kind needed"},
    {E_POINTER, "E_POINTER", "a needed object is missing"},
    {E_ABORT, "E_ABORT", "the work was aborted"},
    {E_FAIL, "E_FAIL", "an unspecified failure"},
    {E_UNEXPECTED, "E_UNEXPECTED", "an unexpected failure"},
    {E_PENDING, "E_PENDING", "the data is not available yet"},
    {E_ACCESSDENIED, "E_ACCESSDENIED", "access is denied"},
    {E_HANDLE, "E_HANDLE", "a handle is not valid"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "out of memory"},
    {E_INVALIDARG, "E_INVALIDARG", "a value is not valid"},
    {E_NOTFOUND, "E_NOTFOUND", "something needed was not found"},
    {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE", "the module does not make the filter class"},
    {STG_E_READFAULT, "STG_E_READFAULT", "the data cannot be read"},
    {STG_E_WRITEFAULT, "STG_E_WRITEFAULT", "the data cannot be written"},
    {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL", "the disk is full"},
    {HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "ERROR_INVALID_DATA", "the data is damaged or not valid"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND", "a file was not found"},
    {HRESULT_FROM_WIN32(ERROR_CANCELLED), "ERROR_CANCELLED", "the job was cancelled"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND", "a module was not found"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND", "a module lacks an entry point"},
    {XML_E_MALFORMED, "XML_E_MALFORMED", "malformed XML"},
    {XML_E_DTD_PROHIBITED, "XML_E_DTD_PROHIBITED", "a DTD (DOCTYPE) is not allowed"},
    {XML_E_LIMIT, "XML_E_LIMIT", "XML beyond the limits"},
    {XML_E_XPATH, "XML_E_XPATH", "an XPath query failed"},
    {XML_E_UNBOUND_PREFIX, "XML_E_UNBOUND_PREFIX", "malformed XML: a namespace prefix is not declared"},
    {XML_E_EMPTY, "XML_E_EMPTY", "an XML document is empty"},
    {XML_E_WRONG_NODE, "XML_E_WRONG_NODE", "an XML operation on the wrong kind of node"},
    {E_PRINTTICKET_FORMAT, "E_PRINTTICKET_FORMAT", "a PrintTicket is not valid"},
    {E_PRINTCAPABILITIES_FORMAT, "E_PRINTCAPABILITIES_FORMAT", "a PrintCapabilities document is not valid"},
    {E_DELTA_PRINTTICKET_FORMAT, "E_DELTA_PRINTTICKET_FORMAT", "a PrintTicket is not valid"},
};

}  // namespace

std::string DescribeHresult(HRESULT hr) {
  // The document fault behind the code, when the thread's last parse failed:
  // a failed load comes back as E_FAIL.
  const xmlimpl::ParseFault& parse = xmlimpl::LastParseFault();
  // The parse fault counts only if that parse failed and hr is its own code or the general E_FAIL.
  // After a parse that failed with XML_E_LIMIT, E_FAIL gets the parse description, while E_POINTER
  // keeps its table words.
  const bool fromParse = FAILED(parse.code) && (hr == parse.code || hr == E_FAIL);
  char number[16];
  // "0x", eight digits and the terminator take 11 of the 16 bytes.
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
  // The PrintTicket provider's own message, for its format codes.
  const std::string& provider = ptprovider::LastErrorMessage();
  // An empty provider message leaves the table words in place.
  const bool fromProvider = !provider.empty() && (hr == E_PRINTTICKET_FORMAT || hr == E_DELTA_PRINTTICKET_FORMAT ||
                                                  hr == E_PRINTCAPABILITIES_FORMAT);
  // The parse fault comes first, then the provider's message, then the table words. Both
  // replacements need a matching row, so a code without one gets neither.
  for (const CodeText& c : kCodes)
    if (c.hr == hr)
      return std::string(c.name) + " (" + number + "): " +
             (fromParse ? xmlimpl::DescribeParseFault(parse) : fromProvider ? provider : c.words);
  // The sign of the code picks the wording: 0x00000005 reads "a result without a name here", and a
  // negative code reads "a failure" instead.
  return std::string(number) + (FAILED(hr) ? ": a failure" : ": a result") + " without a name here";
}

}  // namespace xpshost
