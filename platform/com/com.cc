/*
 * Gives non-Windows code the small part of COM and Automation it needs: GUID text, BSTRs, VARIANT
 * conversion, memory streams and class creation by id. The BSTR functions all rest on one block
 * layout, a byte count in front of the characters, and the VARIANT functions own their strings
 * through them. Numeric conversions go through a double, then a range check for the integer
 * targets. Streams keep their bytes in a private vector, while creators sit in a process-wide map
 * under a lock and must be registered before CoCreateInstance can find them. Apartment state is a
 * counter per thread.
 */
#include "platform/com/com.h"

#include <sys/random.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------
int StringFromGUID2(REFGUID g, LPWSTR out, int cch) {
  // The text is 38 characters plus the terminator, and the 39 returned counts both. A shorter
  // buffer gets nothing written and 0 back.
  if (!out || cch < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // The text is pure ASCII, so widening it one char at a time is exact; the 39th step copies the
  // terminator.
  for (int i = 0; i < 39; ++i) out[i] = static_cast<WCHAR>(text[i]);
  return 39;
}

static int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Matches the text against a fixed shape, braces and hyphens included, and gathers the digits into
// 16 bytes in reading order. `out` is written only once the whole text has matched.
HRESULT CLSIDFromString(LPCWSTR text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  uint8_t bytes[16];
  int nibble = 0;
  // A shorter text is safe to scan: its terminator is neither a hex digit nor a shape character,
  // so the loop returns there and reads no further.
  for (int i = 0; i < 38; ++i) {
    if (kShape[i] == 'X') {
      int d = HexDigit(text[i]);
      if (d < 0) return E_INVALIDARG;
      // Even digits start a byte and odd ones complete it: 'a' then 'd' gives 0xA0, then 0xAD. The
      // first of each pair assigns, so the array needs no clearing.
      if (nibble % 2 == 0)
        bytes[nibble / 2] = static_cast<uint8_t>(d << 4);
      else
        bytes[nibble / 2] |= static_cast<uint8_t>(d);
      ++nibble;
    } else if (text[i] != static_cast<WCHAR>(kShape[i])) {
      return E_INVALIDARG;
    }
  }
  if (text[38] != 0) return E_INVALIDARG;
  // The first three fields are numbers whose digits were read highest first, so they are put
  // together by shifts, whatever the machine's byte order. The last eight bytes are copied as they
  // stand.
  out->Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  out->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  out->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(out->Data4, bytes + 8, 8);
  return S_OK;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_POINTER;
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the rest is requested until all 16 are
  // there.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) return E_FAIL;
    got += static_cast<size_t>(n);
  }
  // Marks the GUID as a random one (version 4) of the standard variant: 0xF7 becomes 0x47 in byte
  // 6 and 0xB7 in byte 8. The other 122 bits stay random.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  out->Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  out->Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

// ---------------------------------------------------------------------------
// UTF-16 helpers
// ---------------------------------------------------------------------------
size_t WcsLen(const WCHAR* text) {
  if (!text) return 0;
  const WCHAR* p = text;
  while (*p) ++p;
  return static_cast<size_t>(p - text);
}

// Compares code unit by code unit, with no regard to case or language. A null pointer counts as an
// empty string, so null and "" are equal.
int WcsCmp(const WCHAR* a, const WCHAR* b) {
  static const WCHAR kEmpty[] = {0};
  if (!a) a = kEmpty;
  if (!b) b = kEmpty;
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return (*a < *b) ? -1 : (*a > *b ? 1 : 0);
}

// ---------------------------------------------------------------------------
// BSTR
// ---------------------------------------------------------------------------
namespace {
constexpr size_t kBstrPrefix = sizeof(uint32_t);
// Bounds the byte count, so it fits the 32-bit prefix and the block size cannot wrap.
constexpr size_t kMaxBstrBytes = 0x7FFFFFF0u;

// Returns a pointer just past the prefix, not the start of the block, so a BSTR must go back
// through SysFreeString and never straight to free. Three characters take 6 bytes of data in a
// block of 4 + 6 + 3 = 13. The data itself is left for the caller to fill.
BSTR AllocBytes(size_t cb) {
  if (cb > kMaxBstrBytes) return nullptr;
  // The prefix, the bytes, and a two-byte terminator (plus one for odd counts).
  auto* block = static_cast<char*>(std::malloc(kBstrPrefix + cb + 3));
  if (!block) return nullptr;
  uint32_t len = static_cast<uint32_t>(cb);
  std::memcpy(block, &len, sizeof len);
  char* data = block + kBstrPrefix;
  data[cb] = 0;
  data[cb + 1] = 0;
  data[cb + 2] = 0;
  return reinterpret_cast<BSTR>(data);
}
}  // namespace

// The length comes from `cch`, not from a terminator, so embedded zeros are kept. With a null
// `text` the string has the asked length and is filled with zeros.
BSTR SysAllocStringLen(const WCHAR* text, UINT cch) {
  size_t cb = size_t(cch) * sizeof(WCHAR);
  BSTR s = AllocBytes(cb);
  if (!s) return nullptr;
  if (text)
    std::memcpy(s, text, cb);
  else
    std::memset(s, 0, cb);
  return s;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  size_t n = WcsLen(text);
  // Checked before the cast to UINT, which would silently cut a longer length down.
  if (n > kMaxBstrBytes / sizeof(WCHAR)) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT cb) {
  BSTR s = AllocBytes(cb);
  if (!s) return nullptr;
  if (bytes)
    std::memcpy(s, bytes, cb);
  else
    std::memset(s, 0, cb);
  return s;
}

// The new string is made before the old one is freed. `text` may therefore point into the old
// string, and on failure `*bstr` is still valid and unchanged.
BOOL SysReAllocStringLen(BSTR* bstr, const WCHAR* text, UINT cch) {
  if (!bstr) return FALSE;
  BSTR s = SysAllocStringLen(text, cch);
  if (!s) return FALSE;
  SysFreeString(*bstr);
  *bstr = s;
  return TRUE;
}

// A null `text` counts as length 0 and leaves an empty string, whereas SysAllocString answers null
// with a null BSTR.
BOOL SysReAllocString(BSTR* bstr, const WCHAR* text) {
  if (!bstr) return FALSE;
  size_t n = WcsLen(text);
  if (n > kMaxBstrBytes / sizeof(WCHAR)) return FALSE;
  return SysReAllocStringLen(bstr, text, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(reinterpret_cast<char*>(bstr) - kBstrPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, reinterpret_cast<char*>(bstr) - kBstrPrefix, sizeof len);
  return len;
}

// An odd byte count is rounded down: 3 bytes make 1 character.
UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(WCHAR); }

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------
void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// Frees what the variant owns according to `vt`, so the variant must have been initialised before.
// Types other than strings and interfaces are simply zeroed. It ends as VT_EMPTY, so clearing it
// twice does no harm.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    default:
      break;
  }
  VariantInit(v);
  return S_OK;
}

