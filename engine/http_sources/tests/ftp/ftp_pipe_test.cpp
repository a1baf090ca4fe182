// FTP and FTPS pipes against our own FTP server, switched per fault (replies cut or
// batched, a SIZE refused in ASCII mode, a 227 naming another host, an intruder at the
// active listener, another size on a later connection, a 421 mid-transfer, silence, a
// refused AUTH TLS), and against a real vsftpd (passive, active, another passive
// address, an escaped blank in the name, ranges, an empty file, explicit TLS with
// forced data TLS and session reuse). Every delivered byte is checked against the
// served file and every data buffer must come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FtpFake.h"
#include "FtpSourceTest.h"
#include "TestFiles.h"
#include "VsftpdFixture.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/platform/wyr_errno.h"

using http_fakes::FtpFake;
using http_fakes::FtpFakeOptions;
using http_fakes::VsftpdFixture;
using http_fakes::VsftpdOptions;

namespace {

constexpr uint64_t kAll = range::nlength;

bool Has(const std::vector<std::string>& log, const std::string& prefix) {
  return std::any_of(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

size_t IndexOf(const std::vector<std::string>& commands, const std::string& prefix) {
  for (size_t i = 0; i < commands.size(); ++i)
    if (commands[i].rfind(prefix, 0) == 0)
      return i;
  return commands.size();
}

struct FakeRow {
  const char* name;
  std::function<void(FtpFakeOptions&)> setup;
  std::string path = "/f.bin";  // the URL's path
  std::vector<range> script = {range(0, kAll)};
  int32_t code = 0;             // the first failure, 0 for none
  uint64_t delivered = ~uint64_t{0};  // bytes delivered; all ones: the whole file
  std::function<void(const std::vector<std::string>& commands)> check = nullptr;
  int pipes = 1;
  const char* scheme = "ftp";
  int seconds = 60;
};

const size_t kFakeSize = 300000;

std::vector<FakeRow> FakeRows() {
  std::vector<FakeRow> rows;
  rows.push_back({"whole_file_passive", nullptr, "/f.bin", {range(0, kAll)}, 0, kFakeSize,
                  [](const std::vector<std::string>& c) {
                    // Binary type before SIZE, then the transfer.
                    std::vector<std::string> want = {"USER anonymous", "PASS anonymous@example.com", "TYPE I",
                                                     "SIZE f.bin", "PASV", "REST 0", "RETR f.bin"};
                    EXPECT_EQ(std::vector<std::string>(c.begin(), c.begin() + std::min(c.size(), want.size())), want);
                  }});
  rows.push_back({"replies_byte_by_byte", [](FtpFakeOptions& o) { o.splitReplies = true; }});
  rows.push_back({"multi_line_replies", [](FtpFakeOptions& o) { o.multiLineReplies = true; }});
  rows.push_back({"transfer_replies_in_one_write_two_ranges", [](FtpFakeOptions& o) { o.transferRepliesTogether = true; },
                  "/f.bin", {range(0, 1000), range(1000, kFakeSize - 1000)}, 0, kFakeSize,
                  [](const std::vector<std::string>& c) {
                    EXPECT_EQ(std::count(c.begin(), c.end(), "USER anonymous"), 1);  // one login, two transfers
                    EXPECT_NE(IndexOf(c, "REST 1000"), c.size());
                  }});
  rows.push_back({"size_refused_in_ascii_mode", [](FtpFakeOptions& o) { o.sizeNeedsBinary = true; }});
  rows.push_back({"pasv_names_another_host", [](FtpFakeOptions& o) { o.pasvOtherHost = true; }});
  rows.push_back({"active_after_pasv_refused", [](FtpFakeOptions& o) { o.passiveRefused = true; }, "/f.bin",
                  {range(0, 5000), range(5000, kAll)}, 0, ~uint64_t{0}, [](const std::vector<std::string>& c) {
                    // Passive is asked once; the second range goes active at once.
                    EXPECT_EQ(std::count(c.begin(), c.end(), "PASV"), 1);
                    EXPECT_EQ(std::count_if(c.begin(), c.end(), [](const std::string& s) { return s.rfind("PORT 127,0,0,1,", 0) == 0; }), 2);
                  }});
  rows.push_back({"intruder_at_the_active_listener", [](FtpFakeOptions& o) {
                    o.passiveRefused = true;
                    o.intruder = true;
                  }});
  rows.push_back({"range_in_the_middle", nullptr, "/f.bin", {range(1000, 5000)}, 0, 5000,
                  [](const std::vector<std::string>& c) { EXPECT_NE(IndexOf(c, "REST 1000"), c.size()); }});
  rows.push_back({"range_past_the_end_is_cut", nullptr, "/f.bin", {range(kFakeSize - 10, 1000)}, 0, 10});
  rows.push_back({"escaped_name_as_written_second", [](FtpFakeOptions& o) { o.files = {{"a%20b.bin", o.files["f.bin"]}}; },
                  "/a%20b.bin", {range(0, kAll)}, 0, kFakeSize, [](const std::vector<std::string>& c) {
                    EXPECT_LT(IndexOf(c, "SIZE a b.bin"), IndexOf(c, "SIZE a%20b.bin"));
                  }});
  rows.push_back({"missing_file", nullptr, "/none.bin", {range(0, kAll)}, HTTP_ERR_FILE_NOT_EXIST, 0});
  rows.push_back({"line_break_in_the_path_never_reaches_a_command", nullptr, "/a%0D%0ADELE%20f.bin", {range(0, kAll)},
                  HTTP_ERR_FILE_NOT_EXIST, 0, [](const std::vector<std::string>& c) {
                    for (const std::string& s : c)
                      EXPECT_NE(s.rfind("DELE", 0), 0u) << s;
                  }});
  rows.push_back({"421_in_the_middle_of_a_transfer", [](FtpFakeOptions& o) { o.closeAfterBytes = 100000; }, "/f.bin",
                  {range(0, kAll)}, WYR_ERR_PEER_CLOSED, 100000});
  rows.push_back({"reply_without_a_code", [](FtpFakeOptions& o) { o.oddGreeting = true; }, "/f.bin", {range(0, kAll)},
                  HTTP_ERR_RECV_FAILED, 0});
  rows.push_back({"login_refused", [](FtpFakeOptions& o) { o.refuseLogin = true; }, "/f.bin", {range(0, kAll)}, 530,
                  0});
  rows.push_back({"size_not_implemented", [](FtpFakeOptions& o) { o.sizeUnsupported = true; }, "/f.bin",
                  {range(0, kAll)}, 502, 0});
  rows.push_back({"auth_tls_refused_never_goes_plain", [](FtpFakeOptions& o) { o.refuseAuth = true; }, "/f.bin",
                  {range(0, kAll)}, 502, 0,
                  [](const std::vector<std::string>& c) { EXPECT_EQ(c, std::vector<std::string>{"AUTH TLS"}); }, 1,
                  "ftps"});
  rows.push_back({"another_size_on_a_second_pipe", [](FtpFakeOptions& o) { o.laterSizeDelta = 7; }, "/f.bin",
                  {range(0, kAll)}, HTTP_ERR_INCONSISTENT, kFakeSize, nullptr, 2});
  rows.push_back({"silence_times_out", [](FtpFakeOptions& o) { o.silent = true; }, "/f.bin", {range(0, kAll)}, -1, 0,
                  nullptr, 1, "ftp", 60});
  return rows;
}

class FtpFakeRows : public http_fakes::FtpSourceTest, public ::testing::WithParamInterface<FakeRow> {};

TEST_P(FtpFakeRows, EndAsTheServerDecides) {
  const FakeRow& row = GetParam();
  std::string file = http_fakes::MakeFile(kFakeSize, 5);
  FtpFakeOptions options;
  options.files = {{"f.bin", file}};
  if (row.setup)
    row.setup(options);
  FtpFake server(options);
  StartThread();
  http_fakes::SinkFake& sink = NewSink(file);
  sink.Script(row.script);
  std::string url = std::string(row.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + row.path;
  ASSERT_TRUE(OpenSource(url, row.pipes));
  // The end: the script ran out on a pipe, and with a failure expected, that too.
  ASSERT_TRUE(sink.WaitFor(
      [&](const std::vector<std::string>& log) {
        // A failure ends the row; with two pipes the other one finishes the script.
        bool failed = Has(log, "failed:");
        if (row.code != 0 && row.pipes == 1)
          return failed;
        return Has(log, "script-done") && (row.code == 0 || failed);
      },
      row.seconds))
      << testing::PrintToString(sink.Log());
  EXPECT_EQ(sink.FailCode(), row.code) << testing::PrintToString(sink.Log());
  uint64_t expected = row.delivered == ~uint64_t{0} ? file.size() : row.delivered;
  EXPECT_EQ(sink.Delivered().AllRangeLength(), expected);
  EXPECT_EQ(sink.DeliveredBytes(), expected);  // no byte twice
  EXPECT_EQ(sink.WrongBytes(), 0u);
  if (row.code == HTTP_ERR_FILE_NOT_EXIST) {
    EXPECT_TRUE(Has(sink.Log(), "notexist"));
  }
  if (row.check)
    row.check(server.Commands());
  if (row.setup != nullptr && row.name == std::string("intruder_at_the_active_listener")) {
    EXPECT_EQ(server.IntruderConnects(), 1);
  }
  CloseSource();
  EXPECT_EQ(sink.OutstandingBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, FtpFakeRows, ::testing::ValuesIn(FakeRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that sends as fast as the socket takes it fills the data reads: they grow
// from 64 KiB (fewer hand-offs per byte on a fast source), and every byte still comes
// once and right.
class FtpReadSize : public http_fakes::FtpSourceTest {};

TEST_F(FtpReadSize, ReadsGrowPastTheirFirstSizeWhileTheyComeBackFull) {
  std::string file = http_fakes::MakeFile(8 << 20, 3);
  FtpFakeOptions options;
  options.files = {{"f.bin", file}};
  FtpFake server(options);
  StartThread();
  http_fakes::SinkFake& sink = NewSink(file);
  sink.Script({range(0, kAll)});
  ASSERT_TRUE(OpenSource("ftp://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", 1));
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<std::string>& log) { return Has(log, "script-done") || Has(log, "failed:"); },
                           60))
      << testing::PrintToString(sink.Log());
  EXPECT_EQ(sink.FailCode(), 0);
  EXPECT_EQ(sink.DeliveredBytes(), file.size());
  EXPECT_EQ(sink.WrongBytes(), 0u);
  uint64_t largest = 0;
  for (const range& b : sink.Blocks()) largest = std::max<uint64_t>(largest, b.length);
  EXPECT_GT(largest, uint64_t{FtpDataPipe::kDataBlockBytes});
  EXPECT_LE(largest, uint64_t{FtpDataPipe::kDataBlockBytesMax});
  CloseSource();
  EXPECT_EQ(sink.OutstandingBuffers(), 0u);
}

// FTPS: the data connections offer only the key-exchange group their control
// connection settled on. An endpoint whose data connections take another group
// refuses that offer: the pipe fails with the handshake's code, and from then on the
// resource's pipes offer the machine's list, with which the download completes.
struct DataTlsGroupRow {
  const char* name;
  bool otherGroups;  // the server's data connections take every group but the control's
  bool refused;
};

class FtpDataTlsGroup : public http_fakes::FtpSourceTest, public ::testing::WithParamInterface<DataTlsGroupRow> {};

TEST_P(FtpDataTlsGroup, DataConnectionsOfferTheControlsGroupUntilOneRefusesIt) {
  const DataTlsGroupRow& row = GetParam();
  std::string file = http_fakes::MakeFile(kFakeSize, 6);
  FtpFakeOptions options;
  options.files = {{"f.bin", file}};
  options.tls = true;
  options.dataTakesOtherGroups = row.otherGroups;
  FtpFake server(options);
  ASSERT_FALSE(server.CaFile().empty());
  StartThread(server.CaFile());
  http_fakes::SinkFake& sink = NewSink(file);
  // A failed pipe takes its range with it: the second is the next pipe's.
  if (row.refused)
    sink.Script({range(0, kAll), range(0, kAll)});
  else
    sink.Script({range(0, kAll)});
  auto ended = [&](const std::vector<std::string>& log) { return Has(log, "failed:") || Has(log, "script-done"); };
  ASSERT_TRUE(OpenSource(server.Url("/f.bin"), 1));
  ASSERT_TRUE(sink.WaitFor(ended, 60)) << testing::PrintToString(sink.Log());
  const int offered = OnPipe<int>(0, [](FtpDataPipe* p) { return p->DataTlsGroup(); });
  EXPECT_NE(offered, 0);  // the control connection's
  bool refused = false;
  thread_.Run([&] { refused = resource_->m_dataTlsGroupRefused; });
  EXPECT_EQ(refused, row.refused);
  // The server counts its failed handshake on its own thread, possibly after the
  // pipe has already heard the alert.
  if (row.refused) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.DataTlsFailures() < 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server.DataTlsFailures(), row.refused ? 1 : 0);
  if (row.refused) {
    EXPECT_EQ(sink.FailCode(), WYR_ERR_TLS_HANDSHAKE) << testing::PrintToString(sink.Log());
    EXPECT_EQ(sink.DeliveredBytes(), 0u);
    ASSERT_TRUE(OpenMorePipes(1));
    ASSERT_TRUE(sink.WaitFor([&](const std::vector<std::string>& log) { return Has(log, "script-done"); }, 60))
        << testing::PrintToString(sink.Log());
    EXPECT_EQ(OnPipe<int>(1, [](FtpDataPipe* p) { return p->DataTlsGroup(); }), 0);
    EXPECT_EQ(server.DataTlsFailures(), 1);
  } else {
    EXPECT_EQ(sink.FailCode(), 0) << testing::PrintToString(sink.Log());
  }
  EXPECT_EQ(sink.Delivered().AllRangeLength(), file.size());
  EXPECT_EQ(sink.DeliveredBytes(), file.size());
  EXPECT_EQ(sink.WrongBytes(), 0u);
  CloseSource();
  EXPECT_EQ(sink.OutstandingBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, FtpDataTlsGroup,
                         ::testing::Values(DataTlsGroupRow{"data_takes_the_controls_group", false, false},
                                           DataTlsGroupRow{"data_takes_only_other_groups", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A real vsftpd ----

struct VsftpdRow {
  const char* name;
  VsftpdOptions options;
  std::string file = "f.bin";   // the name on the server
  std::string path = "/f.bin";  // the URL's path
  size_t size = 1 << 20;
  std::vector<range> script = {range(0, kAll)};
  int pipes = 1;
  bool active = false;          // the pipes end in active mode
};

const VsftpdRow kVsftpdRows[] = {
    {"passive", {}},
    {"ranges_over_two_pipes", {}, "f.bin", "/f.bin", 1 << 20, {range(0, 300000), range(300000, (1 << 20) - 300000)}, 2},
    {"several_ranges_on_one_pipe", {}, "f.bin", "/f.bin", 1 << 20,
     {range(0, 1000), range(1000, 200000), range(201000, (1 << 20) - 201000)}},
    {"active_when_passive_is_refused", {false, false, ""}, "f.bin", "/f.bin", 1 << 20,
     {range(0, 1000), range(1000, kAll)}, 1, true},
    {"passive_address_elsewhere", {false, true, "127.0.0.2"}},
    {"escaped_blank_in_the_name", {}, "a b.bin", "/a%20b.bin"},
    {"empty_file", {}, "empty.bin", "/empty.bin", 0},
    {"ftps_passive", {true, true, ""}, "f.bin", "/f.bin", 1 << 20, {range(0, 5000), range(5000, kAll)}},
    {"ftps_active", {true, false, ""}, "f.bin", "/f.bin", 1 << 20, {range(0, 5000), range(5000, kAll)}, 1, true},
    {"ftps_two_pipes", {true, true, ""}, "f.bin", "/f.bin", 1 << 20,
     {range(0, 400000), range(400000, (1 << 20) - 400000)}, 2},
    // A user and a password written percent-encoded log in decoded; the path is
    // below the login folder.
    {"user_login", {false, true, "", true}, "dir/f.bin", "/dir/f.bin", 300000},
    {"ftps_user_login", {true, true, "", true}, "f.bin", "/f.bin", 300000},
};

class FtpVsftpdRows : public http_fakes::FtpSourceTest, public ::testing::WithParamInterface<VsftpdRow> {
 protected:
  void SetUp() override {
    if (!VsftpdFixture::Available())
      GTEST_SKIP() << "vsftpd is not installed or this is not root";
  }
  VsftpdFixture server_;
};

TEST_P(FtpVsftpdRows, DownloadsExactly) {
  const VsftpdRow& row = GetParam();
  std::string file = http_fakes::MakeFile(row.size, 9);
  ASSERT_TRUE(server_.AddFile(row.file, file));
  ASSERT_TRUE(server_.Start(row.options));
  StartThread(row.options.tls ? server_.CaFile() : "");
  http_fakes::SinkFake& sink = NewSink(file);
  sink.Script(row.script);
  std::string url = row.options.userLogin ? server_.UserUrl(row.path) : server_.Url(row.path);
  ASSERT_TRUE(OpenSource(url, row.pipes));
  if (row.options.userLogin) {
    std::string id;
    thread_.Run([&] { id = resource_->GetResourceId(); });
    EXPECT_EQ(id.find("p%40ss"), std::string::npos) << id;  // the password serves the login only
  }
  ASSERT_TRUE(sink.WaitFor(
      [&](const std::vector<std::string>& log) {
        return Has(log, "failed:") || Has(log, "notexist") ||
               std::count(log.begin(), log.end(), "script-done") == row.pipes;
      },
      60))
      << testing::PrintToString(sink.Log());
  EXPECT_EQ(sink.FailCode(), 0) << testing::PrintToString(sink.Log()) << server_.Log();
  EXPECT_EQ(sink.Delivered().AllRangeLength(), file.size());
  EXPECT_EQ(sink.DeliveredBytes(), file.size());
  EXPECT_EQ(sink.WrongBytes(), 0u);
  uint64_t size = 0;
  bool fromEnd = true;
  EXPECT_TRUE(sink.SizeKnown(&size, &fromEnd));
  EXPECT_EQ(size, file.size());
  for (size_t i = 0; i < pipes_.size(); ++i) {
    EXPECT_EQ(OnPipe<bool>(i, [](FtpDataPipe* p) { return p->IsActiveMode(); }), row.active);
    if (row.options.tls && OnPipe<uint64_t>(i, [](FtpDataPipe* p) { return p->GetRecvBytes(); }) > 0) {
      // vsftpd refuses a data connection that does not resume the control session.
      EXPECT_TRUE(OnPipe<bool>(i, [](FtpDataPipe* p) { return p->DataTlsResumed(); }));
    }
  }
  CloseSource();
  EXPECT_EQ(sink.OutstandingBuffers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, FtpVsftpdRows, ::testing::ValuesIn(kVsftpdRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
