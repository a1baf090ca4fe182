// The peer session against libtorrent (lt_peer.py's seed) over TCP and over our uTP:
// the recording pipe assigns the whole torrent as one open range; the bytes must come
// exactly, no more than the limit outstanding, and libtorrent must keep the connection
// although the torrent's size is not a multiple of its piece length.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LtPeer.h"
#include "RecordingPipe.h"
#include "TorrentFiles.h"
#include "WireDownloader.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTPipeSession.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"

namespace {

using BT::BTPipeSession;

class LtSession : public ::testing::TestWithParam<BT::BTConectionSocketType> {
 protected:
  void SetUp() override {
    wyr_ignore_signal();
    ASSERT_TRUE(peer_.Running());
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(thread_.Start(), 0);
    int rc = -1;
    thread_.Run([&] { rc = zv_net_reactor_init(); });
    ASSERT_EQ(rc, 0);
  }
  void TearDown() override {
    thread_.Run([this] {
      if (session_ != nullptr) {
        session_->CloseInput();
        delete session_;
        session_ = nullptr;
      }
      BTPipeSession::s_protocolCtx = nullptr;
      BTPipeSession::s_clockGroup = nullptr;
      if (ctx_ != nullptr)
        ctx_->Stop();
      BT::BTuTPConnection::SetLinkCreator(nullptr, nullptr);
    });
    if (ctx_ != nullptr) {
      OnThreadUntil([this] { return ctx_->RefCount() == 1; });
      thread_.Run([this] { ctx_->Release(); });
    }
    thread_.Run([] { zv_net_reactor_uninit(); });
    thread_.Stop();
    zv_thread_manager_uinit();
  }
  bool OnThreadUntil(const std::function<bool()>& cond, int seconds = 240) { return thread_.RunUntil(cond, seconds); }

  LtPeer peer_;
  wire_test::RealTimeThread thread_;
  wire_test::RecordingModule module_;
  wire_test::RecordingPipe pipe_;
  BTPipeSession* session_ = nullptr;
  BT::uTPContext* ctx_ = nullptr;
};

TEST_P(LtSession, DownloadsTheWholeTorrentExactly) {
  const uint64_t size = 3 * 1048576 + 12345;
  TorrentFiles files("content.bin");
  files.Single(size);
  ASSERT_TRUE(files.Make(peer_, "libtorrent", "v1", 262144, 50)) << files.error;
  Json::Value seed;
  seed["cmd"] = "seed";
  seed["torrent"] = files.TorrentPath();
  seed["save_path"] = std::filesystem::path(files.Root()).parent_path().string();
  seed["tcp"] = GetParam() == BT::BT_SOCKET_TCP;
  seed["utp"] = GetParam() == BT::BT_SOCKET_UTP;
  const Json::Value seeding = peer_.Request(seed);
  ASSERT_TRUE(seeding["ok"].asBool()) << seeding["error"].asString();
  const uint16_t port = static_cast<uint16_t>(seeding["port"].asUInt());

  Velmoraz torrent(files.TorrentPath().c_str());
  ASSERT_TRUE(torrent.IsLoaded());
  ASSERT_EQ(torrent.getTotalSize(), size);
  std::ifstream in(files.Root(), std::ios::binary);
  const std::vector<uint8_t> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(want.size(), size);

  int rc = -1;
  thread_.Run([&] {
    if (GetParam() == BT::BT_SOCKET_UTP) {
      ctx_ = new BT::uTPContext();
      rc = ctx_->Start(50000, 50010, 0, htonl(INADDR_LOOPBACK));
      BT::BTuTPConnection::SetLinkCreator(&BT::uTPContext::LinkCreator, ctx_);
      if (rc != 0)
        return;
    }
    BTPipeSession::s_protocolCtx = &module_;
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(port);
    c.socketType = GetParam();
    session_ = new BTPipeSession(&torrent, c, &pipe_);
    pipe_.session = session_;
    pipe_.Expect(size);
    pipe_.Assign(range(0, range::nlength));
    rc = session_->Connect();
  });
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(OnThreadUntil([&] { return pipe_.broken || (pipe_.receivedBytes >= size && session_->OutstandingCount() == 0); }));
  bool same = false;
  bool broken = true;
  uint32_t most = 0;
  uint16_t limit = 0;
  thread_.Run([&] {
    same = pipe_.content == want;
    broken = pipe_.broken;
    most = pipe_.maxOutstanding;
    limit = session_->RequestLimit();
  });
  EXPECT_FALSE(broken);
  EXPECT_TRUE(same);
  EXPECT_LE(most, limit);
  EXPECT_LE(limit, 128);
}

INSTANTIATE_TEST_SUITE_P(Transports, LtSession, ::testing::Values(BT::BT_SOCKET_TCP, BT::BT_SOCKET_UTP),
                         [](const auto& info) { return std::string(info.param == BT::BT_SOCKET_TCP ? "tcp" : "utp"); });

}  // namespace
