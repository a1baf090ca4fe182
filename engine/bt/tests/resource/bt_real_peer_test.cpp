// The BitTorrent resource and pipe against real peers on loopback: libtorrent over
// TCP, libtorrent with its TCP off (the first pipe fails before it opens and the
// resource's next one runs over uTP), and transmission-cli over TCP. The test is the
// dispatcher: it assigns the whole torrent range by range (SinkFake's script) and
// checks every delivered byte against the file; it also follows how many requests the
// session had outstanding and sees keep-alives go out on a shortened session clock.
// Peer exchange from a libtorrent swarm (a slow seed and two slow leechers) runs by
// hand (FW_LONG_ROWS=1): libtorrent sends its first peer list about a minute after the
// connection, and only to a peer that keeps asking (it drops one that was unchoked and
// asks for nothing), hence the seed's upload limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostilePeer.h"
#include "LtPeer.h"
#include "RecordingConnection.h"
#include "SinkFake.h"
#include "TorrentFiles.h"
#include "TransmissionPeer.h"
#include "WireDownloader.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/resource/BtInputDataPipe.h"
#include "engine/bt/resource/BtResource.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTModule.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "engine/bt/wire/BTTCPConnection.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"

namespace {

using http_fakes::SinkFake;
using wire_test::RealTimeThread;
using wire_test::RecordingConnection;

const uint8_t kPeerId[20] = {'-', 'F', 'W', '0', '0', '0', '1', '-', 'r', 'e', 'a', 'l', 'p', 'e', 'e', 'r', 's', '0', '0', '1'};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kSize = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint64_t kSize = 4u << 20;
#else
constexpr uint64_t kSize = 12u << 20;
#endif
#else
constexpr uint64_t kSize = 12u << 20;
#endif
// Not a multiple of the piece length: the last piece is short.
constexpr uint64_t kFileSize = kSize + 12345;
constexpr uint32_t kPieceLength = 256 * 1024;
constexpr uint64_t kAssignment = 1u << 20;
// The session clock of these rows: keep-alives go out during a short download.
constexpr uint32_t kSessionClockMs = 300;

std::string Sha256Hex(const std::string& bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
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

// What the BitTorrent task would learn by peer exchange, as "address:port" lines.
class PexRecorder : public IBtPexEvent {
 public:
  void OnBtPexNotify(IDataPipe*, const std::list<BtPexNode>& nodes) override {
    std::lock_guard<std::mutex> lk(m_);
    for (const BtPexNode& n : nodes)
      peers_.push_back(n.address + ":" + std::to_string(n.port));
  }
  std::vector<std::string> Peers() {
    std::lock_guard<std::mutex> lk(m_);
    return peers_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> peers_;
};

// Waits for cond (a hang guard of 60 s).
bool net_wait(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return cond();
}

// Every session's connection is the real one wrapped in a recording one.
BT::BTConnection* WrappedConnection(const BT::ConnectionContext& context, BT::BTConnectionEvent* event) {
  BT::BTConnection* inner = nullptr;
  if (context.socketType == BT::BT_SOCKET_UTP)
    inner = new BT::BTuTPConnection(context, event);
  else
    inner = new BT::BTTCPConnection(context, event);
  return RecordingConnection::Wrap(context, inner);
}

class BtRealPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    wyr_ignore_signal();
    ASSERT_TRUE(lt_.Running());
    files_.Single(kFileSize);
    ASSERT_TRUE(files_.Make(lt_, "libtorrent", "v1", kPieceLength, 2026)) << files_.error;
    std::ifstream in(files_.Root(), std::ios::binary);
    content_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(content_.size(), kFileSize);
    ASSERT_EQ(Sha256Hex(content_), files_.Sha256(std::filesystem::path(files_.Root()).filename().string()));
    torrent_ = std::make_unique<Velmoraz>(files_.TorrentPath().c_str());
    ASSERT_EQ(torrent_->getTotalSize(), kFileSize);
    sink_ = std::make_unique<SinkFake>(content_);
    std::vector<range> script;
    for (uint64_t at = 0; at < kFileSize; at += kAssignment)
      script.push_back(range(at, std::min(kAssignment, kFileSize - at)));
    sink_->Script(script);
    // The most requests any session had outstanding when a block came in.
    sink_->OnEvent([this](const std::string& what, IDataPipe* pipe) {
      if (what != "recv" || pipe == nullptr)
        return;
      auto* bt = static_cast<BtInputDataPipe*>(pipe);
      if (bt->Session() != nullptr)
        maxOutstanding_ = std::max<uint32_t>(maxOutstanding_, bt->Session()->OutstandingCount());
    });

    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(), 0);
    int rc = -1;
    thread_.Run([&] { rc = zv_net_reactor_init(); });
    ASSERT_EQ(rc, 0);
    BT::BTModule::s_sessionClockMs = kSessionClockMs;
    BT::BTModule::s_utpLocalIp = htonl(INADDR_LOOPBACK);
    BT::BTPipeSession::SetConnectionFactory(&WrappedConnection);
    thread_.Run([&] {
      BT::BTModule::Init(kPeerId);
      utp_ = BT::BTModule::GetInstance()->UtpContext();
      if (utp_ != nullptr)
        utp_->AddRef();  // held until its socket closed after the module's end
    });
    ASSERT_NE(utp_, nullptr);
  }
  void TearDown() override {
    thread_.Run([&] {
      if (pipe_ != nullptr)
        res_->DeleteDataPipe(pipe_);
      pipe_ = nullptr;
      res_.reset();
      BT::BTModule::Uninit();
    });
    if (utp_ != nullptr) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      uint32_t refs = 0;
      do {
        thread_.Run([&] { refs = utp_->RefCount(); });
      } while (refs > 1 && std::chrono::steady_clock::now() < end &&
               (std::this_thread::sleep_for(std::chrono::milliseconds(20)), true));
      thread_.Run([&] { utp_->Release(); });
    }
    thread_.Run([] { zv_net_reactor_uninit(); });
    thread_.Stop();
    zv_thread_manager_uinit();
    BT::BTPipeSession::SetConnectionFactory(nullptr);
    BT::BTModule::s_sessionClockMs = BT::BTModule::kSessionClockMs;
    BT::BTModule::s_utpLocalIp = 0;
    EXPECT_EQ(sink_->OutstandingBuffers(), 0u);
  }

  // The peer's resource and its first pipe, opened.
  void OpenResource(uint16_t port, IBtPexEvent* pex = nullptr) {
    thread_.Run([&] {
      res_ = std::make_unique<BtResource>(sink_.get(), sink_.get(), "127.0.0.1", port, 0, torrent_.get(), pex);
      OpenPipe();
    });
  }
  // On the download thread: the resource's next pipe, with its current transport.
  void OpenPipe() {
    IDataPipe* made = nullptr;
    DataPipeContext context{sink_.get(), sink_.get(), sink_.get(), sink_.get()};
    ASSERT_EQ(res_->CreateDataPipe(&made, context), 0);
    pipe_ = static_cast<BtInputDataPipe*>(made);
    pipe_->Open();
  }
  // Waits for the end of the script: every range assigned and received.
  void DownloadAll() {
    ASSERT_TRUE(sink_->WaitFor(
        [](const std::vector<std::string>& log) {
          return std::find(log.begin(), log.end(), "script-done") != log.end() ||
                 std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("failed", 0) == 0; });
        },
        280))
        << "the download did not end in time";
    const std::vector<std::string> log = sink_->Log();
    ASSERT_NE(std::find(log.begin(), log.end(), "script-done"), log.end()) << testing::PrintToString(log);
    EXPECT_EQ(sink_->WrongBytes(), 0u);
    EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(0, kFileSize)))) << sink_->Delivered().ToStringLine();
    EXPECT_EQ(sink_->DeliveredBytes(), kFileSize);
    EXPECT_GT(maxOutstanding_.load(), 0u);
    EXPECT_LE(maxOutstanding_.load(), 128u);
  }
  // Waits until the pipe's session sent a keep-alive (four zero bytes).
  void ExpectKeepAlive() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t keepAlives = 0;
    while (keepAlives == 0 && std::chrono::steady_clock::now() < end) {
      thread_.Run([&] {
        if (pipe_ == nullptr || pipe_->Session() == nullptr)
          return;
        auto* conn = static_cast<RecordingConnection*>(pipe_->Session()->GetConnection());
        for (const std::vector<uint8_t>& s : conn->sends)
          keepAlives += s == std::vector<uint8_t>{0, 0, 0, 0} ? 1 : 0;
      });
      if (keepAlives == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(keepAlives, 0u) << "no keep-alive on the " << kSessionClockMs << " ms session clock";
  }
  BT::BTConectionSocketType PipeTransport() {
    BT::BTConectionSocketType type = BT::BT_SOCKET_TCP;
    thread_.Run([&] { type = pipe_->SocketType(); });
    return type;
  }

  LtPeer lt_;
  TorrentFiles files_{"content.bin"};
  std::string content_;
  std::unique_ptr<Velmoraz> torrent_;
  std::unique_ptr<SinkFake> sink_;
  std::atomic<uint32_t> maxOutstanding_{0};
  RealTimeThread thread_;
  BT::uTPContext* utp_ = nullptr;
  std::unique_ptr<BtResource> res_;
  BtInputDataPipe* pipe_ = nullptr;
};

