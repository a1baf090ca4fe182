#include "ObscureOracle.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "PipedChild.h"
#include "engine/ptl/net/EncryptionAlgorithm.h"

ObscureOracle::ObscureOracle() {
  // A write to an oracle that died must fail the row, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  const std::string m = std::to_string(ptl::kObscureCheckM);
  const std::string k = std::to_string(ptl::kObscureCheckK);
  const std::string a = std::to_string(ptl::kObscureCheckA);
  const std::string c = std::to_string(ptl::kObscureStreamC);
  pid_t pid = -1;
  if (ptl_fakes::StartPipedPython({"python3", FW_OBSCURE_PY, m, k, a, c}, &pid, &m_toChild, &m_fromChild))
    m_pid = pid;
}

ObscureOracle::~ObscureOracle() {
  if (m_toChild >= 0)
    close(m_toChild);  // the oracle ends at the end of its input
  if (m_fromChild >= 0)
    close(m_fromChild);
  if (m_pid > 0) {
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
}

std::string ObscureOracle::Ask(const std::string& request) {
  if (m_pid <= 0)
    return std::string();
  const std::string line = request + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = write(m_toChild, line.data() + sent, line.size() - sent);
    if (n <= 0)
      return std::string();
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    const size_t nl = m_pending.find('\n');
    if (nl != std::string::npos) {
      std::string answer = m_pending.substr(0, nl);
      m_pending.erase(0, nl + 1);
      return answer;
    }
    char buf[4096];
    const ssize_t n = read(m_fromChild, buf, sizeof(buf));
    if (n <= 0)
      return std::string();
    m_pending.append(buf, static_cast<size_t>(n));
  }
}

std::string ObscureOracle::Hex(const std::vector<uint8_t>& bytes) {
  if (bytes.empty())
    return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<uint8_t> ObscureOracle::Unhex(const std::string& text) {
  std::vector<uint8_t> out;
  if (text == "-")
    return out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

namespace {
std::string Splits(const std::vector<int>& splits) {
  std::string out;
  for (int n : splits)
    out += " " + std::to_string(n);
  return out;
}
}  // namespace

std::vector<uint8_t> ObscureOracle::Header(uint32_t variant, const std::vector<uint8_t>& random12) {
  return Unhex(Ask("header " + std::to_string(variant) + " " + Hex(random12)));
}

int ObscureOracle::Check(const std::vector<uint8_t>& header) {
  const std::string a = Ask("check " + Hex(header));
  if (a.rfind("ok ", 0) == 0)
    return std::stoi(a.substr(3));
  return -1;
}

std::vector<uint8_t> ObscureOracle::Scramble(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                             const std::vector<int>& splits) {
  return Unhex(Ask("scramble " + Hex(header) + " " + Hex(data) + Splits(splits)));
}

std::vector<uint8_t> ObscureOracle::Unscramble(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                               const std::vector<int>& splits) {
  return Unhex(Ask("unscramble " + Hex(header) + " " + Hex(data) + Splits(splits)));
}

std::pair<int, std::vector<uint8_t>> ObscureOracle::UdpDecrypt(const std::vector<uint8_t>& datagram) {
  const std::string a = Ask("udp-decrypt " + Hex(datagram));
  const size_t sp = a.find(' ');
  if (sp == std::string::npos)
    return {-1, {}};
  return {std::stoi(a.substr(0, sp)), Unhex(a.substr(sp + 1))};
}
