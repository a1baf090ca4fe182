/*
 * Checks the bencode decoder, encoder, tree builders, lookup, node removal and integer-text
 * conversions. Tables drive the decoder and the two number functions; the other tests decode or
 * build a tree step by step. Decoded nodes point into the input bytes, so an input has to outlive
 * its tree, which is why the tests declare the string before the Tree that frees the root at scope
 * end. Decoded trees are compared through Show, which walks the nodes itself and so does not
 * depend on the encoder.
 */
#include "engine/bt/bencode/bencode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The tree printed back as bencode, with decoded integers by their value, so a
// lenient form shows what it was read as ("i007e" prints "i7e").
std::string Show(const _BNode* node) {
  // The loop follows siblings and the recursion follows children, so several top-level values
  // print one after the other without a wrapper. A null node prints as "", which is what the
  // "empty" and "starts_with_e" rows expect.
  std::string out;
  for (; node != nullptr; node = node->brother) {
    switch (node->kind()) {
      case BENCODE_INT:
        out += "i" + std::to_string(node->value) + "e";
        break;
      case BENCODE_STR:
        // For a string, value is the byte count. Building the text from pointer and count keeps
        // NUL bytes inside it.
        out += std::to_string(node->value) + ":" + std::string(node->bytes, static_cast<size_t>(node->value));
        break;
      case BENCODE_DICT:
      case BENCODE_LIST:
        // The kind of a container is also its opening letter, 'd' or 'l', so the cast prints it
        // directly.
        out += static_cast<char>(node->kind()) + Show(node->child) + "e";
        break;
      default:
        out += "?";
    }
  }
  return out;
}

// Owns one root and frees it at scope end, also when an ASSERT leaves the test early. After a
// failed decode the root is null and is still handed to the free function. A root belongs in one
// Tree, as two would free it twice.
struct Tree {
  _BNode* root = nullptr;
  ~Tree() { bencode_free_node_tree(root); }
};

// One row of the decoder table. The name becomes part of the gtest name, so it must be unique and
// made of letters, digits and underscores. The input is a std::string because its size, not a NUL,
// tells the decoder where to stop.
struct DecodeCase {
  const char* name;
  std::string input;
  int rc;
  const char* shown;  // the tree when rc is 0 ("" for none)
};

// Nested(2) gives "llee": a list holding one empty list.
std::string Nested(int levels) { return std::string(levels, 'l') + std::string(levels, 'e'); }

