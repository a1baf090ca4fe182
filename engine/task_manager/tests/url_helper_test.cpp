#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/BtHooks.h"
#include "engine/task_manager/url/TaskUrlHelper.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/crypto/StringCrypto.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

// ---- "zvtc" ----

struct ControlCase {
  const char* url;
  // Raw values as GlobalInfo returns them: type 9 is Wi-Fi, 1 to 4 are mobile and 5 is neither.
  // Carriers 1, 2 and 3 go with the words cmcc, cu and ct, and 0 means the carrier is not
  // identified.
  int32_t type, carrier;
  TaskControlInfo want;
};
// Rows that share a URL differ only in the network, which shows that the same text gives different
// answers. The last row needs a whole-name match: zvtcx is passed over and the second item
// decides.
const ControlCase kControlCases[] = {
    {"http://h/f.zip", 9, 0, TASK_CONTROL_P2SP},                            // no query
    {"http://h/f.zip?a=1&b=2", 9, 0, TASK_CONTROL_P2SP},                    // no zvtc item
    {"http://h/f.zip?zvtc=ignore_origin", 9, 0, TASK_CONTROL_ORIGIN},       // every network
    {"http://h/f.zip?zvtc=ignore_origin", 2, 1, TASK_CONTROL_ORIGIN},
    {"http://h/f.zip?zvtc=wifi_browser", 9, 0, TASK_CONTROL_BROWSER},
    {"http://h/f.zip?zvtc=wifi_browser", 1, 1, TASK_CONTROL_P2SP},
    {"http://h/f.zip?x=1&zvtc=wifi_p2sp%7Ccu_origin", 9, 0, TASK_CONTROL_P2SP},  // encoded "|"
    {"http://h/f.zip?x=1&zvtc=wifi_p2sp%7Ccu_origin", 3, 2, TASK_CONTROL_ORIGIN},
    {"http://h/f.zip?x=1&zvtc=wifi_p2sp%7Ccu_origin", 3, 0, TASK_CONTROL_ORIGIN},  // unknown carrier
    {"http://h/f.zip?zvtc=cmcc_ordered|ct_browser", 4, 0, TASK_CONTROL_BROWSER},   // the strictest
    {"http://h/f.zip?zvtc=cmcc_ordered|ct_browser", 4, 1, TASK_CONTROL_ORDERED},
    {"http://h/f.zip?zvtc=cmcc_ordered|ct_browser", 4, 2, TASK_CONTROL_P2SP},      // no pair for cu
    {"http://h/f.zip?zvtc=wifi_ordered|wifi_browser", 9, 0, TASK_CONTROL_ORDERED}, // first pair counts
    {"http://h/f.zip?zvtc=wifi_ordered", 5, 0, TASK_CONTROL_P2SP},                 // wired network
    {"http://h/f.zip?zvtc=moon_origin|wifi_bogus|wifi", 9, 0, TASK_CONTROL_P2SP},  // nothing parses
    {"http://h/f.zip?zvtc=", 9, 0, TASK_CONTROL_P2SP},
    {"http://h/f.zip?zvtcx=ignore_origin&zvtc=ignore_browser", 9, 0, TASK_CONTROL_BROWSER},
};

// The network is set in GlobalInfo, which outlives a test, so it has to be put back afterwards.
class ControlInfo : public ::testing::Test {
 protected:
  void TearDown() override {
    // Type 5 maps to INNER_NET_OTHER, so a later test that sets no network does not inherit the
    // last row's Wi-Fi.
    get_global_info().SetNetWorkType(5);
    get_global_info().SetNetWorkCarrier(0);
  }
};

TEST_F(ControlInfo, PerNetwork) {
  for (const ControlCase& c : kControlCases) {
    // GetControlInfo(uri) takes no network argument and reads both values from GlobalInfo, so they
    // must be set before the call.
    get_global_info().SetNetWorkType(c.type);
    get_global_info().SetNetWorkCarrier(c.carrier);
    Uri uri;
    ASSERT_TRUE(Uri::ParseUrl(c.url, uri)) << c.url;
    EXPECT_EQ(GetControlInfo(uri), c.want) << c.url << " type " << c.type << " carrier " << c.carrier;
  }
}

