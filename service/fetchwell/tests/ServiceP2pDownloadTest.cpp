// Downloads through the command line and the service whose engine takes bytes from
// peers of the peer-to-peer network: the index hub names the file, the peer hub names
// the peers, and the engine's start-up has made every such peer a resource whose
// pipes run the peer protocol. Every row ends with the source's SHA-256.
#ifdef FW_FETCHWELLD
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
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

}  // namespace
#endif
