/*
 * Checks the COM helper layer from the caller's side: strings, variants, memory streams, GUID
 * text, apartments, class creation and result codes. The tests build their own objects, so they
 * can run in any order; the apartment test changes a per-thread count and must leave it balanced.
 * The last two tests are table driven and spell the expected numbers out again, so an accidental
 * edit to a constant in the header fails here.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // The byte length is two per UTF-16 unit, 3 * 2 = 6, and like the character length it leaves out
  // the terminator.
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  // Passed by address because the replacement may live elsewhere; copies of the old pointer must
  // not be used afterwards.
  EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
  EXPECT_EQ(SysStringLen(s), 11u);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // A null source gives a null BSTR, not an allocated empty one.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, EmbeddedZeroKeepsLength) {
  // There is no terminator, so the count of 3 must be passed; a scan for zero would stop after one
  // character.
  const WCHAR text[] = {u'a', 0, u'b'};
  CComBSTR s(text, 3);
  EXPECT_EQ(s.Length(), 3u);
}

TEST(VarBstrCmp, ExactAndCaseSensitive) {
  CComBSTR a(u"psk:ISOA4"), b(u"psk:ISOA4"), c(u"psk:isoa4"), empty(u"");
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  EXPECT_NE(VarBstrCmp(a, c, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(nullptr, empty, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  // A proper prefix sorts first. Both temporaries live until the whole statement ends, so their
  // BSTRs stay valid during the call.
  EXPECT_EQ(VarBstrCmp(CComBSTR(u"ab"), CComBSTR(u"abc"), LOCALE_USER_DEFAULT, 0), VARCMP_LT);
}

TEST(Variant, CopyAndChangeType) {
  CComVariant text(u"42");
  // A plain VARIANT has no destructor; this one needs no clearing because it only receives a
  // VT_I4, which owns nothing.
  VARIANT n;
  VariantInit(&n);
  ASSERT_EQ(VariantChangeType(&n, &text, 0, VT_I4), S_OK);
  EXPECT_EQ(n.lVal, 42);
  CComVariant back;
  ASSERT_EQ(VariantChangeType(&back, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(back.bstrVal), u"42");
  // Digits followed by other text are refused as a whole, not read as 4.
  CComVariant bad(u"4x");
  EXPECT_EQ(VariantChangeType(&n, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Exponent form does parse as a number, but 1,000,000,000,000 exceeds the VT_I4 maximum of
  // 2,147,483,647, hence overflow and not a type mismatch.
  CComVariant big(u"1e12");
  EXPECT_EQ(VariantChangeType(&n, &big, 0, VT_I4), DISP_E_OVERFLOW);
}

TEST(MemoryStream, WriteSeekReadStat) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  // Writing left the position at 11, so without this rewind the read below would find no bytes.
  LARGE_INTEGER zero{0};
  ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  char buf[32] = {};
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "hello world");
  // The end of the stream is reported as S_OK with a count of 0, so a read loop must test the
  // count and not just the result.
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 0u);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  // From position 11, moving by -20 would land at -9, before the start.
  LARGE_INTEGER back{-20};
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_CUR, nullptr), STG_E_SEEKERROR);
}

TEST(Guid, RoundTripsThroughText) {
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator.
  WCHAR text[39];
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  GUID back;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, back));
  // The last group is one digit short, 11 where 12 are needed.
  EXPECT_EQ(CLSIDFromString(u"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A4}", &back), E_INVALIDARG);
  ASSERT_EQ(CLSIDFromString(u"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}", &back), S_OK);
  EXPECT_EQ(back.Data1, 0xE16B816Cu);
  EXPECT_EQ(back.Data4[7], 0x40);
}

TEST(Apartment, NestingAndModelChange) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // Two calls, because S_FALSE is also a success that must be balanced; the refused model change
  // added nothing to undo.
  CoUninitialize();
  CoUninitialize();
}

TEST(CoCreateInstance, UnknownClassIsNotRegistered) {
  // Starts non-null so that the final check proves the failing call cleared it.
  void* out = reinterpret_cast<void*>(1);
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

}  // namespace

namespace {

// The result codes as messages print them and as callers elsewhere compare
// them: every named code against its documented value.
TEST(ResultCodes, NamedCodesHaveTheirDocumentedValues) {
  // Expected values are unsigned because a failure HRESULT is negative as a signed number.
  const struct {
    const char* name;
    HRESULT code;
    uint32_t documented;
  } codes[] = {
      {"S_OK", S_OK, 0x00000000},
      {"S_FALSE", S_FALSE, 0x00000001},
      {"E_NOTIMPL", E_NOTIMPL, 0x80004001},
      {"E_NOINTERFACE", E_NOINTERFACE, 0x80004002},
      {"E_POINTER", E_POINTER, 0x80004003},
      {"E_ABORT", E_ABORT, 0x80004004},
      {"E_FAIL", E_FAIL, 0x80004005},
      {"E_UNEXPECTED", E_UNEXPECTED, 0x8000FFFF},
      {"E_PENDING", E_PENDING, 0x8000000A},
      {"E_ACCESSDENIED", E_ACCESSDENIED, 0x80070005},
      {"E_HANDLE", E_HANDLE, 0x80070006},
      {"E_OUTOFMEMORY", E_OUTOFMEMORY, 0x8007000E},
      {"E_INVALIDARG", E_INVALIDARG, 0x80070057},
      {"E_NOTFOUND", E_NOTFOUND, 0x80070490},
      {"CLASS_E_NOAGGREGATION", CLASS_E_NOAGGREGATION, 0x80040110},
      {"CLASS_E_CLASSNOTAVAILABLE", CLASS_E_CLASSNOTAVAILABLE, 0x80040111},
      {"REGDB_E_CLASSNOTREG", REGDB_E_CLASSNOTREG, 0x80040154},
      {"CO_E_NOTINITIALIZED", CO_E_NOTINITIALIZED, 0x800401F0},
      {"RPC_E_CHANGED_MODE", RPC_E_CHANGED_MODE, 0x80010106},
      {"STG_E_INVALIDFUNCTION", STG_E_INVALIDFUNCTION, 0x80030001},
      {"STG_E_SEEKERROR", STG_E_SEEKERROR, 0x80030019},
      {"STG_E_WRITEFAULT", STG_E_WRITEFAULT, 0x8003001D},
      {"STG_E_READFAULT", STG_E_READFAULT, 0x8003001E},
      {"STG_E_MEDIUMFULL", STG_E_MEDIUMFULL, 0x80030070},
      {"STRSAFE_E_INSUFFICIENT_BUFFER", STRSAFE_E_INSUFFICIENT_BUFFER, 0x8007007A},
      {"DISP_E_TYPEMISMATCH", DISP_E_TYPEMISMATCH, 0x80020005},
      {"DISP_E_OVERFLOW", DISP_E_OVERFLOW, 0x8002000A},
  };
  for (const auto& c : codes)
    EXPECT_EQ(static_cast<uint32_t>(c.code), c.documented) << c.name << std::hex << " is 0x" << c.code;

  // Win32 error codes, and the HRESULTs made of them as messages print them.
  const struct {
    const char* name;
    DWORD error;
    DWORD documented;
    // The low 16 bits carry the error: 1168 is 0x490, which gives 0x80070490.
    uint32_t asHresult;
  } errors[] = {
      {"ERROR_SUCCESS", ERROR_SUCCESS, 0, 0x00000000},
      {"ERROR_FILE_NOT_FOUND", ERROR_FILE_NOT_FOUND, 2, 0x80070002},
      {"ERROR_PATH_NOT_FOUND", ERROR_PATH_NOT_FOUND, 3, 0x80070003},
      {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED, 5, 0x80070005},
      {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE, 6, 0x80070006},
      {"ERROR_NOT_ENOUGH_MEMORY", ERROR_NOT_ENOUGH_MEMORY, 8, 0x80070008},
      {"ERROR_INVALID_DATA", ERROR_INVALID_DATA, 13, 0x8007000D},
      {"ERROR_HANDLE_EOF", ERROR_HANDLE_EOF, 38, 0x80070026},
      {"ERROR_NOT_SUPPORTED", ERROR_NOT_SUPPORTED, 50, 0x80070032},
      {"ERROR_INVALID_PARAMETER", ERROR_INVALID_PARAMETER, 87, 0x80070057},
      {"ERROR_INSUFFICIENT_BUFFER", ERROR_INSUFFICIENT_BUFFER, 122, 0x8007007A},
      {"ERROR_MOD_NOT_FOUND", ERROR_MOD_NOT_FOUND, 126, 0x8007007E},
      {"ERROR_PROC_NOT_FOUND", ERROR_PROC_NOT_FOUND, 127, 0x8007007F},
      {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, 183, 0x800700B7},
      {"ERROR_NO_MORE_ITEMS", ERROR_NO_MORE_ITEMS, 259, 0x80070103},
      {"ERROR_NOT_FOUND", ERROR_NOT_FOUND, 1168, 0x80070490},
      {"ERROR_CANCELLED", ERROR_CANCELLED, 1223, 0x800704C7},
      {"ERROR_INVALID_PRINTER_NAME", ERROR_INVALID_PRINTER_NAME, 1801, 0x80070709},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(e.error, e.documented) << e.name;
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(e.error)), e.asHresult) << e.name;
  }
  // The named codes that are Win32 errors in HRESULT form.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), E_HANDLE);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), E_NOTFOUND);
}

// HRESULT_FROM_WIN32 as documented: 0 and values that are already failure
// HRESULTs pass unchanged; others keep their low 16 bits, in the Win32
// facility, with the failure bit set.
TEST(ResultCodes, HresultFromWin32) {
  // 0x10002 loses its upper half and becomes 0x80070002, the same as error 2. 0x7FFFFFFF is the
  // largest input still converted; from 0x80000000 up the signed value is negative and passes
  // through.
  const struct {
    DWORD in;
    uint32_t out;
  } cases[] = {
      {0, 0x00000000},           {1, 0x80070001},           {0xFFFF, 0x8007FFFF},
      {0x10002, 0x80070002},     {0x7FFFFFFF, 0x8007FFFF},  {0x80004005, 0x80004005},
      {0x80070490, 0x80070490},  {0xC00CE501, 0xC00CE501},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(c.in)), c.out) << std::hex << "0x" << c.in;
  // Fails the build, not the test run, if the conversion stops being constexpr.
  static_assert(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) == MakeHresult(0x80070002), "usable in constants");
  EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(SUCCEEDED(HRESULT_FROM_WIN32(ERROR_SUCCESS)));
}

}  // namespace
