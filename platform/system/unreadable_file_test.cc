// Every loader of the platform layer that opens a file by name reports a file
// the process may not read as access denied, not as missing or as a bare
// failure: a print server's users need to know which of the two to mend.
#include <gtest/gtest.h>

#include "platform/ptprovider/prntvpt.h"
#include "platform/system/last_error.h"
#include "platform/system/modules.h"
#include "platform/system/unreadable_file_testing.h"
#include "platform/xml/msxml.h"

namespace {

using unreadable_testing::RunUnableToRead;
using unreadable_testing::UnreadableFile;

std::u16string Wide(const std::string& path) { return std::u16string(path.begin(), path.end()); }

HRESULT LoadDocument(const std::string& path) {
  CComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IXMLDOMDocument2),
                                reinterpret_cast<void**>(&doc));
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  return doc->load(CComVariant(Wide(path).c_str()), &ok);
}

HRESULT RegisterPrinter(const std::string& path) {
  CComBSTR error;
  HRESULT hr = PTRegisterPrinter(u"unreadable", Wide(path).c_str(), &error);
  PTUnregisterPrinter(u"unreadable");
  return hr;
}

HRESULT LoadModule(const std::string& path) {
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module) {
    FreeLibrary(module);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(GetLastError());
}

TEST(UnreadableFile, LoadersReportAccessDenied) {
  struct Case {
    const char* what;
    const char* name;
    const char* content;
    HRESULT (*load)(const std::string& path);
  } cases[] = {
      {"DOM document", "ticket.xml", "<a/>", LoadDocument},
      {"printer description", "printer.ppd", "*PPD-Adobe: \"4.3\"\n", RegisterPrinter},
      {"module", "denied.so", "not a module", LoadModule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnreadableFile file(c.name, c.content);
    ASSERT_FALSE(file.path().empty());
    unreadable_testing::ChildResult r = RunUnableToRead(file.path(), [&] { return c.load(file.path()); });
    if (!r.ran) GTEST_SKIP() << r.why;
    EXPECT_EQ(r.hr, E_ACCESSDENIED) << std::hex << r.hr << " " << r.why;
  }
}

}  // namespace