TEST(ControlInfoParts, NetworkKinds) {
  // On Wi-Fi the carrier is ignored, even a valid one such as 3.
  EXPECT_EQ(ContvertNetWorkType(9, 3), INNER_NET_WIFI);
  // For mobile types the kind is the carrier plus 2: carrier 0 gives 2 (unknown) and carrier 3
  // gives 5 (ct).
  EXPECT_EQ(ContvertNetWorkType(1, 0), INNER_NET_MOBILE_UNKNOWN);
  EXPECT_EQ(ContvertNetWorkType(4, 3), INNER_NET_MOBILE_CT);
  // Carrier 4 is outside 0 to 3, so even a mobile type ends as INNER_NET_OTHER.
  EXPECT_EQ(ContvertNetWorkType(2, 4), INNER_NET_OTHER);
  EXPECT_EQ(ContvertNetWorkType(5, 1), INNER_NET_OTHER);
  EXPECT_EQ(GetPhoneMostStrictControl({}), TASK_CONTROL_P2SP);
}

// ---- Product links ----

std::string Link(const std::string& payload, const char* scheme = "velmora://") {
  // Base64 writes four characters for every three bytes begun, plus a NUL. A 20-byte payload needs
  // 28 characters, and the formula gives 4 * (6 + 1) + 1 = 29.
  std::vector<char> b64(4 * (payload.size() / 3 + 1) + 1);
  wyr_base64_encode(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int32_t>(payload.size()),
                    b64.data());
  return scheme + std::string(b64.data());
}

// Runs the decoder and sets out only on success; on any other code out keeps what the caller had
// in it.
int32_t Decode(const std::string& link, std::string& out) {
  TAG_VELMORA_URL_INFO info;
  // The fill makes a write on a failing path visible, since no expected URL starts with 'X'.
  std::memset(info.url, 'X', sizeof info.url);
  int32_t rc = GetReallyUrlFromVelmoraUrl(link.data(), static_cast<uint32_t>(link.size()), &info);
  if (rc == 9000)
    out = info.url;
  else
    EXPECT_EQ(info.url[0], 'X') << "info changed on failure";
  return rc;
}

struct LinkCase {
  std::string link;
  int32_t rc;
  std::string url;
};

TEST(VelmoraLink, Decodes) {
  const std::string gbk_name = "\xD6\xD0\xCE\xC4.zip";  // "中文" in GBK
  // The "AA" and "ZZ" around each payload are the markers the decoder strips, at most two on each
  // side, so a third A or Z stays in the URL.
  const LinkCase cases[] = {
      {Link("AAhttp://h/a.zipZZ"), 9000, "http://h/a.zip"},
      {Link("AAAhttp://h/a.zipZZ"), 9000, "Ahttp://h/a.zip"},  // at most two A's go
      {Link("AAhttp://h/a.zipZZZ"), 9000, "http://h/a.zipZ"},
      {Link("AAhttp://h/a.zipZZ", "VELMORA://"), 9000, "http://h/a.zip"},
      {Link("AAhttp://h/a.zipZZ") + "/", 9000, "http://h/a.zip"},  // a chat program's slash
      {Link("AAhttp://h/a%20b.zipZZ"), 9000, "http://h/a b.zip"},
      {Link("AAhttp://h/" + gbk_name + "ZZ"), 9000, "http://h/" + wyr_iconv::to_utf8(gbk_name)},
      {Link("AAZZ"), 9305, ""},                      // four characters or fewer
      {Link("AAhttp://h/a%0D%0AHost: x/ZZ"), 9305, ""},  // CR LF would split the request line
      {Link(std::string("AAhttp://h/a\0b", 14) + "ZZ"), 9305, ""},
      {Link("AAhttp://h/a\nZZ"), 9305, ""},
      {Link("AA" + std::string(2040, 'x') + "ZZ"), 9305, ""},  // link text over 2047 characters
      {"velmora://", 9112, ""},                                // 10 characters: no payload
      {"http://h/a.zip", 9112, ""},
      {Link("AAhttp://h/a.zipZZ", "velmorb://"), 9112, ""},
  };
  for (const LinkCase& c : cases) {
    std::string got;
    EXPECT_EQ(Decode(c.link, got), c.rc) << c.link;
    // Failing rows have an empty url field that is not compared; for them the code and the
    // untouched record are the whole check.
    if (c.rc == 9000) {
      EXPECT_EQ(got, c.url) << c.link;
    }
  }
}

