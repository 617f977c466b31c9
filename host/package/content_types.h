// The package's content types ("[Content_Types].xml"): Default entries by
// extension and Override entries by part name, both compared without regard
// to ASCII case.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xpshost {

class ContentTypes {
 public:
  // Reads the stream's XML; false with *fault on malformed content (wrong
  // root, an entry without its attributes, an override with a bad part name).
  bool Parse(std::string_view xml, std::string* fault);

  // The content type of the normalised part `name` ("" when none applies):
  // its Override, else the Default of its extension.
  std::string Lookup(std::string_view name) const;

  // Records `type` for `name` as the writer needs it: a Default for a new
  // extension, nothing when the extension's Default already says `type`,
  // otherwise an Override.
  void Assign(std::string_view name, std::string_view type);

  // The XML of "[Content_Types].xml" (Defaults, then Overrides, in key order).
  std::string Serialize() const;

 private:
  struct Entry {
    std::string name;  // extension or part name as first given
    std::string type;
  };
  std::map<std::string, Entry> defaults_;   // by lower-case extension
  std::map<std::string, Entry> overrides_;  // by part-name key
};

}  // namespace xpshost
