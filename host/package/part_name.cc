/*
 * Turns part references into canonical absolute names and derives keys, extensions and
 * relationships names from them. ResolvePartName first refuses what is wrong with the reference as
 * a whole, then joins it to the folder of the base and walks the segments, encoding each one
 * before it looks for dot segments. NormalizePartName takes the same path with the root as base.
 * Names keep their letter case; PartNameKey folds it where names are compared. The functions share
 * no state.
 */
#include "host/package/part_name.h"

#include <vector>

namespace xpshost {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUnreserved(unsigned char c) {
  return IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
// Characters a path segment may hold without escaping.
bool IsRawSegmentChar(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
void AppendEscape(std::string* out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

// Canonical percent-encoding of one segment.
bool NormalizeSegment(std::string_view raw, std::string* out, std::string* fault) {
  out->clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '%') {
      // A missing digit and a character that is not hex both give -1, so "%2" at the end of a
      // segment and "%zz" fail in the same way without reading past the end.
      int hi = i + 1 < raw.size() ? HexValue(raw[i + 1]) : -1;
      int lo = i + 2 < raw.size() ? HexValue(raw[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        *fault = "malformed percent escape";
        return false;
      }
      unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
      // Tested on the decoded value, so %2F, %2f and %5c are all refused whatever their spelling.
      if (v == '/' || v == '\\') {
        *fault = "escaped slash in a part name";
        return false;
      }
      if (v < 0x20 || v == 0x7F) {
        *fault = "control character in a part name";
        return false;
      }
      // Only unreserved characters are decoded: %62 becomes b and %c3 becomes %C3. An escaped %26
      // stays as it is and so names a different part than a raw ampersand, which is kept raw.
      if (IsUnreserved(v))
        out->push_back(static_cast<char>(v));
      else
        AppendEscape(out, v);
      i += 2;
    } else if (c < 0x20 || c == 0x7F) {
      *fault = "control character in a part name";
      return false;
    } else if (IsRawSegmentChar(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      // Works byte by byte, so a UTF-8 character of two bytes becomes two escapes, and a space
      // becomes %20.
      AppendEscape(out, c);
    }
  }
  return true;
}

// True when `reference` starts with "scheme:" (an absolute URI) or its first
// segment holds a colon, which a relative reference may not.
bool HasScheme(std::string_view reference) {
  // The search stops at the first slash, so "a/b:c" is accepted as relative while "C:/fonts" is
  // refused.
  size_t end = reference.find_first_of("/?#");
  std::string_view first = reference.substr(0, end);
  return first.find(':') != std::string_view::npos;
}

}  // namespace

bool ResolvePartName(std::string_view base, std::string_view reference, std::string* name,
                     std::string* fault) {
  name->clear();
  if (reference.empty()) {
    *fault = "empty part name";
    return false;
  }
  if (reference.find('\\') != std::string_view::npos) {
    *fault = "backslash in a part name";
    return false;
  }
  if (reference.size() >= 2 && reference[0] == '/' && reference[1] == '/') {
    *fault = "network path refused (absolute URI)";
    return false;
  }
  // A reference with a leading slash skips this test, so "/a:b" is a valid name.
  if (reference[0] != '/' && HasScheme(reference)) {
    *fault = "absolute URI refused: only parts of the package may be referenced";
    return false;
  }
  // The fragment goes before the query test, so a question mark inside a fragment does no harm:
  // "c.png#a?b" resolves like "c.png".
  size_t hash = reference.find('#');
  if (hash != std::string_view::npos) reference = reference.substr(0, hash);
  if (reference.find('?') != std::string_view::npos) {
    *fault = "query in a part name";
    return false;
  }
  // A reference that was nothing but a fragment, such as "#x", is empty by now.
  if (reference.empty()) {
    *fault = "empty part name";
    return false;
  }

  std::string path;
  if (reference[0] == '/') {
    path.assign(reference.substr(1));
  } else {
    size_t slash = base.rfind('/');
    // Takes the folder of the base without its leading slash: for "/a/b.fpage" the last slash is
    // at 2, which gives "a/". For "/" it gives an empty folder. The base must start with a slash,
    // since its first character is dropped.
    if (slash != std::string_view::npos) path.assign(base.substr(1, slash));
    path.append(reference);
  }

  std::vector<std::string> segments;
  std::string segment;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    bool last = slash == std::string::npos;
    std::string_view raw = std::string_view(path).substr(start, last ? std::string::npos : slash - start);
    // Decoding comes before the dot tests below, so "%2e%2e" climbs a folder just as ".." does and
    // cannot slip past the root check.
    if (!NormalizeSegment(raw, &segment, fault)) return false;
    if (segment.empty()) {
      *fault = last ? "part name ends with a slash" : "empty segment in a part name";
      return false;
    }
    if (segment == ".") {
      if (last) {
        *fault = "part name ends with a slash";
        return false;
      }
    } else if (segment == "..") {
      // Nothing left to pop means the reference climbs above the root. In "/a/../../x" the first
      // ".." removes "a" and the second one fails here.
      if (segments.empty()) {
        *fault = "part name escapes the package";
        return false;
      }
      segments.pop_back();
      if (last) {
        *fault = "part name ends with a slash";
        return false;
      }
    } else {
      // Also refuses names made of three or more dots, which are no dot segments.
      if (segment.back() == '.') {
        *fault = "segment ends with a dot";
        return false;
      }
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  // The name is written only after every segment has passed, so it stays empty on failure. The
  // last segment was pushed, so there is at least one here.
  for (const std::string& s : segments) {
    name->push_back('/');
    name->append(s);
  }
  return true;
}

bool NormalizePartName(std::string_view name, std::string* out, std::string* fault) {
  if (name.empty() || name[0] != '/') {
    *fault = "part name is not absolute";
    return false;
  }
  return ResolvePartName("/", name, out, fault);
}

std::string PartNameKey(std::string_view normalizedName) {
  std::string key(normalizedName);
  // The hex digits of escapes are folded too, which is harmless between keys because both names
  // went through the same folding.
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string RelationshipsPartName(std::string_view source) {
  if (source.empty() || source == "/") return "/_rels/.rels";
  size_t slash = source.rfind('/');
  // Splits after the last slash. Without a slash, npos + 1 wraps to 0 and the whole source counts
  // as the file name.
  std::string out(source.substr(0, slash + 1));
  out.append("_rels/");
  out.append(source.substr(slash + 1));
  out.append(".rels");
  return out;
}

bool IsRelationshipsPartName(std::string_view name) {
  size_t slash = name.rfind('/');
  // "/_rels/" is seven characters long and ends at the last slash, so it starts at slash - 6. In
  // "/_rels/.rels" the slash is at 6 and the start is 0, the smallest position that fits.
  if (slash == std::string_view::npos || slash < 6) return false;
  std::string last = PartNameKey(name.substr(slash + 1));
  return PartNameKey(name.substr(slash - 6, 7)) == "/_rels/" && last.size() >= 5 &&
         last.compare(last.size() - 5, 5, ".rels") == 0;
}

std::string PartExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // The dot is searched in the last segment alone, so a dot in a folder name does not count. A
  // leading dot does: ".rels" has the extension "rels".
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return std::string();
  return PartNameKey(last.substr(dot + 1));
}

}  // namespace xpshost
