#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "runtime/platform/RefBase.h"
#include "runtime/platform/wyr_thread.h"

namespace {

std::atomic<int> g_deleted{0};

class Counted : public RefBase {
 public:
  ~Counted() override { g_deleted++; }
  int value = 7;
};

class Derived : public Counted {};

TEST(RCPtr, LastHolderDeletesOnce) {
  g_deleted = 0;
  auto* raw = new Counted;
  EXPECT_EQ(raw->getReferenceCount(), 0);
  {
    RCPtr<Counted> a(raw);
    EXPECT_EQ(raw->getReferenceCount(), 1);
    RCPtr<Counted> b = a;
    EXPECT_EQ(raw->getReferenceCount(), 2);
    RCPtr<Counted> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(raw->getReferenceCount(), 2);
    const RCPtr<Counted>& same = a;  // named twice, so that the compiler sees no slip
    a = same;                        // self-assignment keeps the object
    a.reset(raw);
    EXPECT_EQ(raw->getReferenceCount(), 2);
    EXPECT_EQ(c->value, 7);
    a = nullptr;
    EXPECT_EQ(g_deleted.load(), 0);
  }
  EXPECT_EQ(g_deleted.load(), 1);
}

TEST(RCPtr, ComparesLikeAPointer) {
  RCPtr<Counted> a(new Counted), b = a, none;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(none == nullptr);
  EXPECT_TRUE(a != nullptr);
  EXPECT_TRUE(a == a.get());
  EXPECT_FALSE(none);
  EXPECT_TRUE(a);
}

TEST(RCPtr, UpcastSharesTheCount) {
  g_deleted = 0;
  RCPtr<Derived> d(new Derived);
  {
    RCPtr<Counted> base = d;
    EXPECT_EQ(d->getReferenceCount(), 2);
  }
  EXPECT_EQ(d->getReferenceCount(), 1);
  d = nullptr;
  EXPECT_EQ(g_deleted.load(), 1);
}

TEST(RefBase, ManualReferencesDeleteAtZero) {
  g_deleted = 0;
  auto* raw = new Counted;
  EXPECT_EQ(raw->addReference(), 1);
  EXPECT_EQ(raw->addReference(), 2);
  EXPECT_EQ(raw->removeReference(), 1);
  EXPECT_EQ(g_deleted.load(), 0);
  EXPECT_EQ(raw->removeReference(), 0);
  EXPECT_EQ(g_deleted.load(), 1);
}

struct Shared {
  RCPtr<Counted> origin;
};

void* CopyAndDrop(void* arg) {
  auto* s = static_cast<Shared*>(arg);
  for (int i = 0; i < 5000; ++i) {
    RCPtr<Counted> copy = s->origin;
    RCPtr<Counted> again;
    again = copy;
  }
  return nullptr;
}

TEST(RCPtr, ReferencesFromManyThreadsDeleteExactlyOnce) {
  g_deleted = 0;
  Shared s;
  s.origin = new Counted;
  std::vector<WYR_TASK_ID> ids(6);
  for (auto& id : ids) ASSERT_EQ(wyr_create_task(CopyAndDrop, 0, &s, &id), 0);
  for (auto& id : ids) wyr_join_task(id);
  EXPECT_EQ(s.origin->getReferenceCount(), 1);
  EXPECT_EQ(g_deleted.load(), 0);

  // The last references are dropped on other threads than the one that made them.
  auto* raw = s.origin.get();
  for (int i = 0; i < 4; ++i) raw->addReference();
  s.origin = nullptr;
  auto drop = [](void* p) -> void* {
    static_cast<Counted*>(p)->removeReference();
    return nullptr;
  };
  std::vector<WYR_TASK_ID> droppers(4);
  for (auto& id : droppers) ASSERT_EQ(wyr_create_task(drop, 0, raw, &id), 0);
  for (auto& id : droppers) wyr_join_task(id);
  EXPECT_EQ(g_deleted.load(), 1);
}

}  // namespace
