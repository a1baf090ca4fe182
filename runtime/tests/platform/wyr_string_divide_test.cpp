// Replacing in place and dividing at a separator, the two text helpers the link
// parsers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/containers/wyr_list.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_string.h"

namespace {

// One call and what must follow from it: rc is the value returned, result the buffer's text
// afterwards. For a refused call result equals text, as a refusal must leave the buffer as it was.
struct ReplaceCase {
  const char* name;
  std::string text;
  const char* from;
  const char* to;
  int rc;
  std::string result;
};

// The length limit shows in the rows that grow: 1020 characters plus the three of "%7C" make 1023
// and pass, while 1021 plus three make 1024 and fail. A shrinking replacement is not bound by it,
// so 3003 characters may become 3001.
const ReplaceCase kReplaces[] = {
    {"shrinks_every_occurrence", "a%7Cb%7C%7Cc", "%7C", "|", 0, "a|b||c"},
    {"at_both_ends", "%7Ca%7C", "%7C", "|", 0, "|a|"},
    {"nothing_to_replace", "abc", "%7C", "|", 0, "abc"},
    {"same_length", "xaxa", "a", "b", 0, "xbxb"},
    {"to_empty", "a--b--", "--", "", 0, "ab"},
    {"grows", "a|b|", "|", "%7C", 0, "a%7Cb%7C"},
    // The search goes on after the inserted text, which itself holds the from text.
    {"inserted_text_is_not_searched_again", "aa", "a", "aa", 0, "aaaa"},
    {"grows_to_exactly_1023", std::string(1020, 'x') + "|", "|", "%7C", 0, std::string(1020, 'x') + "%7C"},
    {"grown_result_past_1023_is_refused", std::string(1021, 'x') + "|", "|", "%7C", -1,
     std::string(1021, 'x') + "|"},
    {"growing_text_longer_than_1023_is_refused", std::string(1024, 'x') + "|", "|", "%7C", -1,
     std::string(1024, 'x') + "|"},
    {"long_text_may_shrink", std::string(3000, 'x') + "%7C", "%7C", "|", 0, std::string(3000, 'x') + "|"},
    {"empty_from_is_refused", "abc", "", "x", -1, "abc"},
};

class WyrReplace : public ::testing::TestWithParam<ReplaceCase> {};
TEST_P(WyrReplace, InPlace) {
  const ReplaceCase& c = GetParam();
  // The buffer is exactly as large as the longer of the two texts, so a write past
  // the result is caught by ASan.
  std::vector<char> buf(std::max(c.text.size(), c.result.size()) + 1, '\0');
  // The extra byte brings the terminator along. For "a|b|" the buffer has nine bytes, sized by the
  // eight characters of the result, not by the four copied here.
  std::memcpy(buf.data(), c.text.c_str(), c.text.size() + 1);
  EXPECT_EQ(wyr_replace_str(buf.data(), c.from, c.to), c.rc);
  EXPECT_EQ(std::string(buf.data()), c.result);
}
INSTANTIATE_TEST_SUITE_P(All, WyrReplace, ::testing::ValuesIn(kReplaces),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WyrReplace, NullArgumentsAreRefused) {
  char text[] = "abc";
  EXPECT_EQ(wyr_replace_str(nullptr, "a", "b"), -1);
  EXPECT_EQ(wyr_replace_str(text, nullptr, "b"), -1);
  EXPECT_EQ(wyr_replace_str(text, "a", nullptr), -1);
  EXPECT_STREQ(text, "abc");
}

// Owns the list that wyr_divide_str fills. The entries are heap texts that the receiver must
// release with wyr_free, so TearDown frees whatever a failed test left behind.
class WyrDivide : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list allocator has to be ready before a list is used; ASSERT ends the setup here if it
    // is not.
    ASSERT_EQ(list_alloctor_init(), SUCCESS);
    list_init(&list_);
  }
  void TearDown() override { Free(); }
  // Copies each piece into a std::string before the entries are freed, so the result outlives
  // them. The list is empty afterwards and can serve the next case.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    for (LIST_NODE* n = LIST_BEGIN(&list_); n != LIST_END(&list_); n = LIST_NEXT(n))
      out.emplace_back(static_cast<const char*>(LIST_VALUE(n)));
    Free();
    return out;
  }
  void Free() {
    void* entry = nullptr;
    // The size test ends the loop on an empty list, and a failing pop ends it too, so it cannot
    // spin.
    while (list_size(&list_) > 0 && list_pop(&list_, &entry) == SUCCESS)
      wyr_free(entry);
  }
  LIST list_;
};

TEST_F(WyrDivide, Pieces) {
  struct Case {
    const char* text;
    char separator;
    std::vector<std::string> pieces;
  };
  // Empty pieces count before and between separators, but nothing is added after a final one: "a|"
  // gives one piece, "||" gives two, and an empty text none.
  const Case cases[] = {
      {"a||b", '|', {"a", "", "b"}},
      {"a|", '|', {"a"}},
      {"|a", '|', {"", "a"}},
      {"||", '|', {"", ""}},
      {"", '|', {}},
      {"abc", '|', {"abc"}},
      {"sources,1.2.3.4:80,5.6.7.8:81", ',', {"sources", "1.2.3.4:80", "5.6.7.8:81"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wyr_divide_str(c.text, c.separator, &list_), SUCCESS) << c.text;
    // Take also empties the list; without that the next case would find these pieces in front of
    // its own.
    EXPECT_EQ(Take(), c.pieces) << c.text;
  }
}

TEST_F(WyrDivide, AppendsAfterWhatTheListHolds) {
  ASSERT_EQ(wyr_divide_str("a|b", '|', &list_), SUCCESS);
  ASSERT_EQ(wyr_divide_str("c", '|', &list_), SUCCESS);
  EXPECT_EQ(Take(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(WyrDivide, NullArgumentsAreRefused) {
  EXPECT_EQ(wyr_divide_str(nullptr, '|', &list_), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(wyr_divide_str("a", '|', nullptr), WYR_ERR_INVALID_ARG);
  // The call with a null text must not have appended an entry before it was refused.
  EXPECT_EQ(list_size(&list_), 0u);
}

}  // namespace
