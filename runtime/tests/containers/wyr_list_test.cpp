#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_list.h"

namespace {

void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

std::vector<uintptr_t> Contents(LIST* l) {
  std::vector<uintptr_t> out;
  for (LIST_NODE* n = LIST_BEGIN(l); n != LIST_END(l); n = LIST_NEXT(n))
    out.push_back(reinterpret_cast<uintptr_t>(LIST_VALUE(n)));
  // The backward links must tell the same story.
  std::vector<uintptr_t> back;
  for (LIST_NODE* n = LIST_RBEGIN(l); n != LIST_END(l); n = LIST_PREV(n))
    back.insert(back.begin(), reinterpret_cast<uintptr_t>(LIST_VALUE(n)));
  EXPECT_EQ(out, back);
  EXPECT_EQ(out.size(), list_size(l));
  return out;
}

LIST_NODE* NodeAt(LIST* l, int index) {
  LIST_NODE* n = LIST_BEGIN(l);
  for (int i = 0; i < index; ++i) n = LIST_NEXT(n);
  return n;
}

class List : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(list_alloctor_init(), SUCCESS);
    list_init(&a);
    list_init(&b);
  }
  void TearDown() override {
    list_clear(&a);
    list_clear(&b);
  }
  void Fill(LIST* l, std::initializer_list<uintptr_t> values) {
    for (uintptr_t v : values) ASSERT_EQ(list_push(l, P(v)), SUCCESS);
  }
  LIST a, b;
};

struct EditCase {
  const char* name;
  bool erase;   // false: insert 9 before the node at index
  int index;    // 3 is the sentinel of the three-entry list
  int rc;
  std::vector<uintptr_t> expected;
};

const EditCase kEditCases[] = {
    {"InsertBeforeFirst", false, 0, SUCCESS, {9, 1, 2, 3}},
    {"InsertInTheMiddle", false, 2, SUCCESS, {1, 2, 9, 3}},
    {"InsertBeforeSentinelAppends", false, 3, SUCCESS, {1, 2, 3, 9}},
    {"EraseFirst", true, 0, SUCCESS, {2, 3}},
    {"EraseLast", true, 2, SUCCESS, {1, 2}},
    {"EraseSentinelIsRefused", true, 3, WYR_ERR_SENTINEL, {1, 2, 3}},
};

class ListEdit : public List, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ListEdit, ChangesTheRightPlace) {
  const EditCase& c = GetParam();
  Fill(&a, {1, 2, 3});
  LIST_NODE* at = NodeAt(&a, c.index);
  EXPECT_EQ(c.erase ? list_erase(&a, at) : list_insert(&a, P(9), at), c.rc);
  EXPECT_EQ(Contents(&a), c.expected);
}

INSTANTIATE_TEST_SUITE_P(All, ListEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(List, PopTakesTheFrontAndNullWhenEmpty) {
  Fill(&a, {1, 2});
  void* out = nullptr;
  ASSERT_EQ(list_pop(&a, &out), SUCCESS);
  EXPECT_EQ(out, P(1));
  ASSERT_EQ(list_pop(&a, &out), SUCCESS);
  EXPECT_EQ(out, P(2));
  out = P(7);
  ASSERT_EQ(list_pop(&a, &out), SUCCESS);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(LIST_BEGIN(&a), LIST_END(&a));
  EXPECT_EQ(list_size(nullptr), 0u);
}

TEST_F(List, SwapExchangesContentsAndFixesTheSentinels) {
  Fill(&a, {1, 2, 3});
  Fill(&b, {7});
  ASSERT_EQ(list_swap(&a, &b), SUCCESS);
  EXPECT_EQ(Contents(&a), (std::vector<uintptr_t>{7}));
  EXPECT_EQ(Contents(&b), (std::vector<uintptr_t>{1, 2, 3}));
  list_clear(&a);
  ASSERT_EQ(list_swap(&a, &b), SUCCESS);  // with an empty side
  EXPECT_EQ(Contents(&a), (std::vector<uintptr_t>{1, 2, 3}));
  EXPECT_TRUE(Contents(&b).empty());
  ASSERT_EQ(list_push(&b, P(5)), SUCCESS);
  EXPECT_EQ(Contents(&b), (std::vector<uintptr_t>{5}));
}

TEST_F(List, CatMovesEverythingToTheEnd) {
  Fill(&a, {1, 2});
  Fill(&b, {3, 4, 5});
  EXPECT_EQ(list_cat_and_clear(&a, &b), 3u);
  EXPECT_EQ(Contents(&a), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Contents(&b).empty());
  // An empty source moves nothing and changes nothing.
  EXPECT_EQ(list_cat_and_clear(&a, &b), 0u);
  EXPECT_EQ(Contents(&a), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
  // Into an empty destination.
  EXPECT_EQ(list_cat_and_clear(&b, &a), 5u);
  EXPECT_EQ(Contents(&b), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(Contents(&a).empty());
}

TEST_F(List, ClearEmptiesAndTheListIsReusable) {
  Fill(&a, {1, 2, 3});
  ASSERT_EQ(list_clear(&a), SUCCESS);
  EXPECT_TRUE(Contents(&a).empty());
  Fill(&a, {4});
  EXPECT_EQ(Contents(&a), (std::vector<uintptr_t>{4}));
}

}  // namespace
