// Helpers of the provider's tests: streams over text, and XPath over results
// with libxml2 (prefixes psf, psk, xsi, xsd, ns0000 bound to their namespaces).
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "platform/ptprovider/prntvpt.h"
#include "platform/ptprovider/ticket_xml.h"

namespace ptprovider_testing {

inline CComPtr<IStream> StreamOf(const std::string& text) {
  CComPtr<IStream> s;
  CreateStreamOnBytes(text.data(), text.size(), &s);
  return s;
}

inline CComPtr<IStream> EmptyStream() {
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  return s;
}

inline std::string TextOf(IStream* s) {
  LARGE_INTEGER zero{0};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buffer[4096];
  ULONG n = 0;
  while (SUCCEEDED(s->Read(buffer, sizeof buffer, &n)) && n) out.append(buffer, n);
  return out;
}

inline std::string Utf8(BSTR b) {
  std::string out;
  for (UINT i = 0; b && i < SysStringLen(b); ++i) out.push_back(b[i] < 0x80 ? static_cast<char>(b[i]) : '?');
  return out;
}

// The string value of an XPath expression over `xml` ("" when unparsable).
inline std::string XPath(const std::string& xml, const std::string& expression) {
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return "";
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  const std::pair<const char*, const char*> ns[] = {{"psf", kPsfNamespaceUtf8}, {"psk", kPskNamespaceUtf8},
      {"xsi", kXsiNamespaceUtf8}, {"xsd", kXsdNamespaceUtf8}, {"ns0000", kPrivateKeywordsNamespaceUtf8}};
  for (const auto& n : ns)
    xmlXPathRegisterNs(ctx, reinterpret_cast<const xmlChar*>(n.first), reinterpret_cast<const xmlChar*>(n.second));
  std::string wrapped = "string(" + expression + ")";
  xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(wrapped.c_str()), ctx);
  std::string out = r && r->stringval ? reinterpret_cast<const char*>(r->stringval) : "";
  xmlXPathFreeObject(r);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

// XPath of the option name of a root feature psk:<feature>.
inline std::string OptionOf(const std::string& xml, const std::string& feature) {
  return XPath(xml, "/psf:PrintTicket/psf:Feature[@name='psk:" + feature + "']/psf:Option/@name");
}

// The integer value of ScoredProperty psk:<property> of the option of psk:<feature>.
inline std::string ScoredOf(const std::string& xml, const std::string& feature, const std::string& property) {
  return XPath(xml, "/psf:PrintTicket/psf:Feature[@name='psk:" + feature +
                        "']/psf:Option/psf:ScoredProperty[@name='psk:" + property + "']/psf:Value");
}

// A PrintTicket whose root binds the keywords namespace to `psk` and the
// private namespace to `priv`, holding `body`.
inline std::string Ticket(const std::string& body, const std::string& psk = "psk",
                          const std::string& priv = "ns0000") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket version=\"1\" xmlns:psf=\"" +
         std::string(kPsfNamespaceUtf8) + "\" xmlns:" + psk + "=\"" + kPskNamespaceUtf8 +
         "\" xmlns:" + priv + "=\"" + kPrivateKeywordsNamespaceUtf8 +
         "\" xmlns:xsi=\"" + kXsiNamespaceUtf8 + "\" xmlns:xsd=\"" + kXsdNamespaceUtf8 + "\">" + body + "</psf:PrintTicket>";
}

// An open provider, closed at the end of the scope.
class Provider {
 public:
  explicit Provider(const WCHAR* name = kPTDefaultPrinterName) { hr_ = PTOpenProvider(name, 1, &h_); }
  ~Provider() {
    if (h_) PTCloseProvider(h_);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  HPTPROVIDER get() const { return h_; }
  HRESULT status() const { return hr_; }

  // Merges and returns the result text; *hr receives the result code.
  std::string Merge(const std::string& base, const std::string* delta, EPrintTicketScope scope,
                    HRESULT* hr, std::string* message = nullptr) const {
    CComPtr<IStream> b = StreamOf(base), d = delta ? StreamOf(*delta) : CComPtr<IStream>(), out = EmptyStream();
    CComBSTR error;
    *hr = PTMergeAndValidatePrintTicket(h_, b, d, scope, out, &error);
    if (message) *message = Utf8(error);
    return TextOf(out);
  }
  std::string Capabilities(const std::string* ticket, HRESULT* hr) const {
    CComPtr<IStream> t = ticket ? StreamOf(*ticket) : CComPtr<IStream>(), out = EmptyStream();
    CComBSTR error;
    *hr = PTGetPrintCapabilities(h_, t, out, &error);
    return TextOf(out);
  }
  std::string DefaultTicket() const {
    CComPtr<IStream> out = EmptyStream();
    PTGetDefaultPrintTicket(h_, out, nullptr);
    return TextOf(out);
  }

 private:
  HPTPROVIDER h_ = nullptr;
  HRESULT hr_ = E_FAIL;
};

}  // namespace ptprovider_testing
