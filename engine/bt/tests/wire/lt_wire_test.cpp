// The peer wire against real peers: libtorrent seeds a torrent on loopback and the
// test driver downloads all of it over BTTCPConnection, over BTuTPConnection, and over
// uTP through a relay that reorders and duplicates datagrams; transmission-cli seeds
// the same torrent over TCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LtPeer.h"
#include "TransmissionPeer.h"
#include "UdpRelay.h"
#include "WireDownloader.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTTCPConnection.h"
#include "fsys_temp_dir.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"

namespace {

using wire_test::RealTimeThread;
using wire_test::WireDownloader;

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  std::string hex;
  char b[3];
  for (uint8_t d : digest) {
    std::snprintf(b, sizeof(b), "%02x", d);
    hex += b;
  }
  return hex;
}

bool LongRows() {
  const char* v = std::getenv("FW_LONG_ROWS");
  return v != nullptr && std::string(v) == "1";
}

// The sanitizer builds run many times slower: their rows move a quarter of the bytes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSizeDivisor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint32_t kSizeDivisor = 4;
#else
constexpr uint32_t kSizeDivisor = 1;
#endif
#else
constexpr uint32_t kSizeDivisor = 1;
#endif

// Datagrams longer than any receive buffer, sent at a port every 50 ms while it lives.
class StrayLongDatagrams {
 public:
  explicit StrayLongDatagrams(uint16_t port) : thread_([this, port] { Run(port); }) {}
  ~StrayLongDatagrams() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> junk(1600, 0x41);
    junk[0] = 0x01;  // a DATA header's first byte: cut short it would pass as one
    while (!stop_) {
      ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LtWire : public ::testing::Test {
 protected:
  void SetUp() override {
    wyr_ignore_signal();
    ASSERT_TRUE(peer_.Running());
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(), 0);
    int rc = -1;
    thread_.Run([&] { rc = zv_net_reactor_init(); });
    ASSERT_EQ(rc, 0);
    size_ = ((LongRows() ? 64u : 16u) << 20) / kSizeDivisor;
    // The content: random bytes from a fixed seed.
    std::vector<char> data(size_);
    std::mt19937_64 rng(2026);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    const std::string file = dir_.path() + "/content.bin";
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    Json::Value make;
    make["cmd"] = "make";
    make["maker"] = "libtorrent";
    make["root"] = file;
    make["out"] = dir_.path() + "/content.torrent";
    make["piece_length"] = 256 * 1024;
    const Json::Value made = peer_.Request(make);
    ASSERT_TRUE(made["ok"].asBool()) << made["error"].asString();
    sha256_ = made["sha256"]["content.bin"].asString();
    pieceLength_ = made["piece_length"].asUInt();
    const std::string hex = made["info_hash"].asString();
    ASSERT_EQ(hex.size(), 40u);
    for (int i = 0; i < 20; ++i)
      hash_[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  void TearDown() override {
    thread_.Run([this] {
      if (conn_ != nullptr) {
        conn_->Close();
        conn_->Destroy();
        conn_ = nullptr;
      }
      if (ctx_ != nullptr)
        ctx_->Stop();
      BT::BTuTPConnection::SetLinkCreator(nullptr, nullptr);
    });
    if (ctx_ != nullptr) {
      WaitOnThread([this] { return ctx_->RefCount() == 1; });
      thread_.Run([this] { ctx_->Release(); });
    }
    thread_.Run([] { zv_net_reactor_uninit(); });
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  bool WaitOnThread(const std::function<bool()>& cond, int seconds = 60) { return thread_.RunUntil(cond, seconds); }
  uint16_t Seed(bool tcp, bool utp) {
    const uint16_t port = peer_.Seed(dir_.path() + "/content.torrent", dir_.path(), tcp, utp);
    EXPECT_NE(port, 0) << peer_.error;
    return port;
  }
  BT::ConnectionContext Context(uint16_t port, BT::BTConectionSocketType type) {
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(port);
    c.socketType = type;
    return c;
  }
  void StartEndpoint() {
    int rc = -1;
    thread_.Run([&] {
      ctx_ = new BT::uTPContext();
      rc = ctx_->Start(50000, 50010, 0, htonl(INADDR_LOOPBACK));
      endpointPort_ = ctx_->GetListenPort();
      BT::BTuTPConnection::SetLinkCreator(&BT::uTPContext::LinkCreator, ctx_);
    });
    ASSERT_EQ(rc, 0);
  }
  // Downloads everything through the connection made by make; true when the content
  // arrived whole (checked by the caller).
  void Download(const std::function<BT::BTConnection*(WireDownloader*)>& make) {
    downloader_ = std::make_unique<WireDownloader>(hash_, size_, pieceLength_);
    thread_.Run([&] {
      conn_ = make(downloader_.get());
      downloader_->SetConnection(conn_);
      conn_->Connect();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(280);
    while (!downloader_->Done() && !downloader_->Failed() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(downloader_->Failed()) << downloader_->Error();
    ASSERT_TRUE(downloader_->Done()) << "the download did not finish in time";
    EXPECT_EQ(Sha256Hex(downloader_->Content()), sha256_);
  }

  LtPeer peer_;
  FsysTempDir dir_;
  RealTimeThread thread_;
  uint64_t size_ = 0;
  uint32_t pieceLength_ = 0;
  uint8_t hash_[20] = {};
  std::string sha256_;
  BT::uTPContext* ctx_ = nullptr;
  uint16_t endpointPort_ = 0;
  BT::BTConnection* conn_ = nullptr;
  std::unique_ptr<WireDownloader> downloader_;
};

TEST_F(LtWire, ATcpOnlySeedIsDownloadedWholeOverTcp) {
  const uint16_t port = Seed(true, false);
  ASSERT_NE(port, 0);
  Download([&](WireDownloader* d) { return new BT::BTTCPConnection(Context(port, BT::BT_SOCKET_TCP), d); });
  // The seed counts what it served and saw us over TCP.
  const Json::Value stats = peer_.Stats(port);
  ASSERT_TRUE(stats["ok"].asBool()) << stats["error"].asString();
  EXPECT_GE(stats["uploaded"].asUInt64(), size_);
  EXPECT_GE(stats["seen"].size(), 1u);
}

TEST_F(LtWire, ATransmissionSeedIsDownloadedWholeOverTcp) {
  ASSERT_TRUE(TransmissionPeer::Installed()) << "transmission-cli is missing (scripts/deps.sh)";
  TransmissionPeer seed(dir_.path() + "/content.torrent", dir_.path());
  ASSERT_TRUE(seed.WaitSeeding()) << seed.Log();
  Download([&](WireDownloader* d) { return new BT::BTTCPConnection(Context(seed.Port(), BT::BT_SOCKET_TCP), d); });
  if (HasFailure()) ADD_FAILURE() << seed.Log();
}

TEST_F(LtWire, AUtpOnlySeedIsDownloadedWholeOverUtp) {
  const uint16_t port = Seed(false, true);
  ASSERT_NE(port, 0);
  StartEndpoint();
  Download([&](WireDownloader* d) { return new BT::BTuTPConnection(Context(port, BT::BT_SOCKET_UTP), d); });
}

TEST_F(LtWire, OverUtpThroughReorderingDuplicatesAndStrayLongDatagramsTheContentIsExact) {
  const uint16_t port = Seed(false, true);
  ASSERT_NE(port, 0);
  StartEndpoint();
  udp_relay::UdpRelay relay(htonl(INADDR_LOOPBACK), port, 4049);
  SCOPED_TRACE(relay.SeedText());
  // No loss here: libtorrent's own uTP stops resending after losses on this loopback
  // path (two libtorrent sessions through such a relay stall short of the end too).
  // Loss recovery is the scripted peer's part (fast resend, time-outs).
  udp_relay::Faults faults;
  faults.duplicate = 0.02;
  faults.reorder = 0.05;
  relay.SetFaults(faults, faults);
  ASSERT_TRUE(relay.Start());
  // Stray datagrams longer than any receive buffer, sent at the endpoint meanwhile.
  std::atomic<bool> stop{false};
  std::thread stray([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(endpointPort_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> junk(1600, 0x41);
    junk[0] = 0x01;  // a DATA header's first byte: cut short it would pass as one
    while (!stop) {
      ::sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
  });
  Download([&](WireDownloader* d) {
    return new BT::BTuTPConnection(Context(relay.port(), BT::BT_SOCKET_UTP), d);
  });
  stop = true;
  stray.join();
  BT::uTPSocket::Stats stats;
  BT::uTPContext::Stats endpoint;
  thread_.Run([&] {
    if (auto* c = static_cast<BT::BTuTPConnection*>(conn_); c != nullptr && c->Socket() != nullptr)
      stats = c->Socket()->GetStats();
    endpoint = ctx_->GetStats();
  });
  EXPECT_GT(stats.sacksSent, 0u);
  EXPECT_GT(stats.reordered, 0u);
  EXPECT_GT(stats.dropped, 0u);  // the duplicates
  EXPECT_GT(endpoint.tooLong, 0u);
  EXPECT_GT(relay.backward().reordered, 0u);
}

}  // namespace

namespace {

// Loss on the way to libtorrent: our requests and acknowledgements are lost, so our
// socket retransmits and libtorrent sees gaps in what it is told. The way back
// reorders and duplicates but loses nothing: libtorrent 2.0.8 gives up on a packet
// whose time-out retransmission is lost too (it never sends it again and never
// closes), so loss on its data stalls the transfer whenever one packet is lost three
// times in a row (at 5 % nearly every run; at 2 % one run in eight stalled).
TEST_F(LtWire, OverUtpThroughLossOnTheWayOutReorderingDuplicatesAndStrayLongDatagramsTheContentIsExact) {
  const uint16_t port = Seed(false, true);
  ASSERT_NE(port, 0);
  StartEndpoint();
  udp_relay::UdpRelay relay(htonl(INADDR_LOOPBACK), port, 4050);
  SCOPED_TRACE(relay.SeedText());
  udp_relay::Faults out;
  out.drop = 0.05;
  // Our first data packet (the handshake) is lost: at least one retransmission whatever
  // the draws. Our SYN passes untouched: libtorrent answers every SYN it gets (a
  // repeated or duplicated one too) with a socket of its own, and when ours follows
  // one of them libtorrent may route our packets to another, until it closes them all.
  out.clean_first = 1;
  out.drop_first = 1;
  out.drop_first_longer_than = 20;
  out.duplicate = 0.02;
  out.reorder = 0.05;
  udp_relay::Faults back = out;
  back.drop = 0;
  back.drop_first = 0;
  back.clean_first = 0;
  relay.SetFaults(out, back);
  ASSERT_TRUE(relay.Start());
  {
    StrayLongDatagrams stray(endpointPort_);
    Download([&](WireDownloader* d) {
      return new BT::BTuTPConnection(Context(relay.port(), BT::BT_SOCKET_UTP), d);
    });
  }
  BT::uTPSocket::Stats stats;
  BT::uTPContext::Stats endpoint;
  thread_.Run([&] {
    if (auto* c = static_cast<BT::BTuTPConnection*>(conn_); c != nullptr && c->Socket() != nullptr)
      stats = c->Socket()->GetStats();
    endpoint = ctx_->GetStats();
  });
  EXPECT_GT(relay.forward().dropped, 0u);
  EXPECT_GT(stats.retransmits, 0u);  // our lost requests went again
  EXPECT_GT(stats.sacksSent, 0u);
  EXPECT_GT(stats.reordered, 0u);
  EXPECT_GT(stats.dropped, 0u);  // the duplicates
  EXPECT_GT(endpoint.tooLong, 0u);
}

}  // namespace
