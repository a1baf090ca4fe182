// Whole downloads from a real nginx on loopback through the HTTP resources and pipes,
// the task's dispatcher and the data manager, each ending with the source's SHA-256:
// a stand-in of the single-file task wires them as the task does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "NginxFixture.h"
#include "TestFiles.h"
#include "download_fixture.h"
#include "runtime/net/zv_net_reactor.h"

using download_test::DownloadFixture;
using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using http_fakes::TaskStandIn;

namespace {

struct Row {
  const char* name;
  std::string path;
  size_t size;
  bool https = false;
  DOWNLOAD_STRATEGY strategy = DOWNLOAD_STRATEGY_COMMON;
  int32_t code = 0;             // the task's end; the SHA-256 is compared when 0
  int keepaliveRequests = 100;  // nginx's requests per connection
  bool echo = false;            // needs the echo module
  bool stopHalfway = false;     // a first task stops half-way, a second resumes from its record
  bool indexKnowsSize = true;   // the resumed task's index has the size from the record
  bool large = false;           // skipped under the sanitizers
  std::string userInfo = {};    // "user:password" put into the URL
};

using download_test::kSanitized;

// Names servers propose in Content-Disposition, still encoded as they come: decoded,
// they would name a parent folder, a path or carry a NUL.
const char* const kServerNames[] = {"..%2F..%2Fetc%2Fpasswd", "%2e%2e", "%2e%2e%2fescape.bin", "a%00b.bin"};

class WholeDownload : public ::testing::TestWithParam<Row>, public DownloadFixture {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    if (!NginxFixture::Available(row.echo))
      GTEST_SKIP() << "nginx or its echo module is not installed";
    if (row.large && kSanitized)
      GTEST_SKIP() << "too slow under the sanitizers";
    // nginx and its CA first: the network thread reads the CA file when it starts.
    NginxOptions options;
    options.https = row.https;
    options.keepaliveRequests = row.keepaliveRequests;
    options.echoModule = row.echo;
    NginxLocation files;
    files.path = "/files/";
    NginxLocation noRanges;
    noRanges.path = "/noranges/";
    noRanges.maxRanges = 0;
    NginxLocation slow;
    slow.path = "/slow/";
    slow.limitRate = "4m";
    NginxLocation slowNoRanges = slow;
    slowNoRanges.path = "/slownoranges/";
    slowNoRanges.maxRanges = 0;
    NginxLocation redirect;
    redirect.path = "= /redir";
    redirect.directives = {"return 302 /files/f.bin;"};
    NginxLocation auth;
    auth.path = "/auth/";
    auth.user = "user";
    auth.password = "secret";
    options.locations = {files, noRanges, slow, slowNoRanges, redirect, auth};
    options.accessLogFormat = "$request|$http_range|$status|$body_bytes_sent|$msec|$request_time";
    for (size_t i = 0; i < std::size(kServerNames); ++i) {
      NginxLocation named;
      named.path = "= /named/" + std::to_string(i) + ".bin";
      named.directives = {std::string("add_header Content-Disposition 'attachment; filename=\"") + kServerNames[i] +
                          "\"';"};
      options.locations.push_back(named);
    }
    if (row.echo) {
      // The file through a subrequest: nginx knows no length and sends it chunked,
      // whole, whatever range was asked.
      NginxLocation chunked;
      chunked.path = "= /chunked";
      chunked.directives = {"echo_location /files/f.bin;"};
      options.locations.push_back(chunked);
    }
    ASSERT_TRUE(nginx_.Start(options));
    if (row.https)
      zv_net_set_tls_extra_ca_file(nginx_.CaFile());
    content_ = http_fakes::MakeFile(row.size, 17);
    for (const char* folder : {"/files/", "/noranges/", "/slow/", "/slownoranges/", "/auth/"})
      ASSERT_TRUE(nginx_.AddFile(std::string(folder) + "f.bin", content_));
    for (size_t i = 0; i < std::size(kServerNames); ++i)
      ASSERT_TRUE(nginx_.AddFile("/named/" + std::to_string(i) + ".bin", content_));
    StartThreads();
  }
  void TearDown() override {
    StopThreads();
    zv_net_set_tls_extra_ca_file("");
  }

