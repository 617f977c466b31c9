// Relationships parts ("/_rels/.rels", "/a/_rels/b.rels"): typed links from a
// source part (or the package) to target parts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xpshost {

struct Relationship {
  std::string id;
  std::string type;
  // The normalised target part name; for an external target, the target as
  // written. Empty when the internal target broke the part-name rules.
  std::string target;
  bool external = false;
  // Why an internal target could not be resolved ("" when it was).
  std::string targetFault;
  // The target as written in the part.
  std::string rawTarget;
};

// Parses the relationships of `source` ("/" for the package). Targets are
// resolved against `source`; a bad target is kept with its targetFault so that
// only the relationships a reader uses can fail the job. False with *fault on
// malformed XML or an entry without Type or Target.
bool ParseRelationships(std::string_view xml, std::string_view source,
                        std::vector<Relationship>* out, std::string* fault);

// XML of a relationships part; ids are assigned ("R1", "R2", ...) where empty.
std::string SerializeRelationships(const std::vector<Relationship>& relationships);

}  // namespace xpshost
