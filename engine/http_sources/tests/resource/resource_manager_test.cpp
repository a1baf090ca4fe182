// The resource builder (kinds, scores, peer records) and the resource manager
// (insert, abandon, re-activate, selections, counters, origin state).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/ptl/P2pResource.h"
#include "engine/res_query/query_cmds/DPhubPeerRcInfo.h"
#include "engine/res_query/query_cmds/P2PResourceInfo.h"
#include "engine/task_manager/TaskInfoRecords.h"
#include "StubPeer.h"

namespace {

// A source of any type with a given id; counts its destruction.
class FakeSource : public IResource {
 public:
  FakeSource(std::string id, int32_t type, ResComeFrom from, int* deaths, uint64_t received = 0)
      : IResource(nullptr, nullptr), id_(std::move(id)), type_(type), deaths_(deaths), received_(received) {
    m_comeFrom = from;
  }
  ~FakeSource() override {
    if (deaths_) ++*deaths_;
  }
  std::string GetResourceId() override { return id_; }
  int32_t GetResourceType() override { return type_; }
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue&) override { return true; }
  void GetTransferInfo(uint64_t* r, uint64_t* o) override {
    *r = received_;
    *o = 0;
  }
  int32_t SubCreateDataPipe(IDataPipe**, DataPipeContext) override { return -1; }
  int32_t SubDeleteDataPipe(IDataPipe*) override { return -1; }

 private:
  std::string id_;
  int32_t type_;
  int* deaths_;
  uint64_t received_;
};

class Builder : public ::testing::Test {
 protected:
  void SetUp() override {
    ResourceFactories f;
    f.p2p = http_fakes::MakeStubPeer;
    ResourceBuilder::SetFactories(&f);
  }
  void TearDown() override { ResourceBuilder::SetFactories(nullptr); }
  ResourceBuilder builder_{nullptr, nullptr, nullptr};
};

TEST_F(Builder, ServerResourcesByScheme) {
  std::unique_ptr<IResource> http(builder_.BuildServerResource("http://files.example/f", "http://r.example/", "a=1", "u",
                                                               "p", "Agent", {{"X", "1"}}));
  ASSERT_NE(http, nullptr);
  auto* h = static_cast<HttpResource*>(http.get());
  EXPECT_EQ(h->GetResourceType(), RESOURCE_TYPE_HTTP);
  EXPECT_EQ(h->m_score, 50);
  EXPECT_EQ(h->m_currentUri.user, "u");
  EXPECT_EQ(h->m_refUri.host, "r.example");
  std::string agent;
  h->GetUserAgent(agent);
  EXPECT_EQ(agent, "Agent");
  std::unique_ptr<IResource> literal(builder_.BuildServerResource("http://192.168.0.1/f", "not a url", "", "", "", "", {}));
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->m_score, 40);
  EXPECT_EQ(static_cast<HttpResource*>(literal.get())->m_refUri.port, 0);  // no Referer
  // ftp and ftps: an FTP resource whose id keeps no password; a user that would split
  // a command builds none.
  for (const char* url : {"ftp://h/f", "ftps://h/f"}) {
    std::unique_ptr<IResource> ftp(builder_.BuildServerResource(url, "", "a=1", "u", "secret", "", {}));
    ASSERT_NE(ftp, nullptr) << url;
    EXPECT_EQ(ftp->GetResourceType(), RESOURCE_TYPE_FTP);
    EXPECT_EQ(ftp->GetResourceId().find("secret"), std::string::npos) << ftp->GetResourceId();
  }
  EXPECT_EQ(builder_.BuildServerResource("ftp://h/f", "", "", "u%0D%0AQUIT", "", "", {}), nullptr);
  EXPECT_EQ(builder_.BuildServerResource("mms://h/f", "", "", "", "", "", {}), nullptr);
  EXPECT_EQ(builder_.BuildServerResource("", "", "", "", "", "", {}), nullptr);
}

