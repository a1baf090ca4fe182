/*
 * Builds torrents as strings in memory and checks what the Velmoraz reader answers about them.
 * Small writer functions emit the bencode, so a test can spoil one value and keep the rest well
 * formed. A table of loads that must be taken or refused runs through one parameterised test; the
 * tests after it cover padding, renamed files, buffer sizes, trackers and nodes, and loading from
 * disk. A reader is built from bytes or from a file name, and IsLoaded is checked before the other
 * answers. The last test reaches the reader through the URL helper, for which it installs hooks
 * and removes them at its end.
 */
#include "engine/bt/Velmoraz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/bt/BtHooks.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/task_manager/url/TaskUrlHelper.h"
#include "fsys_temp_dir.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/types/wyr_hex.h"

namespace {

// ---- A small bencode writer for hand-made torrents ----

std::string S(const std::string& s) { return std::to_string(s.size()) + ":" + s; }
std::string I(int64_t v) { return "i" + std::to_string(v) + "e"; }
// The items must be bencoded already: L({S("a"), I(5)}) gives "l1:ai5ee". Raw text in the list
// would make the whole torrent unreadable.
std::string L(const std::vector<std::string>& items) {
  std::string out = "l";
  for (const std::string& i : items) out += i;
  return out + "e";
}
// Pairs in the order given (the reader must not rely on sorted keys).
std::string D(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Keys come in raw and get their length prefix here, but values must be bencoded already:
  // {"length", I(3)} becomes "6:lengthi3e".
  std::string out = "d";
  for (const auto& p : pairs) out += S(p.first) + p.second;
  return out + "e";
}
// Twenty filler bytes per piece, with the piece count rounded up: 16385 bytes in pieces of 16384
// make 2 pieces, so 40 bytes. A total of 0 gives the empty string "0:". pieceLength must not be 0,
// as it divides; the callers pass 1 in place of a length that is not positive.
std::string Pieces(uint64_t total, uint64_t pieceLength) {
  return S(std::string(((total + pieceLength - 1) / pieceLength) * 20, 'h'));
}
std::string File(const std::vector<std::string>& path, int64_t length, const std::string& pathKey = "path") {
  std::vector<std::string> elements;
  for (const std::string& e : path) elements.push_back(S(e));
  return D({{"length", I(length)}, {pathKey, L(elements)}});
}
// A multi-file torrent: files (already bencoded entries), their total, the name.
std::string Multi(const std::vector<std::string>& files, uint64_t total, const std::string& name = "top",
                  int64_t pieceLength = 16384, const std::string& extraInfo = "") {
  // Joined by hand instead of through D, so that extraInfo can be spliced in as ready-made key and
  // value text. The total sizes "pieces" and is given apart from the file lengths, because some
  // cases use lengths that cannot be summed sensibly.
  std::string info = "d" + S("files") + L(files) + S("name") + S(name) + extraInfo + S("piece length") +
                     I(pieceLength) + S("pieces") + Pieces(total, static_cast<uint64_t>(pieceLength > 0 ? pieceLength : 1)) +
                     "e";
  // "info" stays the last key: RepeatedPathsGetNewNames finds the end of the info dictionary by
  // dropping one byte, the outer "e".
  return "d" + S("announce") + S("http://t/a") + S("info") + info + "e";
}
std::string SingleFile(const std::string& name, int64_t length, int64_t pieceLength = 16384) {
  // A negative length counts as 0 bytes for "pieces". Cast straight to unsigned, -5 would ask for
  // a gigantic string before the reader ever saw the torrent.
  const uint64_t total = length > 0 ? static_cast<uint64_t>(length) : 0;
  return D({{"info", D({{"length", I(length)},
                        {"name", S(name)},
                        {"piece length", I(pieceLength)},
                        {"pieces", Pieces(total, static_cast<uint64_t>(pieceLength > 0 ? pieceLength : 1))}})}});
}

std::string Buf(bool ok, const char* text) { return ok ? std::string(text) : std::string("<none>"); }

std::string PathOf(Velmoraz& v, int32_t index) {
  // May stay uninitialised: Buf reads the text after the call has returned, and not at all when
  // the call fails.
  char buffer[1024];
  return Buf(v.getSubPathAndName(index, buffer, sizeof buffer, '/'), buffer);
}

// ---- Loads that must be refused, or taken ----

struct LoadCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  std::string torrent;
  bool loaded;
};

