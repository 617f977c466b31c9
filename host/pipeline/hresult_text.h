// The result codes a job failure may carry, in words, for messages.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace xpshost {

// The code's name and number and what it means in words: "ERROR_INVALID_DATA
// (0x8007000D): the data is damaged or not valid"; "0x8007001F: a failure
// without a name here". An XML code, or E_FAIL, that follows a failed parse on
// the calling thread (a filter reports its failure on its own thread) says
// what was wrong with the document and where: "XML_E_MALFORMED (0xC00CE501):
// malformed XML at line 3: Opening and ending tag mismatch: a line 2 and r".
// A PrintTicket format code after a failed call of the provider on the
// thread gives the provider's message: "E_DELTA_PRINTTICKET_FORMAT
// (0x80040005): the delta ticket is not a valid PrintTicket: root element is
// not a PrintTicket of the Print Schema framework".
std::string DescribeHresult(HRESULT hr);

}  // namespace xpshost