struct PeerCase {
  const char* name;
  std::string peerId;
  ResComeFrom from;
  bool built;
  uint8_t origin;
  std::string idText;
};
class BuilderPeers : public Builder, public ::testing::WithParamInterface<PeerCase> {};
TEST_P(BuilderPeers, FillTheRecord) {
  const PeerCase& c = GetParam();
  P2PResourceInfo info;
  info.peerId = c.peerId;
  info.ip = 0x0100007f;
  info.tcpPort = 1234;
  info.udpPort = 5678;
  info.attribute1 = 3;
  info.attribute2 = 4;
  info.capability = 0xABCD;
  std::string cid(20, '\x11');
  std::unique_ptr<P2pResource> p(builder_.BuildP2pResource(&info, c.from, cid, 999, "jump", "", 77));
  ASSERT_EQ(p != nullptr, c.built);
  if (!p) return;
  const P2P_RESOURCE& r = p->Record();
  EXPECT_EQ(r.kind, 2u);
  EXPECT_EQ(r.origin, c.origin);
  EXPECT_EQ(r.fileSize, 999u);
  EXPECT_EQ(r.tcpPort, 1234u);
  EXPECT_EQ(r.udpPort, 5678u);
  EXPECT_EQ(r.capability, 0xABCDu);
  EXPECT_EQ(r.memberValue, c.from == RCF_HIGH ? 77u : 0u);
  EXPECT_EQ(p->PeerIdText(), c.idText);
  EXPECT_EQ(p->JmpKey(), "jump");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.gcid), 20), cid);
}
INSTANTIATE_TEST_SUITE_P(
    All, BuilderPeers,
    ::testing::Values(PeerCase{"hub_peer", "0123456789ABCDEF", RCF_PHUB, true, 1, "0123456789ABCDEF"},
                      PeerCase{"dcdn", "0123456789ABCDEF", RCF_DCDN, true, 3, "0123456789ABCDEF"},
                      PeerCase{"member_value_kept", "0123456789ABCDEF", RCF_HIGH, true, 6, "0123456789ABCDEF"},
                      PeerCase{"tracker", "x", RCF_TRACKER, true, 0, "x"},        // short: zero-filled
                      PeerCase{"other", "0123456789ABCDEFGHIJ", RCF_MIRROR, true, 5, "0123456789ABCDEF"},  // long: cut
                      PeerCase{"refused_003V", "000000000000003V", RCF_PHUB, false, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Builder, DPhubPeerAndNoMaker) {
  DPhubPeerRcInfo info;
  info.peerId = "ABCDEFGHIJKLMNOP";
  std::unique_ptr<P2pResource> p(builder_.BuildDPhubResource(&info, std::string(20, 'c'), 5));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Record().origin, 9);
  EXPECT_TRUE(p->JmpKey().empty());
  ResourceBuilder::SetFactories(nullptr);
  EXPECT_EQ(builder_.BuildDPhubResource(&info, "", 5), nullptr);
  EXPECT_EQ(builder_.BuildVelmorazResource("http://h/t.torrent", "hash"), nullptr);
  EXPECT_EQ(builder_.BuildBtResource("1.2.3.4:5", 0, 0, nullptr, nullptr), nullptr);
}

class Manager : public ::testing::Test {
 protected:
  FakeSource* Make(const std::string& id, int32_t type, ResComeFrom from, uint32_t family = 0, uint64_t bytes = 0) {
    auto* r = new FakeSource(id, type, from, &deaths_, bytes);
    r->m_discardKey = family;
    return r;
  }
  int deaths_ = 0;
};

TEST_F(Manager, RefusesASecondOfTheSameIdAndOwnsWhatItTakes) {
  {
    ResourceManager m(7);
    EXPECT_TRUE(m.InsertResource(Make("http://h/f", 2, RCF_ORIGIN)));
    FakeSource* twin = Make("http://h/f", 2, RCF_MIRROR);
    EXPECT_FALSE(m.InsertResource(twin));
    delete twin;  // refused: the caller's
    EXPECT_EQ(deaths_, 1);
    EXPECT_EQ(m.ServerInUse(), 1);
  }
  EXPECT_EQ(deaths_, 2);  // the manager destroyed what it held
}

struct ReactivateCase {
  uint32_t family;
  bool reactivated;
};
class ManagerReactivate : public Manager, public ::testing::WithParamInterface<ReactivateCase> {};
TEST_P(ManagerReactivate, ByFamily) {
  ResourceManager m(7);
  FakeSource* first = Make("peer-1", 4, RCF_DCDN, GetParam().family);
  ASSERT_TRUE(m.InsertResource(first));
  m.AbandonResource(first);
  EXPECT_TRUE(first->m_abandoned);
  EXPECT_EQ(m.PeerInUse(), 0);
  EXPECT_EQ(m.PeerAbandoned(), 1);
  FakeSource* again = Make("peer-1", 4, RCF_DCDN, GetParam().family);
  bool taken = m.InsertResource(again);
  EXPECT_EQ(taken, GetParam().reactivated);
  if (!taken) {
    delete again;
    EXPECT_EQ(m.AbandonedCount(), 1u);
    return;
  }
  std::vector<IResource*> active;
  m.getResource(RCF_DCDN, &active, false);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0], first);  // the one kept, active again
  EXPECT_FALSE(first->m_abandoned);
  EXPECT_EQ(m.PeerInUse(), 1);
  EXPECT_EQ(m.PeerAbandoned(), 1);  // as it was
  EXPECT_EQ(m.AbandonedCount(), 0u);
}
INSTANTIATE_TEST_SUITE_P(All, ManagerReactivate,
                         ::testing::Values(ReactivateCase{0, false}, ReactivateCase{3, true}, ReactivateCase{4, true},
                                           ReactivateCase{5, true}, ReactivateCase{7, false}));