  // The access log's requests that began at or after since (wall-clock seconds, as
  // nginx's $msec), in the order they began: range asked, status, bytes sent.
  struct Served {
    double began = 0;
    std::string range;
    int status = 0;
    uint64_t sent = 0;
  };
  std::vector<Served> ServedSince(double since) const {
    std::vector<Served> out;
    for (const std::string& line : nginx_.AccessLines()) {
      std::vector<std::string> f;
      std::stringstream s(line);
      for (std::string part; std::getline(s, part, '|');) f.push_back(part);
      if (f.size() != 6)
        continue;
      // nginx logs a request when it ends: it began its time earlier. Both have
      // millisecond steps, hence the millisecond of leeway.
      const double began = std::stod(f[4]) - std::stod(f[5]);
      if (began < since - 0.001)
        continue;
      out.push_back({began, f[1], std::stoi(f[2]), std::stoull(f[3])});
    }
    std::stable_sort(out.begin(), out.end(), [](const Served& a, const Served& b) { return a.began < b.began; });
    return out;
  }
  static double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  NginxFixture nginx_;
  std::string content_;
};

TEST_P(WholeDownload, EndsWithTheSourcesSha256) {
  const Row& row = GetParam();
  const std::string& content = content_;
  std::string url = nginx_.Url(row.path);
  if (!row.userInfo.empty())
    url.insert(url.find("://") + 3, row.userInfo + "@");
  if (row.stopHalfway) {
    ASSERT_EQ(Download(url, row.strategy, content.size() / 2), 0) << row.name;
    ASSERT_FALSE(task_) << row.name << ": the first task ended before half-way";
    resumeIndexKnowsSize_ = row.indexKnowsSize;
    const double resumedAt = WallSeconds();
    ASSERT_EQ(Download(url, row.strategy, 0, content.size()), 0) << row.name;
    const uint64_t resumedWritten = resumedRanges_.AllRangeLength();
    const uint64_t missing = content.size() - resumedWritten;
    // What the resumed task received, nginx sent; its lines may come a little after.
    const uint64_t gotAtLeast = std::min<uint64_t>(missing, received_);
    nginx_.WaitForAccessLines([&](const std::vector<std::string>&) {
      uint64_t sent = 0;
      for (const Served& s : ServedSince(resumedAt)) sent += s.sent;
      return sent >= gotAtLeast;
    });
    const std::vector<Served> served = ServedSince(resumedAt);
    if (missing == 0) {
      // The stop came after the last byte was written (on loopback the whole file can
      // be on disk before the task's turn that runs the stop): the record holds it all,
      // and the resumed task only finishes it, fetching nothing. When its index has no
      // size, it has to ask the origin once to learn that the record is all there: one
      // request, closed once its headers tell the size (at most the file once).
      if (row.indexKnowsSize) {
        EXPECT_EQ(received_, 0u) << row.name;
        EXPECT_TRUE(served.empty()) << row.name << "\n" << nginx_.AccessLog();
      } else {
        EXPECT_LE(received_, content.size()) << row.name;
        EXPECT_LE(served.size(), 1u) << row.name << "\n" << nginx_.AccessLog();
      }
      ExpectTarget(content, row.name);
      return;
    }
    ASSERT_FALSE(served.empty()) << row.name;
    if (row.path.find("noranges") != std::string::npos) {
      // The resume asks from its first missing byte; the 200 tells that the origin
      // takes no ranges, and the file comes whole.
      EXPECT_EQ(served.front().range.rfind("bytes=" + std::to_string(resumedWritten) + "-", 0), 0u)
          << row.name << ": " << served.front().range;
      EXPECT_EQ(served.front().status, 200) << row.name;
      // Once taught, the task asks for nothing but the whole file: one more range
      // would bring the whole file again, thrown away.
      uint64_t sent = 0;
      for (size_t i = 1; i < served.size(); ++i) {
        EXPECT_EQ(served[i].range, "-") << row.name << ": a range after the origin answered one with the whole file";
        sent += served[i].sent;
      }
      EXPECT_LE(sent, content.size()) << row.name << "\n" << nginx_.AccessLog();
    } else {
      // It fetches what its record lacks, not the file again from the start: no request
      // starts inside what the record holds. The end game may fetch the slowest pipe's
      // rest twice, as the task counts it and as nginx does (nginx also counts what it
      // handed to a socket the task then closed).
      const uint64_t bound = missing + content.size() / 8;
      EXPECT_LE(received_, bound) << row.name << ": " << missing << " bytes were missing";
      uint64_t sent = 0;
      for (const Served& s : served) {
        EXPECT_NE(s.range, "-") << row.name << ": the whole file was asked for again";
        if (s.range.rfind("bytes=", 0) == 0) {
          EXPECT_FALSE(resumedRanges_.IsRangeRelevant(range(std::stoull(s.range.substr(6)), 1)))
              << row.name << ": asked again for " << s.range << ", which the record holds";
        }
        sent += s.sent;
      }
      EXPECT_LE(sent, bound) << row.name << ": " << missing << " bytes were missing\n" << nginx_.AccessLog();
    }
  } else {
    ASSERT_EQ(Download(url, row.strategy), row.code) << row.name;
    if (row.code != 0)
      return;
  }
  ExpectTarget(content, row.name);
}

