// TransmissionPeer: transmission-cli seeding one torrent on loopback, as a second real
// peer beside libtorrent. It runs with a configuration folder of its own (-g; no DHT,
// local peer discovery, uTP, peer exchange, port mapping or RPC; bound to 127.0.0.1),
// on a free port (-p), tolerating unencrypted peers (-et; we speak no stream
// encryption), verifying the data it is given first (a new torrent whose files exist
// is verified once; -v would verify it a second time, and transmission-cli ends by
// itself when it finds its torrent paused between the two) and without any tracker: a
// peer that connects to it directly is served (it unchokes on its 10 s rechoke
// round). Its log (status lines and debug messages) is kept for failure reports. The
// process ends with the object.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fsys_temp_dir.h"

extern char** environ;

class TransmissionPeer {
 public:
  static constexpr const char* kProgram = "/usr/bin/transmission-cli";

  static bool Installed() { return access(kProgram, X_OK) == 0; }

  // Seeds torrentPath from the data below saveFolder (transmission's -w).
  TransmissionPeer(const std::string& torrentPath, const std::string& saveFolder)
      : m_torrent(torrentPath), m_save(saveFolder) {
    m_port = FreePort();
    m_log = m_dir.path() + "/transmission.log";
    Spawn();
  }
  ~TransmissionPeer() {
    if (m_pid <= 0)
      return;
    ::kill(m_pid, SIGTERM);
    // transmission-cli ends on SIGTERM after telling its (absent) trackers goodbye.
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  TransmissionPeer(const TransmissionPeer&) = delete;
  TransmissionPeer& operator=(const TransmissionPeer&) = delete;

  bool Running() const { return m_pid > 0; }
  uint16_t Port() const { return m_port; }
  std::string Log() const {
    std::ifstream in(m_log, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Waits until it listens on its port, verified the data and seeds;
  // false after seconds (a hang guard). Ready is a second of seeding with no further
  // verification queued after the last one done.
  bool WaitSeeding(int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto since = std::chrono::steady_clock::time_point::max();
    // Not probed by a connection of our own: it refuses a second handshake from an
    // address whose first one it is still reading.
    const std::string bound = "to port " + std::to_string(m_port) + " on 127.0.0.1";
    while (std::chrono::steady_clock::now() < end) {
      const std::string whole = Log();
      const std::string log = whole.size() > m_logStart ? whole.substr(m_logStart) : std::string();
      const size_t done = log.rfind("Verification is done");
      const bool seeding = done != std::string::npos && log.find("Seeding", done) != std::string::npos &&
                           log.find("Queued for verification", done) == std::string::npos;
      const auto now = std::chrono::steady_clock::now();
      if (!seeding)
        since = std::chrono::steady_clock::time_point::max();
      else if (since == std::chrono::steady_clock::time_point::max())
        since = now;
      if (seeding && now - since >= std::chrono::seconds(1) && log.find(bound) != std::string::npos)
        return true;
      int status = 0;
      if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // It ends by itself when it finds its torrent stopped at one of its status
        // polls, which a loaded machine can make it see while the new torrent waits for
        // its verification: started afresh (a kept resume record would say it holds
        // nothing).
        m_pid = -1;
        if (++m_starts > kMaxStarts)
          return false;
        since = std::chrono::steady_clock::time_point::max();
        Spawn();
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static constexpr int kMaxStarts = 5;

  // A fresh configuration folder and a process on it; its output goes after the log's.
  void Spawn() {
    const std::string config = m_dir.path() + "/config";
    std::error_code ec;
    std::filesystem::remove_all(config, ec);
    std::filesystem::create_directories(config);
    std::ofstream(config + "/settings.json")
        << "{\"dht-enabled\": false, \"lpd-enabled\": false, \"utp-enabled\": false, \"pex-enabled\": false,"
           " \"port-forwarding-enabled\": false, \"rpc-enabled\": false, \"bind-address-ipv4\": \"127.0.0.1\","
           " \"bind-address-ipv6\": \"::1\", \"encryption\": 0, \"ratio-limit-enabled\": false,"
           " \"idle-seeding-limit-enabled\": false, \"speed-limit-up-enabled\": false, \"message-level\": 3}\n";
    m_logStart = Log().size();
    const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0 || m_port == 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Its status line ends in a carriage return: unbuffered, it reaches the log at once.
    std::vector<std::string> args = {"/usr/bin/stdbuf", "-o0", "-e0", kProgram, "-g", config, "-p",
                                     std::to_string(m_port), "-et", "-M", "-U", "-D", "-w", m_save, m_torrent};
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(log);
  }

  static uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }
  FsysTempDir m_dir;
  std::string m_torrent;
  std::string m_save;
  std::string m_log;
  size_t m_logStart = 0;  // where the current process's output begins
  int m_starts = 1;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
};
