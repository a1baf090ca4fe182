// Downloads through the command line and the service whose engine takes bytes from
// peers of the peer-to-peer network: the index hub names the file, the peer hub names
// the peers, and the engine's start-up has made every such peer a resource whose
// pipes run the peer protocol. Every row ends with the source's SHA-256.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "LoopbackPeer.h"
#include "NginxFixture.h"
#include "TwoEngines.h"
#include "fakes/file_bytes.h"

namespace {

namespace fp = fake_peer;
using fakes::ReadFile;
using fakes::Sha256;
using http_fakes::NginxFixture;
using two_engines::TwoEngines;

constexpr int kExitOk = 0;
constexpr uint64_t kBlock = 256 * 1024;

std::string Pattern(uint64_t size) {
  std::string s(size, '\0');
  for (uint64_t i = 0; i < size; ++i)
    s[i] = static_cast<char>(fp::PatternByte(i));
  return s;
}

// The bytes nginx sent for requests of path (its access log's third field).
uint64_t SentFor(const NginxFixture& nginx, const std::string& path) {
  uint64_t sum = 0;
  for (const std::string& line : nginx.AccessLines()) {
    if (line.find(path) == std::string::npos)
      continue;
    const size_t a = line.find('|'), b = line.find('|', a + 1);
    if (a != std::string::npos && b != std::string::npos)
      sum += std::stoull(line.substr(a + 1, b - a - 1));
  }
  return sum;
}

class ServiceP2pDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!NginxFixture::Available())
      GTEST_SKIP() << "nginx is not installed";
    engines_ = std::make_unique<TwoEngines>(FW_FETCHWELLD);
  }
  // nginx with the file at /origin/NAME, slow (rate per request), logging bytes sent.
  void StartOrigin(const std::string& name, const std::string& content, const std::string& rate) {
    ASSERT_TRUE(nginx_.AddFile("/origin/" + name, content));
    http_fakes::NginxOptions o;
    o.accessLogFormat = "$request|$body_bytes_sent|$status";
    o.locations = {{.path = "/origin/", .limitRate = rate}};
    ASSERT_TRUE(nginx_.Start(o));
  }

  NginxFixture nginx_;
  std::unique_ptr<TwoEngines> engines_;
};

TEST_F(ServiceP2pDownload, GetTakesBytesFromAScriptedPeerBesideASlowOrigin) {
  const uint64_t size = 8 * kBlock + 777;
  const std::string content = Pattern(size);
  StartOrigin("p.bin", content, "32k");
  fp::Script script;
  script.ranges = {{0, size}};
  fp::FakePeer peer(script);
  ASSERT_TRUE(peer.Start());
  engines_->NameFile(content);
  engines_->SetPeers({TwoEngines::PeerAt("C0000000000C005V", peer.port())});
  ASSERT_TRUE(engines_->Configure(1));
  CliRun r = engines_->Get(1, nginx_.Url("/origin/p.bin"));
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(engines_->engine(1).Dir() + "/p.bin")), Sha256(content));
  // The peer was asked for ranges and served them: the origin sent less than the file.
  EXPECT_TRUE(peer.WaitFor(106)) << "the engine never asked the peer for a range";
  EXPECT_LT(SentFor(nginx_, "/origin/p.bin"), size);
  // The peer hub was asked for the file the index hub named.
  bool asked = false;
  for (const fake_hub::Request& q : engines_->peer_hub().Requests())
    asked = asked || q.command == TwoEngines::kPeerQuery;
  EXPECT_TRUE(asked) << "the peer hub was never asked";
}

// Rows in which an engine takes the file from another engine.

