// Text helpers of the PrintTicket provider: BSTR messages and bounded reading
// and writing of byte streams.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace ptprovider {

// Stores a new BSTR of `message` in *out when out is given, and keeps it as
// the calling thread's last message either way.
void SetErrorMessage(BSTR* out, const std::string& message);

// The message of the calling thread's last call of the provider ("" when it
// gave none: it succeeded, or none was made). Whoever reports the failure
// code a filter returned can say what was wrong, though the filter dropped
// the message.
const std::string& LastErrorMessage();
// Forgets it: each call of the provider starts so.
void ForgetErrorMessage();

// Reads `stream` from its current position to its end into `out`. More than
// maxBytes bytes → E_OUTOFMEMORY (nothing kept); read failures are returned.
HRESULT ReadStreamLimited(IStream* stream, size_t maxBytes, std::string* out);
// Writes all of `bytes` at the stream's position; a short write → STG_E_MEDIUMFULL.
HRESULT WriteStreamAll(IStream* stream, const std::string& bytes);

}  // namespace ptprovider
