// COM basics for the filter code: HRESULTs, GUIDs, IUnknown, BSTR, VARIANT,
// streams, apartments and task memory. Names and result codes follow the
// conventions the filter code relies on; text is UTF-16 (WCHAR = char16_t).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

// ---------------------------------------------------------------------------
// Scalar types
// ---------------------------------------------------------------------------
typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t UINT64;
typedef uint32_t LCID;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* BSTR;  // length-prefixed, zero-terminated UTF-16; see SysAllocString
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* HGLOBAL;
typedef uintptr_t ULONG_PTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#define STDMETHODCALLTYPE
#define STDMETHOD(name) virtual HRESULT name
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

// ---------------------------------------------------------------------------
// Result codes
// ---------------------------------------------------------------------------
constexpr HRESULT MakeHresult(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_PENDING = MakeHresult(0x8000000A);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHresult(0x80030001);
constexpr HRESULT STG_E_SEEKERROR = MakeHresult(0x80030019);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHresult(0x80030070);
constexpr HRESULT STG_E_READFAULT = MakeHresult(0x8003001E);
constexpr HRESULT STG_E_WRITEFAULT = MakeHresult(0x8003001D);
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = MakeHresult(0x8007007A);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);

// Win32 error codes the filters meet.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_PRINTER_NAME = 1801;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANCELLED = 1223;

constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
  return static_cast<HRESULT>(e) <= 0 ? static_cast<HRESULT>(e)
                                      : static_cast<HRESULT>((e & 0x0000FFFFu) | 0x80070000u);
}
constexpr HRESULT E_NOTFOUND = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);  // 0x80070490

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern const GUID GUID_NULL;

// Formats a GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case hex).
// `out` must hold `cch` characters; returns the characters written including
// the terminator, or 0 when cch < 39.
int StringFromGUID2(REFGUID guid, LPWSTR out, int cch);
// Parses the braced form above; returns E_INVALIDARG on any other text.
HRESULT CLSIDFromString(LPCWSTR text, GUID* out);
// A random (version 4) GUID.
HRESULT CoCreateGuid(GUID* out);

// Associates an interface type with its IID so that templates can find it.
template <class T> struct InterfaceId;
#define COM_INTERFACE_ID(Interface, iidVariable)                        \
  extern const IID iidVariable;                                         \
  template <> struct InterfaceId<Interface> {                          \
    static const IID& Get() { return iidVariable; }                     \
  }
#define __uuidof(Interface) (InterfaceId<Interface>::Get())

// ---------------------------------------------------------------------------
// IUnknown and owning smart pointer
// ---------------------------------------------------------------------------
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
COM_INTERFACE_ID(IUnknown, IID_IUnknown);

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
COM_INTERFACE_ID(IClassFactory, IID_IClassFactory);

inline LONG InterlockedIncrement(std::atomic<LONG>* v) { return v->fetch_add(1) + 1; }
inline LONG InterlockedDecrement(std::atomic<LONG>* v) { return v->fetch_sub(1) - 1; }

// Owning interface pointer: AddRef on store, Release on replace and
// destruction. `Attach`/`Detach` move an already-counted reference.
template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T* p) : p_(p) {  // NOLINT: implicit like the usual COM helper
    if (p_) p_->AddRef();
  }
  CComPtr(const CComPtr& o) : CComPtr(o.p_) {}
  CComPtr(CComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~CComPtr() { Release(); }
  CComPtr& operator=(T* p) {
    if (p != p_) {
      if (p) p->AddRef();
      T* old = p_;
      p_ = p;
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p_; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }

  void Release() {
    T* old = p_;
    p_ = nullptr;
    if (old) old->Release();
  }
  void Attach(T* p) {
    Release();
    p_ = p;
  }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Address for an out parameter; the pointer must be empty.
  T** operator&() { return &p_; }
  T** GetAddressOf() { return &p_; }
  T* operator->() const { return p_; }
  operator T*() const { return p_; }
  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Queries `source` for T and stores the result (owned).
  HRESULT QueryFrom(IUnknown* source) {
    Release();
    if (!source) return E_POINTER;
    return source->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&p_));
  }
  // Hands a new reference to *out (which may be null).
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p_) return E_POINTER;
    return p_->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(out));
  }

 private:
  T* p_ = nullptr;
};

// Reference-counted implementation helper: derive from the interface(s) and
// from this, and answer QueryInterface yourself.
class CRefCounted {
 public:
  ULONG AddRefImpl() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // Returns the new count; deletes `self` at zero.
  template <class Self>
  ULONG ReleaseImpl(Self* self) {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete self;
    return static_cast<ULONG>(n);
  }

 private:
  std::atomic<LONG> refs_{1};
};

// An object answering IUnknown and one interface I, reference counted:
// derive from it and implement I's own methods. Created with a count of 1.
template <class I>
class CSingleInterfaceObject : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == __uuidof(I)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.AddRefImpl(); }
  ULONG Release() override { return refs_.ReleaseImpl(this); }
  virtual ~CSingleInterfaceObject() = default;

 private:
  CRefCounted refs_;
};