// Must be defined above kLoadCases, whose rows use it: objects in one source file are initialised
// in the order of their definitions.
const std::string kPad = "_____padding_file_0_x";  // 21 bytes: a padding name

// A refused row should break one rule and be sound otherwise, so that a refusal points at that
// rule. The "pieces" rows show this: 16385 bytes in pieces of 16384 need 40 bytes of hashes, and
// the rows give 39 and 41. The row with a NUL in its path states the length 3, since a plain C
// string would end at the "a".
const LoadCase kLoadCases[] = {
    {"sound_multi", Multi({File({"a", "b.txt"}, 3), File({"c"}, 4)}, 7), true},
    {"sound_single", SingleFile("movie.mkv", 100), true},
    {"not_a_dict", L({S("info")}), false},
    {"no_info", D({{"announce", S("x")}}), false},
    {"info_not_dict", D({{"info", L({})}}), false},
    {"not_bencode", "d4:info", false},
    // Elements that would leave the save folder, in "path", its ".UTF-8" variant and "name".
    {"path_dotdot", Multi({File({"..", "etc"}, 1)}, 1), false},
    {"path_dot", Multi({File({"a", ".", "b"}, 1)}, 1), false},
    {"path_empty_element", Multi({File({"a", "", "b"}, 1)}, 1), false},
    {"path_slash", Multi({File({"a/../../b"}, 1)}, 1), false},
    {"path_backslash", Multi({File({"a\\..\\b"}, 1)}, 1), false},
    {"path_nul", Multi({File({std::string("a\0b", 3)}, 1)}, 1), false},
    {"path_utf8_dotdot",
     Multi({D({{"length", I(1)}, {"path", L({S("ok")})}, {"path.utf-8", L({S(".."), S("x")})}})}, 1), false},
    {"path_utf8_sound_plain_bad",  // the variant is what the reader answers with
     Multi({D({{"length", I(1)}, {"path", L({S("..")})}, {"path.utf-8", L({S("ok")})}})}, 1), true},
    {"name_dotdot", Multi({File({"a"}, 1)}, 1, ".."), false},
    {"name_slash", SingleFile("../x", 1), false},
    {"name_empty", SingleFile("", 1), false},
    {"name_utf8_dot", Multi({File({"a"}, 1)}, 1, "top", 16384, S("name.utf-8") + S(".")), false},
    // A path element after the first that is not a string.
    {"path_integer_element", Multi({D({{"length", I(1)}, {"path", L({S("a"), I(5)})}})}, 1), false},
    {"path_list_element", Multi({D({{"length", I(1)}, {"path", L({S("a"), L({S("b")})})}})}, 1), false},
    // Lengths.
    {"negative_length_multi", Multi({File({"a"}, -1), File({"b"}, 2)}, 1), false},
    {"negative_length_single", SingleFile("a", -5), false},
    {"negative_length_padding", Multi({File({"a"}, 1), File({kPad}, -1)}, 1), false},
    {"total_over_2_63",
     Multi({File({"a"}, INT64_MAX), File({"b"}, 1)}, 0, "top", 16384), false},
    // Pieces and piece length.
    {"pieces_one_byte_short",
     D({{"info", D({{"length", I(16385)}, {"name", S("a")}, {"piece length", I(16384)},
                    {"pieces", S(std::string(39, 'h'))}})}}),
     false},
    {"pieces_one_byte_long",
     D({{"info", D({{"length", I(16385)}, {"name", S("a")}, {"piece length", I(16384)},
                    {"pieces", S(std::string(41, 'h'))}})}}),
     false},
    {"pieces_missing", D({{"info", D({{"length", I(1)}, {"name", S("a")}, {"piece length", I(16384)}})}}), false},
    {"piece_length_zero", SingleFile("a", 10, 0), false},
    {"piece_length_negative", SingleFile("a", 10, -16384), false},
    {"piece_length_2_30", SingleFile("a", 10, 1LL << 30), false},
    {"piece_length_256_mib", SingleFile("a", 10, 256LL << 20), true},
    {"piece_length_missing", D({{"info", D({{"length", I(1)}, {"name", S("a")}, {"pieces", S(std::string(20, 'h'))}})}}),
     false},
};