// Builds the copy in `tmp` and touches `dest` last, so running out of memory leaves `dest` as it
// was. Strings are duplicated and interfaces gain a reference; other types are copied bit by bit.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  VARIANT tmp = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!tmp.bstrVal) return E_OUTOFMEMORY;
  } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
    // The reference is taken before `dest` is cleared: `dest` may hold the last one to this same
    // object.
    src->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = tmp;
  return S_OK;
}

namespace {
bool IsIntegral(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT: case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// The common step of the numeric conversions. An empty variant counts as 0; types not listed are a
// mismatch.
HRESULT ToDouble(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_EMPTY: *out = 0; return S_OK;
    case VT_I1: *out = v.cVal; return S_OK;
    case VT_I2: *out = v.iVal; return S_OK;
    case VT_I4: *out = v.lVal; return S_OK;
    case VT_INT: *out = v.intVal; return S_OK;
    case VT_I8: *out = static_cast<double>(v.llVal); return S_OK;
    case VT_UI1: *out = v.bVal; return S_OK;
    case VT_UI2: *out = v.uiVal; return S_OK;
    case VT_UI4: *out = v.ulVal; return S_OK;
    case VT_UINT: *out = v.uintVal; return S_OK;
    case VT_UI8: *out = static_cast<double>(v.ullVal); return S_OK;
    case VT_R4: *out = v.fltVal; return S_OK;
    case VT_R8: case VT_DATE: *out = v.dblVal; return S_OK;
    // Automation's true is -1, so a true boolean turned into VT_I2 gives -1, not 1.
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: {
      std::string s;
      // Only ASCII text can be a number or a truth word here; the first character above 0x7F ends
      // the attempt.
      for (UINT i = 0; i < SysStringLen(v.bstrVal); ++i) {
        WCHAR c = v.bstrVal[i];
        if (c > 0x7F) return DISP_E_TYPEMISMATCH;
        s.push_back(static_cast<char>(c));
      }
      size_t b = s.find_first_not_of(" \t\r\n");
      size_t e = s.find_last_not_of(" \t\r\n");
      // An empty, null or all-blank string is a mismatch, unlike an empty variant, which gives 0.
      if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
      s = s.substr(b, e - b + 1);
      if (s == "true" || s == "True" || s == "TRUE") { *out = -1; return S_OK; }
      if (s == "false" || s == "False" || s == "FALSE") { *out = 0; return S_OK; }
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // The number must use up the whole trimmed text: " 12 " gives 12, while "12px" is a
      // mismatch.
      if (!end || *end != 0) return DISP_E_TYPEMISMATCH;
      *out = d;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT FitInteger(double d, double lo, double hi, bool round, LONGLONG* out) {
  // A NaN would pass both range comparisons below, as each is false for it, so it is turned away
  // first.
  if (std::isnan(d)) return DISP_E_OVERFLOW;
  // Automation rounds half to even when converting to integers.
  double r = round ? std::nearbyint(d) : d;
  // The range is tested after rounding: for -128 to 127, 127.4 fits as 127, but 127.5 rounds to
  // 128 and overflows. 2.5 gives 2 and 3.5 gives 4.
  if (r < lo || r > hi) return DISP_E_OVERFLOW;
  *out = static_cast<LONGLONG>(r);
  return S_OK;
}
}  // namespace

// Builds the result in `out` and replaces `dest` only on success, so `dest` and `src` may be the
// same variant and a failed conversion leaves `dest` alone. `dest` must be initialised, since its
// old value is released.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (src->vt == vt) return VariantCopy(dest, src);
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  if (vt == VT_BSTR) {
    std::string text;
    char buf[64];
    if (src->vt == VT_BOOL) {
      text = src->boolVal ? "True" : "False";
    } else if (IsIntegral(src->vt) && src->vt != VT_BOOL) {
      double d;
      HRESULT hr = ToDouble(*src, &d);
      if (FAILED(hr)) return hr;
      // 64-bit values are printed from their own fields, because a double holds only 53 bits
      // exactly; the narrower integers survive the trip through `d` unchanged.
      if (src->vt == VT_UI8)
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(src->ullVal));
      else if (src->vt == VT_I8)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(src->llVal));
      else
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
      text = buf;
    } else if (src->vt == VT_R4 || src->vt == VT_R8) {
      double d = src->vt == VT_R4 ? src->fltVal : src->dblVal;
      // 7 and 15 digits are what float and double reliably carry. A float 0.1 prints as "0.1",
      // where 15 digits would show 0.100000001490116.
      std::snprintf(buf, sizeof buf, src->vt == VT_R4 ? "%.7g" : "%.15g", d);
      text = buf;
    } else if (src->vt == VT_EMPTY) {
      text.clear();
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    std::u16string w(text.begin(), text.end());
    out.bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    if (!out.bstrVal) return E_OUTOFMEMORY;
    VariantClear(dest);
    *dest = out;
    return S_OK;
  }
  double d;
  HRESULT hr = ToDouble(*src, &d);
  if (FAILED(hr)) return hr;
  LONGLONG i = 0;
  switch (vt) {
    case VT_R4: out.fltVal = static_cast<float>(d); break;
    case VT_R8: out.dblVal = d; break;
    case VT_BOOL: out.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    // When the value does not fit, `i` stays 0 and `out` is dropped at the check after the switch.
    case VT_I1: hr = FitInteger(d, -128, 127, true, &i); out.cVal = static_cast<signed char>(i); break;
    case VT_I2: hr = FitInteger(d, -32768, 32767, true, &i); out.iVal = static_cast<SHORT>(i); break;
    case VT_I4: case VT_INT:
      hr = FitInteger(d, -2147483648.0, 2147483647.0, true, &i);
      out.lVal = static_cast<LONG>(i);
      break;
    case VT_UI1: hr = FitInteger(d, 0, 255, true, &i); out.bVal = static_cast<BYTE>(i); break;
    case VT_UI2: hr = FitInteger(d, 0, 65535, true, &i); out.uiVal = static_cast<USHORT>(i); break;
    case VT_UI4: case VT_UINT:
      hr = FitInteger(d, 0, 4294967295.0, true, &i);
      out.ulVal = static_cast<ULONG>(i);
      break;
    // The upper bound is the largest double below 2^63. 2^63 itself would already overflow the
    // cast, and 2^63 - 1 has no exact double.
    case VT_I8: hr = FitInteger(d, -9.2233720368547758e18, 9.2233720368547748e18, true, &i); out.llVal = i; break;
    case VT_UI8:
      // The upper bound is the largest double below 2^64. The sign is tested before rounding, so
      // -0.3 overflows here, while VT_UI4 rounds it to 0.
      if (d < 0 || d > 1.8446744073709550e19) return DISP_E_OVERFLOW;
      out.ullVal = static_cast<ULONGLONG>(std::nearbyint(d));
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = out;
  return S_OK;
}

// Uses the stored lengths, so embedded zeros take part and a null BSTR equals an empty one. Code
// units are compared with the locale and flags ignored; if one string begins the other, the
// shorter comes first: "ab" before "abc".
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG) {
  UINT a = SysStringLen(left), b = SysStringLen(right);
  UINT n = a < b ? a : b;
  for (UINT i = 0; i < n; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? VARCMP_LT : VARCMP_GT;
  }
  if (a == b) return VARCMP_EQ;
  return a < b ? VARCMP_LT : VARCMP_GT;
}

// ---------------------------------------------------------------------------
// Memory streams
// ---------------------------------------------------------------------------
namespace {
// A stream over bytes it owns, with one position shared by reading and writing. The read-only kind
// refuses Write and SetSize.
class CMemoryStream final : public IStream, private CRefCounted {
 public:
  explicit CMemoryStream(bool readOnly) : readOnly_(readOnly) {}
  std::vector<BYTE> data;

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return AddRefImpl(); }
  ULONG Release() override { return ReleaseImpl(this); }

