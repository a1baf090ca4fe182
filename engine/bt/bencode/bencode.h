// Bencode (BEP 3): one small tree type, _BNode, and the flat bencode_ functions that
// decode, search, build and encode it. Every part of the engine that meets bencoded
// data uses these: the torrent reader, the tracker replies, the acceleration
// certificate, the extension and metadata messages.
//
// Decoding does not copy: a decoded tree points into the caller's input, which must
// outlive the tree. A string or integer node made for output owns its encoded text
// (bit 0x80 of its kind), so encoding is a plain concatenation. Dictionaries keep the
// order of their input or of their appends; nothing sorts keys.
//
// No state of its own; a tree belongs to one thread at a time.
#pragma once

#include <cstdint>

// Results of the bencode_ functions.
enum : int {
  BENCODE_OK = 0,
  BENCODE_ERR_DEPTH = 4,       // nesting deeper than kBencodeMaxDepth while decoding
  BENCODE_ERR_SHORT = 6,       // bencode_encode: the output buffer is too small
  BENCODE_ERR_MALFORMED = 7,   // the input is not bencode (see bencode_decode)
  BENCODE_ERR_NO_MEMORY = 13,  // a node or buffer could not be allocated
  BENCODE_ERR_ARGUMENT = 16,   // no root / not a dictionary / empty dictionary / no out slot
  BENCODE_ERR_NOT_FOUND = 101  // bencode_find_value: no such key
};

// Nesting levels the decoder counts: the top level is 1 and each container's content
// one more, so at most nine containers nest, the outermost included.
constexpr int kBencodeMaxDepth = 10;

// Kind of a node: low 7 bits.
constexpr uint8_t BENCODE_DICT = 'd';
constexpr uint8_t BENCODE_LIST = 'l';
constexpr uint8_t BENCODE_INT = 'i';
constexpr uint8_t BENCODE_STR = 'b';
// Set in the kind when the node owns its text buffer.
constexpr uint8_t BENCODE_OWNS_TEXT = 0x80;

struct _BNode {
  uint8_t type = 0;          // kind letter, plus BENCODE_OWNS_TEXT
  int32_t len = 0;           // bytes of the encoded text (decoded nodes, created leaves)
  char* text = nullptr;      // start of the encoded text (input or own buffer); none for built containers
  int64_t value = 0;         // integer value / string length / decoded container's item or pair count
  const char* bytes = nullptr;  // string: first byte; decoded integer: first character after 'i'
  _BNode* child = nullptr;   // first item of a list, first key of a dictionary
  _BNode* brother = nullptr; // next node at the same level

  uint8_t kind() const { return static_cast<uint8_t>(type & 0x7f); }
};

// Decodes input[0, length) into a tree; *root receives the first top-level node, or
// none for an empty input or one that begins with 'e'. A top-level dictionary or list
// read first ends decoding (bytes after it are ignored); top-level strings and
// integers are chained as siblings. Lenient integer forms keep their values ("i007e"
// 7, "i-0e" 0, "ie" 0, "i12xe" 12); an integer outside the signed 64-bit range, a
// negative string length or one that runs past the input, a length prefix over 24
// characters, a container without its 'e' or a dictionary with an odd number of values
// give BENCODE_ERR_MALFORMED. On failure nothing stays allocated and *root is null.
int bencode_decode(const char* input, uint32_t length, _BNode** root);

// Writes the encoding of root and of every sibling after it into out. *length holds
// the room and receives the bytes needed; with too little room nothing is written and
// the result is BENCODE_ERR_SHORT. BENCODE_ERR_ARGUMENT without a root or length.
int bencode_encode(const _BNode* root, char* out, uint32_t* length);
// Bytes the encoding of node alone takes (its siblings not counted); 0 for none and
// for kinds other than the four.
int64_t bencode_node_length(const _BNode* node);

// An empty dictionary ('d') or list ('l').
int bencode_create_m(char kind, _BNode** node);
// An integer node with its own text: 'i', the decimal value, 'e'.
int bencode_create_i(int64_t value, _BNode** node);
// A string node with its own text: the decimal length, ':', a copy of the bytes.
int bencode_create_b(const void* bytes, uint32_t length, _BNode** node);
// Appends child at the end of parent's child chain.
int bencode_make_child(_BNode* parent, _BNode* child);
// Appends brother at the end of node's sibling chain.
int bencode_make_brother(_BNode* node, _BNode* brother);

// The value of the first key of dict equal to key[0, keyLength) (bytes compared
// exactly). BENCODE_ERR_ARGUMENT for a node that is not a dictionary, an empty one or
// no out slot; BENCODE_ERR_NOT_FOUND when absent, or when a key that is not a string
// or a key without a value comes first.
int bencode_find_value(const _BNode* dict, const char* key, uint32_t keyLength, _BNode** value);

// Unlinks node (from prev when given, else as parent's first child), frees its
// subtree, its owned buffer and itself; returns the node that now stands in its place.
_BNode* bencode_free_node(_BNode* node, _BNode* parent, _BNode* prev);
// Frees node, its whole subtree and every sibling after it.
int bencode_free_node_tree(_BNode* node);
// Frees node and its owned buffer only.
int bencode_free_node_solo(_BNode* node);

// Writes value in base (2 to 16; digits "0123456789abcdef", '-' for negatives) and a
// NUL into out (room for 66 characters covers every base); returns the characters
// before the NUL.
int i64toa(int64_t value, char* out, int base);
// Reads an optional '-' and decimal digits from text, stopping at the first non-digit,
// at a NUL or after count characters (20 when count is 0). A value outside the signed
// 64-bit range is clamped to the nearest limit and sets *overflow when given (else
// *overflow is cleared).
int64_t atoi64(const char* text, uint32_t count, bool* overflow = nullptr);
