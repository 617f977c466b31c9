/*
 * Drives the queue from two threads to show its blocking, its order and its two ways of ending.
 * The threads write their results to locals, which are read after join, so no other locking is
 * needed. E_PENDING as the start value shows whether a call has really stored its result.
 */
#include "host/pipeline/part_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/package/xps_parts.h"

namespace xpshost {
namespace {

CComPtr<IUnknown> Part(const char* name) {
  CComPtr<IFixedDocument> doc;
  EXPECT_EQ(CreateFixedDocumentPart(name, &doc), S_OK);
  return CComPtr<IUnknown>(doc.Get());
}

TEST(PartQueue, KeepsOrderBlocksWhenFullAndEndsAfterClose) {
  PartQueue q(2);
  CComPtr<IUnknown> a = Part("/a"), b = Part("/b"), c = Part("/c");
  ASSERT_EQ(q.Push(a), S_OK);
  ASSERT_EQ(q.Push(b), S_OK);
  HRESULT third = E_PENDING;
  std::thread sender([&] { third = q.Push(c); });  // waits for room
  CComPtr<IUnknown> got;
  ASSERT_EQ(q.Pop(&got), S_OK);
  EXPECT_EQ(got.Get(), a.Get());
  sender.join();
  EXPECT_EQ(third, S_OK);
  EXPECT_TRUE(q.CloseSender());
  EXPECT_FALSE(q.CloseSender());
  EXPECT_EQ(q.Push(a), E_UNEXPECTED);
  for (IUnknown* expected : {b.Get(), c.Get()}) {
    got.Release();
    ASSERT_EQ(q.Pop(&got), S_OK);
    EXPECT_EQ(got.Get(), expected);
  }
  // Taking the last part does not mark the end; the next Pop, which returns null, does.
  EXPECT_FALSE(q.reachedEnd());
  got.Release();
  ASSERT_EQ(q.Pop(&got), S_OK);
  EXPECT_EQ(got, nullptr);  // the end of the job
  EXPECT_TRUE(q.reachedEnd());
}

TEST(PartQueue, AbortWakesBothSides) {
  PartQueue empty(1), full(1);
  ASSERT_EQ(full.Push(Part("/x")), S_OK);
  HRESULT popped = E_PENDING, pushed = E_PENDING;
  std::thread receiver([&] {
    CComPtr<IUnknown> part;
    popped = empty.Pop(&part);
  });
  std::thread sender([&] { pushed = full.Push(Part("/y")); });
  // No sleep is needed: the aborted flag stays set, so a thread that arrives late gets the same
  // result as one already waiting.
  empty.Abort();
  full.Abort();
  receiver.join();
  sender.join();
  EXPECT_EQ(popped, E_JOB_CANCELLED);
  EXPECT_EQ(pushed, E_JOB_CANCELLED);
  CComPtr<IUnknown> part;
  EXPECT_EQ(full.Pop(&part), E_JOB_CANCELLED);  // what it held was dropped
}

}  // namespace
}  // namespace xpshost
