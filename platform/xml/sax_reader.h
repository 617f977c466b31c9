// The SAX reader object behind CLSID_SAXXMLReader60.
#pragma once

#include "platform/xml/msxml.h"

namespace xmlimpl {

// Creates a reader and queries it for `iid`; the creator registered for the class.
HRESULT CreateSaxReader(REFIID iid, void** out);

}  // namespace xmlimpl
