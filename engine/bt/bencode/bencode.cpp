/*
 * Turns bencoded bytes into a tree of nodes linked by child and brother, builds such trees by
 * hand, and writes them back. Decoding runs through DecodeLevel, which calls itself for each
 * container and collects that container's values in a Level before hanging them under its node.
 * Encoding makes two passes over the tree: ChainLength measures it, then Write fills a buffer
 * already known to be large enough. Decoded and built nodes both come from NewNode and go through
 * FreeOne, where the ownership bit alone decides whether the text is freed too.
 */
#include "engine/bt/bencode/bencode.h"

#include <cstring>
#include <limits>
#include <new>

#include "runtime/platform/wyr_memory.h"

namespace {

// Digits of a string's length prefix the decoder reads before it wants the ':'.
constexpr size_t kMaxLengthDigits = 24;

// The storage is raw, so the node is constructed in place; it must be released by FreeOne, which
// runs the destructor and calls wyr_free, and not by delete.
_BNode* NewNode(uint8_t type) {
  _BNode* node = nullptr;
  if (wyr_malloc(sizeof(_BNode), &node) != 0 || node == nullptr)
    return nullptr;
  new (node) _BNode();
  node->type = type;
  return node;
}

// The bit test keeps a decoded node's text, which lies inside the caller's input, from being
// freed. Child and brother are not followed, so they must be read or freed beforehand.
void FreeOne(_BNode* node) {
  if ((node->type & BENCODE_OWNS_TEXT) != 0 && node->text != nullptr)
    wyr_free(node->text);
  node->~_BNode();
  wyr_free(node);
}

// Frees a chain of siblings with their subtrees. Subtrees of decoded trees are at most
// kBencodeMaxDepth deep; built ones as deep as their builder made them.
void FreeChain(_BNode* node) {
  while (node != nullptr) {
    // Saved first because FreeOne releases the memory that holds the link. Siblings are handled by
    // the loop and only children by recursion, so a long list uses no extra stack.
    _BNode* next = node->brother;
    FreeChain(node->child);
    FreeOne(node);
    node = next;
  }
}

// A sibling chain under construction; keeping its last node lets Append work without walking the
// chain. It has no destructor, so whoever holds it must pass the chain on or free it.
struct Level {
  _BNode* first = nullptr;
  _BNode* last = nullptr;
  int64_t count = 0;  // values read
  void Append(_BNode* node) {
    if (last != nullptr)
      last->brother = node;
    else
      first = node;
    last = node;
    ++count;
  }
};

// Decodes the values of input[pos, end) into level. Stops at an 'e' (that byte is not
// consumed) or at end; *stop receives where. top: the level has no parent.
int DecodeLevel(const char* input, size_t pos, size_t end, bool top, bool dict, int depth, Level& level,
                size_t* stop) {
  // Returning here without clean-up is correct because nothing has been appended to this level
  // yet; the caller's own failure path frees the container that was being opened.
  if (++depth > kBencodeMaxDepth)
    return BENCODE_ERR_DEPTH;
  int rc = BENCODE_OK;
  while (pos < end) {
    const char c = input[pos];
    if (c == 'e')
      break;
    if (c == 'd' || c == 'l') {
      // The shortest container is its letter and its 'e'. This also keeps pos + 1 from exceeding
      // end - 1, the window handed to the recursive call.
      if (end - pos < 2) {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
      _BNode* node = NewNode(static_cast<uint8_t>(c));
      if (node == nullptr) {
        rc = BENCODE_ERR_NO_MEMORY;
        break;
      }
      // Appended before its content is decoded, so any failure further down frees this node along
      // with the rest of the level.
      level.Append(node);
      Level inner;
      size_t innerStop = 0;
      // The content ends at the latest one byte before the window, room for its 'e'.
      rc = DecodeLevel(input, pos + 1, end - 1, false, c == 'd', depth, inner, &innerStop);
      // Attached before rc is tested: a failed inner call has already freed its nodes and reset
      // inner, so this stores null and nothing is freed twice.
      node->child = inner.first;
      if (rc != BENCODE_OK)
        break;
      // innerStop is at most end - 1, so this read stays in the window. For "li1ee" the inner
      // window is bytes 1 to 3, the integer fills it, innerStop is 4 and byte 4 is the closing
      // 'e'.
      if (input[innerStop] != 'e') {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
      const size_t span = innerStop + 1 - pos;
      if (span > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
      node->text = const_cast<char*>(input + pos);
      node->len = static_cast<int32_t>(span);
      // A dictionary's chain alternates keys and values, and the inner call has refused an odd
      // count, so the halving is exact: "d1:ai1ee" reads 2 values and stores 1 pair.
      node->value = c == 'd' ? inner.count / 2 : inner.count;
      pos = innerStop + 1;
      if (top && level.count == 1)
        break;  // a top-level container ends decoding; what follows is ignored
      continue;
    }
    if (c == 'i') {
      const void* close = std::memchr(input + pos + 1, 'e', end - pos - 1);
      if (close == nullptr) {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
      const size_t closeAt = static_cast<size_t>(static_cast<const char*>(close) - input);
      const size_t digits = closeAt - pos - 1;
      int64_t value = 0;
      if (digits > 0) {
        // Read at most up to the 'e': atoi64 stops at the first non-digit anyway, and
        // the count bounds it to the window (a count of 0 would mean 20).
        bool overflow = false;
        value = atoi64(input + pos + 1, digits > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(digits),
                       &overflow);
        if (overflow) {
          rc = BENCODE_ERR_MALFORMED;
          break;
        }
      }
      if (closeAt + 1 - pos > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
      _BNode* node = NewNode(BENCODE_INT);
      if (node == nullptr) {
        rc = BENCODE_ERR_NO_MEMORY;
        break;
      }
      node->text = const_cast<char*>(input + pos);
      node->len = static_cast<int32_t>(closeAt + 1 - pos);
      node->value = value;
      node->bytes = input + pos + 1;
      level.Append(node);
      pos = closeAt + 1;
      continue;
    }
    // A string: up to 24 length characters, then ':'.
    const size_t room = end - pos;
    // One more than the digit limit, so that the ':' after a prefix of full length is still found.
    const size_t scan = room < kMaxLengthDigits + 1 ? room : kMaxLengthDigits + 1;
    const void* colon = std::memchr(input + pos, ':', scan);
    if (colon == nullptr) {
      rc = BENCODE_ERR_MALFORMED;
      break;
    }
    const size_t colonAt = static_cast<size_t>(static_cast<const char*>(colon) - input);
    int64_t length = 0;
    // With nothing before the ':' the length stays 0, giving an empty string. Calling atoi64 with
    // a count of 0 would make it read up to 20 characters instead.
    if (colonAt > pos) {
      bool overflow = false;
      length = atoi64(input + pos, static_cast<uint32_t>(colonAt - pos), &overflow);
      if (overflow || length < 0) {
        rc = BENCODE_ERR_MALFORMED;
        break;
      }
    }
    // Compared with what is left before anything is added, so no sum can wrap.
    const size_t left = end - colonAt - 1;
    if (static_cast<uint64_t>(length) > left) {
      rc = BENCODE_ERR_MALFORMED;
      break;
    }
    // For "4:spam" at position 0, colonAt is 1 and length 4, so the span is 1 + 1 + 4 - 0 = 6,
    // prefix and colon included.
    const size_t span = colonAt + 1 + static_cast<size_t>(length) - pos;
    if (span > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      rc = BENCODE_ERR_MALFORMED;
      break;
    }
    _BNode* node = NewNode(BENCODE_STR);
    if (node == nullptr) {
      rc = BENCODE_ERR_NO_MEMORY;
      break;
    }
    node->text = const_cast<char*>(input + pos);
    node->len = static_cast<int32_t>(span);
    node->value = length;
    // No NUL follows these bytes in the input, so they must be read together with value.
    node->bytes = input + colonAt + 1;
    level.Append(node);
    pos += span;
  }
  if (rc == BENCODE_OK && dict && level.count % 2 != 0)
    rc = BENCODE_ERR_MALFORMED;
  // Every break above with an error ends here. The level is emptied as well as freed, because the
  // caller still reads its first pointer.
  if (rc != BENCODE_OK) {
    FreeChain(level.first);
    level = Level{};
    return rc;
  }
  *stop = pos;
  return BENCODE_OK;
}

// Works in mutual recursion with bencode_node_length: this adds up siblings, that one goes down
// into a container's children.
int64_t ChainLength(const _BNode* node) {
  int64_t total = 0;
  for (; node != nullptr; node = node->brother)
    total += bencode_node_length(node);
  return total;
}

// Does no bounds checking, so bencode_encode must measure the same tree first. Returns the
// position after the last byte written, where the enclosing call continues.
char* Write(const _BNode* node, char* out) {
  for (; node != nullptr; node = node->brother) {
    const uint8_t kind = node->kind();
    if (kind == BENCODE_INT || kind == BENCODE_STR) {
      // Leaves are copied from their encoded text, so changing a leaf's value alone does not
      // change the output. Containers are written anew from their children, so added or removed
      // children do show.
      if (node->len > 0 && node->text != nullptr) {
        std::memcpy(out, node->text, static_cast<size_t>(node->len));
        out += node->len;
      }
    } else if (kind == BENCODE_DICT || kind == BENCODE_LIST) {
      *out++ = static_cast<char>(kind);
      out = Write(node->child, out);
      *out++ = 'e';
    }
  }
  return out;
}

}  // namespace

int bencode_decode(const char* input, uint32_t length, _BNode** root) {
  if (root == nullptr)
    return BENCODE_ERR_ARGUMENT;
  *root = nullptr;
  // Tested before the input pointer, so a null input of length 0 succeeds with a null root.
  if (length == 0)
    return BENCODE_OK;
  if (input == nullptr)
    return BENCODE_ERR_ARGUMENT;
  Level level;
  size_t stop = 0;
  int rc = DecodeLevel(input, 0, length, true, false, 0, level, &stop);
  if (rc == BENCODE_OK)
    *root = level.first;
  return rc;
}

int64_t bencode_node_length(const _BNode* node) {
  if (node == nullptr)
    return 0;
  const uint8_t kind = node->kind();
  if (kind == BENCODE_INT || kind == BENCODE_STR)
    return node->len > 0 ? node->len : 0;
  // Computed from the children and not from the container's own len, which goes stale when a
  // decoded container is edited. A list holding the integer 7 takes 2 + 3 = 5 bytes, "li7ee".
  if (kind == BENCODE_DICT || kind == BENCODE_LIST)
    return 2 + ChainLength(node->child);
  return 0;
}

int bencode_encode(const _BNode* root, char* out, uint32_t* length) {
  if (root == nullptr || length == nullptr)
    return BENCODE_ERR_ARGUMENT;
  const int64_t needed = ChainLength(root);
  if (needed > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    return BENCODE_ERR_ARGUMENT;
  // The room must be read before *length is overwritten with the need. A call with a null out
  // therefore serves to ask for the size, answering BENCODE_ERR_SHORT.
  const uint32_t room = *length;
  *length = static_cast<uint32_t>(needed);
  if (out == nullptr || room < needed)
    return BENCODE_ERR_SHORT;
  Write(root, out);
  return BENCODE_OK;
}

// The new container has value 0, and appending children does not raise it; only decoding fills in
// a count.
int bencode_create_m(char kind, _BNode** node) {
  if (node == nullptr || (kind != 'd' && kind != 'l'))
    return BENCODE_ERR_ARGUMENT;
  *node = NewNode(static_cast<uint8_t>(kind));
  return *node != nullptr ? BENCODE_OK : BENCODE_ERR_NO_MEMORY;
}

int bencode_create_i(int64_t value, _BNode** node) {
  if (node == nullptr)
    return BENCODE_ERR_ARGUMENT;
  *node = nullptr;
  char* text = nullptr;
  // The longest value takes 20 characters, sign included; with 'i', 'e' and the NUL that makes 23.
  if (wyr_malloc(26, &text) != 0 || text == nullptr)
    return BENCODE_ERR_NO_MEMORY;
  _BNode* made = NewNode(BENCODE_INT | BENCODE_OWNS_TEXT);
  if (made == nullptr) {
    wyr_free(text);
    return BENCODE_ERR_NO_MEMORY;
  }
  text[0] = 'i';
  const int digits = i64toa(value, text + 1, 10);
  // Replaces the NUL that i64toa wrote. For 42, digits is 2, the text is "i42e" and len is 4,
  // leaving out the final NUL.
  text[1 + digits] = 'e';
  text[2 + digits] = '\0';
  made->text = text;
  made->len = digits + 2;
  made->value = value;
  made->bytes = text + 1;
  *node = made;
  return BENCODE_OK;
}

int bencode_create_b(const void* bytes, uint32_t length, _BNode** node) {
  if (node == nullptr || (bytes == nullptr && length != 0))
    return BENCODE_ERR_ARGUMENT;
  *node = nullptr;
  // The length prefix is at most 10 digits plus ':', so this bound keeps len within int32_t.
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) - 25)
    return BENCODE_ERR_NO_MEMORY;
  char* text = nullptr;
  if (wyr_malloc(static_cast<size_t>(length) + 25, &text) != 0 || text == nullptr)
    return BENCODE_ERR_NO_MEMORY;
  _BNode* made = NewNode(BENCODE_STR | BENCODE_OWNS_TEXT);
  if (made == nullptr) {
    wyr_free(text);
    return BENCODE_ERR_NO_MEMORY;
  }
  const int digits = i64toa(length, text, 10);
  text[digits] = ':';
  if (length != 0)
    std::memcpy(text + digits + 1, bytes, length);
  made->text = text;
  made->len = digits + 1 + static_cast<int32_t>(length);
  made->value = length;
  made->bytes = text + digits + 1;
  *node = made;
  return BENCODE_OK;
}

// The child then belongs to the parent's tree and is freed with it. In a dictionary the caller
// must append key and value in turn, as nothing here checks the pairing.
int bencode_make_child(_BNode* parent, _BNode* child) {
  if (parent == nullptr || child == nullptr)
    return BENCODE_ERR_ARGUMENT;
  if (parent->child == nullptr) {
    parent->child = child;
    return BENCODE_OK;
  }
  return bencode_make_brother(parent->child, child);
}

int bencode_make_brother(_BNode* node, _BNode* brother) {
  if (node == nullptr || brother == nullptr)
    return BENCODE_ERR_ARGUMENT;
  // Any node of the chain will do as a start. The brother must not already be in this chain, or
  // the links would form a ring and later walks would not end.
  while (node->brother != nullptr)
    node = node->brother;
  node->brother = brother;
  return BENCODE_OK;
}

int bencode_find_value(const _BNode* dict, const char* key, uint32_t keyLength, _BNode** value) {
  if (dict == nullptr || value == nullptr || dict->kind() != BENCODE_DICT || dict->child == nullptr)
    return BENCODE_ERR_ARGUMENT;
  for (const _BNode* k = dict->child; k != nullptr;) {
    const _BNode* v = k->brother;
    if (k->kind() != BENCODE_STR || v == nullptr)
      return BENCODE_ERR_NOT_FOUND;
    // The length test for 0 comes first so that an empty key may be given as a null pointer.
    // *value is written only on a match and still belongs to the tree.
    if (k->value == static_cast<int64_t>(keyLength) && (keyLength == 0 || std::memcmp(k->bytes, key, keyLength) == 0)) {
      *value = const_cast<_BNode*>(v);
      return BENCODE_OK;
    }
    k = v->brother;
  }
  return BENCODE_ERR_NOT_FOUND;
}

// A node that is not the parent's first child needs its prev, since otherwise the link leading to
// it is not updated. The parent's value is left as it was, so a decoded count no longer matches
// after a removal.
_BNode* bencode_free_node(_BNode* node, _BNode* parent, _BNode* prev) {
  if (node == nullptr)
    return nullptr;
  _BNode* next = node->brother;
  if (prev != nullptr)
    prev->brother = next;
  else if (parent != nullptr && parent->child == node)
    parent->child = next;
  FreeChain(node->child);
  FreeOne(node);
  return next;
}

int bencode_free_node_tree(_BNode* node) {
  FreeChain(node);
  return BENCODE_OK;
}

// The child and brother links vanish with the node, so a caller that still needs them must save
// them first.
int bencode_free_node_solo(_BNode* node) {
  if (node != nullptr)
    FreeOne(node);
  return BENCODE_OK;
}

int i64toa(int64_t value, char* out, int base) {
  static const char kDigits[] = "0123456789abcdef";
  if (base < 2 || base > 16)
    base = 10;
  // The magnitude as unsigned, so the most negative value needs no special case.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Digits come out lowest first and are turned round below; base 2 needs at most 64 of them.
  char reversed[65];
  int n = 0;
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    reversed[n++] = kDigits[magnitude % static_cast<uint64_t>(base)];
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude != 0);
  int written = 0;
  if (value < 0)
    out[written++] = '-';
  while (n > 0)
    out[written++] = reversed[--n];
  out[written] = '\0';
  return written;
}

int64_t atoi64(const char* text, uint32_t count, bool* overflow) {
  if (overflow != nullptr)
    *overflow = false;
  if (text == nullptr)
    return 0;
  const uint64_t limit = count == 0 ? 20 : count;
  uint64_t i = 0;
  bool negative = false;
  if (i < limit && text[i] == '-') {
    negative = true;
    ++i;
  }
  // The largest magnitude the sign allows: 2^63 - 1, or 2^63 for a negative value.
  const uint64_t maxMagnitude =
      negative ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 : std::numeric_limits<int64_t>::max();
  uint64_t magnitude = 0;
  bool over = false;
  for (; i < limit && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests whether magnitude * 10 + digit would pass the limit without computing it. After
    // 922337203685477580, a digit 8 is too much for a positive value, as (2^63 - 1 - 8) / 10 is
    // 922337203685477579, but it fits a negative one.
    if (over || magnitude > (maxMagnitude - digit) / 10) {
      over = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (over) {
    if (overflow != nullptr)
      *overflow = true;
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  // Negated while unsigned, because a magnitude of 2^63 has no positive int64_t form.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}
