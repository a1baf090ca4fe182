// The local play server on loopback: players (curl and a small seeking client) read a
// file while a task downloads it from nginx at a capped rate, and afterwards under its
// final name; every byte must equal the origin's. Requests the server must refuse (a
// range that starts at or past the end among them, for a downloading task as for a
// finished file) get the 404 answer and a closed connection; the session cap, the idle
// time-out and a player that stops reading close sessions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NginxFixture.h"
#include "DownloadThreads.h"
#include "TaskStandIn.h"
#include "ServerProcess.h"
#include "TestFiles.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "engine/http_sources/play/HttpDecode.h"
#include "engine/http_sources/play/IPlayTask.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/task_manager/IVodDataListener.h"
#include "fsys_temp_dir.h"
#include "runtime/identity/Setting.h"

using http_fakes::NginxFixture;
using http_fakes::NginxLocation;
using http_fakes::NginxOptions;
using http_fakes::TaskStandIn;

namespace {

// The stand-in task as the play server sees it.
class StandInPlay : public IPlayTask, public IVodDataListener {
 public:
  explicit StandInPlay(TaskStandIn* task) : m_task(task) {}
  IVodDataListener* VodListener() override { return this; }
  bool IsDownloading() override { return !m_task->Finished(); }
  uint64_t FileSize() override { return m_task->Data().GetDownloadFile().GetFileSize(); }
  std::string DataFileName() override { return m_task->Data().GetDownloadFile().getDataFileName(); }
  void GetInfoForVodTask(RangeQueue& written, RangeQueue& tail, int64_t& tailPos) override {
    long long pos = -1;
    m_task->Data().GetInfoForVodTask(written, tail, pos);
    tailPos = pos;
  }
  int32_t DoSessionDownload(ISessionListener* s) override { return m_task->Data().DoSessionDownload(s); }
  int32_t OnSessionUninit(ISessionListener* s) override { return m_task->Data().OnSessionUninit(s); }

 private:
  TaskStandIn* m_task;
};

StandInPlay* g_play = nullptr;
std::string g_playPath;
IPlayTask* FindStandIn(const std::string& name) { return name == g_playPath ? g_play : nullptr; }

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  bool closed = false;  // the server closed the connection after the answer
};