TEST(VelmoraLink, LongDecodedUrl) {
  // 1500 bytes percent-encoded three to a byte fit the link; decoded they are short.
  std::string enc;
  for (int i = 0; i < 500; ++i) enc += "%41";
  std::string got;
  // The payload is 2 + 9 + 1500 + 2 = 1513 bytes, which is 2020 Base64 characters and so within
  // the 2047 allowed for link text.
  EXPECT_EQ(Decode(Link("AAhttp://h/" + enc + "ZZ"), got), 9000);
  EXPECT_EQ(got, "http://h/" + std::string(500, 'A'));
  // GBK grows to UTF-8: 1520 bytes of GBK become 2280 bytes, over the 2047 limit.
  std::string gbk;
  for (int i = 0; i < 760; ++i) gbk += "\xD6\xD0";
  // The payload of 1533 bytes becomes 2044 Base64 characters, so the link itself is still
  // accepted. The refusal comes from the length check after the conversion to UTF-8, hence 9502
  // and not 9305.
  EXPECT_EQ(Decode(Link("AAhttp://h/" + gbk + "ZZ"), got), 9502);
}

TEST(VelmoraLink, Arguments) {
  TAG_VELMORA_URL_INFO info;
  EXPECT_EQ(GetReallyUrlFromVelmoraUrl(nullptr, 5, &info), 9112);
  EXPECT_EQ(GetReallyUrlFromVelmoraUrl("velmora://QUFh", 0, &info), 9112);
  EXPECT_EQ(GetReallyUrlFromVelmoraUrl("velmora://QUFh", 14, nullptr), 9112);
  // The header alone is 10 characters; at least one character of payload must follow it, so 11 is
  // the shortest valid length.
  EXPECT_FALSE(IsVelmoraHeaderValid("velmora://", 10));
  EXPECT_TRUE(IsVelmoraHeaderValid("VelMora://x", 11));
}

// ---- File names ----

// A torrent reader the test describes: files, folder, loaded or not.
struct FakeTorrent {
  // The members are static because the hook is a plain function that receives only a path. A test
  // describes the torrent here first, and the FakeVelmoraz created later reads it.
  static inline bool loaded = true;
  static inline bool several = false;
  static inline std::string folder;
  static inline std::vector<std::string> files;
  static inline std::string last_path;
};

// Answers from FakeTorrent at the moment of each call and holds no data of its own.
class FakeVelmoraz : public Velmoraz {
 public:
  bool IsLoaded() const override { return FakeTorrent::loaded; }
  int32_t getFilesCount(bool& several) override {
    several = FakeTorrent::several;
    return static_cast<int32_t>(FakeTorrent::files.size());
  }
  bool getFolderName(char* buffer, uint32_t size) override { return Put(FakeTorrent::folder, buffer, size); }
  bool getFileName(int32_t index, char* buffer, uint32_t size) override {
    if (index < 0 || static_cast<size_t>(index) >= FakeTorrent::files.size())
      return false;
    return Put(FakeTorrent::files[static_cast<size_t>(index)], buffer, size);
  }

 private:
  static bool Put(const std::string& s, char* buffer, uint32_t size) {
    // The NUL needs room too: "e1.mkv" has 6 characters and needs size 7. An empty name counts as
    // no name, which is how a test makes getFolderName fail.
    if (s.empty() || s.size() + 1 > size)
      return false;
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return true;
  }
};

Velmoraz* MakeFake(const char* path) {
  // Recorded so that a test can see which path was cut out of the file URL.
  FakeTorrent::last_path = path;
  // ParseFileNameFromFileUrl takes the pointer into a unique_ptr, which deletes the fake.
  return new FakeVelmoraz;
}

struct NameCase {
  std::string url;
  int32_t rc;
  std::string name;
};

// Calls the parser with a buffer of the given size and sets out only on success.
int32_t Name(const std::string& u, std::string& out, uint32_t size = 512) {
  // One byte more than the parser is told about; it must still be 'X' afterwards, which proves
  // that nothing was written past size.
  std::vector<char> buffer(size + 1, 'X');
  int32_t rc = ParseFileNameFromUrl(u.data(), static_cast<uint32_t>(u.size()), buffer.data(), size);
  if (rc == 9000) {
    out = buffer.data();
    EXPECT_LT(out.size(), size);
    EXPECT_EQ(buffer[size], 'X') << "wrote past the buffer";
  } else {
    EXPECT_EQ(buffer[0], 'X') << "buffer changed on failure";
  }
  return rc;
}

// Each case's code, and its name when it has one.
template <size_t N>
void ExpectNames(const NameCase (&cases)[N]) {
  for (const NameCase& c : cases) {
    std::string got;
    EXPECT_EQ(Name(c.url, got), c.rc) << c.url;
    if (c.rc == 9000) {
      EXPECT_EQ(got, c.name) << c.url;
    }
  }
}

// Forty characters, more than the 32 the magnet parser asks for after the topic.
const std::string kHash(40, 'a');

