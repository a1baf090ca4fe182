#include "vipchannel/zv_common/Cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fsys_temp_dir.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

constexpr char kDefaultPass[] = " gReyM0th kiTeF1y";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t lf = text.find('\n', at);
    out.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (lf == std::string::npos)
      return out;
    at = lf + 1;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs the openssl program over in_path into out_path; false when it failed or is
// missing. The pass phrase goes through a file, never the command line.
bool RunOpenssl(const std::string& dir, const std::string& args, const std::string& pass, const std::string& in_path,
                const std::string& out_path) {
  const std::string pass_path = dir + "/pass.txt";
  WriteFile(pass_path, pass + "\n");
  const std::string cmd = "openssl enc -aes-256-cbc -md sha1 -a " + args + " -pass file:'" + pass_path + "' -in '" +
                          in_path + "' -out '" + out_path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

bool HaveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

class CipherFixture : public ::testing::Test {
 protected:
  FsysTempDir dir_;
  std::string Path(const char* name) { return dir_.path() + "/" + name; }
};

struct OpensslCase {
  const char* name;
  std::string plain;
  std::string pass;  // empty: the default pass phrase
};

const OpensslCase kOpensslCases[] = {
    {"Short", "member channel", "pass word"},
    {"ThreeLines", std::string(100, 'q'), "p"},
    {"Exact16", "0123456789abcdef", "sixteen"},
    {"DefaultPass", "under the default", ""},
};

class CipherOpenssl : public CipherFixture, public ::testing::WithParamInterface<OpensslCase> {};

TEST_P(CipherOpenssl, AgreesWithTheOpensslProgramBothWays) {
  if (!HaveOpenssl())
    GTEST_SKIP() << "openssl program missing";
  const OpensslCase& c = GetParam();
  const std::string pass_for_openssl = c.pass.empty() ? kDefaultPass : c.pass;
  Cipher cipher;
  // Ours to openssl: the file form ends with a line feed, as openssl expects.
  cipher.file_write(Path("ours.txt"), cipher.encrypt(c.plain, c.pass, ""), true);
  ASSERT_TRUE(RunOpenssl(dir_.path(), "-d", pass_for_openssl, Path("ours.txt"), Path("plain.out")));
  EXPECT_EQ(ReadFile(Path("plain.out")), c.plain);
  // Openssl's to ours, any salt argument: the embedded salt wins.
  WriteFile(Path("plain.in"), c.plain);
  ASSERT_TRUE(RunOpenssl(dir_.path(), "", pass_for_openssl, Path("plain.in"), Path("theirs.txt")));
  const std::string theirs = ReadFile(Path("theirs.txt"));
  EXPECT_EQ(cipher.decrypt(theirs, c.pass, "ignored!"), c.plain);
  std::string without_lf = theirs;
  if (!without_lf.empty() && without_lf.back() == '\n')
    without_lf.pop_back();
  EXPECT_EQ(cipher.decrypt(without_lf, c.pass, ""), c.plain);
}

INSTANTIATE_TEST_SUITE_P(All, CipherOpenssl, ::testing::ValuesIn(kOpensslCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cipher, SaltsEmptyDifferFixedRepeatAndWrongLengthsThrow) {
  Cipher cipher;
  EXPECT_NE(cipher.encrypt("text", "p", ""), cipher.encrypt("text", "p", ""));
  const std::string fixed = cipher.encrypt("text", "p", "12345678");
  EXPECT_EQ(cipher.encrypt("text", "p", "12345678"), fixed);
  EXPECT_NE(cipher.encrypt("text", "p", "12345679"), fixed);
  try {
    cipher.encrypt("text", "p", "1234567");
    ADD_FAILURE() << "no throw";
  } catch (const std::underflow_error& e) {
    EXPECT_STREQ(e.what(), "init(): salt is too short, must be 8 characters");
  }
  try {
    cipher.encrypt("text", "p", "123456789");
    ADD_FAILURE() << "no throw";
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "init(): salt is too long, must be 8 characters");
  }
  // The object stays usable.
  EXPECT_EQ(cipher.decrypt(fixed, "p", ""), "text");
}

TEST(Cipher, FailedDecryptionsGiveEmpty) {
  Cipher cipher;
  const std::string text = cipher.encrypt("secret text", "right", "saltsalt");
  EXPECT_EQ(cipher.decrypt(text, "right", ""), "secret text");
  // Chosen so that the wrong key's last block does not end in a valid padding.
  EXPECT_EQ(cipher.decrypt(text, "wrong", ""), "");
  std::string damaged = text;
  damaged[30] = damaged[30] == 'A' ? 'B' : 'A';
  EXPECT_EQ(cipher.decrypt(damaged, "right", ""), "");
  // Headers without the data they announce: "Salted__" alone, with a salt, with a
  // salt and half a block.
  EXPECT_EQ(cipher.decrypt("U2FsdGVkX18=", "right", ""), "");
  EXPECT_EQ(cipher.decrypt("U2FsdGVkX18BAgMEBQYHCA==", "right", ""), "");
  EXPECT_EQ(cipher.decrypt("U2FsdGVkX18BAgMEBQYHCAECAwQFBgcI", "right", ""), "");
  EXPECT_EQ(cipher.decrypt("", "right", "saltsalt"), "");
  EXPECT_EQ(cipher.decrypt("%%%%", "right", "saltsalt"), "");
}

TEST(Cipher, EmptyPassPhraseMeansTheDefaultSetting) {
  Cipher cipher;
  const std::string under_default = cipher.encrypt("text", "", "saltsalt");
  EXPECT_EQ(cipher.encrypt("text", kDefaultPass, "saltsalt"), under_default);
  EXPECT_EQ(cipher.decrypt(under_default, "", ""), "text");
  VipChannelSettings saved = vip_channel_settings();
  VipChannelSettings other = saved;
  other.default_pass_phrase = "another default";
  vip_channel_set_settings(other);
  EXPECT_EQ(cipher.encrypt("text", "", "saltsalt"), cipher.encrypt("text", "another default", "saltsalt"));
  EXPECT_NE(cipher.encrypt("text", "", "saltsalt"), under_default);
  vip_channel_set_settings(saved);
}

TEST(Cipher, AHundredBytesGiveLinesOf64And64And44) {
  Cipher cipher;
  const std::string text = cipher.encrypt(std::string(100, 'z'), "p", "saltsalt");
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 64u);
  EXPECT_EQ(lines[1].size(), 64u);
  EXPECT_EQ(lines[2].size(), 44u);  // 16 + 112 bytes in all
  EXPECT_EQ(cipher.decrypt(text, "p", ""), std::string(100, 'z'));
}