  // A short read is no error: at the end it returns S_OK with a count of 0, which is how
  // ReadWholeStream knows it is done.
  HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && cb) return STG_E_INVALIDFUNCTION;
    // The position may lie beyond the end after Seek or SetSize; without this test the subtraction
    // would wrap to a huge count.
    size_t avail = pos_ < data.size() ? data.size() - pos_ : 0;
    size_t n = cb < avail ? cb : avail;
    if (n) std::memcpy(buffer, data.data() + pos_, n);
    pos_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (readOnly_) return STG_E_WRITEFAULT;
    if (!buffer && cb) return STG_E_INVALIDFUNCTION;
    try {
      // Overwrites in place and grows only as needed. With 4 bytes and the position at 10, writing
      // 2 makes 12 bytes, and bytes 4 to 9 are zero.
      if (pos_ + cb > data.size()) data.resize(pos_ + cb);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (cb) std::memcpy(data.data() + pos_, buffer, cb);
    pos_ += cb;
    if (written) *written = cb;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long p = base + move.QuadPart;
    // Only a target before the start is refused, and the position then stays put. A target past
    // the end is allowed; the data grows when something is written there.
    if (p < 0) return STG_E_SEEKERROR;
    pos_ = static_cast<size_t>(p);
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(p);
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (readOnly_) return STG_E_WRITEFAULT;
    try {
      // New bytes are zero. The position does not move, even when the data now ends before it.
      data.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (!dest) return STG_E_INVALIDFUNCTION;
    size_t avail = pos_ < data.size() ? data.size() - pos_ : 0;
    size_t n = cb.QuadPart < avail ? static_cast<size_t>(cb.QuadPart) : avail;
    size_t done = 0;
    while (done < n) {
      // Write takes a 32-bit count, so a large copy goes out in pieces of at most 1 GiB.
      ULONG chunk = static_cast<ULONG>(n - done > 0x40000000 ? 0x40000000 : n - done);
      ULONG w = 0;
      HRESULT hr = dest->Write(data.data() + pos_ + done, chunk, &w);
      done += w;
      if (FAILED(hr)) {
        pos_ += done;
        return hr;
      }
      // A destination that succeeds but takes nothing would otherwise keep this loop running
      // forever.
      if (w == 0) break;
    }
    pos_ += n;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = done;
    return S_OK;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDFUNCTION;
    // The name stays null through the zeroing, so the caller has no string to free.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data.size();
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* c = new (std::nothrow) CMemoryStream(readOnly_);
    if (!c) return E_OUTOFMEMORY;
    try {
      // The clone has its own copy of the bytes: later writes to one stream do not show in the
      // other. It starts at the same position and keeps the read-only setting.
      c->data = data;
    } catch (const std::bad_alloc&) {
      c->Release();
      return E_OUTOFMEMORY;
    }
    c->pos_ = pos_;
    *out = c;
    return S_OK;
  }

 private:
  bool readOnly_;
  // An offset in bytes; it may be greater than data.size().
  size_t pos_ = 0;
};
}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Only a new, empty, growable stream is offered; an existing memory handle is refused.
  if (global) return E_INVALIDARG;
  auto* s = new (std::nothrow) CMemoryStream(false);
  if (!s) return E_OUTOFMEMORY;
  *out = s;
  return S_OK;
}

