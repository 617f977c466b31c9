/*
 * Turns a feed of element starts, attributes and ends into drawing by way of a stack of frames.
 * The FixedPage and the Canvas elements streamed in it get their state put on the device at their
 * first content child or, without one, at their end, so that their attributes and leading property
 * elements are known by then. Other elements grow into trees of nodes: a tree directly inside a
 * streamed element is drawn and freed at its end, while a node hung on another waits for that one.
 * Once a failure is recorded, the feed calls answer false until BeginPage clears it.
 */
#include "maker/draw/builder.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "maker/draw/color.h"
#include "maker/draw/geometry.h"
#include "maker/draw/drawer.h"
#include "maker/draw/markup.h"

namespace xpsdraw {

// The markup kept while it is needed, the resource scopes, the device state.
struct PageBuilder::Impl {
  enum class FrameKind : uint8_t { kPage, kCanvas, kTree };
  struct Frame {
    // Freed at the frame's end or by Reset, unless `attached`: then it goes with the tree it hangs
    // in.
    Node* node;
    FrameKind kind;
    bool committed = false;  // kPage, kCanvas: its state is on the device
    bool attached = false;   // kTree: a child of the node below (else drawn at its end)
    bool hidden = false;     // kCanvas: Opacity 0, nothing inside is drawn
    size_t scope = 0;        // kPage, kCanvas: its resource scope
    // What Enter put on for a Canvas, kept for Leave; untouched when the Canvas is hidden or lies
    // inside a hidden one.
    Entered entered;
  };

  Impl() : draw(&problems) {}

  // Keeps the first reason and drops later ones; answers false so that callers can return the
  // result directly.
  bool Fail(std::string why) {
    if (failure.empty()) failure = std::move(why);
    return false;
  }

  void Reset() {
    // An attached node is a child of another frame's node; freeing it here as well would free it
    // twice.
    for (Frame& f : frames)
      if (!f.attached) pool.Free(f.node);
    frames.clear();
    draw.Reset();
    failure.clear();
    problems.Clear();
    pageStarted = pageEnded = false;
  }

  bool CommitPage(Frame& f) {
    f.committed = true;
    double width = 0, height = 0;
    const std::string* w = f.node->Get(Name::kWidth);
    const std::string* h = f.node->Get(Name::kHeight);
    // The form !(x > 0) also refuses NaN, which a test for x <= 0 would let through.
    if (!w || !h || !ParseNumber(*w, &width) || !ParseNumber(*h, &height) || !(width > 0) || !(height > 0) ||
        width > 1e6 || height > 1e6)
      return Fail("the FixedPage has no valid Width and Height");
    if (!draw.device()->BeginPage(width, height)) return Fail("the device cannot start a page of this size");
    pageStarted = true;
    draw.SetPage({0, 0, width, height});
    return true;
  }

  void CommitCanvas(Frame& f) {
    f.committed = true;
    // Inside a hidden Canvas nothing is put on and `hidden` stays false, so the end of the inner
    // Canvas does not switch drawing back on; the outer one, which called Hide(true), does that.
    if (draw.Hidden()) return;
    double opacity = 1;
    if (const std::string* o = f.node->Get(Name::kOpacity)) draw.ReadOpacity(*o, &opacity);
    if (opacity <= 0) {
      f.hidden = true;
      draw.Hide(true);
      return;
    }
    draw.Enter(f.node, &f.entered, opacity, nullptr);
  }

  // Applies the state of the streamed element below a new child.
  bool Commit(Frame& f) {
    if (f.committed) return true;
    if (f.kind == FrameKind::kPage) return CommitPage(f);
    CommitCanvas(f);
    return true;
  }

  bool Start(const char* qname) {
    if (!failure.empty()) return false;
    if (pageEnded) return Fail("markup follows the end of the page");
    size_t length;
    const char* name = LocalName(qname, &length);
    if (frames.empty()) {
      if (length != 9 || std::memcmp(name, "FixedPage", 9) != 0)
        return Fail(std::string("the page's root element is ") + name);
      Frame f{pool.New(name, length), FrameKind::kPage};
      f.scope = draw.PushScope();
      frames.push_back(std::move(f));
      return true;
    }
    // Refers into `frames`, whose storage push_back may move: each branch must be done with
    // `parent` before it pushes.
    Frame& parent = frames.back();
    if (parent.kind == FrameKind::kTree) {
      Node* node = NewChild(name, length, parent.node);
      Frame f{node, FrameKind::kTree};
      f.attached = true;
      frames.push_back(std::move(f));
      return true;
    }
    // A property element of the streamed Canvas or FixedPage (its
    // resources, transform, clip, mask) is kept as a child of it.
    if (IsPropertyOf(name, length, parent.node->name)) {
      Node* node = NewChild(name, length, parent.node);
      Frame f{node, FrameKind::kTree};
      f.attached = true;
      frames.push_back(std::move(f));
      return true;
    }
    if (!Commit(parent)) return false;
    const bool canvas = length == 6 && std::memcmp(name, "Canvas", 6) == 0;
    Frame f{pool.New(name, length), canvas ? FrameKind::kCanvas : FrameKind::kTree};
    // The scope opens at the start tag, before the Canvas state is applied, because a
    // Canvas.Resources dictionary may end before the first content child and needs a scope to go
    // into.
    if (f.kind == FrameKind::kCanvas) f.scope = draw.PushScope();
    frames.push_back(std::move(f));
    return true;
  }

