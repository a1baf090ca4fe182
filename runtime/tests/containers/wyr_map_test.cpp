#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/containers/wyr_map.h"
#include "runtime/platform/wyr_thread.h"

namespace {

void* P(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t V(void* p) { return reinterpret_cast<intptr_t>(p); }

int32_t Ascending(void* a, void* b) { return V(a) < V(b) ? -1 : (V(a) > V(b) ? 1 : 0); }
int32_t Descending(void* a, void* b) { return -Ascending(a, b); }
int32_t ByText(void* a, void* b) { return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)); }

std::vector<intptr_t> Keys(MAP* m) {
  std::vector<intptr_t> keys;
  for (SET_NODE* n = MAP_BEGIN(m); n != MAP_END(m); n = successor(&m->_inner_set, n))
    keys.push_back(V(MAP_PAIR(n)->_first));
  return keys;
}

class Map : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(map_alloctor_init(), SUCCESS);
    map_init(&m, Ascending);
    for (intptr_t k : {30, 10, 20}) {
      PAIR p{P(k), P(k * 100)};
      ASSERT_EQ(map_insert_node(&m, &p), SUCCESS);
    }
  }
  void TearDown() override { map_clear(&m); }
  MAP m;
};

struct MapCase {
  const char* name;
  int op;  // 0 insert (key, key * 7), 1 find, 2 erase, 3 erase_1
  intptr_t key;
  int rc;
  intptr_t value_out;          // find / erase_1
  std::vector<intptr_t> keys;  // afterwards
  intptr_t value_of_20;        // afterwards (0: absent)
};

const MapCase kMapCases[] = {
    {"InsertNewKey", 0, 15, SUCCESS, 0, {10, 15, 20, 30}, 2000},
    {"InsertPresentKeyKeepsOldValue", 0, 20, WYR_ERR_ALREADY_EXISTS, 0, {10, 20, 30}, 2000},
    {"FindPresent", 1, 20, SUCCESS, 2000, {10, 20, 30}, 2000},
    {"FindAbsentGivesNull", 1, 21, SUCCESS, 0, {10, 20, 30}, 2000},
    {"ErasePresent", 2, 20, SUCCESS, 0, {10, 30}, 0},
    {"EraseAbsent", 2, 21, WYR_ERR_NOT_FOUND, 0, {10, 20, 30}, 2000},
    {"Erase1HandsOutTheValue", 3, 10, SUCCESS, 1000, {20, 30}, 2000},
    {"Erase1Absent", 3, 11, WYR_ERR_NOT_FOUND, 0, {10, 20, 30}, 2000},
};

class MapOps : public Map, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapOps, Answer) {
  const MapCase& c = GetParam();
  void* out = P(-1);
  int rc = 0;
  PAIR p{P(c.key), P(c.key * 7)};
  switch (c.op) {
    case 0: rc = map_insert_node(&m, &p); out = nullptr; break;
    case 1: rc = map_find_node(&m, P(c.key), &out); break;
    case 2: rc = map_erase_node(&m, P(c.key)); out = nullptr; break;
    case 3: rc = map_erase_node_1(&m, P(c.key), &out); break;
  }
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(V(out), c.value_out);
  EXPECT_EQ(Keys(&m), c.keys);
  EXPECT_EQ(map_size(&m), c.keys.size());
  void* v20 = nullptr;
  map_find_node(&m, P(20), &v20);
  EXPECT_EQ(V(v20), c.value_of_20);
}

