// ObscureOracle: the second implementation of the obfuscation (py/obscure.py, run with
// /usr/bin/python3), started once with the engine's four constants on its command
// line and asked one request a line. Test thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class ObscureOracle {
 public:
  ObscureOracle();
  ~ObscureOracle();
  bool Started() const { return m_pid > 0; }

  // The answer line to one request line ("" when the oracle is gone).
  std::string Ask(const std::string& request);

  // The requests of obscure.py, bytes in and out.
  std::vector<uint8_t> Header(uint32_t variant, const std::vector<uint8_t>& random12);
  // L for a header that checks, -1 for one that does not.
  int Check(const std::vector<uint8_t>& header);
  std::vector<uint8_t> Scramble(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                const std::vector<int>& splits = {});
  std::vector<uint8_t> Unscramble(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data,
                                  const std::vector<int>& splits = {});
  // The variant and the data a receiver of the datagram gets.
  std::pair<int, std::vector<uint8_t>> UdpDecrypt(const std::vector<uint8_t>& datagram);

  static std::string Hex(const std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> Unhex(const std::string& text);

 private:
  pid_t m_pid = -1;
  int m_toChild = -1;
  int m_fromChild = -1;
  std::string m_pending;
};