TEST(FileNameFromUrl, Schemes) {
  // The parser compares with this same function, so the offline rows follow the prefix whatever it
  // is.
  const std::string prefix = url::OfflineDownloadPrefix();
  // The first row has a "/" inside its query, so the last slash of the link is not the one before
  // the name. In the 250-character dn row the suffix makes 258 bytes, over 255, and the hash names
  // the file instead.
  const NameCase cases[] = {
      {"http://h/dir/a.zip?x=/y", 9000, "a.zip"},
      {"HTTP://H/dir/a.zip", 9000, "a.zip"},  // upper-case scheme accepted
      {"https://h/dir/a%20b.txt", 9000, "a b.txt"},
      {"http://h/dir/a.zip?x=1", 9000, "a.zip"},
      {"http://h?x=1", 9112, ""},  // no "/" before the "?"
      {"http://h/dir/", 9112, ""},   // empty name
      {"ftp://h/pub/file.iso", 9000, "file.iso"},
      {"ftp://h/pub/", 9112, ""},
      {"cid://ABCDEF|100|name.bin", 9000, "ABCDEF"},
      {"cid://ABC|file|movie.mkv|100", 9000, "movie.mkv"},
      {"cid://ABCDEF", 9112, ""},
      {"ed2k://|file|song.mp3|1234|" + std::string(32, '0') + "|/", 9000, "song.mp3"},
      {"ED2K://|file|song.mp3|1234|", 9112, ""},  // the scheme is lower-case in the format
      {"ed2k://|server|1.2.3.4|4661|/", 9112, ""},
      {"magnet:?xt=urn:btih:" + kHash, 9000, kHash + ".torrent"},
      {"magnet:?xt=urn:btih:" + kHash + "&dn=Movie.mp4", 9000, "Movie.mp4.torrent"},
      {"magnet:?xt=urn:btih:" + kHash + "&dn=Movie.torrent&tr=x", 9000, "Movie.torrent"},  // own 7-char suffix
      {"magnet:?xt=urn:btih:" + kHash + "&dn=&tr=x", 9000, kHash + ".torrent"},
      {"magnet:?xt=urn:btih:" + kHash + "&dn=" + std::string(250, 'n'), 9000, kHash + ".torrent"},  // too long
      {"magnet:?xt=urn:btih:abc", 9112, ""},  // fewer than 32 characters of hash
      {"magnet:?dn=x", 9112, ""},
      {prefix + "f?a=1&n=" + StringCrypto("offline.zip") + "&x=1", 9000, "offline.zip"},
      {prefix + "f?a=1&n=" + StringCrypto("offline.zip"), 9112, ""},  // nothing closes the value
      {"gopher://h/a.zip", 9112, ""},
      {"file:///tmp/x.torrent", 9302, ""},  // no BitTorrent module registered
  };
  ExpectNames(cases);
}

TEST(FileNameFromUrl, UnsafeNamesAreMadeSafe) {
  // Names are made safe after percent-decoding, so an encoded slash is caught as well. "..%2Fx"
  // decodes to "../x", the slash becomes "_" and the leading dots go, which leaves "_x". A name of
  // dots alone ends up empty and is refused with 9112.
  const NameCase cases[] = {
      {"http://h/..%2Fx", 9000, "_x"},  // no traversal out of the folder
      {"http://h/%2E%2E", 9112, ""},     // ".." names nothing
      {"http://h/a%00b.txt", 9000, "a_b.txt"},
      {"http://h/a%0D%0Ab.txt", 9000, "a__b.txt"},
      {"http://h/%2E", 9112, ""},
      {"http://h/%2Fetc%2Fpasswd", 9000, "_etc_passwd"},
      {"ed2k://|file|..%2F..%2Fevil.exe|1|", 9000, "_.._evil.exe"},
      {"magnet:?xt=urn:btih:" + kHash + "&dn=..%2F.bashrc", 9000, "_.bashrc.torrent"},
      {"cid://A|file|%2E%2E%2F%2E%2E|1", 9000, "_.."},
      {"http://h/%D6%D0%CE%C4.zip", 9000, "\xE4\xB8\xAD\xE6\x96\x87.zip"},  // GBK becomes UTF-8
  };
  ExpectNames(cases);
}

