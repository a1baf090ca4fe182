// UdtPeer: the second implementation of the reliable UDP transport (py/udt_peer.py,
// run with /usr/bin/python3) as a process of the test: started with its options,
// its lines read with a deadline, ended by closing its input. Test thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class UdtPeer {
 public:
  struct Options {
    bool connect = false;         // connect to host:port; else wait for a syn
    uint16_t port = 0;            // the engine's UDP port (connect)
    std::string peerid = "PYTHONPEER000001";
    uint16_t conn_port = 4242;    // its connection port
    uint16_t dst_port = 0;        // the engine's connection port it names (connect)
    uint64_t send = 0;            // bytes it sends once connected
    uint32_t seed = 1;
    uint64_t recv = 0;            // bytes it expects
    uint32_t window = 0;          // fixed send window (0: its default)
    int ob = 0;                   // scrambling variant (0: plain)
  };
  // What its "done" line says.
  struct Done {
    std::string sent_sha256, received_sha256;
    uint64_t resent = 0, sacked = 0, fast = 0, scrambled_in = 0;
  };

  explicit UdtPeer(const Options& options);
  ~UdtPeer();
  UdtPeer(const UdtPeer&) = delete;
  UdtPeer& operator=(const UdtPeer&) = delete;

  // Its UDP port (read from its first line), 0 when it did not start.
  uint16_t udp_port() const { return m_udpPort; }
  // The next line it prints, "" when it ended or wait_ms passed.
  std::string NextLine(int wait_ms);
  // Waits for its "done" line (skipping others); false when it ended or wait_ms passed.
  bool WaitDone(int wait_ms, Done* done);

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
  std::string m_pending;
  uint16_t m_udpPort = 0;
};
