/*
 * Packs four texts into one length-prefixed parameter, wraps that in an XML request, and on the
 * receiving side unpacks it to start a program. Data runs from BuildUiRequestParameter through
 * BuildUiRequestDocument into CUiRequestData; StartManualDuplex then takes the unescaped
 * parameter, parses it, checks the program name and waits for the child process. The limits fit
 * together: a document of at most 1023 UTF-16 units plus a closing zero fills the 2048-byte buffer
 * exactly.
 */
#include "filters/rip/manual_duplex.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/system/modules.h"
#include "platform/system/path_text.h"

extern char** environ;

const PrintAsyncNotificationType kManualDuplexNotificationType = {
    0xF6853F92, 0xEB31, 0x4E23, {0xB6, 0xE7, 0xFD, 0x69, 0x05, 0x61, 0x53, 0xF0}};

namespace {

constexpr size_t kMaxParameter = 259;
constexpr size_t kMaxDocument = 1023;
constexpr size_t kRequestBytes = 2048;
// The language of the program's messages: English (United States).
constexpr int kSystemLanguage = 0x0409;

std::u16string Decimal(size_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Each input unit is replaced once and the output is not scanned again, so the "&" of an added
// entity is not escaped a second time.
std::u16string Escaped(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::u16string Wide(const char* text) { return WidePath(text); }

// This module's folder, with its separator.
std::string OwnFolder() {
  // The address of a function in this module identifies the module, whichever host loaded it. The
  // reference count is left unchanged, so there is no handle to free.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&StartManualDuplex), &self))
    return std::string();
  WCHAR path[260] = {};
  DWORD n = GetModuleFileNameW(self, path, 260);
  // A length that fills the buffer means the path may be cut, and a cut path could name another
  // folder.
  if (n == 0 || n >= 260) return std::string();
  std::string folder = NarrowPath(path);
  // Without a slash, rfind gives npos and npos + 1 is 0, so the folder is empty and
  // StartManualDuplex starts nothing.
  return folder.substr(0, folder.rfind('/') + 1);
}

}  // namespace

HRESULT BuildUiRequestParameter(const ManualDuplexRequest& r, std::u16string* parameter) {
  // The lengths let fields contain spaces. Program "md", printer "Office 2", an empty module and
  // list "/list" give "2 md 8 Office 2 0  /list", with two spaces around the empty module. The
  // list path comes last and needs no length.
  std::u16string p = Decimal(r.program.size()) + u" " + r.program + u" " + Decimal(r.printerName.size()) + u" " +
                     r.printerName + u" " + Decimal(r.duplexModule.size()) + u" " + r.duplexModule + u" " +
                     r.fileList;
  if (p.size() > kMaxParameter) return E_INVALIDARG;
  *parameter = p;
  return S_OK;
}

// Fields are stored as they are read, so the request may be partly filled when the result is
// false.
bool ParseUiRequestParameter(const std::u16string& text, ManualDuplexRequest* request) {
  size_t at = 0;
  std::u16string* fields[3] = {&request->program, &request->printerName, &request->duplexModule};
  for (std::u16string* field : fields) {
    const size_t space = text.find(u' ', at);
    if (space == std::u16string::npos || space == at) return false;
    size_t length = 0;
    for (size_t i = at; i < space; ++i) {
      // Testing length before the multiplication keeps it at 259 * 10 + 9 = 2599 at most, so a
      // long run of digits cannot overflow.
      if (text[i] < u'0' || text[i] > u'9' || length > kMaxParameter) return false;
      length = length * 10 + static_cast<size_t>(text[i] - u'0');
    }
    const size_t start = space + 1;
    // The field and the space after it lie within the text.
    if (length > kMaxParameter || length >= text.size() || start + length >= text.size() ||
        text[start + length] != u' ')
      return false;
    *field = text.substr(start, length);
    // Steps over the separator: in "2 md 1 p ..." start is 2 and length is 2, so at becomes 5, the
    // first digit of the next length.
    at = start + length + 1;
  }
  request->fileList = text.substr(at);
  return !request->fileList.empty();
}

HRESULT BuildUiRequestDocument(const std::u16string& parameter, std::u16string* document) {
  std::u16string d = u"<?xml version=\"1.0\" encoding=\"utf-16\"?><asyncPrintUIRequest xmlns=\"" +
                     Wide(kAsyncUiRequestNamespace) +
                     u"\" xmlns:myco=\"http://schemas.ombra.example/ombra/printing/manualduplex\"><v1><requestOpen>"
                     u"<customUI dll=\"PIPERIP.DLL\" entrypoint=\"StartManualDuplex\" bidi=\"false\">" +
                     Escaped(parameter) + u"</customUI></requestOpen></v1></asyncPrintUIRequest>";
  // Measured after escaping, where one quote takes six characters, so a parameter within its own
  // limit can still be refused here.
  if (d.size() > kMaxDocument) return E_INVALIDARG;
  *document = d;
  return S_OK;
}

bool ProgramNameAllowed(const std::u16string& name) {
  return !name.empty() && name.find(u'/') == std::u16string::npos && name.find(u'\\') == std::u16string::npos &&
         name.find(u"..") == std::u16string::npos;
}

int RunManualDuplexProgram(const std::string& programPath, const ManualDuplexRequest& r) {
  std::vector<std::string> args = {programPath, NarrowPath(r.printerName.c_str()), NarrowPath(r.duplexModule.c_str()),
                                   std::to_string(kSystemLanguage), NarrowPath(r.fileList.c_str())};
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must be complete before this loop and
  // stay unchanged until posix_spawn returns.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The program answers the terminal's signals whatever this thread blocks.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // A child inherits ignored signals as well as the blocked mask, so both signals are reset to
  // their default action and the mask is emptied.
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, programPath.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal may interrupt the wait while the child still runs; giving up then would leave the
  // child unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // A program ended by a signal also gives -1, the same result as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CUiRequestData::CUiRequestData(const std::u16string& document)
    : data_(kRequestBytes, 0), type_(kManualDuplexNotificationType) {
  // The cap is 2048 / 2 - 1 = 1023 units. The buffer starts zeroed, so the last unit stays zero
  // and ends the text.
  const size_t units = std::min(document.size(), kRequestBytes / sizeof(WCHAR) - 1);
  for (size_t i = 0; i < units; ++i) {
    // Low byte first, whatever the host's byte order: "<" (0x003C) is stored as 3C 00.
    data_[2 * i] = static_cast<BYTE>(document[i] & 0xFF);
    data_[2 * i + 1] = static_cast<BYTE>(document[i] >> 8);
  }
  status_ = S_OK;
}

HRESULT CUiRequestData::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPrintAsyncNotifyDataObject) {
    *out = static_cast<IPrintAsyncNotifyDataObject*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CUiRequestData::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CUiRequestData::Release() {
  // The count is kept in a local because refs_ no longer exists after the delete.
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CUiRequestData::AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) {
  if (FAILED(status_)) return status_;
  if (!data || !size || !type) return E_INVALIDARG;
  *data = data_.data();
  *size = static_cast<ULONG>(data_.size());
  *type = &type_;
  // The caller gets pointers into this object, so the added reference keeps them valid until the
  // matching ReleaseData.
  AddRef();
  return S_OK;
}

HRESULT CUiRequestData::ReleaseData() {
  // Read before Release, which may delete this object.
  const HRESULT status = status_;
  Release();
  return status;
}

HRESULT CAsyncNotifyCallback::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPrintAsyncNotifyCallback) {
    *out = static_cast<IPrintAsyncNotifyCallback*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CAsyncNotifyCallback::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CAsyncNotifyCallback::Release() {
  LONG n = --refs_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

const WCHAR* StartManualDuplex(const WCHAR* parameter) {
  // Static, so the returned pointer stays valid after the call.
  static const WCHAR kEmpty[] = u"";
  if (!parameter) return kEmpty;
  // Exceptions, such as a failed allocation, must not leave a function called through a C
  // interface.
  try {
    ManualDuplexRequest request;
    std::u16string text(parameter);
    if (!ParseUiRequestParameter(text, &request) || !ProgramNameAllowed(request.program)) return kEmpty;
    // The program lies beside this module; without its folder nothing runs.
    const std::string folder = OwnFolder();
    if (!folder.empty()) RunManualDuplexProgram(folder + NarrowPath(request.program.c_str()), request);
  } catch (...) {
  }
  return kEmpty;
}