// A player on one connection: sends requests and reads answers (head, then the
// Content-Length bytes), each read bounded by a receive time-out.
class Player {
 public:
  explicit Player(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{20, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Player() { ::close(m_fd); }
  bool connected() const { return m_connected; }
  bool Send(const std::string& text) { return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Reads one answer; HEAD answers carry no body.
  Answer Read(bool head = false) {
    Answer a;
    while (m_buffer.find("\r\n\r\n") == std::string::npos)
      if (!Fill())
        return a;
    size_t end = m_buffer.find("\r\n\r\n") + 4;
    a.head = m_buffer.substr(0, end);
    m_buffer.erase(0, end);
    a.status = std::atoi(a.head.c_str() + 9);
    size_t length = 0;
    size_t at = a.head.find("Content-Length: ");
    if (at != std::string::npos && !head)
      length = std::strtoull(a.head.c_str() + at + 16, nullptr, 10);
    while (m_buffer.size() < length)
      if (!Fill())
        break;
    a.body = m_buffer.substr(0, length);
    m_buffer.erase(0, a.body.size());
    return a;
  }
  // Whether the server closes the connection (within the receive time-out).
  bool ClosedByServer() {
    while (Fill()) {
    }
    return m_eof;
  }

 private:
  bool Fill() {
    char b[65536];
    ssize_t n = ::recv(m_fd, b, sizeof b, 0);
    if (n <= 0) {
      m_eof = n == 0 || errno == ECONNRESET;
      return false;
    }
    m_buffer.append(b, static_cast<size_t>(n));
    return true;
  }
  int m_fd = -1;
  bool m_connected = false;
  bool m_eof = false;
  std::string m_buffer;
};

std::string Get(const std::string& path, const std::string& host, const std::string& extra = "",
                const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

// The server's one refusal: the 404 answer, then the connection closes.
void ExpectRefused(int port, const std::string& request, const std::string& name) {
  Player p(port);
  ASSERT_TRUE(p.connected()) << name;
  ASSERT_TRUE(p.Send(request)) << name;
  Answer a = p.Read();
  EXPECT_EQ(a.head + a.body, HttpDecode::BuildNotFound()) << name;
  EXPECT_TRUE(p.ClosedByServer()) << name;
}

// Ranges no byte of a file of size bytes can answer: the first byte at or past the
// end, and a suffix of no bytes.
std::vector<std::string> RangesPastTheEnd(size_t size) {
  return {"bytes=" + std::to_string(size) + "-", "bytes=" + std::to_string(size + 5) + "-",
          "bytes=" + std::to_string(size + 5) + "-" + std::to_string(size + 9), "bytes=-0"};
}

// curl's HTTP status for a ranged GET of url ("000" when it got none).
std::string CurlStatus(const std::string& url, const std::string& rangeText) {
  std::string cmd = "curl -s --max-time 30 -o /dev/null -w '%{http_code}' -H 'Range: " + rangeText + "' '" + url + "'";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char b[64];
    while (std::fgets(b, sizeof b, f) != nullptr)
      out += b;
    ::pclose(f);
  }
  return out;
}

class PlayServer : public ::testing::Test {
 protected:
  // Settings first: the manager reads them when made.
  void StartServer(uint32_t maxSessions = 32, uint32_t idleMs = 30000) {
    Setting* s = Setting::CreateInstance();
    Json::Value content;
    content["download_play"]["max_sessions"] = maxSessions;
    content["download_play"]["idle_timeout_ms"] = idleMs;
    s->SetContent(content);
    ASSERT_EQ(threads_.Start(), 0);
    started_ = true;
    int rc = -1;
    thread_.Run([&] {
      SetPlayTaskFinder(&FindStandIn);
      server_ = std::make_unique<SessionManager>();
      rc = server_->Init() == 1 && server_->Start() == 1 ? 0 : -1;
      port_ = server_->Port();
    });
    ASSERT_EQ(rc, 0);
    host_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    if (!started_)
      return;
    thread_.Run([&] {
      server_.reset();
      SetPlayTaskFinder(nullptr);
      g_play = nullptr;
      play_.reset();
      task_.reset();
    });
    threads_.Stop();
    Setting::ReleaseInstance();
  }
  // The request path of a play URL.
  std::string PlayPath(const std::string& file) {
    std::string url;
    thread_.Run([&] { EXPECT_EQ(server_->GetLocalUrl(file, url), 1); });
    return url.substr(url.find('/', 7));
  }
  size_t Sessions() {
    size_t n = 0;
    thread_.Run([&] { n = server_->SessionCount(); });
    return n;
  }
  bool WaitSessions(size_t n, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Sessions() != n) {
      if (std::chrono::steady_clock::now() > until)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  http_fakes::DownloadThreads threads_;
  http_fakes::PipeThread& thread_ = threads_.thread;
  FsysTempDir dir_;
  std::unique_ptr<SessionManager> server_;
  std::unique_ptr<TaskStandIn> task_;
  std::unique_ptr<StandInPlay> play_;
  int port_ = 0;
  std::string host_;
  bool started_ = false;
};

TEST_F(PlayServer, PlayersReadEveryByteWhileTheTaskDownloadsAndAfter) {
  if (!NginxFixture::Available(false))
    GTEST_SKIP() << "nginx is not installed";
  NginxFixture nginx;
  NginxOptions options;
  NginxLocation slow;
  slow.path = "/slow/";
  slow.limitRate = "128k";
  options.locations = {slow};
  ASSERT_TRUE(nginx.Start(options));
  const size_t size = 3 << 20;
  std::string content = http_fakes::MakeFile(size, 23);
  ASSERT_TRUE(nginx.AddFile("/slow/movie.mp4", content));
  StartServer();
  std::string target = dir_.file("movie.mp4");
  thread_.Run([&] {
    task_ = std::make_unique<TaskStandIn>(target, DOWNLOAD_STRATEGY_COMMON);
    play_ = std::make_unique<StandInPlay>(task_.get());
    g_play = play_.get();
    g_playPath = target;
    ASSERT_TRUE(task_->AddOrigin(nginx.Url("/slow/movie.mp4")));
    task_->Start();
  });
  std::string path = PlayPath(target);
  {
    // A jump to the end, then back to the start, on one kept-alive connection; then a
    // range in the middle, an open-ended range and HEAD.
    Player p(port_);
    ASSERT_TRUE(p.connected());
    const std::string keep = "Connection: keep-alive\r\n";
    struct Step {
      std::string range;
      int status;
      size_t from, length;
    } steps[] = {
        {"bytes=" + std::to_string(size - 1000) + "-" + std::to_string(size - 1), 206, size - 1000, 1000},
        {"bytes=0-99999", 206, 0, 100000},
        {"bytes=1500000-1500000", 206, 1500000, 1},
        {"bytes=" + std::to_string(size - 70000) + "-", 206, size - 70000, 70000},
    };
    for (const Step& s : steps) {
      ASSERT_TRUE(p.Send(Get(path, host_, keep + "Range: " + s.range + "\r\n")));
      Answer a = p.Read();
      ASSERT_EQ(a.status, s.status) << s.range << a.head;
      EXPECT_EQ(a.body.size(), s.length) << s.range;
      EXPECT_TRUE(a.body == content.substr(s.from, s.length)) << s.range;
    }
    // Ranges that start at or past the end are refused while the task downloads too:
    // the play data is never asked for bytes the file does not have.
    for (const std::string& r : RangesPastTheEnd(size))
      ExpectRefused(port_, Get(path, host_, "Range: " + r + "\r\n"), r);
    bool finished = true;
    thread_.Run([&] { finished = task_->Finished(); });
    EXPECT_FALSE(finished) << "the ranges were not read while the task downloaded";
    ASSERT_TRUE(p.Send(Get(path, host_, keep, "HEAD")));
    Answer head = p.Read(true);
    EXPECT_EQ(head.status, 200) << head.head;
    EXPECT_NE(head.head.find("Content-Type: video/mp4"), std::string::npos) << head.head;
  }
  // curl reads the whole file while it downloads.
  std::string out = dir_.file("curl.out");
  std::string cmd = "curl -s -f --max-time 120 -o '" + out + "' 'http://" + host_ + path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(http_fakes::ReadFileBytes(out) == content);
  // The task ends; the file is served under its final name.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool done = false; !done;) {
    thread_.Run([&] { done = task_->Finished(); });
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the task did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int32_t code = -1;
  thread_.Run([&] { code = task_->Code(); });
  ASSERT_EQ(code, 0);
  Player after(port_);
  ASSERT_TRUE(after.Send(Get(path, host_, "Range: bytes=1000-\r\n")));
  Answer a = after.Read();
  ASSERT_EQ(a.status, 206) << a.head;
  EXPECT_TRUE(a.body == content.substr(1000)) << a.body.size();
  EXPECT_TRUE(after.ClosedByServer());
}

// A finished file on disk (no task writes it).
class PlayRefusal : public PlayServer {
 protected:
  void SetUp() override {
    StartServer();
    file_ = dir_.file("clip.mp4");
    other_ = dir_.file("other.mp4");
    content_ = http_fakes::MakeFile(200000, 3);
    ASSERT_TRUE(http_fakes::WriteFileBytes(file_, content_));
    ASSERT_TRUE(http_fakes::WriteFileBytes(other_, content_));
  }
  std::string file_, other_, content_;
};

std::string LastDigitChanged(std::string token) {
  token.back() = token.back() == '0' ? '1' : '0';
  return token;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(PlayRefusal, RefusedRequestsGetTheNotFoundAnswerAndAreClosed) {
  std::string path = PlayPath(file_);
  std::string token = path.substr(1, path.find('/', 1) - 1);
  std::string otherToken = PlayPath(other_).substr(1, token.size());
  std::string named = path.substr(path.find('/', 1));  // "/clip.mp4" without the token
  struct Row {
    const char* name;
    std::string request;
  } rows[] = {
      {"no_token", Get(named, host_)},
      {"another_paths_token", Get("/" + otherToken + named, host_)},
      {"token_with_its_last_digit_changed", Get("/" + LastDigitChanged(token) + named, host_)},
      {"token_in_lower_case", Get("/" + Lower(token) + named, host_)},
      {"a_file_without_a_token", Get("/" + token + "/%2Fetc%2Fpasswd", host_)},
      {"system_file_unlisted", Get("/%2Fetc%2Fpasswd", host_)},
      {"wrong_host", Get(path, "evil.example:" + std::to_string(port_))},
      {"no_host", "GET " + path + " HTTP/1.1\r\n\r\n"},
      {"a_body", Get(path, host_, "Content-Length: 5\r\n") + "hello"},
      {"another_method", Get(path, host_, "", "POST")},
  };
  for (const Row& row : rows)
    ExpectRefused(port_, row.request, row.name);
  // A range past the end: to a raw client and to curl.
  for (const std::string& r : RangesPastTheEnd(content_.size())) {
    ExpectRefused(port_, Get(path, host_, "Range: " + r + "\r\n"), r);
    EXPECT_EQ(CurlStatus("http://" + host_ + path, r), "404") << r;
  }
  // The same file with its own token is served, under either host name.
  for (const std::string& host : {host_, "localhost:" + std::to_string(port_)}) {
    Player p(port_);
    ASSERT_TRUE(p.Send(Get(path, host)));
    Answer a = p.Read();
    EXPECT_EQ(a.status, 200) << a.head;
    EXPECT_TRUE(a.body == content_);
  }
}

// A last byte at or past the end means the end of the file, and "-N" the last N bytes:
// players ask for both.
TEST_F(PlayRefusal, RangesReachingPastTheEndAreCutToTheFile) {
  std::string path = PlayPath(file_);
  const size_t size = content_.size();
  struct Row {
    std::string range;
    size_t from, length;
  } rows[] = {
      {"bytes=0-" + std::to_string(size), 0, size},
      {"bytes=" + std::to_string(size - 10) + "-999999999999", size - 10, 10},
      {"bytes=" + std::to_string(size - 1) + "-" + std::to_string(size - 1), size - 1, 1},
      {"bytes=-100", size - 100, 100},
      {"bytes=-" + std::to_string(size), 0, size},
      {"bytes=-" + std::to_string(size * 4), 0, size},
  };
  Player p(port_);
  ASSERT_TRUE(p.connected());
  for (const Row& row : rows) {
    ASSERT_TRUE(p.Send(Get(path, host_, "Connection: keep-alive\r\nRange: " + row.range + "\r\n"))) << row.range;
    Answer a = p.Read();
    ASSERT_EQ(a.status, 206) << row.range << a.head;
    std::string contentRange = "Content-Range: bytes " + std::to_string(row.from) + "-" +
                               std::to_string(row.from + row.length - 1) + "/" + std::to_string(size) + "\r\n";
    EXPECT_NE(a.head.find(contentRange), std::string::npos) << row.range << a.head;
    EXPECT_TRUE(a.body == content_.substr(row.from, row.length)) << row.range << " got " << a.body.size();
  }
}

// A file no task writes, unfinished: its record names the size it will have, and that
// is the length a player is told, not the shorter file on disk.
TEST_F(PlayRefusal, AnUnfinishedFileHasTheLengthItsRecordNames) {
  const std::string partial = dir_.file("part.mp4");
  const size_t written = 100000;
  ASSERT_TRUE(http_fakes::WriteFileBytes(partial, content_.substr(0, written)));
  tagConfigEntity entity;
  entity.FileSize = static_cast<int64_t>(content_.size());
  entity.rqWrited += range(0, written);
  ASSERT_TRUE(http_fakes::WriteFileBytes(ConfigRecordName(partial),
                                         Json::FastWriter().write(BuildConfigRecord(entity, TailRecord(), false))));
  const std::string path = PlayPath(partial);
  const std::string total = "/" + std::to_string(content_.size()) + "\r\n";
  Player p(port_);
  ASSERT_TRUE(p.connected());
  ASSERT_TRUE(p.Send(Get(path, host_, "Connection: keep-alive\r\nRange: bytes=1000-\r\n")));
  Answer a = p.Read();
  ASSERT_EQ(a.status, 206) << a.head;
  EXPECT_NE(a.head.find("Content-Range: bytes 1000-" + std::to_string(written - 1) + total), std::string::npos)
      << a.head;
  EXPECT_TRUE(a.body == content_.substr(1000, written - 1000)) << a.body.size();
  ASSERT_TRUE(p.Send(Get(path, host_, "", "HEAD")));
  Answer head = p.Read(true);
  EXPECT_EQ(head.status, 200) << head.head;
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(content_.size()) + "\r\n"), std::string::npos)
      << head.head;
  // Bytes the record does not hold are not there.
  ExpectRefused(port_, Get(path, host_, "Range: bytes=" + std::to_string(written) + "-\r\n"), "past_the_written_part");
}

TEST_F(PlayRefusal, TheSamePathKeepsItsToken) { EXPECT_EQ(PlayPath(file_), PlayPath(file_)); }

// The address names the file, not its folders; labels between the token and the name
// (the task layer's task id and file index) are taken, another name or a path is not.
TEST_F(PlayRefusal, TheAddressShowsTheFileNameAndNoFolder) {
  const std::string path = PlayPath(file_);
  const std::string token = path.substr(1, path.find('/', 1) - 1);
  EXPECT_EQ(path, "/" + token + "/clip.mp4");
  EXPECT_EQ(path.find(dir_.path().substr(1)), std::string::npos);
  EXPECT_EQ(path.find("%2F"), std::string::npos);
  for (const std::string& served : {path, "/" + token + "/7/0/clip.mp4"}) {
    Player p(port_);
    ASSERT_TRUE(p.Send(Get(served, host_, "Range: bytes=0-9\r\n")));
    Answer a = p.Read();
    EXPECT_EQ(a.status, 206) << served << a.head;
    EXPECT_TRUE(a.body == content_.substr(0, 10)) << served;
  }
  for (const std::string& refused : {"/" + token + "/other.mp4", "/" + token + "/7/0/", "/" + token + "/" +
                                     "..%2F..%2Fetc%2Fpasswd", "/" + token + "/%2F" + dir_.path().substr(1) +
                                     "%2Fclip.mp4"})
    ExpectRefused(port_, Get(refused, host_), refused);
}

// A head without its Connection line (kept alive or closed).
std::string WithoutConnection(std::string head) {
  const size_t at = head.find("Connection: ");
  if (at != std::string::npos)
    head.erase(at, head.find("\r\n", at) + 2 - at);
  return head;
}

// HEAD is answered as GET would be, without the body, whatever the file's type: the
// same status, length and range; the kept connection then serves the next request.
TEST_F(PlayRefusal, HeadIsAnsweredAsGetWithoutABody) {
  const std::string untyped = dir_.file("data.bin");
  ASSERT_TRUE(http_fakes::WriteFileBytes(untyped, content_));
  for (const std::string& file : {file_, untyped}) {
    const std::string path = PlayPath(file);
    for (const std::string& range : {std::string(), std::string("Range: bytes=100-199\r\n"),
                                     std::string("Range: bytes=-50\r\n")}) {
      Player get(port_);
      ASSERT_TRUE(get.Send(Get(path, host_, range)));
      Answer full = get.Read();
      Player p(port_);
      const std::string keep = "Connection: keep-alive\r\n";
      ASSERT_TRUE(p.Send(Get(path, host_, keep + range, "HEAD")));
      Answer head = p.Read(true);
      EXPECT_EQ(head.status, full.status) << file << " " << range << head.head;
      EXPECT_EQ(WithoutConnection(head.head), WithoutConnection(full.head)) << file << " " << range;
      // No body came: the next answer on the connection is the next request's.
      ASSERT_TRUE(p.Send(Get(path, host_, "Range: bytes=0-4\r\n")));
      Answer next = p.Read();
      EXPECT_EQ(next.status, 206) << next.head;
      EXPECT_TRUE(next.body == content_.substr(0, 5)) << file;
    }
  }
}

class PlayLimits : public PlayServer {};

TEST_F(PlayLimits, CapIdleTimeOutAndAReaderThatStopsReading) {
  StartServer(2, 1000);
  std::string file = dir_.file("big.mp4");
  std::string content = http_fakes::MakeFile(16 << 20, 5);
  ASSERT_TRUE(http_fakes::WriteFileBytes(file, content));
  std::string path = PlayPath(file);
  auto idle = std::make_unique<Player>(port_);
  auto stalled = std::make_unique<Player>(port_);
  ASSERT_TRUE(WaitSessions(2));
  // A stalled reader: asks for 16 MiB and reads nothing.
  ASSERT_TRUE(stalled->Send(Get(path, host_)));
  // A third player finds no room.
  Player third(port_);
  EXPECT_TRUE(third.ClosedByServer());
  // Both sessions end once nothing moved for the idle time.
  EXPECT_TRUE(WaitSessions(0));
  EXPECT_TRUE(idle->ClosedByServer());
  // Room again.
  Player later(port_);
  ASSERT_TRUE(later.Send(Get(path, host_, "Range: bytes=0-9\r\n")));
  Answer a = later.Read();
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, content.substr(0, 10));
}

// The one-second session check wakes the download thread only while a session is open:
// an idle play server, before its first player and after its last, has none armed.
TEST_F(PlayLimits, TheSessionCheckRunsOnlyWhileASessionIsOpen) {
  StartServer(2, 1000);
  auto checking = [&] {
    bool on = false;
    thread_.Run([&] { on = server_->Checking(); });
    return on;
  };
  EXPECT_FALSE(checking());
  for (int round = 0; round < 2; ++round) {
    auto player = std::make_unique<Player>(port_);
    ASSERT_TRUE(WaitSessions(1)) << round;
    EXPECT_TRUE(checking()) << round;
    // The idle time-out ends the session at a check, and that check was the last.
    ASSERT_TRUE(WaitSessions(0)) << round;
    EXPECT_FALSE(checking()) << round;
    EXPECT_TRUE(player->ClosedByServer()) << round;
  }
}

}  // namespace
