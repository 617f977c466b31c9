#include "host/package/font_obfuscation.h"

#include <algorithm>

namespace xpshost {
namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool FontKeyFromPartName(std::string_view name, uint8_t key[16]) {
  size_t slash = name.rfind('/');
  std::string_view stem = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = stem.find('.');
  if (dot != std::string_view::npos) stem = stem.substr(0, dot);
  if (stem.size() == 38 && stem.front() == '{' && stem.back() == '}')
    stem = stem.substr(1, 36);
  if (stem.size() != 36) return false;
  int digits = 0;
  for (size_t i = 0; i < stem.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (stem[i] != '-') return false;
      continue;
    }
    int v = Hex(stem[i]);
    if (v < 0) return false;
    // The first digit of a pair is the high half: "6B" gives 0x60, then 0x6B.
    if (digits % 2 == 0)
      key[digits / 2] = static_cast<uint8_t>(v << 4);
    else
      key[digits / 2] = static_cast<uint8_t>(key[digits / 2] | v);
    ++digits;
  }
  return digits == 32;
}

void ApplyFontKey(uint8_t* bytes, size_t size, const uint8_t key[16]) {
  size_t n = std::min<size_t>(size, 32);
  // The key runs backwards and repeats after 16 bytes: bytes 0 and 16 take key[15], bytes 15 and
  // 31 take key[0].
  for (size_t i = 0; i < n; ++i) bytes[i] ^= key[15 - (i % 16)];
}

HRESULT ObfuscateFontContent(const std::shared_ptr<ContentStore>& store, const ContentPtr& plain,
                             std::string_view name, ContentPtr* out) {
  uint8_t key[16];
  if (!FontKeyFromPartName(name, key)) return E_INVALIDARG;
  ContentReader reader(plain);
  ContentBuilder builder(store);
  uint8_t buffer[ContentStore::kChunkBytes];
  bool first = true;
  for (;;) {
    size_t got = 0;
    HRESULT hr = reader.Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    // ApplyFontKey counts from the start of its buffer, so later chunks must be copied unchanged.
    if (first) ApplyFontKey(buffer, got, key);
    first = false;
    hr = builder.Append(buffer, got);
    if (FAILED(hr)) return hr;
  }
  return builder.Finish(out);
}

}  // namespace xpshost
