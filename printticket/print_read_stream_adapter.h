// An IStream over a part's IPrintReadStream, for loading the user's default
// PrintTicket into a DOM. Read-only: writing and the storage methods answer
// E_NOTIMPL.
#pragma once

#include "platform/com/com.h"
#include "platform/pipeline/pipeline.h"

// Creates an adapter over `stream` (kept, AddRef) into *out (a new reference;
// set null first). Its modification, creation and access times are now.
// E_POINTER; E_OUTOFMEMORY; a failure of the clock.
HRESULT CreatePrintReadStreamAdapter(IPrintReadStream* stream, IStream** out);
