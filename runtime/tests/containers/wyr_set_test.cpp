/*
 * Tests an ordered set built on a red-black tree by running the same operations on it and on a
 * std::set, then comparing the two. CheckTree is the shared judge: it reaches the root, the
 * smallest and the largest node through the header, has CheckSubtree verify the tree rules, and
 * walks the order in both directions. The fixture starts the allocator before it initialises the
 * set, and a test case begins with an empty set. The later tests cover return codes, nodes moved
 * out and back in, searches with a caller's own comparison, and reuse after clearing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_set.h"

namespace {

// The integer itself is stored in the pointer value, so an element owns no memory and must never
// be dereferenced.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

// Compares instead of subtracting, because the difference of two intptr_t values may not fit the
// int32_t result.
int32_t CompareInts(void* a, void* b) {
  intptr_t x = V(a), y = V(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Checks every red-black and header rule; returns the black height.
int CheckSubtree(SET* s, SET_NODE* n, SET_NODE* parent, int* count) {
  SET_NODE* nil = SET_END(s);
  // The header doubles as the nil leaf and counts as one black node, so a lone black root has
  // black height 2.
  if (n == nil)
    return 1;
  ++*count;
  // For the root the expected parent is the header, which CheckTree passes in.
  EXPECT_EQ(n->_parent, parent);
  if (n->_color == WYR_SET_RED) {
    EXPECT_FALSE(n->_left != nil && n->_left->_color == WYR_SET_RED) << "red node with a red child";
    EXPECT_FALSE(n->_right != nil && n->_right->_color == WYR_SET_RED) << "red node with a red child";
  }
  // This compares a node with its direct children only; an element misplaced deeper down is caught
  // by the in-order walk in CheckTree.
  if (n->_left != nil) {
    EXPECT_LT(CompareInts(n->_left->_data, n->_data), 0);
  }
  if (n->_right != nil) {
    EXPECT_GT(CompareInts(n->_right->_data, n->_data), 0);
  }
  int lh = CheckSubtree(s, n->_left, n, count);
  int rh = CheckSubtree(s, n->_right, n, count);
  EXPECT_EQ(lh, rh) << "black heights differ";
  return lh + (n->_color == WYR_SET_BLACK ? 1 : 0);
}

void CheckTree(SET* s, const std::set<intptr_t>& oracle) {
  SET_NODE* nil = SET_END(s);
  // The header's links have special meanings: _parent is the root, _left the smallest node and
  // _right the largest. In an empty set all three lead back to the header.
  SET_NODE* root = s->_set_nil._parent;
  int count = 0;
  if (root != nil) {
    EXPECT_EQ(root->_color, WYR_SET_BLACK);
  }
  CheckSubtree(s, root, nil, &count);
  EXPECT_EQ(static_cast<uint32_t>(count), set_size(s));
  EXPECT_EQ(set_size(s), oracle.size());
  std::vector<intptr_t> forward, backward;
  for (SET_NODE* n = SET_BEGIN(s); n != SET_END(s); n = successor(s, n)) forward.push_back(V(n->_data));
  // Stepping back from the header lands on the largest element. Each value is put in front of the
  // earlier ones, so the result is ascending and can be compared with the forward walk directly.
  for (SET_NODE* n = predecessor(s, SET_END(s)); n != SET_END(s); n = predecessor(s, n))
    backward.insert(backward.begin(), V(n->_data));
  EXPECT_EQ(forward, std::vector<intptr_t>(oracle.begin(), oracle.end()));
  EXPECT_EQ(backward, forward);
  if (oracle.empty()) {
    EXPECT_EQ(s->_set_nil._left, nil);
    EXPECT_EQ(s->_set_nil._right, nil);
  } else {
    EXPECT_EQ(V(s->_set_nil._left->_data), *oracle.begin());
    EXPECT_EQ(V(s->_set_nil._right->_data), *oracle.rbegin());
  }
}

class Set : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(set_alloctor_init(), SUCCESS);
    set_init(&s, CompareInts);
  }
  void TearDown() override { set_clear(&s); }
  SET s;
};

// Keys come from 0 to 499 over 4000 steps, with about two inserts for each erase, so duplicates
// and absent keys turn up often and both refusal codes are exercised. The fixed seed makes a
// failure repeatable.
TEST_F(Set, RandomInsertAndEraseKeepTheTreeValid) {
  std::mt19937 rng(12345);
  std::set<intptr_t> oracle;
  for (int step = 0; step < 4000; ++step) {
    intptr_t v = static_cast<intptr_t>(rng() % 500);
    if (rng() % 3 != 0) {
      int rc = set_insert_node(&s, P(v));
      EXPECT_EQ(rc, oracle.insert(v).second ? SUCCESS : WYR_ERR_ALREADY_EXISTS);
    } else {
      int rc = set_erase_node(&s, P(v));
      EXPECT_EQ(rc, oracle.erase(v) ? SUCCESS : WYR_ERR_NOT_FOUND);
    }
    // The full check visits the whole tree, so it runs at step 0, 97, 194 and so on instead of
    // after each change.
    if (step % 97 == 0) CheckTree(&s, oracle);
  }
  CheckTree(&s, oracle);
  // Drain in an order unrelated to the keys.
  std::vector<intptr_t> left(oracle.begin(), oracle.end());
  std::shuffle(left.begin(), left.end(), rng);
  // Iterates over the shuffled copy because the loop body erases from the oracle.
  for (intptr_t v : left) {
    ASSERT_EQ(set_erase_node(&s, P(v)), SUCCESS);
    oracle.erase(v);
  }
  CheckTree(&s, oracle);
}

TEST_F(Set, AscendingAndDescendingRunsStayBalanced) {
  std::set<intptr_t> oracle;
  for (intptr_t v = 0; v < 1000; ++v) {
    ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
    oracle.insert(v);
  }
  // Stops at 1001, so the value 1000 is never inserted.
  for (intptr_t v = 2000; v > 1000; --v) {
    ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
    oracle.insert(v);
  }
  CheckTree(&s, oracle);
  for (intptr_t v = 0; v < 2001; v += 2) {
    // The result is not checked because the even value 1000 is absent. Afterwards the 1000 odd
    // values from 1 to 1999 remain.
    set_erase_node(&s, P(v));
    oracle.erase(v);
  }
  CheckTree(&s, oracle);
}

struct LookupCase {
  const char* name;
  int op;  // 0 insert, 1 find_node, 2 erase_node, 3 erase header, 4 erase without free of header
  intptr_t value;
  int rc;
};

// The values refer to a set holding 10, 20 and 30. An absent element has two codes: a search gives
// WYR_ERR_NOT_FOUND_IN_SET, an erase gives WYR_ERR_NOT_FOUND.
const LookupCase kLookupCases[] = {
    {"InsertNew", 0, 5, SUCCESS},
    {"InsertEqualIsRefused", 0, 20, WYR_ERR_ALREADY_EXISTS},
    {"FindPresent", 1, 30, SUCCESS},
    {"FindAbsent", 1, 25, WYR_ERR_NOT_FOUND_IN_SET},
    {"ErasePresent", 2, 10, SUCCESS},
    {"EraseAbsent", 2, 11, WYR_ERR_NOT_FOUND},
    {"EraseHeader", 3, 0, WYR_ERR_SENTINEL},
    {"EraseHeaderWithoutFree", 4, 0, WYR_ERR_SENTINEL},
};

class SetLookup : public Set, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(SetLookup, AnswersWithTheRightCode) {
  const LookupCase& c = GetParam();
  std::set<intptr_t> oracle = {10, 20, 30};
  for (intptr_t v : oracle) ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
  // Starts as a non-null marker, so a failed search passes only if it really writes null.
  void* found = P(-1);
  int rc = 0;
  switch (c.op) {
    case 0: rc = set_insert_node(&s, P(c.value)); if (rc == SUCCESS) oracle.insert(c.value); break;
    case 1: rc = set_find_node(&s, P(c.value), &found); break;
    case 2: rc = set_erase_node(&s, P(c.value)); if (rc == SUCCESS) oracle.erase(c.value); break;
    case 3: rc = set_erase_iterator(&s, SET_END(&s)); break;
    case 4: rc = set_erase_it_without_free(&s, SET_END(&s)); break;
  }
  EXPECT_EQ(rc, c.rc);
  if (c.op == 1) {
    EXPECT_EQ(found, rc == SUCCESS ? P(c.value) : nullptr);
  }
  // The oracle changes only after a success, so this also proves that a refused call left the tree
  // as it was.
  CheckTree(&s, oracle);
}

INSTANTIATE_TEST_SUITE_P(All, SetLookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike set_find_node, this search reports SUCCESS for an absent element too; the caller has to
// compare the node with SET_END.
TEST_F(Set, FindIteratorGivesTheHeaderWhenAbsent) {
  ASSERT_EQ(set_insert_node(&s, P(4)), SUCCESS);
  SET_NODE* node = nullptr;
  ASSERT_EQ(set_find_iterator(&s, P(4), &node), SUCCESS);
  EXPECT_EQ(node->_data, P(4));
  ASSERT_EQ(set_find_iterator(&s, P(5), &node), SUCCESS);
  EXPECT_EQ(node, SET_END(&s));
  // The ends of the order lead to the header.
  SET_NODE* only = SET_BEGIN(&s);
  EXPECT_EQ(successor(&s, only), SET_END(&s));
  EXPECT_EQ(predecessor(&s, only), SET_END(&s));
}

TEST_F(Set, NodeTakenOutWithoutFreeCanGoBackIn) {
  std::set<intptr_t> oracle;
  for (intptr_t v = 1; v <= 15; ++v) {
    ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
    oracle.insert(v);
  }
  SET_NODE* node = nullptr;
  ASSERT_EQ(set_find_iterator(&s, P(8), &node), SUCCESS);  // an inner node with two children
  ASSERT_EQ(set_erase_it_without_free(&s, node), SUCCESS);
  oracle.erase(8);
  CheckTree(&s, oracle);
  EXPECT_EQ(node->_data, P(8));  // the node kept its element
  // The same node is linked in again without a new allocation, so its old links and colour must
  // not matter.
  ASSERT_EQ(set_insert_setnode(&s, node), SUCCESS);
  oracle.insert(8);
  CheckTree(&s, oracle);
  SET_NODE* dup = set_alloc_setnode(P(8));
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(set_insert_setnode(&s, dup), WYR_ERR_ALREADY_EXISTS);
  // A refused node stays with the caller, who has to free it.
  set_free_setnode(dup);
}

struct Range {
  intptr_t lo, hi;
};

// The caller's datum comes first, and the sign says where it lies relative to the element. For the
// range 21 to 35, element 20 gives 1 (look at larger ones), 40 gives -1 and 30 gives 0.
int32_t InRange(void* user, void* element) {
  auto* r = static_cast<Range*>(user);
  intptr_t v = V(element);
  if (v < r->lo) return 1;
  if (v > r->hi) return -1;
  return 0;
}

TEST_F(Set, CustomCompareSearchesByTheCallersDatum) {
  for (intptr_t v : {10, 20, 30, 40}) ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
  Range r{21, 35};
  void* found = nullptr;
  EXPECT_EQ(set_find_node_by_custom_compare_function(InRange, &s, &r, &found), SUCCESS);
  EXPECT_EQ(found, P(30));
  Range none{41, 50};
  // found still holds 30 from the search above, so the null expected next shows that a miss
  // overwrites it.
  EXPECT_EQ(set_find_node_by_custom_compare_function(InRange, &s, &none, &found), WYR_ERR_NOT_FOUND_IN_SET);
  EXPECT_EQ(found, nullptr);
  SET_NODE* node = nullptr;
  EXPECT_EQ(set_find_iterator_by_custom_compare_function(InRange, &s, &none, &node), SUCCESS);
  EXPECT_EQ(node, SET_END(&s));
}

TEST_F(Set, ClearEmptiesAndTheSetIsReusable) {
  for (intptr_t v = 0; v < 100; ++v) ASSERT_EQ(set_insert_node(&s, P(v)), SUCCESS);
  ASSERT_EQ(set_clear(&s), SUCCESS);
  CheckTree(&s, {});
  ASSERT_EQ(set_insert_node(&s, P(3)), SUCCESS);
  CheckTree(&s, {3});
}

}  // namespace
