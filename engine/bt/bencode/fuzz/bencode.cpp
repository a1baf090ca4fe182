// Fuzz target of the bencode decoder and encoder. The input is copied into a buffer
// of exactly its size, so a read past it shows under ASan. When an input decodes, its
// re-encoding must decode to the same tree, and the encoder must need exactly the
// length it reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/bt/bencode/bencode.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

// Kind, value and string bytes of every node, depth first.
void Dump(const _BNode* node, std::string& out) {
  for (; node != nullptr; node = node->brother) {
    out += static_cast<char>(node->kind());
    out += std::to_string(node->value);
    if (node->kind() == BENCODE_STR) {
      fuzz_check(node->value >= 0 && node->bytes != nullptr);
      out += ':';
      out.append(node->bytes, static_cast<size_t>(node->value));
    }
    if (node->kind() == BENCODE_DICT || node->kind() == BENCODE_LIST) {
      out += '(';
      Dump(node->child, out);
      out += ')';
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20)
    return 0;
  std::unique_ptr<char[]> input(new char[size ? size : 1]);
  if (size)
    std::memcpy(input.get(), data, size);
  _BNode* root = nullptr;
  const int rc = bencode_decode(input.get(), static_cast<uint32_t>(size), &root);
  fuzz_check(rc == BENCODE_OK || rc == BENCODE_ERR_DEPTH || rc == BENCODE_ERR_MALFORMED);
  if (rc != BENCODE_OK) {
    fuzz_check(root == nullptr);
    return 0;
  }
  if (root == nullptr)
    return 0;
  for (const _BNode* n = root; n != nullptr; n = n->brother) {
    fuzz_check(n->text >= input.get() && n->len >= 0 && n->text + n->len <= input.get() + size);
    fuzz_check(bencode_node_length(n) == n->len);
  }
  std::string first;
  Dump(root, first);

  uint32_t length = 0;
  fuzz_check(bencode_encode(root, nullptr, &length) == BENCODE_ERR_SHORT);
  std::unique_ptr<char[]> encoded(new char[length ? length : 1]);
  uint32_t room = length;
  fuzz_check(bencode_encode(root, encoded.get(), &room) == BENCODE_OK && room == length);
  _BNode* again = nullptr;
  fuzz_check(bencode_decode(encoded.get(), length, &again) == BENCODE_OK);
  std::string second;
  Dump(again, second);
  fuzz_check(first == second);
  _BNode* value = nullptr;
  (void)bencode_find_value(root, "info", 4, &value);
  bencode_free_node_tree(again);
  bencode_free_node_tree(root);
  return 0;
}
