// FakeDhtSwarm: DHT nodes of the test on loopback UDP sockets (free ports), answered by
// one thread of their own at once, with no clock: ping; find_node and get_peers with the
// swarm's nodes (and, for get_peers of a hash given to SetPeers, those peers as values
// and a token); announce_peer. It records every query it was sent, can fall silent, and
// sends datagrams of the test's making (a query of its own, raw bytes) from one of its
// sockets. Built on the node's own message codec.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/bt/dht/KrpcMessage.h"

class FakeDhtSwarm {
 public:
  struct Query {
    size_t node;                  // which of ours was asked
    BT::dht::KrpcMethod method;
    std::string target;           // find_node target / get_peers info_hash (20 bytes)
    BT::dht::Endpoint from;
  };

  explicit FakeDhtSwarm(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Node n;
      n.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (n.fd < 0 || ::bind(n.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
          ::getsockname(n.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        continue;
      n.info.at = BT::dht::Endpoint{INADDR_LOOPBACK, ntohs(a.sin_port)};
      for (size_t b = 0; b < n.info.id.size(); ++b)
        n.info.id[b] = static_cast<uint8_t>((i * 37 + b * 11 + 1) & 0xff);
      n.info.id[0] = static_cast<uint8_t>(i * (256 / (count + 1)));  // spread over the id space
      nodes_.push_back(n);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~FakeDhtSwarm() {
    stop_ = true;
    thread_.join();
    for (const Node& n : nodes_)
      ::close(n.fd);
  }
  FakeDhtSwarm(const FakeDhtSwarm&) = delete;
  FakeDhtSwarm& operator=(const FakeDhtSwarm&) = delete;

  size_t size() const { return nodes_.size(); }
  uint16_t Port(size_t i) const { return nodes_[i].info.at.port; }
  BT::dht::Endpoint At(size_t i) const { return nodes_[i].info.at; }
  std::string Id(size_t i) const { return std::string(nodes_[i].info.id.begin(), nodes_[i].info.id.end()); }

  // get_peers of hash answers these peers as values.
  void SetPeers(const std::string& hash, const std::vector<BT::dht::Endpoint>& peers) {
    std::lock_guard<std::mutex> lk(m_);
    peers_[hash] = peers;
  }
  // Silent nodes read and record queries but answer none.
  void SetSilent(bool silent) { silent_ = silent; }

  std::vector<Query> Queries() const {
    std::lock_guard<std::mutex> lk(m_);
    return queries_;
  }
  size_t CountQueries(BT::dht::KrpcMethod method, const std::string& target = std::string()) const {
    std::lock_guard<std::mutex> lk(m_);
    size_t n = 0;
    for (const Query& q : queries_)
      if (q.method == method && (target.empty() || q.target == target))
        ++n;
    return n;
  }
  // Answers that reached node 0 for its own queries (SendPing), by transaction id.
  size_t Answers(const std::string& transaction) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = answers_.find(transaction);
    return it == answers_.end() ? 0 : it->second;
  }

  // Node 0 sends raw bytes / a ping with this transaction id to port on loopback.
  void SendRaw(uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ::sendto(nodes_[0].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void SendPing(uint16_t port, const std::string& transaction) const {
    BT::dht::KrpcMessage q;
    q.kind = BT::dht::KrpcKind::kQuery;
    q.method = BT::dht::KrpcMethod::kPing;
    q.transaction = transaction;
    q.id = nodes_[0].info.id;
    SendRaw(port, BT::dht::EncodeKrpc(q));
  }

 private:
  struct Node {
    int fd = -1;
    BT::dht::NodeInfo info;
  };

  void Loop() {
    std::vector<pollfd> fds;
    for (const Node& n : nodes_)
      fds.push_back(pollfd{n.fd, POLLIN, 0});
    uint8_t buf[8192];
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 20) <= 0)
        continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0)
          continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got = ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got > 0)
          Handle(i, buf, static_cast<size_t>(got), from);
      }
    }
  }

  void Handle(size_t i, const uint8_t* data, size_t length, const sockaddr_in& from) {
    BT::dht::KrpcMessage m;
    if (!BT::dht::ParseKrpc(data, length, &m))
      return;
    if (m.kind != BT::dht::KrpcKind::kQuery) {
      std::lock_guard<std::mutex> lk(m_);
      ++answers_[m.transaction];
      return;
    }
    BT::dht::KrpcMessage r;
    r.kind = BT::dht::KrpcKind::kResponse;
    r.transaction = m.transaction;
    r.id = nodes_[i].info.id;
    {
      std::lock_guard<std::mutex> lk(m_);
      queries_.push_back(Query{i, m.method, std::string(m.target.begin(), m.target.end()),
                               BT::dht::Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}});
      if (m.method == BT::dht::KrpcMethod::kFindNode || m.method == BT::dht::KrpcMethod::kGetPeers) {
        // The 8 closest to the target, as a node of a real swarm would answer.
        std::vector<BT::dht::NodeInfo> all;
        for (const Node& n : nodes_)
          all.push_back(n.info);
        std::sort(all.begin(), all.end(), [&](const BT::dht::NodeInfo& a, const BT::dht::NodeInfo& b) {
          for (size_t k = 0; k < a.id.size(); ++k)
            if ((a.id[k] ^ m.target[k]) != (b.id[k] ^ m.target[k]))
              return (a.id[k] ^ m.target[k]) < (b.id[k] ^ m.target[k]);
          return false;
        });
        all.resize(std::min<size_t>(all.size(), 8));
        r.nodes = all;
        r.hasNodes = true;
      }
      if (m.method == BT::dht::KrpcMethod::kGetPeers) {
        r.token = "tok";
        auto it = peers_.find(std::string(m.target.begin(), m.target.end()));
        if (it != peers_.end()) {
          r.values = it->second;
          r.hasValues = true;
        }
      }
    }
    if (silent_)
      return;
    const std::string bytes = BT::dht::EncodeKrpc(r);
    ::sendto(nodes_[i].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }

  std::vector<Node> nodes_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  mutable std::mutex m_;
  std::vector<Query> queries_;
  std::map<std::string, size_t> answers_;
  std::map<std::string, std::vector<BT::dht::Endpoint>> peers_;
};