// How many files the engine's content-id store holds (its SQLite file).
int StoredFiles(const std::string& configDir) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2((configDir + "/CidStore.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM CID_STORE", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

bool LongRows() {
  const char* v = std::getenv("FW_LONG_ROWS");
  return v != nullptr && std::string(v) == "1";
}

// What the downloader is given.
enum class Ask {
  kOriginUp,    // the origin's URL, the origin serving (slowly)
  kOriginGone,  // the origin's URL, nginx stopped: every byte from the peer
  kContentId,   // "cid://" and the file's CID, no URL at all
};

struct EngineRow {
  const char* name;
  uint64_t size;
  bool udt;             // direct reliable UDP (bit 6 of the record, the downloader's setting on)
  int obVersion;        // both engines' obfuscation version for their transport, 0 plain
  bool long_only;       // only with FW_LONG_ROWS=1
  Ask ask = Ask::kOriginUp;
};

std::string UpperHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class ServiceTwoEngines : public ServiceP2pDownload, public ::testing::WithParamInterface<EngineRow> {};

TEST_P(ServiceTwoEngines, TheDownloaderTakesTheFileFromTheUploaderEngine) {
  const EngineRow& row = GetParam();
  if (row.long_only && !LongRows())
    GTEST_SKIP() << "a long row (FW_LONG_ROWS=1)";
  const std::string content = fakes::RandomBytes(row.size, 31);
  ASSERT_TRUE(nginx_.AddFile("/files/p.bin", content));
  StartOrigin("p.bin", content, "32k");
  engines_->NameFile(content);
  // The uploader: serves its finished files.
  Json::Value up;
  up["upload"]["pure_upload_switch"] = true;
  if (row.obVersion != 0)
    up["p2p_ob_version"][row.udt ? "p2p_ob_proto_version_udp" : "p2p_ob_proto_version_tcp"] = row.obVersion;
  ASSERT_TRUE(engines_->Configure(0, up));
  CliRun first = engines_->Get(0, nginx_.Url("/files/p.bin"));
  ASSERT_EQ(first.exit, kExitOk) << first.out << first.err;
  ASSERT_EQ(Sha256(ReadFile(engines_->engine(0).Dir() + "/p.bin")), Sha256(content));
  // Its store records the file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (StoredFiles(engines_->engine(0).home.config_dir()) < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(StoredFiles(engines_->engine(0).home.config_dir()), 1) << "the uploader's store never held the file";

  uint32_t capability = row.udt ? 0x40u : 0u;
  if (row.obVersion != 0)
    capability |= 0x1000u;  // it understands obfuscated streams and datagrams
  fake_hub::PeerRecord uploader = engines_->RecordOf(0, capability);
  std::vector<int> dead;
  if (row.udt) {
    // Nothing answers at its TCP port: a connect gone over to TCP would find no one, so
    // whatever the peer carried came over reliable UDP.
    uploader.tcpPort = loopback_peer::ListenNeverAccepting(&dead);
    ASSERT_NE(0, uploader.tcpPort);
  }
  engines_->SetPeers({uploader});
  Json::Value down;
  if (row.udt)
    down["P2P"]["self_nat_is_support_udt_directly"] = true;
  if (row.obVersion != 0)
    down["p2p_ob_version"][row.udt ? "p2p_ob_proto_version_udp" : "p2p_ob_proto_version_tcp"] = row.obVersion;
  ASSERT_TRUE(engines_->Configure(1, down));
  const std::string url = nginx_.Url("/origin/p.bin");
  const uint64_t originSentBefore = SentFor(nginx_, "/origin/p.bin");
  if (row.ask != Ask::kOriginUp)
    nginx_.Stop();
  CliRun r = row.ask == Ask::kContentId
                 ? engines_->Run(1, {"get", "--dir", engines_->engine(1).Dir(), "--name", "p.bin",
                                     "cid://" + UpperHex(engines_->Ids().cid)})
                 : engines_->Get(1, url);
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(engines_->engine(1).Dir() + "/p.bin")), Sha256(content));
  // Beyond the slow origin's first second the peer carried the file. (A file of a block
  // or so the origin's one pipe takes whole: the dispatcher gives the peer no range.)
  if (row.ask == Ask::kOriginUp && row.size >= (2u << 20)) {
    EXPECT_LT(SentFor(nginx_, "/origin/p.bin"), row.size) << "every byte came from the origin";
  }
  if (row.ask != Ask::kOriginUp) {
    EXPECT_EQ(SentFor(nginx_, "/origin/p.bin"), originSentBefore) << "the stopped origin served";
  }
  for (int fd : dead)
    close(fd);
}

// The rows of 8 MiB and more only with FW_LONG_ROWS=1: a command line's run is bounded
// by a minute, which a loaded machine under the sanitizers may need for 8 MiB.
const EngineRow kEngineRows[] = {
    {"tcp_one_byte", 1, false, 0, false},
    {"tcp_one_block_and_one", kBlock + 1, false, 0, false},
    {"tcp_2_mib", 2u << 20, false, 0, false},
    {"tcp_obfuscated_2", 2u << 20, false, 2, false},
    {"udt_plain", 2u << 20, true, 0, false},
    {"udt_obfuscated_1", 2u << 20, true, 1, false},
    {"udt_obfuscated_2", 2u << 20, true, 2, false},
    {"udt_obfuscated_3", 2u << 20, true, 3, false},
    {"tcp_8_mib", 8u << 20, false, 0, true},
    {"udt_8_mib", 8u << 20, true, 0, true},
    {"tcp_64_mib", 64u << 20, false, 0, true},
    {"udt_64_mib", 64u << 20, true, 0, true},
    {"tcp_origin_gone", 2u << 20, false, 0, false, Ask::kOriginGone},
    {"udt_origin_gone", 2u << 20, true, 0, false, Ask::kOriginGone},
    {"tcp_one_block_and_one_origin_gone", kBlock + 1, false, 0, false, Ask::kOriginGone},
    {"tcp_content_id", 2u << 20, false, 0, false, Ask::kContentId},
};
INSTANTIATE_TEST_SUITE_P(All, ServiceTwoEngines, ::testing::ValuesIn(kEngineRows),
                         [](const ::testing::TestParamInfo<EngineRow>& i) { return std::string(i.param.name); });

}  // namespace
#endif