  // A new node under `parent`; a property element ("Path.Fill") knows its
  // property's name.
  Node* NewChild(const char* name, size_t length, Node* parent) {
    Node* node = pool.New(name, length);
    if (IsPropertyOf(name, length, parent->name)) {
      // For "Path.Fill" under Path the skip is 4 + 1 = 5, which leaves "Fill".
      const size_t skip = parent->name.size() + 1;
      node->property = InternName(name + skip, length - skip);
    }
    parent->AddChild(node);
    return node;
  }

  bool Attribute(const char* qname, const char* value, const char16_t* wide) {
    if (!failure.empty()) return false;
    if (frames.empty()) return Fail("an attribute outside any element");
    // Attributes the builder never reads are not kept ("x:Key" is read as Key).
    size_t length;
    const char* name = LocalName(qname, &length);
    const Name id = InternName(name, length);
    if (id == Name::kUnknown) return true;
    Node* node = frames.back().node;
    // The text comes from `wide` alone; without it the attribute is accepted and dropped.
    if (id == Name::kUnicodeString) {
      if (wide) node->SetUnicode(wide);
    } else if (value) {
      node->Add(id, value);
    }
    return true;
  }

  bool End() {
    if (!failure.empty()) return false;
    if (frames.empty()) return Fail("an element end without its start");
    Frame f = std::move(frames.back());
    frames.pop_back();
    switch (f.kind) {
      case FrameKind::kPage: {
        // A page without content children was not committed by Start, so its size is checked and
        // the device page begun here.
        if (!Commit(f)) return false;
        draw.PopScope(f.scope);
        pool.Free(f.node);
        pageEnded = true;
        if (!draw.device()->EndPage()) return Fail("the device cannot finish the page");
        return true;
      }
      case FrameKind::kCanvas:
        // For an empty Canvas this is the first commit; it fills in `entered` or `hidden`, which
        // the lines below undo.
        Commit(f);
        if (f.hidden)
          draw.Hide(false);
        else
          draw.Leave(f.entered);
        draw.PopScope(f.scope);
        pool.Free(f.node);
        return true;
      case FrameKind::kTree:
        if (f.attached) {
          // A dictionary of a streamed element's resources: its entries can
          // be looked up from now on, in the element's scope.
          if (!frames.empty() && f.node->Is("ResourceDictionary") && f.node->parent &&
              EndsWith(f.node->parent->name, ".Resources")) {
            // Null when the dictionary belongs to a Canvas that is itself part of a kept tree, as
            // in a visual; it then stays in that tree and is not added here.
            const Frame* owner = OwnerOf(f.node->parent);
            if (owner) draw.AddResources(owner->scope, f.node);
          }
          return true;
        }
        draw.DrawElement(f.node);
        pool.Free(f.node);
        return true;
    }
    return true;
  }

  // The streamed frame whose node holds `node` as a property element.
  const Frame* OwnerOf(const Node* node) const {
    for (size_t i = frames.size(); i-- > 0;)
      if (frames[i].node == node->parent && frames[i].kind != FrameKind::kTree) return &frames[i];
    return nullptr;
  }

  NodePool pool;
  Problems problems;
  // Declared after `problems`, whose address it is given, so that it is destroyed first.
  Drawer draw;
  std::vector<Frame> frames;
  std::string failure;
  bool pageStarted = false;
  bool pageEnded = false;
};

PageBuilder::PageBuilder() : impl_(new Impl) {}
// Frees the nodes of a page that was left unfinished.
PageBuilder::~PageBuilder() { impl_->Reset(); }

void PageBuilder::BeginPage(Device* device, JobResources* resources) {
  impl_->Reset();
  impl_->draw.Begin(device, resources);
}

bool PageBuilder::StartElement(const char* name) {
  if (!impl_->draw.device()) return impl_->Fail("no page was begun");
  return impl_->Start(name);
}

bool PageBuilder::Attribute(const char* name, const char* value, const char16_t* wide) {
  return impl_->Attribute(name, value, wide);
}

bool PageBuilder::EndElement() { return impl_->End(); }

bool PageBuilder::PageEnded() const { return impl_->pageEnded; }

const std::string& PageBuilder::failure() const { return impl_->failure; }

bool PageBuilder::HasProblems() const { return !impl_->problems.empty(); }

std::vector<std::string> PageBuilder::TakeProblems() {
  // The device's problems are appended behind the builder's own, so the list is not in order of
  // occurrence across the two.
  if (Device* d = impl_->draw.device())
    for (DrawProblem& p : d->TakeProblems()) impl_->problems.Add(std::move(p.what));
  return impl_->problems.Take();
}

}  // namespace xpsdraw