// ---------------------------------------------------------------------------
// BSTR
// ---------------------------------------------------------------------------
// Length-prefixed UTF-16: a 32-bit byte count stands before the characters and
// a zero character after them. A null BSTR reads as the empty text.
BSTR SysAllocString(const WCHAR* text);
BSTR SysAllocStringLen(const WCHAR* text, UINT cch);  // text may be null: zeroed
BSTR SysAllocStringByteLen(const char* bytes, UINT cb);
// Replaces *bstr with a copy of text; returns FALSE when out of memory.
BOOL SysReAllocString(BSTR* bstr, const WCHAR* text);
BOOL SysReAllocStringLen(BSTR* bstr, const WCHAR* text, UINT cch);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// Length of a zero-terminated UTF-16 text (wcslen over char16_t).
size_t WcsLen(const WCHAR* text);
// Three-way compare of zero-terminated UTF-16 texts by code unit.
int WcsCmp(const WCHAR* a, const WCHAR* b);

// Owning BSTR holder.
class CComBSTR {
 public:
  CComBSTR() = default;
  explicit CComBSTR(const WCHAR* text) : s_(text ? SysAllocString(text) : nullptr) {}
  CComBSTR(const WCHAR* text, UINT cch) : s_(SysAllocStringLen(text, cch)) {}
  CComBSTR(const CComBSTR& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
  CComBSTR(CComBSTR&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  ~CComBSTR() { SysFreeString(s_); }
  CComBSTR& operator=(CComBSTR o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  BSTR* operator&() { return &s_; }
  operator BSTR() const { return s_; }
  BSTR Get() const { return s_; }
  UINT Length() const { return SysStringLen(s_); }
  void Attach(BSTR s) {
    SysFreeString(s_);
    s_ = s;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  void Empty() { Attach(nullptr); }

 private:
  BSTR s_ = nullptr;
};

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    BYTE bVal;
    signed char cVal;
    float fltVal;
    double dblVal;
    double date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};
typedef VARIANT VARIANTARG;

void VariantInit(VARIANT* v);
// Frees the BSTR or releases the interface the variant holds; leaves VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy: a new BSTR, an AddRef'd interface.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Conversions between the numeric types, VT_BOOL and VT_BSTR (decimal text).
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;
// Compares two BSTRs by code unit (no flags: case-sensitive). A null BSTR
// equals the empty text.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags);

// Owning VARIANT holder.
class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const CComVariant& o) {
    VariantInit(this);
    VariantCopy(this, &o);
  }
  explicit CComVariant(const WCHAR* text) {
    VariantInit(this);
    vt = VT_BSTR;
    bstrVal = SysAllocString(text);
  }
  explicit CComVariant(IUnknown* unk) {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unk;
    if (unk) unk->AddRef();
  }
  explicit CComVariant(LONG v) {
    VariantInit(this);
    vt = VT_I4;
    lVal = v;
  }
  explicit CComVariant(bool v) {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant& operator=(const CComVariant& o) {
    if (this != &o) {
      VariantClear(this);
      VariantCopy(this, &o);
    }
    return *this;
  }
  ~CComVariant() { VariantClear(this); }
  HRESULT Clear() { return VariantClear(this); }
};

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------
struct LARGE_INTEGER {
  LONGLONG QuadPart;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
};
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
constexpr DWORD LOCK_WRITE = 1;

struct STATSTG {
  LPWSTR pwcsName;  // CoTaskMemAlloc'ed, freed by the caller
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  // Reads up to cb bytes; *read (when given) receives the count. 0 bytes at the end.
  virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG cb, ULONG* written) = 0;
};
COM_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;
};
COM_INTERFACE_ID(IStream, IID_IStream);

// A growable memory stream. `global` must be null (our memory streams own their
// storage); deleteOnRelease is accepted and ignored.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL deleteOnRelease, IStream** out);
// A read-only memory stream over a copy of the given bytes.
HRESULT CreateStreamOnBytes(const void* bytes, size_t size, IStream** out);
// Reads a whole stream from its current position into `out`.
HRESULT ReadWholeStream(ISequentialStream* stream, void (*sink)(void* ctx, const void*, size_t),
                        void* ctx);

// ---------------------------------------------------------------------------
// Apartments, class creation, task memory, time
// ---------------------------------------------------------------------------
enum COINIT : DWORD { COINIT_MULTITHREADED = 0, COINIT_APARTMENTTHREADED = 2 };
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD CLSCTX_ALL = 0x17;

// Per-thread apartment count: S_OK on the first call of a thread, S_FALSE on
// nested calls of the same model, RPC_E_CHANGED_MODE for the other model.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();

// Creates an object of a registered class. The XML layer registers
// CLSID_DOMDocument60 and CLSID_SAXXMLReader60.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
typedef HRESULT (*CoClassCreator)(REFIID iid, void** out);
// Registers (or with a null creator, removes) the creator of a class.
void CoRegisterCreator(REFCLSID clsid, CoClassCreator creator);

void* CoTaskMemAlloc(size_t cb);
void* CoTaskMemRealloc(void* p, size_t cb);
void CoTaskMemFree(void* p);

// Current UTC time as 100 ns ticks since 1601-01-01.
HRESULT CoFileTimeNow(FILETIME* out);
