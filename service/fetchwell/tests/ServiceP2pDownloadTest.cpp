// Downloads through the command line and the service whose engine takes bytes from
// peers of the peer-to-peer network: the index hub names the file, the peer hub names
// the peers, and the engine's start-up has made every such peer a resource whose
// pipes run the peer protocol. Every row ends with the source's SHA-256.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "LoopbackPeer.h"
#include "NginxFixture.h"
#include "TwoEngines.h"
#include "UdpRelay.h"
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

// Whether a TCP connection to 127.0.0.1:port is established (the kernel's table).
bool Established(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    if (fields >> slot >> from >> to >> state && from == local && state == "01")
      return true;
  }
  return false;
}

bool LongRows() {
  const char* v = std::getenv("FW_LONG_ROWS");
  return v != nullptr && std::string(v) == "1";
}

// An uploader engine that took the file from the origin and serves it from its store,
// and a downloader engine the peer hub points at it.
class ServiceTwoEngineRun : public ServiceP2pDownload {
 protected:
  void TearDown() override {
    for (int fd : dead_)
      close(fd);
  }
  // nginx serves content at /files/p.bin (full speed) and /origin/p.bin (at rate); the
  // uploader (pure upload on, the extra keys) gets it from /files and its store records it.
  void StartUploader(const std::string& content, const std::string& rate, const Json::Value& extra = {}) {
    ASSERT_TRUE(nginx_.AddFile("/files/p.bin", content));
    StartOrigin("p.bin", content, rate);
    engines_->NameFile(content);
    Json::Value up = extra.isObject() ? extra : Json::Value(Json::objectValue);
    up["upload"]["pure_upload_switch"] = true;
    ASSERT_TRUE(engines_->Configure(0, up));
    CliRun first = engines_->Get(0, nginx_.Url("/files/p.bin"));
    ASSERT_EQ(first.exit, kExitOk) << first.out << first.err;
    ASSERT_EQ(Sha256(ReadFile(engines_->engine(0).Dir() + "/p.bin")), Sha256(content));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (StoredFiles(engines_->engine(0).home.config_dir()) < 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(StoredFiles(engines_->engine(0).home.config_dir()), 1) << "the uploader's store never held the file";
  }
  // The uploader as the peer hub lists it: over direct TCP, or over direct reliable UDP
  // (bit 6) with nothing answering at its TCP port, so that a connect gone over to TCP
  // would find no one and whatever the peer carried came over reliable UDP.
  fake_hub::PeerRecord Uploader(bool udt, int obVersion) {
    uint32_t capability = udt ? 0x40u : 0u;
    if (obVersion != 0)
      capability |= 0x1000u;  // it understands obfuscated streams and datagrams
    fake_hub::PeerRecord uploader = engines_->RecordOf(0, capability);
    if (udt) {
      uploader.tcpPort = loopback_peer::ListenNeverAccepting(&dead_);
      EXPECT_NE(0, uploader.tcpPort);
    }
    return uploader;
  }
  bool ConfigureDownloader(bool udt, int obVersion) {
    Json::Value down(Json::objectValue);
    if (udt)
      down["P2P"]["self_nat_is_support_udt_directly"] = true;
    if (obVersion != 0)
      down["p2p_ob_version"][udt ? "p2p_ob_proto_version_udp" : "p2p_ob_proto_version_tcp"] = obVersion;
    return engines_->Configure(1, down);
  }
  std::string Downloaded() { return ReadFile(engines_->engine(1).Dir() + "/p.bin"); }
  // nginx stopped: later requests of the origin are refused; what it sent stays counted.
  void StopOrigin() {
    origin_sent_ = SentFor(nginx_, "/origin/p.bin");
    nginx_.Stop();
  }
  // The stopped origin sent nothing more.
  void ExpectOriginSilentSinceStopped() {
    EXPECT_EQ(SentFor(nginx_, "/origin/p.bin"), origin_sent_) << "the stopped origin served";
  }

  std::vector<int> dead_;
  uint64_t origin_sent_ = 0;
};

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
  double loss = 0;      // reliable UDP through a relay losing and reordering this share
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

class ServiceTwoEngines : public ServiceTwoEngineRun, public ::testing::WithParamInterface<EngineRow> {};

TEST_P(ServiceTwoEngines, TheDownloaderTakesTheFileFromTheUploaderEngine) {
  const EngineRow& row = GetParam();
  if (row.long_only && !LongRows())
    GTEST_SKIP() << "a long row (FW_LONG_ROWS=1)";
  const std::string content = fakes::RandomBytes(row.size, 31);
  Json::Value up(Json::objectValue);
  if (row.obVersion != 0)
    up["p2p_ob_version"][row.udt ? "p2p_ob_proto_version_udp" : "p2p_ob_proto_version_tcp"] = row.obVersion;
  ASSERT_NO_FATAL_FAILURE(StartUploader(content, "32k", up));
  fake_hub::PeerRecord uploader = Uploader(row.udt, row.obVersion);
  // Through the relay: the peer hub names the relay's port, which forwards to the
  // uploader's reliable-UDP socket and back, losing and reordering both ways.
  std::unique_ptr<udp_relay::UdpRelay> relay;
  if (row.loss > 0) {
    relay = std::make_unique<udp_relay::UdpRelay>(htonl(INADDR_LOOPBACK), uploader.udpPort, 4611);
    udp_relay::Faults faults;
    faults.drop = row.loss;
    faults.reorder = row.loss;
    relay->SetFaults(faults, faults);
    ASSERT_TRUE(relay->Start());
    uploader.udpPort = relay->port();
  }
  SCOPED_TRACE(relay ? relay->SeedText() : std::string("no relay"));
  engines_->SetPeers({uploader});
  ASSERT_TRUE(ConfigureDownloader(row.udt, row.obVersion));
  const std::string url = nginx_.Url("/origin/p.bin");
  if (row.ask != Ask::kOriginUp)
    StopOrigin();
  CliRun r = row.ask == Ask::kContentId
                 ? engines_->Run(1, {"get", "--dir", engines_->engine(1).Dir(), "--name", "p.bin",
                                     "cid://" + UpperHex(engines_->Ids().cid)})
                 : engines_->Get(1, url);
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(Downloaded()), Sha256(content));
  // Beyond the slow origin's first second the peer carried the file. (A file of a block
  // or so the origin's one pipe takes whole: the dispatcher gives the peer no range.)
  if (row.ask == Ask::kOriginUp && row.size >= (2u << 20)) {
    EXPECT_LT(SentFor(nginx_, "/origin/p.bin"), row.size) << "every byte came from the origin";
  }
  if (row.ask != Ask::kOriginUp)
    ExpectOriginSilentSinceStopped();
  if (relay) {
    EXPECT_GT(relay->forward().dropped + relay->backward().dropped, 0u) << "the relay lost nothing";
  }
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
    {"udt_content_id", 2u << 20, true, 0, false, Ask::kContentId},
    {"udt_relay_3_percent_loss", 1u << 20, true, 0, false, Ask::kOriginGone, 0.03},
    {"udt_obfuscated_2_relay_3_percent_loss", 1u << 20, true, 2, false, Ask::kOriginGone, 0.03},
};
INSTANTIATE_TEST_SUITE_P(All, ServiceTwoEngines, ::testing::ValuesIn(kEngineRows),
                         [](const ::testing::TestParamInfo<EngineRow>& i) { return std::string(i.param.name); });