// Copies the bytes into a read-only stream, so the caller may free its buffer straight afterwards.
// Null is accepted only with size 0.
HRESULT CreateStreamOnBytes(const void* bytes, size_t size, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!bytes && size) return E_POINTER;
  auto* s = new (std::nothrow) CMemoryStream(true);
  if (!s) return E_OUTOFMEMORY;
  try {
    s->data.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
  } catch (const std::bad_alloc&) {
    s->Release();
    return E_OUTOFMEMORY;
  }
  *out = s;
  return S_OK;
}

// Hands the stream to `sink` in pieces of 1 to 65536 bytes, from the current position on. Only a
// count of 0 ends it, not a short read. If a read fails, the pieces already delivered stay with
// the sink.
HRESULT ReadWholeStream(ISequentialStream* stream, void (*sink)(void*, const void*, size_t),
                        void* ctx) {
  if (!stream || !sink) return E_POINTER;
  BYTE buf[65536];
  for (;;) {
    ULONG n = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &n);
    if (FAILED(hr)) return hr;
    if (n == 0) return S_OK;
    sink(ctx, buf, n);
  }
}

// ---------------------------------------------------------------------------
// Apartments and classes
// ---------------------------------------------------------------------------
namespace {
struct Apartment {
  int count = 0;
  DWORD model = 0;
};
thread_local Apartment tApartment;

// Built on first use, so creators can be registered from static initialisers in any order.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
struct GuidLess {
  // Any consistent order serves the map; a GUID has no padding, so comparing the raw bytes is
  // enough.
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};
std::map<GUID, CoClassCreator, GuidLess>& Registry() {
  // The map is never destroyed, so lookups still work while static objects are torn down at exit.
  static auto* r = new std::map<GUID, CoClassCreator, GuidLess>();
  return *r;
}
}  // namespace

