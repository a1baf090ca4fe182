// LtPeer: the test side of lt_peer.py, libtorrent driven by JSON lines (and of any
// helper speaking the same lines: hostile_peer.py). Starts
// /usr/bin/python3 with the script (FW_LT_PEER, set by the build) on two pipes; each
// Request writes one object and reads the one answer line. Seed and Stats wrap the
// seed role: a session on a free loopback port serving a torrent over TCP and/or uTP
// (several connections from one address allowed), and what it uploaded and which peers
// it saw. One per test; the process ends when the object goes (its input closes).
#pragma once

#include <fcntl.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

extern char** environ;

class LtPeer {
 public:
  // script: a helper speaking the same JSON lines (default lt_peer.py).
  explicit LtPeer(const char* script = FW_LT_PEER) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
      return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char python[] = "/usr/bin/python3";
    std::string path = script;
    char* argv[] = {python, path.data(), nullptr};
    if (posix_spawn(&m_pid, python, &actions, nullptr, argv, environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_to = fdopen(in[1], "w");
    m_from = fdopen(out[0], "r");
  }
  ~LtPeer() {
    if (m_to != nullptr)
      std::fclose(m_to);
    if (m_from != nullptr)
      std::fclose(m_from);
    if (m_pid > 0) {
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  LtPeer(const LtPeer&) = delete;
  LtPeer& operator=(const LtPeer&) = delete;

  bool Running() const { return m_pid > 0 && m_to != nullptr && m_from != nullptr; }

  // Seeds torrent from the data below savePath over the transports named (at most
  // uploadRate bytes/s when not 0); the listening port (TCP and uTP share it), or 0 with
  // error set. With a tracker URL the seed announces there alone and the call returns
  // once the tracker has taken its announce.
  uint16_t Seed(const std::string& torrent, const std::string& savePath, bool tcp, bool utp,
                uint32_t uploadRate = 0, const std::string& tracker = std::string()) {
    Json::Value req;
    req["upload_rate"] = uploadRate;
    if (!tracker.empty())
      req["tracker"] = tracker;
    req["cmd"] = "seed";
    req["torrent"] = torrent;
    req["save_path"] = savePath;
    req["tcp"] = tcp;
    req["utp"] = utp;
    const Json::Value answer = Request(req);
    if (!answer["ok"].asBool()) {
      error = answer["error"].asString();
      return 0;
    }
    return static_cast<uint16_t>(answer["port"].asUInt());
  }
  // A session that downloads torrent into savePath from the seed on seedPort at rate
  // bytes/s, so that it stays in the swarm; its port, or 0 with error set.
  uint16_t Leech(const std::string& torrent, const std::string& savePath, uint16_t seedPort, uint32_t rate) {
    Json::Value req;
    req["cmd"] = "leech";
    req["torrent"] = torrent;
    req["save_path"] = savePath;
    req["peer_port"] = seedPort;
    req["rate"] = rate;
    const Json::Value answer = Request(req);
    if (!answer["ok"].asBool()) {
      error = answer["error"].asString();
      return 0;
    }
    return static_cast<uint16_t>(answer["port"].asUInt());
  }
  // The seed on port: "uploaded" (payload bytes), "peers" connected now (ip, port)
  // and "seen" (every "ip:port" that connected).
  Json::Value Stats(uint16_t port) {
    Json::Value req;
    req["cmd"] = "stats";
    req["port"] = port;
    return Request(req);
  }

  std::string error;

  // The answer object; {"ok": false, "error": ...} when the peer is gone.
  Json::Value Request(const Json::Value& request) {
    Json::Value answer;
    answer["ok"] = false;
    if (!Running()) {
      answer["error"] = "lt_peer.py did not start";
      return answer;
    }
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    const std::string line = Json::writeString(w, request) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), m_to) != line.size() || std::fflush(m_to) != 0) {
      answer["error"] = "write to lt_peer.py failed";
      return answer;
    }
    std::string text;
    int c = 0;
    while ((c = std::fgetc(m_from)) != EOF && c != '\n')
      text += static_cast<char>(c);
    Json::CharReaderBuilder r;
    std::string errors;
    Json::Value parsed;
    std::unique_ptr<Json::CharReader> reader(r.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
      answer["error"] = "no answer from lt_peer.py: " + text;
      return answer;
    }
    return parsed;
  }

 private:
  pid_t m_pid = -1;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
};
