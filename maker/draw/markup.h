// The markup the page builder keeps: element nodes with their attributes
// and children, from a pool that reuses nodes (and their string buffers)
// from element to element and page to page; and the page's problem list.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xpsdraw {

// The attribute names the builder reads and the names of property elements
// after their owner's ("Canvas.Clip": Clip), as small numbers: a node keeps
// only the attributes it may be asked for, found by number.
#define XPSDRAW_NAMES(X) \
  X(BidiLevel) X(Center) X(Clip) X(Color) X(ColorInterpolationMode) X(Data) X(EndPoint) X(Figures) \
  X(Fill) X(FillRule) X(FontRenderingEmSize) X(FontUri) X(GradientOrigin) X(GradientStops) X(Height) \
  X(ImageSource) X(Indices) X(IsClosed) X(IsFilled) X(IsLargeArc) X(IsSideways) X(Key) X(Matrix) \
  X(Offset) X(Opacity) X(OpacityMask) X(OriginX) X(OriginY) X(Point) X(Points) X(RadiusX) X(RadiusY) \
  X(RenderTransform) X(Resources) X(RotationAngle) X(Size) X(SpreadMethod) X(StartPoint) X(Stroke) \
  X(StrokeDashArray) X(StrokeDashCap) X(StrokeDashOffset) X(StrokeEndLineCap) X(StrokeLineJoin) \
  X(StrokeMiterLimit) X(StrokeStartLineCap) X(StrokeThickness) X(StyleSimulations) X(SweepDirection) \
  X(TileMode) X(Transform) X(UnicodeString) X(Viewbox) X(Viewport) X(Visual) X(Width)
enum class Name : uint8_t {
  kUnknown,
#define XPSDRAW_NAME_ENUM(n) k##n,
  XPSDRAW_NAMES(XPSDRAW_NAME_ENUM)
#undef XPSDRAW_NAME_ENUM
};
const char* NameText(Name name);
// kUnknown for a name the builder never reads.
Name InternName(const char* text, size_t length);
inline uint64_t NameBit(Name name) { return uint64_t(1) << static_cast<unsigned>(name); }

struct Attr {
  Name id;
  std::string value;
};

struct Node {
  std::string name;  // local name (a prefix is dropped)
  std::vector<Attr> attrs;
  size_t attrCount = 0;
  uint64_t attrMask = 0;      // NameBit of every attribute held
  uint64_t propertyMask = 0;  // NameBit of every property element among the children
  Name property = Name::kUnknown;  // for a property element: its name after the owner's
  std::u16string unicode;  // the UTF-16 UnicodeString value
  bool hasUnicode = false;
  std::vector<Node*> children;
  Node* parent = nullptr;
  mutable bool active = false;  // being drawn or resolved: a reference back to it is a cycle

  template <size_t N>
  bool Is(const char (&n)[N]) const {
    return name.size() == N - 1 && std::memcmp(name.data(), n, N - 1) == 0;
  }
  const std::string* Get(Name id) const {
    if (!(attrMask & NameBit(id))) return nullptr;
    for (size_t i = 0; i < attrCount; ++i)
      if (attrs[i].id == id) return &attrs[i].value;
    return nullptr;
  }
  // The property element "Owner.name" among the children.
  const Node* Property(Name id) const {
    if (!(propertyMask & NameBit(id))) return nullptr;
    for (const Node* c : children)
      if (c->property == id) return c;
    return nullptr;
  }
  // The element inside a property element.
  const Node* FirstChild() const { return children.empty() ? nullptr : children.front(); }

  void Add(Name id, const char* v) {
    if (attrCount == attrs.size()) attrs.emplace_back();
    Attr& a = attrs[attrCount++];
    a.id = id;
    a.value.assign(v);
    attrMask |= NameBit(id);
  }
  // A property element child (its `property` set) joins the children.
  void AddChild(Node* child) {
    child->parent = this;
    children.push_back(child);
    if (child->property != Name::kUnknown) propertyMask |= NameBit(child->property);
  }
  void SetUnicode(const char16_t* wide) {
    hasUnicode = true;
    unicode.assign(wide);
  }
};

class NodePool {
 public:
  Node* New(const char* name, size_t length) {
    Node* n;
    if (free_.empty()) {
      all_.emplace_back(new Node);
      n = all_.back().get();
    } else {
      n = free_.back();
      free_.pop_back();
    }
    n->name.assign(name, length);
    return n;
  }
  // Gives back a node and everything under it.
  void Free(Node* n) {
    if (!n) return;
    for (Node* c : n->children) Free(c);
    n->children.clear();
    n->attrCount = 0;
    n->attrMask = n->propertyMask = 0;
    n->property = Name::kUnknown;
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

// The local part of a qualified name ("x:Key": "Key") and its length, in
// one pass.
inline const char* LocalName(const char* qname, size_t* length) {
  const char* local = qname;
  const char* p = qname;
  for (; *p; ++p)
    if (*p == ':') local = p + 1;
  *length = static_cast<size_t>(p - local);
  return local;
}

// The value of a hexadecimal digit, or -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Whether `name` (of `length` characters) is a property element
// ("Canvas.Clip") of `owner`.
inline bool IsPropertyOf(const char* name, size_t length, const std::string& owner) {
  return length > owner.size() && name[owner.size()] == '.' && std::memcmp(name, owner.data(), owner.size()) == 0;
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