// The first call on a thread sets its model and returns S_OK; repeats with the same model return
// S_FALSE and count too, so each needs its CoUninitialize. A call with the other model fails
// without counting and must not be paired with one.
HRESULT CoInitializeEx(void*, DWORD coinit) {
  Apartment& a = tApartment;
  DWORD model = coinit & COINIT_APARTMENTTHREADED;
  if (a.count > 0 && a.model != model) return RPC_E_CHANGED_MODE;
  a.model = model;
  return a.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (tApartment.count > 0) --tApartment.count;
}

// Registering an id again replaces its creator; a null creator removes the entry.
void CoRegisterCreator(REFCLSID clsid, CoClassCreator creator) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  if (creator)
    Registry()[clsid] = creator;
  else
    Registry().erase(clsid);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  CoClassCreator creator = nullptr;
  {
    std::lock_guard<std::mutex> lock(RegistryLock());
    auto it = Registry().find(clsid);
    if (it != Registry().end()) creator = it->second;
  }
  if (!creator) return REGDB_E_CLASSNOTREG;
  // Called after the lock is released: a creator may itself create or register classes, and the
  // mutex is not recursive.
  return creator(iid, out);
}

// Size 0 is raised to 1, so that null means only out of memory, and realloc is never asked for 0
// bytes, which may free the block.
void* CoTaskMemAlloc(size_t cb) { return std::malloc(cb ? cb : 1); }
void* CoTaskMemRealloc(void* p, size_t cb) { return std::realloc(p, cb ? cb : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

HRESULT CoFileTimeNow(FILETIME* out) {
  if (!out) return E_POINTER;
  using namespace std::chrono;
  // 11644473600 s lie between 1601-01-01 and 1970-01-01.
  auto since1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // FILETIME counts units of 100 ns, hence the division by 100; the offset is 11644473600 s times
  // 10,000,000 units per second.
  uint64_t ticks = static_cast<uint64_t>(since1970 / 100) + 116444736000000000ull;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return S_OK;
}