// "fetchwell limit -1 512" on the uploader: with the origin gone every byte comes from
// it, and its upload keeps within 10 % of 512 KiB/s. The limiter grants at most 110 %
// of the limit in any second and the first second's grant may come at once, so N
// bytes take at least N / (1.1 x limit) - 1 seconds; a loaded machine only slows the
// transfer, so only this upper bound of the rate is asserted.
TEST_F(ServiceTwoEngineRun, TheUploadersLimitHoldsItsUpload) {
  constexpr uint64_t kLimit = 512 * 1024;
  const uint64_t size = 4u << 20;
  const std::string content = fakes::RandomBytes(size, 37);
  ASSERT_NO_FATAL_FAILURE(StartUploader(content, "32k"));
  CliRun limit = engines_->Run(0, {"limit", "-1", "512"});
  ASSERT_EQ(limit.exit, kExitOk) << limit.out << limit.err;
  engines_->SetPeers({Uploader(false, 0)});
  ASSERT_TRUE(ConfigureDownloader(false, 0));
  StopOrigin();
  const auto from = std::chrono::steady_clock::now();
  CliRun r = engines_->Get(1, nginx_.Url("/origin/p.bin"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(Downloaded()), Sha256(content));
  ExpectOriginSilentSinceStopped();
  std::printf("%llu bytes from the limited uploader in %.2f s (%.0f KiB/s)\n", static_cast<unsigned long long>(size),
              seconds, static_cast<double>(size) / 1024.0 / seconds);
  EXPECT_LE(static_cast<double>(size), 1.10 * static_cast<double>(kLimit) * (seconds + 1.0))
      << "the uploader ran past its limit: " << seconds << " s";
}

// kill -9 of one engine while the downloader takes the file from the uploader. The
// uploader's limit keeps the transfer going for seconds, so the kill comes while the
// peer carries the file (the downloader's first progress line with a speed).
struct KillRow {
  const char* name;
  int killed;       // 0 the uploader, 1 the downloader
  bool originGone;  // every byte from the peer
};

class ServiceTwoEnginesKill : public ServiceTwoEngineRun, public ::testing::WithParamInterface<KillRow> {};

TEST_P(ServiceTwoEnginesKill, EndsExactAfterTheKill) {
  const KillRow& row = GetParam();
  const uint64_t size = 3u << 20;
  const std::string content = fakes::RandomBytes(size, 41);
  // The origin fast enough for the rest once the peer is gone; with the downloader
  // killed, slow enough that the get is still under way when its progress shows.
  ASSERT_NO_FATAL_FAILURE(StartUploader(content, row.originGone || row.killed == 1 ? "32k" : "256k"));
  CliRun limit = engines_->Run(0, {"limit", "-1", "512"});
  ASSERT_EQ(limit.exit, kExitOk) << limit.out << limit.err;
  engines_->SetPeers({Uploader(false, 0)});
  ASSERT_TRUE(ConfigureDownloader(false, 0));
  const std::string url = nginx_.Url("/origin/p.bin");
  if (row.originGone)
    StopOrigin();
  bool killed = false;
  const uint16_t uploaderPort = engines_->engine(0).tcpPort;
  CliRun first = engines_->Run(1, {"get", "--dir", engines_->engine(1).Dir(), url}, "ETA", [&] {
    // The uploader goes once the downloader's peer connection to it stands (a bound of
    // a minute, not an expected time).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (row.killed == 0 && !Established(uploaderPort) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    killed = engines_->Kill9(row.killed);
    // A killed uploader comes back (its service started again by a command line in its
    // home), serving from its store as before.
    if (row.killed == 0 && killed)
      killed = engines_->Run(0, {"list"}).exit == kExitOk;
  });
  ASSERT_TRUE(killed) << "the engine was not killed and started again: " << first.out << first.err;
  // The downloader's own kill ends its command line without a service; the uploader's
  // leaves the download running on, or (with the origin gone and no peer for a while)
  // failed for lack of sources. Either way the same get goes on from what is on disk.
  std::printf("%s: the get under way ended with exit %d\n", row.name, first.exit);
  CliRun again = first;
  if (first.exit != kExitOk)
    again = engines_->Get(1, url);
  EXPECT_EQ(again.exit, kExitOk) << first.out << first.err << again.out << again.err;
  EXPECT_EQ(Sha256(Downloaded()), Sha256(content));
  if (row.originGone)
    ExpectOriginSilentSinceStopped();
}

const KillRow kKillRows[] = {
    {"uploader_origin_up", 0, false},
    {"uploader_origin_gone", 0, true},
    {"downloader_origin_gone", 1, true},
    {"downloader_origin_up", 1, false},
};
INSTANTIATE_TEST_SUITE_P(All, ServiceTwoEnginesKill, ::testing::ValuesIn(kKillRows),
                         [](const ::testing::TestParamInfo<KillRow>& i) { return std::string(i.param.name); });

// Scripted peers beside a slow origin, through the service: a peer whose every
// answer covering one offset carries that byte wrong has the block blamed by the
// block check and fetched again (the file ends exact); a peer refusing with 106 is
// asked for nothing and another one serves.
struct ScriptedRow {
  const char* name;
  bool wrongBlock;  // the first peer lies in its second block
  bool refusing;    // the first peer refuses with 106; a second one serves
};

class ServiceScriptedPeers : public ServiceP2pDownload, public ::testing::WithParamInterface<ScriptedRow> {};

TEST_P(ServiceScriptedPeers, TheFileEndsExact) {
  const ScriptedRow& row = GetParam();
  // Some megabytes: a file of a few blocks the origin's first pipe, which asks for the
  // whole file, may take alone (a peer joining beside that pipe gets no share of it).
  const uint64_t size = 8 * kBlock + 555;
  const std::string content = Pattern(size);
  // Slow, but fast enough to fetch what is left within a command line's minute should
  // the lying peer be struck off early.
  StartOrigin("p.bin", content, "64k");
  fp::Script first;
  first.ranges = {{0, size}};
  if (row.wrongBlock)
    first.wrong_offsets = {kBlock + 1000};
  if (row.refusing)
    first.handshake_result = 106;
  fp::Script serving;
  serving.ranges = {{0, size}};
  std::vector<std::unique_ptr<fp::FakePeer>> peers;
  peers.push_back(std::make_unique<fp::FakePeer>(first));
  if (row.refusing)
    peers.push_back(std::make_unique<fp::FakePeer>(serving));
  std::vector<fake_hub::PeerRecord> records;
  for (size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(peers[i]->Start());
    records.push_back(TwoEngines::PeerAt("C000000000" + std::to_string(i) + "C005V", peers[i]->port()));
  }
  engines_->NameFile(content);
  engines_->SetPeers(records);
  ASSERT_TRUE(engines_->Configure(1));
  CliRun r = engines_->Get(1, nginx_.Url("/origin/p.bin"));
  EXPECT_EQ(r.exit, kExitOk) << r.out << r.err;
  EXPECT_EQ(Sha256(ReadFile(engines_->engine(1).Dir() + "/p.bin")), Sha256(content));
  if (row.refusing) {
    size_t asked = 0;
    for (uint8_t c : peers[0]->CommandBytes())
      asked += c == 106 ? 1 : 0;
    EXPECT_EQ(asked, 0u) << "the refusing peer was asked for ranges";
    EXPECT_TRUE(peers[1]->WaitFor(106)) << "the serving peer was never asked";
  } else {
    EXPECT_TRUE(peers[0]->WaitFor(106)) << "the lying peer was never asked";
  }
  EXPECT_LT(SentFor(nginx_, "/origin/p.bin"), size) << "every byte came from the origin";
}

const ScriptedRow kScriptedRows[] = {
    {"one_wrong_block", true, false},
    {"refusing_with_106", false, true},
};
INSTANTIATE_TEST_SUITE_P(All, ServiceScriptedPeers, ::testing::ValuesIn(kScriptedRows),
                         [](const ::testing::TestParamInfo<ScriptedRow>& i) { return std::string(i.param.name); });

}  // namespace
#endif
