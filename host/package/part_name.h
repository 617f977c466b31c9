// Part names of an XPS package, normalised by the package rules: absolute
// paths from the package root, percent-encoding in one canonical form
// (unreserved characters decoded, other escapes in upper-case hex, characters
// outside ASCII encoded as UTF-8), dot segments resolved, compared without
// regard to ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace xpshost {

// Resolves `reference` (absolute "/a/b", or relative to the folder of the part
// `base`, such as "b" or "../c") and normalises it into *name. A fragment
// ("#...") is dropped. Returns false with *fault set to a short description
// when the reference is an absolute URI, escapes the package, or breaks the
// part-name rules (empty segment, trailing slash or dot, query, backslash,
// malformed or forbidden escape, control character).
bool ResolvePartName(std::string_view base, std::string_view reference, std::string* name,
                     std::string* fault);

// Normalises an absolute part name (same rules as ResolvePartName).
bool NormalizePartName(std::string_view name, std::string* out, std::string* fault);

// Key under which two normalised names compare equal (ASCII lower case).
std::string PartNameKey(std::string_view normalizedName);

// The relationships part of `source` ("/a/b.fpage" -> "/a/_rels/b.fpage.rels");
// "/" names the package itself ("/_rels/.rels").
std::string RelationshipsPartName(std::string_view source);

// Whether `name` (normalised) is a relationships part: "/_rels/.rels" or
// ".../_rels/NAME.rels", in any ASCII case.
bool IsRelationshipsPartName(std::string_view name);

// The extension of the last segment in lower case, without the dot ("" if none).
std::string PartExtension(std::string_view name);

}  // namespace xpshost