TEST(Cipher, AZeroByteCutsThePlaintext) {
  Cipher cipher;
  const std::string text = cipher.encrypt(std::string("ab\0cd", 5), "p", "saltsalt");
  EXPECT_EQ(cipher.decrypt(text, "p", ""), "ab");
}

TEST(Cipher, WithoutTheHeaderTheSaltArgumentIsUsed) {
  Cipher bare("aes-256-cbc", "sha1", 1, false);
  const std::string text = bare.encrypt("no header", "p", "saltsalt");
  EXPECT_NE(text.rfind("U2FsdGVkX1", 0), 0u);
  EXPECT_EQ(bare.decrypt(text, "p", "saltsalt"), "no header");
  EXPECT_NE(bare.decrypt(text, "p", "saltsal2"), "no header");
}

struct BadNameCase {
  const char* name;
  const char* cipher;
  const char* digest;
  const char* message;
};

const BadNameCase kBadNames[] = {
    {"UnknownCipher", "no-such-cipher", "sha1", "init(): cipher does not exist no-such-cipher"},
    {"UnknownDigest", "aes-256-cbc", "no-such-digest", "init(): digest does not exist no-such-digest"},
    {"ShortKey", "aes-128-cbc", "sha1", "init() failed: EVP_BytesToKey did not return a 32 byte key"},
    // A 64-byte key would be derived past the key buffer.
    {"KeyLongerThanTheBuffer", "aes-256-xts", "sha1", "init() failed: EVP_BytesToKey did not return a 32 byte key"},
};

class CipherBadName : public ::testing::TestWithParam<BadNameCase> {};

TEST_P(CipherBadName, Throws) {
  Cipher cipher(GetParam().cipher, GetParam().digest, 1, true);
  try {
    cipher.encrypt("text", "p", "saltsalt");
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CipherBadName, ::testing::ValuesIn(kBadNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CipherFixture, FileFormsEndTheEncryptedFileWithALineFeed) {
  Cipher cipher;
  WriteFile(Path("in.txt"), "file content");
  cipher.encrypt_file(Path("in.txt"), Path("enc.txt"), "p", "saltsalt");
  const std::string enc = ReadFile(Path("enc.txt"));
  ASSERT_FALSE(enc.empty());
  EXPECT_EQ(enc.back(), '\n');
  EXPECT_EQ(enc.substr(0, enc.size() - 1), cipher.encrypt("file content", "p", "saltsalt"));
  cipher.decrypt_file(Path("enc.txt"), Path("dec.txt"), "p", "");
  EXPECT_EQ(ReadFile(Path("dec.txt")), "file content");
  try {
    cipher.encrypt_file(Path("missing.txt"), Path("x.txt"), "p", "");
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file '" + Path("missing.txt") + "'");
  }
  try {
    cipher.file_write(dir_.path() + "/no/such/dir/x", "data", false);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write file '" + dir_.path() + "/no/such/dir/x'");
  }
}

}  // namespace
