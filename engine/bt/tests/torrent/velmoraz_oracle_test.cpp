// The torrent reader and bencode against real programs: torrents made by mktorrent and
// libtorrent (v1 only, and hybrid with BEP 47 pad files) must read as libtorrent
// reads them, and bencode must round-trip both ways with libtorrent's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LtPeer.h"
#include "TorrentFiles.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/bencode/bencode.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/types/wyr_hex.h"

namespace {

struct TreeFile {
  const char* path;
  uint64_t size;
};

struct OracleCase {
  const char* name;
  const char* maker;
  const char* mode;
  uint64_t pieceLength;
  bool single;
  std::vector<TreeFile> files;
};

const std::vector<TreeFile> kNested = {
    {"a.bin", 40000},
    {"empty.txt", 0},
    {"sub/\xc3\xbc\xe5\x90\x8d.dat", 17000},  // UTF-8 name
    {"sub/deeper/x", 5},
    {"sub/deeper/even/more/y.iso", 70001},
    {"z", 32768},
};

const OracleCase kOracleCases[] = {
    {"mktorrent_nested", "mktorrent", "v1", 32768, false, kNested},
    {"mktorrent_single", "mktorrent", "v1", 32768, true, {{"", 100001}}},
    {"libtorrent_v1_nested", "libtorrent", "v1", 16384, false, kNested},
    {"libtorrent_hybrid_nested", "libtorrent", "hybrid", 16384, false, kNested},
    {"libtorrent_hybrid_small_pieces", "libtorrent", "hybrid", 16384, false,
     {{"one", 1}, {"two/2", 2}, {"three", 16385}, {"four/empty", 0}, {"five", 3}}},
    {"libtorrent_v1_single", "libtorrent", "v1", 16384, true, {{"", 50000}}},
    {"libtorrent_hybrid_single", "libtorrent", "hybrid", 32768, true, {{"", 65537}}},
};

class Oracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(Oracle, ReadsAsLibtorrentDoes) {
  const OracleCase& c = GetParam();
  LtPeer peer;
  ASSERT_TRUE(peer.Running());
  TorrentFiles tree(c.single ? "single.bin" : "tree");
  if (c.single)
    tree.Single(c.files[0].size);
  for (const TreeFile& f : c.files)
    if (!c.single)
      tree.Add(f.path, f.size);
  ASSERT_TRUE(tree.Make(peer, c.maker, c.mode, c.pieceLength, 1234)) << tree.error;

  Velmoraz v(tree.TorrentPath().c_str());
  ASSERT_TRUE(v.IsLoaded());
  const uint8_t* hash = v.getInfoHash();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(cid_to_hex_string_lc(hash, 20), tree.InfoHashHex());
  EXPECT_EQ(v.getTotalSize(), tree.made["total_size"].asUInt64());
  EXPECT_EQ(v.getPieceLength(), tree.made["piece_length"].asUInt64());
  EXPECT_EQ(v.getPieceCount(), tree.made["num_pieces"].asUInt());

  // libtorrent's file storage without its pad files, in order.
  std::vector<Json::Value> wanted;
  bool padded = false;
  for (const Json::Value& f : tree.Files()) {
    if (f["pad"].asBool())
      padded = true;
    else
      wanted.push_back(f);
  }
  if (std::string(c.mode) == "hybrid" && !c.single) {
    EXPECT_TRUE(padded) << "a hybrid torrent of several files carries pad files";
  }
  EXPECT_EQ(v.hasPadding(), padded);
  bool several = !c.single;
  ASSERT_EQ(v.getFilesCount(several), static_cast<int32_t>(wanted.size()));
  EXPECT_EQ(several, !c.single);
  char folder[256];
  if (!c.single) {
    ASSERT_TRUE(v.getFolderName(folder, sizeof folder));
    EXPECT_EQ(std::string(folder), tree.made["name"].asString());
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    char path[1024];
    ASSERT_TRUE(v.getSubPathAndName(index, path, sizeof path, '/')) << i;
    EXPECT_EQ(std::string(path), wanted[i]["path"].asString()) << i;
    EXPECT_EQ(v.getFileSize(index), wanted[i]["size"].asInt64()) << path;
    const int32_t real = v.getRealIndex(index);
    EXPECT_EQ(real, wanted[i]["index"].asInt()) << path;
    EXPECT_EQ(v.getFilePosByRealIndex(real), wanted[i]["offset"].asInt64()) << path;
    if (!c.single) {
      EXPECT_EQ(tree.Sha256(path).size(), 64u) << "the fixture knows each file's digest: " << path;
    }
  }

