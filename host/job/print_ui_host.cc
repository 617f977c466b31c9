/*
 * Collects custom user-interface requests as filters send them and runs them later, on the thread
 * that asks. A notify object hands out channels, and a channel only copies the bytes it is sent
 * into the State they share with the host. RunRequests then takes the whole list, has
 * ParseCustomUiRequest turn each document into a module, an entry point and a text, and calls that
 * entry point; DropRequests empties the list instead. The mutex in State guards the list between
 * sending and running threads.
 */
#include "host/job/print_ui_host.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <new>

#include "host/pipeline/utf.h"
#include "platform/system/modules.h"
#include "platform/xml/xml_parser.h"

namespace xpshost {

// Held by shared_ptr in the host, its notify objects and their channels, so a channel that
// outlives the host still has a list to write to. The folder is set in the host's constructor and
// only read afterwards.
struct PrintUiHost::State {
  std::string folder;
  std::mutex mutex;
  std::vector<std::vector<BYTE>> requests;  // the documents as sent
};

namespace {

typedef const WCHAR* (*CustomUiEntry)(const WCHAR* text);

// Matches on local name and namespace, whatever prefix the document uses. An element in no
// namespace has a null ns and never matches.
bool Is(const xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 &&
         node->ns && std::strcmp(reinterpret_cast<const char*>(node->ns->href), kAsyncUiRequestNamespace) == 0;
}

// A null parent gives null, so calls can be nested and a level missing anywhere yields null at the
// end. Of several matches the first counts.
const xmlNode* Child(const xmlNode* parent, const char* name) {
  for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (Is(c, name)) return c;
  return nullptr;
}

// A missing attribute and an empty one both give an empty string. libxml2 returns an allocated
// copy, hence the xmlFree.
std::string Attribute(const xmlNode* node, const char* name) {
  xmlChar* v = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

class CChannel final : public CSingleInterfaceObject<IPrintAsyncNotifyChannel> {
 public:
  explicit CChannel(std::shared_ptr<PrintUiHost::State> state) : state_(std::move(state)) {}
  HRESULT SendNotification(IPrintAsyncNotifyDataObject* data) override {
    if (!data) return E_POINTER;
    BYTE* bytes = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    HRESULT hr = data->AcquireData(&bytes, &size, &type);
    if (FAILED(hr)) return hr;
    // The copy can throw, and an exception must not leave a COM method; catching it also lets
    // ReleaseData run.
    try {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->requests.emplace_back(bytes, bytes + size);
    } catch (...) {
      hr = E_OUTOFMEMORY;
    }
    data->ReleaseData();
    return hr;
  }
  HRESULT CloseChannel(IPrintAsyncNotifyDataObject*) override { return S_OK; }

 private:
  std::shared_ptr<PrintUiHost::State> state_;
};

class CNotify final : public CSingleInterfaceObject<IPrintAsyncNotify> {
 public:
  explicit CNotify(std::shared_ptr<PrintUiHost::State> state) : state_(std::move(state)) {}
  HRESULT CreatePrintAsyncNotifyChannel(ULONG, PrintAsyncNotificationType* type, PrintAsyncNotifyUserFilter,
                                        PrintAsyncNotifyConversationStyle, IPrintAsyncNotifyCallback*,
                                        IPrintAsyncNotifyChannel** channel) override {
    if (!channel) return E_POINTER;
    *channel = nullptr;
    if (!type) return E_INVALIDARG;
    *channel = new (std::nothrow) CChannel(state_);
    return *channel ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::shared_ptr<PrintUiHost::State> state_;
};

}  // namespace

bool ParseCustomUiRequest(const BYTE* data, size_t size, CustomUiRequest* request, std::string* fault) {
  std::u16string text;
  // Joins little-endian pairs: 3C 00 becomes 0x003C, '<'. The i + 1 bound leaves out an odd last
  // byte, and the first NUL ends the text, so padding is not parsed.
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  const std::string xml = Utf16ToUtf8(text);
  // The XML layer's one parse: no DTD (refused before it is read), its limits.
  xmlDoc* doc = nullptr;
  xmlimpl::ParseFault why;
  // The text is UTF-8 by now, but its declaration may still say utf-16; XML_PARSE_IGNORE_ENC keeps
  // the parser from following it.
  HRESULT hr = xmlimpl::ParseXmlTree(xml.data(), xml.size(), XML_PARSE_IGNORE_ENC, &doc, &why);
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> owner(doc, xmlFreeDoc);
  if (hr == XML_E_DTD_PROHIBITED) {
    *fault = "the user-interface request declares a document type";
    return false;
  }
  if (FAILED(hr)) {
    *fault = "the user-interface request is not well-formed XML";
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc);
  const xmlNode* ui = Is(root, "asyncPrintUIRequest") ? Child(Child(Child(root, "v1"), "requestOpen"), "customUI") : nullptr;
  if (!ui) {
    *fault = "the user-interface request holds no customUI request";
    return false;
  }
  request->module = Attribute(ui, "dll");
  request->entryPoint = Attribute(ui, "entrypoint");
  // RunRequests appends this name to the folder, so it must be a bare file name. The ".." test
  // looks anywhere in it: "a..b.dll" is refused too.
  if (request->module.empty() || request->module.find('/') != std::string::npos ||
      request->module.find('\\') != std::string::npos || request->module.find("..") != std::string::npos ||
      request->entryPoint.empty()) {
    *fault = "the customUI request names no module of the modules folder: \"" + request->module + "\"";
    return false;
  }
  // Returns an allocated copy with entities resolved: "A&amp;B" in the document is "A&B" here.
  xmlChar* content = xmlNodeGetContent(ui);
  request->text = Utf8ToUtf16(content ? reinterpret_cast<const char*>(content) : "");
  xmlFree(content);
  return true;
}

PrintUiHost::PrintUiHost(std::string moduleFolder) : state_(std::make_shared<State>()) {
  state_->folder = std::move(moduleFolder);
}

PrintUiHost::~PrintUiHost() = default;

HRESULT PrintUiHost::CreateNotify(IPrintAsyncNotify** notify) {
  if (!notify) return E_POINTER;
  *notify = new (std::nothrow) CNotify(state_);
  return *notify ? S_OK : E_OUTOFMEMORY;
}

void PrintUiHost::DropRequests() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requests.clear();
}

bool PrintUiHost::RunRequests(std::string* fault) {
  std::vector<std::vector<BYTE>> requests;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Taking the list out lets the entry points run without the lock, so one that sends a new
    // request does not deadlock. Such a request waits for the next call.
    requests.swap(state_->requests);
  }
  bool ok = true;
  for (const std::vector<BYTE>& bytes : requests) {
    CustomUiRequest request;
    // A failure is noted and the loop goes on; with several failures *fault keeps the last one.
    std::string why;
    if (!ParseCustomUiRequest(bytes.data(), bytes.size(), &request, &why)) {
      *fault = why;
      ok = false;
      continue;
    }
    const std::u16string path = Utf8ToUtf16(state_->folder + "/" + request.module);
    HMODULE module = LoadLibraryW(path.c_str());
    auto entry = module ? reinterpret_cast<CustomUiEntry>(GetProcAddress(module, request.entryPoint.c_str())) : nullptr;
    if (!entry) {
      *fault = "the customUI request's " + request.module + " " + request.entryPoint + " cannot be found in " +
               state_->folder;
      ok = false;
    } else {
      entry(request.text.c_str());
    }
    // Only after the entry point has returned, as its code lives in the module. A module that
    // lacks the entry point is released here as well.
    if (module) FreeLibrary(module);
  }
  return ok;
}

}  // namespace xpshost
