#include "UdtPeer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "PipedChild.h"
#include "engine/ptl/net/EncryptionAlgorithm.h"

namespace {

// udt_peer.py lies beside obscure.py.
std::string PeerScript() {
  std::string path = FW_OBSCURE_PY;
  const size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "udt_peer.py";
}

}  // namespace

UdtPeer::UdtPeer(const Options& o) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args = {"python3", PeerScript(), "--mode", o.connect ? "connect" : "accept"};
  auto add = [&](const char* name, const std::string& value) {
    args.push_back(name);
    args.push_back(value);
  };
  add("--port", std::to_string(o.port));
  add("--peerid", o.peerid);
  add("--conn-port", std::to_string(o.conn_port));
  add("--dst-port", std::to_string(o.dst_port));
  add("--send", std::to_string(o.send));
  add("--seed", std::to_string(o.seed));
  add("--recv", std::to_string(o.recv));
  if (o.window != 0)
    add("--window", std::to_string(o.window));
  if (o.ob != 0) {
    add("--ob", std::to_string(o.ob));
    args.push_back("--obscure");
    for (int c : {ptl::kObscureCheckM, ptl::kObscureCheckK, ptl::kObscureCheckA, ptl::kObscureStreamC})
      args.push_back(std::to_string(c));
  }
  pid_t pid = -1;
  if (!ptl_fakes::StartPipedPython(std::move(args), &pid, &m_toChild, &m_fromChild))
    return;
  m_pid = pid;
  const std::string first = NextLine(60000);
  if (first.rfind("port ", 0) == 0)
    m_udpPort = static_cast<uint16_t>(std::stoi(first.substr(5)));
}

UdtPeer::~UdtPeer() {
  if (m_toChild >= 0)
    close(m_toChild);  // the peer ends at the end of its input
  if (m_fromChild >= 0)
    close(m_fromChild);
  if (m_pid > 0) {
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
}

std::string UdtPeer::NextLine(int wait_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const size_t nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      return line;
    }
    if (m_fromChild < 0)
      return std::string();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::string();
    pollfd p{m_fromChild, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char buf[4096];
    const ssize_t n = read(m_fromChild, buf, sizeof(buf));
    if (n <= 0)
      return std::string();
    m_pending.append(buf, static_cast<size_t>(n));
  }
}

bool UdtPeer::WaitDone(int wait_ms, Done* done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    const std::string line = NextLine(static_cast<int>(left.count()));
    if (line.empty())
      return false;
    if (line.rfind("done ", 0) != 0)
      continue;
    std::istringstream in(line.substr(5));
    std::string resent, sacked, fast, scrambled;
    in >> done->sent_sha256 >> done->received_sha256 >> resent >> sacked >> fast >> scrambled;
    auto value = [](const std::string& kv) {
      const size_t eq = kv.find('=');
      return eq == std::string::npos ? 0ull : std::stoull(kv.substr(eq + 1));
    };
    done->resent = value(resent);
    done->sacked = value(sacked);
    done->fast = value(fast);
    done->scrambled_in = value(scrambled);
    return true;
  }
}
