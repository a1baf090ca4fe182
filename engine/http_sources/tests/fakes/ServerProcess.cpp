#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "net_tls_util.h"

namespace http_fakes {

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(uint16_t port) {
  int fd = ConnectToLoopback(port);
  if (fd < 0)
    return false;
  ::close(fd);
  return true;
}

int ListenOnLoopback(int backlog, uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int ConnectToLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool TestCertificate::Write(const std::string& dir) {
  net_test::KeyCert ca, leaf;
  net_test::MakeCert(&ca, "Fetchwell Test CA", nullptr, nullptr);
  net_test::MakeCert(&leaf, "127.0.0.1", &ca, "IP:127.0.0.1,DNS:localhost");
  caFile = dir + "/ca.pem";
  certFile = dir + "/cert.pem";
  keyFile = dir + "/key.pem";
  FILE* f = std::fopen(caFile.c_str(), "w");
  if (f == nullptr)
    return false;
  PEM_write_X509(f, ca.cert);
  std::fclose(f);
  f = std::fopen(certFile.c_str(), "w");
  if (f == nullptr)
    return false;
  PEM_write_X509(f, leaf.cert);
  std::fclose(f);
  f = std::fopen(keyFile.c_str(), "w");
  if (f == nullptr)
    return false;
  PEM_write_PrivateKey(f, leaf.key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  return true;
}

bool ServerProcess::Start(const std::vector<std::string>& argv) {
  Stop();
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // The server holds none of the test's descriptors: a lock, a socket or a pipe the
    // test process was given would otherwise live on in a server left running.
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0)
    return false;
  // Also here, so the group exists before anyone signals it.
  ::setpgid(pid, pid);
  m_pid = pid;
  return true;
}

bool ServerProcess::WaitWhileRunning(int seconds, const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    if (ready())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ServerProcess::WaitAccepting(uint16_t port, int seconds) {
  return WaitWhileRunning(seconds, [&] { return Accepts(port); });
}

bool ServerProcess::WaitOwnPidFile(const std::string& path, int seconds) {
  return WaitWhileRunning(seconds, [&] {
    std::string text = ReadFileBytes(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    return text == std::to_string(m_pid);
  });
}

void ServerProcess::Stop() {
  if (m_pid <= 0)
    return;
  ::kill(-m_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever the server forked for its sessions goes with it.
  ::kill(-m_pid, SIGKILL);
  m_pid = -1;
}

}  // namespace http_fakes