TEST_F(BtRealPeer, LibtorrentOverTcpServesTheWholeTorrentRangeByRange) {
  const uint16_t port = lt_.Seed(files_.TorrentPath(), std::filesystem::path(files_.Root()).parent_path(), true, true);
  ASSERT_NE(port, 0) << lt_.error;
  OpenResource(port);
  DownloadAll();
  EXPECT_EQ(PipeTransport(), BT::BT_SOCKET_TCP);
  ExpectKeepAlive();
  const Json::Value stats = lt_.Stats(port);
  ASSERT_TRUE(stats["ok"].asBool()) << stats["error"].asString();
  EXPECT_GE(stats["uploaded"].asUInt64(), kFileSize);
}

TEST_F(BtRealPeer, LibtorrentWithoutTcpFailsTheFirstPipeAndServesTheNextOverUtp) {
  const uint16_t port =
      lt_.Seed(files_.TorrentPath(), std::filesystem::path(files_.Root()).parent_path(), false, true);
  ASSERT_NE(port, 0) << lt_.error;
  OpenResource(port);
  ASSERT_TRUE(sink_->WaitForEvent("failed", 120)) << testing::PrintToString(sink_->Log());
  int32_t errors = 0;
  thread_.Run([&] {
    EXPECT_EQ(res_->SocketType(), BT::BT_SOCKET_UTP);
    errors = res_->m_errorCount;
    res_->DeleteDataPipe(pipe_);
    pipe_ = nullptr;
    OpenPipe();
  });
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(PipeTransport(), BT::BT_SOCKET_UTP);
  // The first failure is in the log: the script's end is what counts now.
  ASSERT_TRUE(sink_->WaitFor(
      [](const std::vector<std::string>& log) {
        return std::find(log.begin(), log.end(), "script-done") != log.end() ||
               std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("failed", 0) == 0; }) > 1;
      },
      280));
  const std::vector<std::string> log = sink_->Log();
  ASSERT_NE(std::find(log.begin(), log.end(), "script-done"), log.end()) << testing::PrintToString(log);
  EXPECT_EQ(sink_->WrongBytes(), 0u);
  EXPECT_TRUE(sink_->Delivered().IsEqual(RangeQueue(range(0, kFileSize)))) << sink_->Delivered().ToStringLine();
  EXPECT_LE(maxOutstanding_.load(), 128u);
  ExpectKeepAlive();
  thread_.Run([&] {
    EXPECT_EQ(res_->UtpOpened(), 1u);
    EXPECT_EQ(res_->TcpOpened(), 0u);
  });
}

