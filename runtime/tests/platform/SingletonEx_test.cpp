#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "runtime/platform/SingletonEx.h"
#include "runtime/platform/wyr_thread.h"

namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_destroyed{0};

class Registry : public SingletonEx<Registry> {
 public:
  Registry() { g_made++; }
  ~Registry() { g_destroyed++; }
  int generation = 0;
};

class Other : public SingletonEx<Other> {};

struct SingletonStep {
  bool create;               // true: CreateInstance, false: ReleaseInstance
  int64_t count_after;
  bool exists_after;
};

struct SingletonCase {
  const char* name;
  std::vector<SingletonStep> steps;
  int made, destroyed;
};

const SingletonCase kSingletonCases[] = {
    {"SecondReleaseOfTwoDeletes", {{true, 1, true}, {true, 2, true}, {false, 1, true}, {false, 0, false}}, 1, 1},
    {"CreateAfterLastReleaseMakesNew", {{true, 1, true}, {false, 0, false}, {true, 1, true}, {false, 0, false}}, 2, 2},
    {"ReleaseWithoutInstanceDoesNothing", {{false, 0, false}, {false, 0, false}}, 0, 0},
};

class SingletonLife : public ::testing::TestWithParam<SingletonCase> {};

TEST_P(SingletonLife, CountsReferences) {
  const SingletonCase& c = GetParam();
  g_made = 0;
  g_destroyed = 0;
  for (const SingletonStep& s : c.steps) {
    if (s.create)
      ASSERT_NE(Registry::CreateInstance(), nullptr);
    else
      Registry::ReleaseInstance();
    EXPECT_EQ(Registry::GetRefCount(), s.count_after);
    EXPECT_EQ(Registry::GetInstance() != nullptr, s.exists_after);
  }
  EXPECT_EQ(g_made.load(), c.made);
  EXPECT_EQ(g_destroyed.load(), c.destroyed);
}

INSTANTIATE_TEST_SUITE_P(All, SingletonLife, ::testing::ValuesIn(kSingletonCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingletonEx, TypesHaveTheirOwnInstance) {
  Registry* r = Registry::CreateInstance();
  Other* o = Other::CreateInstance();
  EXPECT_EQ(Registry::GetInstance(), r);
  EXPECT_EQ(Other::GetInstance(), o);
  Other::ReleaseInstance();
  EXPECT_EQ(Registry::GetInstance(), r);
  Registry::ReleaseInstance();
  EXPECT_EQ(Registry::GetInstance(), nullptr);
}

std::atomic<int> g_mismatch{0};

void* CreateUseRelease(void*) {
  for (int i = 0; i < 2000; ++i) {
    Registry* r = Registry::CreateInstance();
    // While this thread holds a reference the instance cannot change under it.
    if (Registry::GetInstance() != r || r->generation != 0)
      g_mismatch++;
    Registry::ReleaseInstance();
  }
  return nullptr;
}

TEST(SingletonEx, CreateAndReleaseFromManyThreads) {
  g_made = 0;
  g_destroyed = 0;
  Registry::CreateInstance();  // held for the whole test, so threads share one instance
  std::vector<WYR_TASK_ID> ids(4);
  for (auto& id : ids) ASSERT_EQ(wyr_create_task(CreateUseRelease, 0, nullptr, &id), 0);
  for (auto& id : ids) wyr_join_task(id);
  EXPECT_EQ(Registry::GetRefCount(), 1);
  EXPECT_EQ(g_made.load(), 1);
  Registry::ReleaseInstance();
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(g_mismatch.load(), 0);
}

TEST(SingletonEx, InstancesComeAndGoUnderThreads) {
  g_made = 0;
  g_destroyed = 0;
  g_mismatch = 0;
  std::vector<WYR_TASK_ID> ids(4);
  for (auto& id : ids) ASSERT_EQ(wyr_create_task(CreateUseRelease, 0, nullptr, &id), 0);
  for (auto& id : ids) wyr_join_task(id);
  EXPECT_EQ(Registry::GetInstance(), nullptr);
  EXPECT_GE(g_made.load(), 1);
  EXPECT_EQ(g_made.load(), g_destroyed.load());
  EXPECT_EQ(g_mismatch.load(), 0);
}

}  // namespace
