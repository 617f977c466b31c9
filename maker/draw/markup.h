// The markup the page builder keeps: element nodes with their attributes
// and children, from a pool that reuses nodes (and their string buffers)
// from element to element and page to page; and the page's problem list.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xpsdraw {

struct Attr {
  std::string name, value;
};

struct Node {
  std::string name;  // local name (a prefix is dropped)
  std::vector<Attr> attrs;
  size_t attrCount = 0;
  std::u16string unicode;  // the UTF-16 UnicodeString value
  bool hasUnicode = false;
  std::vector<Node*> children;
  Node* parent = nullptr;
  mutable bool active = false;  // being drawn or resolved: a reference back to it is a cycle

  bool Is(const char* n) const { return name == n; }
  const std::string* Get(const char* n) const {
    for (size_t i = 0; i < attrCount; ++i)
      if (attrs[i].name == n) return &attrs[i].value;
    return nullptr;
  }
  // An attribute by its local name ("x:Key" for "Key").
  const std::string* GetLocal(const char* n) const {
    const size_t length = std::strlen(n);
    for (size_t i = 0; i < attrCount; ++i) {
      const std::string& a = attrs[i].name;
      if (a.size() >= length && a.compare(a.size() - length, length, n) == 0 &&
          (a.size() == length || a[a.size() - length - 1] == ':'))
        return &attrs[i].value;
    }
    return nullptr;
  }
  // The property element "Name.prop" among the children.
  const Node* Property(const char* prop) const {
    const size_t length = std::strlen(prop);
    for (const Node* c : children) {
      const std::string& n = c->name;
      if (n.size() == name.size() + 1 + length && n[name.size()] == '.' && n.compare(0, name.size(), name) == 0 &&
          n.compare(name.size() + 1, length, prop) == 0)
        return c;
    }
    return nullptr;
  }
  // The element inside a property element.
  const Node* FirstChild() const { return children.empty() ? nullptr : children.front(); }

  void Add(const char* n, const char* v) {
    if (attrCount == attrs.size()) attrs.emplace_back();
    Attr& a = attrs[attrCount++];
    a.name.assign(n);
    a.value.assign(v);
  }
  void SetUnicode(const char* n, const char16_t* wide) {
    hasUnicode = true;
    unicode.assign(wide);
  }
};

class NodePool {
 public:
  Node* New(const char* name) {
    Node* n;
    if (free_.empty()) {
      all_.emplace_back(new Node);
      n = all_.back().get();
    } else {
      n = free_.back();
      free_.pop_back();
    }
    n->name.assign(name);
    return n;
  }
  // Gives back a node and everything under it.
  void Free(Node* n) {
    if (!n) return;
    for (Node* c : n->children) Free(c);
    n->children.clear();
    n->attrCount = 0;
    n->hasUnicode = false;
    n->unicode.clear();
    n->parent = nullptr;
    n->active = false;
    free_.push_back(n);
  }

 private:
  std::vector<std::unique_ptr<Node>> all_;
  std::vector<Node*> free_;
};

// What a page left out, in order; repeats of a message are counted once and
// the list is capped.
class Problems {
 public:
  void Add(std::string what) {
    for (const std::string& p : list_)
      if (p == what) return;
    if (list_.size() >= kMax) {
      ++dropped_;
      return;
    }
    list_.push_back(std::move(what));
  }
  bool empty() const { return list_.empty(); }
  std::vector<std::string> Take() {
    std::vector<std::string> out = std::move(list_);
    if (dropped_) out.push_back("and " + std::to_string(dropped_) + " more");
    Clear();
    return out;
  }
  void Clear() {
    list_.clear();
    dropped_ = 0;
  }

 private:
  static constexpr size_t kMax = 32;
  std::vector<std::string> list_;
  size_t dropped_ = 0;
};

inline const char* LocalName(const char* qname) {
  const char* colon = std::strchr(qname, ':');
  return colon ? colon + 1 : qname;
}

inline bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Whether `name` is a property element ("Canvas.Clip") of `owner`.
inline bool IsPropertyOf(const char* name, const std::string& owner) {
  return std::strncmp(name, owner.c_str(), owner.size()) == 0 && name[owner.size()] == '.';
}

// "{StaticResource key}": the key; empty for any other value.
inline std::string_view StaticResourceKey(const std::string& value) {
  std::string_view v(value);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  constexpr std::string_view kStart = "{StaticResource";
  if (v.size() < kStart.size() + 2 || v.substr(0, kStart.size()) != kStart || v.back() != '}') return {};
  v = v.substr(kStart.size(), v.size() - kStart.size() - 1);
  if (v.empty() || v.front() != ' ') return {};
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  return v;
}

}  // namespace xpsdraw
