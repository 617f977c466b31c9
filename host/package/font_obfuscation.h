// Embedded-font obfuscation of XPS packages: the first 32 bytes of the font
// are combined (XOR) with a 16-byte key taken from the GUID that names the
// font part ("/Resources/6B29FC40-CA47-1067-B31D-00DD010662DA.odttf"). The
// same operation obfuscates and restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/pipeline/part_content.h"

namespace xpshost {

// The key of a font part name; false when the last segment (without its
// extension) is not a GUID in the 8-4-4-4-12 layout (braces allowed).
bool FontKeyFromPartName(std::string_view name, uint8_t key[16]);

// Applies the key to the first 32 bytes of `bytes` (fewer when shorter).
void ApplyFontKey(uint8_t* bytes, size_t size, const uint8_t key[16]);

// New content: `plain` with the key of `name` applied. E_INVALIDARG when the
// name carries no GUID.
HRESULT ObfuscateFontContent(const std::shared_ptr<ContentStore>& store, const ContentPtr& plain,
                             std::string_view name, ContentPtr* out);

}  // namespace xpshost
