// What the fixtures that run a real server on loopback share (nginx, vsftpd): a port
// that is free now, whether something accepts on a port, whole-file reads and writes,
// a test CA with a certificate for 127.0.0.1 written as PEM files, and the server's
// process, started in a process group of its own and stopped with everything it
// forked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace http_fakes {

// A port nobody listens on at the moment (someone may take it before the caller does).
uint16_t FreePort();
// Whether a TCP connect to 127.0.0.1:port succeeds.
bool Accepts(uint16_t port);
// A TCP socket listening on 127.0.0.1 at a free port (written to *port), or -1.
int ListenOnLoopback(int backlog, uint16_t* port);
// A TCP socket connected to 127.0.0.1:port, or -1.
int ConnectToLoopback(uint16_t port);
std::string ReadFileBytes(const std::string& path);
// Writes bytes to path, making its folders.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// A CA and a certificate it signed for 127.0.0.1 and localhost, with its key, as PEM
// files in dir: ca.pem, cert.pem, key.pem.
struct TestCertificate {
  std::string caFile, certFile, keyFile;
  bool Write(const std::string& dir);
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs argv[0] with its output thrown away, in a new process group. False when the
  // fork failed.
  bool Start(const std::vector<std::string>& argv);
  // Waits (at most seconds) until something accepts on port; false when the process
  // ended first (most likely the port was taken) or on the deadline.
  bool WaitAccepting(uint16_t port, int seconds = 60);
  // Waits (at most seconds) until path holds this process's id, as a server that
  // writes it once it listens does; false when the process ended first or on the
  // deadline. Something else accepting on a port that this server failed to take
  // passes WaitAccepting, but this server never writes its id.
  bool WaitOwnPidFile(const std::string& path, int seconds = 60);
  // SIGTERM to the group, SIGKILL after 10 s; reaps the process.
  void Stop();
  bool Running() const { return m_pid > 0; }

 private:
  // Polls ready every 10 ms until it holds (true), the process ends or the deadline passes.
  bool WaitWhileRunning(int seconds, const std::function<bool()>& ready);

  pid_t m_pid = -1;
};

}  // namespace http_fakes
