#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
  EXPECT_EQ(SysStringLen(s), 11u);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, EmbeddedZeroKeepsLength) {
  const WCHAR text[] = {u'a', 0, u'b'};
  CComBSTR s(text, 3);
  EXPECT_EQ(s.Length(), 3u);
}

TEST(VarBstrCmp, ExactAndCaseSensitive) {
  CComBSTR a(u"psk:ISOA4"), b(u"psk:ISOA4"), c(u"psk:isoa4"), empty(u"");
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  EXPECT_NE(VarBstrCmp(a, c, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(nullptr, empty, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(CComBSTR(u"ab"), CComBSTR(u"abc"), LOCALE_USER_DEFAULT, 0), VARCMP_LT);
}

TEST(Variant, CopyAndChangeType) {
  CComVariant text(u"42");
  VARIANT n;
  VariantInit(&n);
  ASSERT_EQ(VariantChangeType(&n, &text, 0, VT_I4), S_OK);
  EXPECT_EQ(n.lVal, 42);
  CComVariant back;
  ASSERT_EQ(VariantChangeType(&back, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(back.bstrVal), u"42");
  CComVariant bad(u"4x");
  EXPECT_EQ(VariantChangeType(&n, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  CComVariant big(u"1e12");
  EXPECT_EQ(VariantChangeType(&n, &big, 0, VT_I4), DISP_E_OVERFLOW);
}

TEST(MemoryStream, WriteSeekReadStat) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  LARGE_INTEGER zero{0};
  ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  char buf[32] = {};
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "hello world");
  ASSERT_EQ(s->Read(buf, sizeof buf, &n), S_OK);
  EXPECT_EQ(n, 0u);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  LARGE_INTEGER back{-20};
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_CUR, nullptr), STG_E_SEEKERROR);
}

TEST(Guid, RoundTripsThroughText) {
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  WCHAR text[39];
  ASSERT_EQ(StringFromGUID2(g, text, 39), 39);
  GUID back;
  ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, back));
  EXPECT_EQ(CLSIDFromString(u"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A4}", &back), E_INVALIDARG);
  ASSERT_EQ(CLSIDFromString(u"{E16B816C-D1FB-43C8-9B0F-0D68ACAC1A40}", &back), S_OK);
  EXPECT_EQ(back.Data1, 0xE16B816Cu);
  EXPECT_EQ(back.Data4[7], 0x40);
}

TEST(Apartment, NestingAndModelChange) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
}

TEST(CoCreateInstance, UnknownClassIsNotRegistered) {
  void* out = reinterpret_cast<void*>(1);
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  EXPECT_EQ(CoCreateInstance(g, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
