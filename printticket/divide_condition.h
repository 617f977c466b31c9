// The DivideCondition rule of the Order and Layout filters: a page whose
// JobSettingData DivideCondition differs from the previous page's (compared
// exactly) starts a new set of sheets. The first page never does.
#pragma once

#include <string>

class CPrintTicketDoc;

class CDivideConditionTracker {
 public:
  // Reads the page's ticket; returns whether the page starts a new set. A
  // ticket that cannot be read stores nothing and starts nothing.
  bool Track(CPrintTicketDoc* pageTicket);
  void Reset() { *this = CDivideConditionTracker(); }

 private:
  std::u16string lastValue_;
  bool seen_ = false;
};
