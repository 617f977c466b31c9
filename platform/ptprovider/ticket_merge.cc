/*
 * Merges one ticket's root elements into another and drops root elements of too wide a scope; both
 * work on direct children only, so a replaced Feature takes the delta's whole subtree and nothing
 * below the root is mixed.
 */
#include "platform/ptprovider/ticket_merge.h"

#include <algorithm>

namespace ptprovider {

namespace {
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool SameKey(const XmlNode& a, const XmlNode& b) {
  if (a.name != b.name) return false;
  const QName* na = a.SchemaName();
  const QName* nb = b.SchemaName();
  // An element without a schema name matches nothing, so from a delta it is appended.
  return na && nb && *na == *nb;
}
}  // namespace

int ScopeOf(const XmlNode& n) {
  const QName* name = n.SchemaName();
  if (!name || name->ns != kPskNamespaceUtf8) return -1;
  if (StartsWith(name->local, "Job")) return 2;
  if (StartsWith(name->local, "Document")) return 1;
  if (StartsWith(name->local, "Page")) return 0;
  return -1;
}

void MergeInto(XmlNode* base, const XmlNode& delta) {
  for (const XmlNode& d : delta.children) {
    auto& kids = base->children;
    auto first = std::find_if(kids.begin(), kids.end(), [&](const XmlNode& b) { return SameKey(b, d); });
    if (first == kids.end()) {
      kids.push_back(d);
      continue;
    }
    *first = d;
    // Base A, B, A merged with a new A ends as A, B.
    auto keep = first + 1;
    kids.erase(std::remove_if(keep, kids.end(), [&](const XmlNode& b) { return SameKey(b, d); }),
               kids.end());
  }
}

void LimitToScope(XmlNode* ticket, int scope) {
  auto& kids = ticket->children;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const XmlNode& n) { return ScopeOf(n) > scope; }),
             kids.end());
}

}  // namespace ptprovider