TEST_F(BtRealPeer, TransmissionOverTcpServesTheWholeTorrentRangeByRange) {
  ASSERT_TRUE(TransmissionPeer::Installed()) << "transmission-cli is missing (scripts/deps.sh)";
  TransmissionPeer seed(files_.TorrentPath(), std::filesystem::path(files_.Root()).parent_path());
  ASSERT_TRUE(seed.WaitSeeding()) << seed.Log();
  OpenResource(seed.Port());
  DownloadAll();
  if (HasFailure())
    ADD_FAILURE() << seed.Log();
  ExpectKeepAlive();
}

TEST_F(BtRealPeer, PeerExchangeOverARealSessionHandsTheTaskTheIpv4PeersNotDropped) {
  // Our scripted peer in place of libtorrent: it names peers at once.
  constexpr uint64_t kTotal = 4 * 65536 + 1000;
  const std::string bytes = HostileTorrent(kTotal, 65536);
  auto torrent = std::make_unique<Velmoraz>(bytes.data(), static_cast<uint32_t>(bytes.size()));
  char hex[41];
  for (int i = 0; i < 20; ++i)
    std::snprintf(hex + 2 * i, 3, "%02x", torrent->getInfoHash()[i]);
  Json::Value message;
  message["added"] = "0a0000011ae1" "0a0000021ae2";                      // 10.0.0.1:6881, 10.0.0.2:6882
  message["added6"] = "20010db8000000000000000000000001" "1ae3";         // IPv6: not handed on
  message["dropped"] = "0a0000031ae4";                                    // dropped: not handed on
  Json::Value switches;
  switches["pex"].append(message);
  HostilePeer peer;
  const uint16_t port = peer.Start(hex, kTotal, 65536, switches);
  ASSERT_NE(port, 0) << peer.error;
  const std::vector<uint8_t> served = HostilePeer::Content(0, kTotal);
  thread_.Run([&] {
    torrent_ = std::move(torrent);
    sink_ = std::make_unique<SinkFake>(std::string(served.begin(), served.end()));
    sink_->Script({range(0, kTotal)});
  });
  PexRecorder pex;
  OpenResource(port, &pex);
  ASSERT_TRUE(sink_->WaitForEvent("script-done")) << testing::PrintToString(sink_->Log());
  EXPECT_EQ(sink_->WrongBytes(), 0u);
  EXPECT_EQ(sink_->DeliveredBytes(), kTotal);
  ASSERT_TRUE(net_wait([&] { return !pex.Peers().empty(); }));
  EXPECT_EQ(pex.Peers(), (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.2:6882"}));
}

TEST_F(BtRealPeer, PeerExchangeFromALibtorrentSwarmNamesItsOtherPeers) {
  if (!LongRows())
    GTEST_SKIP() << "libtorrent sends peer exchange after about a minute: FW_LONG_ROWS=1 runs it";
  // Slow enough that our pipe is still downloading when the peer list comes.
  const uint16_t seed =
      lt_.Seed(files_.TorrentPath(), std::filesystem::path(files_.Root()).parent_path(), true, true, 32768);
  ASSERT_NE(seed, 0) << lt_.error;
  FsysTempDir leech1;
  FsysTempDir leech2;
  const uint16_t one = lt_.Leech(files_.TorrentPath(), leech1.path(), seed, 16384);
  const uint16_t two = lt_.Leech(files_.TorrentPath(), leech2.path(), seed, 16384);
  ASSERT_NE(one, 0) << lt_.error;
  ASSERT_NE(two, 0) << lt_.error;
  PexRecorder pex;
  OpenResource(seed, &pex);
  const std::string a = "127.0.0.1:" + std::to_string(one);
  const std::string b = "127.0.0.1:" + std::to_string(two);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  auto named = [&] {
    const std::vector<std::string> peers = pex.Peers();
    return std::find(peers.begin(), peers.end(), a) != peers.end() &&
           std::find(peers.begin(), peers.end(), b) != peers.end();
  };
  while (!named() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(named()) << testing::PrintToString(pex.Peers()) << " pipe: " << testing::PrintToString(sink_->Log())
                       << " seed: " << lt_.Stats(seed).toStyledString();
}

}  // namespace