TEST_F(Manager, SelectionsCountersAndTransfer) {
  ResourceManager m(7);
  FakeSource* origin = Make("o", 2, RCF_ORIGIN, 0, 100);
  FakeSource* mirror1 = Make("m1", 2, RCF_MIRROR, 0, 10);
  FakeSource* mirror2 = Make("m2", 1, RCF_MIRROR, 0, 20);
  FakeSource* peer = Make("p", 4, RCF_PHUB, 0, 5);
  FakeSource* bt = Make("b", 6, RCF_BT_DHT, 0, 1);
  for (IResource* r : std::vector<IResource*>{mirror1, origin, mirror2, peer, bt}) ASSERT_TRUE(m.InsertResource(r));
  std::vector<IResource*> v;
  m.getResource(static_cast<ResComeFrom>(RCF_ORIGIN | RCF_MIRROR), &v, false);
  EXPECT_EQ(v, (std::vector<IResource*>{origin, mirror1, mirror2}));  // origin first, then insertion order
  m.AbandonResource(mirror1);
  v.clear();
  m.getResource(static_cast<ResComeFrom>(RCF_MIRROR | RCF_ABANDON), &v, false);
  EXPECT_EQ(v, (std::vector<IResource*>{mirror2, mirror1}));  // abandoned last
  ResourceClassMap untouched{{RCF_FILE, nullptr}};
  m.getResource(RCF_UNKNOW, &untouched, true);
  EXPECT_EQ(untouched.size(), 1u);

  uint64_t speed = 1, bytes = 1;
  m.getTransferInfo(RCF_ORIGIN, &speed, &bytes);
  EXPECT_EQ(bytes, 100u);
  m.AbandonResource(origin);
  m.getTransferInfo(RCF_ORIGIN, &speed, &bytes);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(speed, 0u);
  m.getTransferInfo(static_cast<ResComeFrom>(RCF_MIRROR | RCF_PHUB), &speed, &bytes);
  EXPECT_EQ(bytes, 35u);  // the abandoned mirror's bytes still count

  TAG_ZV_TASK_INFO_EEX info;
  m.GetResInfo(&info);
  EXPECT_EQ(info.serverInUse, 1);
  EXPECT_EQ(info.peerInUse, 1);
  EXPECT_EQ(info.serverAbandoned, 2);
  EXPECT_EQ(info.peerAbandoned, 0);
  EXPECT_EQ(info.btInUse, 1);
  EXPECT_EQ(m.StatisticsResTotal(nullptr, true), -1);
}

struct OriginStateCase {
  std::vector<_ORIGIN_RES_STATE> steps;
  std::vector<int32_t> results;
  _ORIGIN_RES_STATE final;
};
class ManagerOriginState : public Manager, public ::testing::WithParamInterface<OriginStateCase> {};
TEST_P(ManagerOriginState, Moves) {
  ResourceManager m(7);
  FakeSource* origin = Make("o", 2, RCF_ORIGIN);
  ASSERT_TRUE(m.InsertResource(origin));
  for (size_t i = 0; i < GetParam().steps.size(); ++i)
    EXPECT_EQ(m.SetOriginResState(origin, GetParam().steps[i]), GetParam().results[i]) << i;
  EXPECT_EQ(m.GetOriginResState(), GetParam().final);
}
INSTANTIATE_TEST_SUITE_P(
    All, ManagerOriginState,
    ::testing::Values(OriginStateCase{{ORIGIN_RES_CONNECTING, ORIGIN_RES_DATA, ORIGIN_RES_FAILED}, {1, 1, 1}, ORIGIN_RES_DATA},
                      OriginStateCase{{ORIGIN_RES_CONNECTING, ORIGIN_RES_NONE}, {1, -3}, ORIGIN_RES_CONNECTING},
                      OriginStateCase{{ORIGIN_RES_FAILED, ORIGIN_RES_CONNECTING, ORIGIN_RES_DATA}, {1, 1, 1}, ORIGIN_RES_DATA}));

TEST_F(Manager, OriginStateNeedsTheOriginAndReadsConnectingAsFailedWithoutIt) {
  ResourceManager m(7);
  FakeSource* mirror = Make("m", 2, RCF_MIRROR);
  FakeSource* origin = Make("o", 2, RCF_ORIGIN);
  ASSERT_TRUE(m.InsertResource(mirror));
  ASSERT_TRUE(m.InsertResource(origin));
  EXPECT_EQ(m.SetOriginResState(nullptr, ORIGIN_RES_DATA), -1);
  EXPECT_EQ(m.SetOriginResState(mirror, ORIGIN_RES_DATA), -2);
  EXPECT_EQ(m.SetOriginResState(origin, ORIGIN_RES_CONNECTING), 1);
  EXPECT_EQ(m.GetOriginResState(), ORIGIN_RES_CONNECTING);
  m.AbandonResource(origin);
  EXPECT_EQ(m.GetOriginResState(), ORIGIN_RES_FAILED);
  EXPECT_EQ(m.getOriginRes(false), nullptr);
  EXPECT_EQ(m.getOriginRes(true), origin);
}

}  // namespace
