/*
 * Runs the same lookup and update checks on a vector and a list of KeyValue, since SetKeyValue and
 * FindKeyValue work on either container.
 */
#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "runtime/types/KeyValue.h"

namespace {

template <class List>
class KeyValueList : public ::testing::Test {};

using ListTypes = ::testing::Types<std::vector<KeyValue>, std::list<KeyValue>>;
TYPED_TEST_SUITE(KeyValueList, ListTypes);

TYPED_TEST(KeyValueList, FirstEqualKeyWinsAndNewKeysAppend) {
  TypeParam list{{"Host", "a"}, {"Cookie", "x=1"}, {"Cookie", "y=2"}};
  SetKeyValue(list, "Cookie", "z=3");
  SetKeyValue(list, "Range", "bytes=0-");
  const TypeParam want{{"Host", "a"}, {"Cookie", "z=3"}, {"Cookie", "y=2"}, {"Range", "bytes=0-"}};
  EXPECT_EQ(list, want);
  EXPECT_EQ(FindKeyValue(list, "Cookie", "none"), "z=3");
}

TYPED_TEST(KeyValueList, KeysCompareByteForByte) {
  TypeParam list{{"Host", "a"}};
  EXPECT_EQ(FindKeyValue(list, "host", "none"), "none");  // case-sensitive
  EXPECT_EQ(FindKeyValue(list, "Hos", "none"), "none");   // same prefix, other length
  // The length 5 keeps the bytes after the embedded zero; from the literal alone the string would
  // be just "Ho". Size 2 then shows that the key was appended and not taken for "Host".
  SetKeyValue(list, std::string("Ho\0st", 5), "b");
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(FindKeyValue(list, std::string("Ho\0st", 5), ""), "b");
  EXPECT_EQ(FindKeyValue(TypeParam{}, "Host", "def"), "def");
}

}  // namespace