const Row kRows[] = {
    {"one_byte", "/files/f.bin", 1},
    {"one_block_and_one", "/files/f.bin", 256 * 1024 + 1},
    {"sixteen_mib", "/files/f.bin", 16 << 20},
    {"no_range_support", "/noranges/f.bin", 3 << 20},
    {"redirect", "/redir", 2 << 20},
    {"limit_rate", "/slow/f.bin", 8 << 20},
    {"https", "/files/f.bin", 4 << 20, true},
    {.name = "resume_from_the_record", .path = "/slow/f.bin", .size = 16 << 20, .stopHalfway = true},
    {.name = "resume_before_the_size_is_known",
     .path = "/slow/f.bin",
     .size = 16 << 20,
     .stopHalfway = true,
     .indexKnowsSize = false},
    {.name = "resume_without_range_support",
     .path = "/slownoranges/f.bin",
     .size = 8 << 20,
     .stopHalfway = true,
     .indexKnowsSize = false},
    {.name = "chunked", .path = "/chunked", .size = 3 << 20, .echo = true},
    {.name = "keepalive_two_requests", .path = "/files/f.bin", .size = 16 << 20, .keepaliveRequests = 2},
    {.name = "credentials_in_the_url", .path = "/auth/f.bin", .size = 2 << 20, .userInfo = "user:secret"},
    {.name = "browser_origin_404",
     .path = "/files/missing.bin",
     .size = 1 << 20,
     .strategy = DOWNLOAD_STRATEGY_BROWSER,
     .code = 111149},
    {.name = "two_hundred_mib", .path = "/files/f.bin", .size = size_t{200} << 20, .large = true},
};

INSTANTIATE_TEST_SUITE_P(All, WholeDownload, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The task's quick answer after a download through a redirect: the name comes from the
// redirect's Location, not from the task's own URL, and is ready with the size.
class QuickAnswer : public WholeDownload {};
TEST_P(QuickAnswer, NamesTheFileFromTheRedirect) {
  ASSERT_EQ(Download(nginx_.Url(GetParam().path), DOWNLOAD_STRATEGY_COMMON), 0);
  thread_.Run([&] {
    const TaskUrlQuickInfo& q = task_->UrlQuickInfo();
    EXPECT_EQ(q.m_name, "f.bin");
    EXPECT_EQ(q.m_state, TaskUrlQuickInfo::kReady);
    EXPECT_EQ(q.m_sizeKnown, 1);
  });
}
INSTANTIATE_TEST_SUITE_P(Nginx, QuickAnswer, ::testing::Values(Row{"redirect", "/redir", 1000}));

// A server's proposed name reaches the quick answer only as a plain file name: no
// folder separator, no parent or hidden name, no control byte; the file itself is
// downloaded where the task said.
class ServerNamedFile : public WholeDownload {};
TEST_P(ServerNamedFile, QuickAnswerNameIsAPlainFileName) {
  ASSERT_EQ(Download(nginx_.Url(GetParam().path), DOWNLOAD_STRATEGY_COMMON), 0);
  ExpectTarget(content_, GetParam().name);
  std::string name;
  thread_.Run([&] { name = task_->UrlQuickInfo().m_name; });
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << name;
  for (unsigned char ch : name) EXPECT_GE(ch, 0x20) << name;
  EXPECT_NE(name.front(), '.') << name;
}
INSTANTIATE_TEST_SUITE_P(Nginx, ServerNamedFile,
                         ::testing::Values(Row{"encoded_slashes", "/named/0.bin", 1000}, Row{"encoded_dots", "/named/1.bin", 1000},
                                           Row{"encoded_dots_slash", "/named/2.bin", 1000},
                                           Row{"encoded_nul", "/named/3.bin", 1000}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
