// The page builder: turns the element feed of one FixedPage (element starts,
// attributes, element ends, as the converter receives them) into drawing
// calls on a Device, as the elements arrive. Canvas elements are drawn as
// they stream (their state is applied at their first content child);
// Path and Glyphs elements, brushes, geometries and resource dictionaries
// are kept as small trees of their markup until they end, then drawn (or,
// for resources, kept for "{StaticResource key}" until their scope ends).
//
// Faults of the markup that leave part of the page undrawn are collected as
// problems (TakeProblems); a fault that makes the page impossible (no page
// size, a device that cannot start the page) refuses the call (false) with
// failure() saying why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "maker/draw/device.h"

namespace xpsdraw {

class JobResources;

class PageBuilder {
 public:
  PageBuilder();
  ~PageBuilder();
  PageBuilder(const PageBuilder&) = delete;
  PageBuilder& operator=(const PageBuilder&) = delete;

  // Starts a page drawn on `device` with the job's resources (both borrowed
  // until the page ends; `resources` may be null: fonts and images are then
  // left out). Forgets any page not ended.
  void BeginPage(Device* device, JobResources* resources);

  // The element feed. `value` is the 8-bit (UTF-8) value; `wide` the UTF-16
  // value of UnicodeString (then `value` is null). EndElement ends the
  // element open last. False: the page cannot be drawn (failure()).
  bool StartElement(const char* name);
  bool Attribute(const char* name, const char* value, const char16_t* wide);
  bool EndElement();

  // Whether the page's root element has ended (the device's page is ended).
  bool PageEnded() const;
  const std::string& failure() const;
  // What was left out of the page since BeginPage (the device's problems
  // included), in order; cleared. HasProblems: whether the builder has any
  // of its own waiting (the device is asked only by TakeProblems).
  std::vector<std::string> TakeProblems();
  bool HasProblems() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace xpsdraw