  // The content laid out by the reader's positions (pad files as zeros) hashes to the
  // torrent's piece hashes, piece by piece.
  std::string content(v.getTotalSize(), '\0');
  for (size_t i = 0; i < wanted.size(); ++i) {
    const int32_t index = static_cast<int32_t>(i);
    char path[1024];
    ASSERT_TRUE(v.getSubPathAndName(index, path, sizeof path, '/'));
    std::ifstream in(c.single ? tree.Root() : tree.Root() + "/" + path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), v.getFileSize(index)) << path;
    const int64_t at = v.getFilePosByRealIndex(v.getRealIndex(index));
    ASSERT_LE(static_cast<uint64_t>(at) + bytes.size(), content.size()) << path;
    content.replace(static_cast<size_t>(at), bytes.size(), bytes);
  }
  const Velmoraz::Field pieces = v.getPieceInfo();
  ASSERT_EQ(pieces.first, static_cast<int64_t>(v.getPieceCount()) * 20);
  for (uint32_t p = 0; p < v.getPieceCount(); ++p) {
    const uint64_t start = static_cast<uint64_t>(p) * v.getPieceLength();
    const uint64_t length = std::min<uint64_t>(v.getPieceLength(), content.size() - start);
    uint8_t digest[20];
    sha1_digest(content.data() + start, static_cast<uint32_t>(length), digest);
    EXPECT_EQ(std::memcmp(digest, pieces.second + 20 * p, 20), 0) << "piece " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(All, Oracle, ::testing::ValuesIn(kOracleCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

std::string Hex(const std::string& bytes) { return cid_to_hex_string_lc(bytes); }
std::string Unhex(const std::string& hex) {
  std::string out(hex.size() / 2, '\0');
  hex2str(hex.data(), static_cast<int>(hex.size()), reinterpret_cast<unsigned char*>(out.data()),
          static_cast<int>(out.size()));
  return out;
}

std::string Encode(const _BNode* root) {
  uint32_t length = 0;
  bencode_encode(root, nullptr, &length);
  std::string out(length, '\0');
  EXPECT_EQ(bencode_encode(root, out.data(), &length), BENCODE_OK);
  return out;
}

// libtorrent writes, we read and write back the same bytes.
TEST(BencodeOracle, LibtorrentEncodingsRoundTripThroughOurs) {
  LtPeer peer;
  ASSERT_TRUE(peer.Running());
  for (int seed = 0; seed < 60; ++seed) {
    Json::Value req;
    req["cmd"] = "sample";
    req["seed"] = seed;
    const Json::Value answer = peer.Request(req);
    ASSERT_TRUE(answer["ok"].asBool()) << answer["error"].asString();
    const std::string bytes = Unhex(answer["hex"].asString());
    _BNode* root = nullptr;
    ASSERT_EQ(bencode_decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &root), BENCODE_OK) << seed;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->brother, nullptr);
    EXPECT_EQ(Encode(root), bytes) << seed;
    bencode_free_node_tree(root);
  }
}

// We build (keys appended in sorted order, as bencode wants), libtorrent reads and
// writes back the same bytes; then a whole torrent's info dictionary.
TEST(BencodeOracle, OurEncodingsRoundTripThroughLibtorrent) {
  LtPeer peer;
  ASSERT_TRUE(peer.Running());
  _BNode* dict = nullptr;
  ASSERT_EQ(bencode_create_m('d', &dict), BENCODE_OK);
  // libtorrent's bdecode reads the most negative value as 0, so the row stops one above.
  const int64_t values[] = {INT64_MIN + 1, -1, 0, 7, INT64_MAX};
  const char* keys[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) {
    _BNode* key = nullptr;
    _BNode* value = nullptr;
    ASSERT_EQ(bencode_create_b(keys[i], 1, &key), BENCODE_OK);
    if (i == 3) {
      ASSERT_EQ(bencode_create_m('l', &value), BENCODE_OK);
      _BNode* item = nullptr;
      ASSERT_EQ(bencode_create_b("\x00\xff bytes", 8, &item), BENCODE_OK);
      bencode_make_child(value, item);
      ASSERT_EQ(bencode_create_m('d', &item), BENCODE_OK);
      bencode_make_child(value, item);
    } else {
      ASSERT_EQ(bencode_create_i(values[i], &value), BENCODE_OK);
    }
    bencode_make_brother(key, value);
    bencode_make_child(dict, key);
  }
  const std::string ours = Encode(dict);
  bencode_free_node_tree(dict);
  Json::Value req;
  req["cmd"] = "roundtrip";
  req["hex"] = Hex(ours);
  Json::Value answer = peer.Request(req);
  ASSERT_TRUE(answer["ok"].asBool()) << answer["error"].asString();
  EXPECT_EQ(Unhex(answer["hex"].asString()), ours);

  TorrentFiles tree("t");
  tree.Add("x/y", 1000);
  tree.Add("z", 20000);
  ASSERT_TRUE(tree.Make(peer, "libtorrent", "hybrid", 16384, 9)) << tree.error;
  std::string torrent;
  {
    std::ifstream in(tree.TorrentPath(), std::ios::binary);
    torrent.assign(std::istreambuf_iterator<char>(in), {});
  }
  _BNode* root = nullptr;
  ASSERT_EQ(bencode_decode(torrent.data(), static_cast<uint32_t>(torrent.size()), &root), BENCODE_OK);
  EXPECT_EQ(Encode(root), torrent);
  req["hex"] = Hex(Encode(root));
  answer = peer.Request(req);
  EXPECT_EQ(Unhex(answer["hex"].asString()), torrent);
  bencode_free_node_tree(root);
}

}  // namespace
