// Names of the result codes a job failure may carry, for messages.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace xpshost {

// "E_FAIL (0x80004005)", or "0x8007001F" for a code without a name here.
std::string DescribeHresult(HRESULT hr);

}  // namespace xpshost
