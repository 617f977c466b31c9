/*
 * Compares each readable ticket's value with the last one read, so an unreadable page between
 * equal values starts nothing.
 */
#include "printticket/divide_condition.h"

#include "printticket/job_info.h"

bool CDivideConditionTracker::Track(CPrintTicketDoc* pageTicket) {
  JobInfoSettings info;
  bool starts = false;
  if (SUCCEEDED(ReadJobInfo(pageTicket, &info))) {
    starts = seen_ && info.divideCondition != lastValue_;
    lastValue_ = info.divideCondition;
  }
  seen_ = true;
  return starts;
}
