// The test peer against a real nginx: ranges fetched at the record's address and port
// under the GCID's hex name, handed to the data sink with the peer as their source;
// a lying peer's bytes; a peer without the file, a file of another size, a port where
// nothing listens, and a peer that offers only part of the file.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NginxFixture.h"
#include "PipeThread.h"
#include "SinkFake.h"
#include "TestFiles.h"
#include "TestPeer.h"
#include "engine/http_sources/model/http_errno.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "net_test_util.h"

namespace {

using http_fakes::NginxFixture;
using http_fakes::SinkFake;

const uint64_t kOpen = range::nlength;
const std::string kFile = http_fakes::MakeFile(300000, 5);
const std::string kGcid = std::string("\x01\xab\xcd", 3) + std::string(17, '\x7f');

struct Row {
  const char* name;
  bool lying;
  bool served;                 // nginx has the file under the peer's name
  uint64_t recordSize;         // the size the record names
  bool deadPort;               // the record's port has no listener
  range offered;               // the record's range (length 0: the whole file)
  std::vector<range> ranges;   // handed to the pipe in turn
  int32_t code;                // the first failure, 0 for none
  bool notExist;
  std::vector<range> delivered;
};

std::vector<Row> Rows() {
  const uint64_t n = kFile.size();
  return {
      {"ranges_each_on_a_connection", false, true, n, false, {0, 0},
       {{0, 65536}, {100000, 1000}, {299000, kOpen}}, 0, false, {{0, 65536}, {100000, 1000}, {299000, 1000}}},
      {"lying_peer_inverts_what_it_serves", true, true, n, false, {0, 0}, {{1000, 70000}}, 0, false, {{1000, 70000}}},
      {"file_missing_at_the_peer", false, false, n, false, {0, 0}, {{0, 1000}}, 0, true, {}},
      {"file_of_another_size", false, true, n + 1, false, {0, 0}, {{0, 1000}}, HTTP_ERR_RANGE_MISMATCH, false, {}},
      {"nothing_listens_at_the_port", false, true, n, true, {0, 0}, {{0, 1000}}, HTTP_ERR_CONNECT_FAILED, false, {}},
      {"open_range_ends_where_the_offer_ends", false, true, n, false, {50000, 20000}, {{60000, kOpen}}, 0, false,
       {{60000, 10000}}},
  };
}

class TestPeerRows : public ::testing::TestWithParam<Row> {
 protected:
  void TearDown() override {
    if (thread_.started()) {
      thread_.Run([this] {
        if (peer_ != nullptr) {
          if (pipe_ != nullptr) peer_->DeleteDataPipe(pipe_);
          delete peer_;
        }
      });
      thread_.Stop();
    }
    http_fakes::ResetTestPeers();
  }

  std::unique_ptr<SinkFake> sink_;
  http_fakes::PipeThread thread_;
  P2pResource* peer_ = nullptr;
  IDataPipe* pipe_ = nullptr;
};

TEST_P(TestPeerRows, Fetches) {
  const Row& row = GetParam();
  if (!NginxFixture::Available()) GTEST_SKIP() << "nginx is not installed";
  NginxFixture nginx;
  if (row.served) {
    ASSERT_TRUE(nginx.AddFile(http_fakes::TestPeerPath(kGcid), kFile));
  }
  http_fakes::NginxOptions o;
  o.accessLogFormat = "$request_uri|$http_range|$status";
  ASSERT_TRUE(nginx.Start(o)) << nginx.ErrorLog();
  ASSERT_EQ(thread_.Start(), 0);
  net_test::RefusingPort refusing;
  const uint16_t deadPort = refusing.port();

  http_fakes::ResetTestPeers();
  if (row.lying) http_fakes::SetLyingTestPeers({"peer-a"});
  sink_ = std::make_unique<SinkFake>(kFile);
  sink_->Script(row.ranges);
  int32_t openRc = -1;
  thread_.Run([&] {
    P2P_RESOURCE record;
    std::memcpy(record.gcid, kGcid.data(), 20);
    record.fileSize = row.recordSize;
    record.ip = htonl(0x7f000001);
    record.tcpPort = row.deadPort ? deadPort : nginx.port();
    record.rangePos = row.offered.pos;
    record.rangeLength = row.offered.length;
    ResourceBuilder::CopyPeerId("peer-a", record);
    SinkFake* s = sink_.get();
    peer_ = http_fakes::MakeTestPeer(s, s, record, s);
    peer_->m_comeFrom = RCF_PHUB;
    if (peer_->CreateDataPipe(&pipe_, DataPipeContext{s, s, s, s}) != 0) return;
    openRc = pipe_->Open();
  });
  ASSERT_EQ(openRc, 0);
  ASSERT_TRUE(sink_->WaitForEnd(60)) << "the pipe neither failed nor finished";
  thread_.Run([] {});

  EXPECT_EQ(sink_->FailCode(), row.code);
  bool notExist = false;
  for (const std::string& e : sink_->Log()) notExist |= e == "notexist";
  EXPECT_EQ(notExist, row.notExist);
  RangeQueue want;
  for (const range& r : row.delivered) want += r;
  EXPECT_EQ(sink_->Delivered().Ranges(), want.Ranges());
  EXPECT_EQ(sink_->DeliveredBytes(), want.AllRangeLength());
  // A lying peer's every byte differs from the file; an honest one's none.
  EXPECT_EQ(sink_->WrongBytes(), row.lying ? want.AllRangeLength() : 0u);
  EXPECT_EQ(http_fakes::TestPeerDelivered("peer-a"), want.AllRangeLength());
  if (want.AllRangeLength() != 0) {
    EXPECT_EQ(sink_->Sources(), std::set<IResource*>{peer_});
  }
  uint64_t received = 0;
  thread_.Run([&] { peer_->GetTransferInfo(&received, nullptr); });
  EXPECT_EQ(received, want.AllRangeLength());

  // Every request asked for the peer's hex name, one range each.
  if (!row.deadPort) {
    ASSERT_TRUE(nginx.WaitForAccessLines([&](const std::vector<std::string>& l) { return !l.empty(); }));
    for (const std::string& line : nginx.AccessLines()) {
      EXPECT_EQ(line.rfind("/01ABCD7F7F", 0), 0u) << line;
      EXPECT_NE(line.find("|bytes="), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, TestPeerRows, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestPeerFileName, IsTheGcidInUpperCaseHex) {
  EXPECT_EQ(http_fakes::TestPeerFileName(std::string("\x00\x0f\xf0\xff", 4)), "000FF0FF");
  EXPECT_EQ(http_fakes::TestPeerPath(kGcid).size(), 41u);
}

}  // namespace