TEST(FileNameFromUrl, LongNamesKeepTheirEndWithinEveryBufferSize) {
  const std::string stem(296, 'n');
  const std::string u = "http://h/" + stem + ".zip";  // a 300-byte name
  std::string got;
  ASSERT_EQ(Name(u, got, 512), 9000);
  // 300 bytes less the 255 allowed leaves 45 to drop from the front, although the buffer of 512
  // could hold the whole name.
  EXPECT_EQ(got, (stem + ".zip").substr(45));  // its last 255 bytes
  // Multi-byte characters are never split, whatever the buffer.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE4\xB8\xAD";  // 300 bytes of UTF-8
  // Every size is tried so that the cut lands on each byte of a three-byte character, and sizes
  // above 256 show that the limit of 255 holds.
  for (uint32_t size = 1; size <= 512; ++size) {
    std::string n;
    int32_t rc = Name("http://h/" + wide + ".txt", n, size);
    if (rc != 9000) {
      // Size 1 has room for the NUL alone, so no name can be stored.
      EXPECT_LE(size, 2u) << "only a buffer without room for a name refuses";
      continue;
    }
    EXPECT_TRUE(wyr_iconv::is_valid_utf8(n.data(), n.size())) << size;
    EXPECT_LE(n.size(), std::min<size_t>(size - 1, 255)) << size;
    // A cut can leave just ".txt", as with size 5; the leading dot is then dropped and the name is
    // "txt".
    EXPECT_NE(n[0], '.') << size;
    // Size 8 leaves 7 bytes: 3 for one wide character and 4 for ".txt". With sizes 6 and 7 the cut
    // falls inside that character, which is skipped whole.
    if (size >= 8) {  // room for one character and the extension
      EXPECT_EQ(n.substr(n.size() - 4), ".txt") << size;
    }
  }
}

TEST(FileNameFromUrl, Arguments) {
  // Known content, so that the check after the four refused calls can tell that none of them wrote
  // to it.
  char buffer[8] = "keep";
  EXPECT_EQ(ParseFileNameFromUrl(nullptr, 4, buffer, 8), 9112);
  EXPECT_EQ(ParseFileNameFromUrl("http://h/a", 0, buffer, 8), 9112);
  EXPECT_EQ(ParseFileNameFromUrl("http://h/a", 10, nullptr, 8), 9112);
  EXPECT_EQ(ParseFileNameFromUrl("http://h/a", 10, buffer, 0), 9112);
  EXPECT_STREQ(buffer, "keep");
  // Only the first length characters count.
  EXPECT_EQ(ParseFileNameFromUrl("http://h/abc.zip", 12, buffer, 8), 9000);
  EXPECT_STREQ(buffer, "abc");
  // Over-long links are read whole without trouble.
  std::string huge = "http://h/" + std::string(100000, 'd') + "/x.bin";
  std::string got;
  EXPECT_EQ(Name(huge, got), 9000);
  EXPECT_EQ(got, "x.bin");
}

// Registers the fake reader for file URLs; without a registered reader they answer 9302.
class TorrentFileName : public ::testing::Test {
 protected:
  void SetUp() override {
    BtHooks hooks;
    hooks.make_velmoraz = &MakeFake;
    bt_set_hooks(&hooks);
    // The static data survives from one test to the next, so each test starts from a loaded
    // torrent with no names.
    FakeTorrent::loaded = true;
    FakeTorrent::several = false;
    FakeTorrent::folder.clear();
    FakeTorrent::files.clear();
  }
  // The Schemes test expects that no reader is registered, so the fake must not stay behind.
  void TearDown() override { bt_set_hooks(nullptr); }
};

TEST_F(TorrentFileName, SingleFileFolderAndUnreadable) {
  std::string got;
  FakeTorrent::files = {"movie.mkv"};
  EXPECT_EQ(Name("file:///home/u/a.torrent", got), 9000);
  EXPECT_EQ(got, "movie.mkv");
  EXPECT_EQ(FakeTorrent::last_path, "/home/u/a.torrent");
  // With this flag set the folder names the download and the file names are not asked for.
  FakeTorrent::several = true;
  FakeTorrent::folder = "Season 1";
  FakeTorrent::files = {"e1.mkv", "e2.mkv"};
  EXPECT_EQ(Name("file:///home/u/a.torrent", got), 9000);
  EXPECT_EQ(got, "Season 1");
  // Names out of a torrent go through the same cleaning as names out of a URL: "../../etc" becomes
  // ".._.._etc" and then loses its leading dots.
  FakeTorrent::folder = "../../etc";  // a torrent names what it likes
  EXPECT_EQ(Name("file:///home/u/a.torrent", got), 9000);
  EXPECT_EQ(got, "_.._etc");
  // A torrent that loads but offers no name gives 9112, unlike one that cannot be read.
  FakeTorrent::folder.clear();
  EXPECT_EQ(Name("file:///home/u/a.torrent", got), 9112);
  // IsLoaded is asked before anything else, so the files still listed here do not matter.
  FakeTorrent::loaded = false;
  EXPECT_EQ(Name("file:///home/u/a.torrent", got), 9302);
}

}  // namespace