// The rows fix the decoder's limits as well as its leniency. Nine levels of containers decode and
// a tenth gives the depth error, be it a list or a dict. A length prefix may have 24 characters
// (23 zeros and a 1) but not 25. At the top level, an 'e' or junk after a complete value ends
// decoding with success, while junk inside a list is malformed.
const DecodeCase kDecodeCases[] = {
    {"empty", "", BENCODE_OK, ""},
    {"starts_with_e", "e", BENCODE_OK, ""},
    {"empty_dict", "de", BENCODE_OK, "de"},
    {"empty_list", "le", BENCODE_OK, "le"},
    {"dict_alone", "d", BENCODE_ERR_MALFORMED, ""},
    {"dict_key_without_value", "d1:ae", BENCODE_ERR_MALFORMED, ""},
    {"leading_zeros", "i007e", BENCODE_OK, "i7e"},
    {"negative_zero", "i-0e", BENCODE_OK, "i0e"},
    {"empty_integer", "ie", BENCODE_OK, "i0e"},
    {"trailing_non_digit", "i12xe", BENCODE_OK, "i12e"},
    {"integer_without_e", "i12", BENCODE_ERR_MALFORMED, ""},
    {"largest_integer", "i9223372036854775807e", BENCODE_OK, "i9223372036854775807e"},
    {"smallest_integer", "i-9223372036854775808e", BENCODE_OK, "i-9223372036854775808e"},
    {"integer_over_range", "i9223372036854775808e", BENCODE_ERR_MALFORMED, ""},
    {"integer_under_range", "i-9223372036854775809e", BENCODE_ERR_MALFORMED, ""},
    {"integer_twenty_digits", "i99999999999999999999e", BENCODE_ERR_MALFORMED, ""},
    {"integer_long_in_list", "li1ei123456789012345678901234567890ee", BENCODE_ERR_MALFORMED, ""},
    {"string", "3:abc", BENCODE_OK, "3:abc"},
    {"string_short", "3:ab", BENCODE_ERR_MALFORMED, ""},
    {"colon_alone", ":", BENCODE_OK, "0:"},
    {"prefix_24_chars", std::string(23, '0') + "1:a", BENCODE_OK, "1:a"},
    {"prefix_25_chars", std::string(24, '0') + "1:a", BENCODE_ERR_MALFORMED, ""},
    {"negative_length", "-3:abc", BENCODE_ERR_MALFORMED, ""},
    {"length_24_digits_wraps", "999999999999999999999999:a", BENCODE_ERR_MALFORMED, ""},
    {"length_near_2_64", "18446744073709551615:a", BENCODE_ERR_MALFORMED, ""},
    {"length_2_63_minus_1", "9223372036854775807:abc", BENCODE_ERR_MALFORMED, ""},
    {"length_past_list_end", "l5:abcee", BENCODE_ERR_MALFORMED, ""},
    {"no_colon", "3abc", BENCODE_ERR_MALFORMED, ""},
    {"nine_nested", Nested(9), BENCODE_OK, "lllllllllee" "eeeeeee"},
    {"ten_nested", Nested(10), BENCODE_ERR_DEPTH, ""},
    {"ten_nested_dict_in_lists", std::string(9, 'l') + "de" + std::string(9, 'e'), BENCODE_ERR_DEPTH, ""},
    {"dict_then_junk", "d3:fooi1ee\x01garbage", BENCODE_OK, "d3:fooi1ee"},
    {"top_level_siblings", "i1ei2e", BENCODE_OK, "i1ei2e"},
    {"top_level_ends_at_e", "i1ee3:abc", BENCODE_OK, "i1e"},
    {"list_missing_e", "li1e", BENCODE_ERR_MALFORMED, ""},
    {"list_junk_before_end", "li1exe", BENCODE_ERR_MALFORMED, ""},
    {"nested_containers", "d1:ald1:bi2eee1:c0:e", BENCODE_OK, "d1:ald1:bi2eee1:c0:e"},
    {"integer_key_kept", "di1ei2ee", BENCODE_OK, "di1ei2ee"},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesCodeAndTree) {
  const DecodeCase& c = GetParam();
  Tree t;
  t.root = reinterpret_cast<_BNode*>(0x1);  // must be cleared on every path
  ASSERT_EQ(bencode_decode(c.input.data(), static_cast<uint32_t>(c.input.size()), &t.root), c.rc);
  // A failed decode must hand back no partial tree, whatever it had read before the error; "li1e"
  // has a complete integer in it and still gives null.
  if (c.rc != BENCODE_OK) {
    EXPECT_EQ(t.root, nullptr);
    return;
  }
  EXPECT_EQ(Show(t.root), c.shown);
}