class Load : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Load, TakesOnlySoundTorrents) {
  const LoadCase& c = GetParam();
  Velmoraz v(c.torrent.data(), static_cast<uint32_t>(c.torrent.size()));
  EXPECT_EQ(v.IsLoaded(), c.loaded);
  // A reader that refused its input must still answer these calls, with zero counts, false or -1,
  // rather than expose what it had parsed before it gave up.
  if (!c.loaded) {
    bool several = true;
    EXPECT_EQ(v.getFilesCount(several), 0);
    char buffer[64];
    EXPECT_FALSE(v.getFileName(0, buffer, sizeof buffer));
    EXPECT_FALSE(v.getFolderName(buffer, sizeof buffer));
    EXPECT_EQ(v.getFileSize(0), -1);
    EXPECT_EQ(v.getPieceCount(), 0u);
  }
}

// The case name replaces the default number, so a single row can be run by name, as in
// All/Load.TakesOnlySoundTorrents/path_dotdot.
INSTANTIATE_TEST_SUITE_P(All, Load, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

// ---- The reader's answers ----

TEST(Velmoraz, PaddingEntriesAreDroppedAndKeepTheirPlaces) {
  // Layout in bytes: A at 0, padding at 10, B at 16, padding at 36, C at 48, end at 53.
  const std::string t = Multi({File({"A"}, 10), File({kPad}, 6), File({"B"}, 20), File({kPad}, 12), File({"C"}, 5)},
                              53);
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  bool several = false;
  EXPECT_EQ(v.getFilesCount(several), 3);
  EXPECT_TRUE(several);
  EXPECT_TRUE(v.hasPadding());
  // Visible indexes 0 to 2 skip the padding, while real indexes count all five entries. Index 3 is
  // past the last visible file and gives -1.
  EXPECT_EQ(v.getRealIndex(0), 0);
  EXPECT_EQ(v.getRealIndex(1), 2);
  EXPECT_EQ(v.getRealIndex(2), 4);
  EXPECT_EQ(v.getRealIndex(3), -1);
  // Positions take the real index and include the padding before the file; without it C would
  // start at 30 instead of 48.
  EXPECT_EQ(v.getFilePosByRealIndex(4), 10 + 6 + 20 + 12);
  EXPECT_EQ(v.getFilePosByRealIndex(5), -1);
  // Padding counts towards the total: 35 bytes of files and 18 of padding.
  EXPECT_EQ(v.getTotalSize(), 53u);
  EXPECT_EQ(PathOf(v, 2), "C");
  EXPECT_EQ(v.getFileSize(1), 20);
  char real[16];
  ASSERT_TRUE(v.getFileProperty(2, "realIndex", real, sizeof real) == false);  // an integer, not a string
}

TEST(Velmoraz, PadFileByAttrAndShortPaddingName) {
  // Nothing in this path looks like the long padding name, so the "p" in "attr" has to be what
  // drops the entry.
  const std::string pad = D({{"attr", S("p")}, {"length", I(7)}, {"path", L({S(".pad"), S("7")})}});
  const std::string twenty = "_____padding_file_0_";  // 20 bytes: an ordinary file
  const std::string t = Multi({File({"A"}, 9), pad, File({twenty}, 2)}, 18);
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  bool several = false;
  EXPECT_EQ(v.getFilesCount(several), 2);
  EXPECT_EQ(PathOf(v, 1), twenty);
  EXPECT_EQ(v.getRealIndex(1), 2);
  // 9 bytes of A and 7 of padding come before the file.
  EXPECT_EQ(v.getFilePosByRealIndex(2), 16);
}

TEST(Velmoraz, RepeatedPathsGetNewNames) {
  // The first holder of a path keeps it. A later one keeps its folder and extension but takes its
  // index as name, so entry 3 would become dir/3.txt. There is no padding here, so visible and
  // real index are the same.
  const std::string t = Multi({File({"dir", "a.txt"}, 1), File({"dir", "b"}, 1), File({"dir", "3.txt"}, 1),
                               File({"dir", "a.txt"}, 1), File({"x.tar.gz"}, 1), File({"x.tar.gz"}, 1),
                               File({"noext"}, 1), File({"noext"}, 1)},
                              8);
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  EXPECT_EQ(PathOf(v, 0), "dir/a.txt");
  EXPECT_EQ(PathOf(v, 3), "dir/1000003.txt");  // dir/3.txt is taken
  EXPECT_EQ(PathOf(v, 4), "x.tar.gz");
  // The extension starts at the last dot, so ".tar" is lost; entry 7 has no extension and becomes
  // the bare number.
  EXPECT_EQ(PathOf(v, 5), "5.gz");
  EXPECT_EQ(PathOf(v, 7), "7");
  char name[32];
  ASSERT_TRUE(v.getFileName(3, name, sizeof name));
  EXPECT_STREQ(name, "1000003.txt");
  // The info hash is that of the input, not of the renamed tree.
  const size_t at = t.find("4:info") + 6;
  uint8_t want[20];
  // Hashes the info dictionary alone: at lies just behind the key "4:info", and the 1 taken off is
  // the outer dictionary's closing "e".
  sha1_digest(t.data() + at, static_cast<uint32_t>(t.size() - at - 1), want);
  EXPECT_EQ(std::memcmp(v.getInfoHash(), want, 20), 0);
}

TEST(Velmoraz, NamesWithVariantsAndCaseFreeKeys) {
  // Reads as the key "NAME" with "old", then the ten-byte key "name.utf-8" with "new". The
  // upper-case key must be accepted, and the variant must win over it.
  const std::string t = "d4:infod5:filesl" + File({"plain"}, 1) + "e4:NAME3:old10:name.utf-83:new" +
                        S("piece length") + I(16384) + S("pieces") + Pieces(1, 16384) + "ee";
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  char buffer[16];
  ASSERT_TRUE(v.getFolderName(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "new");
  EXPECT_FALSE(v.getFolderName(buffer, 3));  // "new" and its NUL need 4
  EXPECT_TRUE(v.getFolderName(buffer, 4));
  ASSERT_TRUE(v.getAllSubPathAndName(0, buffer, sizeof buffer, '\\'));
  EXPECT_STREQ(buffer, "new\\plain");
  EXPECT_FALSE(v.getAllSubPathAndName(0, buffer, 9, '/'));  // one short
  // "new/plain" has nine characters, and the tenth byte is for the NUL.
  EXPECT_TRUE(v.getAllSubPathAndName(0, buffer, 10, '/'));
  ASSERT_TRUE(v.getAllSubPath(0, buffer, sizeof buffer, '/'));
  EXPECT_STREQ(buffer, "new/");
  // This overload hands out a length and a pointer, so the text is built from both and does not
  // rely on a closing NUL.
  const Velmoraz::Field name = v.getFolderName();
  EXPECT_EQ(std::string(name.second, static_cast<size_t>(name.first)), "new");
}

TEST(Velmoraz, SingleFileTorrent) {
  // The announce list has two tiers, a with b and then c. The second entry of "nodes" is a list
  // holding just the integer 1, with neither host nor port.
  const std::string t = "d8:announce10:http://t/a13:announce-listll10:http://t/a10:http://t/bel10:http://t/cee"
                        "5:nodesll4:host" + I(6881) + "el" + I(1) + "ee" + "4:info" +
                        D({{"length", I(262145)},
                           {"name", S("movie.mkv")},
                           {"piece length", I(262144)},
                           {"pieces", Pieces(262145, 262144)}}) +
                        "e";
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  bool several = true;
  EXPECT_EQ(v.getFilesCount(several), 1);
  EXPECT_FALSE(several);
  // Starts as "x" so that the empty sub-path below must have been written by the call.
  char buffer[64] = "x";
  EXPECT_TRUE(v.getSubPath(0, buffer, sizeof buffer, '/'));
  EXPECT_STREQ(buffer, "");
  EXPECT_TRUE(v.getFileName(0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "movie.mkv");
  EXPECT_FALSE(v.getFileName(1, buffer, sizeof buffer));
  EXPECT_FALSE(v.getFileName(0, buffer, 1));
  EXPECT_TRUE(v.getAllSubPathAndName(0, buffer, sizeof buffer, '/'));
  EXPECT_STREQ(buffer, "movie.mkv");
  EXPECT_EQ(v.getFileSize(0), 262145);
  EXPECT_EQ(v.getFileSize(1), -1);
  // 262145 is one byte more than a piece, so a second piece is needed, and "pieces" has 40 bytes.
  EXPECT_EQ(v.getPieceCount(), 2u);
  EXPECT_EQ(v.getPieceLength(), 262144u);
  EXPECT_EQ(v.getRealIndex(0), 0);
  EXPECT_EQ(v.getFilePosByRealIndex(0), 0);
  EXPECT_EQ(v.getTrackers(), (std::vector<std::string>{"http://t/a", "http://t/a", "http://t/b", "http://t/c"}));
  ASSERT_EQ(v.getDHTNodes().size(), 2u);
  EXPECT_EQ(v.getDHTNodes()[0].host, "host");
  EXPECT_EQ(v.getDHTNodes()[0].port, 6881);
  // A malformed node keeps its place in the list, with an empty host and port 0.
  EXPECT_EQ(v.getDHTNodes()[1].host, "");
  EXPECT_EQ(v.getDHTNodes()[1].port, 0);
  EXPECT_EQ(v.getInfo(VELMORAZ_INFO_PIECE_LENGTH).first, 262144);
  // An integer field carries its value in first and has no text. An absent field has a null second
  // as well, so second alone does not tell the two apart.
  EXPECT_EQ(v.getInfo(VELMORAZ_INFO_PIECE_LENGTH).second, nullptr);
  EXPECT_EQ(v.getInfo(VELMORAZ_INFO_COMMENT).second, nullptr);
  EXPECT_EQ(v.getPieceInfo().first, 40);
}

TEST(Velmoraz, FilesThatIsNotAList) {
  // With no files the total is 0, so the empty "pieces" is the right size. The torrent loads and
  // still counts as multi-file because the key "files" is present.
  const std::string t = D({{"info", D({{"files", I(3)}, {"name", S("a")}, {"piece length", I(16384)}, {"pieces", S("")}})}});
  Velmoraz v(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_TRUE(v.IsLoaded());
  bool several = false;
  EXPECT_EQ(v.getFilesCount(several), 0);
  EXPECT_TRUE(several);
}

TEST(Velmoraz, ReadsFilesUpToTheSizeLimit) {
  FsysTempDir dir;
  const std::string t = SingleFile("a.bin", 5);
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(dir.file("ok.torrent"), std::ios::binary) << t;
  }
  Velmoraz ok(dir.file("ok.torrent").c_str());
  EXPECT_TRUE(ok.IsLoaded());
  {
    std::ofstream big(dir.file("big.torrent"), std::ios::binary);
    // Pads the sound torrent with spaces to one byte over the limit. The file of exactly
    // kMaxFileSize below is padded the same way and loads, so the size decides here and not the
    // trailing spaces.
    big << t << std::string(Velmoraz::kMaxFileSize + 1 - t.size(), ' ');
  }
  Velmoraz big(dir.file("big.torrent").c_str());
  EXPECT_FALSE(big.IsLoaded());
  {
    // Opening the stream is enough to create the file with no bytes in it.
    std::ofstream(dir.file("empty.torrent"), std::ios::binary);
  }
  EXPECT_FALSE(Velmoraz(dir.file("empty.torrent").c_str()).IsLoaded());
  EXPECT_FALSE(Velmoraz(dir.file("missing.torrent").c_str()).IsLoaded());
  {
    std::ofstream limit(dir.file("limit.torrent"), std::ios::binary);
    limit << t << std::string(Velmoraz::kMaxFileSize - t.size(), ' ');
  }
  EXPECT_TRUE(Velmoraz(dir.file("limit.torrent").c_str()).IsLoaded());
}

TEST(Velmoraz, TheUrlHelperNamesALocalTorrentThroughTheRealReader) {
  FsysTempDir dir;
  const std::string t = Multi({File({"a"}, 1)}, 1, "Folder Name");
  std::ofstream(dir.file("x.torrent"), std::ios::binary) << t;
  // Has to come before ParseFileNameFromUrl, which is to get the name from inside the torrent:
  // "Folder Name", not "x" from the URL.
  BtRegisterHooks();
  const std::string url = "file://" + dir.file("x.torrent");
  char name[600] = {};
  EXPECT_EQ(ParseFileNameFromUrl(url.c_str(), static_cast<uint32_t>(url.size()), name, sizeof name), 9000);
  EXPECT_STREQ(name, "Folder Name");
  // Takes the hooks out again so that they do not carry over into later tests. The EXPECT checks
  // above do not leave the test on a mismatch, so this line is still reached.
  bt_set_hooks(nullptr);
}

}  // namespace