INSTANTIATE_TEST_SUITE_P(All, MapOps, ::testing::ValuesIn(kMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Map, IteratorsFindAndErase) {
  SET_NODE* node = nullptr;
  ASSERT_EQ(map_find_iterator(&m, P(20), &node), SUCCESS);
  ASSERT_NE(node, MAP_END(&m));
  EXPECT_EQ(MAP_PAIR(node)->_second, P(2000));
  EXPECT_EQ(map_erase_iterator(&m, node), SUCCESS);
  ASSERT_EQ(map_find_iterator(&m, P(20), &node), SUCCESS);
  EXPECT_EQ(node, MAP_END(&m));
  EXPECT_EQ(map_erase_iterator(&m, node), WYR_ERR_SENTINEL);
  EXPECT_EQ(Keys(&m), (std::vector<intptr_t>{10, 30}));
}

int32_t KeyAtLeast(void* user, void* pair) {
  intptr_t want = V(user), key = V(static_cast<PAIR*>(pair)->_first);
  // Finds the key that is the first one >= want among 10, 20, 30 (exact match in 10s).
  intptr_t rounded = (want + 9) / 10 * 10;
  return rounded < key ? -1 : (rounded > key ? 1 : 0);
}

TEST_F(Map, CustomCompareSearchesByTheCallersDatum) {
  void* value = nullptr;
  EXPECT_EQ(map_find_node_by_custom_compare_function(KeyAtLeast, &m, P(12), &value), SUCCESS);
  EXPECT_EQ(value, P(2000));
  EXPECT_EQ(map_find_node_by_custom_compare_function(KeyAtLeast, &m, P(31), &value), SUCCESS);
  EXPECT_EQ(value, nullptr);
  SET_NODE* node = nullptr;
  EXPECT_EQ(map_find_iterator_by_custom_compare_function(KeyAtLeast, &m, P(1), &node), SUCCESS);
  EXPECT_EQ(MAP_PAIR(node)->_first, P(10));
}

TEST_F(Map, EachMapOrdersByItsOwnComparator) {
  MAP down;
  map_init(&down, Descending);
  for (intptr_t k : {1, 3, 2}) {
    PAIR p{P(k), P(k)};
    ASSERT_EQ(map_insert_node(&down, &p), SUCCESS);
    // Interleaved with the ascending map: nothing of one leaks into the other.
    PAIR q{P(k + 40), P(k)};
    ASSERT_EQ(map_insert_node(&m, &q), SUCCESS);
  }
  EXPECT_EQ(Keys(&down), (std::vector<intptr_t>{3, 2, 1}));
  EXPECT_EQ(Keys(&m), (std::vector<intptr_t>{10, 20, 30, 41, 42, 43}));
  void* v = nullptr;
  EXPECT_EQ(map_find_node(&down, P(2), &v), SUCCESS);
  EXPECT_EQ(v, P(2));
  map_clear(&down);
  EXPECT_EQ(map_size(&down), 0u);
}

struct ThreadMap {
  map_key_comparator comp;
  bool text_keys;
  int errors = 0;
};

void* UseOwnMap(void* arg) {
  auto* t = static_cast<ThreadMap*>(arg);
  static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
  for (int round = 0; round < 300; ++round) {
    MAP map;
    map_init(&map, t->comp);
    for (int i = 0; i < 6; ++i) {
      void* key = t->text_keys ? const_cast<char*>(kWords[(i * 5) % 6]) : P(static_cast<intptr_t>((i * 5) % 6));
      PAIR p{key, P(i + 1)};
      if (map_insert_node(&map, &p) != SUCCESS) ++t->errors;
    }
    for (int i = 0; i < 6; ++i) {
      void* key = t->text_keys ? const_cast<char*>(kWords[(i * 5) % 6]) : P(static_cast<intptr_t>((i * 5) % 6));
      void* v = nullptr;
      map_find_node(&map, key, &v);
      if (v != P(i + 1)) ++t->errors;
    }
    map_clear(&map);
  }
  return nullptr;
}

TEST(MapThreads, MapsWithDifferentComparatorsOnTwoThreads) {
  ASSERT_EQ(map_alloctor_init(), SUCCESS);
  ThreadMap texts{ByText, true};
  ThreadMap numbers{Ascending, false};
  WYR_TASK_ID a, b;
  ASSERT_EQ(wyr_create_task(UseOwnMap, 0, &texts, &a), SUCCESS);
  ASSERT_EQ(wyr_create_task(UseOwnMap, 0, &numbers, &b), SUCCESS);
  wyr_join_task(a);
  wyr_join_task(b);
  EXPECT_EQ(texts.errors, 0);
  EXPECT_EQ(numbers.errors, 0);
}

}  // namespace