// The generator puts the row's name into the test name, as in
// All/Decode.GivesCodeAndTree/empty_dict, so a failure names its input.
INSTANTIATE_TEST_SUITE_P(All, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

// The text and len of a node cover its whole encoding, from the opening letter or length prefix to
// its last byte. A torrent's info hash is taken over exactly these bytes of the info value, so a
// span off by one would change the hash.
TEST(Bencode, DecodedSpansAreExactAndBorrowInput) {
  const std::string input = "d4:infod6:lengthi5e4:name1:xe3:fooli1e2:abee";
  Tree t;
  ASSERT_EQ(bencode_decode(input.data(), static_cast<uint32_t>(input.size()), &t.root), BENCODE_OK);
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ(t.root->len, static_cast<int32_t>(input.size()));
  EXPECT_EQ(t.root->value, 2);  // pairs
  _BNode* info = nullptr;
  ASSERT_EQ(bencode_find_value(t.root, "info", 4, &info), BENCODE_OK);
  EXPECT_EQ(std::string(info->text, static_cast<size_t>(info->len)), "d6:lengthi5e4:name1:xe");
  EXPECT_GE(info->text, input.data());
  EXPECT_EQ(bencode_node_length(info), info->len);
  _BNode* list = nullptr;
  ASSERT_EQ(bencode_find_value(t.root, "foo", 3, &list), BENCODE_OK);
  EXPECT_EQ(list->value, 2);  // items
  EXPECT_EQ(std::string(list->text, static_cast<size_t>(list->len)), "li1e2:abe");
  // Flag bits share the type field with the kind, hence the mask. Decoded nodes lack this one
  // because their text belongs to the input.
  EXPECT_EQ(list->type & BENCODE_OWNS_TEXT, 0);
}

// "port" stands before "p" so that a lookup comparing just the given length would stop at the
// wrong key and return 1 instead of 2.
TEST(Bencode, FindValue) {
  const std::string input = "d4:porti1e1:pi2e2:PPi3ee";
  Tree t;
  ASSERT_EQ(bencode_decode(input.data(), static_cast<uint32_t>(input.size()), &t.root), BENCODE_OK);
  _BNode* v = nullptr;
  ASSERT_EQ(bencode_find_value(t.root, "p", 1, &v), BENCODE_OK);
  EXPECT_EQ(v->value, 2);  // not "port"
  EXPECT_EQ(bencode_find_value(t.root, "pp", 2, &v), BENCODE_ERR_NOT_FOUND);  // case-sensitive
  EXPECT_EQ(bencode_find_value(t.root, "x", 1, nullptr), BENCODE_ERR_ARGUMENT);
  EXPECT_EQ(bencode_find_value(t.root->child, "p", 1, &v), BENCODE_ERR_ARGUMENT);  // not a dict

  Tree empty;
  ASSERT_EQ(bencode_decode("de", 2, &empty.root), BENCODE_OK);
  // An empty dict counts as a bad argument, not as a key that was not found; callers that tell the
  // two codes apart depend on this.
  EXPECT_EQ(bencode_find_value(empty.root, "p", 1, &v), BENCODE_ERR_ARGUMENT);

  // A key that is not a string ends the search before a later match.
  Tree odd;
  ASSERT_EQ(bencode_decode("di1ei2e1:pi3ee", 14, &odd.root), BENCODE_OK);
  EXPECT_EQ(bencode_find_value(odd.root, "p", 1, &v), BENCODE_ERR_NOT_FOUND);
}

// The keys go in as z, a, m and must come out in that order: the encoder does not sort, so a
// caller who needs sorted keys has to append them sorted.
TEST(Bencode, BuildsAndEncodesInAppendOrder) {
  _BNode* dict = nullptr;
  ASSERT_EQ(bencode_create_m('d', &dict), BENCODE_OK);
  Tree t;
  // The Tree takes the dict before anything is attached, so whatever joins it later is freed with
  // it when an ASSERT fails.
  t.root = dict;
  const char* keys[] = {"z", "a", "m"};
  for (int i = 0; i < 3; ++i) {
    _BNode* key = nullptr;
    _BNode* value = nullptr;
    ASSERT_EQ(bencode_create_b(keys[i], 1, &key), BENCODE_OK);
    EXPECT_NE(key->type & BENCODE_OWNS_TEXT, 0);
    if (i == 1) {
      // Written as a subtraction because 9223372036854775808 does not fit a long long, so the
      // minimum cannot be one literal.
      ASSERT_EQ(bencode_create_i(-9223372036854775807LL - 1, &value), BENCODE_OK);
    } else if (i == 2) {
      ASSERT_EQ(bencode_create_m('l', &value), BENCODE_OK);
      _BNode* item = nullptr;
      ASSERT_EQ(bencode_create_b("", 0, &item), BENCODE_OK);
      ASSERT_EQ(bencode_make_child(value, item), BENCODE_OK);
      ASSERT_EQ(bencode_create_i(42, &item), BENCODE_OK);
      ASSERT_EQ(bencode_make_child(value, item), BENCODE_OK);
    } else {
      // The NUL is the first of two bytes, so code that measured the text with strlen would store
      // an empty string.
      ASSERT_EQ(bencode_create_b("\0x", 2, &value), BENCODE_OK);
    }
    // The value is linked behind its key first, and the key is then appended to the dict, bringing
    // the value along as its brother. A dict's children thus alternate between key and value.
    ASSERT_EQ(bencode_make_brother(key, value), BENCODE_OK);
    ASSERT_EQ(bencode_make_child(dict, key), BENCODE_OK);
  }
  // The explicit 8 keeps the NUL in the first part. With 25 bytes for the a pair and 12 for the m
  // pair and the closing 'e', the whole is 45 bytes.
  const std::string want = std::string("d1:z2:\0x", 8) + "1:ai-9223372036854775808e1:ml0:i42eee";
  EXPECT_EQ(bencode_node_length(dict), static_cast<int64_t>(want.size()));

  // One byte too few: 44 for an encoding of 45. The length argument is the room on entry and the
  // size needed on return, also when the call fails with BENCODE_ERR_SHORT, so a caller can
  // allocate and try again.
  std::vector<char> out(want.size() - 1);
  uint32_t length = static_cast<uint32_t>(out.size());
  EXPECT_EQ(bencode_encode(dict, out.data(), &length), BENCODE_ERR_SHORT);
  EXPECT_EQ(length, want.size());
  out.assign(want.size(), '#');
  length = static_cast<uint32_t>(out.size());
  ASSERT_EQ(bencode_encode(dict, out.data(), &length), BENCODE_OK);
  EXPECT_EQ(std::string(out.data(), length), want);
  EXPECT_EQ(bencode_encode(nullptr, out.data(), &length), BENCODE_ERR_ARGUMENT);

  // A built tree decodes back to itself.
  Tree back;
  ASSERT_EQ(bencode_decode(out.data(), length, &back.root), BENCODE_OK);
  EXPECT_EQ(back.root->len, static_cast<int32_t>(want.size()));
  _BNode* v = nullptr;
  ASSERT_EQ(bencode_find_value(back.root, "a", 1, &v), BENCODE_OK);
  EXPECT_EQ(v->value, INT64_MIN);
}

// Encoding starts at the given node and goes on through its brothers. The list whose type is
// overwritten with 'q' adds no bytes and raises no error, so the result is the 7 bytes of the
// first two nodes.
TEST(Bencode, EncodesSiblingsAndSkipsUnknownKinds) {
  _BNode* a = nullptr;
  _BNode* b = nullptr;
  ASSERT_EQ(bencode_create_i(1, &a), BENCODE_OK);
  ASSERT_EQ(bencode_create_b("xy", 2, &b), BENCODE_OK);
  Tree t;
  t.root = a;
  ASSERT_EQ(bencode_make_brother(a, b), BENCODE_OK);
  _BNode* odd = nullptr;
  ASSERT_EQ(bencode_create_m('l', &odd), BENCODE_OK);
  odd->type = 'q';
  // The new node goes to the end of the chain: b, linked to a earlier, stays in place and still
  // shows up in the output.
  ASSERT_EQ(bencode_make_brother(a, odd), BENCODE_OK);
  char out[16];
  uint32_t length = sizeof out;
  ASSERT_EQ(bencode_encode(a, out, &length), BENCODE_OK);
  EXPECT_EQ(std::string(out, length), "i1e2:xy");
}

// The arguments are the node, its parent and the brother before it. The return value is the node
// that followed, which lets a caller remove nodes while walking a list.
TEST(Bencode, FreeNodeUnlinksAndReturnsItsSuccessor) {
  const std::string input = "li1ei2ei3ee";
  Tree t;
  ASSERT_EQ(bencode_decode(input.data(), static_cast<uint32_t>(input.size()), &t.root), BENCODE_OK);
  _BNode* first = t.root->child;
  _BNode* second = first->brother;
  _BNode* third = second->brother;
  _BNode* now = bencode_free_node(second, t.root, first);
  EXPECT_EQ(now, third);
  EXPECT_EQ(first->brother, third);
  EXPECT_EQ(Show(t.root), "li1ei3ee");
  // With no brother before it, the node is the first child, so the parent's child pointer has to
  // move on to the successor.
  now = bencode_free_node(t.root->child, t.root, nullptr);
  EXPECT_EQ(now, t.root->child);
  EXPECT_EQ(Show(t.root), "li3ee");
  // The decoded span is the input's; the re-encoding follows the tree.
  char out[16];
  uint32_t length = sizeof out;
  ASSERT_EQ(bencode_encode(t.root, out, &length), BENCODE_OK);
  EXPECT_EQ(std::string(out, length), "li3ee");
  _BNode* solo = nullptr;
  ASSERT_EQ(bencode_create_b("abc", 3, &solo), BENCODE_OK);
  EXPECT_EQ(bencode_free_node_solo(solo), BENCODE_OK);
}

struct ItoaCase {
  int64_t value;
  int base;
  const char* text;
};
// The longest row, INT64_MIN in base 2, has a sign and 64 digits; with the NUL that is 66
// characters, which sets the least size of the buffer below.
const ItoaCase kItoaCases[] = {
    {0, 10, "0"},
    {-1, 10, "-1"},
    {255, 16, "ff"},
    {-255, 16, "-ff"},
    {5, 2, "101"},
    {INT64_MAX, 10, "9223372036854775807"},
    {INT64_MIN, 10, "-9223372036854775808"},
    {INT64_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
};
class Itoa : public ::testing::TestWithParam<ItoaCase> {};
TEST_P(Itoa, Writes) {
  char out[80];
  // The returned count includes the minus sign but not the NUL.
  const int n = i64toa(GetParam().value, out, GetParam().base);
  EXPECT_STREQ(out, GetParam().text);
  EXPECT_EQ(n, static_cast<int>(std::strlen(GetParam().text)));
}
INSTANTIATE_TEST_SUITE_P(All, Itoa, ::testing::ValuesIn(kItoaCases));

struct AtoiCase {
  const char* text;
  uint32_t count;
  int64_t value;
  bool overflow;
};
// On overflow the result is held at the nearer end of the range: INT64_MAX for 9223372036854775808
// and INT64_MIN for -9223372036854775809. A lone "-" has no digits and reads as 0 without
// overflow.
const AtoiCase kAtoiCases[] = {
    {"123", 3, 123, false},
    {"123", 2, 12, false},                 // the count stops it
    {"-45x9", 5, -45, false},              // first non-digit stops it
    {"12\0" "34", 5, 12, false},           // NUL stops it
    {"123456789012345678901234", 0, 0, true},  // count 0 reads 20 characters: too big
    {"12345678901234567890123", 0, INT64_MAX, true},
    {"0000000000000000001234", 0, 12, false},  // 20 characters, the rest ignored
    {"-", 1, 0, false},
    {"9223372036854775807", 19, INT64_MAX, false},
    {"9223372036854775808", 19, INT64_MAX, true},
    {"-9223372036854775808", 20, INT64_MIN, false},
    {"-9223372036854775809", 20, INT64_MIN, true},
};
class Atoi : public ::testing::TestWithParam<AtoiCase> {};
TEST_P(Atoi, Reads) {
  // Starts as the opposite of what is expected, so atoi64 must write the flag in both cases to
  // pass.
  bool overflow = !GetParam().overflow;
  const int64_t v = atoi64(GetParam().text, GetParam().count, &overflow);
  EXPECT_EQ(overflow, GetParam().overflow);
  // A row with overflow set and value 0 leaves the returned number unchecked.
  if (!GetParam().overflow || GetParam().value != 0) {
    EXPECT_EQ(v, GetParam().value);
  }
}
INSTANTIATE_TEST_SUITE_P(All, Atoi, ::testing::ValuesIn(kAtoiCases));

}  // namespace
